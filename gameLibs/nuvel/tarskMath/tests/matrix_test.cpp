// TMatrix: products (B applied first), the linear-part product, inverse,
// orthonormalization, column access and its errors.
#include "mathTestSupport.h"

namespace
{
// Adds three sample matrices to the script's names, built again before each test, so a test that
// changed one would not affect the next.
class MatrixTest : public MathTest
{
protected:
  // The base SetUp has to come first, because the eval calls below already use TMatrix and Point3,
  // which it exposes.
  void SetUp() override
  {
    MathTest::SetUp();
    // A quarter turn about z, a translation by (1, 0, 0) and one by 10.
    expose("rot", eval("let m = TMatrix()\nm[0] = Point3(0, 1, 0)\nm[1] = Point3(-1, 0, 0)\nreturn m"));
    // Column 3 is the translation; columns 0 to 2 are the images of the x, y and z axes.
    expose("shift", eval("let m = TMatrix()\nm[3] = Point3(1, 0, 0)\nreturn m"));
    // Uses the form of setcol that takes three numbers, where the lines above assign a Point3 by
    // index.
    expose("ten", eval("let m = TMatrix()\nm.setcol(3, 10, 0, 0)\nreturn m"));
  }
};

// In a product the right matrix acts on the point first. For rot * shift the origin moves to (1,
// 0, 0) and is then turned to (0, 1, 0); for shift * rot the turn leaves the origin alone and the
// shift gives (1, 0, 0).
TEST_F(MatrixTest, ProductsApplyTheRightOperandFirst)
{
  // The % product multiplies the linear parts and drops the translation: ten * ten moves by 20,
  // ten % ten by 0. Multiplying by a number scales all twelve elements, so the translation 10
  // becomes 5 together with the axes.
  expectResults({
    {"return (TMatrix() * Point3(1, 2, 3)).tostring()", "Point3(1, 2, 3)"},
    {"return ((rot * shift) * Point3(0, 0, 0)).tostring()", "Point3(0, 1, 0)"},
    {"return ((shift * rot) * Point3(0, 0, 0)).tostring()", "Point3(1, 0, 0)"},
    {"return (ten * Point3(1, 2, 3)).tostring()", "Point3(11, 2, 3)"},
    {"return (ten * ten)[3].tostring() + (ten % ten)[3]", "Point3(20, 0, 0)Point3(0, 0, 0)"},
    {"return ((rot % rot) * Point3(1, 0, 0)).tostring()", "Point3(-1, 0, 0)"},
    {"return (ten * 0.5).tostring()", "TMatrix([0.5, 0, 0] [0, 0.5, 0] [0, 0, 0.5] [5, 0, 0])"},
    {"return (ten + ten - ten).isEqual(ten) && (-ten)[3].x == -10 && ten[3].x == 10", "true"},
    {"return ten.isEqual(TMatrix(ten)) + \" \" + ten.isEqual(rot) + \" \" + ten.isEqual(Point3())", "true false false"},
  });
}

// The inverse of a scale by 2 with translation (2, 4, 6) has the scale 0.5 and the translation
// -0.5 * (2, 4, 6) = (-1, -2, -3). It is returned as a new matrix, while orthonormalize changes
// its own matrix and returns null.
TEST_F(MatrixTest, InverseAndOrthonormalize)
{
  // The expected text includes the sign of each NaN, so rearranging the arithmetic of inverse can
  // change it even where the result is still not a number. Orthonormalizing keeps the translation
  // (7, 8, 9). When columns 0 and 1 are parallel, as with (1, 0, 0) and (3, 0, 0), all the axes
  // become zero, including the usable first one.
  expectResults({
    {"let m = TMatrix() * 2\nm[3] = Point3(2, 4, 6)\nreturn m.inverse().tostring()",
     "TMatrix([0.5, 0, 0] [0, 0.5, 0] [0, 0, 0.5] [-1, -2, -3])"},
    {"let m = rot * shift\nreturn (m * m.inverse()).tostring()", "TMatrix([1, 0, 0] [0, 1, 0] [0, 0, 1] [0, 0, 0])"},
    // No determinant check: the zero matrix gives non-finite elements.
    {"let z = TMatrix() * 0\nreturn z.inverse().tostring() + \" \" + z.tostring()",
     "TMatrix([-nan, -nan, -nan] [-nan, -nan, -nan] [-nan, -nan, -nan] [nan, nan, nan]) "
     "TMatrix([0, 0, 0] [0, 0, 0] [0, 0, 0] [0, 0, 0])"},
    {"let m = TMatrix()\nm[0] = Point3(2, 0, 0)\nm[1] = Point3(1, 1, 0)\nm[2] = Point3(5, 5, 5)\nm[3] = Point3(7, 8, 9)\n"
     "let r = m.orthonormalize()\nreturn r + \" \" + m.tostring()",
     "null TMatrix([1, 0, 0] [0, 1, 0] [0, 0, 1] [7, 8, 9])"},
    {"let m = TMatrix()\nm[1] = Point3(3, 0, 0)\nm.orthonormalize()\nreturn m.tostring()",
     "TMatrix([0, 0, 0] [0, 0, 0] [0, 0, 0] [0, 0, 0])"},
    {"try { TMatrix.inverse.call(Point3()) } catch (e) { return e }",
     "Wrong argument type, expected 'TMatrix', got 'Point3'"},
    {"try { TMatrix.orthonormalize.call(Point3()) } catch (e) { return e }",
     "wrong type (TMatrix expected, got Point3)"},
  });
}

// Indexing returns a new Point3, so writing c.x leaves the matrix at 10; changing a column takes
// an assignment to m[i] or setcol. A float index is cut to an integer, so 1.7 reads column 1.
TEST_F(MatrixTest, ColumnsAreCopiesAndBadIndexesFail)
{
  // A value of the wrong type is refused before anything is stored, which is why the failing rows
  // also print the matrix or the column and expect the identity's values. With two arguments
  // setcol wants a Point3, so setcol(1, 2, 3) is also reported as a type error on the 2.
  expectResults({
    {"return ten[3].tostring() + ten.getcol(0)", "Point3(10, 0, 0)Point3(1, 0, 0)"},
    {"let c = ten[3]\nc.x = 99\nreturn ten[3].x", "10"},
    {"let a = TMatrix()\nlet b = TMatrix()\na[1] = Point3(0, 2, 0)\nb.setcol(1, 0, 2, 0)\nreturn a.isEqual(b)", "true"},
    {"return ten[1.7].tostring()", "Point3(0, 1, 0)"},
    {"try { ten[4] } catch (e) { return e }", "the index '4' (type='integer') does not exist"},
    {"try { ten[-1] } catch (e) { return e }", "the index '-1' (type='integer') does not exist"},
    {"try { ten.x } catch (e) { return e }", "the index 'x' (type='string') does not exist"},
    {"try { ten.getcol(4) } catch (e) { return e }", "null"},
    {"let m = TMatrix()\ntry { m[1] = 5 } catch (e) { return e + \" \" + m }",
     "Error in '_set' metamethod: Wrong argument type, expected 'Point3', got 'integer' "
     "TMatrix([1, 0, 0] [0, 1, 0] [0, 0, 1] [0, 0, 0])"},
    {"let m = TMatrix()\ntry { m.setcol(1, 2, 3) } catch (e) { return e + \" \" + m[1] }",
     "Wrong argument type, expected 'Point3', got 'integer' Point3(0, 1, 0)"},
    {"let m = TMatrix()\ntry { m.setcol(9, Point3()) } catch (e) { return e }", "null"},
  });
}

// The state is twelve numbers, column after column, so index 9 = 3 * 3 is the x of the translation
// column, 10 for the matrix ten.
TEST_F(MatrixTest, ConstructorForms)
{
  expectResults({
    {"try { TMatrix(Point3(1, 2, 3)) } catch (e) { return e }", "Expected source matrix to copy from as argument"},
    {"try { TMatrix(ten, ten) } catch (e) { return e }", "Invalid arguments count: 2 provided, 0 or 1 expected"},
    {"return TMatrix(ten)[3].tostring()", "Point3(10, 0, 0)"},
    {"let s = ten.__getstate()\nreturn s.len() + \" \" + s[9]", "12 10"},
  });
}
} // namespace
