/*
 * Tests the name map that gives each new text the next number, from 0 up, and finds texts by hash.
 * The checks cover the hash values, the growth of slots and name storage, deletion, clearing and
 * hash collisions, and they run on the case-insensitive and FNV variants too. expect_consistent
 * compares a whole map with a vector whose positions must equal the ids. Slot and capacity counts
 * are checked exactly, so they depend on the growth rule. The fixture also requires that each test
 * gives back its memory.
 */
#include <util/tarsOAHashNameMap.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
struct NameMapTest : ::testing::Test
{
  int64_t blocks = get_memory_blocks_count(false);
  void TearDown() override { EXPECT_EQ(get_memory_blocks_count(false), blocks) << "the map leaked"; }
};

std::string name_of(int i) { return "param_" + std::to_string(i); }

// Every name is found under its own id and the texts match.
template <typename Map>
void expect_consistent(const Map &m, const std::vector<std::string> &names)
{
  ASSERT_EQ(m.nameCount(), names.size());
  for (size_t i = 0; i < names.size(); i++)
  {
    // The fatal asserts stop at the first wrong name, which keeps one broken probe chain from
    // filling the log with hundreds of failures.
    ASSERT_EQ(m.getNameId(names[i].c_str()), int(i)) << names[i];
    uint32_t len = 0;
    ASSERT_STREQ(m.getName(uint32_t(i), &len), names[i].c_str());
    ASSERT_EQ(len, names[i].size());
  }
}
} // namespace

// The hashes are fixed numbers, so a change to the function shows up at once. The lengths include
// 0 and the neighbours 16 and 17, and 48 and 49.
TEST(NameMapHash, KnownValues)
{
  struct
  {
    std::string text;
    uint32_t hash;
  } cases[] = {
    {"abc", 0x823255b7},
    {"", 0x260f4037},
    {"aaa", 0x596e6cbf},
    {"abcd", 0x8e811256},
    {"0123456789abcdef", 0x2a7d964b},
    {"0123456789abcdefg", 0xf0b3e822},
    {std::string(48, 'x'), 0xe73d62e8},
    {std::string(49, 'y'), 0x433255aa},
    {"engine/coreUtil/name", 0x937e3c98},
  };
  for (auto &c : cases)
    EXPECT_EQ(oa_hash_string(c.text.data(), c.text.size()), c.hash) << c.text.size() << " bytes";
  std::string hundred;
  for (int i = 0; i < 100; i++)
    hundred.push_back(char(i));
  // This text starts with a zero byte, so its length must be passed: stopping at the first zero
  // would hash nothing.
  EXPECT_EQ(oa_hash_string(hundred.data(), 100), 0x4a40ae48u);
  EXPECT_EQ(oa_hash_string("abc"), 0x823255b7u);

  EXPECT_EQ(fnv1a_hash_string("a", 1), 0xe40c292cu);
  EXPECT_EQ(fnv1a_hash_string("foobar", 6), 0xbf9cf968u);
  // With no bytes to mix in, the FNV-1a starting value comes back unchanged.
  EXPECT_EQ(fnv1a_hash_string("", 0), 0x811c9dc5u);
  // Folding to lower case happens before hashing, so "FooBar" gives the hash of "foobar".
  EXPECT_EQ(fnv1a_hash_string_lower("FooBar", 6), 0xbf9cf968u);
}

TEST_F(NameMapTest, IdsAndTableGrowth)
{
  NameMap m;
  EXPECT_EQ(m.slotCount(), 0u);
  EXPECT_EQ(m.getNameId("nothing"), -1); // the empty table needs no allocation
  EXPECT_EQ(get_memory_blocks_count(false), blocks);
  EXPECT_EQ(m.addNameId("first"), 0);
  EXPECT_EQ(m.slotCount(), 4u);
  EXPECT_EQ(m.addNameId("second"), 1);
  EXPECT_EQ(m.slotCount(), 4u);
  EXPECT_EQ(m.addNameId("third"), 2);
  // Four slots take two names at most, so the third name doubles the table.
  EXPECT_EQ(m.slotCount(), 8u);
  EXPECT_EQ(m.addNameId("first"), 0);
  EXPECT_EQ(m.nameCount(), 3u);

  // Largest fill before growing: 2/4, 5/8, 11/16, 23/32.
  NameMap g;
  std::vector<std::pair<uint32_t, uint32_t>> last_fill; // {names, slots} before each growth
  uint32_t slots = 0;
  for (int i = 0; i < 24; i++)
  {
    uint32_t before = g.slotCount();
    g.addNameId(name_of(i).c_str());
    // The names are all different, so i is the number of names held before this call. Testing
    // before skips the first allocation from 0 to 4 slots, which is not a growth of a filled
    // table.
    if (g.slotCount() != before && before)
      last_fill.push_back({uint32_t(i), before});
    slots = g.slotCount();
  }
  std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 4}, {5, 8}, {11, 16}, {23, 32}};
  EXPECT_EQ(last_fill, expected);
  EXPECT_EQ(slots, 64u);
  EXPECT_EQ(g.namesCapacity(), 32u); // 2 first, then doubling
}

