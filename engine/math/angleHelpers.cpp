// Angle and arc comparisons, yaw/pitch about an up axis and the view-window
// clamp.
#include <math/tarsGeomTests.h>
#include <math/tarsVecMath.h>
#include "pointOps.h"

#include <algorithm>
#include <cmath>

using namespace vecmath;

namespace
{
constexpr float DEG_TO_RAD = 0.0174532924f;

// fmod leaves a value strictly between minus and plus one full turn, so a single correction brings
// it within half a turn: 4 becomes about -2.283.
float wrap_angle(float x)
{
  x = std::fmod(x, math_two_pi);
  if (x > math_pi)
    x -= math_two_pi;
  else if (x < -math_pi)
    x += math_two_pi;
  return x;
}

Point2 deg_arc(Point2 arc) { return {arc.x * DEG_TO_RAD, arc.y * DEG_TO_RAD}; }

// asin by the polynomial of the yaw/pitch helpers.
float asin_poly(float k)
{
  const float g = std::fabs(k);
  float z, x;
  if (g >= 0.5f)
  {
    // Uses asin(g) = pi/2 - 2 asin(sqrt((1 - g) / 2)), which keeps the polynomial's argument at or
    // below 0.5. For g = 1 it is 0 and the result is exactly pi/2.
    z = 0.5f - 0.5f * g;
    x = std::sqrt(z);
  }
  else
  {
    z = g * g;
    x = g;
  }
  const float p = x + x * z * (0.16666752f + z * (0.074953005f + z * (0.045470025f + z * (0.024181312f + z * 0.0421632f))));
  return std::copysign(g >= 0.5f ? math_half_pi - 2 * p : p, k);
}
} // namespace

bool float_equal_tol(float a, float b)
{
  const float diff = std::fabs(a - b);
  // The absolute bound serves small values; the relative one takes over for large ones, about
  // 1.2e-4 at 1000.
  return diff <= 1e-5f || diff <= std::max(std::fabs(a), std::fabs(b)) * 1.1920929e-7f;
}

bool angle_not_before(float a, float b)
{
  // One correction is enough only if the angles differ by less than three half turns. From 3 to -3
  // the difference is -6, which becomes 0.283, so b is not before a. A half turn either way counts
  // as true.
  float d = b - a;
  if (std::fabs(d) > math_pi)
    d += d > 0 ? -math_two_pi : math_two_pi;
  return d >= 0 || float_equal_tol(std::fabs(d), math_pi);
}

bool angle_not_before_deg(float a, float b) { return angle_not_before(a * DEG_TO_RAD, b * DEG_TO_RAD); }

bool angle_in_arc(Point2 arc, float a)
{
  // An arc whose end is not above its start runs through zero: {6, 1} holds 6.2 and 0.5 but not 3.
  // Both ends are excluded, and the angle must use the same range as the arc.
  if (arc.y > arc.x)
    return arc.x < a && a < arc.y;
  return a > arc.x || a < arc.y;
}

bool angle_in_arc_deg(Point2 arc, float a) { return angle_in_arc(deg_arc(arc), a * DEG_TO_RAD); }

bool arcs_overlap(Point2 a, Point2 b)
{
  if (float_equal_tol(a.x, b.x) && float_equal_tol(a.y, b.y))
    return false;
  return angle_in_arc(b, a.x) || angle_in_arc(b, a.y) || angle_in_arc(a, b.x) || angle_in_arc(a, b.y);
}

bool arcs_overlap_deg(Point2 a, Point2 b) { return arcs_overlap(deg_arc(a), deg_arc(b)); }

Point2 dir_to_yaw_pitch_frame(Point3 dir, Point3 up, Point3 fwd)
{
  const float k = dot(dir, up);
  // Straight along up there is no heading, so yaw is 0. This also keeps rounding above 1 away from
  // the square root in asin_poly.
  if (std::fabs(k) >= 1)
    return {0, k > 0 ? math_half_pi : (k < 0 ? -math_half_pi : 0.0f)};
  const float pitch = asin_poly(k);
  Point3 h = sub(dir, mul(up, k));
  const float hl2 = length_sq(h);
  h = hl2 < vec_len_guard ? Point3{0, 0, 1} : mul(h, 1.0f / std::sqrt(hl2));
  const Point3 c = cross(fwd, h);
  // The length gives the size of the sine and the up component its sign, so yaw covers both
  // directions.
  const float side = std::copysign(length(c), dot(c, up));
  return {fast_atan2(side, dot(h, fwd)), pitch};
}

Point3 yaw_pitch_frame_to_dir(Point2 yaw_pitch, Point3 up, Point3 fwd)
{
  // Yaw comes first, because the pitch axis is built from the turned direction.
  const Point3 turned = rotate(quat_from_unit_axis_angle_fast(up, yaw_pitch.x), fwd);
  // Raising toward up is a positive turn about turned x up.
  Point3 axis = cross(turned, up);
  axis = length(axis) > vec_len_guard ? normalize(axis) : Point3{0, 0, 1};
  return rotate(quat_from_unit_axis_angle_fast(axis, yaw_pitch.y), turned);
}

Point2 clamp_view_window(Point2 centre, Point3 dir, Point3 up, Point3 fwd, Point2 yaw_limits_deg,
  Point2 pitch_limits_deg)
{
  // The sign of a limit is dropped and its size capped at 90 degrees.
  auto limit = [](float deg) { return std::min(std::fabs(deg * DEG_TO_RAD), math_half_pi); };
  const float left = limit(yaw_limits_deg.x), right = limit(yaw_limits_deg.y);
  const float down = limit(pitch_limits_deg.x), upward = limit(pitch_limits_deg.y);
  const Point2 angles = dir_to_yaw_pitch_frame(dir, up, fwd);

  // Moves one centre coordinate so that value lies within [c - below, c + above].
  auto clamp_axis = [](float &c, float value, float below, float above) {
    // a is positive when value lies past the upper edge, b negative when it lies past the lower
    // one. With c = 0, both limits 0.5 and value 0.8, a is 0.3 and c moves to 0.3, just enough to
    // put value on the edge.
    const float a = wrap_angle(value - above - c), b = wrap_angle(value + below - c);
    if (a > 0 || b < 0)
      c = std::fabs(a) <= std::fabs(b) ? value - above : value + below;
  };
  clamp_axis(centre.x, angles.x, left, right);
  clamp_axis(centre.y, angles.y, down, upward);
  return centre;
}
