/*
 * Checks the gradient noise, its octave sums and the shaping curves against golden values and
 * against sums rebuilt from the base noise. The lattice tables are shared state: init_perlin_noise
 * refills them from a seed, and the noise functions read them. The fbm functions take the point by
 * reference in two and three dimensions and move it, and they keep octave weights between calls,
 * so the order of calls matters in those tests. The curve and 4D tests run without the seeding
 * fixture.
 */
#include <math/tarsNoise.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// Reseeds before each test that uses it, so a test that leaves the tables on another seed cannot
// disturb the golden values of the next.
struct NoiseTest : ::testing::Test
{
  void SetUp() override { init_perlin_noise(MATH_NOISE_SEED); }
};

Point3 scaled(Point3 p, float s) { return {p.x * s, p.y * s, p.z * s}; }
} // namespace

TEST_F(NoiseTest, SameSeedSameTablesAndRepeatedTail)
{
  // A copy is needed because perlin_noise_tables() gives a reference to the live tables, which the
  // next init overwrites.
  const auto first = std::make_unique<PerlinNoiseTables>(perlin_noise_tables());
  init_perlin_noise(7);
  EXPECT_NE(std::memcmp(first.get(), &perlin_noise_tables(), sizeof(PerlinNoiseTables)), 0);
  init_perlin_noise(MATH_NOISE_SEED);
  const PerlinNoiseTables &t = perlin_noise_tables();
  EXPECT_EQ(std::memcmp(first.get(), &t, sizeof(PerlinNoiseTables)), 0);

  // The first 256 entries of p must be a permutation of 0 to 255. The range checks are ASSERTs
  // because the value then indexes seen.
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i)
  {
    ASSERT_GE(t.p[i], 0);
    ASSERT_LT(t.p[i], 256);
    EXPECT_FALSE(seen[t.p[i]]) << "duplicate " << t.p[i];
    seen[t.p[i]] = true;
  }
  // The loop runs two past 256 so the tail's own end is covered: p[513] equals p[257], which
  // equals p[1]. Lookups can then add a small offset to an index without wrapping it.
  for (int i = 0; i < 258; ++i)
  {
    EXPECT_EQ(t.p[256 + i], t.p[i]);
    EXPECT_EQ(t.g1[256 + i], t.g1[i]);
    EXPECT_EQ(t.g2[256 + i][1], t.g2[i][1]);
    EXPECT_EQ(t.g3[256 + i][2], t.g3[i][2]);
  }
  for (int i = 0; i < 256; ++i)
  {
    EXPECT_NEAR(std::hypot(t.g2[i][0], t.g2[i][1]), 1.0, 1e-6);
    EXPECT_NEAR(std::sqrt(t.g3[i][0] * t.g3[i][0] + t.g3[i][1] * t.g3[i][1] + t.g3[i][2] * t.g3[i][2]), 1.0, 1e-6);
  }
}

TEST_F(NoiseTest, FirstEntriesFollowTheSeed)
{
  // Draws 1..6 of the generator from seed 1120272305, worked out separately:
  // -0.89453125, -0.109375, -0.796875, 0.53515625, -0.92578125, 0.70703125.
  const PerlinNoiseTables &t = perlin_noise_tables();
  // The first entry takes one draw for g1, two for g2 and three for g3, the last two normalised.
  // Draws 2 and 3 have length 0.80435, so g2[0][0] is -0.109375 / 0.80435 = -0.13598.
  EXPECT_EQ(t.g1[0], -0.89453125f);
  EXPECT_NEAR(t.g2[0][0], -0.13598002, 1e-7);
  EXPECT_NEAR(t.g2[0][1], -0.99071158, 1e-7);
  EXPECT_NEAR(t.g3[0][0], 0.41745987, 1e-7);
  EXPECT_NEAR(t.g3[0][1], -0.72217510, 1e-7);
  EXPECT_NEAR(t.g3[0][2], 0.55153457, 1e-7);
  const int first_perm[8] = {243, 244, 135, 66, 25, 14, 202, 246};
  for (int i = 0; i < 8; ++i)
  {
    EXPECT_EQ(t.p[i], first_perm[i]);
    EXPECT_EQ(noise_perm(unsigned(i + 256)), first_perm[i]);
  }
}

