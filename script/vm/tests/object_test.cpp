// Values and objects: reference rules of SQObjectPtr, type names, weak
// references, delegation, arrays, user data, outer cells, marking and the
// teardown walk.
#include "vmTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/outer.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>
#include <nuvel/weakRef.h>

#include <cmath>

namespace
{
// A heap object that counts its releases and checks what its holder reads
// at that moment.
struct Probe final : SQRefCounted
{
  SQAllocContext *ctx;
  int *releases;
  // holder and holderTagAtRelease work as a pair: Release writes through the second whenever the
  // first is set, so a test sets both or neither.
  const SQObject *holder = nullptr;
  SQUnsignedInteger32 *holderTagAtRelease = nullptr;
  SQObjectPtr child;
  Probe(SQAllocContext *c, int *r) : ctx(c), releases(r) {}
  void Release() override
  {
    // The count and the holder's tag are recorded before the delete, because ctx, releases and
    // holder are members of the object that is about to go.
    ++*releases;
    if (holder)
      *holderTagAtRelease = holder->tag;
    sq_delete_object(ctx, this);
  }
};
} // namespace

// Lets an SQObjectPtr be built straight from a Probe pointer, tagged as an instance. The
// specialization has to sit outside the unnamed namespace, where the primary template lives, so
// that namespace is closed above and opened again below.
template <> struct SQObjectTypeOf<Probe>
{
  static constexpr SQObjectType value = OT_INSTANCE;
};

