// Determinant, inverses and reflection of 4x4 matrices. Everything is
// computed in float64 from the (widened) elements.
#include <math/tarsVecMath.h>

#include <cmath>
#include <type_traits>

namespace
{
struct Cofactors
{
  double c[4][4];
  double det;
};

template <class M>
double element(const M &m, int r, int c)
{
  return double(m.m[r][c]);
}

// Signed 3x3 minor of element (r, c).
template <class M>
double cofactor(const M &m, int r, int c)
{
  // The three rows and columns left after dropping r and c; r = 1 gives rows 0, 2, 3.
  int rows[3], cols[3];
  for (int i = 0, k = 0; i < 4; ++i)
    if (i != r)
      rows[k++] = i;
  for (int i = 0, k = 0; i < 4; ++i)
    if (i != c)
      cols[k++] = i;
  auto e = [&](int i, int j) { return element(m, rows[i], cols[j]); };
  const double minor = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                       e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                       e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  return ((r + c) & 1) ? -minor : minor;
}

template <class M>
double determinant(const M &m)
{
  double det = 0;
  for (int c = 0; c < 4; ++c)
    det += element(m, 0, c) * cofactor(m, 0, c);
  return det;
}

constexpr double SINGULAR_LIMIT = double(1e-15f);

// The transposed cofactor matrix over det; false when det is too small.
template <class M, class Out, class Det>
bool invert(const M &m, Out &out, Det &det_out)
{
  const double det = determinant(m);
  // Written as a negated test so that a NaN determinant fails too. On failure neither out nor
  // det_out is written, so callers must check the result before reading them.
  if (!(std::fabs(det) >= SINGULAR_LIMIT))
    return false;
  const double inv = 1.0 / det;
  // Built apart from out so that out may be the same matrix as m: cofactor reads m up to the last
  // element.
  Out result;
  using T = std::remove_cvref_t<decltype(result.m[0][0])>;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      result.m[c][r] = T(cofactor(m, r, c) * inv);
  out = result;
  det_out = Det(det);
  return true;
}
} // namespace

double det44(const Matrix44 &m) { return determinant(m); }

bool is_invertible44(const Matrix44 &m) { return std::fabs(det44(m)) > SINGULAR_LIMIT; }

bool inverse44(const Matrix44 &m, Matrix44 &out, float &det) { return invert(m, out, det); }

bool inverse44d(const Matrix44D &m, Matrix44D &out, double &det) { return invert(m, out, det); }

void inverse44_or_identity(Matrix44 &out, const Matrix44 &m)
{
  float det;
  if (!inverse44(m, out, det))
    out = matrix44_identity;
}

// Translation sits in row 3, for row vectors. The normal (x, y, z) must have unit length, or the
// result is no pure reflection. Plane (0, 1, 0, -2) is y = 2: a point at y = 5 maps to 5 * (1 - 2)
// + 4 = -1, as far below the plane as it was above.
void reflection44(Matrix44 &out, Point4 plane)
{
  const float a = plane.x, b = plane.y, c = plane.z, d = plane.w;
  out = {{
    {1 - 2 * a * a, -2 * a * b, -2 * a * c, 0},
    {-2 * a * b, 1 - 2 * b * b, -2 * b * c, 0},
    {-2 * a * c, -2 * b * c, 1 - 2 * c * c, 0},
    {-2 * a * d, -2 * b * d, -2 * c * d, 1},
  }};
}
