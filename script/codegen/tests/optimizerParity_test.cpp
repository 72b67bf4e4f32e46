// The same snippets with and without the optimizer: fused and plain code
// must compute the same values and fail with the same messages.
#include "codeGenTestSupport.h"

namespace
{
class OptimizerParityTest : public CodeGenTest
{
};

TEST_F(OptimizerParityTest, SnippetsAgreeWithAndWithoutTheOptimizer)
{
  const char *const snippets[] = {
      "local a = 7, b = 2\nreturn [a + b, a - b, a * b, a / b, a % b, a & b, a | b, a ^ b, a << b, a >> b, a >>> b]"
      ".reduce(@(x, y) x * 31 + y)",
      "local a = 1.5, b = 2\nreturn a * b + a / b - a",
      "local a = 3, b = 4\nreturn (a < b) + \",\" + (a <= b) + (a > b) + (a >= b) + (a == b) + (a != b) + (a <=> b)",
      "local a = null, b = 0\nreturn (a ?? 5) + (b || 6) + (b && 7) + (!b ? 1 : 0)",
      "local s = \"x\"\nreturn s + 1 + 2.5 + true + null",
      "local t = {a = 1, b = [1, 2, {c = 3}]}\nt.d <- 4\nt.a += 10\nt.b[2].c *= 3\nreturn t.a + t.b[2].c + t.d",
      "local x = 0\nfor (local i = 0; i < 20; i++) { if (i % 3 == 0) continue\nif (i > 15) break\nx += i }\nreturn x",
      "local x = 0, i = 0\nwhile (i < 10) { i++\nif (i == 5) continue\nx += i }\nreturn x",
      "local x = 0, i = 0\ndo { x += i++ } while (i < 5)\nreturn x",
      "local r = \"\"\nforeach (k, v in {a = 1}) r += k + v\nforeach (i, v in [3, 4]) r += i * v\nreturn r",
      "local fs = []\nforeach (v in [1, 2, 3]) fs.append(@() v * 2)\nreturn fs.map(@(f) f()).reduce(@(a, b) a + b)",
      "#allow-switch-statement\nlocal r = 0\nforeach (v in [1, 2, 3, 4]) switch (v) { case 1: r += 1\ncase 2: r += 10\n"
      "break\ncase 3: r += 100\nbreak\ndefault: r += 1000 }\nreturn r",
      "local function f(v) { try { if (v) throw v\nreturn \"none\" } catch (e) { return \"got \" + e } }\n"
      "return f(0) + f(\"x\")",
      "local x = 5\nlocal f = function() { x++\n++x\nx += 2\nreturn x-- }\nreturn f() * 100 + x",
      "local function g() { for (local i = 0; i < 3; i++) yield i }\nlocal it = g()\n"
      "return (resume it) + (resume it) * 10 + (resume it) * 100",
      "local a = [1, 2, 3]\nlocal s = 0\nforeach (v in a) s += static (2 * 3) + v\nreturn s",
      "class A { x = 1\n constructor(v) { this.x = v }\n function get() { return this.x } }\n"
      "class B(A) { function get() { return base.get() * 2 } }\nreturn B(4).get()",
      "local a = \"s\"\nreturn a - 1",
      "local t = {}\nreturn t.nothing",
      "throw \"stop\"",
      "local n = 0\nfor (;;) { if (++n >= 4) break }\nreturn n",
  };
  for (const char *src : snippets)
  {
    std::string optimized = run(src);
    std::string plain = run(std::string("#disable-optimizer\n") + src);
    EXPECT_EQ(optimized, plain) << src;
    EXPECT_EQ(optimized.find("compile error"), std::string::npos) << src << "\n" << optimized;
  }
}
} // namespace
