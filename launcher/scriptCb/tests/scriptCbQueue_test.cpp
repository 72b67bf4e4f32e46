// The callback queue: duplicates replaced in place, removal by owner,
// draining with its type checks, the thread rule for releases, and VMs that
// were closed under a late worker.
#include "scriptCbTestSupport.h"

#include <testing/logCapture.h>

#include <thread>

namespace
{
constexpr const char *kEaten = "Script CB duplicates eaten";
constexpr const char *kRemoved = "Script CB removed from queue due to its owner reset";
constexpr const char *kInactive = "Attempt to post script CB into inactive queue";

SQInteger native_noop(SQVM *) { return 0; }
} // namespace

TEST_F(ScriptCbTest, DuplicatesReplaceTheOldestInPlace)
{
  ScriptFuncRef progress = ref("progress"), other = ref("other");
  ErrorLogCapture cap;
  post_script_cb(new ScriptCbCalleeInt(progress.get(), 1, true));
  post_script_cb(new ScriptCbCalleeInt(other.get(), 9, false));
  post_script_cb(new ScriptCbCalleeInt(progress.get(), 2, true));
  post_script_cb(new ScriptCbCalleeInt(progress.get(), 3, true));
  EXPECT_EQ(script_cb_queue.size(), 2u);
  EXPECT_EQ(cap.countFormat(kEaten), 2);
  drain();
  // The last payload, at the first one's place.
  EXPECT_EQ(log(), "p3;o9;");

  // Without the flag every post is appended, and a flagged post replaces
  // all of the queued ones of its record.
  post_script_cb(new ScriptCbCalleeInt(progress.get(), 4, false));
  post_script_cb(new ScriptCbCalleeInt(other.get(), 8, false));
  post_script_cb(new ScriptCbCalleeInt(progress.get(), 5, false));
  EXPECT_EQ(script_cb_queue.size(), 3u);
  post_script_cb(new ScriptCbCalleeInt(progress.get(), 6, true));
  EXPECT_EQ(script_cb_queue.size(), 2u);
  drain();
  EXPECT_EQ(log(), "p3;o9;p6;o8;");
}

TEST_F(ScriptCbTest, FunctionsSharingANameKeepEachOthersCalls)
{
  // Two projects' handlers made by one factory: both are named "done".
  ScriptFuncRef a(v, run("return ::makeDone(\"a\")").GetObject()), b(v, run("return ::makeDone(\"b\")").GetObject());
  EXPECT_EQ(script_function_name(a.get()), "done");
  EXPECT_EQ(script_function_name(b.get()), "done");
  post_script_cb(new ScriptCbCalleeInt(a.get(), 1, true));
  post_script_cb(new ScriptCbCalleeInt(b.get(), 2, true));
  EXPECT_EQ(script_cb_queue.size(), 2u);

  ErrorLogCapture cap;
  a.reset();
  EXPECT_EQ(cap.countFormat(kRemoved), 1);
  EXPECT_TRUE(a.empty());
  drain();
  EXPECT_EQ(log(), "b2;");

  // assign drops the queued callees of the record it lets go of.
  post_script_cb(new ScriptCbCalleeInt(b.get(), 3, false));
  post_script_cb(new ScriptCbCalleeInt(b.get(), 4, false));
  b.assign(v, global("other"));
  EXPECT_EQ(cap.countFormat(kRemoved), 3);
  EXPECT_EQ(script_cb_queue.size(), 0u);
  post_script_cb(new ScriptCbCalleeInt(b.get(), 5, false));
  drain();
  EXPECT_EQ(log(), "b2;o5;");
}

TEST_F(ScriptCbTest, DrainingCallsOneAtATimeWithItsChecks)
{
  EXPECT_FALSE(script_cb_queue.process());
  post_script_cb(new ScriptCbOwnerInt(ref("progress"), 1));
  post_script_cb(new ScriptCbOwnerVoid(ref("noargs")));
  EXPECT_TRUE(script_cb_queue.process());
  EXPECT_FALSE(script_cb_queue.process());
  EXPECT_EQ(log(), "p1;v;");

  ErrorLogCapture cap;
  post_script_cb(new ScriptCbOwnerInt(ref("fails"), 1));
  post_script_cb(new ScriptCbOwnerString(ref("progress"), "s"));
  drain();
  EXPECT_EQ(cap.texts("Script callback %s call failed"), std::vector<std::string>{"Script callback fails call failed"});
  EXPECT_NE(script_cb_test_errors().find("Failed to call script function fails\n"), std::string::npos)
    << script_cb_test_errors();
  EXPECT_EQ(log(), "p1;v;ps;");

  // A native function is refused by type; a string, null or no record is
  // dropped without a call or a line.
  sq_newclosure(v, native_noop, 0);
  HSQOBJECT native;
  sq_getstackobj(v, -1, &native);
  post_script_cb(new ScriptCbOwnerVoid(ScriptFuncRef(v, native)));
  sq_pop(v, 1);
  char expected[64];
  snprintf(expected, sizeof expected, "Script callback of invalid type 0x%08X", unsigned(OT_NATIVECLOSURE));
  cap.clear();
  drain();
  EXPECT_TRUE(cap.hasText(expected)) << cap.allText();

  sq_pushstring(v, "progress", -1);
  HSQOBJECT text;
  sq_getstackobj(v, -1, &text);
  post_script_cb(new ScriptCbOwnerInt(ScriptFuncRef(v, text), 1));
  sq_pop(v, 1);
  HSQOBJECT null{};
  post_script_cb(new ScriptCbOwnerInt(ScriptFuncRef(v, null), 1));
  post_script_cb(new ScriptCbCalleeInt(nullptr, 1));
  cap.clear();
  drain();
  EXPECT_TRUE(cap.messages().empty()) << cap.messages().front().text;
  EXPECT_EQ(log(), "p1;v;ps;");

  // Callbacks posted while draining run in the same drain.
  ScriptFuncRef keep = ref("progress");
  struct Reposting final : ScriptCbCallee
  {
    using ScriptCbCallee::ScriptCbCallee;
    bool call(ScriptFuncRecord *r) override
    {
      post_script_cb(new ScriptCbCalleeInt(r, 7));
      return true;
    }
  };
  post_script_cb(new Reposting(keep.get(), false));
  drain();
  EXPECT_EQ(log(), "p1;v;ps;p7;");
}