TEST_F(NameMapTest, PrefixesNullsAndLengths)
{
  NameMap m;
  EXPECT_EQ(m.addNameId("ab"), 0);
  EXPECT_EQ(m.addNameId("abc"), 1);
  EXPECT_EQ(m.getNameId("ab"), 0);
  EXPECT_EQ(m.getNameId("abc"), 1);
  EXPECT_EQ(m.getNameId("abcd", 3), 1); // name and length
  EXPECT_EQ(m.getNameId("a"), -1);
  EXPECT_EQ(m.getNameId(nullptr), -1);
  // A null name is refused with -1 and takes no id, so the count stays at 2.
  EXPECT_EQ(m.addNameId(nullptr), -1);
  EXPECT_EQ(m.nameCount(), 2u);
  EXPECT_EQ(m.getName(2), nullptr);
  EXPECT_EQ(m.addNameId("", 0), 2);
  EXPECT_STREQ(m.getName(2), "");
  // Text with an embedded zero is its own name under its length.
  EXPECT_EQ(m.addNameId("ab\0x", 4), 3);
  EXPECT_EQ(m.getNameId("ab\0x", 4), 3);
  EXPECT_TRUE(m.nameEquals("abc", 3, 1));
  EXPECT_FALSE(m.nameEquals("abd", 3, 1));
  uint32_t room;
  EXPECT_STREQ(m.getNameInPage(1, room), "abc");
  // "ab" and its zero fill the first 3 bytes of the page, so "abc" starts at offset 3 and has the
  // rest of the 256 bytes.
  EXPECT_EQ(room, 256u - 3u);
  // Each name takes its length plus a zero: "ab", "abc", the empty name and the four-byte one make
  // 13 bytes, all in one page.
  EXPECT_EQ(m.usedBytes(), 3u + 4u + 1u + 5u);
  EXPECT_EQ(m.totalBytes(), 256u);
}

TEST_F(NameMapTest, DeleteRenumbers)
{
  NameMap m;
  m.addNameId("zero");
  m.addNameId("one");
  m.addNameId("two");
  // Ids above the deleted one move down by one, so "two" goes from 2 to 1; an id kept from before
  // a deletion may then name another text.
  m.delNameId(1);
  EXPECT_EQ(m.nameCount(), 2u);
  EXPECT_EQ(m.getNameId("two"), 1);
  EXPECT_EQ(m.getNameId("one"), -1);
  EXPECT_EQ(m.getName(2), nullptr);
  EXPECT_STREQ(m.getName(1), "two");
  m.delNameId(7); // out of range: nothing
  EXPECT_EQ(m.nameCount(), 2u);

  // Many deletions in the middle of probe chains keep every other name reachable.
  NameMap big;
  std::vector<std::string> names;
  for (int i = 0; i < 500; i++)
  {
    names.push_back(name_of(i));
    big.addNameId(names.back().c_str());
  }
  // Going down from 499, each i is still the original number of the name it removes, in the map as
  // in the vector. 167 names go and 333 stay.
  for (int i = 499; i >= 0; i -= 3)
  {
    big.delNameId(uint32_t(i));
    names.erase(names.begin() + i);
  }
  expect_consistent(big, names);
  EXPECT_EQ(big.addNameId("new"), int(names.size()));
}

TEST_F(NameMapTest, ClearAndShrink)
{
  NameMap m;
  for (int i = 0; i < 40; i++)
    m.addNameId(name_of(i).c_str());
  uint32_t slots = m.slotCount();
  // Passing true empties the map but keeps its slots for reuse, so old slots must no longer lead
  // to a name.
  m.clear(true);
  EXPECT_EQ(m.slotCount(), slots);
  EXPECT_EQ(m.nameCount(), 0u);
  EXPECT_EQ(m.getNameId(name_of(3).c_str()), -1);
  EXPECT_EQ(m.addNameId("again"), 0);
  EXPECT_EQ(m.getNameId("again"), 0);
  m.clear(false);
  EXPECT_LE(m.slotCount(), 4u);
  EXPECT_EQ(m.namesCapacity(), 0u);
  EXPECT_EQ(m.totalBytes(), 0u);

  NameMap r;
  r.reserve(100);
  // A table is filled to one below three quarters of its slots, so 128 slots would take 95 names
  // and 100 need 256.
  EXPECT_EQ(r.slotCount(), 256u);
  EXPECT_GE(r.namesCapacity(), 100u);
  std::vector<std::string> names;
  for (int i = 0; i < 10; i++)
  {
    names.push_back(name_of(i));
    r.addNameId(names.back().c_str());
  }
  r.shrinkToFit();
  // Ten names fit the 16-slot limit of 11, while 8 slots would take just 5.
  EXPECT_EQ(r.slotCount(), 16u);
  EXPECT_EQ(r.namesCapacity(), 10u);
  expect_consistent(r, names);
  r.rehash(2); // too small for 10 names: rounded up so probes still end
  expect_consistent(r, names);
}

