// Changing the graph during recomputation, cascading releases and shutdown.
#include "frpTestSupport.h"

using sqfrp::NodeId;

TEST_F(FrpTest, NodeCreatedDuringRecomputePhaseIsReportedAndKept)
{
  NodeId w = watched(1);
  // The condition keeps the first computation, with a = 1, from creating a node; that happens only
  // in the recomputation after the set.
  NodeId c = computed("if (a > 1) out.n = watched(7); return a", {w});
  subscribe(c, "c");
  graph->setValue(w, num(2));
  // The set only marked the deferred node, so nothing has been created yet and the tick below must
  // add exactly one node.
  size_t before = graph->liveNodeCount();
  ErrorLogCapture cap;
  EXPECT_TRUE(graph->updateDeferred());
  EXPECT_EQ(graph->liveNodeCount(), before + 1);
  std::string all = cap.allText();
  EXPECT_NE(all.find("[frp:error] FRP graph "), std::string::npos) << all;
  // A description ends with the current value, which changes here, so only its first 20 characters
  // are matched.
  EXPECT_NE(all.find(" changed during recalc of " + graph->describe(c).substr(0, 20)), std::string::npos) << all;
  EXPECT_NE(all.find("Move side-effects to subscriber"), std::string::npos);
  EXPECT_EQ(log(), "c=2 ");
}

// `third` holds the owner of `outer`, which holds the owner of `inner`. Releasing `third` frees
// its value, whose hook releases the next node while the first release is still running, and so on
// down to no live node.
TEST_F(FrpTest, ReleaseDrainReleasesNodesOwnedByFreedObjects)
{
  NodeId inner = watched(1);
  NodeId outer = graph->createWatched(nodeOwner(inner).GetObject());
  NodeId third = graph->createWatched(nodeOwner(outer).GetObject());
  graph->releaseNode(third);
  EXPECT_FALSE(graph->isLive(third));
  EXPECT_FALSE(graph->isLive(outer));
  EXPECT_FALSE(graph->isLive(inner));
  EXPECT_EQ(graph->liveNodeCount(), 0u);
}

TEST_F(FrpTest, ShutdownWhileSubscribersHoldLastReferences)
{
  NodeId owned = watched(1);
  NodeId w = watched(0);
  expose("owner", nodeOwner(owned));
  // The subscriber's free variable is the only holder of the owner.
  graph->addSubscriber(w, fn("let o = owner; return function(v) { return o }"), true);
  // Clearing the binding leaves the subscriber's closure as the last holder. Shutdown then frees
  // the closure, and the owner's hook releases a node in the middle of it, which must still end
  // with 0 nodes remaining.
  expose("owner", Sqglue::Object());
  ErrorLogCapture cap;
  graph->shutdown(true);
  EXPECT_EQ(cap.count("[FRP] 'test' shutdown(closing=1) finished in "), 1);
  EXPECT_EQ(cap.count(" ms, 0 nodes remaining"), 1) << cap.allText();
}

TEST_F(FrpTest, ShutdownOfOpenVmKeepsWatchedValues)
{
  NodeId w = watched(5);
  NodeId c = computed("return a * 2", {w});
  subscribe(w, "w");
  // Without closing, shutdown removes computed nodes, links and subscribers but keeps watched
  // nodes and their values, so new computed nodes can be built on them: 6 * 3 = 18.
  graph->shutdown(false);
  EXPECT_TRUE(graph->isLive(w));
  EXPECT_FALSE(graph->isLive(c));
  EXPECT_EQ(getText(w), "5");
  EXPECT_TRUE(graph->node(w)->dependents.empty());
  EXPECT_TRUE(graph->node(w)->subscribers.empty());
  NodeId c2 = computed("return a * 3", {w});
  graph->setValue(w, num(6));
  EXPECT_EQ(getText(c2), "18") << "the graph stays usable";
  graph->shutdown(true);
  EXPECT_EQ(graph->liveNodeCount(), 0u);
}

TEST_F(FrpTest, ForcedCollectionAfterEveryStepChangesNoResult)
{
  auto scenario = [&](bool gc) {
    clearLog();
    // Collects after each step when asked, so an object that the graph uses without holding a
    // reference would change the result or crash.
    auto step = [&] {
      if (gc)
        sq_collectgarbage(v);
    };
    NodeId w = watched(1);
    step();
    // The value passes through a table so that there is a script object to lose: w = 2 gives {v =
    // 4} and d = 5.
    NodeId c = computed("return {v = a * 2}", {w});
    step();
    NodeId d = computed("return a.v + 1", {c});
    step();
    subscribe(d, "d");
    step();
    // This subscriber sets `w` to the value it already has, which counts as no change and so
    // starts no new round.
    subscribe(w, "w", setCall(w, "v") + ";");
    step();
    for (int i = 2; i < 6; i++)
    {
      graph->setValue(w, num(i));
      step();
      graph->updateDeferred();
      step();
    }
    std::string result = log() + getText(d);
    // With the middle node gone, `d` keeps its last value, 5 * 2 + 1 = 11, while the change to 100
    // still reaches the subscriber of `w`.
    graph->releaseNode(c);
    step();
    graph->setValue(w, num(100));
    graph->updateDeferred();
    step();
    result += "|" + log() + getText(d);
    graph->releaseNode(d);
    graph->releaseNode(w);
    step();
    return result;
  };
  std::string plain = scenario(false);
  EXPECT_EQ(plain, "d=5 w=2 d=7 w=3 d=9 w=4 d=11 w=5 11|d=5 w=2 d=7 w=3 d=9 w=4 d=11 w=5 w=100 11");
  EXPECT_EQ(scenario(true), plain);
  EXPECT_EQ(graph->liveNodeCount(), 0u);
}