namespace
{
using ObjectTest = VmTest;

TEST_F(ObjectTest, RecordLayout)
{
  SQObjectPtr f(1.5f);
  EXPECT_EQ(f.tag, OT_FLOAT);
  // 1.5f is 0x3FC00000, so the whole 64-bit payload should read 0x000000003FC00000, with nothing
  // left over from a wider member of the union.
  EXPECT_EQ(f.val.raw >> 32, 0u) << "float payload keeps its upper half 0";
  EXPECT_EQ(f.val.fFloat, 1.5f);
  EXPECT_EQ(SQObjectPtr(true).val.raw, 1u);
  EXPECT_EQ(SQObjectPtr(false).tag, OT_BOOL);
  EXPECT_EQ(SQObjectPtr(SQInteger(-7)).val.nInteger, -7);
  int anchor = 0;
  SQObjectPtr up(static_cast<SQUserPointer>(&anchor));
  EXPECT_EQ(up.tag, OT_USERPOINTER);
  EXPECT_EQ(up.val.pUserPointer, &anchor);
  SQObjectPtr null;
  EXPECT_EQ(null.tag, OT_NULL);
  EXPECT_EQ(null.val.raw, 0u);

  // Only the flag byte is copied: the rest of the flag word stays 0.
  SQObject dirty{OT_INTEGER, 0xABCDEF01u, {}};
  dirty.val.nInteger = 3;
  SQObjectPtr clean(dirty);
  // The low byte of 0xABCDEF01 is 0x01, so the copy holds 1. Construction and assignment are
  // separate paths and both have to mask the word.
  EXPECT_EQ(clean.flags, 1u);
  clean = dirty;
  EXPECT_EQ(clean.flags, 1u);
}

TEST_F(ObjectTest, TypeNames)
{
  struct Case
  {
    SQUnsignedInteger32 tag;
    const char *name;
  } cases[] = {
    {OT_NULL, "null"},         {_RT_NULL, "null"},         {OT_INTEGER, "integer"},     {OT_FLOAT, "float"},
    {OT_BOOL, "bool"},         {OT_STRING, "string"},      {OT_TABLE, "table"},         {OT_ARRAY, "array"},
    {OT_USERDATA, "userdata"}, {OT_USERPOINTER, "userdata"}, {OT_CLOSURE, "function"}, {OT_NATIVECLOSURE, "function"},
    {OT_FUNCPROTO, "function"}, {OT_GENERATOR, "generator"}, {OT_THREAD, "thread"},     {OT_CLASS, "class"},
    {OT_INSTANCE, "instance"}, {OT_WEAKREF, "weakref"},    {OT_OUTER, "outer"},
  };
  // Several tags share one name, for example the three function kinds, so a name cannot be mapped
  // back to a tag. The bare _RT_NULL is accepted as well as the full OT_NULL.
  for (const Case &c : cases)
    EXPECT_STREQ(IdType2Name(c.tag), c.name) << std::hex << c.tag;
  // A value that matches no type gives a null pointer and not a placeholder text, so a caller has
  // to test the result before using it as a string.
  for (SQUnsignedInteger32 unknown : {0x3u, 0x40000u, 0x08000030u, 0x00800000u})
    EXPECT_EQ(IdType2Name(unknown), nullptr) << std::hex << unknown;
  SQObjectPtr t(SQTable::Create(ss, 0));
  EXPECT_STREQ(GetTypeName(t), "table");
}

// The probe has a count of 1 here. An assignment that dropped the old value before taking the new
// one would bring it to 0 and delete the very object being assigned.
TEST_F(ObjectTest, SelfAssignmentKeepsTheObject)
{
  int releases = 0;
  SQObjectPtr p(sq_new_object<Probe>(ss->allocCtx, ss->allocCtx, &releases));
  SQObjectPtr &same = p; // self-assignment through an alias, as generic code does it
  p = same;
  p.assign(same);
  EXPECT_EQ(releases, 0);
  EXPECT_EQ(p.val.pRefCounted->refCount, 1u);
}

TEST_F(ObjectTest, AssigningAValueOwnedOnlyByTheOverwrittenOne)
{
  int outerReleases = 0, innerReleases = 0;
  auto *outer = sq_new_object<Probe>(ss->allocCtx, ss->allocCtx, &outerReleases);
  auto *inner = sq_new_object<Probe>(ss->allocCtx, ss->allocCtx, &innerReleases);
  outer->child = inner; // inner's only owner
  SQObjectPtr holder(outer);
  // The source of this assignment lives inside the object it releases. The new reference has to be
  // taken first: inner goes from 1 to 2, then outer dies with its child field and inner falls back
  // to 1. In the other order inner would be gone before it was held.
  holder = outer->child;
  EXPECT_EQ(outerReleases, 1);
  EXPECT_EQ(innerReleases, 0);
  EXPECT_EQ(holder.val.pRefCounted, inner);
  EXPECT_EQ(inner->refCount, 1u);

  // The same through an array element.
  SQArray *arr = SQArray::Create(ss, 0);
  SQArray *elem = SQArray::Create(ss, 0);
  // The temporary's reference ends with the statement, which leaves the array slot as the only
  // owner of elem. That is what makes the assignment below a real test.
  arr->Append(SQObjectPtr(elem));
  SQObjectPtr a(arr);
  a = arr->values[0];
  EXPECT_EQ(a.val.pArray, elem);
  EXPECT_EQ(elem->refCount, 1u);
}

TEST_F(ObjectTest, MoveLeavesNull)
{
  int releases = 0;
  auto *obj = sq_new_object<Probe>(ss->allocCtx, ss->allocCtx, &releases);
  SQObjectPtr a(obj);
  // The flag belongs to the reference and not to the probe, so a move has to carry it along with
  // the tag and the payload.
  a.setFlags(SQOBJ_FLAG_IMMUTABLE);
  SQObjectPtr b(std::move(a));
  EXPECT_EQ(a.tag, OT_NULL);
  EXPECT_EQ(a.val.raw, 0u);
  EXPECT_EQ(b.val.pRefCounted, obj);
  EXPECT_EQ(b.flags, SQOBJ_FLAG_IMMUTABLE);
  EXPECT_EQ(obj->refCount, 1u);

  int otherReleases = 0;
  SQObjectPtr c(sq_new_object<Probe>(ss->allocCtx, ss->allocCtx, &otherReleases));
  // Two things happen in one step: c's old probe loses its last reference, and obj changes hands
  // with its count still at 1.
  c = std::move(b);
  EXPECT_EQ(otherReleases, 1) << "the target's old object is released";
  EXPECT_EQ(b.tag, OT_NULL);
  EXPECT_EQ(obj->refCount, 1u);
  SQObjectPtr &alias = c;
  // A self-move must change nothing. Clearing the source after taking its value would leave c null
  // and lose the object.
  c = std::move(alias);
  EXPECT_EQ(obj->refCount, 1u);
  EXPECT_EQ(releases, 0);
}

TEST_F(ObjectTest, LastReleaseRunsReleaseOnce)
{
  int releases = 0;
  auto *obj = sq_new_object<Probe>(ss->allocCtx, ss->allocCtx, &releases);
  EXPECT_EQ(obj->refCount, 0u) << "objects are born with no reference";
  {
    SQObjectPtr a(obj);
    {
      SQObjectPtr b(a), c;
      c = b;
      // a, b and c each count once. Leaving the inner block destroys b and c, which brings the
      // count back to 1 without a release.
      EXPECT_EQ(obj->refCount, 3u);
    }
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(obj->refCount, 1u);
  }
  // obj dangles from here on, so the check reads the external counter and not the object.
  EXPECT_EQ(releases, 1);
}

TEST_F(ObjectTest, NullStoresNullBeforeReleasing)
{
  int releases = 0;
  auto *obj = sq_new_object<Probe>(ss->allocCtx, ss->allocCtx, &releases);
  SQObjectPtr a(obj);
  // Starts as a tag the test does not expect, so a Release that failed to write it could not pass
  // as null.
  SQUnsignedInteger32 seen = OT_INTEGER;
  obj->holder = &a;
  obj->holderTagAtRelease = &seen;
  // Null has to clear the record before it drops the count. If it released first, the probe would
  // see a still tagged OT_INSTANCE and pointing at an object in the middle of its destruction.
  a.Null();
  ASSERT_EQ(releases, 1);
  EXPECT_EQ(seen, OT_NULL) << "the holder already read null while the object went";
  EXPECT_EQ(a.tag, OT_NULL);
}

TEST_F(ObjectTest, ImmutableFlagTravelsWithTheReference)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  SQObjectPtr frozen(t);
  // Sets the byte in this one reference. The table itself holds no such mark, which is why t stays
  // mutable while copies made from frozen do not.
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  SQObjectPtr copy(frozen), assigned;
  assigned = frozen;
  EXPECT_TRUE(sq_is_immutable(copy));
  EXPECT_TRUE(sq_is_immutable(assigned));
  EXPECT_FALSE(sq_is_immutable(t)) << "another reference to the same object is not frozen";
  EXPECT_EQ(copy.val.pTable, t.val.pTable);
}