TEST_F(NoiseTest, GradientNoiseGoldenValues)
{
  // Worked out by a separate double-precision model of the lattice scheme.
  struct Case3
  {
    Point3 p;
    float value;
  };
  const Case3 cases3[] = {
    {{0.5f, 0.25f, 0.75f}, -0.1947478f},
    {{1.3f, -2.7f, 5.1f}, -0.0031831f},
    {{-0.1f, 0.9f, -3.6f}, 0.1797292f},
    {{100.25f, 7.5f, -42.125f}, -0.1707816f},
  };
  for (const Case3 &c : cases3)
    EXPECT_NEAR(perlin_noise3(c.p), c.value, 2e-6) << c.p.x;
  EXPECT_NEAR(perlin_noise2({0.5f, 0.25f}), 0.1048043f, 2e-6);
  EXPECT_NEAR(perlin_noise2({-3.3f, 8.8f}), -0.0668269f, 2e-6);
  EXPECT_NEAR(perlin_noise1(0.5f), -0.0322266f, 2e-6);
  EXPECT_NEAR(perlin_noise1(-7.25f), 0.0278320f, 2e-6);
}

TEST_F(NoiseTest, ZeroAtLatticePointsAndSafeOnHugeInput)
{
  // At a lattice point the offset from its own corner is zero, and so is the gradient's
  // contribution. The coordinates 255, 256 and -300 reach the edge of the 256-entry period and
  // beyond it on both sides.
  for (Point3 p : {Point3{0, 0, 0}, Point3{1, 2, 3}, Point3{-5, 17, 255}, Point3{256, -300, 4}})
    EXPECT_EQ(perlin_noise3(p), 0.0f) << p.x << " " << p.y << " " << p.z;
  EXPECT_EQ(perlin_noise2({3, -4}), 0.0f);
  EXPECT_EQ(perlin_noise1(-9), 0.0f);
  // Out of the integer range or not finite: no overflow, a finite result.
  EXPECT_TRUE(std::isfinite(perlin_noise3({3e30f, -2e20f, 1e10f})));
  EXPECT_TRUE(std::isfinite(perlin_noise1(INFINITY)));
}

TEST_F(NoiseTest, TurbulenceSumsOctaves)
{
  const Point3 v{0.31f, -1.7f, 2.2f};
  EXPECT_EQ(turbulence3(v, 0.5f), 0.0f);
  // Frequencies halve from the limit down to 1, each octave weighted by 1 / frequency: 4, 2, 1
  // here. A limit of 0.5 is below 1 and leaves no octave.
  const float expected = std::fabs(perlin_noise3(scaled(v, 4))) / 4 + std::fabs(perlin_noise3(scaled(v, 2))) / 2 +
                         std::fabs(perlin_noise3(v));
  EXPECT_FLOAT_EQ(turbulence3(v, 4), expected);
  // Halving infinity gives infinity again, so this input needs its own way out of the octave loop.
  EXPECT_EQ(turbulence3(v, INFINITY), 0.0f);
}

TEST_F(NoiseTest, FbmOctavesFractionsAndLimit)
{
  const float H = 0.8f, lac = 2.0f;
  const Point3 start{0.37f, 1.21f, -0.64f};
  // The model for one octave: frequency lac^i and weight frequency^-H. For i = 2 the point is
  // scaled by 4 and the weight is 4^-0.8, about 0.33.
  auto octave = [&](int i) { return perlin_noise3(scaled(start, std::pow(lac, float(i)))) * std::pow(std::pow(lac, float(i)), -H); };

  Point3 p = start;
  fbm3(p, -5, 1, 1); // another H first, so the next call builds its weights
  // fbm3 advances the point it is given, so it has to be reset before each comparison that starts
  // from the same place.
  p = start;
  const float two_and_half = fbm3(p, H, lac, 2.5f);
  EXPECT_NEAR(two_and_half, octave(0) + octave(1) + 0.5f * octave(2), 1e-6);
  // Two whole octaves moved the point twice.
  EXPECT_FLOAT_EQ(p.x, start.x * 4);
  EXPECT_FLOAT_EQ(p.z, start.z * 4);

  p = start;
  const float three = fbm3(p, H, lac, 3);
  EXPECT_NEAR(three, octave(0) + octave(1) + octave(2), 1e-6);

  Point3 a = start, b = start;
  // Two separate copies, since each call moves its point and the order in which the arguments are
  // evaluated is not fixed.
  EXPECT_EQ(fbm3(a, H, 1.1f, 80), fbm3(b, H, 1.1f, 50));

  // The weights are keyed by H alone: lacunarities 1.1 and 3 with the same H
  // keep the weights built for lacunarity 2.
  p = start;
  // The second octave is sampled at 3 times the point but weighted by 2^-0.8 = 0.574, not 3^-0.8 =
  // 0.415. This relies on the calls above having built the weights for this H.
  const float reused = fbm3(p, H, 3.0f, 2);
  const float w1 = std::pow(lac, -H);
  EXPECT_NEAR(reused, perlin_noise3(start) + perlin_noise3(scaled(start, 3)) * w1, 1e-6);

  EXPECT_EQ(fbm3(p, H, lac, -1), 0.0f);
}

