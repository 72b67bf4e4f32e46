// Quat: constructor forms (the best-fit matrix conversion), products with
// quaternions and points, normalize and comparison.
#include "mathTestSupport.h"

namespace
{
class QuatTest : public MathTest
{
protected:
  void SetUp() override
  {
    MathTest::SetUp();
    // diag(a, b, c) as a matrix.
    run("::diag <- function(a, b, c) { let m = TMatrix()\nm[0] = Point3(a, 0, 0)\nm[1] = Point3(0, b, 0)\n"
        "m[2] = Point3(0, 0, c)\nreturn m }");
  }
};

TEST_F(QuatTest, ConstructorForms)
{
  expectResults({
    {"return Quat().tostring()", "Quat(0, 0, 0, 1)"},
    {"return Quat(1, 2, 3, 4).tostring()", "Quat(1, 2, 3, 4)"},
    {"return Quat(Quat(1, 2, 3, 4)).tostring()", "Quat(1, 2, 3, 4)"},
    {"try { Quat(1, 2, 3) } catch (e) { return e }", "Invalid arguments count: 3 provided, 0, 1 or 4 expected"},
    {"try { Quat(Point3()) } catch (e) { return e }", "Expected source TMatrix or Quat as argument"},
    {"try { Quat(Point3(), 1, 2, 3) } catch (e) { return e }", "All components must be numbers"},
    {"return Quat(TMatrix()).tostring()", "Quat(0, 0, 0, 1)"},
    // The mirror on z is undone first.
    {"return Quat(::diag(1, 1, -1)).tostring()", "Quat(0, 0, 0, 1)"},
    {"return Quat(::diag(1, -1, -1)).tostring()", "Quat(1, 0, 0, 0)"},
    // The scale is kept: 0.5 sqrt(7).
    {"return Quat(::diag(2, 2, 2)).tostring()", "Quat(0, 0, 0, 1.32288)"},
  });
  EXPECT_EQ(near("Quat(::diag(2, 2, 2))", {0, 0, 0, 1.3228756}), "near");
  // A quarter turn about z as a matrix comes back as the quarter turn.
  EXPECT_EQ(near("Quat(math.quat_to_matrix(Quat(0, 0, 0.70710677, 0.70710677)))", {0, 0, 0.70710677, 0.70710677}),
            "near");
}

TEST_F(QuatTest, ProductsAndRotation)
{
  const std::string q = "Quat(0, 0, 0.70710677, 0.70710677)";
  EXPECT_EQ(near(q + " * Point3(1, 0, 0)", {0, 1, 0}), "near");
  EXPECT_EQ(near(q + " * " + q, {0, 0, 1, 0}), "near");
  // Not normalized first: a longer quaternion also scales.
  EXPECT_EQ(near("Quat(0, 0, 0, 2) * Point3(1, 0, 0)", {7, 0, 0}), "near");
  expectResults({
    {"try { Quat() * 2 } catch (e) { return e }",
     "parameter 1 of '_mul' has an invalid type 'integer' ; expected: 'instance'"},
    {"try { Quat() * Point2(1, 2) } catch (e) { return e }", "Invalid multiplier type"},
    {"return (-Quat(1, 2, 3, 4)).tostring()", "Quat(-1, -2, -3, -4)"},
    {"return (Quat(1, 0, 0, 0) * Quat(0, 1, 0, 0)).tostring()", "Quat(0, 0, 1, 0)"},
  });
}

TEST_F(QuatTest, NormalizeGivesANewValueAndIsEqualIsExact)
{
  EXPECT_EQ(near("Quat(1, 2, 3, 4).normalize()", {0.18257, 0.36515, 0.54772, 0.73030}), "near");
  expectResults({
    {"let q = Quat(1, 2, 3, 4)\nq.normalize()\nreturn q.tostring()", "Quat(1, 2, 3, 4)"},
    {"return Quat(0, 0, 0, 0).normalize().tostring()", "Quat(0, 0, 0, 0)"},
    {"return Quat(1, 2, 3, 4).isEqual(Quat(1, 2, 3, 4))", "true"},
    {"return Quat(1, 2, 3, 4).isEqual(Point4(1, 2, 3, 4))", "false"},
    {"let q = Quat()\ntry { q.__setstate([1, 2, 3]) } catch (e) { return e }",
     "raw_float_setstate: invalid data size = 12 bytes, expected 16"},
  });
}
} // namespace
