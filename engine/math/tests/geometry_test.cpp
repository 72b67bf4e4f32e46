/*
 * Checks the box, triangle, cylinder and capsule hit tests, then the angle comparisons, the yaw
 * and pitch conversions and the clamping of a view window, against results worked out by hand. The
 * tests share no mutable state, so their order does not matter. The direction tests have the frame
 * UP, FWD in common, and dir_at gives their reference directions from plain trigonometry,
 * independently of the functions under test.
 */
#include <math/tarsGeomTests.h>
#include <math/tarsVecMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
constexpr Point3 UP{0, 1, 0}, FWD{1, 0, 0};

// Under up (0, 1, 0) and forward (1, 0, 0) a positive yaw turns toward -Z.
Point3 dir_at(double yaw, double pitch)
{
  return {float(std::cos(pitch) * std::cos(yaw)), float(std::sin(pitch)), float(-std::cos(pitch) * std::sin(yaw))};
}

// A perspective-like matrix for row vectors: w = z, so points at z > 0 are
// in front.
Matrix44 perspective_z()
{
  // X = x, Y = y and W = z, so corners project to x / z and y / z. Column 2 can stay zero because
  // point_in_projected_box never reads it.
  Matrix44 m = matrix44_zero;
  m.m[0][0] = 1;
  m.m[1][1] = 1;
  m.m[2][3] = 1;
  return m;
}
} // namespace

