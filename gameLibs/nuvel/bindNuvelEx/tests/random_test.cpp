// The module "tarsk.random": the shared generator's sequence from a seed
// and from the start, ranges at their ends, the Gaussian tables and the
// stateless hash and noise.
#include "moduleTestSupport.h"

#include "../gaussTables.h"

#include <cmath>

namespace
{
// The generator state belongs to the process, not to the VM, so a fresh fixture doesn't reset it.
// Saving and restoring it keeps the seeds set here from leaking into other tests.
class RandomModuleTest : public ModuleBindingTest
{
protected:
  void SetUp() override
  {
    ModuleBindingTest::SetUp();
    saved = bindnuvel::get_script_random_state();
  }
  void TearDown() override
  {
    bindnuvel::set_script_random_state(saved);
    ModuleBindingTest::TearDown();
  }
  uint32_t saved = 0;
};

TEST_F(RandomModuleTest, SequenceFromASeedAndFromTheStart)
{
  // Whatever ran before in this process, the start state is the fixed one.
  bindnuvel::set_script_random_state(1233453241u);
  EXPECT_EQ(run("return tarsk_random.rnd()"), "577514958");
  // Seeds are cut to 32 bits: 4294967296 is 2^32 and becomes 0, and 0.9 truncates to 0, so it
  // gives the same first draw as seed 0. get_rnd_seed reads the state as a signed number, so
  // 2654435769 shows as -1640531527. Equal bounds return that bound.
  expectResults({
    {"let r = tarsk_random; r.set_rnd_seed(0); return [r.rnd(), r.rnd(), r.rnd()].map(@(v) v.tostring()).reduce(@(a, b) a + \",\" + b)",
     "1026103844,492096153,1386238969"},
    {"let r = tarsk_random; r.set_rnd_seed(0); r.rnd(); return r.get_rnd_seed()", "-1640531527"},
    {"let r = tarsk_random; r.set_rnd_seed(4294967296); return r.get_rnd_seed()", "0"},
    {"let r = tarsk_random; r.set_rnd_seed(0.9); return r.rnd()", "1026103844"},
    {"return tarsk_random.TARSK_RAND_MAX", "2147483647"},
    {"return tarsk_random.rnd_int(5, 5)", "5"},
    {"return tarsk_random.rnd_range(5, 5)", "5"},
    {"return tarsk_random.rnd_int(\"a\", 5)", "error: Wrong argument type, expected 'integer', got 'string'"},
    {"return tarsk_random.rnd_float(null, 5)", "error: Wrong argument type, expected 'float', got 'null'"},
  });
}

// The upper end differs by call: rnd_range and rnd_bound leave it out, rnd_int includes it, so
// rnd_int(0, 2) must produce three different values. No seed is set for the loops, so they have to
// hold from whatever state they start in.
TEST_F(RandomModuleTest, RangesStayInsideTheirBounds)
{
  expectResults({
    {"let r = tarsk_random; for (local i = 0; i < 10000; i++) if (r.rnd_range(0, 2) == 2) return \"hit\"; return \"ok\"",
     "ok"},
    {"let r = tarsk_random; local seen = {}; for (local i = 0; i < 1000; i++) seen[r.rnd_int(0, 2)] <- true; "
     "return seen.len()",
     "3"},
    {"let r = tarsk_random; for (local i = 0; i < 2000; i++) { let v = r.rnd_int(-3, 3); if (v < -3 || v > 3) return v } "
     "return \"ok\"",
     "ok"},
    {"let r = tarsk_random; for (local i = 0; i < 2000; i++) { let v = r.rnd_bound(7); if (v < 0 || v >= 7) return v } "
     "return \"ok\"",
     "ok"},
    {"let r = tarsk_random; for (local i = 0; i < 2000; i++) { let v = r.frnd(); if (v < 0 || v >= 1) return v } "
     "return \"ok\"",
     "ok"},
    {"let r = tarsk_random; for (local i = 0; i < 2000; i++) { let v = r.srnd(); if (v < -1 || v >= 1) return v } "
     "return \"ok\"",
     "ok"},
    {"let r = tarsk_random; for (local i = 0; i < 2000; i++) { let v = r.rnd_float(2, 3); if (v < 2 || v > 3) return v } "
     "return \"ok\"",
     "ok"},
    // The full 32-bit span: a - b wraps, the result stays a signed int.
    {"let r = tarsk_random; for (local i = 0; i < 2000; i++) { let v = r.rnd_int(-2147483648, 2147483647); "
     "if (v < -2147483648 || v > 2147483647) return v } return \"ok\"",
     "ok"},
  });
  // rnd_bound(0) answers 0 and still draws.
  EXPECT_EQ(run("let r = tarsk_random; r.set_rnd_seed(0); let z = r.rnd_bound(0); return z + \",\" + r.get_rnd_seed()"),
            "0,-1640531527");
}

// gauss_rnd shares its state with rnd but advances it by another step: from 0 it goes to 12345,
// where rnd goes to -1640531527. Mixing the two calls therefore changes the sequence of both.
TEST_F(RandomModuleTest, GaussianDrawsTheLinearStepFromItsTable)
{
  EXPECT_EQ(run("return tarsk_random.gauss_rnd(3)"), "error: Argument (lookup table number) must be in range [0..2]");
  EXPECT_EQ(run("return tarsk_random.gauss_rnd(-1)"), "error: Argument (lookup table number) must be in range [0..2]");
  // From state 0: 12345 after the step, segment 0, fraction 0: the start -1.
  EXPECT_EQ(run("let r = tarsk_random; r.set_rnd_seed(0); let g = r.gauss_rnd(0); return g + \",\" + r.get_rnd_seed()"),
            "-1,12345");
  bindnuvel::set_script_random_state(0x12345678u);
  // Unsigned arithmetic wraps at 32 bits, which gives 191992145 here. Bits 23 to 30 choose the
  // segment (22) and bits 16 to 22 the position in it (113), so the draw is 113 * slope + start of
  // segment 22 in table 2.
  const uint32_t state = 0x12345678u * 1103515245u + 12345u;
  const bindnuvel::GaussSegment &seg = bindnuvel::gauss_tables[2][(state >> 23) & 255];
  // The draw comes back from the script as text, hence the conversion and the tolerance.
  EXPECT_NEAR(std::stod(run("return tarsk_random.gauss_rnd(2)")), float((state >> 16) & 127) * seg.slope + seg.start,
              1e-6);
  // The position in a segment is at most 127 of 128 steps, so even the last segment, which ends at
  // 1, stays below 1. i % 3 takes the draws through all three tables.
  EXPECT_EQ(run("let r = tarsk_random; for (local i = 0; i < 5000; i++) { let v = r.gauss_rnd(i % 3); "
                "if (v < -1 || v >= 1) return v } return \"ok\""),
            "ok");
}

// Each table cuts the probability range into 256 equal parts, and a segment starts at the scaled
// normal quantile of i/256. The quantile of 0 is infinite, so the first start is pinned at -1 and
// is left out of the quantile check.
TEST(GaussTables, FollowTheNormalQuantilesAndTheirTellingRows)
{
  const float sigmas[3] = {0.3f, 0.2f, 0.1f};
  for (int n = 0; n < 3; n++)
  {
    const bindnuvel::GaussSegment *t = bindnuvel::gauss_tables[n];
    EXPECT_EQ(t[0].start, -1.0f);
    for (int i = 0; i < 256; i++)
    {
      // A slope is the rise per step, and 128 steps reach the next start; the last segment aims at
      // 1. In table 0, segment 0 rises from -1 to -0.798736572, and 0.201263428 / 128 gives the
      // listed 0.00157237.
      const float next = i == 255 ? 1.0f : t[i + 1].start;
      EXPECT_NEAR(t[i].slope, (next - t[i].start) / 128, 1e-8) << n << " " << i;
      EXPECT_GT(t[i].slope, 0.0f) << n << " " << i;
      if (i > 0) // sigma * the quantile of i/256, through erfc's inverse by bisection
      {
        const double p = i / 256.0;
        // The quantile stays between lo and hi: a midpoint whose probability is below p becomes
        // lo, otherwise hi. 200 halvings of a span of 20 go past what a double can resolve, so
        // either end will do as the result.
        double lo = -10, hi = 10;
        for (int k = 0; k < 200; k++)
          (0.5 * std::erfc(-((lo + hi) / 2) / std::sqrt(2.0)) < p ? lo : hi) = (lo + hi) / 2;
        // The tables follow the quantiles only roughly, so the tolerance is wide. In table 1 the
        // quantile of 1/256 is about -2.660, and times 0.2 that is -0.532, close to the listed
        // -0.532043517.
        EXPECT_NEAR(t[i].start, sigmas[n] * lo, 0.0071) << n << " " << i;
      }
    }
  }
  // Exact values for the two segments at each end and the two around the middle, which the loose
  // quantile check can't pin down.
  struct Row
  {
    int n, i;
    float slope, start;
  } rows[] = {
    {0, 0, 0.0015723703f, -1}, {0, 1, 0.000570773438f, -0.798736572f}, {0, 127, 2.28874997e-05f, -0.00305170007f},
    {0, 128, 2.28874997e-05f, -0.000121999998f}, {0, 254, 0.000543593778f, 0.721435487f},
    {0, 255, 0.00163269066f, 0.791015625f}, {1, 0, 0.00365591026f, -1}, {1, 1, 0.000379085162f, -0.532043517f},
    {1, 127, 1.52585935e-05f, -0.00201410009f}, {1, 128, 1.52585935e-05f, -6.09999988e-05f},
    {1, 254, 0.000363826548f, 0.481201202f}, {1, 255, 0.00368928909f, 0.527770996f},
    {2, 0, 0.00573420525f, -1}, {2, 1, 0.000189542188f, -0.266021699f}, {2, 127, 7.62890613e-06f, -0.00100699998f},
    {2, 128, 7.62890613e-06f, -3.04999994e-05f}, {2, 254, 0.000181913274f, 0.240600601f},
    {2, 255, 0.00575089455f, 0.263885498f},
  };
  for (const Row &r : rows)
  {
    EXPECT_FLOAT_EQ(bindnuvel::gauss_tables[r.n][r.i].start, r.start) << r.n << " " << r.i;
    // The tolerance is relative because the slopes run from about 7.6e-6 to 5.8e-3, and one
    // absolute bound would be too loose for the small ones.
    EXPECT_NEAR(bindnuvel::gauss_tables[r.n][r.i].slope, r.slope, std::fabs(r.slope) * 1e-6) << r.n << " " << r.i;
  }
}

// Fixed inputs must give fixed outputs, and the last row shows that neither call moves the shared
// state: the seed is still 0. Arguments are cut to 32 bits, so 4294967297 (2^32 + 1) hashes like
// 1. uint_noise1D with seed 0 equals the plain hash of its coordinate in the row tested.
TEST_F(RandomModuleTest, HashAndNoiseAreStateless)
{
  expectResults({
    {"return tarsk_random.uint32_hash(0)", "2957163356"},
    {"return tarsk_random.uint32_hash(1)", "2179289154"},
    {"return tarsk_random.uint_noise1D(1, 0)", "2179289154"},
    {"return tarsk_random.uint_noise2D(1, 2, 3)", "1254433814"},
    {"return tarsk_random.uint_noise3D(1, 2, 3, 4)", "2764160920"},
    {"return tarsk_random.uint32_hash(4294967297) == tarsk_random.uint32_hash(1)", "true"},
    {"let r = tarsk_random; r.set_rnd_seed(0); r.uint32_hash(5); r.uint_noise3D(1, 2, 3, 4); return r.get_rnd_seed()",
     "0"},
  });
  // The seed is a required last argument, so two coordinates alone are refused.
  EXPECT_EQ(run("return tarsk_random.uint_noise2D(1, 2)").rfind("error: wrong number of parameters", 0), 0u);
}
} // namespace
