// The thread: stack growth and its limits, frames, open outer cells,
// finalization, and the steps of classes and the collector that need a thread.
#include "threadTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/table.h>

namespace
{
using VmThreadTest = ThreadTest;

// EnterFrame wants 512 free slots above the new top. When they are missing, it resizes the stack
// to the new top plus 1024, and refuses once that sum would pass 100000.
TEST_F(VmThreadTest, StackGrowsAtFrameEntryUpToItsCeiling)
{
  ASSERT_EQ(v->stack.size(), 1792u);
  struct Case
  {
    SQInteger newtop;
    bool ok;
    SQUnsignedInteger32 size_after;
  };
  // The order matters because the stack keeps its size after a frame leaves. The refused 98977
  // (98977 + 1024 = 100001) comes before 98976, so the size it must leave alone is still 2305.
  const Case cases[] = {
      {1280, true, 1792},   // top + 512 still fits
      {1281, true, 2305},   // grows to top + 1024
      {98977, false, 2305},
      {98976, true, 100000}, // the last growth
  };
  for (const Case &c : cases)
  {
    SQInteger frames = v->callStackSize;
    bool ok = v->EnterFrame(0, c.newtop, false);
    EXPECT_EQ(ok, c.ok) << c.newtop;
    EXPECT_EQ(v->stack.size(), c.size_after) << c.newtop;
    if (ok)
    {
      EXPECT_EQ(v->top, c.newtop);
      v->LeaveFrame();
    }
    else
    {
      EXPECT_EQ(lastError(), "stack overflow, cannot resize stack");
      EXPECT_EQ(v->callStackSize, frames) << "the failed frame is popped again";
      EXPECT_EQ(v->top, 0);
    }
  }
}

TEST_F(VmThreadTest, StackDoesNotMoveInsideAMetamethod)
{
  // A count above zero makes EnterFrame refuse to resize, because callers of a metamethod hold
  // pointers into the stack. The frame then needs only 15 spare slots: 1777 + 15 = 1792 just fits,
  // 1778 + 15 = 1793 does not.
  v->metaMethodCalls = 1;
  SQObjectPtr *storage = v->stack.data();
  EXPECT_TRUE(v->EnterFrame(0, 1792 - 15, false));
  EXPECT_EQ(v->stack.data(), storage);
  EXPECT_EQ(v->stack.size(), 1792u);
  v->LeaveFrame();
  EXPECT_FALSE(v->EnterFrame(0, 1792 - 14, false));
  EXPECT_EQ(lastError(),
            "stack overflow, cannot resize stack while in a metamethod, stack.size = 1792, required = 1793");
  EXPECT_EQ(v->callStackSize, 0);
  EXPECT_EQ(v->ci, nullptr);
  v->metaMethodCalls = 0;
}

TEST_F(VmThreadTest, FifthFrameDoublesTheCallStack)
{
  // Init made room for four records, so these fill the array. The fifth makes it 8 and may move
  // it, which is why ci is compared with the new callStack.
  for (int i = 0; i < 4; i++)
    ASSERT_TRUE(v->EnterFrame(i, i + 1, false));
  EXPECT_EQ(v->callStackCapacity, 4);
  ASSERT_TRUE(v->EnterFrame(4, 5, false));
  EXPECT_EQ(v->callStackCapacity, 8);
  EXPECT_EQ(v->ci, &v->callStack[4]);
  // The record keeps the distance to the caller's base, not the base itself: 4 - 3 = 1.
  EXPECT_EQ(v->ci->prevStkbase, 1);
  for (int i = 0; i < 5; i++)
    v->LeaveFrame();
  EXPECT_EQ(v->stackBase, 0);
  EXPECT_EQ(v->top, 0);
}

TEST_F(VmThreadTest, OpenOuterFollowsAMovedStack)
{
  ASSERT_TRUE(v->EnterFrame(0, 10, false));
  SQObjectPtr cell;
  // The open cell points straight at stack slot 5, and its idx lets RelocateOuters aim it again
  // after a resize. In the next frame 1500 + 512 exceeds 1792, so the stack is resized to 2524.
  v->FindOuter(cell, v->stack.data() + 5);
  ASSERT_TRUE(v->EnterFrame(10, 1500, false)) << "grows and moves the stack";
  SQOuter *o = cell.val.pOuter;
  EXPECT_EQ(o->valptr, v->stack.data() + 5);
  *o->valptr = SQObjectPtr(SQInteger(77));
  EXPECT_EQ(v->stack[5].val.nInteger, 77);
  v->LeaveFrame();
  v->LeaveFrame();
  // Leaving the frame that owns slot 5 copies the value into the cell. The reference in cell keeps
  // the object alive once the list of open outers lets go of it.
  EXPECT_TRUE(o->IsClosed());
  EXPECT_EQ(o->value.val.nInteger, 77);
}

TEST_F(VmThreadTest, ClosuresOfOneLocalShareItsCell)
{
  ProtoSpec spec;
  spec.nouters = 1;
  SQObjectPtr inner = proto(spec);
  // Type 0 captures a local of the running frame, and src counts from that frame's base, so both
  // closures ask FindOuter for slot 1. The second call finds the cell already in the open list.
  inner.val.pFunctionProto->outerValues[0].type = 0;
  inner.val.pFunctionProto->outerValues[0].src = 1;
  ASSERT_TRUE(v->EnterFrame(0, 4, false));
  v->stack[1] = SQObjectPtr(SQInteger(1));
  SQObjectPtr a, b;
  ASSERT_TRUE(v->MakeClosure(a, inner.val.pFunctionProto));
  ASSERT_TRUE(v->MakeClosure(b, inner.val.pFunctionProto));
  const SQObjectPtr &ca = a.val.pClosure->outerValues[0];
  const SQObjectPtr &cb = b.val.pClosure->outerValues[0];
  ASSERT_EQ(ca.tag, OT_OUTER);
  EXPECT_EQ(ca.val.pOuter, cb.val.pOuter);
  v->stack[1] = SQObjectPtr(SQInteger(2));
  EXPECT_EQ(ca.val.pOuter->valptr->val.nInteger, 2) << "sees updates while the frame lives";
  v->LeaveFrame();
  v->stack[1] = SQObjectPtr(SQInteger(3));
  EXPECT_EQ(ca.val.pOuter->valptr->val.nInteger, 2) << "keeps the last value";
  EXPECT_EQ(v->openOuters, nullptr);
}

TEST_F(VmThreadTest, RemoveShiftsTheSlotsAbove)
{
  struct Case
  {
    SQInteger n;
    std::vector<SQInteger> left;
  };
  const Case cases[] = {{-1, {1, 2}}, {1, {2, 3}}, {2, {1, 3}}};
  for (const Case &c : cases)
  {
    // The frame starts at slot 2 so that counting from the base differs from counting from slot 0.
    // With top at 5, -1 means slot 4, 1 means slot 2 and 2 means slot 3.
    ASSERT_TRUE(v->EnterFrame(2, 2, false));
    v->Push(SQObjectPtr(SQInteger(1)));
    v->Push(SQObjectPtr(SQInteger(2)));
    v->Push(SQObjectPtr(SQInteger(3)));
    v->Remove(c.n);
    ASSERT_EQ(v->top, 2 + SQInteger(c.left.size())) << c.n;
    for (size_t i = 0; i < c.left.size(); i++)
      EXPECT_EQ(v->stack[SQUnsignedInteger32(2 + i)].val.nInteger, c.left[i]) << c.n;
    EXPECT_EQ(v->stack[4].tag, OT_NULL) << "the old top slot is null";
    v->LeaveFrame();
  }
}

struct FinalizeLog
{
  int x_events = 0;
  int releases = 0;
  bool root_table_at_x = false;
  // Stays -1 until an 'x' event arrives; 0 then shows that the release hook had not run yet.
  int releases_at_x = -1;
};
FinalizeLog g_fin;

void finalize_hook(SQVM *vm, SQInteger type, const SQChar *, SQInteger, const SQChar *)
{
  if (type != 'x')
    return;
  g_fin.x_events++;
  g_fin.root_table_at_x = vm->rootTable.tag == OT_TABLE;
  g_fin.releases_at_x = g_fin.releases;
}
void finalize_release(SQVM *, SQUserPointer p, SQInteger size)
{
  EXPECT_EQ(p, &g_fin);
  EXPECT_EQ(size, 0);
  g_fin.releases++;
}

TEST_F(VmThreadTest, FinalizeSendsExitFirstAndReleasesOnce)
{
  g_fin = {};
  SQObjectPtr t(SQVM::Create(ss));
  SQVM *th = t.val.pThread;
  th->Init(v, 64);
  EXPECT_EQ(th->rootTable.val.pTable, v->rootTable.val.pTable) << "a friend shares the root table";
  // The hooks go in after Init, which overwrites the debug hook fields with the friend's.
  th->debugHookNative = finalize_hook;
  th->debugHookOn = true;
  th->releaseHook = finalize_release;
  th->foreignPtr = &g_fin;
  th->Finalize();
  // The first call cleared debugHookOn and releaseHook, so this one, and the one the destructor
  // makes later, sends nothing.
  th->Finalize();
  EXPECT_EQ(g_fin.x_events, 1);
  EXPECT_EQ(g_fin.releases, 1);
  EXPECT_TRUE(g_fin.root_table_at_x) << "'x' comes before anything is dropped";
  EXPECT_EQ(g_fin.releases_at_x, 0);
  EXPECT_EQ(th->rootTable.tag, OT_NULL);
  EXPECT_EQ(th->callStackSize, 0);
}

int g_lock_runs = 0;
SQInteger failing_lock(SQVM *vm)
{
  g_lock_runs++;
  EXPECT_EQ(vm->stack[SQUnsignedInteger32(vm->stackBase)].tag, OT_CLASS) << "the class is the argument";
  vm->Raise_Error("lock refused");
  return SQ_ERROR;
}

TEST_F(VmThreadTest, FailingLockMetamethodKeepsItsError)
{
  g_lock_runs = 0;
  SQObjectPtr cls(SQClass::Create(ss, nullptr, v));
  ASSERT_TRUE(cls.val.pClass->NewSlot(ss, str("_lock"), native(failing_lock), false));
  SQInteger top = v->top;
  // The class ends up locked even though its metamethod failed, so the second Lock succeeds
  // without running it again.
  EXPECT_FALSE(cls.val.pClass->Lock(v));
  EXPECT_EQ(lastError(), "lock refused");
  EXPECT_TRUE(cls.val.pClass->IsLocked());
  EXPECT_EQ(v->top, top);
  EXPECT_TRUE(cls.val.pClass->Lock(v));
  EXPECT_EQ(g_lock_runs, 1);
}

TEST_F(VmThreadTest, BuiltInTypeClassCannotBeABase)
{
  EXPECT_EQ(SQClass::Create(ss, ss->typeClasses[SQ_TC_STRING].val.pClass, v), nullptr);
  EXPECT_EQ(lastError(), "Cannot inherit from built-in type 'string'");
}

TEST_F(VmThreadTest, ResurrectUnreachablePushesWhatItFound)
{
  SQInteger top = v->top;
  // An empty result still pushes one value, a null, so the caller has to pop in either case.
  EXPECT_EQ(ss->ResurrectUnreachable(v), 0);
  EXPECT_EQ(v->top, top + 1);
  EXPECT_EQ(v->Top().tag, OT_NULL);
  v->Pop();

  SQTable *t1 = SQTable::Create(ss, 0);
  SQTable *t2 = SQTable::Create(ss, 0);
  {
    // Once a and b go out of scope, only the tables' references to each other keep them alive; t1
    // and t2 are plain pointers that stay valid through that cycle.
    SQObjectPtr a(t1), b(t2);
    t1->NewSlot(str("other"), b);
    t2->NewSlot(str("other"), a);
  }
  EXPECT_EQ(ss->ResurrectUnreachable(v), 2);
  ASSERT_EQ(v->Top().tag, OT_ARRAY);
  SQArray *found = v->Top().val.pArray;
  ASSERT_EQ(found->Size(), 2);
  std::vector<SQTable *> tables{found->values[0].val.pTable, found->values[1].val.pTable};
  EXPECT_TRUE((tables == std::vector<SQTable *>{t1, t2}) || (tables == std::vector<SQTable *>{t2, t1}));
  EXPECT_EQ(t1->CountUsed(), 1) << "nothing was finalized";
  v->Pop();

  ss->CollectGarbage(v); // the two tables go
  // A closure and its prototype in one cycle: both counted, the closure listed.
  SQObjectPtr p = proto(ProtoSpec{});
  SQClosure *c = SQClosure::Create(ss, p.val.pFunctionProto);
  p.val.pFunctionProto->literals[0] = SQObjectPtr(c);
  p.Null();
  EXPECT_EQ(ss->ResurrectUnreachable(v), 2);
  ASSERT_EQ(v->Top().tag, OT_ARRAY);
  ASSERT_EQ(v->Top().val.pArray->Size(), 1);
  EXPECT_EQ(v->Top().val.pArray->values[0].tag, OT_CLOSURE);
  v->Pop();
}

int g_teardown_hook_calls = 0;
SQVM *g_teardown_vm = reinterpret_cast<SQVM *>(1);
void thread_release(SQVM *vm, SQUserPointer, SQInteger)
{
  g_teardown_hook_calls++;
  g_teardown_vm = vm;
}

TEST_F(VmThreadTest, TeardownFinalizesTheRootThread)
{
  g_teardown_hook_calls = 0;
  v->releaseHook = thread_release;
  // CloseSystem sets ss to null, so TearDown does not close the system a second time.
  CloseSystem();
  EXPECT_EQ(g_teardown_hook_calls, 1);
  EXPECT_NE(g_teardown_vm, nullptr) << "the root thread's own hook gets the thread";
}
} // namespace