TEST_F(ObjectTest, WeakReferences)
{
  SQArray *arr = SQArray::Create(ss, 0);
  SQObjectPtr strong(arr);
  SQWeakRef *w = arr->GetWeakRef(ss->allocCtx, OT_ARRAY, SQOBJ_FLAG_IMMUTABLE);
  // The second call passes flags 0 but gets the existing record back, and the check below shows
  // that the immutable flag given by the first call still holds.
  EXPECT_EQ(arr->GetWeakRef(ss->allocCtx, OT_ARRAY, 0), w) << "one weak reference per object";
  SQObjectPtr weak(w);
  EXPECT_EQ(sq_real_value(weak).val.pArray, arr);
  EXPECT_EQ(sq_real_value(weak).tag, OT_ARRAY);
  EXPECT_TRUE(sq_is_immutable(sq_real_value(weak))) << "the frozen flag is kept";

  // Drops the only strong reference, as a weak one does not keep its target alive. The dying array
  // clears the target in w, and w itself stays readable because the variable weak owns it.
  strong.Null();
  EXPECT_EQ(w->target.tag, OT_NULL);
  EXPECT_EQ(w->target.val.raw, 0u);
  EXPECT_EQ(sq_real_value(weak).tag, OT_NULL);
  EXPECT_EQ(w->refCount, 1u) << "the weak reference outlives its target";

  // A weak reference dropped first detaches from its live target.
  SQObjectPtr s(ss, "target", -1);
  SQObjectPtr weakStr(s.val.pString->GetWeakRef(ss->allocCtx, OT_STRING, 0));
  // This frees the weak reference while the string lives on, so the string's weakRef field has to
  // be cleared with it. Otherwise the next GetWeakRef would hand out a freed record.
  weakStr.Null();
  EXPECT_EQ(s.val.pString->weakRef, nullptr);
  SQObjectPtr again(s.val.pString->GetWeakRef(ss->allocCtx, OT_STRING, 0));
  EXPECT_EQ(sq_real_value(again).val.pString, s.val.pString);
}

