/*
 * Checks the float rotation helpers against double-precision library trigonometry and a Hamilton
 * product written out here. The fast sine, cosine and arctangent come first, then the quaternion
 * builders, then the way back to Euler angles, axis and angle, matrices and directions. Angles are
 * ordered heading about Y, attitude about Z and bank about X, and the unturned direction is +X for
 * quaternions. Degenerate inputs such as zero vectors and gimbal poles have fixed expected
 * answers.
 */
#include <math/tarsVecMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{

// Compares component by component, so the sign counts: q and -q are the same rotation, but the
// negated one fails here.
void expect_quat_near(const Quat &q, double x, double y, double z, double w, double tol)
{
  EXPECT_NEAR(q.x, x, tol);
  EXPECT_NEAR(q.y, y, tol);
  EXPECT_NEAR(q.z, z, tol);
  EXPECT_NEAR(q.w, w, tol);
}

// Hamilton product in double, written out from the definition.
struct DQuat
{
  double x, y, z, w;
};
// With vectors turned as q v conj(q), the product of a and b applies b first and a second.
DQuat hamilton(DQuat a, DQuat b)
{
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
    a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// The axis must already have unit length, as it is multiplied by the half-angle sine without
// normalising.
DQuat axis_quat(double ax, double ay, double az, double angle)
{
  const double s = std::sin(angle / 2);
  return {ax * s, ay * s, az * s, std::cos(angle / 2)};
}
} // namespace

TEST(FastSinCos, ExactZeroAndQuadrants)
{
  // Starting at -1 makes an output that was never written show up as a failure.
  float s = -1, c = -1;
  fast_sincos(0.0f, s, c);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(c, 1.0f);

  fast_sincos(float(std::numbers::pi / 2), s, c);
  EXPECT_EQ(s, 1.0f);
  EXPECT_NEAR(c, 0.0, 1e-7);

  // An angle in the third quadrant, where both results are negative; this checks the signs apart
  // from the accuracy.
  fast_sincos(float(-3 * std::numbers::pi / 4), s, c);
  EXPECT_LT(s, 0.0f);
  EXPECT_LT(c, 0.0f);
}

TEST(FastSinCos, MatchesLibraryAcrossRange)
{
  // Every quadrant and sign, past several full turns.
  const float angles[] = {0.1f, -0.1f, 0.7853f, 1.2f, 2.0f, 3.0f, -2.5f, 4.0f, -4.0f, 5.5f, 10.0f, -17.3f, 100.0f};
  float s4[4], c4[4];
  // The float range reduction costs about one ulp of the angle.
  auto tol = [](float a) { return 1e-6 + 1e-7 * std::fabs(double(a)); };
  for (float a : angles)
  {
    float s, c;
    fast_sincos(a, s, c);
    EXPECT_NEAR(s, std::sin(double(a)), tol(a)) << a;
    EXPECT_NEAR(c, std::cos(double(a)), tol(a)) << a;
    // Four different angles, so a result landing in the wrong lane is noticed. fast_sincos_half4
    // takes the full angles and halves them itself, hence the division by 2 in the expected
    // values.
    const float lanes[4] = {a, -a, a * 0.5f, a * 2};
    fast_sincos_half4(lanes, s4, c4);
    for (int i = 0; i < 4; ++i)
    {
      EXPECT_NEAR(s4[i], std::sin(double(lanes[i]) / 2), tol(lanes[i])) << lanes[i];
      EXPECT_NEAR(c4[i], std::cos(double(lanes[i]) / 2), tol(lanes[i])) << lanes[i];
    }
    fast_sincos4(lanes, s4, c4);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(s4[i], std::sin(double(lanes[i])), tol(lanes[i])) << lanes[i];
  }
}