TEST(ProjectedBox, Table)
{
  const Box3 front{{{-1, -1, 4}, {1, 1, 6}}};
  const Box3 behind{{{-1, -1, -6}, {1, 1, -4}}};
  const Box3 empty{{{1, -1, 4}, {-1, 1, 6}}};
  struct Case
  {
    const char *what;
    Point2 p;
    Box3 box;
    Matrix44 m;
    bool hit;
  };
  // The near face at z = 4 projects to 1 / 4 = 0.25 and the far one to 1 / 6, so 0.24 hits and 0.3
  // misses. The box behind also projects around (0, 0) and is rejected by the negative W of its
  // centre.
  const Case cases[] = {
    {"centre of a box in front", {0, 0}, front, perspective_z(), true},
    {"near its projected edge", {0.24f, -0.24f}, front, perspective_z(), true},
    {"outside the projected rectangle", {0.3f, 0}, front, perspective_z(), false},
    {"empty box", {0, 0}, empty, perspective_z(), false},
    {"box behind the viewer", {0, 0}, behind, perspective_z(), false},
    {"identity projection, outside", {0.6f, 0.5f}, box3_unit, matrix44_identity, false},
    {"identity projection, on a face", {0.25f, -0.4f}, box3_unit, matrix44_identity, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(point_in_projected_box(c.p, c.box, c.m), c.hit) << c.what;
}

TEST(TriangleSphere, RegionsOfTheTriangle)
{
  const Point3 tri[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  struct Case
  {
    const char *what;
    Point3 centre;
    float dist_sq; // worked out from the geometry
  };
  // Distances follow from the nearest feature: (6, -1, 0) to corner (4, 0, 0) is 4 + 1 = 5, and
  // (3, 3, 0) to the long edge at (2, 2, 0) is 1 + 1 = 2.
  const Case cases[] = {
    {"above the interior", {1, 1, 2}, 4},
    {"beyond corner 0", {-3, -4, 0}, 25},
    {"beyond corner 1", {6, -1, 0}, 5},
    {"beyond corner 2", {-1, 7, 0}, 10},
    {"beside edge 0-1", {2, -3, 1}, 10},
    {"beside edge 0-2", {-2, 1, 0}, 4},
    {"beside the long edge", {3, 3, 0}, 2},
  };
  for (const Case &c : cases)
  {
    // Just above and just below the distance.
    const float r_out = std::sqrt(c.dist_sq) * 0.999f, r_in = std::sqrt(c.dist_sq) * 1.001f;
    EXPECT_FALSE(triangle_sphere_test3(tri, Sphere3{c.centre, r_out, r_out * r_out})) << c.what;
    EXPECT_TRUE(triangle_sphere_test3(tri, Sphere3{c.centre, r_in, r_in * r_in})) << c.what;
    // Starting from corner 2 sends centres outside the triangle through other regions of the
    // parameter plane, yet the distance must not change.
    EXPECT_TRUE(triangle_sphere_test(tri[2], tri[0], tri[1], Sphere3{c.centre, r_in, r_in * r_in})) << c.what;
  }
  // A centre on the triangle with radius 0: the comparison is strict.
  EXPECT_FALSE(triangle_sphere_test3(tri, Sphere3{{1, 1, 0}, 0, 0}));
  EXPECT_TRUE(triangle_sphere_test3(tri, Sphere3{{1, 1, 0}, 0.01f, 0.0001f}));
}

TEST(SegmentCylinder, Table)
{
  // Cylinder around the Y axis from y = 0 to y = 2, radius 1.
  const Point3 u{1, 0, 0}, v{0, 0, 1}, o{0, 0, 0}, d{0, 1, 0};
  struct Case
  {
    const char *what;
    Point3 a, b;
    bool hit;
  };
  // Stopping short would enter the circle at distance 2 along an edge 1.5 long; starting beyond
  // has left it at -0.5, behind the start. The parallel rows have no extent across the axis and
  // are judged by their start point.
  const Case cases[] = {
    {"crossing the middle", {-3, 1, 0}, {3, 1, 0}, true},
    {"passing beside", {-3, 1, 1.5f}, {3, 1, 1.5f}, false},
    {"crossing above the top", {-3, 2.5f, 0}, {3, 2.5f, 0}, false},
    {"crossing below the base", {-3, -0.5f, 0}, {3, -0.5f, 0}, false},
    {"stopping short", {-3, 1, 0}, {-1.5f, 1, 0}, false},
    {"starting beyond", {1.5f, 1, 0}, {3, 1, 0}, false},
    {"wholly inside", {-0.5f, 1, 0}, {0.5f, 1, 0}, true},
    {"leaving from inside", {0, 1, 0}, {3, 1, 0}, true},
    {"parallel inside the axis range", {0.2f, 0.5f, 0}, {0.2f, 1.5f, 0}, true},
    {"parallel, starting past the top", {0.2f, 2.5f, 0}, {0.2f, 3.5f, 0}, false},
    {"parallel, outside the radius", {3, 0.5f, 0}, {3, 1.5f, 0}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(segment_cylinder_test(c.a, c.b, u, v, o, d, 1, 2), c.hit) << c.what;
}

TEST(Capsule, TrianglesAndSegments)
{
  const Point3 start{0, 0, 0}, end{0, 4, 0};
  struct Case
  {
    const char *what;
    Point3 t0, t1, t2;
    bool hit;
  };
  // The edges of the two large triangles pass more than 6 from the axis, so these rows depend on
  // the piercing step: the plane is met about 2 along the axis of length 4 for the hit, about 6
  // for the miss.
  const Case cases[] = {
    {"an edge through the capsule", {-3, 2, 0}, {3, 2, 0}, {0, 2, 5}, true},
    {"far beside it", {5, 0, 5}, {8, 0, 5}, {5, 4, 5}, false},
    {"large triangle the axis pierces", {-10, 2, -10}, {10, 2, -10}, {0, 2, 20}, true},
    {"pierced plane, triangle far away", {50, 2, 50}, {60, 2, 50}, {50, 2, 60}, false},
    {"large triangle above the axis end", {-10, 6, -10}, {10, 6, -10}, {0, 6, 20}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(capsule_triangle_test(c.t0, c.t1, c.t2, start, end, 1), c.hit) << c.what;

  // A tilted axis: the frame works for any direction, including -Z.
  EXPECT_TRUE(capsule_segment_test({-3, 0, -2}, {3, 0, -2}, {0, 0, 0}, {0, 0, -4}, 0.5f));
  // Along -Z the half vector in axis_frame cancels to zero and its fallback is used; at y = 2 the
  // segment lies outside radius 0.5.
  EXPECT_FALSE(capsule_segment_test({-3, 2, -2}, {3, 2, -2}, {0, 0, 0}, {0, 0, -4}, 0.5f));
  EXPECT_TRUE(capsule_segment_test({2, -1, 0}, {2, 1, 0}, {0, 0, 0}, {4, 0, 0}, 0.5f));
}

TEST(Angles, Comparisons)
{
  struct NotBefore
  {
    float a, b;
    bool result;
  };
  // Expected true when b lies 0 to pi counter-clockwise of a. From 3 to -3 that is 2 pi - 6, about
  // 0.283; from 0 to 3.5 it is more than pi.
  const NotBefore nb[] = {
    {0, 3.5f, false},       // the short way is clockwise
    {0, float(std::numbers::pi), true},   // a half turn
    {0, 0.5f, true},
    {0.5f, 0, false},
    {3, -3, true},          // across the seam, counter-clockwise
    {-3, 3, false},
    {1, 1, true},
  };
  for (const NotBefore &c : nb)
    EXPECT_EQ(angle_not_before(c.a, c.b), c.result) << c.a << " " << c.b;
  EXPECT_FALSE(angle_not_before_deg(0, 200));
  EXPECT_TRUE(angle_not_before_deg(0, 160));

  // An arc runs counter-clockwise from its first angle to its second, so {3, -3} is the narrow one
  // through pi and leaves out 0.
  EXPECT_TRUE(angle_in_arc({3, -3}, float(std::numbers::pi)));
  EXPECT_FALSE(angle_in_arc({3, -3}, 0));
  EXPECT_TRUE(angle_in_arc({-1, 1}, 0));
  EXPECT_FALSE(angle_in_arc({-1, 1}, 1)); // ends are excluded
  EXPECT_TRUE(angle_in_arc_deg({170, -170}, 180));
  EXPECT_FALSE(angle_in_arc_deg({-10, 10}, 20));

  // Identical arcs are expected not to overlap, and starts 1e-6 apart must give the same answer.
  EXPECT_FALSE(arcs_overlap({0.5f, 1.5f}, {0.5f, 1.5f}));
  EXPECT_FALSE(arcs_overlap({0.5f, 1.5f}, {0.5f + 1e-6f, 1.5f}));
  EXPECT_TRUE(arcs_overlap({0.5f, 1.5f}, {1, 2}));
  EXPECT_TRUE(arcs_overlap({0, 3}, {1, 2})); // one inside the other
  EXPECT_FALSE(arcs_overlap({0, 1}, {2, 3}));
  EXPECT_TRUE(arcs_overlap({3, -3}, {-3.1f, -2}));
  EXPECT_TRUE(arcs_overlap_deg({10, 50}, {40, 90}));
  EXPECT_FALSE(arcs_overlap_deg({10, 50}, {60, 90}));

  EXPECT_TRUE(float_equal_tol(1000.0f, 1000.00006f)); // one float step apart
  EXPECT_FALSE(float_equal_tol(1000.0f, 1000.00024f)); // four steps
  EXPECT_FALSE(float_equal_tol(0.0f, 2e-5f));
}

TEST(YawPitchFrame, DirectionsToAngles)
{
  struct Case
  {
    Point3 dir;
    double yaw, pitch;
  };
  // Straight up and down have no yaw of their own and must report 0; straight back must report
  // +pi, not -pi.
  const Case cases[] = {
    {{0, 0, 1}, -std::numbers::pi / 2, 0},
    {{0.6f, 0, -0.8f}, 0.927295, 0},
    {{0, 1, 0}, 0, std::numbers::pi / 2},
    {{0, -1, 0}, 0, -std::numbers::pi / 2},
    {{-1, 0, 0}, std::numbers::pi, 0},
    {dir_at(0.4, 0.3), 0.4, 0.3},
    {dir_at(-2.0, -0.7), -2.0, -0.7},
    {dir_at(1.0, 1.2), 1.0, 1.2},
  };
  for (const Case &c : cases)
  {
    const Point2 yp = dir_to_yaw_pitch_frame(c.dir, UP, FWD);
    EXPECT_NEAR(yp.x, c.yaw, 2e-6) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
    EXPECT_NEAR(yp.y, c.pitch, 2e-6) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
  }
}

TEST(YawPitchFrame, AnglesToDirectionsAndBack)
{
  const Point3 up2{0, 0, 1}, fwd2{0, 1, 0};
  // Kept inside yaw +-pi and pitch +-pi / 2, where a direction has one pair of angles, so the way
  // back can be compared directly.
  const Point2 angles[] = {{0, 0}, {0.4f, 0.3f}, {-2.0f, -0.7f}, {2.9f, 1.1f}, {-0.1f, -1.4f}};
  for (Point2 yp : angles)
  {
    const Point3 d = yaw_pitch_frame_to_dir(yp, UP, FWD);
    const Point3 expected = dir_at(yp.x, yp.y);
    EXPECT_NEAR(d.x, expected.x, 2e-6);
    EXPECT_NEAR(d.y, expected.y, 2e-6);
    EXPECT_NEAR(d.z, expected.z, 2e-6);
    const Point2 back = dir_to_yaw_pitch_frame(d, UP, FWD);
    EXPECT_NEAR(back.x, yp.x, 1e-5);
    EXPECT_NEAR(back.y, yp.y, 1e-5);
    // Another frame: up Z, forward Y.
    const Point2 back2 = dir_to_yaw_pitch_frame(yaw_pitch_frame_to_dir(yp, up2, fwd2), up2, fwd2);
    EXPECT_NEAR(back2.x, yp.x, 1e-5);
    EXPECT_NEAR(back2.y, yp.y, 1e-5);
  }
}

TEST(ClampViewWindow, Table)
{
  // Yaw limits (left 30, right 40), pitch limits (down 10, up 20) degrees.
  struct Case
  {
    const char *what;
    Point2 centre;
    Point3 dir;
    double yaw, pitch;
  };
  // The centre moves just far enough for the direction to sit on the window's edge: with 40
  // degrees (0.6981) to the right, a direction at yaw 1.0 gives 0.3019. The moved window spans
  // -0.0236 to 1.1981, so yaw 0.2 leaves it alone.
  const Case cases[] = {
    {"inside", {0, 0}, dir_at(0.2, 0.1), 0, 0},
    {"right of the window", {0, 0}, dir_at(1.0, 0), 1.0 - 40 * std::numbers::pi / 180, 0},
    {"left of the window", {0, 0}, dir_at(-1.0, 0), -1.0 + 30 * std::numbers::pi / 180, 0},
    {"above the window", {0, 0}, dir_at(0, 0.8), 0, 0.8 - 20 * std::numbers::pi / 180},
    {"below the window", {0, 0}, dir_at(0, -0.8), 0, -0.8 + 10 * std::numbers::pi / 180},
    {"inside a moved window", {0.5f, 0}, dir_at(0.2, 0), 0.5, 0},
  };
  for (const Case &c : cases)
  {
    const Point2 r = clamp_view_window(c.centre, c.dir, UP, FWD, {30, 40}, {10, 20});
    EXPECT_NEAR(r.x, c.yaw, 2e-5) << c.what;
    EXPECT_NEAR(r.y, c.pitch, 2e-5) << c.what;
  }
  // Plain decimals check the table's own formulas, so a slip in the degree conversion shows up.
  EXPECT_NEAR(cases[1].yaw, 0.3019, 1e-4);
  EXPECT_NEAR(cases[2].yaw, -0.4764, 1e-4);
  EXPECT_NEAR(cases[3].pitch, 0.4509, 1e-4);
  EXPECT_NEAR(cases[4].pitch, -0.6255, 1e-4);

  // Negative limits count by their size; limits above 90 degrees are capped.
  const Point2 r = clamp_view_window({0, 0}, dir_at(2.0, 0), UP, FWD, {-30, -200}, {10, 20});
  // The right limit -200 counts as 200 and is capped at 90 degrees, so the centre ends at 2.0 -
  // 1.5708 = 0.4292.
  EXPECT_NEAR(r.x, 2.0 - std::numbers::pi / 2, 2e-5);
  // Across the seam: a window at yaw 3 reaches past pi.
  const Point2 seam = clamp_view_window({3, 0}, dir_at(-3.1, 0), UP, FWD, {30, 40}, {10, 20});
  // Yaw -3.1 is 3.183 after a full turn, within the reach of 3 + 0.698, so the centre stays.
  EXPECT_NEAR(seam.x, 3, 1e-6);
}
