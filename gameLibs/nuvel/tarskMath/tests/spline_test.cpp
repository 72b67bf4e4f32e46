// CatmullRomSplineBuilder2D: the curve, its length table and the lookups.
#include "mathTestSupport.h"

namespace
{
// Lets a test name just the build call and the lookup; each check gets a builder of its own, so no
// curve carries over from one check to the next.
class SplineTest : public MathTest
{
protected:
  // The point of `call` (a lookup on s) as "x,y" or the result's text.
  std::string at(const std::string &build, const std::string &call, std::initializer_list<double> expected)
  {
    // near pastes its text after "let v = ", so the statements are wrapped in a function that is
    // called on the spot, which makes them a single expression.
    return near("(function() { let s = CatmullRomSplineBuilder2D()\n" + build + "\nreturn s." + call + " })()",
                expected);
  }
};

// A builder with no curve answers lookups with (0, 0) and length 0 instead of failing. A failed
// build must leave the earlier curve usable: after the refused [1, 2, 3], which holds one whole
// point, the length is still 10 and the middle still (5, 0).
TEST_F(SplineTest, NewBuilderAndErrors)
{
  // Lists too short to hold one pair give a parse error, while one complete pair gives the message
  // about two points.
  expectResults({
    {"let s = CatmullRomSplineBuilder2D()\nreturn s.getTotalSplineLength() + \" \" + s.getRawPoint(0.3) + "
     "s.getMonotonicPoint(7)",
     "0 Point2(0, 0)Point2(0, 0)"},
    {"try { CatmullRomSplineBuilder2D(1) } catch (e) { return e }", "Invalid arguments count: 1 provided, 0 expected"},
    {"let s = CatmullRomSplineBuilder2D()\ntry { s.build([]) } catch (e) { return e }", "Failed to parse points"},
    {"let s = CatmullRomSplineBuilder2D()\ntry { s.build([1]) } catch (e) { return e }", "Failed to parse points"},
    {"let s = CatmullRomSplineBuilder2D()\ns.build([0, 0, 10, 0])\ntry { s.build([1, 2, 3]) } catch (e) "
     "{ return e + \" \" + s.getTotalSplineLength() + \" \" + s.getRawPoint(0.5) }",
     "At least 2 points are required 10 Point2(5, 0)"},
    {"let s = CatmullRomSplineBuilder2D()\ntry { s.build([0, 0, 1, 1], false, 0, 1) } catch (e) { return e }",
     "Invalid arguments count: 4 provided, 1..3 expected"},
    {"let s = CatmullRomSplineBuilder2D()\ntry { s.getRawPoint(\"a\") } catch (e) { return e }",
     "Wrong argument type, expected 'float', got 'string'"},
    {"let s = CatmullRomSplineBuilder2D()\ntry { s.getRawPoint.call(Point2(), 1) } catch (e) { return e }",
     "wrong type (CatmullRomSplineBuilder2D expected, got Point2)"},
    {"let s = CatmullRomSplineBuilder2D()\nreturn s.build([0, 0, 1, 1])", "true"},
  });
}

// The raw parameter is the curve's own, not a share of its length. The numbers fit end points that
// are repeated as their own neighbours, which gives both ends the tangent 5 and x(t) = 5t + 15t^2
// - 10t^3. At t = 0.25 that is 1.25 + 0.9375 - 0.15625 = 2.03125.
TEST_F(SplineTest, OpenLineSamplesAndLength)
{
  const std::string line = "s.build([0, 0, 10, 0])";
  EXPECT_EQ(at(line, "getTotalSplineLength()", {10}), "near");
  EXPECT_EQ(at(line, "getRawPoint(0.5)", {5, 0}), "near");
  EXPECT_EQ(at(line, "getRawPoint(0.25)", {2.03125, 0}), "near");
  EXPECT_EQ(at(line, "getMonotonicPoint(0.5)", {5, 0}), "near");
  // A quarter of the length is 2.5, but the lookup interpolates linearly between table samples.
  // Samples 4 and 5 of 16 lie at 2.03125 and 2.72217, so 2.5 is 0.678 of the way, t is about
  // 0.2924, and the curve there has x = 2.4945.
  EXPECT_EQ(near("(function() { let s = CatmullRomSplineBuilder2D()\ns.build([0, 0, 10, 0])\n"
                 "return s.getMonotonicPoint(0.25).x })() - 2.4945",
                 {0}),
            "near");
  // On an open curve, parameters outside 0..1 are clamped to the first or last point.
  EXPECT_EQ(at(line, "getRawPoint(-1)", {0, 0}), "near");
  EXPECT_EQ(at(line, "getRawPoint(2)", {10, 0}), "near");
  EXPECT_EQ(at(line, "getMonotonicPoint(2)", {10, 0}), "near");
  // The trailing odd number is not a point.
  EXPECT_EQ(at("s.build([0, 0, 10, 0, 5])", "getRawPoint(0.25)", {2.03125, 0}), "near");
  // Non-numbers count as 0.
  EXPECT_EQ(at("s.build([0, 0, \"a\", 5])", "getRawPoint(1)", {0, 5}), "near");
  // Tension 1: zero tangents, straight lines through the points.
  EXPECT_EQ(at("s.build([0, 0, 10, 0, 10, 10], false, 1)", "getTotalSplineLength()", {20}), "near");
  // The parameter is shared evenly among the segments, so with two of them 0.5 falls exactly on
  // the middle point.
  EXPECT_EQ(at("s.build([0, 0, 10, 0, 10, 10], false, 1)", "getRawPoint(0.5)", {10, 0}), "near");
}

// A closed curve has a fourth segment from the last point back to the first, so each side takes a
// quarter of the parameter range. The length exceeds the square's 40 because the curve bulges
// outward between the corners.
TEST_F(SplineTest, ClosedSquareWrapsAround)
{
  const std::string square = "s.build([0, 0, 10, 0, 10, 10, 0, 10], true)";
  // The 65 table entries sum to about 42.02.
  EXPECT_EQ(run("let s = CatmullRomSplineBuilder2D()\n" + square +
                "\nlet d = s.getTotalSplineLength() - 42.02\nreturn d * d < 1e-4"),
            "true");
  // The middle of the first side weighs its four control points as (-p0 + 9 p1 + 9 p2 - p3) / 16.
  // With (0, 10), (0, 0), (10, 0), (10, 10), x is (90 - 10) / 16 = 5 and y is (-10 - 10) / 16 =
  // -1.25.
  EXPECT_EQ(at(square, "getRawPoint(0.125)", {5, -1.25}), "near");
  EXPECT_EQ(at(square, "getRawPoint(0.25)", {10, 0}), "near");
  // Closed curves wrap the parameter instead of clamping it: 1.25 and -0.75 both mean 0.25, and 1
  // is the start again.
  EXPECT_EQ(at(square, "getRawPoint(1.25)", {10, 0}), "near");
  EXPECT_EQ(at(square, "getRawPoint(-0.75)", {10, 0}), "near");
  EXPECT_EQ(at(square, "getRawPoint(1)", {0, 0}), "near");
  // The normal lookups are expected to return exactly what the point lookups return, at parameters
  // inside and outside 0..1.
  expectResults({
    {"let s = CatmullRomSplineBuilder2D()\ns.build([0, 0, 10, 0, 10, 10, 0, 10], true)\nlocal same = true\n"
     "foreach (t in [-0.3, 0, 0.1, 0.37, 0.5, 0.99, 1.5]) same = same && s.getMonotonicNormal(t).isEqual(s.getMonotonicPoint(t)) && "
     "s.getRawNormal(t).isEqual(s.getRawPoint(t))\nreturn same",
     "true"},
    // A clone has its own lists.
    {"let s = CatmullRomSplineBuilder2D()\ns.build([0, 0, 10, 0])\nlet c = clone s\ns.build([0, 0, 4, 0])\n"
     "return c.getTotalSplineLength() + \" \" + s.getTotalSplineLength()",
     "10 4"},
  });
}
} // namespace

