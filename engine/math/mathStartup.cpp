#include <math/tarsNoise.h>
#include <osApiWrappers/tarsPlatformInfo.h>

void math_startup_init()
{
  init_perlin_noise(MATH_NOISE_SEED);
  enable_float_flush_to_zero();
}
