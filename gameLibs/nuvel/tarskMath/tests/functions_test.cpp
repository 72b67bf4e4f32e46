// The module's functions, one table: conversions between Euler angles,
// directions, quaternions and matrices, interpolation, cvt and norm_s_ang.
#include "mathTestSupport.h"

namespace
{
using FunctionsTest = MathTest;

// Each row is a script expression and the numbers its result must be close to; a row passes when
// near returns the string "near".
TEST_F(FunctionsTest, ConversionTable)
{
  // The sine and cosine of 45 degrees, half of a quarter turn, so a quarter turn about z is the
  // quaternion (0, 0, h, h).
  const double h = 0.70710677;
  struct Row
  {
    const char *expr;
    // One number for a float, three for a point, four for a quaternion, twelve for a matrix,
    // column by column with the translation last. The lists outlive this initializer only because
    // Row is an aggregate; a constructor taking the list would leave it dangling.
    std::initializer_list<double> expected;
  };
  // Some rows pin down edge cases. Quat(0, 0, 0, 2) tells the two matrix conversions apart:
  // make_tm_quat has the diagonal 2 * 4 - 1 = 7, quat_to_matrix has 1. An empty cvt range still
  // picks an end: 3 passes the v <= a test and gives 10, 5 gives 20. The reversed range maps 0.25
  // to 20 - 0.25 * 10 = 17.5.
  const Row rows[] = {
    {"math.euler_to_quat(Point3(0, 0, 0))", {0, 0, 0, 1}},
    {"math.euler_to_quat(Point3(3.14159265 / 2, 0, 0))", {0, h, 0, h}},
    {"math.quat_to_matrix(math.euler_to_quat(Point3(3.14159265 / 2, 0, 0)))[0]", {0, 0, -1}},
    {"math.euler_to_quat(Point3(0.3, 0.2, 0.1))", {0.06407, 0.15344, 0.09116, 0.98186}},
    {"math.quat_to_euler(math.euler_to_quat(Point3(0.3, 0.2, 0.1)))", {0.3, 0.2, 0.1}},
    {"math.matrix_to_euler(math.quat_to_matrix(math.euler_to_quat(Point3(0.3, 0.2, 0.1))) * 3)", {0.3, 0.2, 0.1}},
    {"math.matrix_to_euler(TMatrix() * 0)", {0, 0, 0}},
    {"math.dir_to_quat(Point3(0, 1, 0))", {0, 0, h, h}},
    {"math.dir_to_quat(Point3(0, 0, 0))", {0, 0, 0, 1}},
    {"math.dir_to_quat(Point3(3, 0, 0))", {0, 0, 0, 1}},
    {"math.quat_rotation_arc(Point3(1, 0, 0), Point3(0, 1, 0))", {0, 0, h, h}},
    {"math.quat_rotation_arc(Point3(1, 0, 0), Point3(-1, 0, 0))", {0, 1, 0, 0}},
    {"math.quat_rotation_arc(Point3(0, 0, 1), Point3(0, 0, -1))", {0, -1, 0, 0}},
    {"math.quat_rotation_arc(Point3(0, 0, 0), Point3(0, 0, 1))", {0, 0, 0, h}},
    {"math.qinterp(Quat(0, 0, 0, 1), Quat(0, 0, 1, 0), 0)", {0, 0, 0, 1}},
    {"math.qinterp(Quat(0, 0, 0, 1), Quat(0, 0, 1, 0), 1)", {0, 0, 1, 0}},
    {"math.qinterp(Quat(0, 0, 0, 1), Quat(0, 0, 1, 0), 0.5)", {0, 0, h, h}},
    {"math.qinterp(Quat(0, 0, 0, 1), Quat(0, 0, 1, 0), 2)", {0, 0, 0, -1}},
    // The shorter arc: b is negated when a . b < 0.
    {"math.qinterp(Quat(0, 0, 0, 1), Quat(0, 0, -0.6, -0.8), 1)", {0, 0, 0.6, 0.8}},
    {"math.qinterp(Quat(0, 0, 0, 1), Quat(0, 0, 0, 1), 3)", {0, 0, 0, 1}},
    {"math.cvt(0.5, 0, 1, 10, 20)", {15}},
    {"math.cvt(-1, 0, 1, 10, 20)", {10}},
    {"math.cvt(2, 0, 1, 10, 20)", {20}},
    {"math.cvt(0.25, 1, 0, 10, 20)", {17.5}},
    {"math.cvt(3, 3, 3, 10, 20)", {10}},
    {"math.cvt(5, 3, 3, 10, 20)", {20}},
    {"math.norm_s_ang(3.2)", {-3.0831855}},
    {"math.norm_s_ang(-3.2)", {3.0831855}},
    {"math.norm_s_ang(7)", {0.7168145}},
    {"math.norm_s_ang(12)", {-0.5663710}},
    {"math.norm_s_ang(3.1415927)", {3.1415927}},
    {"math.make_tm_quat(Quat(0, 0, 0, 2))", {7, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}},
    {"math.quat_to_matrix(Quat(0, 0, 0, 2))", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    {"math.make_tm_quat(Quat(0, 0, 0, 0))", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    {"math.quat_to_matrix(Quat(0, 0, 0, 0))", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    {"math.make_tm_axis(Point3(0, 0, 2), 3.14159265 / 2) * Point3(1, 0, 0)", {0, 1, 0}},
    {"math.make_tm_axis(Point3(0, 0, 0), 1)", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    // The axis-angle matrix is the one of the quaternion of that turn.
    {"math.make_tm_axis(Point3(0, 0, 1), 3.14159265 / 2)[1]", {-1, 0, 0}},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row by its expression.
  for (const Row &r : rows)
    EXPECT_EQ(near(r.expr, r.expected), "near") << r.expr;
}

// The cvt call has two wrong arguments, a string and then a bool; the expected message names the
// string, the earlier one.
TEST_F(FunctionsTest, ArgumentsAreCheckedInOrder)
{
  // The parameter counts in the norm_s_ang message include the implicit this, so two arguments
  // read as 3 passed. The last script checks that a conversion leaves its argument unchanged.
  expectResults({
    {"try { math.cvt(1, \"a\", true, 4, 5) } catch (e) { return e }",
     "Wrong argument type, expected 'float', got 'string'"},
    {"try { math.qinterp(Quat(), Point3(), 1) } catch (e) { return e }",
     "Wrong argument type, expected 'Quat', got 'Point3'"},
    {"try { math.norm_s_ang(1, 2) } catch (e) { return e }",
     "wrong number of parameters passed to native closure 'norm_s_ang' (3 passed, 2 required)"},
    {"let q = Quat(1, 2, 3, 4)\nmath.quat_to_matrix(q)\nreturn q.tostring()", "Quat(1, 2, 3, 4)"},
  });
}
} // namespace
