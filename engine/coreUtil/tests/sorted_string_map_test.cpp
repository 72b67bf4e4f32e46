/*
 * Tests the sorted map from strings to ints, which looks keys up by their order and returns -1 for
 * a missing key, or 0 in the SortedStringMapZero variant. The parameterised tests run once for
 * each case mode, and the last test fixes the order of case-insensitive keys. expectSorted checks
 * the ordering that lookups depend on, using the comparison of the current mode. The fixture
 * compares memory block counts, so keys and arrays must be freed by the end of each test.
 */
#include <util/tarsSortedStringMap.h>
#include <util/tarsStrCase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct SortedStringMapTest : ::testing::TestWithParam<bool>
{
  int64_t blocks = get_memory_blocks_count(false);
  bool ci() const { return GetParam(); }
  void TearDown() override { EXPECT_EQ(get_memory_blocks_count(false), blocks) << "keys or arrays leaked"; }

  // Equal neighbours are allowed, because add can put a second entry beside one that holds the
  // invalid value.
  void expectSorted(const SortedStringMap &m)
  {
    auto e = m.entries();
    for (size_t i = 1; i < e.size(); i++)
      EXPECT_LE(ci() ? str_icmp(e[i - 1].key, e[i].key) : strcmp(e[i - 1].key, e[i].key), 0)
        << e[i - 1].key << " before " << e[i].key;
  }
};

// Keys in an order that exercises front, back and middle insertion.
const char *const keys5[] = {"mango", "apple", "zebra", "cherry", "kiwi"};
} // namespace

TEST_P(SortedStringMapTest, FourAndFiveEntriesFindEveryKey)
{
  for (int n : {4, 5})
  {
    SortedStringMap m(nullptr, ci());
    for (int i = 0; i < n; i++)
      EXPECT_EQ(m.add(keys5[i], i * 10), i * 10);
    ASSERT_EQ(m.count(), uint32_t(n));
    expectSorted(m);
    for (int i = 0; i < n; i++)
    {
      EXPECT_EQ(m.getValue(keys5[i]), i * 10) << keys5[i] << " in " << n;
      std::string upper = keys5[i];
      str_upper(upper.data());
      // The upper-case spelling finds the entry in case-insensitive mode and is an unknown key in
      // the other.
      EXPECT_EQ(m.getValue(upper.c_str()), ci() ? i * 10 : -1) << upper << " in " << n;
    }
    // Keys sorting before, between and after the entries are absent.
    for (const char *absent : {"aaa", "banana", "dog", "lemon", "zzz", "zebra2", ""})
    {
      EXPECT_EQ(m.getValue(absent), -1) << absent << " in " << n;
      EXPECT_EQ(m.indexOf(absent), -1);
    }
    // "kiwi" is the fifth key, so it is there only in the round with five entries.
    EXPECT_EQ(sorted_str_find("kiwi", m.entries().data(), m.count()) != nullptr, n == 5);
    // This works on the case-sensitive map too: its keys are all lower-case letters, for which
    // both orders agree.
    EXPECT_NE(sorted_str_ifind("APPLE", m.entries().data(), m.count()), nullptr);
  }
}

TEST_P(SortedStringMapTest, AddSetRemove)
{
  SortedStringMap m(engine_allocator, ci());
  EXPECT_EQ(m.getValue("x"), -1);
  EXPECT_EQ(m.add("x", 5), 5);
  // add does not overwrite: it returns the 5 already stored, while set below replaces the value
  // and returns true just for a new key.
  EXPECT_EQ(m.add("x", 7), 5);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_FALSE(m.set("x", 8));
  EXPECT_EQ(m.getValue("x"), 8);
  EXPECT_TRUE(m.set("y", 9));
  const char *stored = nullptr;
  // stored receives the map's own spelling, so "Y" gives back "y" in case-insensitive mode, and
  // the offered value 1 is dropped for the existing 9.
  EXPECT_EQ(m.addKey(ci() ? "Y" : "y", 1, &stored), 9);
  EXPECT_STREQ(stored, "y");
  EXPECT_EQ(m.addKey("w", 2, &stored), 2);
  EXPECT_STREQ(stored, "w");
  // The search by value returns the stored key pointer itself, not a copy.
  EXPECT_EQ(m.keyOf(9), m.entries()[m.indexOf("y")].key);
  EXPECT_EQ(m.keyOf(1234), nullptr);
  EXPECT_TRUE(m.remove("x"));
  EXPECT_FALSE(m.remove("x"));
  EXPECT_EQ(m.count(), 2u);
  expectSorted(m);

  // An entry holding the invalid value is not present for add: a second one goes beside it.
  SortedStringMap inv(nullptr, ci());
  inv.set("k", -1);
  EXPECT_EQ(inv.add("k", 3), 3);
  EXPECT_EQ(inv.count(), 2u);
  EXPECT_EQ(inv.getValue("k"), 3);

  // removeValue drops every entry with the value.
  SortedStringMap rv(nullptr, ci());
  // a, c and e get 2 and b, d and f get 1; with g there are seven entries, so four remain after
  // the removal.
  for (const char *k : {"a", "b", "c", "d", "e", "f"})
    rv.add(k, (k[0] - 'a') % 2 ? 1 : 2);
  rv.add("g", 9);
  EXPECT_TRUE(rv.removeValue(2)); // a, c and e
  EXPECT_EQ(rv.count(), 4u);
  EXPECT_EQ(rv.getValue("c"), -1);
  EXPECT_EQ(rv.getValue("d"), 1);
  EXPECT_FALSE(rv.removeValue(2));

  SortedStringMapZero zero(nullptr, ci());
  // With 0 as the answer for a missing key, getValue cannot tell it from a stored 0.
  EXPECT_EQ(zero.getValue("none"), 0);
}

