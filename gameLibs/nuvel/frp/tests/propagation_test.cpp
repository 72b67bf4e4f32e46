// setValue, trigger, dirty marking, lazy pulls and recomputation.
#include "frpTestSupport.h"

using sqfrp::NodeId;

namespace
{
// Reads `out.n` through its text, so it must hold a number. Mostly that is the count of compute
// runs, but some tests store another result there.
int recalcs(Sqglue::Object &out) { return int(std::stoi(std::string(out.RawGetSlot("n").ToStringArg().View()))); }
} // namespace

TEST_F(FrpTest, ImmediateAndDeferredCombinations)
{
  struct Case
  {
    bool wDeferred, cDeferred;
    const char *logAfterSet;
    int recalcsAfterSet;
    const char *logAfterUpdate;
  };
  // With both deferred nothing runs until the tick. An immediate W calls its own subscriber inside
  // the set, while a deferred C waits. With both immediate, C is computed and reported inside the
  // set and the tick has nothing to add.
  const Case cases[] = {
    {true, true, "", 0, "c=4 w=2 "},
    {false, true, "w=2 ", 0, "w=2 c=4 "},
    {false, false, "w=2 c=4 ", 1, "w=2 c=4 "},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(testing::Message() << "W deferred " << k.wDeferred << ", C deferred " << k.cDeferred);
    clearLog();
    NodeId w = watched(1);
    NodeId c = computed("out.n++; return a * 2", {w}, k.cDeferred);
    setDeferred(w, k.wDeferred);
    subscribe(w, "w");
    subscribe(c, "c");
    ASSERT_TRUE(graph->node(c)->has(sqfrp::NODE_USED));
    EXPECT_TRUE(graph->setValue(w, num(2)));
    EXPECT_EQ(log(), k.logAfterSet);
    EXPECT_EQ(recalcs(out), k.recalcsAfterSet);
    if (k.recalcsAfterSet == 0)
    {
      EXPECT_EQ(graph->node(c)->dirty, 1) << "marked, not computed";
    }
    EXPECT_TRUE(graph->updateDeferred());
    EXPECT_EQ(log(), k.logAfterUpdate);
    EXPECT_EQ(recalcs(out), 1);
    EXPECT_EQ(getText(c), "4");
    EXPECT_TRUE(graph->updateDeferred());
    EXPECT_EQ(log(), k.logAfterUpdate) << "nothing left for the next tick";
    // Each round builds its own nodes, so the old ones are released, the dependent before its
    // source.
    graph->releaseNode(c);
    graph->releaseNode(w);
  }
}

TEST_F(FrpTest, ReadOfDirtyDeferredComputedRecomputesOnceAndQueuesForNextTick)
{
  NodeId w = watched(1);
  NodeId c = computed("out.n++; return a * 2", {w});
  subscribe(c, "c");
  graph->setValue(w, num(5));
  EXPECT_EQ(recalcs(out), 0);
  // The read computes 5 * 2 = 10 and the second read takes the stored value. Reading does not call
  // the subscriber; it queues the node, and the tick delivers the value without another run.
  EXPECT_EQ(getText(c), "10");
  EXPECT_EQ(getText(c), "10");
  EXPECT_EQ(recalcs(out), 1);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(graph->isDeferredPending(c));
  graph->updateDeferred();
  EXPECT_EQ(log(), "c=10 ");
  EXPECT_EQ(recalcs(out), 1);
}

TEST_F(FrpTest, EqualValueMovesOnlyTheRequestTime)
{
  NodeId w = watched(3);
  subscribe(w, "w");
  // An immediate node lets the log be checked right after the set, without a tick.
  setDeferred(w, false);
  fakeMsec = 5000;
  EXPECT_TRUE(graph->setValue(w, num(3)));
  const sqfrp::ObservableNode *n = graph->node(w);
  EXPECT_EQ(n->timeChangeReq, 5000);
  // Creation happened at 1000, and an equal value moves neither this time nor the change count.
  EXPECT_EQ(n->timeChanged, 1000);
  EXPECT_EQ(n->changeCount, 0u);
  EXPECT_EQ(log(), "");
  fakeMsec = 6000;
  EXPECT_TRUE(graph->setValue(w, num(4)));
  n = graph->node(w);
  EXPECT_EQ(n->timeChanged, 6000);
  EXPECT_EQ(n->changeCount, 1u);
  EXPECT_EQ(log(), "w=4 ");
  // The clock is static and would carry over into the next test.
  fakeMsec = 1000;
}

