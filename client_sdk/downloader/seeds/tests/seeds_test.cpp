// The HTTP-seed list: picking order by group, in-use marks, schemes, joins,
// re-adding and demotion.
#include "../../testkit/kavdTestLog.h"

#include <kav/kavdHttpSeeds.h>

#include <gtest/gtest.h>

#include <set>

// Checks through the public calls of KavdHttpSeeds how seeds are ordered, marked, matched and
// moved. A test builds its own list, adds seeds and then picks until the expected order or an
// empty string shows which seeds are free. Indexes follow the order of adding, so the literal 0, 1
// and 2 in the checks name the first, second and third seed added. Picking leaves a mark behind,
// so the order of the calls within a test matters.
TEST(HttpSeeds, ForcedFirstThenRegularGroupsThenNothing)
{
  KavdHttpSeeds seeds;
  seeds.addWeighted("http://a", 1);
  seeds.addWeighted("http://b", 3);
  seeds.add("http://f", -1);
  EXPECT_EQ(seeds.pickRegular("p", "v"), "http://f/p/v");
  EXPECT_EQ(seeds.pickRegular("p", "v"), "http://a/p/v");
  EXPECT_EQ(seeds.pickRegular("p", "v"), "http://b/p/v");
  EXPECT_EQ(seeds.pickRegular("p", "v"), "");
  // Released seeds come back; high-band ones never come through the
  // regular pick.
  seeds.addHighband("http://h");
  EXPECT_EQ(seeds.release("http://a/p/v"), 0);
  EXPECT_EQ(seeds.pickRegular("p", "v"), "http://a/p/v");
  EXPECT_EQ(seeds.pickRegular("p", "v"), "");
  EXPECT_EQ(seeds.pickHighband("p", "v"), "http://h/p/v");
  EXPECT_EQ(seeds.pickHighband("p", "v"), "");
}

TEST(HttpSeeds, WeightsBecomeGroups)
{
  struct Case
  {
    int32_t weight;
    int32_t group;
  };
  // Weights 0 and -4 must land in group 1, since group 0 would make the seed high-band.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{-4, 1}, Case{2, 2}, Case{5, 5}})
  {
    KavdHttpSeeds seeds;
    int32_t index = seeds.addWeighted("http://cdn", c.weight);
    EXPECT_EQ(seeds.groupOf(uint32_t(index)), c.group) << c.weight;
  }
}

TEST(HttpSeeds, SchemesAndJoins)
{
  struct Case
  {
    const char *given;
    const char *stored;
    const char *picked;
  };
  // The base with a trailing slash and the one without must both give a single slash before
  // "game", while the stored form keeps the slash as given.
  const Case cases[] = {
    {"cdn.example/base", "http://cdn.example/base", "http://cdn.example/base/game/1.0"},
    {"cdn.example:8080/base/", "http://cdn.example:8080/base/", "http://cdn.example:8080/base/game/1.0"},
    {"https://cdn.example", "https://cdn.example", "https://cdn.example/game/1.0"},
    {"http://h/a/", "http://h/a/", "http://h/a/game/1.0"},
  };
  for (const Case &c : cases)
  {
    KavdHttpSeeds seeds;
    int32_t index = seeds.addWeighted(c.given, 1);
    EXPECT_EQ(seeds.urlAt(uint32_t(index)), c.stored);
    EXPECT_EQ(seeds.pickRegular("game", "1.0"), c.picked);
  }
  // An empty part must leave no doubled or trailing slash.
  EXPECT_EQ(KavdHttpSeeds::joinParts("http://h/", "", "1.0"), "http://h/1.0");
  EXPECT_EQ(KavdHttpSeeds::joinParts("http://h", "game", ""), "http://h/game");
}

TEST(HttpSeeds, SameStringMovesItsIndex)
{
  KavdHttpSeeds seeds;
  EXPECT_EQ(seeds.addWeighted("cdn/x", 1), 0);
  EXPECT_EQ(seeds.addWeighted("http://other", 2), 1);
  // Stored with its scheme, so the bare form and the full form are one.
  EXPECT_EQ(seeds.addWeighted("http://cdn/x", 4), 0);
  EXPECT_EQ(seeds.size(), 2u);
  EXPECT_EQ(seeds.groupOf(0), 4);
  EXPECT_EQ(seeds.maxGroup(), 4);
  // Group 1 is gone for it: the first regular pick is the other seed.
  EXPECT_EQ(seeds.pickRegular("p", "v"), "http://other/p/v");
}

TEST(HttpSeeds, DemotionMovesBehindEveryGroup)
{
  KavdTestLog log;
  KavdHttpSeeds seeds;
  seeds.addWeighted("http://a", 1);
  seeds.addWeighted("http://c", 3);
  seeds.addHighband("http://h");
  ASSERT_EQ(seeds.pickRegular("p", "v"), "http://a/p/v");
  seeds.demote("http://a/p/v/game/file.bin");
  EXPECT_EQ(seeds.groupOf(0), 4);
  EXPECT_FALSE(seeds.inUse(0));
  // No mark is left by now, yet the seed is still found by its URL and moves on by the highest
  // added group: 4 + 3 = 7.
  seeds.demote("http://a/p/v");
  EXPECT_EQ(seeds.groupOf(0), 7);
  EXPECT_EQ(seeds.maxGroup(), 3);
  // Now c comes before a.
  EXPECT_EQ(seeds.pickRegular("p", "v"), "http://c/p/v");
  EXPECT_EQ(seeds.pickRegular("p", "v"), "http://a/p/v");

  ASSERT_EQ(seeds.pickHighband("p", "v"), "http://h/p/v");
  seeds.demote("http://h/p/v");
  seeds.demote("http://nowhere/p/v");
  // Index 2 is the high-band seed: its demotion is refused with a log line and it stays in group
  // 0.
  EXPECT_EQ(seeds.groupOf(2), 0);
  EXPECT_EQ(log.linesStartingWith("Error: try to reall highband seed http://h/p/v").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Unknown HTTP seed http://nowhere/p/v").size(), 1u);
}

TEST(HttpSeeds, HighbandAndReleaseMatchByPrefix)
{
  KavdHttpSeeds seeds;
  seeds.addWeighted("http://r", 1);
  seeds.addHighband("http://h/cdn");
  EXPECT_TRUE(seeds.isHighband("http://h/cdn/game/1.0/x"));
  EXPECT_FALSE(seeds.isHighband("http://r/game"));
  EXPECT_FALSE(seeds.isHighband("http://h/other"));
  // This seed was never picked. The result is the index of the matching seed, not a sign that a
  // mark was removed.
  EXPECT_EQ(seeds.release("http://h/cdn/game"), 1);
  EXPECT_EQ(seeds.release("http://x"), -1);
}

TEST(HttpSeeds, PicksSpreadOverFreeSeedsOfAGroup)
{
  KavdHttpSeeds seeds;
  seeds.seedRandom(7);
  for (const char *u : {"http://a", "http://b", "http://c"})
    seeds.addWeighted(u, 2);
  std::set<std::string> got;
  // Taken seeds are left out of the next draw, so three picks give three different seeds whatever
  // the generator returns. Empty parts leave the bare URLs.
  for (int i = 0; i < 3; ++i)
    got.insert(seeds.pickRegular("", ""));
  EXPECT_EQ(got, (std::set<std::string>{"http://a", "http://b", "http://c"}));
  // Group 2 has members but they are all taken, while group 9 doesn't exist; both give -1.
  EXPECT_EQ(seeds.pickIndex(2), -1);
  EXPECT_EQ(seeds.pickIndex(9), -1);
}
