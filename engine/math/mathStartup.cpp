// The math library's start-up: the noise tables' seed and flush-to-zero floats.
// Runs once from the engine's start-up, before any thread uses the noise functions.
#include <math/tarsNoise.h>
#include <osApiWrappers/tarsPlatformInfo.h>

void math_startup_init()
{
  init_perlin_noise(MATH_NOISE_SEED);
  enable_float_flush_to_zero();
}
