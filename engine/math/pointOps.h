#pragma once
// Component arithmetic on the plain math types for the math library's own
// sources. Kept out of the public headers so the script classes can define
// their own operators without clashing.
#include <math/tarsMathConst.h>

#include <cmath>

namespace vecmath
{
// a at s = 0, b at s = 1.
inline float lerp_by(float s, float a, float b) { return a + s * (b - a); }
inline Point3 add(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Point3 sub(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Point3 mul(Point3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 cross(Point3 a, Point3 b)
{
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length_sq(Point3 a) { return dot(a, a); }
inline float length(Point3 a) { return std::sqrt(length_sq(a)); }
// Not longer than the guard: the zero vector.
inline Point3 normalize(Point3 a)
{
  const float len = length(a);
  return len > vec_len_guard ? mul(a, 1.0f / len) : Point3{};
}

inline float dot(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
inline Point2 sub(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }

inline Point3 column(const TMatrix &tm, int c) { return {tm.m[c][0], tm.m[c][1], tm.m[c][2]}; }

// v rotated by the unit quaternion q: t = 2 (q.xyz x v); v + q.w t + q.xyz x t.
inline Point3 rotate(const Quat &q, Point3 v)
{
  const Point3 qv{q.x, q.y, q.z};
  const Point3 t = mul(cross(qv, v), 2.0f);
  return add(add(v, mul(t, q.w)), cross(qv, t));
}

// atan2 with atan2(0, 0) taken as 0.
inline float atan2_or_zero(float y, float x) { return (y != 0 || x != 0) ? std::atan2(y, x) : 0.0f; }
} // namespace vecmath