TEST_F(ObjectTest, SetDelegateRefusesLoops)
{
  SQObjectPtr a(SQTable::Create(ss, 0)), b(SQTable::Create(ss, 0)), c(SQTable::Create(ss, 0));
  SQTable *ta = a.val.pTable, *tb = b.val.pTable, *tc = c.val.pTable;
  EXPECT_FALSE(ta->SetDelegate(ta));
  EXPECT_TRUE(ta->SetDelegate(tb));
  EXPECT_TRUE(tb->SetDelegate(tc));
  // One reference is b and the other is ta's delegate field. Clearing ta's delegate further down
  // gives the second one back.
  EXPECT_EQ(tb->refCount, 2u);
  EXPECT_FALSE(tc->SetDelegate(ta)) << "c -> a -> b -> c";
  EXPECT_FALSE(tb->SetDelegate(ta));
  EXPECT_EQ(tb->delegate, tc) << "a refused delegate keeps the old one";
  EXPECT_EQ(tc->delegate, nullptr);

  SQObjectPtr ud(SQUserData::Create(ss, 4));
  EXPECT_TRUE(ud.val.pUserData->SetDelegate(ta));
  // Null is a valid argument that removes the delegate and reports success, so false stands for a
  // refused loop and not for an empty delegate.
  EXPECT_TRUE(ud.val.pUserData->SetDelegate(nullptr));
  EXPECT_TRUE(ta->SetDelegate(nullptr));
  EXPECT_EQ(tb->refCount, 1u);
  EXPECT_EQ(ta->delegate, nullptr);
}

TEST_F(ObjectTest, GetMetaMethodLooksOnlyInTheDelegate)
{
  for (const char *name : {"_add", "_sub"})
    ss->metaMethodNames.push_back(str(name));
  SQObjectPtr obj(SQTable::Create(ss, 0)), mt(SQTable::Create(ss, 0)), mt2(SQTable::Create(ss, 0));
  SQObjectPtr res;
  EXPECT_FALSE(obj.val.pTable->GetMetaMethod(nullptr, MT_ADD, res)) << "no delegate";
  mt.val.pTable->NewSlot(str("_add"), SQObjectPtr(SQInteger(11)));
  mt2.val.pTable->NewSlot(str("_sub"), SQObjectPtr(SQInteger(22)));
  // Builds the chain obj -> mt -> mt2, with _add one step away from obj and _sub two steps away.
  // Only the first is within reach of the lookup.
  ASSERT_TRUE(mt.val.pTable->SetDelegate(mt2.val.pTable));
  ASSERT_TRUE(obj.val.pTable->SetDelegate(mt.val.pTable));
  ASSERT_TRUE(obj.val.pTable->GetMetaMethod(nullptr, MT_ADD, res));
  EXPECT_EQ(res.val.nInteger, 11);
  EXPECT_FALSE(obj.val.pTable->GetMetaMethod(nullptr, MT_SUB, res)) << "the delegate's delegate is not searched";
  EXPECT_FALSE(obj.val.pTable->GetMetaMethod(nullptr, MT_LOCK, res)) << "name not set up";

  // A weak reference stored as the method reads through.
  SQObjectPtr target(SQArray::Create(ss, 0));
  // Storing under an existing key replaces the integer 11. The variable target has to keep the
  // array alive, as a weak reference to a dead one would read as null.
  mt.val.pTable->NewSlot(str("_add"), SQObjectPtr(target.val.pArray->GetWeakRef(ss->allocCtx, OT_ARRAY, 0)));
  ASSERT_TRUE(obj.val.pTable->GetMetaMethod(nullptr, MT_ADD, res));
  EXPECT_EQ(res.tag, OT_ARRAY);
}

