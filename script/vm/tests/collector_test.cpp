// The cycle collector: what it finds, what it empties and frees, what the
// roots keep, the marking order and very deep graphs.
#include "vmTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <vector>

class CollectorTest : public VmTest
{
public:
  std::vector<SQCollectable *> chain() const
  {
    std::vector<SQCollectable *> out;
    for (SQCollectable *c = ss->gcChain; c; c = c->next)
      out.push_back(c);
    return out;
  }
  // A weak reference tells whether its target still lives.
  SQObjectPtr weakOf(SQRefCounted *p, SQObjectType t) { return SQObjectPtr(p->GetWeakRef(ss->allocCtx, t, 0)); }
  static bool alive(const SQObjectPtr &weak) { return weak.val.pWeakRef->target.tag != OT_NULL; }
  SQTable *registry() { return ss->registry.val.pTable; }
};

TEST_F(CollectorTest, NoGarbageFindsNothingAndLeavesNoMark)
{
  SQObjectPtr t(SQTable::Create(ss, 0));
  SQObjectPtr a(SQArray::Create(ss, 0));
  a.val.pArray->Append(t);
  registry()->NewSlot(str("a"), a);
  SQObjectPtr held(SQTable::Create(ss, 0)); // held from outside, no cycle: not garbage by itself
  ss->refsTable.AddRef(held);
  std::vector<SQCollectable *> before = chain();
  EXPECT_EQ(ss->CollectGarbage(nullptr), 0);
  std::vector<SQCollectable *> after = chain();
  EXPECT_EQ(after.size(), before.size());
  for (SQCollectable *c : after)
    EXPECT_FALSE(c->IsMarked());
  EXPECT_EQ(t.val.pTable->refCount, 2u);
  EXPECT_TRUE(ss->refsTable.Release(held));
}

TEST_F(CollectorTest, CyclesAreFinalizedAndFreed)
{
  struct Case
  {
    const char *what;
    int tables;
    SQInteger expected;
  } cases[] = {{"two tables referring to each other", 2, 2}, {"a table referring to itself", 1, 1},
               {"a ring of five", 5, 5}};
  for (const Case &c : cases)
  {
    std::vector<SQObjectPtr> weak;
    std::vector<SQTable *> ring;
    for (int i = 0; i < c.tables; i++)
      ring.push_back(SQTable::Create(ss, 0));
    for (int i = 0; i < c.tables; i++)
    {
      ring[i]->NewSlot(str("next"), SQObjectPtr(ring[(i + 1) % c.tables]));
      weak.push_back(weakOf(ring[i], OT_TABLE));
    }
    for (const SQObjectPtr &w : weak)
      EXPECT_TRUE(alive(w)) << c.what << ": counting alone cannot free a cycle";
    EXPECT_EQ(ss->CollectGarbage(nullptr), c.expected) << c.what;
    for (const SQObjectPtr &w : weak)
      EXPECT_FALSE(alive(w)) << c.what;
    EXPECT_EQ(ss->CollectGarbage(nullptr), 0) << c.what;
  }
}

TEST_F(CollectorTest, PinnedObjectsSurviveUnregisteredHandlesAreFinalized)
{
  SQTable *pinned = SQTable::Create(ss, 0);
  pinned->NewSlot(str("self"), SQObjectPtr(pinned));
  ss->refsTable.AddRef(SQObjectPtr(pinned));

  SQTable *handle = SQTable::Create(ss, 0);
  handle->NewSlot(str("self"), SQObjectPtr(handle));
  handle->NewSlot(str("x"), SQObjectPtr(SQInteger(1)));
  ++handle->refCount; // a native handle that never went through the reference table

  EXPECT_EQ(ss->CollectGarbage(nullptr), 1);
  SQObjectPtr v;
  EXPECT_TRUE(pinned->Get(str("self"), v));
  EXPECT_FALSE(handle->Get(str("x"), v)) << "finalized: its slots are empty";
  EXPECT_EQ(handle->refCount, 1u);
  // The emptied survivor stays in the chain, ahead of the reachable objects.
  std::vector<SQCollectable *> c = chain();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), handle);
  sq_release_ref(OT_TABLE, handle);
  EXPECT_TRUE(ss->refsTable.Release(SQObjectPtr(pinned)));
  v.Null();
  EXPECT_EQ(ss->CollectGarbage(nullptr), 1) << "unpinned, the self cycle goes";
}

namespace
{
// The instance's native data holds one script value.
void mark_native_value(SQUserPointer p, SQCollectable **chain)
{
  SQSharedState::MarkObject(*static_cast<SQObjectPtr *>(p), chain);
}
void drop_native_value(SQVM *, SQUserPointer p, SQInteger) { static_cast<SQObjectPtr *>(p)->~SQObjectPtr(); }
} // namespace

