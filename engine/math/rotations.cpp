// Quaternion builders, axis/angle forms and the direction and frame
// conversions.
#include <math/tarsVecMath.h>
#include "pointOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vecmath;

namespace
{
struct HalfAngles
{
  float s[4], c[4];
};

HalfAngles half_angles(float a0, float a1 = 0, float a2 = 0, float a3 = 0)
{
  const float in[4] = {a0, a1, a2, a3};
  HalfAngles h;
  fast_sincos_half4(in, h.s, h.c);
  return h;
}

// R(q) of a unit quaternion, as TMatrix-ordered columns m[c][r].
void quat_to_columns(const Quat &q, float m[3][3])
{
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  m[0][0] = 1 - 2 * (y * y + z * z);
  m[0][1] = 2 * (x * y + w * z);
  m[0][2] = 2 * (x * z - w * y);
  m[1][0] = 2 * (x * y - w * z);
  m[1][1] = 1 - 2 * (x * x + z * z);
  m[1][2] = 2 * (y * z + w * x);
  m[2][0] = 2 * (x * z + w * y);
  m[2][1] = 2 * (y * z - w * x);
  m[2][2] = 1 - 2 * (x * x + y * y);
}
} // namespace

Matrix33 quat_to_matrix33(const Quat &q)
{
  Matrix33 out;
  quat_to_columns(q, out.m);
  return out;
}

void quat_rot_x(Quat &q, float angle)
{
  const HalfAngles h = half_angles(angle);
  q = {h.s[0], 0, 0, h.c[0]};
}

void quat_rot_y(Quat &q, float angle)
{
  const HalfAngles h = half_angles(angle);
  q = {0, h.s[0], 0, h.c[0]};
}

void quat_rot_z(Quat &q, float angle)
{
  const HalfAngles h = half_angles(angle);
  q = {0, 0, h.s[0], h.c[0]};
}

// The product of a turn by a about z and a turn by b about x; in the convention of vecmath::rotate
// the x turn acts first.
void quat_rot_zx(Quat &q, float a, float b)
{
  const HalfAngles h = half_angles(a, b);
  const float sa = h.s[0], ca = h.c[0], sb = h.s[1], cb = h.c[1];
  q = {ca * sb, sa * sb, sa * cb, ca * cb};
}

Quat quat_from_axis_angle(Point3 axis, float angle)
{
  float s, c;
  ::sincosf(angle * 0.5f, &s, &c);
  const Point3 v = mul(normalize(axis), s);
  return {v.x, v.y, v.z, c};
}

// The axis is used as given: a length other than 1 would carry over into the vector part and spoil
// the quaternion's unit length.
Quat quat_from_unit_axis_angle_fast(Point3 unit_axis, float angle)
{
  const HalfAngles h = half_angles(angle);
  return {unit_axis.x * h.s[0], unit_axis.y * h.s[0], unit_axis.z * h.s[0], h.c[0]};
}

// Returns true when the rotation is too close to none or to a full turn to define an axis; (1, 0,
// 0) then stands in. For (0, 0, 0.7071, 0.7071) the angle is 2 * acos(0.7071) = pi / 2, s is
// 0.7071 and the axis (0, 0, 1).
bool quat_to_axis_angle(const Quat &in, Point3 &axis, float &angle)
{
  Quat q = in;
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (len > 0)
    q = {q.x / len, q.y / len, q.z / len, q.w / len};
  if (q.w >= 1)
    angle = 0;
  else if (q.w > -1)
    angle = 2 * std::acos(q.w);
  else
    angle = math_two_pi;
  // Rounding can leave |w| a hair above 1; the root must not turn into NaN.
  const float s = std::sqrt(std::max(1 - q.w * q.w, 0.0f));
  if (s < 0.001f)
  {
    axis = {1, 0, 0};
    return true;
  }
  axis = {q.x / s, q.y / s, q.z / s};
  return false;
}

// Bank about x acts first, then attitude about z, then heading about y: the terms are the product
// of those three half-angle quaternions, heading leftmost.
Quat euler_to_quat(float heading, float attitude, float bank)
{
  const HalfAngles h = half_angles(heading, attitude, bank);
  const float sh = h.s[0], ch = h.c[0], sa = h.s[1], ca = h.c[1], sb = h.s[2], cb = h.c[2];
  return {
    sh * sa * cb + ch * ca * sb,
    sh * ca * cb + ch * sa * sb,
    ch * sa * cb - sh * ca * sb,
    ch * ca * cb - sh * sa * sb,
  };
}

