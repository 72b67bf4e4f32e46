#include <math/tarsNoise.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

TEST(MathStartup, FlushesDenormalsAndBuildsTables)
{
  constexpr unsigned FTZ = 0x8000, DAZ = 0x0040, ROUNDING = 0x6000;
  bool ftz = false, daz = false, nearest = false;
  float product = -1, denormal_in = -1;
  // On a thread of its own, so the test's own mode stays as it was.
  std::thread worker([&] {
    // A non-default rounding mode is put back to nearest.
    _mm_setcsr((_mm_getcsr() & ~(FTZ | DAZ | ROUNDING)) | 0x2000);
    math_startup_init();
    nearest = (_mm_getcsr() & ROUNDING) == 0;
    // From gradual underflow (the tables are built in this mode too).
    _mm_setcsr(_mm_getcsr() & ~(FTZ | DAZ));
    volatile float tiny = FLT_MIN, half = 0.5f;
    ASSERT_NE(tiny * half, 0.0f); // a denormal before the switch
    init_perlin_noise(99);
    math_startup_init();
    const unsigned csr = _mm_getcsr();
    ftz = (csr & FTZ) != 0;
    daz = (csr & DAZ) != 0;
    product = tiny * half;
    volatile float denormal = std::bit_cast<float>(0x00000100u);
    denormal_in = denormal * 1.0f;
  });
  worker.join();
  EXPECT_TRUE(ftz);
  EXPECT_TRUE(daz);
  EXPECT_TRUE(nearest);
  EXPECT_EQ(product, 0.0f);
  EXPECT_EQ(denormal_in, 0.0f);

  const auto built = std::make_unique<PerlinNoiseTables>(perlin_noise_tables());
  init_perlin_noise(MATH_NOISE_SEED);
  EXPECT_EQ(std::memcmp(built.get(), &perlin_noise_tables(), sizeof(PerlinNoiseTables)), 0);
}
#endif