TEST_F(CollectorTest, ClassMarkHookKeepsNativeValues)
{
  for (bool with_hook : {true, false})
  {
    SQObjectPtr cls(SQClass::Create(ss, nullptr));
    cls.val.pClass->udSize = sizeof(SQObjectPtr);
    if (with_hook)
      cls.val.pClass->markHook = mark_native_value;
    SQObjectPtr derived(SQClass::Create(ss, cls.val.pClass)); // the hook is inherited
    ss->refsTable.AddRef(derived); // the classes outlive the instance
    SQObjectPtr inst(derived.val.pClass->CreateInstance(nullptr));
    SQInstance *in = inst.val.pInstance;
    SQTable *t = SQTable::Create(ss, 0);
    t->NewSlot(str("self"), SQObjectPtr(t));
    new (in->up) SQObjectPtr(t);
    in->hook = drop_native_value;
    registry()->NewSlot(str("inst"), inst);
    EXPECT_EQ(ss->CollectGarbage(nullptr), with_hook ? 0 : 1);
    SQObjectPtr v;
    EXPECT_EQ(t->Get(str("self"), v), with_hook);
    v.Null();
    // Gone with the instance's native data: kept, the self cycle is now
    // garbage; already finalized, the table was freed with it.
    registry()->Remove(str("inst"));
    inst.Null();
    EXPECT_EQ(ss->CollectGarbage(nullptr), with_hook ? 1 : 0);
    EXPECT_TRUE(ss->refsTable.Release(derived));
  }
}

TEST_F(CollectorTest, MarkingOrderIsDepthFirst)
{
  // registry -> a = [b, c], b = [d]: referents finish before their holder,
  // and the marked chain is built at its head.
  SQArray *a = SQArray::Create(ss, 0);
  SQArray *b = SQArray::Create(ss, 0);
  SQArray *c = SQArray::Create(ss, 0);
  SQArray *d = SQArray::Create(ss, 0);
  b->Append(SQObjectPtr(d));
  a->Append(SQObjectPtr(b));
  a->Append(SQObjectPtr(c));
  registry()->NewSlot(str("a"), SQObjectPtr(a));
  EXPECT_EQ(ss->CollectGarbage(nullptr), 0);
  std::vector<SQCollectable *> ch = chain();
  auto pos = [&ch](SQCollectable *x) { return std::find(ch.begin(), ch.end(), x) - ch.begin(); };
  EXPECT_EQ(pos(registry()) + 1, pos(a));
  EXPECT_EQ(pos(a) + 1, pos(c));
  EXPECT_EQ(pos(c) + 1, pos(b));
  EXPECT_EQ(pos(b) + 1, pos(d));
}

TEST_F(CollectorTest, MillionTableChainNeedsNoDeepNativeStack)
{
  constexpr int N = 1000000;
  // Every table also sits in one array made first, so the chain's own
  // release never recurses: tables are finalized before the array.
  SQObjectPtr all(SQArray::Create(ss, 0));
  SQArray *arr = all.val.pArray;
  arr->Reserve(N);
  SQTable *prev = nullptr;
  for (int i = 0; i < N; i++)
  {
    SQTable *t = SQTable::Create(ss, 1);
    arr->Append(SQObjectPtr(t));
    if (prev)
      prev->NewSlot(SQObjectPtr(SQInteger(0)), SQObjectPtr(t));
    else
      registry()->NewSlot(str("head"), SQObjectPtr(t));
    prev = t;
  }
  prev->NewSlot(SQObjectPtr(SQInteger(0)), all); // the last table closes the cycle through the array
  all.Null();
  EXPECT_EQ(ss->CollectGarbage(nullptr), 0);
  registry()->Remove(str("head"));
  EXPECT_EQ(ss->CollectGarbage(nullptr), N + 1);
}

TEST_F(CollectorTest, ResurrectUnreachableListsWithoutFreeing)
{
  SQObjectPtr out(SQInteger(5));
  EXPECT_EQ(ss->ResurrectUnreachable(out), 0);
  EXPECT_EQ(out.tag, OT_NULL);

  SQTable *x = SQTable::Create(ss, 0);
  SQTable *y = SQTable::Create(ss, 0);
  x->NewSlot(str("y"), SQObjectPtr(y));
  y->NewSlot(str("x"), SQObjectPtr(x));
  // A closure and its prototype in a cycle: counted, the prototype not listed.
  SQFunctionProto *f = SQFunctionProto::Create(ss, 0, 1, 1, 1, 0, 0, 0, true, 0, 0, 0);
  SQClosure *cl = SQClosure::Create(ss, f);
  f->literals[0] = cl;

  EXPECT_EQ(ss->ResurrectUnreachable(out), 4);
  ASSERT_EQ(out.tag, OT_ARRAY);
  std::vector<SQObjectType> types;
  for (SQInteger i = 0; i < out.val.pArray->Size(); i++)
  {
    SQObjectPtr e;
    ASSERT_TRUE(out.val.pArray->Get(i, e));
    types.push_back(e.tag);
  }
  EXPECT_EQ(types, (std::vector<SQObjectType>{OT_CLOSURE, OT_TABLE, OT_TABLE}));
  SQObjectPtr v;
  EXPECT_TRUE(x->Get(str("y"), v)) << "nothing finalized";
  v.Null();
  for (SQCollectable *c : chain())
    EXPECT_FALSE(c->IsMarked());
  out.Null();
  EXPECT_EQ(ss->CollectGarbage(nullptr), 4);
}
