// Statements: what loops, branches, switches and traps compute when they
// run, and the jump layouts where the exact code matters.
#include "codeGenTestSupport.h"

namespace
{
class StatementTest : public CodeGenTest
{
};

TEST_F(StatementTest, StatementsRun)
{
  struct Case
  {
    const char *src;
    const char *result;
  };
  const Case cases[] = {
      {"local x = 3, r\nif (x > 2) r = \"big\"\nelse r = \"small\"\nreturn r", "big"},
      {"local x = 1, r\nif (x > 2) r = \"big\"\nelse r = \"small\"\nreturn r", "small"},
      {"local x = 1, r = 0\nif (x > 2) r = 5\nreturn r", "0"},
      {"local i = 0, s = 0\nwhile (i < 5) { s += i\ni++ }\nreturn s", "10"},
      {"local i = 0\nwhile (true) { if (++i == 7) break }\nreturn i", "7"},
      {"local i = 0, s = 0\nwhile (i < 6) { i++\nif (i % 2) continue\ns += i }\nreturn s", "12"},
      {"local i = 10\ndo { i++ } while (i < 5)\nreturn i", "11"},
      {"local i = 0, s = 0\ndo { i++\nif (i == 2) continue\ns += i } while (i < 4)\nreturn s", "8"},
      {"local s = 0\nfor (local i = 0; i < 5; i++) s += i\nreturn s", "10"},
      {"local s = 0\nfor (local i = 0; i < 6; i++) { if (i == 3) continue\ns += i }\nreturn s", "12"},
      {"local s = 0, i = 0\nfor (; ; i++) { if (i > 3) break\ns += i }\nreturn s", "6"},
      {"local s = 0, i\nfor (i = 9; i < 3; i++) s += i\nreturn s", "0"},
      {"local s = 0\nforeach (v in [1, 2, 3]) s += v\nreturn s", "6"},
      {"local s = 0\nforeach (i, v in [5, 6, 7]) s += i * v\nreturn s", "20"},
      {"local s = 0\nforeach (v in [1, 2, 3, 4]) { if (v == 2) continue\nif (v == 4) break\ns += v }\nreturn s", "4"},
      {"local fs = []\nforeach (i, v in [10, 20]) fs.append(@() i + v)\nreturn fs[0]() * 100 + fs[1]()", "1021"},
      {"local fs = []\nforeach (v in [1, 2, 3]) fs.append(@() v)\nreturn fs[0]() + fs[1]() * 10 + fs[2]() * 100", "321"},
      {"local fs = []\nfor (local i = 0; i < 3; i++) { local j = i\nfs.append(@() j)\nif (i == 1) break }\nreturn fs.len() * 10 + fs[1]()", "21"},
      {"local r = []\nforeach (a in [1, 2]) foreach (b in [3, 4]) r.append(a * b)\nreturn r[3]", "8"},
      {"#allow-switch-statement\nlocal x = 2, r = \"\"\nswitch (x) { case 1: r += \"one\"\ncase 2: r += \"two\"\ncase 3: r += \"three\"\nbreak\n"
       "default: r += \"other\" }\nreturn r", "twothree"},
      {"#allow-switch-statement\nlocal x = 9, r = \"\"\nswitch (x) { case 1: r = \"one\"\nbreak\ndefault: r = \"other\" }\nreturn r", "other"},
      {"#allow-switch-statement\nlocal x = 1, k = 1, r = 0\nswitch (x) { case k: r = 5\nbreak }\nreturn r", "5"},
      {"#allow-switch-statement\nlocal x = 4, r = 0\nswitch (x) { case 1: r = 1 }\nreturn r", "0"},
      {"#allow-switch-statement\nlocal s = 0\nfor (local i = 0; i < 4; i++) { switch (i) { case 2: continue\ndefault: s += i } }\nreturn s", "4"},
      {"try { throw \"boom\" } catch (e) { return \"caught \" + e }", "caught boom"},
      {"local r = 0\ntry { r = 1 } catch (e) { r = 2 }\nreturn r", "1"},
      {"local function f() { try { try { throw 1 } catch (e) { return e + 1 } } catch (e) { return 0 } }\n"
       "return f()", "2"},
      {"local function f() { try { try { return 7 } catch (e) {} } catch (e) {} }\nreturn f()", "7"},
      {"local s = 0\nforeach (v in [1, 2, 3]) { try { if (v == 2) break\ns += v } catch (e) {} }\nreturn s", "1"},
      {"local s = 0\nforeach (v in [1, 2, 3]) { try { if (v == 2) continue\ns += v } catch (e) {} }\ntry { throw 5 } "
       "catch (e) { s += e }\nreturn s", "9"},
      {"throw \"out\"", "error: out"},
      {"local function g() { yield 1\nyield 2 }\nlocal it = g()\nlocal a = resume it\nreturn a + resume it", "3"},
      {"local function g() { yield }\nlocal it = g()\nreturn resume it", "null"},
      {"break", "compile error: ERROR: 'break' has to be in a loop block"},
      {"continue", "compile error: ERROR: 'continue' has to be in a loop block"},
      {"#allow-switch-statement\nlocal x = 1\nswitch (x) { case 1: continue }", "compile error: ERROR: 'continue' has to be in a loop block"},
      {"local function f(): int { return }", "compile error: ERROR: Return type differs from the declared type"},
      {"local function f(): int { yield 1\nreturn }\nreturn typeof f()", "generator"},
      {"async function f() { yield 1 }",
       "compile error: ERROR: 'yield' is not allowed inside an async function; use 'await'"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}
} // namespace