TEST_F(ScriptCbTest, DirectCallsKeepTheCallback)
{
  ScriptFuncRef fn = ref("progress");
  ScriptCbCalleeString cb(fn.get(), "x");
  EXPECT_TRUE(call_script_cb(&cb));
  EXPECT_TRUE(call_script_cb(&cb));
  EXPECT_EQ(log(), "px;px;");
  ScriptFuncRef broken = ref("fails");
  ScriptCbCalleeBool bad(broken.get(), true);
  ErrorLogCapture cap;
  EXPECT_FALSE(call_script_cb(&bad));
  EXPECT_EQ(cap.countFormat("Script callback %s call failed"), 1);
}

TEST_F(ScriptCbTest, WorkersHandTheirReleasesToTheScriptThread)
{
  HSQOBJECT fn = global("progress");
  const SQUnsignedInteger base = refs(fn);
  ScriptFuncRef held(v, fn);
  EXPECT_EQ(refs(fn), base + 1);
  std::thread([&] { held.release(); }).join();
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(script_cb_queue.size(), 1u);
  EXPECT_EQ(refs(fn), base + 1) << "released off the script thread";
  drain();
  EXPECT_EQ(refs(fn), base);
  EXPECT_EQ(log(), "") << "a free callback calls nothing";

  // The destructor follows the same rule.
  {
    auto *moved = new ScriptFuncRef(v, fn);
    std::thread([moved] { delete moved; }).join();
  }
  EXPECT_EQ(refs(fn), base + 1);
  drain();
  EXPECT_EQ(refs(fn), base);

  // After the script shutdown every post is refused, the late releases of
  // workers included: the reference is never dropped into the VM from there.
  ErrorLogCapture cap;
  ScriptFuncRef late(v, fn);
  post_script_cb(new ScriptCbCalleeInt(late.get(), 1));
  script_cb_queue.deactivate();
  EXPECT_EQ(script_cb_queue.size(), 0u);
  post_script_cb(new ScriptCbOwnerVoid(ref("noargs")));
  std::thread([&] { late.release(); }).join();
  EXPECT_EQ(cap.countFormat(kInactive), 2);
  EXPECT_FALSE(script_cb_queue.process());
  EXPECT_EQ(refs(fn), base + 1);
  EXPECT_EQ(log(), "");
}

TEST_F(ScriptCbTest, RecordsOfAClosedVmNeverReachTheNewOne)
{
  // A worker keeps a function of the first VM across a reload.
  ScriptFuncRef *workerHeld = new ScriptFuncRef(ref("progress"));
  ScriptFuncRef workerCalls = ref("other");
  // The host drops what it holds before closing; the workers' records stay.
  HSQOBJECT a = workerHeld->get()->object, b = workerCalls.get()->object;
  sq_release(v, &a);
  sq_release(v, &b);
  script_cb_queue.deactivate();
  closeVm();
  script_cb_queue.activate();
  v = sq_open(1024);
  sq_setprintfunc(v, script_cb_test_print, script_cb_test_print);
  run(kFunctions);

  ErrorLogCapture cap;
  std::thread([&] {
    post_script_cb(new ScriptCbCalleeInt(workerCalls.get(), 1));
    post_script_cb(new ScriptCbOwnerInt(std::move(workerCalls), 2));
    delete workerHeld;
  }).join();
  EXPECT_EQ(script_cb_queue.size(), 3u);
  drain();
  EXPECT_EQ(log(), "");
  EXPECT_EQ(cap.count("Script CB of a closed script VM dropped"), 3);
  // The new VM's functions still work.
  ScriptFuncRef fresh = ref("progress");
  post_script_cb(new ScriptCbCalleeInt(fresh.get(), 3));
  drain();
  EXPECT_EQ(log(), "p3;");
}

TEST_F(ScriptCbTest, RefusedCallbacksAreFreedOnceTheirVmIsRetired)
{
  // A refused owner is parked, not destroyed: freeing it would release a
  // script function on the worker. Retiring the VM frees it without a call
  // and without setting a CDN waiter's event.
  HSQOBJECT fn = global("progress");
  const SQUnsignedInteger base = refs(fn);
  ScriptFuncRef held(v, fn);
  KavEvent done;
  TableScriptCbOwnerCdnTable::CdnMap cdn{{"a", "1"}};
  ScriptFuncRef keys = ref("keys");
  script_cb_queue.deactivate();
  std::thread([&] {
    held.release();
    post_script_cb(new TableScriptCbOwnerCdnTable(std::move(keys), &cdn, &done));
  }).join();
  HSQOBJECT k = global("keys");
  sq_release(v, &k);
  EXPECT_EQ(refs(fn), base + 1);
  HSQOBJECT h = fn;
  sq_release(v, &h); // the host's release before close
  closeVm();
  EXPECT_FALSE(done.isSet());
  EXPECT_EQ(cdn.size(), 1u);
}
