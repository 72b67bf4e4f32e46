/*
 * Holds a fixed list of small scripts that cover operators, literals, containers, closures,
 * classes, generators, loops, exceptions and run-time errors. The parity test walks the list, runs
 * each script once with the optimizer and once without it, and compares the two result texts. No
 * expected values are stored here, so a script proves that both runs agree and not that the shared
 * answer is right. Each script must compile, must end in a value or an error that shows up as
 * text, and must give the same outcome on every run.
 */
#include "paritySnippets.h"

// Returns a view of the table and not a copy. The array has static storage, so the span and the
// pointers in it stay valid until the program ends, and the caller frees nothing. The test puts
// one line of its own before each script, which is why a script may begin with a directive such as
// #allow-switch-statement and why line numbers in messages match between the two runs.
std::span<const char *const> parity_snippets()
{
  // Adjacent literals are joined into one script, so the comma ends an entry; leaving it out would
  // silently merge two scripts. Many entries fold several results into one value so that position
  // counts: with a = 7 and b = 2 the first starts as 9 * 31 + 5 = 284, and swapped elements would
  // change it. Others depend on control flow: the switch without a break after case 1 adds 11, 10,
  // 100 and 1000 for the values 1 to 4, giving 1121. Entries that fail on purpose are compared by
  // their message.
  static const char *const snippets[] = {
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
      // unary and bitwise operators, mixed numbers, overflow
      "local a = 5, b = -3\nreturn [-a, ~a, !a ? 1 : 2, !0 ? 3 : 4, a & -1, b >> 1, b >>> 60, a ^ b, -b * 2, a % b, b % a]"
      ".reduce(@(x, y) x * 17 + y)",
      "local a = 0x7FFFFFFFFFFFFFFF\nreturn [a + 1, a * 2, -a - 1, 0x10 + 1e2 + 2.5e-1 + 'a']"
      ".reduce(@(x, y) x + \",\" + y, \"\")",
      "local x = 7.0, y = 2\nreturn [x / y, x % y, y / 4, y / 4.0, 1.0 * 3, -0.0 == 0.0].reduce(@(a, b) a + \";\" + b, \"\")",
      "local s = \"abc\", t = \"abd\"\nreturn [s < t, s == \"abc\", s + t, s[1], s.len(), s.slice(1), t > s].reduce("
      "@(a, b) a + \"|\" + b, \"\")",
      // literals: strings, escapes, verbatim strings, nested containers
      "return \"tab\\tq\\\"\" + @\"raw\\n\" + @\"with \"\"quote\"\"\" + \"\\x41\" + [null, true, false].len()",
      "local a = [[1, [2, 3]], {k = [4]}, []]\nreturn a[0][1][1] + a[1].k[0] + a[2].len() + a.len()",
      "local t = {[1] = \"i\", [1.5] = \"f\", [true] = \"b\", s = \"s\", \"q\": \"q\", f = function() { return 9 } }\n"
      "return t[1] + t[1.5] + t[true] + t.s + t.q + t.f()",
      // type tests, membership, null-safe access and calls
      "local t = {a = 1}, n = null\nreturn [typeof t, typeof 1, typeof 1.0, typeof \"\", typeof n, typeof @() 1, "
      "\"a\" in t, \"b\" in t, n?.x, n?[1], n?.f(), t?.a, n ?? \"d\"].reduce(@(a, b) a + \",\" + b, \"\")",
      "class A {}\nclass B(A) {}\nlocal b = B()\nreturn [b instanceof A, b instanceof B, A() instanceof B].reduce("
      "@(x, y) x + \",\" + y, \"\")",
      "local a = [1, 2], t = {x = [3]}\nlocal c = clone a, d = clone t\nc.append(9)\nd.x.append(4)\n"
      "return a.len() * 100 + c.len() * 10 + t.x.len()",
      "local a = 1, b = 2\nreturn (a < b ? \"lt\" : \"ge\") + (a > b ? 1 : a == 1 ? 2 : 3) + (a && b) + (a || b) + (null || 0)",
      // stores on every target kind
      "local t = {n = 1}, a = [1, 2, 3]\nt.n += 4\nt.n -= 1\nt.n *= 3\nt.n /= 2\nt.n %= 4\na[1] += 5\na[2] *= a[1]\n"
      "t.n++\n++a[0]\nlocal k = \"n\"\nt[k] <- t[k] * 10\nreturn t.n + \",\" + a[0] + \",\" + a[1] + \",\" + a[2]",
      "local x = 1\nlocal function f() { x += 2\nx *= 3\nreturn x++ + --x }\nreturn f() + \",\" + x",
      "#allow-delete-operator\nlocal t = {a = 1, b = 2}\nlocal old = delete t.a\nreturn old + t.len() * 10 + (\"a\" in t ? 100 : 0)",
      "local a = [], t = {}\nfor (local i = 0; i < 5; i++) { a.append(i * i)\nt[i] <- a[i] }\n"
      "local s = 0\nforeach (k, v in t) s += k * v\nreturn s + a.top()",
      "class C { static base_value = 7\n v = null\n constructor(x) { this.v = x }\n"
      " function _add(o) { return this.v * 100 + o.v + this.base_value } }\nreturn C(2) + C(3)",
      // declarations: const, enum, destructuring, defaults, variable arguments
      "const K = 4\nenum E { A, B = 10, C }\nreturn K + E.A + E.B + E.C",
      "local function f(a, b = 10) { return a + b }\nlocal function g(a, ...) { return a + vargv.len() }\n"
      "return f(1) * 10000 + f(1, 2) * 100 + g(1, 2, 3, 4)",
      "local {a, b = 5} = {a = 1}\nlocal [x, y] = [7, 8]\nreturn a + b + x * y",
      "let f = @(x) @(y) x * y\nreturn f(6)(7)",
      "local function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\nreturn fib(15)",
      // statements: nested loops with labels of break/continue, try in loops
      "local r = 0\nfor (local i = 0; i < 4; i++) for (local j = 0; j < 4; j++) { if (j > i) break\nif ((i + j) % 2) continue\n"
      "r += i * 10 + j }\nreturn r",
      "local r = []\nforeach (v in [1, 2, 3, 4]) { try { if (v % 2) throw v\nr.append(v) } catch (e) { if (e == 3) break\n"
      "r.append(-e) } }\nreturn r.reduce(@(a, b) a * 10 + b)",
      "local function f() { try { try { throw \"in\" } catch (e) { throw e + \"!\" } } catch (e2) { return e2 } }\nreturn f()",
      "local function f(v) { try { return v * 2 } catch (e) { return -1 } }\nlocal s = 0\n"
      "for (local i = 0; i < 3; i++) try { s += f(i) } catch (e) {}\nreturn s",
      "#allow-switch-statement\nlocal function f(s) { switch (s) { case \"a\": return 1\ncase \"b\": case \"c\": return 2\n"
      "default: return 3 } }\nreturn f(\"a\") * 100 + f(\"c\") * 10 + f(\"z\")",
      "local i = 0, s = 0\nwhile (true) { if (++i > 6) break\nif (i == 2) continue\ndo { s += i } while (false) }\nreturn s",
      "local fs = []\nfor (local i = 0; i < 3; i++) { local j = i\nfs.append(@() j) }\nreturn fs[0]() + fs[1]() * 10 + fs[2]() * 100",
      "local function gen(n) { for (local i = 0; i < n; i++) yield i * i\nreturn null }\nlocal s = 0\n"
      "foreach (v in gen(5)) s += v\nreturn s",
      // run-time errors must read the same
      "local a = 1, b = 0\nreturn a / b",
      "local a = 1, b = 0\nreturn a % b",
      "local f = null\nreturn f()",
      "local a = [1]\nreturn a[5]",
      "local function f(x) { return x }\nreturn f(1, 2, 3)",
      "local t = {}\nt.x = 1",
      "local t = {}\nreturn t + 1",
      "local t = {a = 1}\nreturn t.a.b",
      "class A { x = 1 }\nlocal i = A()\ni.y <- 2\nreturn i.y",
      "local e = null\ntry { throw {code = 7} } catch (x) { e = x }\nreturn e.code",
  };
  // The span takes its length from the array type, so a script added to the table is picked up
  // with no count to update. The test needs no change either, as it loops over whatever is
  // returned here.
  return snippets;
}
