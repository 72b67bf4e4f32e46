// Seeded noise tables and the classic lattice gradient noise in one, two
// and three dimensions.
#include <math/tarsNoise.h>
#include "pointOps.h"

#include <cmath>
#include <cstdint>

namespace
{
// Written by init_perlin_noise and read without locks by the noise functions, so seeding must
// finish before another thread samples.
PerlinNoiseTables tables;

// The tables' own linear congruential generator; draws are in [-1, 1).
struct NoiseRandom
{
  uint32_t s;
  void step() { s = s * 1103515245u + 12345u; }
  float draw()
  {
    step();
    // Nine bits from the upper half of the state, since the low bits of such a generator repeat
    // quickly: 0 gives -1, 256 gives 0, 511 gives 255/256.
    return float(int((s >> 16) & 511) - 256) / 256.0f;
  }
};

void normalize2(float v[2])
{
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  if (len == 0)
  {
    v[0] = 1;
    v[1] = 0;
    return;
  }
  v[0] = v[0] / len;
  v[1] = v[1] / len;
}

void normalize3(float v[3])
{
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len == 0)
  {
    v[0] = 1;
    v[1] = v[2] = 0;
    return;
  }
  v[0] = v[0] / len;
  v[1] = v[1] / len;
  v[2] = v[2] / len;
}

// Lattice cell and offsets of one coordinate. Coordinates too large (or not
// finite) for an integer cell fall into cell 0: floats that large have no
// fraction left anyway.
struct Lattice
{
  int b0, b1;
  float r0, r1;
};

Lattice lattice(float t)
{
  const float fl = std::floor(t);
  int cell = 0;
  // The bound keeps the int64_t conversion in range, and NaN fails it too. The mask also wraps
  // negative cells: t = -0.25 has floor -1, so b0 = 255, b1 = 0, r0 = 0.75 and r1 = -0.25.
  if (std::fabs(fl) < 4.0e18f)
    cell = int(int64_t(fl) & 255);
  Lattice l;
  l.b0 = cell;
  l.b1 = (cell + 1) & 255;
  l.r0 = std::isfinite(t) ? t - fl : 0.0f;
  l.r1 = l.r0 - 1;
  return l;
}

float s_curve(float t) { return float(double(t) * t * (3.0 - 2.0 * t)); }
} // namespace

void init_perlin_noise(int32_t seed)
{
  NoiseRandom rnd{uint32_t(seed)};
  PerlinNoiseTables &t = tables;
  // The order of draws decides the noise a seed yields: g1, g2, g3 for each entry, then the
  // shuffle from the same generator. Reordering them changes the output.
  for (int i = 0; i < PERLIN_B; ++i)
  {
    t.p[i] = i;
    t.g1[i] = rnd.draw();
    for (float &c : t.g2[i])
      c = rnd.draw();
    normalize2(t.g2[i]);
    for (float &c : t.g3[i])
      c = rnd.draw();
    normalize3(t.g3[i]);
  }
  for (int i = PERLIN_B - 1; i > 0; --i)
  {
    rnd.step();
    const int j = int((rnd.s >> 16) & 255);
    const int k = t.p[i];
    t.p[i] = t.p[j];
    t.p[j] = k;
  }
  // The tail repeats the front so that sums such as i + ly.b0, up to 255 + 255, need no mask. The
  // last two rounds read entries the first two wrote, so the loop must run upwards.
  for (int i = 0; i < PERLIN_B + 2; ++i)
  {
    t.p[PERLIN_B + i] = t.p[i];
    t.g1[PERLIN_B + i] = t.g1[i];
    t.g2[PERLIN_B + i][0] = t.g2[i][0];
    t.g2[PERLIN_B + i][1] = t.g2[i][1];
    for (int c = 0; c < 3; ++c)
      t.g3[PERLIN_B + i][c] = t.g3[i][c];
  }
}

const PerlinNoiseTables &perlin_noise_tables() { return tables; }

int noise_perm(unsigned index) { return tables.p[index & 255]; }

float perlin_noise1(float x)
{
  const Lattice l = lattice(x);
  const float sx = s_curve(l.r0);
  // At a whole x both r0 and sx are 0, so the noise is 0 on lattice points.
  const float u = l.r0 * tables.g1[tables.p[l.b0]];
  const float v = l.r1 * tables.g1[tables.p[l.b1]];
  return vecmath::lerp_by(sx, u, v);
}

float perlin_noise2(Point2 pt)
{
  const Lattice lx = lattice(pt.x), ly = lattice(pt.y);
  const int32_t *p = tables.p;
  const int i = p[lx.b0], j = p[lx.b1];
  const int b00 = p[i + ly.b0], b10 = p[j + ly.b0], b01 = p[i + ly.b1], b11 = p[j + ly.b1];
  const float sx = s_curve(lx.r0), sy = s_curve(ly.r0);
  auto corner = [&](int hash, float rx, float ry) {
    const float *g = tables.g2[hash];
    return rx * g[0] + ry * g[1];
  };
  const float a = vecmath::lerp_by(sx, corner(b00, lx.r0, ly.r0), corner(b10, lx.r1, ly.r0));
  const float b = vecmath::lerp_by(sx, corner(b01, lx.r0, ly.r1), corner(b11, lx.r1, ly.r1));
  return vecmath::lerp_by(sy, a, b);
}

float perlin_noise3(Point3 pt)
{
  const Lattice lx = lattice(pt.x), ly = lattice(pt.y), lz = lattice(pt.z);
  const int32_t *p = tables.p;
  const int i = p[lx.b0], j = p[lx.b1];
  const int b00 = p[i + ly.b0], b10 = p[j + ly.b0], b01 = p[i + ly.b1], b11 = p[j + ly.b1];
  const float sx = s_curve(lx.r0), sy = s_curve(ly.r0), sz = s_curve(lz.r0);
  auto corner = [&](int hash, float rx, float ry, float rz) {
    const float *g = tables.g3[hash];
    return rx * g[0] + ry * g[1] + rz * g[2];
  };
  auto plane = [&](int bz, float rz) {
    const float a = vecmath::lerp_by(sx, corner(p[b00 + bz], lx.r0, ly.r0, rz), corner(p[b10 + bz], lx.r1, ly.r0, rz));
    const float b = vecmath::lerp_by(sx, corner(p[b01 + bz], lx.r0, ly.r1, rz), corner(p[b11 + bz], lx.r1, ly.r1, rz));
    return vecmath::lerp_by(sy, a, b);
  };
  const float near = plane(lz.b0, lz.r0), far = plane(lz.b1, lz.r1);
  return vecmath::lerp_by(sz, near, far);
}

float turbulence3(Point3 v, float frequency)
{
  float sum = 0;
  // An infinite frequency would never halve below 1.
  if (!std::isfinite(frequency))
    return sum;
  // Each octave is weighted by 1 / f: frequency 4 sums f = 4, 2 and 1 with weights 1/4, 1/2 and 1.
  // Below 1 the result is 0.
  for (float f = frequency; f >= 1; f = f / 2)
    sum += std::fabs(perlin_noise3({v.x * f, v.y * f, v.z * f})) / f;
  return sum;
}