TEST_F(ObjectTest, ArrayExtendAndRawEquality)
{
  SQObjectPtr a(SQArray::Create(ss, 0));
  SQArray *arr = a.val.pArray;
  for (int i = 1; i <= 3; i++)
    arr->Append(SQObjectPtr(i));
  // Source and destination are the same vector here. The number of elements to copy has to be
  // fixed at 3 before the first append, and the copy has to survive the storage moving as it
  // grows. The result is 1 2 3 1 2 3.
  arr->Extend(arr);
  ASSERT_EQ(arr->Size(), 6);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(arr->values[SQUnsignedInteger32(i)].val.nInteger, i % 3 + 1);

  SQObjectPtr shared(SQTable::Create(ss, 0));
  auto make = [&](std::initializer_list<SQObjectPtr> items) {
    SQObjectPtr r(SQArray::Create(ss, 0));
    for (const SQObjectPtr &v : items)
      r.val.pArray->Append(v);
    return r;
  };
  // The same table through a reference that differs only in its flag byte. RawEqual compares that
  // byte too, so the arrays count as different.
  SQObjectPtr frozenShared(shared);
  frozenShared.setFlags(SQOBJ_FLAG_IMMUTABLE);
  struct Case
  {
    const char *what;
    SQObjectPtr x, y;
    bool equal;
  } cases[] = {
    {"same elements", make({SQObjectPtr(1), shared, str("s")}), make({SQObjectPtr(1), shared, str("s")}), true},
    {"both empty", make({}), make({}), true},
    {"integer 1 and float 1.0", make({SQObjectPtr(1)}), make({SQObjectPtr(1.0f)}), false},
    {"different count", make({SQObjectPtr(1)}), make({SQObjectPtr(1), SQObjectPtr(1)}), false},
    {"flag byte differs", make({shared}), make({frozenShared}), false},
    {"distinct tables", make({shared}), make({SQObjectPtr(SQTable::Create(ss, 0))}), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SQArray::RawEqual(c.x.val.pArray, c.y.val.pArray), c.equal) << c.what;
  EXPECT_TRUE(SQArray::RawEqual(arr, arr));

  // Extending with another array, then finalizing, drops every element.
  SQObjectPtr other = make({shared, shared});
  // Taken as a baseline and not written as a number, since the arrays in cases and other already
  // hold references to the table.
  SQUnsignedInteger before = shared.val.pTable->refCount;
  arr->Extend(other.val.pArray);
  EXPECT_EQ(arr->Size(), 8);
  EXPECT_EQ(shared.val.pTable->refCount, before + 2) << "each copy holds a reference";
  // Gives back only the two references arr took. The array in other keeps its own, so the count
  // returns to the baseline and not lower.
  arr->Finalize();
  EXPECT_EQ(arr->Size(), 0);
  EXPECT_EQ(shared.val.pTable->refCount, before);
}

TEST_F(ObjectTest, ArrayElementOperations)
{
  SQObjectPtr a(SQArray::Create(ss, 3));
  SQArray *arr = a.val.pArray;
  EXPECT_EQ(arr->Size(), 3);
  EXPECT_EQ(arr->values[2].tag, OT_NULL);
  EXPECT_TRUE(arr->Set(0, SQObjectPtr(10)));
  EXPECT_FALSE(arr->Set(3, SQObjectPtr(1)));
  EXPECT_FALSE(arr->Set(-1, SQObjectPtr(1)));
  // Insert accepts positions from 0 up to and including the size. From 10 null null this makes 5
  // 10 null null, then position 4 appends the 6. With five elements, position 6 is refused.
  EXPECT_TRUE(arr->Insert(0, SQObjectPtr(5)));
  EXPECT_TRUE(arr->Insert(4, SQObjectPtr(6)));
  EXPECT_FALSE(arr->Insert(6, SQObjectPtr(7)));
  EXPECT_TRUE(arr->Remove(2));
  EXPECT_FALSE(arr->Remove(4));
  std::vector<SQUnsignedInteger32> tags;
  for (const SQObjectPtr &v : arr->values)
    tags.push_back(v.tag);
  // Removing position 2 from 5 10 null null 6 leaves 5 10 null 6. That is four elements, which is
  // why Remove(4) was refused.
  EXPECT_EQ(tags, (std::vector<SQUnsignedInteger32>{OT_INTEGER, OT_INTEGER, OT_NULL, OT_INTEGER}));
  SQObjectPtr out(99);
  EXPECT_FALSE(arr->Get(4, out));
  EXPECT_EQ(out.val.nInteger, 99) << "untouched when out of range";
  ASSERT_TRUE(arr->Get(1, out));
  EXPECT_EQ(out.val.nInteger, 10);
  // New places are filled with the given value and old ones stay: 5 10 null 6 7 7. Shrinking to 1
  // then keeps the front, so the 5 is what Pop removes.
  arr->Resize(6, SQObjectPtr(7));
  EXPECT_EQ(arr->Top().val.nInteger, 7);
  arr->Resize(1);
  EXPECT_EQ(arr->Size(), 1);
  arr->Pop();
  EXPECT_EQ(arr->Size(), 0);
}

void record_hook(SQVM *vm, SQUserPointer p, SQInteger size);
// The hook is a plain function that cannot capture anything, so its log lives in static members.
// They outlast a single run of the test, which therefore clears them first.
struct HookLog
{
  static inline std::vector<SQInteger> sizes;
  static inline std::vector<SQUserPointer> payloads;
  static inline std::vector<SQVM *> vms;
};
void record_hook(SQVM *vm, SQUserPointer p, SQInteger size)
{
  HookLog::sizes.push_back(size);
  HookLog::payloads.push_back(p);
  HookLog::vms.push_back(vm);
}

TEST_F(ObjectTest, UserDataPayloadAndReleaseHook)
{
  HookLog::sizes.clear();
  HookLog::payloads.clear();
  HookLog::vms.clear();
  struct Case
  {
    SQInteger payload;
    // The stored size is the payload plus 8 bytes, so 13 becomes 21. The release hook is given
    // this larger size, not the one that was asked for.
    SQInteger stored;
  } cases[] = {{0, 8}, {1, 9}, {13, 21}, {200, 208}};
  std::vector<SQUserPointer> expectedPayloads;
  for (const Case &c : cases)
  {
    SQUserData *ud = SQUserData::Create(ss, c.payload);
    // Ends with each pass of the loop, so the user data dies there and its hook runs once per
    // case, in the order of the table.
    SQObjectPtr hold(ud);
    EXPECT_EQ(ud->size, c.stored);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ud->Payload()) % 8, 0u);
    EXPECT_GE(static_cast<char *>(ud->Payload()), reinterpret_cast<char *>(ud + 1));
    memset(ud->Payload(), 0x5A, size_t(c.payload)); // the payload is ours to write
    ud->hook = &record_hook;
    // Kept for comparison by address only. The memory is already released when the lists are
    // compared.
    expectedPayloads.push_back(ud->Payload());
    EXPECT_EQ(GetTypeName(hold), std::string("userdata"));
  }
  EXPECT_EQ(HookLog::sizes, (std::vector<SQInteger>{8, 9, 21, 208}));
  EXPECT_EQ(HookLog::payloads, expectedPayloads);
  EXPECT_EQ(HookLog::vms, (std::vector<SQVM *>(4, nullptr))) << "no root thread in a bare system";

  // Finalize drops the delegate.
  SQObjectPtr ud(SQUserData::Create(ss, 0)), mt(SQTable::Create(ss, 0));
  ud.val.pUserData->SetDelegate(mt.val.pTable);
  ud.val.pUserData->Finalize();
  EXPECT_EQ(ud.val.pUserData->delegate, nullptr);
  EXPECT_EQ(mt.val.pTable->refCount, 1u);
}

