// The module's eleven functions: Euler angles, directions, quaternions and
// matrices converted into each other (three through the engine's own
// conversions), quaternion interpolation, the clamped range map and the
// signed angle.
#include "mathBinding.h"

#include <bindNuvelEx/sqglueTable.h>
#include <math/tarsVecMath.h>

#include <cmath>
#include <cstring>

namespace tarskmath
{

TMatrix quat_scaled_rotation(const Quat &q)
{
  // The off-diagonal terms of R(q); the diagonal as 2(w^2 + c^2) - 1, which
  // keeps the scale of a quaternion that is not unit length.
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  TMatrix m;
  m.m[0][0] = 2 * (w * w + x * x) - 1;
  m.m[0][1] = 2 * (x * y + w * z);
  m.m[0][2] = 2 * (x * z - w * y);
  m.m[1][0] = 2 * (x * y - w * z);
  m.m[1][1] = 2 * (w * w + y * y) - 1;
  m.m[1][2] = 2 * (y * z + w * x);
  m.m[2][0] = 2 * (x * z + w * y);
  m.m[2][1] = 2 * (y * z - w * x);
  m.m[2][2] = 2 * (w * w + z * z) - 1;
  return m;
}

namespace
{
Point3 matrix_to_euler_fn(const TMatrix &m)
{
  Point3 e;
  matrix_to_euler(m, e.x, e.y, e.z);
  return e;
}

Quat euler_to_quat_fn(const Point3 &e) { return euler_to_quat(e.x, e.y, e.z); }

Quat dir_to_quat_fn(const Point3 &d) { return dir_to_quat(d); }

Point3 quat_to_euler_fn(const Quat &q)
{
  Point3 e;
  quat_to_euler(q, e.x, e.y, e.z);
  return e;
}

// The engine's R(q) (diagonal 1 - 2(b^2 + c^2)); no translation.
TMatrix quat_to_matrix_fn(const Quat &q)
{
  const Matrix33 r = quat_to_matrix33(q);
  TMatrix m;
  std::memcpy(m.m, r.m, sizeof r.m);
  return m;
}

TMatrix make_tm_quat_fn(const Quat &q)
{
  if (q.x == 0 && q.y == 0 && q.z == 0 && q.w == 0)
    return tmatrix_identity;
  return quat_scaled_rotation(q);
}

float inverse_or_zero(float len) { return len > vec_len_guard ? 1.0f / len : 0.0f; }

Quat quat_rotation_arc_fn(const Point3 &from, const Point3 &to)
{
  Point3 a = normalized(from), b = normalized(to);
  float d = a.x * b.x + a.y * b.y + a.z * b.z;
  if (d >= -0.9999f)
  {
    float s = std::sqrt(2 * d + 2);
    float r = inverse_or_zero(s);
    Point3 c = cross_product(a, b);
    return {c.x * r, c.y * r, c.z * r, s * 0.5f};
  }
  // Nearly opposite: a half turn about an axis perpendicular to a.
  Point3 axis = std::fabs(a.z) > 0.7071067811865476f ? Point3{0, -a.z, a.y} : Point3{-a.y, a.x, 0};
  float r = inverse_or_zero(std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z));
  return {axis.x * r, axis.y * r, axis.z * r, 0};
}

Quat qinterp_fn(const Quat &a, const Quat &bq, float t)
{
  Quat b = bq;
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  auto blend = [](const Quat &p, float sp, const Quat &q, float sq) {
    return Quat{p.x * sp + q.x * sq, p.y * sp + q.y * sq, p.z * sp + q.z * sq, p.w * sp + q.w * sq};
  };
  if (d >= 0.9999f)
    return blend(a, 1 - t, b, t); // a + t (b - a)
  if (d <= -0.9999f)
    return blend(b, t, a, t - 1); // t (b + a) - a
  if (d < 0)
  {
    // The shorter arc.
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  float theta = std::acos(d);
  float inv = 1.0f / std::sin(theta);
  return blend(a, std::sin((1 - t) * theta) * inv, b, std::sin(t * theta) * inv);
}

// v mapped from [a, b] to [c, d], clamped at both ends.
float cvt_fn(float v, float a, float b, float c, float d)
{
  auto lerp = [](float x, float from, float width, float lo, float hi) {
    // A range narrower than the guard adds nothing.
    return std::fabs(width) <= vec_len_guard ? lo : lo + (x - from) * (hi - lo) / width;
  };
  if (a <= b)
  {
    if (v <= a)
      return c;
    if (v >= b)
      return d;
    return lerp(v, a, b - a, c, d);
  }
  if (v <= b)
    return d;
  if (v >= a)
    return c;
  return lerp(v, b, a - b, d, c);
}

TMatrix make_tm_axis_fn(const Point3 &axis, float angle)
{
  float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (len == 0)
    return tmatrix_identity;
  Point3 n{axis.x / len, axis.y / len, axis.z / len};
  float s = 0, c = 0;
  sincosf(angle, &s, &c);
  float t = 1 - c;
  TMatrix m;
  m.m[0][0] = c + t * n.x * n.x;
  m.m[0][1] = t * n.x * n.y + s * n.z;
  m.m[0][2] = t * n.x * n.z - s * n.y;
  m.m[1][0] = t * n.x * n.y - s * n.z;
  m.m[1][1] = c + t * n.y * n.y;
  m.m[1][2] = t * n.y * n.z + s * n.x;
  m.m[2][0] = t * n.x * n.z + s * n.y;
  m.m[2][1] = t * n.y * n.z - s * n.x;
  m.m[2][2] = c + t * n.z * n.z;
  return m;
}

float norm_s_ang_fn(float angle)
{
  float r = std::fmod(angle, math_two_pi);
  if (r > math_pi)
    return r - math_two_pi;
  if (r < -math_pi)
    return r + math_two_pi;
  return r;
}
} // namespace

void bind_functions(Sqglue::Table &exports)
{
  exports.BindFunc("matrix_to_euler", &matrix_to_euler_fn)
    .BindFunc("euler_to_quat", &euler_to_quat_fn)
    .BindFunc("dir_to_quat", &dir_to_quat_fn)
    .BindFunc("quat_to_euler", &quat_to_euler_fn)
    .BindFunc("quat_to_matrix", &quat_to_matrix_fn)
    .BindFunc("quat_rotation_arc", &quat_rotation_arc_fn)
    .BindFunc("qinterp", &qinterp_fn)
    .BindFunc("cvt", &cvt_fn)
    .BindFunc("make_tm_quat", &make_tm_quat_fn)
    .BindFunc("make_tm_axis", &make_tm_axis_fn)
    .BindFunc("norm_s_ang", &norm_s_ang_fn);
}

} // namespace tarskmath