TEST_F(FrpTest, TriggerNotifiesWithAnUnchangedValue)
{
  NodeId w = watched(3);
  subscribe(w, "w");
  EXPECT_TRUE(graph->trigger(w));
  EXPECT_EQ(log(), "") << "deferred: waits for the tick";
  graph->updateDeferred();
  EXPECT_EQ(log(), "w=3 ");
  setDeferred(w, false);
  EXPECT_TRUE(graph->trigger(w));
  EXPECT_EQ(log(), "w=3 w=3 ");
  ErrorLogCapture cap;
  graph->releaseNode(w);
  EXPECT_FALSE(graph->trigger(w));
  EXPECT_FALSE(graph->setValue(w, num(1)));
  // On a released node both calls answer false, each logging a message of its own.
  EXPECT_EQ(cap.count("trigger: stale NodeId (index=" + std::to_string(w.index) + ", gen=" + std::to_string(w.gen) + ")"), 1);
  EXPECT_EQ(cap.count("Stale NodeId"), 1) << "setValue's own text";
}

TEST_F(FrpTest, EqualTableResultCountsAsUnchanged)
{
  NodeId w = watched(1);
  // Every run builds a new table, so only a comparison by content can find the result unchanged.
  // The function runs once, but the change count stays and the subscriber is not called.
  NodeId c = computed("out.n++; return {k = 1, l = \"x\"}", {w}, false);
  setDeferred(w, false);
  subscribe(c, "c");
  uint32_t before = graph->node(c)->changeCount;
  EXPECT_TRUE(graph->setValue(w, num(2)));
  EXPECT_EQ(recalcs(out), 1);
  EXPECT_EQ(graph->node(c)->changeCount, before);
  EXPECT_EQ(log(), "");
}

TEST_F(FrpTest, SourceLoopIsDetectedAndKeepsOldValue)
{
  NodeId w = watched(1);
  NodeId c1 = computed("return a + 1", {w});
  NodeId c2 = computed("return a + 1", {c1});
  // c1 looks at c2 first, so pulling c2 comes back to c2.
  auto &srcs = graph->node(c1)->sources;
  // The loop is made by hand on both sides, source list and dependents. The recorded change count
  // is the present one, so the added source does not itself look changed.
  srcs.insert(srcs.begin(), sqfrp::SourceRef{c2, graph->node(c2)->changeCount, "loop"});
  graph->addDependent(c2, c1);
  ErrorLogCapture cap;
  graph->setValue(w, num(10));
  // With w = 10, c1 becomes 11 and c2 becomes 12.
  EXPECT_EQ(getText(c2), "12") << "the loop is cut, the real change still arrives";
  EXPECT_EQ(graph->node(c2)->dirty, 0);
  EXPECT_EQ(cap.countFormat("[FRP] Circular dependency detected during pull: %s"), 1);
}

TEST_F(FrpTest, SelfLoopIsCutOncePerPull)
{
  struct Case
  {
    bool changeW;
    const char *value;
    int runs;
  };
  // Without a real change the loop leaves the old value; with one, the
  // function runs once (not round the loop) and takes it.
  for (Case k : {Case{false, "2", 0}, Case{true, "6", 1}})
  {
    SCOPED_TRACE(k.changeW);
    NodeId w = watched(1);
    NodeId c = computed("out.n++; return a + 1", {w});
    auto &srcs = graph->node(c)->sources;
    // The node becomes its own first source, so a pull meets the loop before it looks at `w`.
    srcs.insert(srcs.begin(), sqfrp::SourceRef{c, graph->node(c)->changeCount, "self"});
    graph->addDependent(c, c);
    ErrorLogCapture cap;
    // Without a set the node is marked dirty by hand, so the read has to check the sources and
    // finds none changed: the value stays 1 + 1 = 2 with no run. With the set it becomes 5 + 1 = 6
    // in one run.
    if (k.changeW)
      graph->setValue(w, num(5));
    else
      graph->node(c)->dirty = 1;
    EXPECT_EQ(getText(c), k.value);
    EXPECT_EQ(cap.countFormat("[FRP] Circular dependency detected during pull: %s"), 1);
    EXPECT_EQ(graph->node(c)->dirty, 0);
    EXPECT_EQ(std::stoi(std::string(out.RawGetSlot("n").ToStringArg().View())), k.runs);
    graph->releaseNode(c);
    graph->releaseNode(w);
  }
}

