// The counter generator's draws and the integer finaliser, against values
// worked out by hand from their steps.
#include <math/tarsIntHash.h>

#include <gtest/gtest.h>

TEST(IntHash, CounterDrawsFromAKnownState)
{
  uint32_t state = 0;
  EXPECT_EQ(random_next32(state) >> 1, 1026103844u);
  EXPECT_EQ(state, 0x9E3779B9u);
  EXPECT_EQ(random_next32(state) >> 1, 492096153u);
  EXPECT_EQ(random_next32(state) >> 1, 1386238969u);
  state = 1233453241u;
  EXPECT_EQ(random_next32(state) >> 1, 577514958u);
  // The low bit is a draw's too: the full value is not the shifted one doubled.
  state = 0;
  EXPECT_EQ(random_next32(state), 2052207688u);
}

TEST(IntHash, HashAndLatticeNoise)
{
  EXPECT_EQ(uint32_hash(0), 2957163356u);
  EXPECT_EQ(uint32_hash(1), 2179289154u);
  EXPECT_EQ(uint_noise1d(1, 0), uint32_hash(1));
  EXPECT_NE(uint_noise1d(1, 1), uint32_hash(1));
  EXPECT_EQ(uint_noise2d(1, 2, 3), 1254433814u);
  EXPECT_EQ(uint_noise3d(1, 2, 3, 4), 2764160920u);
  static_assert(hash_mix32(0) != 0, "the finaliser's constant reaches a zero input");
}
