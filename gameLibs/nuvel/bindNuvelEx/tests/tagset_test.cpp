// The flat pointer table behind the tag set and the instance tables, and
// the process-wide tag set's first use.
#include <bindNuvelEx/sqglueClass.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{

void expect_shape(const Sqglue::PointerHashTable<int> &t, size_t entries)
{
  EXPECT_EQ(t.size(), entries);
  EXPECT_LE(2 * t.size(), t.slotCount()) << "load above 0.5";
  EXPECT_EQ(t.slotCount() & (t.slotCount() - 1), 0u) << "slot count not a power of two";
  // A probe that never passes the limit never leaves the array: the slots
  // after the last home slot are exactly the limit.
  EXPECT_LT(t.longestProbe(), t.probeLimit());
}

TEST(PointerHashTable, TenThousandKeysOfEveryShapeAreFoundWithinTheProbeLimit)
{
  static Sqglue::ClassTypeTag tags[10000];
  std::mt19937_64 rng(7);
  struct Shape
  {
    const char *name;
    std::vector<const void *> keys;
  } shapes[3] = {{"adjacent records", {}}, {"aligned far apart", {}}, {"random", {}}};
  for (size_t i = 0; i < 10000; i++)
  {
    shapes[0].keys.push_back(&tags[i]);
    shapes[1].keys.push_back(reinterpret_cast<const void *>(uintptr_t(i + 1) << 32));
    shapes[2].keys.push_back(reinterpret_cast<const void *>(uintptr_t(rng() | 1)));
  }
  for (Shape &s : shapes)
  {
    Sqglue::PointerHashTable<int> t;
    EXPECT_EQ(t.slotCount(), 0u) << "an empty table holds no slots";
    EXPECT_EQ(t.find(s.keys[0]), nullptr);
    for (size_t i = 0; i < s.keys.size(); i++)
      ASSERT_TRUE(t.insert(s.keys[i], int(i))) << s.name;
    EXPECT_FALSE(t.insert(s.keys[5], 99)) << "a key is kept once";
    EXPECT_FALSE(t.insert(nullptr, 1));
    expect_shape(t, s.keys.size());
    for (size_t i = 0; i < s.keys.size(); i++)
    {
      int *found = t.find(s.keys[i]);
      ASSERT_NE(found, nullptr) << s.name << " " << i;
      EXPECT_EQ(*found, int(i));
    }
    // Removing every other key keeps the rest reachable.
    for (size_t i = 0; i < s.keys.size(); i += 2)
      EXPECT_TRUE(t.erase(s.keys[i]));
    EXPECT_FALSE(t.erase(s.keys[0]));
    for (size_t i = 0; i < s.keys.size(); i++)
      EXPECT_EQ(t.find(s.keys[i]) != nullptr, i % 2 == 1) << s.name << " " << i;
    expect_shape(t, s.keys.size() / 2);
  }
}

TEST(ClassTypeTagSet, NullIsNoTagAndTheSetIsBuiltOnFirstUse)
{
  // A child process of its own, so no earlier test has used the set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static Sqglue::ClassTypeTag tag;
        bool ok = !Sqglue::ClassTypeTagSet::isBuilt() && !Sqglue::ClassTypeTagSet::find(nullptr) &&
                  !Sqglue::ClassTypeTagSet::isBuilt();
        ok = ok && !Sqglue::ClassTypeTagSet::find(&tag) && Sqglue::ClassTypeTagSet::isBuilt();
        Sqglue::ClassTypeTagSet::emplace(&tag);
        Sqglue::ClassTypeTagSet::emplace(&tag);
        ok = ok && Sqglue::ClassTypeTagSet::find(&tag) && !Sqglue::ClassTypeTagSet::find(nullptr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  static Sqglue::ClassTypeTag many[10000];
  for (Sqglue::ClassTypeTag &t : many)
    Sqglue::ClassTypeTagSet::emplace(&t);
  for (Sqglue::ClassTypeTag &t : many)
    ASSERT_TRUE(Sqglue::ClassTypeTagSet::find(&t));
  EXPECT_FALSE(Sqglue::ClassTypeTagSet::find(&many[0].hasDerived));
}

} // namespace
