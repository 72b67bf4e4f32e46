// Node ids, slot reuse, registration in the VM, creation sites and release.
#include "frpTestSupport.h"

using sqfrp::NodeId;
using sqfrp::ObservablesGraph;

// An id is a slot index plus a generation. Reuse keeps the index and raises the generation by one,
// which is how the old id is told from the new owner's.
TEST_F(FrpTest, ReleasedSlotComesBackWithNextGenerationAndOldIdGoesStale)
{
  NodeId a = watched(1);
  graph->releaseNode(a);
  EXPECT_EQ(graph->describe(a), "<stale node>");
  NodeId b = watched(2);
  EXPECT_EQ(b.index, a.index);
  EXPECT_EQ(b.gen, a.gen + 1);
  EXPECT_FALSE(graph->isLive(a));
  EXPECT_TRUE(graph->isLive(b));
  EXPECT_EQ(getText(b), "2");
  EXPECT_FALSE(graph->getValue(a).GetVM()) << "a stale id reads as the empty object";
  graph->releaseNode(a); // stale: nothing happens to the slot's new owner
  EXPECT_TRUE(graph->isLive(b));
}

// Free slots are taken last in, first out: after releasing 1, 2 and 3, the new nodes get the slots
// of 3, 2 and 1. nodeCount() counts slots, free or not, while liveNodeCount() counts nodes.
TEST_F(FrpTest, ThreeReleasesThenThreeCreationsReuseSlotsInReverseOrder)
{
  NodeId n[3] = {watched(1), watched(2), watched(3)};
  for (NodeId id : n)
    graph->releaseNode(id);
  EXPECT_EQ(graph->liveNodeCount(), 0u);
  EXPECT_EQ(watched(4).index, n[2].index);
  EXPECT_EQ(watched(5).index, n[1].index);
  EXPECT_EQ(watched(6).index, n[0].index);
  EXPECT_EQ(graph->nodeCount(), 3u) << "the array did not grow while slots were free";
}

TEST_F(FrpTest, GetFromVmFindsOnlyItsOwnGraphAndLeavesTheStack)
{
  EXPECT_EQ(ObservablesGraph::getFromVm(v), graph.get());
  SQVM *other = sq_open(256);
  // A value is left on the other stack so that a push or a pop too many during the lookup changes
  // the height checked below.
  sq_pushinteger(other, 7);
  SQInteger top = sq_gettop(other);
  EXPECT_EQ(ObservablesGraph::getFromVm(other), nullptr);
  EXPECT_EQ(sq_gettop(other), top);
  {
    // Construction registers the graph with its VM and in the list of all graphs, so both graphs
    // must be found there.
    ObservablesGraph second(other, "other");
    EXPECT_EQ(ObservablesGraph::getFromVm(other), &second);
    auto all = ObservablesGraph::getAllGraphs();
    EXPECT_NE(std::find(all.begin(), all.end(), &second), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), graph.get()), all.end());
  }
  EXPECT_EQ(ObservablesGraph::getFromVm(other), nullptr) << "the destructor unregisters";
  // The list is fetched again because the first copy still holds the address of the destroyed
  // graph.
  auto all = ObservablesGraph::getAllGraphs();
  EXPECT_EQ(std::find(all.begin(), all.end(), nullptr), all.end());
  sq_close(other);
}

TEST_F(FrpTest, SecondGraphOnOneVmIsFatal)
{
  // The threadsafe style runs the test anew in a child process up to the dying statement; there
  // the fixture has already put its graph on `v`, so the second one is refused.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ ObservablesGraph again(v, "again"); }, "Only one FRP graph per VM is allowed");
}

TEST_F(FrpTest, CreationSiteOfNativeCreationAndOfScriptCreation)
{
  // No script frames at levels 2 and 3 from native code.
  NodeId n = watched(5);
  EXPECT_EQ(graph->describe(n), "<no stack>, <no stack>:-1, value = 5");
  // A computed node names its function.
  NodeId c = computed("return a + 1", {n});
  // Only the text from the first ", " on is compared, which leaves out the part in front. The
  // value is 5 + 1 = 6.
  std::string d = graph->describe(c);
  EXPECT_EQ(d.substr(d.find(", ")), ", test.nut:1, value = 6") << d;
}

TEST_F(FrpTest, ReleaseNotifiesWatchersAndUnlinksFromSources)
{
  NodeId w = watched(1);
  // The body returns nothing, which does not matter here: the test is about links, not values.
  NodeId c = computed("a * 2", {w});
  CountingWatcher watcher;
  graph->addWatcher(c, &watcher);
  EXPECT_TRUE(graph->node(c)->has(sqfrp::NODE_USED));
  graph->releaseNode(c);
  EXPECT_EQ(watcher.releases, 1);
  // Release works in both directions: watchers of the node are told once, and the node is removed
  // from the dependents of its source.
  EXPECT_TRUE(graph->node(w)->dependents.empty());
  EXPECT_TRUE(graph->setValue(w, num(2))) << "a change of the source reaches nothing freed";
}

TEST_F(FrpTest, CreationSiteAsTable)
{
  NodeId c = computed("return a", {watched(1)});
  Sqglue::Object t = eval("return {}");
  graph->initInfoToTable(graph->node(c)->initInfo, t.GetObject());
  expose("t", t);
  EXPECT_EQ(run("return t.source.file + \"|\" + t.source.line + \"|\" + t.source.func"), "test.nut|1|(test.nut:1)");
  // Without a creation record the same three fields are written again with empty text and -1, so
  // the earlier contents of the table do not show through.
  graph->initInfoToTable(nullptr, t.GetObject());
  EXPECT_EQ(run("return t.source.file + \"|\" + t.source.line + \"|\" + t.source.func"), "|-1|");
}