TEST_F(ObjectTest, OuterCells)
{
  SQObjectPtr slot(SQArray::Create(ss, 0));
  SQObjectPtr cell(SQOuter::Create(ss, &slot));
  SQOuter *o = cell.val.pOuter;
  EXPECT_FALSE(o->IsClosed());
  EXPECT_EQ(o->valptr, &slot);
  EXPECT_STREQ(GetTypeName(cell), "outer");
  // Closing: the value moves into the cell.
  o->value = *o->valptr;
  // The value has to be copied before the pointer is turned to the cell itself. In the other order
  // the cell would copy its own empty value and lose what the slot held.
  o->valptr = &o->value;
  // Emptying the slot shows that the closed cell has its own reference and no longer looks at the
  // variable.
  slot.Null();
  EXPECT_TRUE(o->IsClosed());
  EXPECT_EQ(o->value.tag, OT_ARRAY);
  o->Finalize();
  EXPECT_EQ(o->valptr->tag, OT_NULL) << "a finalized cell reads as null";
}

bool in_chain(SQCollectable *head, SQCollectable *c)
{
  for (; head; head = head->next)
    if (head == c)
      return true;
  return false;
}

TEST_F(ObjectTest, ChainLinksAndMarking)
{
  SQObjectPtr t(SQTable::Create(ss, 0)), a(SQArray::Create(ss, 0)), ud(SQUserData::Create(ss, 0));
  SQObjectPtr lonely(SQArray::Create(ss, 0));
  EXPECT_EQ(ss->gcChain, lonely.val.pCollectable) << "newest object first";
  // t -> a -> (t, ud); ud's delegate is t.
  t.val.pTable->NewSlot(str("a"), a);
  a.val.pArray->Append(t);
  a.val.pArray->Append(ud);
  ud.val.pUserData->SetDelegate(t.val.pTable);

  SQCollectable *marked = nullptr;
  // Marking follows t to a, meets t again and stops because it is already marked, then goes on to
  // ud. Each object moves to the marked chain after its children, so the order of arrival is ud,
  // a, t.
  SQSharedState::MarkObject(t, &marked);
  SQSharedState::MarkObject(SQObjectPtr(5), &marked); // ignored
  SQSharedState::MarkObject(str("x"), &marked);       // strings are not traced
  for (SQCollectable *c : {t.val.pCollectable, a.val.pCollectable, ud.val.pCollectable})
  {
    EXPECT_TRUE(c->IsMarked());
    EXPECT_TRUE(in_chain(marked, c));
    EXPECT_FALSE(in_chain(ss->gcChain, c));
  }
  EXPECT_FALSE(lonely.val.pCollectable->IsMarked());
  EXPECT_EQ(ss->gcChain, lonely.val.pCollectable);
  EXPECT_EQ(marked, t.val.pCollectable) << "depth first: the table moves last";

  // Put everything back as a collection would.
  while (SQCollectable *c = marked)
  {
    SQCollectable::RemoveFromChain(&marked, c);
    // The mark is a bit in the same word as the reference count. With it left set, dropping the
    // last reference would not bring the word to 0 and the object would not be released.
    c->refCount &= ~SQ_MARK_FLAG;
    SQCollectable::AddToChain(&ss->gcChain, c);
  }
  t.val.pTable->Finalize(); // break the cycle t -> a -> t
  a.val.pArray->Finalize();
}

