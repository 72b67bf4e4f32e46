// Value expressions: what compiled text computes when it runs, and the exact
// code of the forms whose instructions matter.
#include "codeGenTestSupport.h"

#include <nuvel/class.h>
#include <nuvel/debugInfo.h>

namespace
{
// Compiles short programs and checks either the text of what they give when run or the exact
// instruction list of a function in them. Case tables feed run, whose result carries a different
// prefix for a compile error and a run-time error, so a case also fixes when an error is found.
// Listing tests only compile, and take the first function nested in the main one. The native
// helpers here read their argument at stack index 2, after "this" at 1. g_error_line is state
// shared between an error handler and one test, which must reset it before each call.
class ExpressionTest : public CodeGenTest
{
};

// Each row is a whole main function. Locals keep operands from being constants, so the operation
// is left for run time; rows with literal operands may be settled while compiling. That is why "a"
// - 5 is a compile error, while the same subtraction through a local fails with the same words at
// run time.
TEST_F(ExpressionTest, ValuesComputedAtRunTime)
{
  struct Case
  {
    const char *src;
    const char *result;
  };
  // Some results depend on integers being 64 bits wide: 2 + 2147483647 is 2147483649, and -16 >>>
  // 60 leaves the top four bits, 15. In the bitwise row 6 & 3 is 2 and (6 ^ 3) << 1 is 10, so the
  // union is 10. For duplicate keys the type counts, so [1] and ["1"] live together, and a
  // repeated [true] is reported as '1'. A $${ } block has the value of its own return: with x = 2,
  // y is 6 and the block gives 7.
  const Case cases[] = {
      {"return 1 + \"a\"", "1a"},
      {"return \"a\" + 1", "a1"},
      {"local x = 2\nreturn x + 5", "7"},
      {"local x = 2\nreturn 1 + x", "3"},
      {"local x = 2\nreturn x - 5", "-3"},
      {"local x = 2\nreturn x + 2147483647", "2147483649"},
      {"return \"a\" - 5", "compile error: ERROR: arith op - between 'string' and 'integer'"},
      {"local a = \"a\"\nreturn a - 5", "error: arith op - between 'string' and 'integer'"},
      {"local a = 7, b = 2\nreturn a * b + a / b - a % b", "16"},
      {"local a = 6, b = 3\nreturn (a & b) | (a ^ b) << 1", "10"},
      {"local a = -16\nreturn a >> 2", "-4"},
      {"local a = -16\nreturn a >>> 60", "15"},
      {"local a = 1, b = 2\nreturn a < b", "true"},
      {"local a = 1, b = 2\nreturn a >= b", "false"},
      {"local a = 1, b = 2\nreturn b <=> a", "1"},
      {"local a = 1, b = 2\nreturn a == b", "false"},
      {"local a = 1, b = 2\nreturn a != b", "true"},
      {"local a = null\nreturn a ?? 5", "5"},
      {"local a = 0\nreturn a ?? 5", "0"},
      {"local a = null, b = 3\nreturn a || b", "3"},
      {"local a = 1, b = 3\nreturn a && b", "3"},
      {"local a = 0, b = 3\nreturn a && b", "0"},
      {"local a = 4\nreturn -a", "-4"},
      {"local a = 4\nreturn ~a", "-5"},
      {"local a = 4\nreturn !a", "false"},
      {"local a = 4\nreturn typeof a", "integer"},
      {"local a = true\nreturn a ? \"y\" : \"n\"", "y"},
      {"local a = false\nreturn a ? \"y\" : \"n\"", "n"},
      {"return 2147483648", "2147483648"},
      {"return -2147483648", "-2147483648"},
      {"return 1.5", "1.5"},
      {"return null", "null"},
      {"return \"text\"", "text"},
      {"local t = getroottable()\nreturn \"print\" in t", "true"},
      {"local t = getroottable()\nreturn \"nothing\" in t", "false"},
      {"return typeof ::getroottable", "function"},
      {"return ::nothing", "error: the index 'nothing' (type='string') does not exist"},
      {"return \"abc\".len()", "3"},
      {"return \"abc\".$len()", "3"},
      {"local s = null\nreturn s?.len()", "null"},
      {"local s = null\nreturn s?.x", "null"},
      {"local s = \"abc\"\nreturn s?.$len()", "3"},
      {"return vargv[0]", "error: the index '0' (type='integer') does not exist"},
      {"local a = [\"x\", 2, 3.5, true, null, vargv]\nreturn a.len()", "6"},
      {"local a = [\"x\", 2]\nreturn a[0] + a[1]", "x2"},
      {"local t = {a = 1, [\"b\"] = 2, c = {d = 4}}\nreturn t.a + t.b + t.c.d", "7"},
      {"local t = {[1] = \"one\", [true] = \"yes\"}\nreturn t[1] + t[true]", "oneyes"},
      {"local k = \"dyn\"\nlocal t = {[k] = 5}\nreturn t.dyn", "5"},
      {"class A { x = 3\n function get() { return this.x } }\nreturn A().get()", "3"},
      {"class A { static s = 9 }\nreturn A.s", "9"},
      {"class A { function f() { return 1 } }\nclass B(A) { function g() { return this.f() + 1 } }\nreturn B().g()", "2"},
      {"class A { constructor(v) { this.x = v } x = 0 }\nreturn A(4).x", "4"},
      {"local t = {a = 1, a = 2}", "compile error: ERROR: duplicate key 'a'"},
      {"local t = {[1] = 1, [1] = 2}", "compile error: ERROR: duplicate key '1'"},
      {"local t = {[1] = 1, [2] = 2, [\"1\"] = 3}\nreturn t.len()", "3"},
      // A key written as a name never matches a quoted or bracketed one;
      // the later member's value wins.
      {"local t = {a = 1, \"a\": 2}\nreturn t.a", "2"},
      {"local t = {\"a\": 1, a = 2}\nreturn t.a", "2"},
      {"local t = {a = 1, [\"a\"] = 2}\nreturn t.a", "2"},
      {"local t = {\"a\": 1, \"a\": 2}", "compile error: ERROR: duplicate key 'a'"},
      {"local t = {\"a\": 1, [\"a\"] = 2}", "compile error: ERROR: duplicate key 'a'"},
      {"local t = {a = 1, function a() {}}", "compile error: ERROR: duplicate key 'a'"},
      {"local a = 1\nlocal t = {a, a = 2}", "compile error: ERROR: duplicate key 'a'"},
      {"local t = {[true] = 1, [true] = 2}", "compile error: ERROR: duplicate key '1'"},
      {"class A { x = 1; function x() {} }", "compile error: ERROR: duplicate key 'x'"},
      {"class A { x = 1; [\"x\"] = 2 }\nreturn A.x", "2"},
      {"#allow-compiler-internals\nlocal x = 2\nreturn $${ local y = x * 3\n return y + 1 }", "7"},
      {"#allow-compiler-internals\nreturn $${ return }", "null"},
      {"#allow-compiler-internals\nreturn $${ local a = 1\nlocal f = @() a\nreturn f() + 1 }", "2"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}

// Literals of many members, where the duplicate check leaves its small
// form: the same answers as for two members, at any place in the literal.
TEST_F(ExpressionTest, NestedLiteralsKeepTheirOwnElementsAndMembers)
{
  // Literals inside literals, in every order of arrays, tables and
  // classes: each must end with exactly its own elements or members.
  struct Case
  {
    const char *src;
    const char *result;
  };
  // The results pack several lengths and elements into decimal places, so a wrong digit tells
  // which literal lost or gained a member. In the first row a.len() is 2, a[0].len() is 2 and
  // a[0][1][1] is 3, giving 223. The row with seven elements puts a literal of six in the middle:
  // 700 + 60 + 12 - 12 is 760, so the element after the inner literal must land in the outer
  // array.
  const Case cases[] = {
      {"local a = [[1, [2, 3]], 4]\nreturn a.len() * 100 + a[0].len() * 10 + a[0][1][1]", "223"},
      {"local a = [[], [[]], [[], []]]\nreturn a.len() * 100 + a[1].len() * 10 + a[2].len() + a[0].len()", "312"},
      {"local t = {x = [1, 2], y = {z = [3]}, w = 4}\nreturn t.x.len() * 1000 + t.y.z[0] * 100 + t.w * 10 + t.len()",
       "2343"},
      {"local a = [{p = 1, q = [2, {r = 3}]}, [4]]\nreturn a[0].q[1].r * 100 + a[1][0] * 10 + a[0].len()", "342"},
      {"local a = [1, 2, 3, 4, 5, [6, 7, 8, 9, 10, 11], 12]\nreturn a.len() * 100 + a[5].len() * 10 + a[6] - 12", "760"},
      {"class C {\n  a = [1, 2]\n  function f() { return {b = [this.a.len(), 5], c = {d = 6}} }\n}\n"
       "local r = C().f()\nreturn r.b[1] * 100 + r.b[0] * 10 + r.c.d + r.len()",
       "528"},
      {"local t = {k = class { m = [1, {n = [2, 3]}] }, j = [{}, {}]}\nreturn t.k.m[1].n.len() * 10 + t.j.len() + t.len()",
       "24"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}

TEST_F(ExpressionTest, DuplicateKeysOfLargeLiterals)
{
  // Builds n members numbered from 0. With "k" and 3 it gives "k0 = 0, k1 = 1, k2 = 2"; a key of
  // "[" also gets its closing bracket, as in "[0] = 0". Classes pass a newline as the separator.
  auto members = [](int n, const char *key, const char *separator = ", ") {
    std::string text;
    for (int i = 0; i < n; i++)
      text += std::string(i ? separator : "") + key + std::to_string(i) + (key[0] == '[' ? "] = " : " = ") +
              std::to_string(i);
    return text;
  };
  struct Case
  {
    // Owns its text, because these sources are put together at run time and a plain pointer into
    // the temporary string would dangle.
    std::string src;
    const char *result;
  };
  // With both k39 and k3 repeated, the error names k39, the repeat that comes first in the text,
  // not the key that was first defined. The quoted "k3" is no duplicate of the name k3 but writes
  // the same slot: the length stays 40 and 7 + 40 is 47. In the bracketed row 3.0, "3" and true
  // are keys of their own beside the integers 0 to 39, hence 43.
  const std::vector<Case> cases = {
    {"local t = {" + members(40, "k") + ", k3 = 0}", "compile error: ERROR: duplicate key 'k3'"},
    {"local t = {" + members(40, "k") + ", k39 = 0, k3 = 0}", "compile error: ERROR: duplicate key 'k39'"},
    {"local t = {" + members(40, "k") + ", \"k3\": 7}\nreturn t.k3 + t.len()", "47"},
    {"local t = {" + members(40, "[") + ", [3] = 0}", "compile error: ERROR: duplicate key '3'"},
    {"local t = {" + members(40, "[") + ", [3.0] = 5, [\"3\"] = 6, [true] = 1}\nreturn t.len()", "43"},
    {"class A { " + members(40, "m", "\n") + "\n function m17() {} }", "compile error: ERROR: duplicate key 'm17'"},
    {"class A { " + members(40, "m", "\n") + "\n function f() { return this.m39 } }\nreturn A().f()", "39"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src.c_str()), c.result) << c.src.substr(0, 40);
}

// Native body for _sub: index 1 is the instance and index 2 the right operand, which the test
// passes as an integer. Subtracting from 100 gives a value that ordinary arithmetic on 5 would not
// produce. The returned 1 says that one result is on the stack.
SQInteger sub_metamethod(SQVM *v)
{
  SQInteger rhs;
  sq_getinteger(v, 2, &rhs);
  sq_pushinteger(v, 100 - rhs);
  return 1;
}

// Line seen by the last error: 0 means that the handler did not run, -1 that it ran but got no
// stack information.
SQInteger g_error_line = 0;
// Runs as the error handler, so level 0 is this function itself and level 1 the function that
// failed. It must run while that frame still exists, which is why the line is taken here and not
// after the call returns.
SQInteger note_error_line(SQVM *vm)
{
  SQStackInfos si{};
  g_error_line = SQ_SUCCEEDED(sq_stackinfos(vm, 1, &si)) ? si.line : -1;
  return 0;
}

// Runs of string additions: the text of every step, _tostring called in
// its place, and errors naming the operand types at the line of the add
// that failed, not of the run before it.
TEST_F(ExpressionTest, StringAdditionRuns)
{
  struct Case
  {
    const char *src;
    const char *result;
    // Expected value of g_error_line, 0 for the rows that succeed.
    SQInteger errorLine;
  };
  // The loop row adds ten one-digit and thirty two-digit numbers plus forty commas: 10 + 60 + 40
  // is 110. In the log row log.len() is read after C() was turned into text, so it must be 1 and
  // the text ends in "21"; a conversion put off to the end of the run would give "20". The failing
  // rows start the string on an earlier line than the failing add, or mix in another operator, so
  // a line or type taken from the wrong step would show.
  const Case cases[] = {
      {"local i = 12\nreturn \"item\" + i + \";\"", "item12;", 0},
      {"local i = 12\nlocal s = \"item\" + i + \";\"\nreturn s == \"item12;\" && {[\"item12;\"] = 1}[s] == 1", "true", 0},
      {"local f = 1.5, b = true\nreturn \"a\" + f + b + null + -7 + \"z\"", "a1.5truenull-7z", 0},
      {"local s = \"\"\nfor (local i = 0; i < 40; i++) s = s + i + \",\"\nreturn s.len()", "110", 0},
      {"local log = []\nclass C { function _tostring() { log.append(\"c\"); return \"C\" } }\n"
       "return \"x\" + 1 + C() + 2 + log.len()",
       "x1C21", 0},
      {"class C { function _tostring() { throw \"no text\" } }\nlocal p = \"a\" + 1\n"
       "return p + \";\" + C() + \"b\"",
       "error: no text", 3},
      {"local t = {}\nlocal s = \"a\" + 1 + \";\"\nreturn s + 2 + (1 + t) + \"b\"",
       "error: arith op + between 'integer' and 'table'", 3},
      {"local s = \"a\" + 1 + \";\"\nreturn s + 2 - 1", "error: arith op - between 'string' and 'integer'", 2},
      {"local t = {k1 = 5, k2 = 6}\nlocal s = 0\nfor (local i = 1; i <= 2; i++) s += t[\"k\" + i]\nreturn s", "11", 0},
      {"local t = {k1 = 5}\nlocal i = 2\nreturn t[\"k\" + i]", "error: the index 'k2' (type='string') does not exist", 3},
  };
  // sq_seterrorhandler takes the closure from the top of the stack, so it must follow the push
  // directly.
  sq_newclosure(v, note_error_line, 0);
  sq_seterrorhandler(v);
  for (const Case &c : cases)
  {
    SQObjectPtr cl = compile(c.src);
    ASSERT_NE(cl.tag, OT_NULL) << c.src << ": " << lastError();
    // Reset for every row, otherwise a row that succeeds would show the line of an earlier
    // failure.
    g_error_line = 0;
    v->Push(v->rootTable);
    SQObjectPtr res;
    // Called directly instead of through the fixture's call, which passes false as the last
    // argument; true is needed for the error handler to run. The root table just pushed is the
    // only argument, so the frame starts at top - 1.
    bool ok = v->Call(cl, 1, v->top - 1, res, true);
    v->Pop(1);
    EXPECT_EQ(ok ? render(res) : "error: " + lastError(), c.result) << c.src;
    EXPECT_EQ(g_error_line, c.errorLine) << c.src;
  }
}

TEST_F(ExpressionTest, SubtractionOfAnInstanceUsesItsSubMetamethod)
{
  sq_newclass(v, false);
  sq_pushstring(v, "_sub", -1);
  sq_newclosure(v, sub_metamethod, 0);
  // The class lies at -3 under the name and the closure. Adding the slot removes those two, so the
  // class is back on top for the creation of the instance.
  ASSERT_EQ(sq_newslot(v, -3, false), SQ_OK);
  ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
  // Instance and class are both held by counted references before the pop removes them from the
  // stack.
  SQObjectPtr instance(v->Top());
  SQObjectPtr cls(v->GetUp(-2));
  v->Pop(2);
  // The metamethod receives the right operand 5 and gives 100 - 5. A literal on the right is the
  // case worth testing, since x - 5 compiles to the immediate form, which must still find _sub.
  EXPECT_EQ(run("local v = vargv[0]\nreturn v - 5", {instance}), "95");
  EXPECT_EQ(run("local v = vargv[0], c = vargv[1]\nreturn v instanceof c", {instance, cls}), "true");
  // The class has no metamethod for addition, so this must fail. It matters because x + 5 and x -
  // 5 share one instruction and differ only in its last operand.
  EXPECT_EQ(run("local v = vargv[0]\nreturn v + 5", {instance}).rfind("error: ", 0), 0u);
}

TEST_F(ExpressionTest, OperandOrderAndImmediateForms)
{
  // parameters a and b (or x) sit in slots 1 and 2, "this" in 0
  struct Case
  {
    const char *src;
    const char *code;
  };
  // The first operand is the target slot, and for arithmetic the right operand comes before the
  // left: 1 - x loads 1 into slot 2 and lists SUB 2 1 2. ADDI holds the number in the instruction,
  // with a last operand of 1 for subtraction; 2147483648 and 4294967296 do not fit a signed 32-bit
  // number and are loaded from the literals first. Jumps count from the next instruction, so JZ 1
  // 2 skips the MOVE and the JMP and lands on the second branch.
  const Case cases[] = {
      {"function f(a, b) { return a < b }", "CMP 3 2 1 3\nRETURN 1 3 0 0\n"},
      {"function f(x) { return x + 5 }", "ADDI 2 5 1 0\nRETURN 1 2 0 0\n"},
      {"function f(x) { return 1 + x }", "LOADINT 2 1 0 0\nADD 2 1 2 0\nRETURN 1 2 0 0\n"},
      {"function f(x) { return x - 5 }", "ADDI 2 5 1 1\nRETURN 1 2 0 0\n"},
      {"function f(x) { return 1 - x }", "LOADINT 2 1 0 0\nSUB 2 1 2 0\nRETURN 1 2 0 0\n"},
      {"function f(x) { return x - 2147483648 }", "LOAD 2 0 0 0\nSUB 2 2 1 0\nRETURN 1 2 0 0\n"},
      {"function f(x) { return x + 4294967296 }", "LOAD 2 0 0 0\nADD 2 2 1 0\nRETURN 1 2 0 0\n"},
      {"function f(a, b) { return a ?? b }", "NULLCOALESCE 3 1 1 0\nMOVE 3 2 0 0\nRETURN 1 3 0 0\n"},
      {"function f(a, b) { return a || b }", "OR 3 1 1 0\nMOVE 3 2 0 0\nRETURN 1 3 0 0\n"},
      {"function f(a, b) { return a in b }", "EXISTS 3 2 1 0\nRETURN 1 3 0 0\n"},
      {"function f(a, b) { return a instanceof b }", "INSTANCEOF 3 2 1 0\nRETURN 1 3 0 0\n"},
      {"function f(a, b) { return a >>> b }", "BITW 3 2 1 6\nRETURN 1 3 0 0\n"},
      // a ternary's value: each branch moves into the result, the first
      // jumps over the second
      {"function f(a, b) { local r = a ? a : b\nreturn r }",
       "JZ 1 2 0 0\nMOVE 3 1 0 0\nJMP 0 1 0 0\nMOVE 3 2 0 0\nRETURN 1 3 0 0\n"},
      {"function f(a) { return -a }", "NEG 2 1 0 0\nRETURN 1 2 0 0\n"},
      {"function f(a) { return ::x }", "LOADROOT 2 0 0 0\nGET_LITERAL 2 0 2 0\nHINT\nRETURN 1 2 0 0\n"},
  };
  for (const Case &c : cases)
  {
    std::string code = functionListing(c.src);
    // A function ends with the empty return even when its text returns on all paths, so it is
    // added here instead of being repeated in each row.
    EXPECT_EQ(code, std::string(c.code) + "RETURN 255 0 0 0\n") << c.src;
  }
}

TEST_F(ExpressionTest, MethodCallForms)
{
  struct Case
  {
    const char *src;
    const char *code;
  };
  // The last operand of a call counts the arguments with "this": 1 for o.m(), 2 for o.m(o). The
  // arguments lie in consecutive slots, so with "this" in slot 3 the local o is copied from slot 1
  // to slot 4. A first operand of 255 in CALL belongs to a call whose result is dropped.
  const Case cases[] = {
      // a plain method call looks the method up and sets "this" at once
      {"function f(o) { return o.m() }", "PREPCALLK 2 0 1 3\nTAILCALL 2 2 3 1\n"},
      // an explicit type method and a nullable call copy the object first
      {"function f(o) { return o.$len() }", "LOAD 2 0 0 0\nMOVE 3 1 0 0\nGET 2 2 1 8\nMOVE 3 3 0 0\nTAILCALL 2 2 3 1\n"},
      {"function f(o) { return o?.m() }", "LOAD 2 0 0 0\nMOVE 3 1 0 0\nGET 2 2 1 3\nMOVE 3 3 0 0\nNULLCALL 2 2 3 1\n"},
      // base.m() computes the method and passes the current "this"
      {"function f() { return base.m() }", "GETBASE 1 0 0 0\nGETK 1 0 1 0\nMOVE 2 0 0 0\nTAILCALL 1 1 2 1\n"},
      // an argument that is a local is copied into the argument block
      {"function f(o) { return o.m(o) }", "PREPCALLK 2 0 1 3\nMOVE 4 1 0 0\nTAILCALL 2 2 3 2\n"},
      // a call of the function itself
      {"function f() { return f() }", "LOADCALLEE 1 0 2 0\nTAILCALL 1 1 2 1\n"},
      // a call that is not returned stays a call
      {"function f(o) { o.m()\n return 1 }", "PREPCALLK 2 0 1 3\nCALL 255 2 3 1\nLOADINT 2 1 0 0\n"},
  };
  for (const Case &c : cases)
  {
    std::string code = functionListing(c.src);
    // Cuts the listing at the last return of a value, which also drops the empty return after it.
    // A tail call is followed by such a return too, so the rows can end with the call itself. The
    // space after the 1 is part of the search text.
    size_t tail = code.rfind("RETURN 1 ");
    EXPECT_EQ(code.substr(0, tail), c.code) << c.src << "\n" << code;
  }
}

// A returned ternary returns from each branch, unless the return has more
// to do (a trap to pop, a declared result to check) or the whole value is
// one constant.
TEST_F(ExpressionTest, ReturnedTernaryReturnsFromEachBranch)
{
  struct Case
  {
    const char *src;
    const char *code;
  };
  // Only the outer ternary is split: in the nested row the inner one joins its values in slot 2
  // and shares a single return, so the outer JZ skips five instructions. Inside try both branches
  // move into slot 3, because the trap has to be popped between computing the value and returning
  // it. With a declared result the branches join as well, and a constant condition leaves neither
  // jump nor second branch.
  const Case cases[] = {
      {"function f(a, b) { return a ? a : b }", "JZ 1 1 0 0\nRETURN 1 1 0 0\nRETURN 1 2 0 0\n"},
      {"function f(a, b) { return (a ? a : b) }", "JZ 1 1 0 0\nRETURN 1 1 0 0\nRETURN 1 2 0 0\n"},
      // the compare fuses into the jump; a call in a branch becomes a tail call
      {"function f(n) { return n < 2 ? n : f(n - 1) }",
       "JCMPI 1 2 1 3\nRETURN 1 1 0 0\nLOADCALLEE 2 0 3 0\nADDI 4 1 1 1\nTAILCALL 2 2 3 2\n"
       "RETURN 1 2 0 0\n"},
      {"function f(a) { return a ? (a ? 1 : 2) : 3 }",
       "JZ 1 5 0 0\nJZ 1 2 0 0\nLOADINT 2 1 0 0\nJMP 0 1 0 0\nLOADINT 2 2 0 0\nRETURN 1 2 0 0\n"
       "LOADINT 2 3 0 0\nRETURN 1 2 0 0\n"},
      {"function f(a, b) { try { return a ? a : b } catch (e) {} }",
       "PUSHTRAP 3 7 0 0\nJZ 1 2 0 0\nMOVE 3 1 0 0\nJMP 0 1 0 0\nMOVE 3 2 0 0\nPOPTRAP 1 0 0 0\nRETURN 1 3 0 0\n"
       "POPTRAP 1 0 0 0\n"},
      {"function f(a): int { return a ? 1 : 2 }",
       "JZ 1 2 0 0\nLOADINT 2 1 0 0\nJMP 0 1 0 0\nLOADINT 2 2 0 0\nRETURN 1 2 0 0\n"},
      {"function f() { return true ? 1 : 2 }", "LOADINT 1 1 0 0\nRETURN 1 1 0 0\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(functionListing(c.src), std::string(c.code) + "RETURN 255 0 0 0\n") << c.src;
  struct Run
  {
    const char *src;
    const char *result;
  };
  // The same forms when run. f(0, 4) takes b and f(3, 4) takes a, so 4 * 10 + 3 is 43. In the try
  // row b.x fails on the integer 1 while the trap is still set, so the catch must see it. The
  // declared result is checked for the second branch too, where false is not an int. The
  // unreachable yield makes g a generator, and resuming it gives the returned 2.
  const Run runs[] = {
      {"function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\nreturn fib(15)", "610"},
      {"local f = @(a, b) a ? a : b\nreturn f(0, 4) * 10 + f(3, 4)", "43"},
      {"function f(a, b) { try { return a ? a : b.x } catch (e) { return \"caught\" } }\nreturn f(null, 1)",
       "caught"},
      {"function f(a) { return a ? f(a - 1) : \"done\" }\nreturn f(5)", "done"},
      {"function f(a): int { return a ? 1 : a }\nreturn f(false)",
       "error: type 'bool' differs from the declared type 'int'"},
      {"function g() { if (0) yield 1\nreturn 1 ? 2 : 3 }\nlocal r = resume g()\nreturn r", "2"},
  };
  for (const Run &r : runs)
    EXPECT_EQ(run(r.src), r.result) << r.src;
}

// o.m() on an array or a string takes the method from the type class;
// the receiver's frozen flag goes with it, a missing name is the index error.
TEST_F(ExpressionTest, TypeMethodCallsOfArraysAndStrings)
{
  struct Case
  {
    const char *src;
    const char *result;
  };
  // After the append the array has 2 elements with 4 at index 1, so 2 * 10 + 4 is 24. The two
  // frozen rows belong together: append is refused, while len, which changes nothing, still works
  // on the same kind of array.
  const Case cases[] = {
      {"local a = [3]\na.append(4)\nreturn a.len() * 10 + a[1]", "24"},
      {"return \",\".join([\"x\", 1, \"y\"]) + \"abc\".len()", "x,1,y3"},
      {"local f = freeze([1])\nf.append(2)\nreturn f.len()", "error: Cannot modify immutable object"},
      {"local f = freeze([1])\nreturn f.len()", "1"},
      {"local a = []\nreturn a.nothing()", "error: the index 'nothing' (type='string') does not exist"},
      {"return \"s\".nothing()", "error: the index 'nothing' (type='string') does not exist"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}

// Native used by both declarations of the next test, so that any difference in the generated code
// comes from the declaration and not from the function. Its integer argument is at index 2.
SQInteger square(SQVM *v)
{
  SQInteger x;
  sq_getinteger(v, 2, &x);
  sq_pushinteger(v, x * x);
  return 1;
}

TEST_F(ExpressionTest, FastcallOnlyForAConstantNativeWhoseCheckAcceptsTheCall)
{
  // A table of its own, holding just the two natives; the shared bindings stay as they are.
  SQObjectPtr with(SQTable::Create(v->sharedState, 0));
  v->Push(with);
  // The declaration text names the slot and sets the checks. Only this one carries the word
  // fastcall; the one below is equally pure and takes the same parameter.
  ASSERT_EQ(sq_new_closure_slot_from_decl(v, square, 0, "pure fastcall sq(x: int): int", nullptr), SQ_OK);
  ASSERT_EQ(sq_new_closure_slot_from_decl(v, square, 0, "pure sqslow(x: int): int", nullptr), SQ_OK);
  v->Pop();
  // Gives the error text when the compile fails, so a failed expectation shows the reason in place
  // of a listing.
  auto code = [&](const char *src) {
    SQObjectPtr c = compile(src, &with);
    return c.tag == OT_NULL ? lastError() : listing(proto(c));
  };
  EXPECT_TRUE(has(code("return sq(3)"), "FASTCALL")) << code("return sq(3)");
  // has matches whole names at the start of a line, so "CALL" does not match FASTCALL. Two
  // arguments do not fit the declared single parameter, and the call still compiles, but as an
  // ordinary one.
  EXPECT_TRUE(has(code("return sq(3, 4)"), "CALL")) << code("return sq(3, 4)");
  EXPECT_FALSE(has(code("return sq(3, 4)"), "FASTCALL"));
  EXPECT_FALSE(has(code("return sqslow(3)"), "FASTCALL"));
  // The local takes the name of the fastcall binding but holds the other native, so the choice
  // must follow what the name refers to and not how it is spelled.
  EXPECT_FALSE(has(code("local sq = sqslow\nreturn sq(3)"), "FASTCALL"));
  SQObjectPtr c = compile("return sq(7)", &with);
  EXPECT_EQ(call(c), "49");
}

TEST_F(ExpressionTest, AccessOfTablesFromBindings)
{
  // Put into the bindings before compiling, so T is known to the compiler. The value of k is the
  // name of the other key: T[T.k] becomes T["a"], which is 5.
  SQObjectPtr table(SQTable::Create(v->sharedState, 0));
  table.val.pTable->NewSlot(str("a"), SQObjectPtr(SQInteger(5)));
  table.val.pTable->NewSlot(str("k"), str("a"));
  bindings.val.pTable->NewSlot(str("T"), table);
  struct Case
  {
    const char *src;
    const char *result;
  };
  const Case cases[] = {
      {"return T.a", "5"},
      {"return T[T.k]", "5"},
      {"return T?.b", "null"},
      {"return T.b", "error: the index 'b' (type='string') does not exist"},
      {"return T?[\"b\"]", "null"},
      {"return T.len()", "2"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
  // a mutable constant table is read at run time, with the literal cache word
  std::string code = mainListing("return T.a");
  EXPECT_TRUE(has(code, "GET_LITERAL")) << code;
  EXPECT_TRUE(has(code, "HINT")) << code;
}

TEST_F(ExpressionTest, AwaitNeedsAnAsyncFunction)
{
  EXPECT_EQ(compileError("local x = 1\nreturn await x"),
            "ERROR: 'await' can only be used inside an async function");
  // The function is the first one nested in the main function, which the default path selects.
  // Await is carried out by the generator's YIELD instruction.
  std::string code = functionListing("local x = 1\nlocal f = async function() { return await x }");
  EXPECT_TRUE(has(code, "YIELD")) << code;
  SQObjectPtr c = compile("local f = async function() { return await 1 }");
  // Asserted before the prototype is read, since a failed compile gives null. The async function
  // is marked as a generator as well, because its await suspends it through a yield.
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  SQFunctionProto *f = nested(proto(c), {0});
  EXPECT_TRUE(f->isAsync);
  EXPECT_TRUE(f->isGenerator);
}

} // namespace
