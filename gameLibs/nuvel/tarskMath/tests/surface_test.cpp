// The module's surface: the exports table, the text forms, type names,
// native fields, the shared error conventions and the cost of a value.
#include "mathTestSupport.h"

#include <memory/tarsMemBase.h>
#include <testing/germanLocale.h>

#include <bit>
#include <cstdint>
#include <string>

namespace
{
using SurfaceTest = MathTest;

// The count catches an export that was added or removed, and the list of names catches one that
// was renamed. The 24 entries are 11 functions and 13 classes, so a new export needs both the
// number and the list changed.
TEST_F(SurfaceTest, ExportsHoldTheFunctionsAndClassesInTheirOrder)
{
  EXPECT_EQ(run("local n = 0\nforeach (k, v in math) n++\nreturn n"), "24");
  const char *names[] = {"matrix_to_euler", "euler_to_quat", "dir_to_quat", "quat_to_euler", "quat_to_matrix",
                         "quat_rotation_arc", "qinterp", "cvt", "make_tm_quat", "make_tm_axis", "norm_s_ang",
                         "Point2", "Point3", "Point4", "TMatrix", "IPoint2", "IPoint3", "IPoint4", "DPoint3",
                         "E3DCOLOR", "Color3", "Color4", "Quat", "CatmullRomSplineBuilder2D"};
  // The first letter decides the expected type: in ASCII the lower-case letters follow the
  // capitals, so names from 'a' up are functions and the others classes.
  for (const char *name : names)
    EXPECT_EQ(run(std::string("return typeof math[\"") + name + "\"]"),
              name[0] >= 'a' ? "function" : "class")
        << name;
}

TEST_F(SurfaceTest, TextFormsAndTypeNames)
{
  expectResults({
    {"return Point2(1.5, 2).tostring()", "Point2(1.5, 2)"},
    {"return Point3(-0.25, 1e10, 3).tostring()", "Point3(-0.25, 1e+10, 3)"},
    {"return Point4(1, 2, 3, 4).tostring()", "Point4(1, 2, 3, 4)"},
    {"return IPoint3(-1, 0, 7).tostring()", "IPoint3(-1, 0, 7)"},
    {"return TMatrix().tostring()", "TMatrix([1, 0, 0] [0, 1, 0] [0, 0, 1] [0, 0, 0])"},
    // The axes carry nine digits, the position the short form.
    {"let m = TMatrix()\nm[0] = Point3(0.1, 0, 0)\nm[3] = Point3(0.1, 0, 0)\nreturn m.tostring()",
     "TMatrix([0.100000001, 0, 0] [0, 1, 0] [0, 0, 1] [0.1, 0, 0])"},
    {"return Quat().tostring()", "Quat(0, 0, 0, 1)"},
    {"return typeof Quat()", "Quat"},
    {"return typeof Point3()", "Point3"},
    {"return typeof CatmullRomSplineBuilder2D()", "CatmullRomSplineBuilder2D"},
    // Classes without a text of their own show the class name and the
    // instance's address.
    {"return E3DCOLOR().tostring().slice(0, 10)", "E3DCOLOR ("},
  });
}

// German number formatting writes a decimal comma, which would turn 1.5 into 1,5 and blur the
// separators between components.
TEST_F(SurfaceTest, NumbersPrintAlikeUnderAnyProcessLocale)
{
  GermanLocaleScope german(LC_ALL);
  TEST_NEEDS(german.ok(), "the de_DE.UTF-8 locale");
  // The script has to run while the German locale is active; the text is kept and compared after
  // the locale is put back.
  std::string text = run("return Point2(1.5, -2.25).tostring() + \" \" + DPoint3(0.5, 0, 0).tostring()");
  german.restore();
  EXPECT_EQ(text, "Point2(1.5, -2.25) DPoint3(0.5, 0, 0)");
}

// A DPoint3 keeps doubles, but a script number here is a 32-bit float, so reading a field can lose
// range and digits that the text form still shows.
TEST_F(SurfaceTest, DoubleFieldsReadAsScriptFloatsButPrintWithDoubles)
{
  // 1e300 set through the state words: the field reads it rounded to a
  // 32-bit float (infinite), the text shows the double.
  uint64_t bits = std::bit_cast<uint64_t>(1e300);
  // Each double is two signed 32-bit state words, the low half first. The casts go through
  // uint32_t to take exactly 32 bits before they are read as signed; swapping the halves would
  // give a different number.
  std::string words = std::to_string(int32_t(uint32_t(bits))) + ", " + std::to_string(int32_t(uint32_t(bits >> 32)));
  std::string src = "let p = DPoint3()\np.__setstate([" + words + ", 0, 0, 0, 0])\nreturn p.tostring() + \" \" + (p.x > 1e38)";
  EXPECT_EQ(run(src), "DPoint3(1e+300, 0, 0) true");
  // Native fields convert what is assigned to their own type, so -3.9 in an integer field becomes
  // -3. A string is refused, and the field keeps its earlier 0.
  expectResults({
    {"let p = DPoint3(0.5, 2, 0)\np.y = 7\nreturn p.x + p.y", "7.5"},
    {"let p = Point2()\np.x = 3\np.y = 1.5\nreturn p.tostring()", "Point2(3, 1.5)"},
    {"let p = IPoint2()\np.x = -3.9\nreturn p.x", "-3"},
    {"let p = Point2()\ntry { p.x = \"a\" } catch (e) { return e + \" \" + p.x }", "type mismatch in native field assignment 0"},
  });
}

// Each row: the failing expression over a and b, then the operands' texts
// after it (unchanged).
TEST_F(SurfaceTest, ErrorsNameTheirCauseAndLeaveTheOperands)
{
  // The setup has to define both a and b, even for an expression that uses neither, because the
  // check prints both of them.
  struct Row
  {
    const char *setup;
    const char *expr;
    const char *error;
  };
  // The order of operands matters: 2 * a fails because the integer on the left has no operator for
  // instances, whereas a * 2 is handled by the vector. The same kind of mistake is worded
  // differently by the operators, by method calls on a foreign object and by the copy
  // constructors, and each wording is pinned here.
  const Row rows[] = {
    {"let a = Point2(1, 2)\nlet b = Point3(1, 2, 3)", "Point3(1, 2)",
     "Invalid arguments count: 2 provided, 0, 1 or 3 expected"},
    {"let a = Point2(1, 2)\nlet b = Point3(1, 2, 3)", "Point2(b)", "Invalid type passed to copy ctor"},
    {"let a = Point2(1, 2)\nlet b = Point3(1, 2, 3)", "Point3(b, 1, 2)", "Invalid type passed to copy ctor"},
    {"let a = Point2(1, 2)\nlet b = Point3(1, 2, 3)", "a + b", "Wrong argument type, expected 'Point2', got 'Point3'"},
    {"let a = Point2(1, 2)\nlet b = Point3(1, 2, 3)", "a * b", "Invalid multiplier type"},
    {"let a = Point2(1, 2)\nlet b = Point3(1, 2, 3)", "2 * a", "arith op * between 'integer' and 'instance'"},
    {"let a = Point2(1, 2)\nlet b = Point3(1, 2, 3)", "a.length(5)",
     "wrong number of parameters passed to native closure 'length' (2 passed, 1 required)"},
    {"let a = Point2(1, 2)\nlet b = Point3(1, 2, 3)", "a.length.call(7)", "wrong type (Point2 expected, got integer)"},
    {"let a = TMatrix()\nlet b = Point3(1, 2, 3)", "math.matrix_to_euler(b)",
     "Wrong argument type, expected 'TMatrix', got 'Point3'"},
    {"let a = TMatrix()\nlet b = Point3(1, 2, 3)", "math.cvt(1, 2, true, 4, 5)",
     "Wrong argument type, expected 'float', got 'bool'"},
    {"let a = TMatrix()\nlet b = Point3(1, 2, 3)", "a * Quat()", "Invalid multiplier type"},
  };
  for (const Row &r : rows)
  {
    // The reference text comes from a separate run of the same setup without the failing
    // expression, so any change the failure made to an operand shows up as a difference.
    std::string before = run(std::string(r.setup) + "\nreturn a.tostring() + \" \" + b.tostring()");
    // An expression that does not throw reaches the last return and gives "no error", which
    // matches no row.
    std::string src = std::string(r.setup) + "\ntry { " + r.expr + " } catch (e) { return e + \"|\" + a.tostring() + \" \" + b.tostring() }\nreturn \"no error\"";
    EXPECT_EQ(run(src), std::string(r.error) + "|" + before) << r.expr;
  }
}

// The loop makes a new Point3 for each addition, so even one engine heap block left per value
// would show up as thousands in the count.
TEST_F(SurfaceTest, ValuesCostNoNativeHeapBlock)
{
  // The instances come from the script allocator (the fixture's counter);
  // the engine heap sees nothing while values are made, copied and dropped.
  Sqglue::Object sum = eval("return function(n) { let a = Point3(1, 2, 3)\nlocal s = Point3()\n"
                            "for (local i = 0; i < n; i++) s = s + a\nreturn s.x + (clone s).y }");
  // Calls the script function with the root table as its this object, which is why two parameters
  // are announced for one number. After the call the stack holds the function and its result; the
  // result is read first, then both are popped so that repeated calls leave the stack level.
  auto call = [&](SQInteger n) {
    sum.Push();
    sq_pushroottable(v);
    sq_pushinteger(v, n);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQBool(1), SQBool(0))));
    SQFloat f = 0;
    sq_getfloat(v, -1, &f);
    sq_pop(v, 2);
    return f;
  };
  // A first, shorter run lets allocations that happen just once take place before the blocks are
  // counted.
  call(100);
  int64_t before = get_memory_blocks_count(false);
  // After n additions of (1, 2, 3) the function returns x + y = n + 2n, so 10000 rounds give
  // 30000, which a float holds exactly.
  EXPECT_EQ(call(10000), 30000.0f);
  EXPECT_EQ(get_memory_blocks_count(false), before);
}

// clone copies the native value, while a plain assignment gives the same instance a second name.
// let forbids rebinding the name, not writing to the fields, so c.x = 9 is seen through a as well.
TEST_F(SurfaceTest, ClonesAreCopiesAndSharedReferencesAreNot)
{
  expectResults({
    {"let a = Point3(1, 2, 3)\nlet c = clone a\nc.x = 9\nreturn a.x + \" \" + c.x", "1 9"},
    {"let a = Point3(1, 2, 3)\nlet c = a\nc.x = 9\nreturn a.x", "9"},
    {"let m = TMatrix()\nlet c = clone m\nc[3] = Point3(1, 1, 1)\nreturn m[3].tostring() + c[3].tostring()",
     "Point3(0, 0, 0)Point3(1, 1, 1)"},
  });
}
} // namespace
