// The polynomial sine/cosine kernel against the platform's sincosf, and the
// noise functions per sample.
#include <math/tarsNoise.h>
#include <math/tarsVecMath.h>

#include <benchmark/benchmark.h>

#include <cmath>

static void BM_FastSinCos4(benchmark::State &state)
{
  float angles[4] = {0.1f, -1.7f, 2.9f, 5.3f}, s[4], c[4];
  for (auto _ : state)
  {
    fast_sincos4(angles, s, c);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(c);
    // The first angle moves a little each pass, so the input is not a loop constant whose result
    // could be computed once and reused.
    angles[0] += 0.001f;
  }
}
BENCHMARK(BM_FastSinCos4);

static void BM_PlatformSinCos4(benchmark::State &state)
{
  float angles[4] = {0.1f, -1.7f, 2.9f, 5.3f}, s[4], c[4];
  for (auto _ : state)
  {
    // Four scalar calls make one iteration cover the same four angles as one fast_sincos4 call, so
    // the two times compare directly.
    for (int i = 0; i < 4; ++i)
      ::sincosf(angles[i], &s[i], &c[i]);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(c);
    angles[0] += 0.001f;
  }
}
BENCHMARK(BM_PlatformSinCos4);

static void BM_EulerToQuatAndBack(benchmark::State &state)
{
  float h = 0.3f, a, b;
  for (auto _ : state)
  {
    const Quat q = euler_to_quat(h, 0.2f, 0.1f);
    quat_to_euler_fast(q, h, a, b);
    benchmark::DoNotOptimize(a);
    // h carries over into the next euler_to_quat, which chains each pass to the one before it.
    h += 1e-6f;
  }
}
BENCHMARK(BM_EulerToQuatAndBack);

static void BM_PerlinNoise3(benchmark::State &state)
{
  // Set up before the timed loop, so its cost stays out of the per-sample time.
  init_perlin_noise(MATH_NOISE_SEED);
  Point3 p{0.1f, 0.2f, 0.3f};
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(perlin_noise3(p));
    // At 0.013 a step, x crosses a whole unit about every 77 samples.
    p.x += 0.013f;
  }
}
BENCHMARK(BM_PerlinNoise3);

static void BM_ImprovedNoise4(benchmark::State &state)
{
  float x = 0.1f;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(improved_noise4(x, 0.2f, 0.3f, 0.4f));
    x += 0.013f;
  }
}
BENCHMARK(BM_ImprovedNoise4);
