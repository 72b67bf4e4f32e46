// The subscriber queue with its limits and reports, and the deferred update.
#include "frpTestSupport.h"

using sqfrp::NodeId;

namespace
{
// Drives a graph through its subscriber queue and checks which script functions ran, in what
// order, and what the error log captured. Script subscribers leave their traces in two places:
// out.n, which counter reads back through its text form, and the log() text of name=value entries.
// Tests that expect setValue itself to run the subscribers first turn deferral off on the nodes;
// the others use updateDeferred as one tick.
int counter(Sqglue::Object &out) { return std::stoi(std::string(out.RawGetSlot("n").ToStringArg().View())); }
} // namespace

TEST_F(FrpTest, QueueLengthLimit)
{
  struct Case
  {
    int subscribers;
    bool ok;
    int calls;
  };
  for (Case k : {Case{200, true, 200}, Case{201, false, 0}})
  {
    SCOPED_TRACE(k.subscribers);
    // graph and out carry over from one round to the next, so the count is reset and each round
    // makes and releases its own node.
    run("out.n = 0");
    NodeId w = watched(0);
    setDeferred(w, false);
    for (int i = 0; i < k.subscribers; i++)
      graph->addSubscriber(w, fn("return function(v) { out.n++ }"), true);
    ErrorLogCapture cap;
    EXPECT_EQ(graph->setValue(w, num(1)), k.ok);
    // The whole batch is refused: with 201 subscribers none is called, not the first 200.
    EXPECT_EQ(counter(out), k.calls);
    EXPECT_EQ(cap.count("Max subscribers queue length exceeded (current size = 201), see log for details"),
              k.ok ? 0 : 1);
    EXPECT_EQ(cap.count("[FRP] subscribers queue dump (201 functions):"), k.ok ? 0 : 1);
    // All subscribers come from the same source text, so the dump repeats one identical line for
    // each of the 201.
    EXPECT_EQ(cap.count("* (test.nut:1) (test.nut:1), value = 1"), k.ok ? 0 : 201) << cap.allText().substr(0, 400);
    graph->releaseNode(w);
  }
}

TEST_F(FrpTest, PingPongStopsAtTheCallLimit)
{
  // a and b set each other; r only starts them (a root in trigger may not be set again).
  NodeId r = watched(0), a = watched(0), b = watched(0);
  for (NodeId id : {r, a, b})
    setDeferred(id, false);
  graph->addSubscriber(r, fn("return function(v) { out.n++; " + setCall(a, "v + 1") + " }"), true);
  graph->addSubscriber(a, fn("return function(v) { out.n++; " + setCall(b, "v + 1") + " }"), true);
  graph->addSubscriber(b, fn("return function(v) { out.n++; " + setCall(a, "v + 1") + " }"), true);
  ErrorLogCapture cap;
  // r's subscriber is call 1, then a and b alternate with one call per batch, so 2000 calls run
  // before the pass fails.
  EXPECT_FALSE(graph->setValue(r, num(1)));
  EXPECT_EQ(cap.count("Subscribers calls count exceeded (2001), see log for details"), 1);
  EXPECT_EQ(counter(out), 2000) << "the batch that reaches 2001 is not run";
  run("out.n = 0");
  // Now a is the root, so b cannot set it back and the chain ends. A count kept from the failed
  // pass would exceed the limit at once.
  EXPECT_TRUE(graph->setValue(a, num(-5))) << "the count starts again in the next pass";
}

TEST_F(FrpTest, BreadthFirstOrderAndValueSnapshots)
{
  NodeId r = watched(0), x = watched(0);
  setDeferred(r, false);
  setDeferred(x, false);
  subscribe(r, "r1", setCall(x, "1"));
  subscribe(r, "r2", setCall(x, "2"));
  subscribe(x, "x");
  subscribe(r, "r3", "", false); // non-checked: runs first
  EXPECT_TRUE(graph->setValue(r, num(5)));
  // r1 and r2 set x while r's batch is still running, so x's calls wait behind r2. Each keeps the
  // value of its own set: reading x at call time would give x=2 twice.
  EXPECT_EQ(log(), "r3=5 r1=5 r2=5 x=1 x=2 ");
}