Point2 dir_to_yaw_pitch(Point3 dir)
{
  const Point3 d = normalize(dir);
  constexpr float EPS = 1.1920929e-7f;
  const float f = std::sqrt(d.x * d.x + d.z * d.z);
  if (f < EPS)
    return {0, math_pi};
  const float pitch = std::atan(d.y / f);
  float yaw = std::fabs(d.z) >= EPS ? std::atan(d.x / d.z) : 0.0f;
  // atan covers just the half with z > 0, so the back half is turned by pi: (1, 0, -1) gives -pi /
  // 4 + pi = 3 pi / 4.
  if (d.z < 0)
    yaw += math_pi;
  return {yaw, pitch};
}

Point3 angles_to_dir(Point2 yaw_pitch)
{
  float sy, cy, sp, cp;
  ::sincosf(yaw_pitch.x, &sy, &cy);
  ::sincosf(yaw_pitch.y, &sp, &cp);
  // Yaw 0 and pitch 0 give +Z, and positive yaw turns toward +X.
  return {sy * cp, sp, cy * cp};
}

Quat dir_to_quat(Point3 dir)
{
  // Finds the turn taking +X onto dir, with no bank. dir need not be normalized, as atan2 depends
  // on ratios; the zero vector gives two zero angles and so no rotation.
  const float heading = atan2_or_zero(-dir.z, dir.x);
  const float attitude = atan2_or_zero(dir.y, std::sqrt(dir.x * dir.x + dir.z * dir.z));
  return euler_to_quat(heading, attitude, 0);
}

// forward becomes the x column unchanged, so it must have unit length. toward need only lie off
// forward's line: the y column is its part perpendicular to forward, normalized.
Quat frame_to_quat(Point3 forward, Point3 toward)
{
  const Point3 zc = normalize(cross(forward, toward));
  const Point3 yc = normalize(cross(zc, forward));
  const float frame[3][3] = {{forward.x, forward.y, forward.z}, {yc.x, yc.y, yc.z}, {zc.x, zc.y, zc.z}};
  // m(r, c): component r of column c.
  auto m = [&](int r, int c) { return frame[c][r]; };

  // The four square-root forms, led by w, x, y, z in turn; each gives the
  // other three components from sums of off-diagonal pairs.
  const float lead_sq[4] = {
    1 + m(0, 0) + m(1, 1) + m(2, 2),
    1 + m(0, 0) - m(1, 1) - m(2, 2),
    1 - m(0, 0) + m(1, 1) - m(2, 2),
    1 - m(0, 0) - m(1, 1) + m(2, 2),
  };
  // The four lead_sq values add up to 4, so for a finite frame at least one of them is 1 or more.
  Quat best{};
  float best_err = std::numeric_limits<float>::infinity();
  for (int form = 0; form < 4; ++form)
  {
    if (!(lead_sq[form] > 0))
      continue;
    for (float sign : {1.0f, -1.0f})
    {
      const float lead = sign * 0.5f * std::sqrt(lead_sq[form]);
      // Off-diagonal pairs combine to 4 times a product of two components: m(2, 1) - m(1, 2) =
      // 4xw, and k = 1 / (4w) leaves x.
      const float k = 0.25f / lead;
      Quat q;
      switch (form)
      {
        case 0: q = {(m(2, 1) - m(1, 2)) * k, (m(0, 2) - m(2, 0)) * k, (m(1, 0) - m(0, 1)) * k, lead}; break;
        case 1: q = {lead, (m(0, 1) + m(1, 0)) * k, (m(0, 2) + m(2, 0)) * k, (m(2, 1) - m(1, 2)) * k}; break;
        case 2: q = {(m(0, 1) + m(1, 0)) * k, lead, (m(1, 2) + m(2, 1)) * k, (m(0, 2) - m(2, 0)) * k}; break;
        default: q = {(m(0, 2) + m(2, 0)) * k, (m(1, 2) + m(2, 1)) * k, lead, (m(1, 0) - m(0, 1)) * k}; break;
      }
      float rebuilt[3][3];
      quat_to_columns(q, rebuilt);
      float err = 0;
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
        {
          const float diff = rebuilt[c][r] - frame[c][r];
          err += diff * diff;
        }
      // Keeps the form that rebuilds the frame most closely. The strict comparison leaves the
      // earlier candidate in place on a tie.
      if (err < best_err)
      {
        best_err = err;
        best = q;
      }
    }
  }
  return best;
}
