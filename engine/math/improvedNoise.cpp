// Four-dimensional improved gradient noise over the reference permutation.
#include <math/tarsNoise.h>
#include "pointOps.h"

#include <cmath>
#include <cstdint>

namespace
{
constexpr uint8_t REFERENCE_PERMUTATION[256] = {
  151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37,
  240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177,
  33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146,
  158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25,
  63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100,
  109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206,
  59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153,
  101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246,
  97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192,
  214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114,
  67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180};

// The permutation twice in a row, so chained lookups never wrap.
struct DoubledPermutation
{
  uint8_t v[512];
  constexpr DoubledPermutation() : v()
  {
    for (int i = 0; i < 512; ++i)
      v[i] = REFERENCE_PERMUTATION[i & 255];
  }
};
constexpr DoubledPermutation P;

float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
// One of 32 gradients (+-a, +-b, +-c with one offset dropped): bits 3..4
// pick the dropped offset, bits 2, 1, 0 the signs of the other three.
float grad(int hash, float x, float y, float z, float w)
{
  const int h = hash & 31;
  float a = y, b = z, c = w; // x dropped
  switch (h >> 3)
  {
    case 1: a = w, b = x, c = y; break; // z dropped
    case 2: a = z, b = w, c = x; break; // y dropped
    case 3: a = x, b = y, c = z; break; // w dropped
  }
  return ((h & 4) ? a : -a) + ((h & 2) ? b : -b) + ((h & 1) ? c : -c);
}

struct Cell
{
  int i;
  float f;
};

Cell cell(float t)
{
  const float fl = std::floor(t);
  Cell c{0, 0};
  if (std::fabs(fl) < 4.0e18f)
    c.i = int(int64_t(fl) & 255);
  if (std::isfinite(t))
    c.f = t - fl;
  return c;
}
} // namespace

float improved_noise4(float x, float y, float z, float w)
{
  const Cell cx = cell(x), cy = cell(y), cz = cell(z), cw = cell(w);
  // Corner k has offset bit 0 along x, bit 1 along y, bit 2 along z, bit 3 along w.
  float v[16];
  for (int k = 0; k < 16; ++k)
  {
    const int dx = k & 1, dy = (k >> 1) & 1, dz = (k >> 2) & 1, dw = (k >> 3) & 1;
    const int h = P.v[P.v[P.v[P.v[cx.i + dx] + cy.i + dy] + cz.i + dz] + cw.i + dw];
    v[k] = grad(h, cx.f - float(dx), cy.f - float(dy), cz.f - float(dz), cw.f - float(dw));
  }
  const float fades[4] = {fade(cx.f), fade(cy.f), fade(cz.f), fade(cw.f)};
  // Blend along x, then y, z and w, halving the corner set each time.
  for (int axis = 0, n = 16; axis < 4; ++axis, n /= 2)
    for (int k = 0; k < n / 2; ++k)
      v[k] = vecmath::lerp_by(fades[axis], v[2 * k], v[2 * k + 1]);
  return v[0];
}
