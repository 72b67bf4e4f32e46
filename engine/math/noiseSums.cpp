// fBm sums over the gradient noise, and the bias and gain curves.
#include <math/tarsNoise.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int MAX_OCTAVES = 50;
constexpr double INV_LOG_HALF = -1.4426950408889634; // 1 / log(0.5)

// Spectral weights per dimension, keyed by H alone (a later call with the
// same H reuses them whatever its lacunarity or octave count). Process-wide
// and unguarded: the fBm functions run on the main thread only.
struct FbmWeights
{
  float weight[MAX_OCTAVES + 2] = {};
  float H = -100000.0f;

  void update(float h, float lacunarity)
  {
    if (!(std::fabs(h - H) > 1e-5f))
      return;
    H = h;
    // Every entry up to the octave limit is built, so a later call with the
    // same H and more octaves never reads weights of another H.
    float frequency = 1;
    for (int i = 0; i <= MAX_OCTAVES; ++i)
    {
      weight[i] = std::pow(frequency, -h);
      frequency *= lacunarity;
    }
  }
};
FbmWeights fbm_weights[3];

float clamp_octaves(float octaves) { return octaves > 0 ? std::min(octaves, float(MAX_OCTAVES)) : 0.0f; }

// Whole octaves first, then the fractional part of one more.
template <class Point, class Noise, class Scale>
float fbm(FbmWeights &w, Point &point, float H, float lacunarity, float octaves, Noise noise, Scale scale)
{
  octaves = clamp_octaves(octaves);
  w.update(H, lacunarity);
  const int whole = int(octaves);
  float sum = 0;
  int i = 0;
  for (; i < whole; ++i)
  {
    sum += noise(point) * w.weight[i];
    scale(point, lacunarity);
  }
  const float remainder = octaves - float(whole);
  if (remainder > 0)
    sum += noise(point) * remainder * w.weight[i];
  return sum;
}
} // namespace

float fbm1(float x, float H, float lacunarity, float octaves)
{
  return fbm(fbm_weights[0], x, H, lacunarity, octaves, perlin_noise1, [](float &p, float l) { p *= l; });
}

float fbm2(Point2 &point, float H, float lacunarity, float octaves)
{
  return fbm(fbm_weights[1], point, H, lacunarity, octaves, perlin_noise2, [](Point2 &p, float l) {
    p.x *= l;
    p.y *= l;
  });
}

float fbm3(Point3 &point, float H, float lacunarity, float octaves)
{
  return fbm(fbm_weights[2], point, H, lacunarity, octaves, perlin_noise3, [](Point3 &p, float l) {
    p.x *= l;
    p.y *= l;
    p.z *= l;
  });
}

float noise_bias(float t, float b) { return float(std::pow(double(t), std::log(double(b)) * INV_LOG_HALF)); }

float noise_gain(float t, float g)
{
  const double p = std::log(1.0 - double(g)) * INV_LOG_HALF;
  if (t < 0.001f)
    return 0;
  if (t > 0.999f)
    return 1;
  if (t < 0.5f)
    return std::pow(2 * t, float(p)) / 2;
  return float(1.0 - std::pow(2.0 - 2.0 * double(t), p) / 2);
}