TEST_F(NoiseTest, FbmInOneAndTwoDimensions)
{
  // An H other than the 0.8 used above: as weights are keyed by H, sharing it could bring in those
  // built for lacunarity 2.
  const float H = 0.3f, lac = 2.5f;
  const float x = 0.77f;
  EXPECT_NEAR(fbm1(x, H, lac, 2), perlin_noise1(x) + perlin_noise1(x * lac) * std::pow(lac, -H), 1e-6);
  Point2 p{0.4f, -1.3f};
  // One whole octave and a quarter of the second, so the point moves once, from 0.4 to 1.0 in x.
  const float v = fbm2(p, H, lac, 1.25f);
  const float expected = perlin_noise2({0.4f, -1.3f}) + 0.25f * perlin_noise2({0.4f * lac, -1.3f * lac}) * std::pow(lac, -H);
  EXPECT_NEAR(v, expected, 1e-6);
  EXPECT_FLOAT_EQ(p.x, 0.4f * lac);
}

TEST(NoiseCurves, BiasAndGain)
{
  for (float t : {0.0f, 0.1f, 0.25f, 0.5f, 0.73f, 1.0f})
    EXPECT_EQ(noise_bias(t, 0.5f), t) << t;
  // bias(t, b) = t^(log b / log 0.5): b = 0.25 squares t.
  EXPECT_NEAR(noise_bias(0.6f, 0.25f), 0.36, 1e-6);
  EXPECT_NEAR(noise_bias(0.5f, 0.8f), 0.8, 1e-6); // bias(0.5, b) = b

  for (float g : {0.1f, 0.5f, 0.9f})
  {
    // Inputs this close to either end snap to exactly 0 or 1, whatever the gain.
    EXPECT_EQ(noise_gain(0.0005f, g), 0.0f);
    EXPECT_EQ(noise_gain(0.9995f, g), 1.0f);
    EXPECT_NEAR(noise_gain(0.5f, g), 0.5, 1e-6);
  }
  // g = 0.5 is the identity curve; g = 0.75 gives exponent 2.
  EXPECT_NEAR(noise_gain(0.3f, 0.5f), 0.3, 1e-6);
  // Each half is a power curve: (2 * 0.25)^2 / 2 = 0.125, and its mirror 1 - (2 - 2 * 0.75)^2 / 2
  // = 0.875.
  EXPECT_NEAR(noise_gain(0.25f, 0.75f), 0.125, 1e-6);
  EXPECT_NEAR(noise_gain(0.75f, 0.75f), 0.875, 1e-6);
}

TEST(ImprovedNoise4, GoldenTable)
{
  // Worked out by a separate double-precision model of the 4D scheme.
  struct Case
  {
    float x, y, z, w, value;
  };
  const Case cases[] = {
    {0.5f, 0.5f, 0.5f, 0.5f, 0.0625f},
    {0.1f, 0.2f, 0.3f, 0.4f, -0.4994325f},
    {1.7f, -2.3f, 3.9f, -0.6f, 0.4214889f},
    {12.25f, -7.75f, 100.5f, 3.125f, 0.2128561f},
    {-0.9f, 0.05f, 255.5f, -256.25f, -0.0366998f},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(improved_noise4(c.x, c.y, c.z, c.w), c.value, 5e-6) << c.x;
  EXPECT_EQ(improved_noise4(1, 2, 3, 4), 0.0f);
  EXPECT_EQ(improved_noise4(-7, 0, 300, 12), 0.0f);
}