TEST_F(FrpTest, FailingComputeKeepsValueAndMarksClean)
{
  NodeId w = watched(1);
  NodeId c = computed("if (a == 2) throw \"boom\"; return a * 10", {w});
  ErrorLogCapture cap;
  graph->setValue(w, num(2));
  bool ok = true;
  // A failed run answers false for "changed" and reports the failure through `ok`. The node is
  // still marked clean, so reads give the old 10 without running the failing function again.
  EXPECT_FALSE(graph->recalculate(c, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(graph->node(c)->dirty, 0);
  EXPECT_EQ(getText(c), "10");
  graph->setValue(w, num(3));
  EXPECT_EQ(getText(c), "30") << "a later change recomputes again";
}

TEST_F(FrpTest, ResettingTheRootInsideItsPropagationIsRefused)
{
  NodeId w = watched(1);
  setDeferred(w, false);
  // The subscriber sets the root it is being called for: v = 2 asks for 102. The inner set stores
  // the value but is refused a second propagation, so the subscriber runs once and the outer set
  // still succeeds.
  subscribe(w, "w", "out.n = " + setCall(w, "v + 100") + " ? 1 : 0");
  ErrorLogCapture cap;
  EXPECT_TRUE(graph->setValue(w, num(2)));
  EXPECT_EQ(cap.count("Trigger root: already in trigger - probably side effect in Computed"), 1);
  EXPECT_EQ(recalcs(out), 0) << "the inner set answered false";
  EXPECT_EQ(getText(w), "102") << "the inner value stays";
  EXPECT_EQ(log(), "w=2 ");
}

TEST_F(FrpTest, DirtySourcesCountSaturates)
{
  std::vector<NodeId> srcs;
  for (int i = 0; i < 300; i++)
    srcs.push_back(watched(i));
  NodeId c = computed("out.n++; return out.n", srcs);
  // The values 0 to 299 all differ from 1000, so 300 sources really change while the count stops
  // at 255 instead of wrapping round.
  for (NodeId s : srcs)
    graph->setValue(s, num(1000));
  getText(c);
  EXPECT_EQ(graph->node(c)->dirtySources, 255);
  NodeId c2 = computed("return 0", {srcs[0], srcs[1], srcs[2]});
  // The new node starts with its sources at 1000, and two of the three change to 1. The count is
  // 2, and the cause is the first changed source, not the first in the list.
  graph->setValue(srcs[1], num(1));
  graph->setValue(srcs[2], num(1));
  getText(c2);
  EXPECT_EQ(graph->node(c2)->dirtySources, 2);
  EXPECT_EQ(graph->node(c2)->cause, srcs[1]);
}

TEST_F(FrpTest, UsedFlagFollowsSubscribersAndWatchers)
{
  NodeId w = watched(1);
  NodeId c1 = computed("return a", {w});
  NodeId c2 = computed("return a", {c1});
  CountingWatcher watcher;
  // A watcher on the last node makes the computed nodes it depends on used too; removing it clears
  // the flag back along the same chain.
  graph->addWatcher(c2, &watcher);
  EXPECT_TRUE(graph->node(c1)->has(sqfrp::NODE_USED));
  EXPECT_FALSE(graph->node(w)->has(sqfrp::NODE_USED)) << "watched nodes never carry it";
  graph->removeWatcher(c2, &watcher);
  EXPECT_FALSE(graph->node(c2)->has(sqfrp::NODE_USED));
  EXPECT_FALSE(graph->node(c1)->has(sqfrp::NODE_USED));
  // Unlike the used flag, the immediate flag does reach watched nodes, and it is taken back when
  // the last immediate dependent becomes deferred.
  setDeferred(c2, false);
  EXPECT_TRUE(graph->node(w)->has(sqfrp::NODE_IMMEDIATE)) << "immediacy flows to every source";
  setDeferred(c2, true);
  EXPECT_FALSE(graph->node(w)->has(sqfrp::NODE_IMMEDIATE));
}

TEST_F(FrpTest, SettingFromAComputeFunctionIsLoggedAndGoesOn)
{
  NodeId w = watched(1), other = watched(0);
  // The condition keeps the first computation from setting `other`, so the one message comes from
  // the recomputation that the read below causes.
  NodeId c = computed("if (a > 1) " + setCall(other, "a") + "; return a", {w});
  ErrorLogCapture cap;
  graph->setValue(w, num(2));
  EXPECT_EQ(getText(c), "2");
  EXPECT_EQ(cap.countFormat("%s triggered during recalc of %s"), 1);
  EXPECT_EQ(getText(other), "2");
  // The set was reported but carried out: `other` holds 2 and its notification waits for the next
  // tick.
  EXPECT_TRUE(graph->isDeferredPending(other));
}
