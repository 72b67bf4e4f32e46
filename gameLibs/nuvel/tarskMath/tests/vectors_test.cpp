// Point2, Point3, DPoint3 and Point4: construction, lengths, normalization,
// operators, comparison and the state protocol through serialization.
#include "mathTestSupport.h"

namespace
{
using VectorTest = MathTest;

// The state words reveal the precision. For 0.1 the words -1610612736 and 1069128089 are
// 0xA0000000 and 0x3FB99999, the float nearest to 0.1 widened to a double, with the low bits
// empty.
TEST_F(VectorTest, ConstructorsAndLengths)
{
  // The length of (2, 3, 6) is the root of 4 + 9 + 36 = 49, so 7. A length is a script float even
  // when it is a whole number.
  expectResults({
    {"return Point2().tostring()", "Point2(0, 0)"},
    {"return Point4(Point4(1, 2, 3, 4)).tostring()", "Point4(1, 2, 3, 4)"},
    // A DPoint3 component given as a script number carries single precision.
    {"return DPoint3(0.1, 0, 0).__getstate().slice(0, 2).reduce(@(a, b) a + \",\" + b)", "-1610612736,1069128089"},
    {"return DPoint3(1, 0, 0).__getstate().reduce(@(a, b) a + \",\" + b)", "0,1072693248,0,0,0,0"},
    {"return Point2(3, 4).length()", "5"},
    {"return Point2(3, 4).lengthSq()", "25"},
    {"return typeof Point2(3, 4).length()", "float"},
    {"return DPoint3(2, 3, 6).length()", "7"},
    {"return Point4(1, 1, 1, 1).length()", "2"},
  });
}

// normalize returns null and changes its own vector. The exact comparison with 3 * (1.0 / 5) holds
// as long as the components are multiplied by the reciprocal of the length; dividing each
// component by it could round differently.
TEST_F(VectorTest, NormalizeWorksInPlaceAndZeroesTinyVectors)
{
  // A length at or below the guard, such as 1e-20, gives the zero vector rather than a unit vector
  // along x.
  expectResults({
    {"let p = Point2(3, 4)\nlet r = p.normalize()\nreturn r + \" \" + p.tostring()", "null Point2(0.6, 0.8)"},
    {"let p = Point2(3, 4)\np.normalize()\nreturn p.x == 3 * (1.0 / 5) && p.y == 4 * (1.0 / 5)", "true"},
    {"let p = Point2(0, 0)\np.normalize()\nreturn p.tostring()", "Point2(0, 0)"},
    {"let p = Point3(1e-20, 0, 0)\np.normalize()\nreturn p.tostring()", "Point3(0, 0, 0)"},
    {"let p = DPoint3(0, 3, 4)\np.normalize()\nreturn p.tostring()", "DPoint3(0, 0.6, 0.8)"},
    {"return \"normalize\" in Point4", "false"},
  });
}

// Two vectors multiply to a dot product, a plain float: 1 * 3 + 2 * 4 = 11. The cross product is
// %, and for Point4 it ignores the w values 5 and 7 and returns w = 0. Negating 0 gives the float
// -0, which the text shows.
TEST_F(VectorTest, OperatorsMakeNewValuesAndLeaveTheOperands)
{
  expectResults({
    {"return (Point3(1, 0, 0) % Point3(0, 1, 0)).tostring()", "Point3(0, 0, 1)"},
    {"return (Point4(1, 0, 0, 5) % Point4(0, 1, 0, 7)).tostring()", "Point4(0, 0, 1, 0)"},
    {"let r = Point2(1, 2) * Point2(3, 4)\nreturn typeof r + \" \" + r", "float 11"},
    {"return (Point2(1, 2) * 2).tostring()", "Point2(2, 4)"},
    {"return (Point2(1, 2) * 2.5).tostring()", "Point2(2.5, 5)"},
    {"return (-Point2(0, 1)).tostring()", "Point2(-0, -1)"},
    {"let a = Point3(1, 2, 3)\nlet b = Point3(0.5, 0.5, 0.5)\nlet c = a - b\nreturn (a + b).tostring() + c + a + b",
     "Point3(1.5, 2.5, 3.5)Point3(0.5, 1.5, 2.5)Point3(1, 2, 3)Point3(0.5, 0.5, 0.5)"},
    {"return (Point4(1, 2, 3, 4) + Point4(1, 1, 1, 1)).tostring()", "Point4(2, 3, 4, 5)"},
    {"return \"_add\" in DPoint3 || \"_div\" in Point2 || \"_cmp\" in Point3", "false"},
  });
}

// Another class or a plain number compares as false instead of raising an error. There is no
// tolerance, so 3 and 3.001 differ.
TEST_F(VectorTest, IsEqualComparesExactlyAndNeverFails)
{
  // 1e30 * 1e30 overflows a float to infinity, and infinity minus infinity is not a number. Such a
  // value differs even from itself, so isEqual must not take a shortcut when both sides are the
  // same instance.
  expectResults({
    {"return Point3(1, 2, 3).isEqual(Point3(1, 2, 3.001))", "false"},
    {"return Point3(1, 2, 3).isEqual(Point3(1, 2, 3))", "true"},
    {"return Point3(1, 2, 3).isEqual(Point2(1, 2))", "false"},
    {"return Point2(1, 2).isEqual(5)", "false"},
    {"let big = Point2(1e30, 1e30) * 1e30\nlet n = big - big\nreturn n.tostring() + \" \" + n.isEqual(n)", "Point2(-nan, -nan) false"},
  });
}

// The state must have exactly the class's size: three floats are 12 bytes where Point2 needs 8,
// and the refused call leaves 7, 8 in place. Within the right size, true counts as 1 and null as
// 0.
TEST_F(VectorTest, StateRoundTripsAndRefusesWrongSizes)
{
  // A double whose low word is 0 is set by its high word: 1072693248 is 1, 1073741824 is 2 and
  // -1074790400 is -1. In the blob check further down, writing leaves the position at the end, so
  // seek(0) has to come before readobject.
  expectResults({
    {"return Point2(1.5, -2).__getstate().reduce(@(a, b) a + \",\" + b)", "1.5,-2"},
    {"let p = Point2()\np.__setstate(Point2(1.5, -2).__getstate())\nreturn p.tostring()", "Point2(1.5, -2)"},
    {"let p = Point2(7, 8)\ntry { p.__setstate([1, 2, 3]) } catch (e) { return e + \" \" + p }",
     "raw_float_setstate: invalid data size = 12 bytes, expected 8 Point2(7, 8)"},
    {"let p = Point2(7, 8)\np.__setstate([true, null])\nreturn p.tostring()", "Point2(1, 0)"},
    {"let p = Point2()\ntry { p.__getstate(1, 2) } catch (e) { return e }",
     "Invalid arguments count: 2 provided, 1 or 2 expected"},
    {"let p = DPoint3()\np.__setstate([0, 1072693248, 0, 1073741824, 0, -1074790400])\nreturn p.tostring()",
     "DPoint3(1, 2, -1)"},
  });
  // Through the serialization library, as saved state would go.
  EXPECT_EQ(run("let b = blob()\nlet classes = {Point2, DPoint3, TMatrix}\n"
                "b.writeobject([Point2(1.5, -2), DPoint3(1, 2, 3), TMatrix() * 2], classes)\nb.seek(0)\n"
                "let r = b.readobject(classes)\nreturn r[0].tostring() + r[1] + r[2]"),
            "Point2(1.5, -2)DPoint3(1, 2, 3)TMatrix([2, 0, 0] [0, 2, 0] [0, 0, 2] [0, 0, 0])");
}
} // namespace