TEST(FastAtan2, QuadrantsAndDegenerateX)
{
  struct Case
  {
    float y, x;
    double expected, tol;
  };
  // The rows with x at 0 or 1e-20 cover a ratio y / x that is undefined or huge; they must give a
  // quarter turn with the sign of y. With y = 0 the sign of x still decides, so -1e-20 gives pi.
  // The (0, 0) row has zero tolerance and must be exactly 0.
  const Case cases[] = {
    {1, 1, std::numbers::pi / 4, 1e-6},
    {1, -1, 3 * std::numbers::pi / 4, 1e-6},
    {-1, -1, -3 * std::numbers::pi / 4, 1e-6},
    {-0.3f, 2, std::atan2(-0.3, 2.0), 1e-6},
    {5, 0.5f, std::atan2(5.0, 0.5), 1e-6},
    {0, -1, std::numbers::pi, 1e-6},
    {2, 0, std::numbers::pi / 2, 1e-7},
    {-2, 1e-20f, -std::numbers::pi / 2, 1e-7},
    {0, 0, 0, 0},
    {0, -1e-20f, std::numbers::pi, 1e-7},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(fast_atan2(c.y, c.x), c.expected, c.tol) << c.y << ", " << c.x;
}

TEST(QuatBuilders, SingleAxesAndZx)
{
  Quat q;
  quat_rot_x(q, 0.8f);
  expect_quat_near(q, std::sin(0.4), 0, 0, std::cos(0.4), 2e-6);
  quat_rot_y(q, -2.2f);
  expect_quat_near(q, 0, std::sin(-1.1), 0, std::cos(-1.1), 2e-6);
  quat_rot_z(q, 3.0f);
  expect_quat_near(q, 0, 0, std::sin(1.5), std::cos(1.5), 2e-6);

  // The X turn is applied first and the Z turn second. Multiplied out, the product is (cz * sx, sz
  // * sx, sz * cx, cz * cx) in half-angle sines and cosines, so y is not zero even though neither
  // turn is about Y.
  const DQuat zx = hamilton(axis_quat(0, 0, 1, 0.9), axis_quat(1, 0, 0, -0.4));
  quat_rot_zx(q, 0.9f, -0.4f);
  expect_quat_near(q, zx.x, zx.y, zx.z, zx.w, 2e-6);
}

TEST(QuatBuilders, EulerIsProductOfAxisTurns)
{
  const DQuat expected =
    hamilton(hamilton(axis_quat(0, 1, 0, 0.3), axis_quat(0, 0, 1, 0.2)), axis_quat(1, 0, 0, 0.1));
  const Quat q = euler_to_quat(0.3f, 0.2f, 0.1f);
  expect_quat_near(q, expected.x, expected.y, expected.z, expected.w, 2e-6);
  // The same result as plain numbers, so a mistake in the local Hamilton product cannot hide a
  // matching one in the builder.
  expect_quat_near(q, 0.06407, 0.15344, 0.09116, 0.98186, 1e-5);
}

TEST(QuatToEuler, RoundTripsAndGimbal)
{
  const Quat q = euler_to_quat(0.3f, 0.2f, 0.1f);
  float h, a, b;
  quat_to_euler(q, h, a, b);
  EXPECT_NEAR(h, 0.3, 1e-6);
  EXPECT_NEAR(a, 0.2, 1e-6);
  EXPECT_NEAR(b, 0.1, 1e-6);
  // The fast variant answers the same question with a looser tolerance, 1e-4 against 1e-6.
  quat_to_euler_fast(q, h, a, b);
  EXPECT_NEAR(h, 0.3, 1e-4);
  EXPECT_NEAR(a, 0.2, 1e-4);
  EXPECT_NEAR(b, 0.1, 1e-4);

  // Further angles, negative and near the attitude limits.
  const float triples[][3] = {{-2.5f, 0.4f, 1.9f}, {1.0f, -1.2f, -0.7f}, {3.0f, 1.4f, 0.2f}};
  // Attitudes stay inside plus or minus pi / 2, where a triple can be recovered uniquely. At 1.4
  // the tested term x*y + z*w is sin(1.4) / 2 = 0.4927, still under the gimbal limit, but asin is
  // steep there and magnifies rounding, which is why the tolerances are wider than above.
  for (const auto &e : triples)
  {
    const Quat r = euler_to_quat(e[0], e[1], e[2]);
    quat_to_euler(r, h, a, b);
    EXPECT_NEAR(h, e[0], 2e-5);
    EXPECT_NEAR(a, e[1], 2e-5);
    EXPECT_NEAR(b, e[2], 2e-5);
    quat_to_euler_fast(r, h, a, b);
    EXPECT_NEAR(h, e[0], 2e-4);
    EXPECT_NEAR(a, e[1], 2e-4);
    EXPECT_NEAR(b, e[2], 2e-4);
  }

  // x*y + z*w exactly 0.49999: the gimbal branch.
  const Quat gimbal{0.3f, 0, 0.49999f, 1};
  // At the pole the heading is 2 * atan2(x, w) and bank is fixed at 0, since the two turn about
  // the same line. The quaternion is not of unit length; it is chosen so that z * w lands exactly
  // on the limit.
  quat_to_euler(gimbal, h, a, b);
  EXPECT_NEAR(h, 2 * std::atan2(0.3, 1.0), 1e-6);
  EXPECT_FLOAT_EQ(a, float(std::numbers::pi / 2));
  EXPECT_EQ(b, 0.0f);
  const Quat negative{0.3f, 0, -0.49999f, 1};
  // The lower pole mirrors the upper one: heading and attitude both change sign.
  quat_to_euler(negative, h, a, b);
  EXPECT_NEAR(h, -2 * std::atan2(0.3, 1.0), 1e-6);
  EXPECT_FLOAT_EQ(a, float(-std::numbers::pi / 2));
  EXPECT_EQ(b, 0.0f);

  // Just below the limit stays on the general branch.
  quat_to_euler(Quat{0, 0, 0.4999f, 1}, h, a, b);
  // The general formula gives asin(0.9998), about 1.5508, which is clearly apart from the pi / 2
  // of the gimbal branch. The input is read as it stands: normalising it first would bring the
  // sine down to about 0.8.
  EXPECT_NEAR(a, std::asin(2 * double(0.4999f)), 1e-5);

  // The zero quaternion: every atan2(0, 0) reads 0.
  quat_to_euler(Quat{0, 0, 0, 0}, h, a, b);
  EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
}

TEST(QuatToEulerFast, GimbalBranch)
{
  // e = 2 (w z + x y) at or above 0.99998.
  const Quat q{0.1f, 0, 0.7071f, 0.7071f};
  float h, a, b;
  // Here e is 2 * 0.7071 * 0.7071 = 0.99998082, just over the limit. A value of 0.7070 would fall
  // short of it.
  quat_to_euler_fast(q, h, a, b);
  EXPECT_NEAR(h, 2 * std::atan2(0.1, 0.7071), 1e-5);
  EXPECT_FLOAT_EQ(a, float(std::numbers::pi / 2));
  EXPECT_EQ(b, 0.0f);
}

TEST(DirToQuat, IdentityCasesAndTurns)
{
  // +X is the rest direction, so it needs no turn at any length. A zero vector has no direction
  // and gets the same exact identity.
  for (Point3 d : {Point3{1, 0, 0}, Point3{0, 0, 0}, Point3{3, 0, 0}})
  {
    const Quat q = dir_to_quat(d);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
  }
  // X to Y is a quarter turn about Z, so z and w are the sine and cosine of 45 degrees.
  expect_quat_near(dir_to_quat({0, 1, 0}), 0, 0, std::sqrt(0.5), std::sqrt(0.5), 1e-6);
  // Toward -Z: a heading of +pi/2 about Y.
  expect_quat_near(dir_to_quat({0, 0, -2}), 0, std::sqrt(0.5), 0, std::sqrt(0.5), 1e-6);
}

TEST(AxisAngle, FromAndTo)
{
  Point3 axis{9, 9, 9};
  float angle = 9;
  EXPECT_TRUE(quat_to_axis_angle(Quat{0, 0, 0, 1}, axis, angle));
  EXPECT_EQ(axis.x, 1.0f);
  EXPECT_EQ(axis.y, 0.0f);
  EXPECT_EQ(axis.z, 0.0f);
  EXPECT_EQ(angle, 0.0f);

  // The axis has length 4 and is normalised first: z is sin(0.6), not four times that.
  const Quat q = quat_from_axis_angle({0, 0, 4}, 1.2f);
  expect_quat_near(q, 0, 0, std::sin(0.6), std::cos(0.6), 1e-6);
  // A scaled quaternion is normalised before reading.
  const Quat scaled{q.x * 3, q.y * 3, q.z * 3, q.w * 3};
  EXPECT_FALSE(quat_to_axis_angle(scaled, axis, angle));
  EXPECT_NEAR(axis.z, 1.0, 1e-5);
  EXPECT_NEAR(angle, 1.2, 1e-5);

  // A zero axis leaves the vector part at zero but w still at cos(0.5), so the result is not a
  // unit quaternion.
  const Quat zero_axis = quat_from_axis_angle({0, 0, 0}, 1.0f);
  EXPECT_EQ(zero_axis.x, 0.0f);
  EXPECT_EQ(zero_axis.z, 0.0f);
  EXPECT_NEAR(zero_axis.w, std::cos(0.5), 1e-6);

  // w = -1: a full turn; a tiny turn has no usable axis.
  EXPECT_TRUE(quat_to_axis_angle(Quat{0, 0, 0, -1}, axis, angle));
  EXPECT_FLOAT_EQ(angle, float(2 * std::numbers::pi));
  EXPECT_TRUE(quat_to_axis_angle(Quat{1e-9f, 0, 0, 1}, axis, angle));
  EXPECT_EQ(axis.x, 1.0f);
}

TEST(QuatToMatrix33, ColumnsAreTheTurnedAxes)
{
  const float h = 0.70710677f;
  // A quarter turn about Z. m[c] is the image of axis c, so m[0] is Y and m[1] is -X; reading the
  // indices the other way round would give the opposite turn.
  const Matrix33 m = quat_to_matrix33(Quat{0, 0, h, h});
  const float expected[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(m.m[c][r], expected[c][r], 1e-6f) << c << r;
  // Not normalised: the diagonal of (0, 0, 0, 2) stays 1.
  const Matrix33 scaled = quat_to_matrix33(Quat{0, 0, 0, 2});
  // This fits a diagonal of the form 1 - 2 * (y * y + z * z), which does not involve w. A form
  // built on w * w would give 4.
  EXPECT_EQ(scaled.m[0][0], 1.0f);
  EXPECT_EQ(scaled.m[1][1], 1.0f);
  EXPECT_EQ(scaled.m[2][2], 1.0f);
}

TEST(FrameToQuat, RebuildsTheFrame)
{
  struct Case
  {
    Point3 forward, toward;
  };
  const float s = float(std::sqrt(0.5));
  // Forward has unit length in each row, but toward need not be of unit length or at right angles
  // to it, as the last row shows. In the half-turn row w is cos(90 degrees) = 0, so the quaternion
  // cannot be recovered by dividing by w.
  const Case cases[] = {
    {{1, 0, 0}, {0, 1, 0}},
    {{0, 1, 0}, {-1, 0, 0}},
    {{s, 0, -s}, {0, 1, 0}},
    {{0, 0, 1}, {1, 1, 0}},
    {{-1, 0, 0}, {0, -1, 0}}, // a half turn: the w form vanishes
    {{0.36f, 0.48f, 0.8f}, {0.2f, -1, 0.3f}},
  };
  for (const Case &c : cases)
  {
    const Quat q = frame_to_quat(c.forward, c.toward);
    // Unit length is checked first because the conjugate below stands in for the inverse, and that
    // holds just for unit quaternions.
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-5);
    // (1, 0, 0) goes to forward; (0, 0, 1) to normalise(forward x toward).
    const DQuat dq{q.x, q.y, q.z, q.w}, conj{-q.x, -q.y, -q.z, q.w};
    const DQuat fx = hamilton(hamilton(dq, {1, 0, 0, 0}), conj);
    EXPECT_NEAR(fx.x, c.forward.x, 1e-5);
    EXPECT_NEAR(fx.y, c.forward.y, 1e-5);
    EXPECT_NEAR(fx.z, c.forward.z, 1e-5);
    const double zx = double(c.forward.y) * c.toward.z - double(c.forward.z) * c.toward.y;
    const double zy = double(c.forward.z) * c.toward.x - double(c.forward.x) * c.toward.z;
    const double zz = double(c.forward.x) * c.toward.y - double(c.forward.y) * c.toward.x;
    // The cross product is shorter than 1 when toward is slanted and longer when toward is long,
    // so it has to be normalised before the comparison. With the X and Z images right, the Y image
    // of a rotation follows.
    const double zl = std::sqrt(zx * zx + zy * zy + zz * zz);
    const DQuat fz = hamilton(hamilton(dq, {0, 0, 1, 0}), conj);
    EXPECT_NEAR(fz.x, zx / zl, 1e-5);
    EXPECT_NEAR(fz.y, zy / zl, 1e-5);
    EXPECT_NEAR(fz.z, zz / zl, 1e-5);
  }
}

TEST(Directions, YawPitchAndAngles)
{
  const Point2 up = dir_to_yaw_pitch({0, 1, 0});
  EXPECT_EQ(up.x, 0.0f);
  EXPECT_FLOAT_EQ(up.y, float(std::numbers::pi));
  const Point2 x = dir_to_yaw_pitch({1, 0, 0}), z = dir_to_yaw_pitch({0, 0, 1});
  EXPECT_EQ(x.x, 0.0f);
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(x.y, 0.0f);
  // With z negative the arctangent of x / z needs half a turn added: atan(-1) + pi = 2.356. The
  // pitch is measured against the horizontal length sqrt(2), giving atan(0.7071), about 0.615.
  const Point2 back = dir_to_yaw_pitch({1, 1, -1});
  EXPECT_NEAR(back.x, std::atan(-1.0) + std::numbers::pi, 1e-6);
  EXPECT_NEAR(back.y, std::atan(1 / std::sqrt(2.0)), 1e-6);

  // The input is yaw then pitch. Yaw 0 faces +Z here, and cos(pitch) shortens x and z so that the
  // result keeps unit length.
  const Point3 d = angles_to_dir({0.5f, -0.3f});
  EXPECT_NEAR(d.x, std::sin(0.5) * std::cos(-0.3), 1e-6);
  EXPECT_NEAR(d.y, std::sin(-0.3), 1e-6);
  EXPECT_NEAR(d.z, std::cos(0.5) * std::cos(-0.3), 1e-6);

  EXPECT_NEAR(angle_between({1, 0, 0}, {0, 3, 0}), std::numbers::pi / 2, 1e-6);
  EXPECT_NEAR(angle_between({1, 0, 0}, {-2, 0, 0}), std::numbers::pi, 1e-6);
  EXPECT_NEAR(angle_between({1, 1, 0}, {1, 0, 0}), std::numbers::pi / 4, 1e-6);
  // A zero vector has no angle to anything; the answer is a fixed 0 and not the NaN that dividing
  // by its length would give.
  EXPECT_EQ(angle_between({0, 0, 0}, {1, 0, 0}), 0.0f);
}