TEST_P(SortedStringMapTest, CopiesAndAssignment)
{
  SortedStringMap src(scratch_allocator, ci());
  for (const char *k : keys5)
    src.add(k, int(strlen(k)));
  SortedStringMap copy(src);
  EXPECT_EQ(copy.caseInsensitive(), ci());
  EXPECT_EQ(copy.getValue(ci() ? "APPLE" : "apple"), 5);
  // The keys are copied as well, so each map owns and frees its own strings.
  EXPECT_NE(copy.entries()[0].key, src.entries()[0].key);

  SortedStringMap &self = copy;
  const char *key0 = copy.entries()[0].key;
  copy = self;
  // An unchanged key pointer shows that self-assignment neither freed nor rebuilt the entries.
  EXPECT_EQ(copy.entries()[0].key, key0);
  EXPECT_EQ(copy.count(), 5u);

  // Assignment takes the other's mode and entries.
  SortedStringMap other(nullptr, !ci());
  other.add("zz", 1);
  other = src;
  EXPECT_EQ(other.caseInsensitive(), ci());
  EXPECT_EQ(other.count(), 5u);
  EXPECT_EQ(other.getValue("zz"), -1);
  EXPECT_EQ(other.getValue("kiwi"), 4);

  // Passing true drops the entries but keeps the array; passing false below frees it as well.
  other.clear(true);
  EXPECT_EQ(other.count(), 0u);
  EXPECT_GE(other.capacity(), 5u);
  other.reserveMore(300);
  EXPECT_GE(other.capacity(), 300u);
  other.clear(false);
  EXPECT_EQ(other.capacity(), 0u);
}

TEST_P(SortedStringMapTest, ManyKeysStayOrdered)
{
  SortedStringMap m(nullptr, ci());
  std::vector<std::string> keys;
  // 7919 and 1000 share no factor and i stays below 1000, so the number parts all differ and
  // arrive in scrambled order. The 600 keys are therefore distinct in both modes, and each keeps
  // its own value.
  for (int i = 0; i < 600; i++)
    keys.push_back("k" + std::to_string((i * 7919) % 1000) + (i % 3 ? "_x" : "B"));
  for (size_t i = 0; i < keys.size(); i++)
    m.add(keys[i].c_str(), int(i));
  expectSorted(m);
  for (size_t i = 0; i < keys.size(); i++)
    ASSERT_EQ(m.getValue(keys[i].c_str()), int(i)) << keys[i];
  // Growth steps of 1.5.
  EXPECT_LT(m.capacity(), 900u);
}

INSTANTIATE_TEST_SUITE_P(CaseModes, SortedStringMapTest, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "CaseInsensitive" : "CaseSensitive"; });

TEST(SortedStringMapOrder, CaseInsensitiveKeys)
{
  SortedStringMap m(nullptr, true);
  m.add("Alpha", 1);
  EXPECT_EQ(m.add("ALPHA", 2), 1);
  EXPECT_EQ(m.count(), 1u);
  m.add("a_b", 3);
  m.add("aB", 4);
  ASSERT_EQ(m.count(), 3u);
  // Letters compare in upper case, so '_' (0x5F) sorts after every letter.
  EXPECT_STREQ(m.entries()[0].key, "aB");
  // At the second letter B (0x42) comes before L (0x4C). Folding to lower case instead would put
  // "a_b" first, since b is 0x62 and lies above the underscore.
  EXPECT_STREQ(m.entries()[1].key, "Alpha");
  EXPECT_STREQ(m.entries()[2].key, "a_b");
  EXPECT_LT(m.indexOf("AB"), m.indexOf("A_B"));
}
