/*
 * Checks the matrix helpers against angles, determinants and inverses worked out by hand or
 * rebuilt in double. The two local builders make TMatrix inputs, where m[i] holds the image of
 * axis i and m[3] the position; those go through Euler extraction and the per-axis angle. The
 * Matrix44 tests then cover determinant, inverse and reflection, with points treated as row
 * vectors, so a translation sits in row 3. Each test builds its own matrices, and no state passes
 * between them.
 */
#include <math/tarsVecMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{

// A positive angle turns Y toward Z: the Y axis becomes (0, c, s) and the Z axis (0, -s, c). The X
// axis and the position keep their identity values.
TMatrix rotation_x(double angle)
{
  TMatrix tm = tmatrix_identity;
  const float c = float(std::cos(angle)), s = float(std::sin(angle));
  tm.m[1][1] = c, tm.m[1][2] = s; // Y axis
  tm.m[2][1] = -s, tm.m[2][2] = c; // Z axis
  return tm;
}

// R_Y(h) R_Z(a) R_X(b), built from the axis matrices in double.
TMatrix euler_matrix(double h, double a, double b)
{
  // These three are written [row][column] for column vectors, so the product ry * rz * rx applies
  // the b turn first and the h turn last. A positive h takes X toward -Z.
  const double ry[3][3] = {{std::cos(h), 0, std::sin(h)}, {0, 1, 0}, {-std::sin(h), 0, std::cos(h)}};
  const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
  double t[3][3] = {}, r[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        t[i][j] += ry[i][k] * rz[k][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        r[i][j] += t[i][k] * rx[k][j];
  TMatrix tm = tmatrix_zero;
  // Swaps the indices: TMatrix stores an axis per m[c], while r is indexed by row first. Copying
  // straight across would give the transposed, inverse rotation.
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row)
      tm.m[c][row] = float(r[row][c]);
  return tm;
}
} // namespace

TEST(MatrixToEuler, AnglesScaleAndPoles)
{
  float h, a, b;
  TMatrix tm = euler_matrix(0.7, -0.4, 1.1);
  tm.m[3][0] = 50; // the position is ignored
  matrix_to_euler(tm, h, a, b);
  EXPECT_NEAR(h, 0.7, 1e-5);
  EXPECT_NEAR(a, -0.4, 1e-5);
  EXPECT_NEAR(b, 1.1, 1e-5);

  // Stretches the X axis alone. Its Y component is sin(a), about -0.389, and becomes -1.95 after
  // the stretch, outside the range of asin, so the extraction has to allow for the axis length to
  // give the same angles.
  for (float &v : tm.m[0])
    v *= 5;
  float h5, a5, b5;
  matrix_to_euler(tm, h5, a5, b5);
  EXPECT_NEAR(h5, h, 1e-6);
  EXPECT_NEAR(a5, a, 1e-6);
  EXPECT_NEAR(b5, b, 1e-6);

  // X axis straight up.
  TMatrix pole = tmatrix_zero;
  // This is a quarter turn about Z: X goes to Y and Y to -X. With X upright, heading and bank turn
  // about the same line and many pairs describe one rotation; the expected answer puts bank at 0
  // and leaves the rest to heading.
  pole.m[0][1] = 1;
  pole.m[1][0] = -1;
  pole.m[2][2] = 1;
  matrix_to_euler(pole, h, a, b);
  EXPECT_FLOAT_EQ(a, float(std::numbers::pi / 2));
  EXPECT_EQ(b, 0.0f);
  EXPECT_NEAR(h, 0, 1e-7);

  TMatrix down = tmatrix_zero;
  down.m[0][1] = -1;
  down.m[2][0] = 1;
  matrix_to_euler(down, h, a, b);
  EXPECT_FLOAT_EQ(a, float(-std::numbers::pi / 2));
  EXPECT_NEAR(h, -std::numbers::pi / 2, 1e-6);

  // Axes of zero length must give plain zeros; a NaN from a division would fail these exact
  // comparisons.
  matrix_to_euler(tmatrix_zero, h, a, b);
  EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
}

TEST(MatrixAxisAngle, PerAxisAndFallback)
{
  // The result is a magnitude: -0.3 reads as 0.3, and 2.0, past a quarter turn, is not folded
  // back. Axes are numbered from 1 for X to 3 for Z, and the numbers 0 and 4 give 0.
  EXPECT_NEAR(matrix_axis_angle(rotation_x(-0.3), 1), 0.3, 1e-6);
  EXPECT_NEAR(matrix_axis_angle(rotation_x(2.0), 1), 2.0, 1e-6);
  EXPECT_EQ(matrix_axis_angle(rotation_x(-0.3), 4), 0.0f);
  EXPECT_EQ(matrix_axis_angle(rotation_x(-0.3), 0), 0.0f);
  EXPECT_NEAR(matrix_axis_angle(euler_matrix(0.5, 0, 0), 2), 0.5, 1e-6);
  EXPECT_NEAR(matrix_axis_angle(euler_matrix(0, -1.0, 0), 3), 1.0, 1e-6);

  // The Z axis turned onto X: its YZ projection vanishes and the Y axis is
  // measured instead.
  TMatrix tm = tmatrix_zero;
  tm.m[2][0] = 1;
  const float c = float(std::cos(0.4)), s = float(std::sin(0.4));
  tm.m[1][1] = c, tm.m[1][2] = s;
  EXPECT_NEAR(matrix_axis_angle(tm, 1), 0.4, 1e-6);
}

