// Public API: opening and closing systems, threads, the stack index rule,
// error setters, hooks, switches, memory and collection.
#include "apiTestSupport.h"

#include <nuvel/table.h>

namespace
{
using ApiLifecycleTest = ApiTest;

// Each test drives the virtual machine behind the fixture's v through the C API and then checks
// the return code, the stack height and the internal fields the call changed. The callbacks handed
// to the machine cannot report to a test directly, so they leave what they saw in file-level
// globals that the test reads after the call. The counters among these are zeroed at the start of
// the test that uses them.
struct Seen
{
  SQInteger top = -1;
  SQObjectType below_base = OT_NULL;
  bool first_is_last = false;
  SQInteger state = -1;
};
Seen g_seen;

// Records its observations instead of asserting, and returns 0 so that the caller gets no result
// value.
SQInteger look_at_frame(SQVM *v)
{
  g_seen.top = sq_gettop(v);
  // Index 0 addresses the slot just under the frame's base, where the closure being called sits.
  g_seen.below_base = sq_gettype(v, 0);
  HSQOBJECT first, last;
  sq_getstackobj(v, 1, &first);
  sq_getstackobj(v, -sq_gettop(v), &last);
  // With three parameters -sq_gettop(v) is -3, which must land on the same slot as index 1. The
  // slot addresses are compared as well, because equal payloads alone could come from two
  // different slots.
  g_seen.first_is_last = &v->GetAt(v->stackBase) == &v->GetUp(-sq_gettop(v)) && first.val.raw == last.val.raw;
  g_seen.state = sq_getvmstate(v);
  return 0;
}

TEST_F(ApiLifecycleTest, OpenWithNoStackStillGivesTheMarginAndARootTable)
{
  EXPECT_EQ(v->stack.size(), 512u);
  EXPECT_EQ(v->rootTable.tag, OT_TABLE);
  EXPECT_EQ(v->sharedState->RootThread(), v);
  // 512 pushes fill the stack to exactly its initial size, so the last value, 511, lands in the
  // final slot.
  for (int i = 0; i < 512; i++)
    sq_pushinteger(v, i);
  EXPECT_EQ(sq_gettop(v), 512);
  SQInteger last = 0;
  ASSERT_EQ(sq_getinteger(v, -1, &last), 0);
  EXPECT_EQ(last, 511);
}

TEST_F(ApiLifecycleTest, IndexZeroIsBelowTheFrameAndOneIsMinusTheFrameSize)
{
  sq_newclosure(v, look_at_frame, 0);
  sq_pushinteger(v, 10); // this
  sq_pushinteger(v, 20);
  sq_pushinteger(v, 30);
  EXPECT_EQ(sq_getvmstate(v), 0);
  // The count of 3 includes "this", so the frame holds 10, 20 and 30. The call pops them and
  // leaves the closure, which the checks after it find at index 1.
  ASSERT_EQ(sq_call(v, 3, false, true), 0);
  EXPECT_EQ(g_seen.top, 3);
  EXPECT_EQ(g_seen.below_base, OT_NATIVECLOSURE);
  EXPECT_TRUE(g_seen.first_is_last);
  EXPECT_EQ(g_seen.state, 1);
  EXPECT_EQ(sq_getvmstate(v), 0);
  // Outside any frame the same rule holds from slot 0.
  sq_pushinteger(v, 7);
  EXPECT_EQ(sq_gettop(v), 2);
  EXPECT_EQ(sq_gettype(v, 1), OT_NATIVECLOSURE);
  EXPECT_EQ(sq_gettype(v, -2), OT_NATIVECLOSURE);
}

TEST_F(ApiLifecycleTest, SuspendedThreadReportsStateTwo)
{
  // Only the interpreter suspends a thread; the state reads its flag.
  v->suspended = 1;
  EXPECT_EQ(sq_getvmstate(v), 2);
  v->suspended = 0;
  EXPECT_EQ(sq_getvmstate(v), 0);
}

SQInteger noop(SQVM *) { return 0; }

// The setter takes its candidate from the top of the stack and pops it only when it accepts it.
// The height stays 1 from then on because the refused 5 is still lying there.
TEST_F(ApiLifecycleTest, ErrorHandlerTakesOnlyCallablesOrNull)
{
  sq_pushinteger(v, 5);
  sq_seterrorhandler(v);
  EXPECT_EQ(sq_gettop(v), 1) << "an integer is left where it was";
  EXPECT_EQ(sq_geterrorhandler(v).tag, OT_NULL);
  sq_newclosure(v, noop, 0);
  sq_seterrorhandler(v);
  EXPECT_EQ(sq_gettop(v), 1);
  EXPECT_EQ(sq_geterrorhandler(v).tag, OT_NATIVECLOSURE);
  sq_pushnull(v);
  sq_seterrorhandler(v);
  EXPECT_EQ(sq_geterrorhandler(v).tag, OT_NULL);
  EXPECT_EQ(sq_gettop(v), 1);
}

void native_hook(SQVM *, SQInteger, const SQChar *, SQInteger, const SQChar *) {}

// The script hook and the native hook share one on/off flag, and installing the native one clears
// the closure. A refused integer is not popped, so the test has to remove it itself.
TEST_F(ApiLifecycleTest, DebugHooksReplaceEachOther)
{
  sq_newclosure(v, noop, 0);
  sq_setdebughook(v);
  EXPECT_TRUE(v->debugHookOn);
  EXPECT_EQ(v->debugHookClosure.tag, OT_NATIVECLOSURE);
  EXPECT_EQ(sq_gettop(v), 0);
  sq_setnativedebughook(v, native_hook);
  EXPECT_TRUE(v->debugHookOn);
  EXPECT_EQ(v->debugHookClosure.tag, OT_NULL);
  sq_pushinteger(v, 1);
  sq_setdebughook(v);
  EXPECT_EQ(v->debugHookNative, native_hook) << "an integer changes nothing";
  sq_poptop(v);
  sq_setnativedebughook(v, nullptr);
  EXPECT_FALSE(v->debugHookOn);
}

int g_kicks = 0;
// Adds 1 for a kick and 100 for any other call, so the total shows both how often and with which
// flag it ran.
SQBool counting_watchdog(SQVM *, SQBool kick)
{
  g_kicks += kick ? 1 : 100;
  return true;
}

TEST_F(ApiLifecycleTest, WatchdogTimeoutAndKicks)
{
  g_kicks = 0;
  EXPECT_FALSE(sq_kickwatchdog(v));
  EXPECT_EQ(sq_setwatchdogtimeout(v, 1500), 0);
  // The setter returns the previous timeout, here 1500, and stores a negative one as 0.
  EXPECT_EQ(sq_setwatchdogtimeout(v, -5), 1500);
  EXPECT_EQ(v->sharedState->watchdogTimeoutMs, 0u);
  EXPECT_EQ(g_kicks, 0);

  EXPECT_EQ(sq_setwatchdoghook(v, counting_watchdog), nullptr);
  EXPECT_TRUE(sq_kickwatchdog(v));
  EXPECT_EQ(sq_setwatchdogtimeout(v, 200), 0);
  // Two calls with the flag set give 2; one call without it would have brought the total to at
  // least 100.
  EXPECT_EQ(g_kicks, 2) << "each kick passes the kick flag";
  SQVM *t = sq_newthread(v, 10);
  EXPECT_EQ(t->watchdogHook, counting_watchdog) << "new threads inherit the hook";
  EXPECT_EQ(sq_setwatchdoghook(v, nullptr), counting_watchdog);
}

int g_vm_released = 0, g_shared_released = 0;
// Adds the integer behind the foreign pointer, so a wrong pointer or a second call changes the
// total.
void vm_released(SQVM *, SQUserPointer p, SQInteger) { g_vm_released += *static_cast<int *>(p); }
void shared_released(SQVM *root, SQUserPointer p, SQInteger)
{
  g_shared_released += *static_cast<int *>(p);
  EXPECT_NE(root, nullptr);
}

TEST_F(ApiLifecycleTest, CloseThroughASecondaryThreadClosesTheSystem)
{
  g_vm_released = g_shared_released = 0;
  // Static, because a failing ASSERT leaves the body before Close runs, and the hooks may then
  // read these integers later.
  static int one = 1, ten = 10;
  sq_setforeignptr(v, &one);
  sq_setvmreleasehook(v, vm_released);
  sq_setsharedforeignptr(v, &ten);
  sq_setsharedreleasehook(v, shared_released);
  EXPECT_EQ(sq_getforeignptr(v), &one);
  EXPECT_EQ(sq_getsharedforeignptr(v), &ten);
  EXPECT_EQ(sq_getvmreleasehook(v), vm_released);
  EXPECT_EQ(sq_getsharedreleasehook(v), shared_released);

  SQVM *t = sq_newthread(v, 100);
  EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
  // The requested 100 slots come on top of the 512-slot margin.
  EXPECT_EQ(t->stack.size(), 612u);
  EXPECT_EQ(t->rootTable.val.pTable, v->rootTable.val.pTable);
  EXPECT_EQ(t->sharedState, v->sharedState);
  // Something cyclic keeps the thread alive from the root table.
  sq_pushroottable(t);
  sq_pushstring(t, "me", -1);
  // Pushes the thread on its own stack as the value. Storing it under "me" in the root table,
  // which both threads share, closes a cycle: thread to table to thread.
  sq_pushthread(t, t);
  ASSERT_EQ(sq_newslot(t, -3, false), 0);
  sq_pop(t, 1);
  // Only the secondary thread is passed in, yet the main thread's hook and the shared hook must
  // each run once: 1 and 10.
  Close(t);
  EXPECT_EQ(g_vm_released, 1);
  EXPECT_EQ(g_shared_released, 10);
}

// The throwing calls checked here return -1, so a native function can return their result
// directly. sq_throwobject also pops the value it stores as the error.
TEST_F(ApiLifecycleTest, ErrorSetters)
{
  EXPECT_EQ(sq_throwerror(v, "plain"), -1);
  EXPECT_EQ(lastError(), "plain");
  EXPECT_EQ(sq_throwinvalidtype(v, OT_TABLE), -1);
  EXPECT_EQ(lastError(), "unexpected type table");
  sq_pushinteger(v, 42);
  EXPECT_EQ(sq_throwobject(v), -1);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(v->lastError.tag, OT_INTEGER);
  sq_getlasterror(v);
  EXPECT_EQ(at(-1).val.nInteger, 42);
  sq_reseterror(v);
  EXPECT_EQ(v->lastError.tag, OT_NULL);
  // Takes the parameter number, the mask of accepted types, then the type received. No function is
  // running, hence '<unknown>' in the text.
  sq_throwparamtypeerror(v, 2, _RT_INTEGER, OT_STRING);
  EXPECT_EQ(lastError(), "parameter 2 of '<unknown>' has an invalid type 'string' ; expected: 'integer'");
}

TEST_F(ApiLifecycleTest, SharedSwitchesAndHooks)
{
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, true);
  // Bit 1 is not set, as the next check shows, so a match on one bit of the mask is enough.
  EXPECT_TRUE(sq_checkcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING | 1));
  EXPECT_FALSE(sq_checkcompilationoption(v, 1));
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, false);
  EXPECT_FALSE(sq_checkcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING));

  // Read at run time so the checks hold whatever the defaults are. The setter returns the new
  // flags, not the previous ones.
  SQUnsignedInteger base = v->sharedState->defaultLangFeatures;
  EXPECT_EQ(sq_setlangflag10(v, true), base | 0x400);
  EXPECT_EQ(sq_setlangflag10(v, false), base & ~SQUnsignedInteger(0x400));

  auto line_hook = [](SQVM *, const SQChar *, SQInteger) {};
  EXPECT_EQ(sq_setcompilelinehook(v, line_hook), nullptr);
  // The cast turns the captureless lambda into the function pointer type that the setter returns.
  EXPECT_EQ(sq_setcompilelinehook(v, nullptr), static_cast<SQCOMPILELINEHOOK>(line_hook));

  int a = 0, b = 0;
  EXPECT_EQ(sq_setauxhook1(v, &a), nullptr);
  EXPECT_EQ(sq_setauxhook2(v, &b), nullptr);
  SQVM *t = sq_newthread(v, 0);
  EXPECT_EQ(sq_setauxhook1(t, nullptr), &a) << "new threads inherit the slots";
  EXPECT_EQ(sq_setauxhook2(t, nullptr), &b);
  EXPECT_EQ(sq_setvmauxword(t, &a), 0);

  EXPECT_TRUE(sq_canaccessfromthisthread(v));
  EXPECT_FALSE(sq_isvartracesupported());
}