TEST_F(FrpTest, SlowSubscriberReportHonoursTheAllowance)
{
  struct Case
  {
    const char *before;
    int lines;
  };
  // The 20 ms sleep is over the 10000us limit in the expected text, and an allowance of 50000us
  // covers it.
  for (Case k : {Case{"allow_usec(50000);", 0}, Case{"", 1}})
  {
    SCOPED_TRACE(k.before);
    NodeId w = watched(0);
    setDeferred(w, false);
    std::string src = std::string("return function(v) { ") + k.before + " sleep_msec(20) }";
    // A '%' in the source name must print as it stands.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), SQInteger(src.size()), "sl%sow%d.nut", SQBool(0),
                                              &bindings.GetObject())));
    sq_pushroottable(v);
    // Running the compiled chunk returns the subscriber closure. The chunk stays below it on the
    // stack, hence the pop of two after the subscriber is added.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQBool(1), SQBool(0))));
    graph->addSubscriber(w, Sqglue::Function(v, HSQOBJECT{OT_NULL, 0, {0}}, Sqglue::Object::FromStack(v, -1).GetObject()), true);
    sq_pop(v, 2);
    ErrorLogCapture cap;
    EXPECT_TRUE(graph->setValue(w, num(1)));
    // Matched by format string, because the measured time differs from run to run.
    EXPECT_EQ(cap.countFormat("slow subscriber call (%dus>%dus): %s, subscriber of %s%s"), k.lines);
    if (k.lines)
    {
      std::string text = cap.texts("slow subscriber call (%dus>%dus): %s, subscriber of %s%s")[0];
      EXPECT_NE(text.find(">10000us): (sl%sow%d.nut:1) (sl%sow%d.nut:1), subscriber of <no stack>, <no stack>:-1, value = 1"),
                std::string::npos)
        << text;
    }
    graph->releaseNode(w);
  }
}

TEST_F(FrpTest, DeferredNodeSetThreeTimesNotifiesOnceWithLastValue)
{
  NodeId w = watched(0);
  subscribe(w, "w");
  for (int i = 1; i <= 3; i++)
    graph->setValue(w, num(i));
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(log(), "w=3 ");
  // The second update has nothing pending. log() accumulates, so a repeated notification would
  // show as another entry.
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(log(), "w=3 ");
}

TEST_F(FrpTest, CrossFrameCycleIsReportedOncePerNode)
{
  // Both nodes stay deferred, so the cycle advances through ticks and does not run into the call
  // limit of a single pass.
  NodeId a = watched(0), b = watched(0);
  graph->addSubscriber(a, fn("return function(v) { " + setCall(b, "v + 1") + " }"), true);
  graph->addSubscriber(b, fn("return function(v) { " + setCall(a, "v + 1") + " }"), true);
  ErrorLogCapture cap;
  graph->setValue(a, num(1));
  // 40 ticks go well past the 10 triggers a report needs, so a report repeated for a node would
  // give more than two lines.
  for (int tick = 0; tick < 40; tick++)
    graph->updateDeferred();
  auto lines = cap.texts("%s");
  ASSERT_EQ(lines.size(), 2u) << cap.allText();
  std::string descA = graph->describe(a), descB = graph->describe(b);
  for (const std::string &l : lines)
  {
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(l.rfind("[FRP] Observable triggered in 10 consecutive deferred updates - cross-frame cycle: ", 0), 0u) << l;
    EXPECT_NE(l.find(" | caused by: <no stack>, <no stack>:-1, value = "), std::string::npos) << l;
  }
}