TEST(Matrix44, DeterminantTable)
{
  struct Case
  {
    Matrix44 m;
    double det;
  };
  // The diagonal case is 2 * 3 * 4 * 5 = 120, and swapping two identity rows flips the sign to -1.
  // In the 1 to 16 case the first and third rows add up to twice the second, so the determinant is
  // 0.
  const Case cases[] = {
    {matrix44_identity, 1},
    {{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}}}, 120},
    {{{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, -1},
    {{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}}, 0},
    // Worked out by row reduction: 1 * 1 * (-2) * 5.
    {{{{1, 2, 0, 1}, {1, 3, 1, 1}, {0, 1, -1, 0}, {2, 4, 0, 7}}}, -10},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(det44(c.m), c.det, 1e-9);
  // These pick the 120 and the 0 case by position, so reordering the table changes what is tested.
  EXPECT_TRUE(is_invertible44(cases[1].m));
  EXPECT_FALSE(is_invertible44(cases[3].m));
}

TEST(Matrix44, InverseFailsOnTinyDeterminant)
{
  // The determinant is tiny but not zero, so the refusal below comes from a threshold and not from
  // a test for exact zero.
  const Matrix44 tiny{{{1e-4f, 0, 0, 0}, {0, 1e-4f, 0, 0}, {0, 0, 1e-4f, 0}, {0, 0, 0, 1e-4f}}};
  EXPECT_NEAR(det44(tiny), 1e-16, 1e-20);
  Matrix44 out;
  // The 7s are markers: a failed inverse44 must leave both the matrix and det as they were.
  for (auto &row : out.m)
    for (float &v : row)
      v = 7;
  float det = 7;
  EXPECT_FALSE(inverse44(tiny, out, det));
  EXPECT_EQ(det, 7.0f);
  for (auto &row : out.m)
    for (float v : row)
      EXPECT_EQ(v, 7.0f);

  // The wrapper has to replace the markers with the identity when the inverse fails.
  inverse44_or_identity(out, tiny);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(out.m[r][c], r == c ? 1.0f : 0.0f);
}

TEST(Matrix44, InverseOfTranslationAndScale)
{
  // Scale 2, 4, 0.5 then translate (1, -2, 3) for row vectors.
  const Matrix44 m{{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 0.5f, 0}, {1, -2, 3, 1}}};
  Matrix44 inv;
  float det = 0;
  ASSERT_TRUE(inverse44(m, inv, det));
  EXPECT_FLOAT_EQ(det, 4.0f);
  // The last row undoes the translation after scaling: -1 / 2 = -0.5, 2 / 4 = 0.5 and -3 / 0.5 =
  // -6.
  const float expected[4][4] = {{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 2, 0}, {-0.5f, 0.5f, -6, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(inv.m[r][c], expected[r][c], 1e-6) << r << "," << c;
  inverse44_or_identity(inv, m);
  EXPECT_NEAR(inv.m[3][2], -6, 1e-6);
}

TEST(Matrix44, DoubleInverseOfRandomMatrices)
{
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> dist(-1, 1);
  for (int round = 0; round < 20; ++round)
  {
    Matrix44D m;
    for (auto &row : m.m)
      for (double &v : row)
        v = dist(rng);
    for (int i = 0; i < 4; ++i)
      m.m[i][i] += 2; // keep it well conditioned
    Matrix44D inv;
    double det = 0;
    ASSERT_TRUE(inverse44d(m, inv, det));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
      {
        double sum = 0;
        for (int k = 0; k < 4; ++k)
          sum += inv.m[r][k] * m.m[k][c];
        EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(Matrix44, ReflectionMirrorsPoints)
{
  // The plane y = 1 and the tilted plane x + z = 0 (normal (s, 0, s)).
  const float s = float(std::sqrt(0.5));
  struct Case
  {
    Point4 plane;
    Point3 in, out;
  };
  // A plane is (n, d) with n.p + d = 0, so y = 1 is (0, 1, 0, -1), and both normals have unit
  // length. Point (2, 3, 4) lies 2 above it and moves down by 4 to y = -1. For the tilted plane
  // (1, 5, 0) is s away and loses 2 * s * s = 1 from x and z.
  const Case cases[] = {
    {{0, 1, 0, -1}, {2, 3, 4}, {2, -1, 4}},
    {{s, 0, s, 0}, {1, 5, 0}, {0, 5, -1}},
  };
  for (const Case &c : cases)
  {
    Matrix44 m;
    reflection44(m, c.plane);
    const float p[4] = {c.in.x, c.in.y, c.in.z, 1};
    float q[4] = {};
    for (int col = 0; col < 4; ++col)
      for (int k = 0; k < 4; ++k)
        q[col] += p[k] * m.m[k][col];
    EXPECT_NEAR(q[0], c.out.x, 1e-6);
    EXPECT_NEAR(q[1], c.out.y, 1e-6);
    EXPECT_NEAR(q[2], c.out.z, 1e-6);
    EXPECT_NEAR(q[3], 1, 1e-6);
  }
}
