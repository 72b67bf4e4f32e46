// Classes and instances: member kinds, locking, native fields, release hooks
// and lock identities.
#include "vmTestSupport.h"

#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <functional>
#include <string>
#include <utility>

namespace
{
// Gives native() a function to wrap. The tests compare closure pointers and tags, so its result
// does not matter.
SQInteger nop(SQVM *) { return 0; }
} // namespace

// The helpers hand out SQObjectPtr holders, so a class or closure lives as long as a holder does
// and is released when the test's locals go out of scope.
class ClassTest : public VmTest
{
public:
  // Passing a base locks that base, so a test must add the base's instance fields first. A test
  // that expects creation to fail calls SQClass::Create directly, because a null result counts as
  // a failure here.
  SQObjectPtr newClass(SQClass *base = nullptr)
  {
    SQClass *c = SQClass::Create(ss, base);
    EXPECT_NE(c, nullptr);
    return SQObjectPtr(c);
  }
  // Wraps a minimal prototype with one instruction, one parameter and no line entries. The closure
  // holds its own reference to the prototype, so the returned holder keeps both alive.
  SQObjectPtr closure()
  {
    SQFunctionProto *f = SQFunctionProto::Create(ss, 0, 1, 0, 1, 0, 0, 0, true, 0, 0, 0);
    return SQObjectPtr(SQClosure::Create(ss, f));
  }
  SQObjectPtr native() { return SQObjectPtr(SQNativeClosure::Create(ss, nop, 0)); }
  // Returns the combined member index, which is a kind plus a position within that kind, or -1 if
  // the name is not found. The first field therefore compares equal to plain SQ_MEMBER_FIELD, and
  // the second native field to SQ_MEMBER_NATIVE_FIELD + 1.
  SQInteger member(SQClass *c, const char *name)
  {
    SQInteger idx = -1;
    return c->GetMember(str(name), idx) ? idx : -1;
  }
};