TEST_F(NameMapTest, CollisionsSwitchToFullCompare)
{
  // One round uses two texts of equal length, the other a text that is the start of the longer
  // one, so both content and length must tell names apart.
  for (bool prefix : {false, true})
  {
    NameMap m;
    // Passing the same hash for both names forces a collision that short test names would rarely
    // give.
    const uint32_t h = 0x12345678;
    const char *a = prefix ? "ab" : "first";
    const char *b = prefix ? "abc" : "other";
    m.addNameId("unrelated");
    EXPECT_TRUE(m.noCollisions());
    EXPECT_EQ(m.addNameId(a, strlen(a), h), 1);
    EXPECT_EQ(m.addNameId(b, strlen(b), h), 2);
    EXPECT_FALSE(m.noCollisions());
    EXPECT_EQ(m.getNameId(a, strlen(a), h), 1);
    EXPECT_EQ(m.getNameId(b, strlen(b), h), 2);
    EXPECT_EQ(m.addNameId(b, strlen(b), h), 2);
    EXPECT_EQ(m.getNameId("unrelated"), 0);
    m.clear(true);
    EXPECT_FALSE(m.noCollisions()); // stays in full-compare mode
    EXPECT_EQ(m.addNameId(a), 0);
    EXPECT_EQ(m.getNameId(a), 0);
  }

  // Two names colliding on their real 32-bit hash (a birthday search over short names).
  std::string x, y;
  std::unordered_map<uint32_t, int> first_with_hash;
  for (int i = 0; i < 1000000 && x.empty(); i++)
  {
    std::string s = "n" + std::to_string(i);
    // emplace keeps the earlier entry when the hash is already there, so it->second is the first
    // name of the pair and s the second. A million names on 32 bits give about 116 colliding pairs
    // on average, so the skip below is unlikely.
    auto [it, fresh] = first_with_hash.emplace(oa_hash_string(s.data(), s.size()), i);
    if (!fresh)
    {
      x = "n" + std::to_string(it->second);
      y = s;
    }
  }
  if (x.empty())
    GTEST_SKIP() << "no collision among the first names";
  NameMap m;
  EXPECT_EQ(m.addNameId(x.c_str()), 0);
  EXPECT_EQ(m.addNameId(y.c_str()), 1);
  EXPECT_FALSE(m.noCollisions());
  EXPECT_EQ(m.getNameId(x.c_str()), 0);
  EXPECT_EQ(m.getNameId(y.c_str()), 1);
  // Removing one of the colliding pair must leave the other reachable under its new id 0, and the
  // removed name must not be found through the shared hash.
  m.delNameId(0);
  EXPECT_EQ(m.getNameId(y.c_str()), 0);
  EXPECT_EQ(m.getNameId(x.c_str()), -1);
}

TEST_F(NameMapTest, OtherHashers)
{
  NameMapCI ci;
  EXPECT_EQ(ci.addNameId("Sound"), 0);
  // Another spelling finds the existing id, and the first spelling stays the stored one.
  EXPECT_EQ(ci.addNameId("SOUND"), 0);
  EXPECT_EQ(ci.getNameId("sound"), 0);
  EXPECT_STREQ(ci.getName(0), "Sound");
  EXPECT_EQ(ci.addNameId("sounds"), 1);
  ci.delNameId(0);
  EXPECT_EQ(ci.getNameId("SOUNDS"), 0);

  FNV1NameMap f;
  EXPECT_EQ(f.addNameId("Sound"), 0);
  // This variant keeps case, so the two spellings are separate names.
  EXPECT_EQ(f.addNameId("sound"), 1);
  EXPECT_EQ(f.getNameId("Sound"), 0);
  EXPECT_EQ(FNV1NameMap::string_hash("foobar"), 0xbf9cf968u);
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++)
    names.push_back(name_of(i));
  FNV1NameMap many;
  for (auto &n : names)
    many.addNameId(n.c_str());
  expect_consistent(many, names);
}
