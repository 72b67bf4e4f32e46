// Box, triangle, sphere, cylinder and capsule tests.
#include <math/tarsGeomTests.h>
#include "pointOps.h"

#include <algorithm>
#include <cmath>

using namespace vecmath;

namespace
{
float cross2(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }

// Inside or on the edges of a screen triangle, whichever its winding.
bool in_triangle2(Point2 p, Point2 a, Point2 b, Point2 c)
{
  const float e0 = cross2(sub(b, a), sub(p, a));
  const float e1 = cross2(sub(c, b), sub(p, b));
  const float e2 = cross2(sub(a, c), sub(p, c));
  return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

// Squared distance from a point to a triangle: the closest point over the
// regions of the triangle's (s, t) parameter plane.
float point_triangle_dist_sq(Point3 t0, Point3 t1, Point3 t2, Point3 p)
{
  const Point3 e0 = sub(t1, t0), e1 = sub(t2, t0), diff = sub(t0, p);
  const float a = dot(e0, e0), b = dot(e0, e1), c = dot(e1, e1);
  const float d = dot(e0, diff), e = dot(e1, diff), f = dot(diff, diff);
  const float det = std::fabs(a * c - b * b);
  float s = b * e - c * d, t = b * d - a * e;
  auto general = [&](float ss, float tt) { return ss * (a * ss + b * tt + 2 * d) + tt * (b * ss + c * tt + 2 * e) + f; };
  // Closest point on the edge t = 0 (s in [0, 1]) and on s = 0 (t in [0, 1]).
  auto edge_s = [&]() { return d >= 0 ? f : (-d >= a ? a + 2 * d + f : d * (-d / a) + f); };
  auto edge_t = [&]() { return e >= 0 ? f : (-e >= c ? c + 2 * e + f : e * (-e / c) + f); };
  // The edge s + t = 1, from the corner T1 (s = 1) to T2 (t = 1).
  auto edge_st = [&]() {
    const float numer = c + e - b - d;
    if (numer <= 0)
      return c + 2 * e + f;
    const float denom = a - 2 * b + c;
    if (numer >= denom)
      return a + 2 * d + f;
    const float ss = numer / denom;
    return general(ss, 1 - ss);
  };

  if (s + t <= det)
  {
    if (s < 0)
      return (t < 0 && d < 0) ? edge_s() : edge_t(); // regions 4 and 3
    if (t < 0)
      return edge_s(); // region 5
    const float inv = det > vec_len_guard ? 1.0f / det : 0.0f; // region 0
    s *= inv;
    t *= inv;
    return general(s, t);
  }
  if (s < 0) // region 2
  {
    const float tmp0 = b + d, tmp1 = c + e;
    if (tmp1 > tmp0)
      return edge_st();
    return tmp1 <= 0 ? c + 2 * e + f : edge_t();
  }
  if (t < 0) // region 6
  {
    const float tmp0 = b + e, tmp1 = a + d;
    if (tmp1 > tmp0)
      return edge_st();
    return tmp1 <= 0 ? a + 2 * d + f : edge_s();
  }
  return edge_st(); // region 1
}

// The capsule's axis frame: unit pair u, v perpendicular to d. Half-way
// vector between d and a fixed direction, reflected (a Householder turn
// taking the fixed axes onto d's frame).
struct AxisFrame
{
  Point3 d, u, v;
  float len;
};

AxisFrame axis_frame(Point3 start, Point3 end)
{
  AxisFrame fr;
  const Point3 axis = sub(end, start);
  fr.len = std::sqrt(std::max(length_sq(axis), 0.1f));
  fr.d = mul(axis, 1.0f / fr.len);
  const Point3 dn = normalize(fr.d);
  Point3 half = add(dn, Point3{0, 0, 1});
  if (length(half) < 1e-9f)
    half = {0, 1, 0};
  half = normalize(half);
  // Reflection through the plane normal to half maps (0, 0, 1) to -dn and
  // keeps the images of (1, 0, 0) and (0, 1, 0) perpendicular to dn.
  auto reflect = [&](Point3 x) { return sub(x, mul(half, 2 * dot(x, half))); };
  fr.u = reflect({1, 0, 0});
  fr.v = reflect({0, 1, 0});
  return fr;
}
} // namespace

bool point_in_projected_box(Point2 p, const Box3 &box, const Matrix44 &m)
{
  const Point3 &lo = box.lim[0], &hi = box.lim[1];
  if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z)
    return false;
  constexpr float BOUND = 8.5070587e37f;
  Point2 screen[8];
  Point2 rmin{BOUND, BOUND}, rmax{-BOUND, -BOUND};
  for (int i = 0; i < 8; ++i)
  {
    const float x = box.lim[i & 1].x, y = box.lim[(i >> 1) & 1].y, z = box.lim[(i >> 2) & 1].z;
    const float X = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
    const float Y = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
    float W = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
    if (W == 0)
      W = 1;
    screen[i] = {X / W, Y / W};
    rmin = {std::min(rmin.x, screen[i].x), std::min(rmin.y, screen[i].y)};
    rmax = {std::max(rmax.x, screen[i].x), std::max(rmax.y, screen[i].y)};
  }
  if (!(p.x >= rmin.x && p.x <= rmax.x && p.y >= rmin.y && p.y <= rmax.y))
    return false;
  const Point3 c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
  if (c.x * m.m[0][3] + c.y * m.m[1][3] + c.z * m.m[2][3] + m.m[3][3] < 0)
    return false;
  // Corners of each face in order around it (corner bit 0: x, 1: y, 2: z).
  static constexpr int FACES[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  for (const auto &f : FACES)
    if (in_triangle2(p, screen[f[0]], screen[f[1]], screen[f[2]]) ||
        in_triangle2(p, screen[f[0]], screen[f[2]], screen[f[3]]))
      return true;
  return false;
}

bool triangle_sphere_test(Point3 t0, Point3 t1, Point3 t2, const Sphere3 &sphere)
{
  return std::fabs(point_triangle_dist_sq(t0, t1, t2, sphere.c)) < sphere.r2;
}

bool triangle_sphere_test3(const Point3 tri[3], const Sphere3 &sphere)
{
  return triangle_sphere_test(tri[0], tri[1], tri[2], sphere);
}

bool segment_cylinder_test(Point3 a, Point3 b, Point3 u, Point3 v, Point3 o, Point3 d, float r, float len)
{
  const Point2 A{dot(a, u), dot(a, v)};
  const Point2 E = sub(Point2{dot(b, u), dot(b, v)}, A);
  const float w = dot(E, E);
  const Point3 ab = sub(b, a);
  const float step = std::max(length(ab), 0.01f);
  // Axial advance per unit of distance along the edge.
  const float k = dot(ab, d) / step;
  const float a_axial = dot(sub(a, o), d);
  auto axial_hit = [&](float t) {
    const float s = a_axial + k * t;
    return s > 0 && s < len;
  };
  const Point2 R = sub(Point2{dot(o, u), dot(o, v)}, A);
  // An edge along the axis hits only when it also runs within the radius.
  if (w < 1.1920929e-7f)
    return dot(R, R) <= r * r && axial_hit(0);

  const float g = dot(E, R);
  float G = g * g / w;
  const float h = dot(R, R) - G;
  if (h > r * r)
    return false;
  const float c = std::sqrt(r * r - h);
  G = std::copysign(std::sqrt(G), g);
  const float t2 = G + c, t1 = G - c;
  if (t2 < 0 || w < std::fabs(t1) * t1)
    return false;
  if (t1 >= 0)
    return axial_hit(t1);
  if (w <= t2 * t2)
  {
    const float b_axial = dot(sub(b, o), d);
    return std::max(a_axial, b_axial) > 0 && std::min(a_axial, b_axial) < len;
  }
  return axial_hit(t2);
}

bool capsule_triangle_test(Point3 t0, Point3 t1, Point3 t2, Point3 axis_start, Point3 axis_end, float r)
{
  const AxisFrame fr = axis_frame(axis_start, axis_end);
  if (segment_cylinder_test(t0, t1, fr.u, fr.v, axis_start, fr.d, r, fr.len) ||
      segment_cylinder_test(t0, t2, fr.u, fr.v, axis_start, fr.d, r, fr.len) ||
      segment_cylinder_test(t1, t2, fr.u, fr.v, axis_start, fr.d, r, fr.len))
    return true;
  // No edge reaches the cylinder: a hit needs the axis to pierce the
  // triangle itself.
  const Point3 n = normalize(cross(sub(t2, t0), sub(t1, t0)));
  const Point3 centroid = mul(add(add(t0, t1), t2), 0.333f);
  const float nd = dot(n, fr.d);
  if (!(std::fabs(nd) > vec_len_guard))
    return false;
  const float along = -dot(sub(axis_start, centroid), n) / nd;
  if (!(along > 0 && along < fr.len))
    return false;
  const Point3 x = add(axis_start, mul(fr.d, along));
  // Inside when x sits on the inner side of all three edges.
  const Point3 c0 = cross(sub(t1, t0), sub(x, t0)), c1 = cross(sub(t2, t1), sub(x, t1)),
               c2 = cross(sub(t0, t2), sub(x, t2));
  const float s0 = dot(c0, n), s1 = dot(c1, n), s2 = dot(c2, n);
  return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

bool capsule_segment_test(Point3 p, Point3 q, Point3 axis_start, Point3 axis_end, float r)
{
  const AxisFrame fr = axis_frame(axis_start, axis_end);
  return segment_cylinder_test(p, q, fr.u, fr.v, axis_start, fr.d, r, fr.len);
}