TEST_F(ClassTest, MemberKindsAndLocking)
{
  // The lambdas capture nothing and receive the fixture as an argument, so each case builds its
  // own classes and depends on no other case.
  struct Case
  {
    const char *what;
    std::function<void(ClassTest &)> run;
  } cases[] = {
      {"deriving locks the base: field refused, method and static accepted",
       [](ClassTest &t) {
         SQObjectPtr base = t.newClass();
         SQClass *b = base.val.pClass;
         EXPECT_TRUE(b->NewSlot(t.ss, t.str("f"), SQObjectPtr(SQInteger(1)), false));
         // The order matters: this creation locks b and copies its members, so "f" must exist
         // before it and "g", "m" and "s" come after it.
         SQObjectPtr derived = t.newClass(b);
         EXPECT_TRUE(b->IsLocked());
         EXPECT_FALSE(derived.val.pClass->IsLocked());
         EXPECT_FALSE(b->NewSlot(t.ss, t.str("g"), SQObjectPtr(SQInteger(2)), false));
         EXPECT_TRUE(b->NewSlot(t.ss, t.str("m"), t.native(), false));
         EXPECT_TRUE(b->NewSlot(t.ss, t.str("s"), SQObjectPtr(SQInteger(3)), true));
         EXPECT_TRUE(b->NewSlot(t.ss, t.str("f"), SQObjectPtr(SQInteger(9)), true)) << "new default of a field";
         // Although the static flag was set, the name already belonged to a field, so its default
         // in slot 0 changed from 1 to 9 and no static was added.
         EXPECT_EQ(b->defaultValues[0].val.nInteger, 9);
         // A static value is kept among the methods, even when it is a plain integer.
         EXPECT_EQ(sq_member_kind(t.member(b, "s")), SQ_MEMBER_METHOD);
         // The derived class copied the members as they were.
         EXPECT_EQ(t.member(derived.val.pClass, "f"), SQ_MEMBER_FIELD);
         // "m" was added to the base after the copy, so the derived class does not see it.
         EXPECT_EQ(t.member(derived.val.pClass, "m"), -1);
       }},
      {"constructor sets and keeps its index",
       [](ClassTest &t) {
         SQObjectPtr cls = t.newClass();
         SQClass *c = cls.val.pClass;
         EXPECT_TRUE(c->NewSlot(t.ss, t.str("a"), t.native(), false));
         EXPECT_TRUE(c->NewSlot(t.ss, t.str("constructor"), t.native(), false));
         // "a" took method slot 0, so the constructor lands in slot 1.
         EXPECT_EQ(c->constructorIdx, 1);
         SQObjectPtr second = t.native();
         EXPECT_TRUE(c->NewSlot(t.ss, t.str("constructor"), second, false));
         EXPECT_EQ(c->constructorIdx, 1);
         // The second constructor overwrites slot 1 in place. The index stays valid and the method
         // count stays at 2.
         EXPECT_EQ(c->methods[1].val.pNativeClosure, second.val.pNativeClosure);
         EXPECT_EQ(c->methods.size(), 2u);
       }},
      {"_add as a function is a metamethod, as an integer a field",
       [](ClassTest &t) {
         SQObjectPtr cls = t.newClass();
         SQClass *c = cls.val.pClass;
         SQObjectPtr fn = t.closure();
         EXPECT_TRUE(c->NewSlot(t.ss, t.str("_add"), fn, false));
         EXPECT_EQ(c->metaMethods[MT_ADD].val.pClosure, fn.val.pClosure);
         // A metamethod lives in the metaMethods array and gets no entry among the members, so a
         // lookup by name fails.
         EXPECT_EQ(t.member(c, "_add"), -1);
         SQObjectPtr other = t.newClass();
         EXPECT_TRUE(other.val.pClass->NewSlot(t.ss, t.str("_add"), SQObjectPtr(SQInteger(4)), false));
         EXPECT_EQ(t.member(other.val.pClass, "_add"), SQ_MEMBER_FIELD);
         // The value decides, not the name alone: an integer under a metamethod name leaves the
         // MT_ADD slot null.
         EXPECT_EQ(other.val.pClass->metaMethods[MT_ADD].tag, OT_NULL);
       }},
      {"a closure added to a derived class is a clone with the base set",
       [](ClassTest &t) {
         SQObjectPtr base = t.newClass();
         SQObjectPtr derived = t.newClass(base.val.pClass);
         SQClass *d = derived.val.pClass;
         SQObjectPtr fn = t.closure();
         EXPECT_TRUE(d->NewSlot(t.ss, t.str("m"), fn, false));
         SQInteger idx = t.member(d, "m");
         // The index returned by the lookup carries the member kind as well, so sq_member_index
         // has to extract the position before it can address the methods array.
         SQClosure *stored = d->methods[SQUnsignedInteger32(sq_member_index(idx))].val.pClosure;
         // The base is written into the stored closure. Storing fn itself would change the base
         // for every other holder of fn, hence the clone, which still shares the prototype.
         EXPECT_NE(stored, fn.val.pClosure);
         EXPECT_EQ(stored->base, base.val.pClass);
         EXPECT_EQ(stored->function, fn.val.pClosure->function);
         EXPECT_EQ(fn.val.pClosure->base, nullptr) << "the original is untouched";
         // Without a base the closure itself is stored.
         SQObjectPtr plain = t.newClass();
         EXPECT_TRUE(plain.val.pClass->NewSlot(t.ss, t.str("m"), fn, false));
         EXPECT_EQ(plain.val.pClass->methods[0].val.pClosure, fn.val.pClosure);
       }},
      {"a key that named a method becomes a field",
       [](ClassTest &t) {
         SQObjectPtr cls = t.newClass();
         SQClass *c = cls.val.pClass;
         EXPECT_TRUE(c->NewSlot(t.ss, t.str("x"), t.native(), false));
         EXPECT_TRUE(c->NewSlot(t.ss, t.str("x"), SQObjectPtr(SQInteger(5)), false));
         // "x" first named method 0 and now names field 0. The class is not locked yet, so a new
         // field is still allowed.
         EXPECT_EQ(t.member(c, "x"), SQ_MEMBER_FIELD);
       }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    c.run(*this);
  }
}

TEST_F(ClassTest, NativeFields)
{
  SQObjectPtr cls = newClass();
  SQClass *c = cls.val.pClass;
  EXPECT_FALSE(c->NewNativeField(ss, str("a"), 0, SQ_NF_INT32)) << "no user data yet";
  // Offsets are checked against this size, so it has to be set before any native field is added.
  c->udSize = 16;
  // A field must end within the 16 bytes. An 8-byte integer at offset 8 ends at 16 and fits, while
  // at offset 9 it would end at 17 and is refused. A negative offset and type code 5 are refused
  // as well.
  struct Case
  {
    const char *name;
    SQInteger offset, code;
    bool ok;
  } cases[] = {
      {"end_at_size", 8, SQ_NF_INT64, true},   {"one_past", 9, SQ_NF_INT64, false},
      {"bool_mid", 4, SQ_NF_BOOL, true},      {"code5", 0, 5, false},
      {"float_first", 0, SQ_NF_FLOAT32, true}, {"negative", -1, SQ_NF_BOOL, false},
  };
  for (const Case &k : cases)
    EXPECT_EQ(c->NewNativeField(ss, str(k.name), k.offset, k.code), k.ok) << k.name;
  EXPECT_FALSE(c->NewNativeField(ss, str("end_at_size"), 0, SQ_NF_BOOL)) << "already a member";
  // The entry packs the type code above bit 16 and the byte offset below it.
  EXPECT_EQ(c->nativeFields[0], SQUnsignedInteger32(SQ_NF_INT64 << 16 | 8));
  // "one_past" was refused between the two accepted fields and used up no index, so "bool_mid" is
  // native field 1.
  EXPECT_EQ(member(c, "bool_mid"), SQ_MEMBER_NATIVE_FIELD + 1);
  // The class is still unlocked at this point, so the refusal comes from the existing native field
  // and not from the lock.
  EXPECT_FALSE(c->NewSlot(ss, str("bool_mid"), SQObjectPtr(SQInteger(1)), false)) << "native fields stay";

  // Creating an instance locks the class, so all layout changes must come before this line.
  SQObjectPtr inst(c->CreateInstance(nullptr));
  SQInstance *in = inst.val.pInstance;
  EXPECT_FALSE(c->NewNativeField(ss, str("late"), 0, SQ_NF_BOOL)) << "locked";
  int64_t v = -77;
  // The three values occupy separate bytes: the float 0 to 3, the bool 4 and the integer 8 to 15.
  // memcpy stores the bytes without needing a typed object at that address.
  memcpy(static_cast<unsigned char *>(in->up) + 8, &v, 8);
  static_cast<unsigned char *>(in->up)[4] = 1;
  float f = 2.5f;
  memcpy(in->up, &f, 4);
  SQObjectPtr out;
  ASSERT_TRUE(in->GetMemberByIdx(member(c, "end_at_size"), out));
  EXPECT_EQ(out.tag, OT_INTEGER);
  EXPECT_EQ(out.val.nInteger, -77);
  ASSERT_TRUE(in->GetMemberByIdx(member(c, "bool_mid"), out));
  EXPECT_EQ(out.tag, OT_BOOL);
  ASSERT_TRUE(in->GetMemberByIdx(member(c, "float_first"), out));
  // 2.5 is exactly representable as a float, so an exact comparison is valid.
  EXPECT_EQ(out.val.fFloat, 2.5f);
  // Iteration shows native fields as null.
  SQObjectPtr pos, key, val;
  SQInteger n = 0;
  // A null pos starts the iteration and -1 ends it. The returned position is stored in pos before
  // the next call, which continues from there.
  for (SQInteger p = c->Next(pos, key, val); p != -1; pos = SQObjectPtr(p), p = c->Next(pos, key, val), n++)
    EXPECT_EQ(val.tag, OT_NULL) << key.val.pString->Chars();
  // The three accepted fields are visited; the refused ones left no member behind.
  EXPECT_EQ(n, 3);
}

TEST_F(ClassTest, InstanceLayoutValuesAndMembers)
{
  SQObjectPtr cls = newClass();
  SQClass *c = cls.val.pClass;
  c->udSize = 16;
  SQObjectPtr ud_inst(c->CreateInstance(nullptr));
  SQInstance *in = ud_inst.val.pInstance;
  auto *block = reinterpret_cast<unsigned char *>(in);
  EXPECT_EQ(alloc.counter.sizeOf(in), in->allocSize);
  // The user data takes the last 16 bytes of the instance's own block, so it needs no separate
  // allocation or release.
  EXPECT_EQ(static_cast<unsigned char *>(in->up), block + in->allocSize - 16);
  // The class has no fields, yet the block still contains one value slot between the instance
  // header and the user data.
  EXPECT_EQ(in->allocSize, sizeof(SQInstance) + sizeof(SQObjectPtr) + 16) << "room for one value at least";

  SQObjectPtr cls2 = newClass();
  SQClass *c2 = cls2.val.pClass;
  SQObjectPtr target(SQTable::Create(ss, 0));
  SQObjectPtr weak(target.val.pRefCounted->GetWeakRef(ss->allocCtx, OT_TABLE, 0));
  ASSERT_TRUE(c2->NewSlot(ss, str("w"), weak, false));
  // "w" is field 0 and "n" is field 1, which is why the test later writes to Values()[1].
  ASSERT_TRUE(c2->NewSlot(ss, str("n"), SQObjectPtr(SQInteger(4)), false));
  ASSERT_TRUE(c2->NewSlot(ss, str("m"), native(), false));
  SQObjectPtr inst(SQInstance::Create(ss, c2));
  SQInstance *i2 = inst.val.pInstance;
  // This class has no user data size, so the user pointer stays null.
  EXPECT_EQ(i2->up, nullptr);
  EXPECT_EQ(i2->delegate, c2->members);
  SQObjectPtr out;
  ASSERT_TRUE(i2->GetMemberByIdx(member(c2, "w"), out));
  EXPECT_EQ(out.val.pTable, target.val.pTable) << "a weak field reads as its target";
  ASSERT_TRUE(i2->GetMemberByIdx(member(c2, "m"), out));
  EXPECT_EQ(out.tag, OT_NATIVECLOSURE);
  // The class has two fields, so field index 7 is out of range and the read reports failure.
  EXPECT_FALSE(i2->GetMemberByIdx(SQ_MEMBER_FIELD + 7, out));
  // Changing 4 to 40 lets the clone show whether it copied the instance's current values or the
  // class defaults.
  i2->Values()[1] = SQInteger(40);
  SQObjectPtr copy(SQInstance::Clone(ss, i2));
  EXPECT_EQ(copy.val.pInstance->Values()[1].val.nInteger, 40);
  EXPECT_TRUE(copy.val.pInstance->InstanceOf(c2));
  EXPECT_FALSE(copy.val.pInstance->InstanceOf(c));
  SQObjectPtr derived = newClass(c2);
  SQObjectPtr di(SQInstance::Create(ss, derived.val.pClass));
  // InstanceOf also accepts a base of the instance's class, not just the class itself.
  EXPECT_TRUE(di.val.pInstance->InstanceOf(c2));
  // Reading "w" put a strong reference to the table in out, but reading "m" replaced it. target is
  // therefore the last strong holder, and clearing it frees the table.
  target.Null();
  EXPECT_TRUE(i2->GetMemberByIdx(member(c2, "w"), out));
  EXPECT_EQ(out.tag, OT_NULL) << "a dead weak field reads as null";
}

namespace
{
// The hook's parameters offer no place for test state, so the test passes the address of its
// keeper through this global.
SQObjectPtr *g_resurrect = nullptr;
SQInteger g_class_hook_calls = 0;

// Runs while the last reference is being dropped. Storing the instance in an SQObjectPtr adds a
// reference in the middle of the release, which then must not free the block.
void resurrecting_hook(SQVM *, SQUserPointer p, SQInteger)
{
  // The instance's user pointer leads back to the instance itself.
  auto *inst = *static_cast<SQInstance **>(p);
  *g_resurrect = inst;
}

// A class hook receives the class's type tag as its pointer and a size of 0.
void class_hook(SQVM *, SQUserPointer tag, SQInteger size)
{
  EXPECT_EQ(tag, reinterpret_cast<SQUserPointer>(0x1234));
  EXPECT_EQ(size, 0);
  g_class_hook_calls++;
}
} // namespace

TEST_F(ClassTest, ReleaseHookThatStoresAReferenceKeepsTheInstance)
{
  SQObjectPtr keeper;
  g_resurrect = &keeper;
  SQObjectPtr cls = newClass();
  // Room for the instance pointer that the hook reads back.
  cls.val.pClass->udSize = 8;
  SQObjectPtr inst(cls.val.pClass->CreateInstance(nullptr));
  SQInstance *in = inst.val.pInstance;
  *static_cast<SQInstance **>(in->up) = in;
  in->hook = resurrecting_hook;
  inst.Null();
  ASSERT_EQ(keeper.tag, OT_INSTANCE);
  EXPECT_EQ(keeper.val.pInstance, in);
  // The one remaining reference is keeper's; the interrupted release must leave no extra count
  // behind.
  EXPECT_EQ(in->refCount, 1u);
  // With the hook still set, clearing keeper would store the instance again and it would not be
  // freed.
  in->hook = nullptr;
  keeper.Null(); // the fixture checks the block came back

  // The counter is a global and outlives the test, so a repeated run needs the reset.
  g_class_hook_calls = 0;
  SQClass *c = cls.val.pClass;
  c->typeTag = reinterpret_cast<SQUserPointer>(0x1234);
  c->hook = class_hook;
  // The instance is gone by now, so this drops the class itself and its hook runs once.
  cls.Null();
  EXPECT_EQ(g_class_hook_calls, 1);
}

// Hands one freed block of a watched address back to the next request of
// its size, so a new class surely lands where a freed one lived (allocators
// with quarantines would not reuse it).
class ReuseOneBlock final : public IMemAlloc
{
public:
  // The inner allocator is borrowed, not owned, and must outlive this object.
  explicit ReuseOneBlock(IMemAlloc *inner) : inner_(inner) {}
  // Call this before the block is freed. The size must equal the later request exactly, or alloc
  // will not hand the block out.
  void watch(void *p, size_t size)
  {
    watched_ = p;
    size_ = size;
  }
  void destroy() override {}
  bool isFull() override { return false; }
  size_t getSize(void *p) override { return inner_->getSize(p); }
  void *alloc(size_t size) override
  {
    // The exchange clears held_, so the block is handed out once and later requests go to the
    // inner allocator.
    if (held_ && size == size_)
      return std::exchange(held_, nullptr);
    return inner_->alloc(size);
  }
  void *tryAlloc(size_t size) override { return alloc(size); }
  void *allocAligned(size_t size, size_t alignment) override { return inner_->allocAligned(size, alignment); }
  bool resizeInplace(void *p, size_t size) override { return inner_->resizeInplace(p, size); }
  void *realloc(void *p, size_t size) override { return inner_->realloc(p, size); }
  void free(void *p) override
  {
    // The null check is needed because watched_ is null when nothing is watched, so freeing a null
    // pointer would otherwise match it. Clearing watched_ sends the next free of the same address
    // to the inner allocator.
    if (p && p == watched_ && !held_)
    {
      held_ = p;
      watched_ = nullptr;
      return;
    }
    inner_->free(p);
  }
  void freeAligned(void *p) override { inner_->freeAligned(p); }
  ~ReuseOneBlock()
  {
    // If no request of the right size came, the block is still held and has to go back here, or it
    // would leak.
    if (held_)
      inner_->free(held_);
  }

private:
  IMemAlloc *inner_;
  void *watched_ = nullptr;
  void *held_ = nullptr;
  size_t size_ = 0;
};

TEST_F(ClassTest, LockIdentitiesAreNeverReused)
{
  ReuseOneBlock reuse(script_allocator);
  IMemAlloc *saved = script_allocator;
  // The inner scope below releases both classes while this allocator is still installed, and the
  // old one is restored after that.
  script_allocator = &reuse;
  {
    SQObjectPtr first = newClass();
    SQClass *addr = first.val.pClass;
    reuse.watch(addr, sizeof(SQClass));
    first.val.pClass->SetLocked();
    // The id is copied out because addr must not be read once first is released.
    SQUnsignedInteger id1 = addr->lockId;
    EXPECT_NE(id1, 0u);
    first.Null();
    SQObjectPtr second = newClass();
    // The premise of the test: with different addresses, different ids would prove nothing about
    // reuse.
    ASSERT_EQ(second.val.pClass, addr) << "the freed block is handed out again";
    EXPECT_TRUE(second.val.pClass->Lock(nullptr));
    EXPECT_NE(second.val.pClass->lockId, id1);
    // The id has no bits outside the mask.
    EXPECT_EQ(second.val.pClass->lockId & ~SQ_CLASS_LOCK_ID_MASK, 0u);
  }
  script_allocator = saved;
}

namespace
{
int g_lock_calls = 0;
// Takes the place of the real metamethod call, so the native closure stored under "_lock" is just
// checked by its tag and not run. Returning false reports that the lock failed.
bool failing_lock(SQVM *, SQClass *, const SQObjectPtr &mm)
{
  EXPECT_EQ(mm.tag, OT_NATIVECLOSURE);
  g_lock_calls++;
  return false;
}
} // namespace

TEST_F(ClassTest, FailingLockMetamethodStillLocks)
{
  // This setting is not tied to the fixture, so the test resets it at the end to keep it from
  // reaching other tests.
  sq_set_lock_metamethod_call(failing_lock);
  g_lock_calls = 0;
  SQObjectPtr base = newClass();
  ASSERT_TRUE(base.val.pClass->NewSlot(ss, str("_lock"), native(), false));
  // Deriving locks the base first. The metamethod fails, so no class is created, but the base
  // counts as locked from then on.
  EXPECT_EQ(SQClass::Create(ss, base.val.pClass), nullptr) << "the base failed to lock";
  EXPECT_TRUE(base.val.pClass->IsLocked());
  EXPECT_EQ(g_lock_calls, 1);
  SQObjectPtr derived(SQClass::Create(ss, base.val.pClass));
  EXPECT_EQ(derived.tag, OT_CLASS) << "a second attempt does not call it again";
  EXPECT_EQ(g_lock_calls, 1);
  // A derived class inherits the metamethod: its own lock runs it.
  EXPECT_EQ(derived.val.pClass->CreateInstance(nullptr), nullptr);
  // Creating an instance locks the derived class. That runs the inherited metamethod once more,
  // and its failure makes CreateInstance return null.
  EXPECT_EQ(g_lock_calls, 2);
  sq_set_lock_metamethod_call(nullptr);
}

TEST_F(ClassTest, FinalizeEmptiesTheClass)
{
  SQObjectPtr base = newClass();
  // Deriving gives the class a reference to its base, which Finalize is expected to drop.
  SQObjectPtr cls = newClass(base.val.pClass);
  SQClass *c = cls.val.pClass;
  ASSERT_TRUE(c->NewSlot(ss, str("f"), str("v"), false));
  ASSERT_TRUE(c->NewSlot(ss, str("m"), native(), false));
  ASSERT_TRUE(c->NewSlot(ss, str("_get"), native(), false));
  // cls still holds the class, so its emptied state can be inspected after the call.
  c->Finalize();
  EXPECT_EQ(c->members, nullptr);
  EXPECT_EQ(c->base, nullptr);
  EXPECT_EQ(c->methods.size(), 0u);
  // The default value slot still exists but is null, whereas the methods array shrinks to nothing.
  EXPECT_EQ(c->defaultValues[0].tag, OT_NULL);
  EXPECT_EQ(c->metaMethods[MT_GET].tag, OT_NULL);
  // Only the holder in this test still refers to the base.
  EXPECT_EQ(base.val.pClass->refCount, 1u);
  EXPECT_FALSE(c->NewSlot(ss, str("g"), SQObjectPtr(SQInteger(1)), false));
}
