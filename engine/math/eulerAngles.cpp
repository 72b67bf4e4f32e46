// Euler angles of quaternions and matrices, turns about one axis and the
// angle between two vectors.
#include <math/tarsVecMath.h>
#include "pointOps.h"

#include <algorithm>
#include <cmath>

using namespace vecmath;

void quat_to_euler(const Quat &q, float &heading, float &attitude, float &bank)
{
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  // Half the sine of the attitude, so it reaches 0.5 in size when the attitude is a quarter turn.
  const float test = x * y + z * w;
  // Near a quarter turn heading and bank turn about the same axis and cannot be told apart. Bank
  // is set to 0 and heading carries the whole turn.
  if (test >= 0.49999f)
  {
    heading = 2 * std::atan2(x, w);
    attitude = math_half_pi;
    bank = 0;
    return;
  }
  if (test <= -0.49999f)
  {
    heading = -2 * std::atan2(x, w);
    attitude = -math_half_pi;
    bank = 0;
    return;
  }
  heading = atan2_or_zero(w * y - z * x, 0.5f - y * y - z * z);
  // The branches above keep 2 * test inside (-1, 1), the range asin needs.
  attitude = std::asin(2 * test);
  bank = atan2_or_zero(w * x - z * y, 0.5f - x * x - z * z);
}

void quat_to_euler_fast(const Quat &q, float &heading, float &attitude, float &bank)
{
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  // Twice the value tested in quat_to_euler, hence the doubled threshold 0.99998.
  const float e = 2 * (w * z + x * y);
  const float ys[4] = {w * y - z * x, e, w * x - z * y, x};
  // The second lane finds the attitude by tan(t/2) = sin t / (1 + cos t) and is doubled later. For
  // e = 0.6 it is atan2(0.6, 1.8) = 0.3217, giving 0.6435. The max keeps rounding from making the
  // root's argument negative.
  const float xs[4] = {0.5f - y * y - z * z, 1 + std::sqrt(std::max(1 - e * e, 0.0f)), 0.5f - x * x - z * z, w};
  float a[4];
  fast_atan2_4(ys, xs, a);
  if (e >= 0.99998f)
  {
    heading = 2 * a[3];
    attitude = math_half_pi;
    bank = 0;
  }
  else if (e <= -0.99998f)
  {
    heading = -2 * a[3];
    attitude = -math_half_pi;
    bank = 0;
  }
  else
  {
    heading = a[0];
    attitude = 2 * a[1];
    bank = a[2];
  }
}

void matrix_to_euler(const TMatrix &tm, float &heading, float &attitude, float &bank)
{
  // Normalizing removes scale, so a0.y can be read as the sine of the attitude.
  const Point3 a0 = normalize(column(tm, 0)), a1 = normalize(column(tm, 1)), a2 = normalize(column(tm, 2));
  if (a0.y >= 1)
  {
    heading = atan2_or_zero(a2.x, a2.z);
    attitude = math_half_pi;
    bank = 0;
  }
  else if (a0.y <= -1)
  {
    heading = -atan2_or_zero(a2.x, a2.z);
    attitude = -math_half_pi;
    bank = 0;
  }
  else
  {
    heading = atan2_or_zero(-a0.z, a0.x);
    attitude = std::asin(a0.y);
    bank = atan2_or_zero(-a2.y, a1.y);
  }
}

float angle_between(Point3 a, Point3 b)
{
  const Point3 na = normalize(a), nb = normalize(b);
  // Unlike acos of the dot product, this stays accurate near 0 and pi. The result has no sign.
  return std::atan2(length(cross(na, nb)), dot(na, nb));
}

float matrix_axis_angle(const TMatrix &tm, int axis)
{
  if (axis < 1 || axis > 3)
    return 0;
  const Point3 cols[3] = {normalize(column(tm, 0)), normalize(column(tm, 1)), normalize(column(tm, 2))};
  // Per axis: the component that the projection drops, then the primary and
  // fallback columns measured against the unit axes of the same index.
  struct Choice
  {
    int dropped, primary, fallback;
  };
  // For axis 1, x is dropped and column 2 is measured against z; a turn of 30 degrees about x
  // gives 0.5236, whichever way it goes.
  static constexpr Choice CHOICES[3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
  const Choice &ch = CHOICES[axis - 1];
  auto projected = [&](int col) {
    float v[3] = {cols[col].x, cols[col].y, cols[col].z};
    v[ch.dropped] = 0;
    return normalize(Point3{v[0], v[1], v[2]});
  };
  int ref_index = ch.primary;
  Point3 u = projected(ch.primary);
  // The primary column lies along the dropped axis and leaves nothing to measure, so another
  // column and its own unit axis are used.
  if (length(u) < 1e-4f)
  {
    ref_index = ch.fallback;
    u = projected(ch.fallback);
  }
  float r[3] = {0, 0, 0};
  r[ref_index] = 1;
  const Point3 ref{r[0], r[1], r[2]};
  return std::atan2(length(cross(u, ref)), dot(u, ref));
}