TEST_F(ApiLifecycleTest, MoveCopiesBetweenThreads)
{
  SQVM *t = sq_newthread(v, 0);
  sq_pushstring(t, "across", -1);
  // Index -1 is resolved on t, the source. The value is copied, so t still holds one entry
  // afterwards.
  sq_move(v, t, -1);
  const SQChar *s = nullptr;
  ASSERT_EQ(sq_getstring(v, -1, &s), 0);
  EXPECT_STREQ(s, "across");
  EXPECT_EQ(sq_gettop(t), 1);
}

TEST_F(ApiLifecycleTest, MemoryAndCollection)
{
  SQAllocContext *ctx = sq_getallocctx(v);
  void *p = sq_malloc(ctx, 24);
  // The allocator is told the old size on realloc and free, so the caller must keep track of it:
  // 24 first, then 200.
  p = sq_realloc(ctx, p, 24, 200);
  sq_free(ctx, p, 200);
  SQChar *pad = sq_getscratchpad(v, 64);
  ASSERT_NE(pad, nullptr);
  EXPECT_GE(v->sharedState->scratchPadSize, 64);

  // Two tables that hold each other and nothing else.
  sq_newtable(v);
  sq_newtable(v);
  sq_pushstring(v, "other", -1);
  // The stack is first table, second table, key, so -3 is the first table. It becomes the second
  // table's "other"; the block below links the opposite way.
  sq_push(v, -3);
  ASSERT_EQ(sq_newslot(v, -3, false), 0);
  sq_pushstring(v, "other", -1);
  sq_push(v, -2);
  ASSERT_EQ(sq_newslot(v, -4, false), 0);
  // Drops the last outside references. Each table is now held only by the other, so reference
  // counting alone cannot free them.
  sq_pop(v, 2);
  EXPECT_EQ(sq_resurrectunreachable(v), 0);
  ASSERT_EQ(sq_gettype(v, -1), OT_ARRAY);
  EXPECT_EQ(sq_getsize(v, -1), 2);
  // The array had made both tables reachable again. Without this pop the collection below would
  // find nothing to free.
  sq_poptop(v);
  EXPECT_EQ(sq_collectgarbage(v), 2);
  EXPECT_EQ(sq_collectgarbage(v), 0);
}
} // namespace
