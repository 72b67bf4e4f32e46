#pragma once
// Lattice gradient noise over seeded tables, turbulence and fBm sums, bias
// and gain curves, and a four-dimensional improved noise over a fixed
// permutation. The tables are filled once at start-up (math_startup_init)
// and only read afterwards.
#include <math/tarsMathTypes.h>

#include <cstdint>

inline constexpr int PERLIN_B = 256;
inline constexpr int PERLIN_TABLE_SIZE = 2 * PERLIN_B + 2;

// Entries 256..513 repeat 0..257, so lookups p[p[i] + j] with i, j <= 256
// never wrap.
struct PerlinNoiseTables
{
  int32_t p[PERLIN_TABLE_SIZE];
  float g1[PERLIN_TABLE_SIZE];
  float g2[PERLIN_TABLE_SIZE][2];
  float g3[PERLIN_TABLE_SIZE][3];
};

// The seed the engine start-up builds its tables from.
inline constexpr int32_t MATH_NOISE_SEED = 1120272305;

// Builds the noise tables from MATH_NOISE_SEED, then switches the calling
// thread to flush-to-zero / denormals-are-zero with round-to-nearest. Called
// once by the engine start-up, before any noise is sampled.
void math_startup_init();
void init_perlin_noise(int32_t seed);
const PerlinNoiseTables &perlin_noise_tables();

float perlin_noise1(float x);
float perlin_noise2(Point2 v);
float perlin_noise3(Point3 v);
// p[index & 255].
int noise_perm(unsigned index);

// Sum of |noise(v f)| / f over f, f/2, ... while f >= 1.
float turbulence3(Point3 v, float frequency);

// Fractional Brownian motion: at most 50 octaves (a fraction adds part of
// one more). The spectral weights are cached per dimension and keyed by H
// alone; the cache is unguarded process-wide state, so call these from one
// thread (the main thread) only. fbm2/fbm3 leave the point multiplied by the
// lacunarity once per whole octave.
float fbm1(float x, float H, float lacunarity, float octaves);
float fbm2(Point2 &point, float H, float lacunarity, float octaves);
float fbm3(Point3 &point, float H, float lacunarity, float octaves);

// t raised to log(b) / log(0.5).
float noise_bias(float t, float b);
// Perlin's gain curve: 0 below t = 0.001, 1 above t = 0.999.
float noise_gain(float t, float g);

float improved_noise4(float x, float y, float z, float w);