#include "../splineBuilder.h"

namespace
{
// Uses the native builder directly, without a script system, since the sizes of its lists are not
// reachable through the script calls used above.
TEST(SplineBuilder, TableHasSixteenSamplesPerSegmentAndCopiesExactly)
{
  // Four closed segments, each reading four consecutive control points, need seven stored points:
  // the given four and three repeated ones. The table has 4 * 16 + 1 = 65 entries, the extra one
  // for the start.
  CatmullRomSplineBuilder2D s;
  std::string error;
  ASSERT_TRUE(s.build({0, 0, 10, 0, 10, 10, 0, 10}, true, 0, error)) << error;
  EXPECT_EQ(s.points.size(), 7u);
  EXPECT_EQ(s.lengths.size(), 65u);
  EXPECT_NEAR(s.getTotalSplineLength(), 42.02, 0.01);
  EXPECT_FALSE(s.build({1, 2, 3}, false, 0, error));
  EXPECT_EQ(error, "At least 2 points are required");
  EXPECT_EQ(s.lengths.size(), 65u) << "a failed build keeps the curve";
  CatmullRomSplineBuilder2D copy = s;
  // A copy takes just the room it needs, without the spare capacity that a list can gain while it
  // grows.
  EXPECT_EQ(copy.lengths.capacity(), copy.lengths.size());
}
} // namespace
