// IPoint2/3/4 (wrapping 32-bit components), E3DCOLOR (the packed colour
// and its byte properties), Color3 and Color4.
#include "mathTestSupport.h"

namespace
{
using IntegerVectorTest = MathTest;
using ColorTest = MathTest;

// Each row pairs a script with the text its result should have; a failing script catches the
// exception and returns it, so the wording of the message is compared too. Float components are
// cut toward zero, so 3.9 gives 3 and -3.9 gives -3.
TEST_F(IntegerVectorTest, ConstructionWrappingAndState)
{
  // Arithmetic wraps modulo 2^32: 2147483647 + 1 becomes -2147483648, and negating -2147483648
  // gives the same number back. A field write keeps the low 32 bits, so 4294967297, which is 2^32
  // + 1, reads back as 1. State elements are converted one by one (1.7 to 1, true to 1), but the
  // size is checked first: two elements are 8 bytes where IPoint3 needs 12, and the old value 4,
  // 5, 6 survives.
  expectResults({
    {"return IPoint2().tostring()", "IPoint2(0, 0)"},
    {"return IPoint2(3.9, -3.9).tostring()", "IPoint2(3, -3)"},
    {"try { IPoint2(true, false) } catch (e) { return e }",
     "parameter 1 of '<unknown>' has an invalid type 'bool' ; expected: 'integer|float|instance'"},
    {"try { IPoint3(1, 2) } catch (e) { return e }", "Invalid arguments count: 2 provided, 0, 1 or 3 expected"},
    {"try { IPoint4(IPoint2()) } catch (e) { return e }", "Invalid type passed to copy ctor"},
    {"return (IPoint2(2147483647, 0) + IPoint2(1, 0)).tostring()", "IPoint2(-2147483648, 0)"},
    {"return (IPoint2(-2147483648, 0) - IPoint2(1, 0)).tostring()", "IPoint2(2147483647, 0)"},
    {"return (-IPoint2(-2147483648, 5)).tostring()", "IPoint2(-2147483648, -5)"},
    {"return (IPoint4(1, 2, 3, 4) - IPoint4(4, 3, 2, 1)).tostring()", "IPoint4(-3, -1, 1, 3)"},
    {"try { IPoint2(1, 2) + Point2(1, 2) } catch (e) { return e }",
     "Wrong argument type, expected 'IPoint2', got 'Point2'"},
    {"return IPoint2(1, 2).isEqual(Point2(1, 2)) + \" \" + IPoint2(1, 2).isEqual(IPoint2(1, 2))", "false true"},
    {"let p = IPoint3()\np.__setstate([1.7, -1.7, true])\nreturn p.tostring()", "IPoint3(1, -1, 1)"},
    {"let p = IPoint3(4, 5, 6)\ntry { p.__setstate([1, 2]) } catch (e) { return e + \" \" + p }",
     "raw_int32_setstate: invalid data size = 8 bytes, expected 12 IPoint3(4, 5, 6)"},
    {"return IPoint2(-1, 7).__getstate().reduce(@(a, b) a + \",\" + b)", "-1,7"},
    {"let p = IPoint2()\np.x = 4294967297\nreturn p.x", "1"},
  });
}

// The packed value holds alpha in the top byte, then red, green and blue. Three arguments leave
// alpha at 255, so E3DCOLOR(255, 0, 0) is 0xFFFF0000: 4294901760 through the unsigned u, -65536 as
// a signed state word.
TEST_F(ColorTest, PackedColourConstructorsAndProperties)
{
  // Channels keep their low 8 bits instead of being clamped: 256 becomes 0, -1 becomes 255 and 300
  // becomes 44. A single integer is taken as the packed value, so 0x80112233 splits into a 128, r
  // 17, g 34, b 51. Going the other way, (1, 2, 3, 4) packs to 4 * 16777216 + 1 * 65536 + 2 * 256
  // + 3 = 67174915. Writing a string to a channel stores 0 and raises nothing.
  expectResults({
    {"let c = E3DCOLOR(255, 0, 0)\nreturn c.r + \" \" + c.g + \" \" + c.b + \" \" + c.a + \" \" + c.u + \" \" + "
     "c.__getstate()[0]",
     "255 0 0 255 4294901760 -65536"},
    {"let c = E3DCOLOR(256, -1, 10.9, 0)\nreturn c.r + \" \" + c.g + \" \" + c.b + \" \" + c.a", "0 255 10 0"},
    {"let c = E3DCOLOR(0x80112233)\nreturn c.a + \" \" + c.r + \" \" + c.g + \" \" + c.b", "128 17 34 51"},
    {"return E3DCOLOR(E3DCOLOR(1, 2, 3, 4)).u", "67174915"},
    {"return E3DCOLOR().u", "0"},
    {"try { E3DCOLOR(1, 2) } catch (e) { return e }", "Wrong ctor arguments count"},
    {"try { E3DCOLOR(Color4()) } catch (e) { return e }", "Invalid argument for copy ctor"},
    {"let c = E3DCOLOR()\nc.g = 2.9\nc.r = 300\nc.b = \"x\"\nc.a = true\nreturn c.g + \" \" + c.r + \" \" + c.b + \" \" + c.a",
     "2 44 0 1"},
    {"let c = E3DCOLOR()\nc.u = -1\nreturn c.u + \" \" + c.r", "4294967295 255"},
    {"let c = E3DCOLOR()\nc.u = 3 * 16777216 + 200 * 65536 + 100 * 256 + 7\nreturn c.a + \" \" + c.r + \" \" + c.g + \" \" + c.b",
     "3 200 100 7"},
    {"try { E3DCOLOR().q } catch (e) { return e }", "the index 'q' (type='string') does not exist"},
    {"return E3DCOLOR(1, 2, 3).isEqual(E3DCOLOR(1, 2, 3)) + \" \" + E3DCOLOR(1, 2, 3).isEqual(IPoint3(1, 2, 3))",
     "true false"},
  });
}

// Multiplying two colours works per component, unlike the point classes, where the same operator
// gives a dot product. Color4 fills a missing fourth argument with 1, and set changes the colour
// in place and returns null.
TEST_F(ColorTest, FloatColours)
{
  // Copy constructors accept their own class alone: Color3 refuses a Color4 and Color4 refuses a
  // Color3, so no component is silently dropped or made up.
  expectResults({
    {"return (Color3(1, 2, 3) * 2).tostring()", "Color3(2, 4, 6)"},
    {"return (Color3(1, 2, 3) * Color3(2, 2, 2)).tostring()", "Color3(2, 4, 6)"},
    {"try { Color3(1, 2, 3) * Point3(1, 1, 1) } catch (e) { return e }", "Invalid multiplier type"},
    {"return (Color3(1, 2, 3) + Color3(1, 1, 1) - Color3(0.5, 0.5, 0.5)).tostring()", "Color3(1.5, 2.5, 3.5)"},
    {"try { Color3(1, 2, 3, 4) } catch (e) { return e }", "Invalid arguments count: 4 provided, 0, 1 or 3 expected"},
    {"try { Color3(Color4()) } catch (e) { return e }", "Invalid type passed to copy ctor"},
    {"try { Color3(Color3(), 1, 2) } catch (e) { return e }", "Invalid argument for copy ctor"},
    {"return Color4(1, 2, 3).tostring()", "Color4(1, 2, 3, 1)"},
    {"return (Color4(1, 1, 1, 1) * 0.5).tostring()", "Color4(0.5, 0.5, 0.5, 0.5)"},
    {"try { Color4(1, 2) } catch (e) { return e }", "Wrong ctor arguments count"},
    {"try { Color4(Color3()) } catch (e) { return e }", "Invalid argument for copy ctor"},
    {"let c = Color3()\nlet r = c.set(1, 2, 3)\nreturn r + \" \" + c", "null Color3(1, 2, 3)"},
    {"let c = Color4()\nc.set(1, 2, 3, 4)\nreturn c.a + \" \" + c.__getstate().len()", "4 4"},
  });
}
} // namespace