TEST_F(FrpTest, ConsecutiveDeferredCountRestartsAfterAGap)
{
  NodeId w = watched(0);
  auto tick = [&](bool trig) {
    if (trig)
      graph->trigger(w);
    graph->updateDeferred();
  };
  tick(true);
  tick(false);
  tick(true); // a gap of 2 still counts
  // Triggered in ticks 1 and 3, so the count is 2.
  EXPECT_EQ(graph->node(w)->consecutiveDeferred, 2);
  tick(false);
  tick(false);
  tick(true); // a gap of 3 restarts
  // Triggered in ticks 3 and 6, so the count starts over at 1.
  EXPECT_EQ(graph->node(w)->consecutiveDeferred, 1);
}

TEST_F(FrpTest, UnusedDirtyComputedIsLeftForTheNextRead)
{
  NodeId w = watched(1);
  NodeId c = computed("out.n++; return a + 1", {w});
  graph->setValue(w, num(2));
  EXPECT_TRUE(graph->updateDeferred());
  // c has no subscriber or watcher, so the update leaves it dirty without running its function.
  EXPECT_EQ(counter(out), 0);
  EXPECT_NE(graph->node(c)->dirty, 0);
  // The read recomputes c from the new value, 2 + 1, and runs the function once.
  EXPECT_EQ(getText(c), "3");
  EXPECT_EQ(counter(out), 1);
}

TEST_F(FrpTest, SubscriberListKeepsNonCheckedFirstAndRefusesThe256th)
{
  NodeId w = watched(0);
  Sqglue::Function once = fn("return function(v) { out.n++ }");
  EXPECT_TRUE(graph->addSubscriber(w, once, true));
  EXPECT_TRUE(graph->addSubscriber(w, once, false)) << "already listed: nothing changes";
  EXPECT_EQ(graph->node(w)->subscribers.size(), 1u);
  // The repeated add reports success but does not turn the checked entry into a non-checked one.
  EXPECT_EQ(graph->node(w)->nonCheckedCount, 0);
  for (int i = 0; i < 255; i++)
    ASSERT_TRUE(graph->addSubscriber(w, fn("return function(v) {}"), false));
  // The list now holds 256 entries, the checked one and 255 non-checked; one more non-checked
  // entry is refused.
  EXPECT_FALSE(graph->addSubscriber(w, fn("return function(v) {}"), false));
  EXPECT_EQ(graph->node(w)->nonCheckedCount, 255);
  // Compares the closures' raw pointers, so this is identity and not equal source text.
  EXPECT_EQ(graph->node(w)->subscribers.back().GetClosure().GetObject().val.raw, once.GetClosure().GetObject().val.raw)
    << "the checked one stays behind the non-checked ones";
}

TEST_F(FrpTest, FailuresOfSubscribersAndWatchersFailThePassButOthersStillRun)
{
  struct Case
  {
    bool subscriberThrows, watcherFails;
    bool ok;
  };
  for (Case k : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}})
  {
    SCOPED_TRACE(testing::Message() << k.subscriberThrows << k.watcherFails);
    clearLog();
    NodeId w = watched(0);
    NodeId c = computed("return a", {w}, false);
    setDeferred(w, false);
    subscribe(w, "first", k.subscriberThrows ? "throw \"boom\"" : "");
    subscribe(w, "second");
    CountingWatcher failing, fine;
    failing.answer = !k.watcherFails;
    // failing is added before fine, so fine.changes shows that a failed watcher does not stop the
    // next one.
    graph->addWatcher(c, &failing);
    graph->addWatcher(c, &fine);
    ErrorLogCapture cap;
    EXPECT_EQ(graph->setValue(w, num(1)), k.ok);
    EXPECT_EQ(log(), "first=1 second=1 ");
    EXPECT_EQ(fine.changes, 1);
    EXPECT_EQ(cap.count("Graph update failed (notifying watcher)"), k.watcherFails ? 1 : 0);
    // The watchers are locals handed over by address, so c is released while they still exist.
    graph->releaseNode(c);
    graph->releaseNode(w);
  }
}