TEST_F(ObjectTest, OuterCellsMarkOnlyTheirClosedValue)
{
  for (bool closed : {false, true})
  {
    SCOPED_TRACE(closed ? "closed" : "open");
    SQObjectPtr slot(SQTable::Create(ss, 0));
    SQObjectPtr cell(SQOuter::Create(ss, &slot));
    SQOuter *o = cell.val.pOuter;
    // Closes the cell by hand: it takes its own copy of the value and points at it. In the open
    // pass valptr still leads to slot, and marking must not follow it.
    if (closed)
    {
      o->value = slot;
      o->valptr = &o->value;
    }
    SQCollectable *marked = nullptr;
    SQSharedState::MarkObject(cell, &marked);
    EXPECT_TRUE(o->IsMarked());
    // An open cell's slot belongs to a thread's stack, which the thread marks.
    EXPECT_EQ(slot.val.pTable->IsMarked(), closed);
    while (SQCollectable *c = marked)
    {
      SQCollectable::RemoveFromChain(&marked, c);
      c->refCount &= ~SQ_MARK_FLAG;
      SQCollectable::AddToChain(&ss->gcChain, c);
    }
  }
}

TEST_F(ObjectTest, TeardownFreesCyclesAndObjectsStillHeld)
{
  // A cycle nobody else holds, and a table held through a raw handle.
  SQTable *x = SQTable::Create(ss, 0);
  SQTable *y = SQTable::Create(ss, 0);
  {
    // These holders give the new tables their first references. When the block ends, x and y are
    // left with a count of 1 each, held only by the other's peer slot.
    SQObjectPtr hx(x), hy(y);
    x->NewSlot(str("peer"), hy);
    y->NewSlot(str("peer"), hx);
    x->NewSlot(str("list"), SQObjectPtr(SQArray::Create(ss, 2)));
  }
  EXPECT_TRUE(in_chain(ss->gcChain, x));
  SQObjectPtr outside(SQTable::Create(ss, 0));
  HSQOBJECT handle = outside;
  // The count is now 2, and the destructor of outside takes away just one. The table reaches
  // teardown with a reference that nobody will drop and has to be freed all the same.
  ++handle.val.pRefCounted->refCount; // a leaked native reference
  // The fixture's teardown checks that every block came back.
}
} // namespace
