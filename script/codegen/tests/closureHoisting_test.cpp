// Closure hoisting: the trees it leaves (renderer outlines), the prototypes'
// hoisted flag, and scripts that must behave the same with the option on and
// off, including closures that must stay where they are.
#include "hoistingFuzzEntry.h"
#include "codeGenTestSupport.h"

#include <nuvel/compiler/closureHoisting.h>
#include <nuvel/compiler/compileDriver.h>
#include <nuvel/compiler/parser.h>
#include <nuvel/compiler/treeRenderer.h>
#include <nuvel/funcProto.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace SQCompilation;

namespace
{
// Output callback for the tree renderer. The renderer hands back the user pointer it was given, so
// that pointer must be the address of a std::string. Text is only appended, so the string has to
// be empty before a render if it is to hold one outline.
void append_text(const char *text, void *user) { static_cast<std::string *>(user)->append(text); }

// Fixture for comparing one text compiled with the option off and on. The option is state of the
// VM v and outlasts the helper that set it: outline leaves it as its argument said,
// expectSameResult leaves it on. A test that compiles by itself therefore sets it first.
class ClosureHoistingTest : public CodeGenTest
{
public:
  // Applies to the compiles that follow on v, not to functions already compiled, so it has to come
  // before the parse or run it is meant for.
  void hoisting(bool on) { sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, on); }

  // The outline of the tree the compile driver's parse step leaves.
  std::string outline(const std::string &src, bool on)
  {
    // Must precede parseToAst, because the closures are moved within that call: the tree it
    // returns already holds the '$ch0' declarations.
    hoisting(on);
    AstHandle *ast = parseToAst(v, src.data(), src.size(), "test.nut", false, false);
    std::string out;
    // A text that does not parse yields a string instead of a test failure. Two such strings could
    // compare equal, which is why the kept-closure test searches for "parse error" before it
    // compares outlines.
    if (!ast)
      return "parse error: " + lastError();
    // The renderer writes into out through append_text, so the result is a string of its own and
    // does not depend on the tree once render returns.
    IndentedTreeRenderer r(v->sharedState->allocCtx, &append_text, &out, false);
    r.render(ast->root);
    // Comes after the render, which walks ast->root. Each tree from parseToAst is given back here
    // on the successful path; the early return above has none to release.
    releaseAst(v, ast);
    return out;
  }

  // The text run with the option off and on: both answers must agree.
  void expectSameResult(const std::string &src)
  {
    // The run without hoisting goes first and serves as the expected value. A mismatch then
    // reports the hoisted result as the actual one, with the script text after it.
    hoisting(false);
    std::string off = run(src);
    hoisting(true);
    std::string on = run(src);
    EXPECT_EQ(on, off) << src;
  }

  // "name:flag" of every nested prototype, depth first.
  static void hoistedFlags(SQFunctionProto *f, std::string &out)
  {
    // Lists the functions nested in f but not f itself, so a call on the file's prototype starts
    // with its top-level functions. The order is that of f->functions, which shifts when a closure
    // moves to another parent, and the expected strings rely on that.
    for (SQInt32 i = 0; i < f->nFunctions; i++)
    {
      SQFunctionProto *g = f->functions[i].val.pFunctionProto;
      // The entry is written before the recursion, so a parent precedes its children. Every entry
      // ends in a space, the last one too: a single unmoved f gives "f:0 " and expected strings
      // need that trailing space.
      out += proto_text(g->Name()) + ":" + std::to_string(int(g->hoisted)) + " ";
      hoistedFlags(g, out);
    }
  }
};

// Trees the pass must leave exactly as parsed.
struct KeptCase
{
  // Printed when the case fails, to tell which reason for staying was broken.
  const char *what;
  const char *source;
};

// Each text has a closure with some reason to stay. In the first, x * k needs k, which exists only
// inside f, so a declaration outside f could not see it. In the directive case the closure would
// leave the function that allows delete. File-level closures have no enclosing function to leave.
const KeptCase g_kept[] = {
  {"uses a local of its parent", "function f(a) {\n  let k = 2\n  return a.map(@(x) x * k)\n}"},
  {"uses a parameter of its parent", "function f(a) {\n  return @() a\n}"},
  {"non-literal default", "let d = 1\nfunction f() {\n  return function(a = d) { return a }\n}"},
  {"typed default", "function f() {\n  return function(a: int = 1) { return a }\n}"},
  {"inside a constant's initializer", "const C = (function() { return (@() 1)() })()"},
  {"inside an inline constant function", "const function cf() { return (@() 2)() }"},
  {"inside a static memo", "function f() {\n  return static(@() 3)\n}"},
  {"self-name declared by the parent", "function f() {\n  local g = 0\n  return function g() { return g }\n}"},
  {"file-level closure", "let g = @() 1\nreturn [function() { return 2 }]"},
  {"class-body closures", "class C {\n  m = @() 1\n  function n() { return 2 }\n}"},
  {"block-local directly in the function", "function f() {\n  foreach (v in [1])\n    return @() v\n}"},
  {"catch variable directly in the function", "function f() {\n  try { throw 1 } catch (e) { return @() e }\n}"},
  {"a directive in the function it would leave",
   "function f() {\n  #allow-delete-operator\n  return function() { return @(t) delete t.a }\n}"},
  {"local enum of the parent", "function f() {\n  enum E { A = 3 }\n  return @() E.A\n}"},
};

// The outline with the option off is the reference, so the cases need no written-out trees and
// keep working when the renderer's format changes.
TEST_F(ClosureHoistingTest, ClosuresThatMustStayLeaveTheTreeAsParsed)
{
  for (const KeptCase &c : g_kept)
  {
    std::string off = outline(c.source, false);
    // Without this check a case with a syntax error would pass, since both outlines would be the
    // same error text. ASSERT ends the whole test here, so the cases after a broken one are not
    // tried.
    ASSERT_EQ(off.find("parse error"), std::string::npos) << c.what << ": " << off;
    EXPECT_EQ(outline(c.source, true), off) << c.what;
  }
}

// Covers the limit on names in a body that would receive a declaration. The lambda uses nothing
// from around it, so it could go to the file's top level, and the number of names declared there
// decides whether it does.
TEST_F(ClosureHoistingTest, BodyWithTwoHundredNamesReceivesNone)
{
  // names counts only the let lines; the function f adds one more name to the file. The script
  // returns 1 whatever the count.
  auto source = [](int names) {
    std::string s;
    for (int i = 0; i < names; i++)
      s += "let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    return s + "function f() {\n  return @() 1\n}\nreturn f()()";
  };
  // Declares v0 to v199 and then f, 201 names in the file, so there is no room left for '$ch0'.
  std::string full = source(200);
  // With no room the tree has to equal the parsed one entirely, which also shows that the lambda
  // was not put anywhere else.
  EXPECT_EQ(outline(full, true), outline(full, false));
  // with f itself the file then has 199 names: room for one declaration
  std::string room = source(198);
  // v0 to v197 and f make 199 names, and '$ch0' becomes the 200th. Together with the full text
  // this pins the limit from both sides.
  EXPECT_NE(outline(room, true).find("name = '$ch0'"), std::string::npos);
  // Both sides of the limit are also run, since a tree of the right shape does not yet show that
  // the generated code works with that many names.
  expectSameResult(full);
  expectSameResult(room);
}

// A text whose closures do move, with the whole tree expected afterwards.
struct DumpCase
{
  const char *what;
  const char *source;
  // Compared character for character, including the branch marks and indentation, so a change in
  // the renderer's format means updating these texts.
  const char *outline;
};

// A closure goes to the outermost function body, or the file, where all it uses is still visible,
// and its declaration stands just before the statement it came from. @() p lands in f because p is
// f's parameter; @() v stops inside g because v belongs to a foreach block. Names such as
// '(test.nut:3)' keep the original line. Inner closures are numbered first: '$ch1' refers to
// '$ch0', which must already be declared.
const DumpCase g_moved[] = {
  {"loop closure in a top-level function", "function f(a) {\n  for (local i = 0; i < 3; i++)\n    a.append(@(x) x)\n}",
   "Block isRoot = 1, isBody = 0\n"
   "|-VarDecl 'let', name = '$ch0', type = 'any'\n"
   "|   Initializer\n"
   "|     FunctionExpr 'lambda' name = '(test.nut:3)', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "|     |-Parameters count = 1\n"
   "|     |   Parameter #1 name = 'x', type = 'any'\n"
   "|     `-Body\n"
   "|         Block isRoot = 0, isBody = 1\n"
   "|           ReturnStatement\n"
   "|             Id 'x'\n"
   "`-VarDecl 'let', name = 'f', type = 'any'\n"
   "    Initializer\n"
   "      FunctionExpr name = 'f', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "      |-Parameters count = 1\n"
   "      |   Parameter #1 name = 'a', type = 'any'\n"
   "      `-Body\n"
   "          Block isRoot = 0, isBody = 1\n"
   "            ForStatement\n"
   "            |-Initializer\n"
   "            |   VarDecl 'local', name = 'i', type = 'any'\n"
   "            |     Initializer\n"
   "            |       LiteralExpr LK_INT 0\n"
   "            |-Condition\n"
   "            |   BinExpr '<'\n"
   "            |   |-Left\n"
   "            |   |   Id 'i'\n"
   "            |   `-Right\n"
   "            |       LiteralExpr LK_INT 3\n"
   "            |-Modifier\n"
   "            |   IncExpr IF_POSTFIX '++'\n"
   "            |     Id 'i'\n"
   "            `-Body\n"
   "                Block isRoot = 0, isBody = 0\n"
   "                  ExprStatement\n"
   "                    CallExpr\n"
   "                    |-Callee\n"
   "                    |   GetFieldExpr '.' fieldName = 'append'\n"
   "                    |     Receiver\n"
   "                    |       Id 'a'\n"
   "                    `-Arguments\n"
   "                        Argument #1\n"
   "                          Id '$ch0'\n"},
  {"two levels down, using the outer function's parameter", "function f(p) {\n  let x = 1\n  return function() {\n    return @() p\n  }\n}",
   "Block isRoot = 1, isBody = 0\n"
   "  VarDecl 'let', name = 'f', type = 'any'\n"
   "    Initializer\n"
   "      FunctionExpr name = 'f', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "      |-Parameters count = 1\n"
   "      |   Parameter #1 name = 'p', type = 'any'\n"
   "      `-Body\n"
   "          Block isRoot = 0, isBody = 1\n"
   "          |-VarDecl 'let', name = 'x', type = 'any'\n"
   "          |   Initializer\n"
   "          |     LiteralExpr LK_INT 1\n"
   "          |-VarDecl 'let', name = '$ch0', type = 'any'\n"
   "          |   Initializer\n"
   "          |     FunctionExpr 'lambda' name = '(test.nut:4)', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "          |     |-Parameters count = 0\n"
   "          |     `-Body\n"
   "          |         Block isRoot = 0, isBody = 1\n"
   "          |           ReturnStatement\n"
   "          |             Id 'p'\n"
   "          `-ReturnStatement\n"
   "              FunctionExpr name = '(test.nut:3)', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "              |-Parameters count = 0\n"
   "              `-Body\n"
   "                  Block isRoot = 0, isBody = 1\n"
   "                    ReturnStatement\n"
   "                      Id '$ch0'\n"},
  {"block-local of the outer function", "function f() {\n  foreach (v in [1]) {\n    let g = function() {\n      return @() v\n    }\n  }\n}",
   "Block isRoot = 1, isBody = 0\n"
   "  VarDecl 'let', name = 'f', type = 'any'\n"
   "    Initializer\n"
   "      FunctionExpr name = 'f', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "      |-Parameters count = 0\n"
   "      `-Body\n"
   "          Block isRoot = 0, isBody = 1\n"
   "            ForeachStatement\n"
   "            |-ValueVariable\n"
   "            |   VarDecl 'let', name = 'v', type = 'any'\n"
   "            |-Container\n"
   "            |   ArrayExpr\n"
   "            |     Element #1\n"
   "            |       LiteralExpr LK_INT 1\n"
   "            `-Body\n"
   "                Block isRoot = 0, isBody = 0\n"
   "                  VarDecl 'let', name = 'g', type = 'any'\n"
   "                    Initializer\n"
   "                      FunctionExpr name = 'g', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "                      |-Parameters count = 0\n"
   "                      `-Body\n"
   "                          Block isRoot = 0, isBody = 1\n"
   "                          |-VarDecl 'let', name = '$ch0', type = 'any'\n"
   "                          |   Initializer\n"
   "                          |     FunctionExpr 'lambda' name = '(test.nut:4)', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "                          |     |-Parameters count = 0\n"
   "                          |     `-Body\n"
   "                          |         Block isRoot = 0, isBody = 1\n"
   "                          |           ReturnStatement\n"
   "                          |             Id 'v'\n"
   "                          `-ReturnStatement\n"
   "                              Id '$ch0'\n"},
  {"declared earlier in the same declaration group: only as far as the function inside it",
   "function f() {\n  local a = 1, b = function() { return @() a }\n}",
   "Block isRoot = 1, isBody = 0\n"
   "  VarDecl 'let', name = 'f', type = 'any'\n"
   "    Initializer\n"
   "      FunctionExpr name = 'f', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "      |-Parameters count = 0\n"
   "      `-Body\n"
   "          Block isRoot = 0, isBody = 1\n"
   "            DeclGroup\n"
   "            |-VarDecl 'local', name = 'a', type = 'any'\n"
   "            |   Initializer\n"
   "            |     LiteralExpr LK_INT 1\n"
   "            `-VarDecl 'local', name = 'b', type = 'any'\n"
   "                Initializer\n"
   "                  FunctionExpr name = '(test.nut:2)', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "                  |-Parameters count = 0\n"
   "                  `-Body\n"
   "                      Block isRoot = 0, isBody = 1\n"
   "                      |-VarDecl 'let', name = '$ch0', type = 'any'\n"
   "                      |   Initializer\n"
   "                      |     FunctionExpr 'lambda' name = '(test.nut:2)', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "                      |     |-Parameters count = 0\n"
   "                      |     `-Body\n"
   "                      |         Block isRoot = 0, isBody = 1\n"
   "                      |           ReturnStatement\n"
   "                      |             Id 'a'\n"
   "                      `-ReturnStatement\n"
   "                          Id '$ch0'\n"},
  {"two closures from one statement", "function f() {\n  return [function a() { return @() 1 }, @() 2]\n}",
   "Block isRoot = 1, isBody = 0\n"
   "|-VarDecl 'let', name = '$ch0', type = 'any'\n"
   "|   Initializer\n"
   "|     FunctionExpr 'lambda' name = '(test.nut:2)', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "|     |-Parameters count = 0\n"
   "|     `-Body\n"
   "|         Block isRoot = 0, isBody = 1\n"
   "|           ReturnStatement\n"
   "|             LiteralExpr LK_INT 1\n"
   "|-VarDecl 'let', name = '$ch1', type = 'any'\n"
   "|   Initializer\n"
   "|     FunctionExpr name = 'a', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "|     |-Parameters count = 0\n"
   "|     `-Body\n"
   "|         Block isRoot = 0, isBody = 1\n"
   "|           ReturnStatement\n"
   "|             Id '$ch0'\n"
   "|-VarDecl 'let', name = '$ch2', type = 'any'\n"
   "|   Initializer\n"
   "|     FunctionExpr 'lambda' name = '(test.nut:2)', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "|     |-Parameters count = 0\n"
   "|     `-Body\n"
   "|         Block isRoot = 0, isBody = 1\n"
   "|           ReturnStatement\n"
   "|             LiteralExpr LK_INT 2\n"
   "`-VarDecl 'let', name = 'f', type = 'any'\n"
   "    Initializer\n"
   "      FunctionExpr name = 'f', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "      |-Parameters count = 0\n"
   "      `-Body\n"
   "          Block isRoot = 0, isBody = 1\n"
   "            ReturnStatement\n"
   "              ArrayExpr\n"
   "              |-Element #1\n"
   "              |   Id '$ch1'\n"
   "              `-Element #2\n"
   "                  Id '$ch2'\n"},
};

// Checks where the declarations land, their order and numbers, and that an Id takes the place of
// each moved closure. Whether the scripts still run alike is left to the tests below.
TEST_F(ClosureHoistingTest, MovedClosuresOutlines)
{
  for (const DumpCase &c : g_moved)
    EXPECT_EQ(outline(c.source, true), c.outline) << c.what;
}

// Scripts whose values and error texts must not depend on the option:
// closures in loops, methods, generators and try blocks, closures that use
// `this`, `base`, outer variables, block locals, constants and their own
// names.
const char *const g_same_behaviour[] = {
  // loops
  "let fs = []\nfunction make(n) { for (local i = 0; i < n; i++) fs.append(@(x) x * 2) }\nmake(3)\n"
  "local s = 0\nforeach (f in fs) s += f(5)\nreturn s",
  "function make() { let r = []; for (local i = 0; i < 3; i++) r.append(@() i); return r }\n"
  "local s = \"\"\nforeach (f in make()) s += f()\nreturn s",
  "function make(a) { let r = []; foreach (k, v in a) r.append(@() k * 10 + v); return r }\n"
  "local s = \"\"\nforeach (f in make([1, 2, 3])) s += f() + \",\"\nreturn s",
  "function f(n) { local s = 0; while (n > 0) { s += (@(x) x + 1)(n); n-- } return s }\nreturn f(4)",
  "function f(n) { local s = 0; do { s += (function(x) { return x * x })(n) } while (--n > 0); return s }\n"
  "return f(3)",
  // methods, this and base
  "class A {\n  x = 5\n  function get() { let f = @() this; return f() == this }\n"
  "  function twice(a) { return a.map(@(v) v * 2) }\n}\nlet a = A()\nreturn a.get() + \":\" + a.twice([1, 2])[1]",
  "class T { function m() { return (@() this)() == this && (function() { return this })() == this } }\n"
  "return T().m()",
  "class B { function hi() { return \"B\" } }\n"
  "class C(B) { function hi() { let f = @() base; return typeof f() + base.hi() } }\nreturn C().hi()",
  "class K { v = 3\n  function m(n) { local r = 0; foreach (i in [1, 2]) r += (@(w) w * 2)(i); return r + this.v }\n}\n"
  "return K().m(0)",
  "function mk() { return class { function f() { return (@() 7)() } } }\nreturn mk()().f()",
  // generators
  "function gen(n) { for (local i = 0; i < n; i++) yield (@(v) v + 100)(i) }\n"
  "local s = 0\nforeach (x in gen(3)) s += x\nreturn s",
  "function gen() { yield @() 1; yield @() 2 }\nlocal s = 0\nforeach (f in gen()) s += f()\nreturn s",
  // try blocks and error texts
  "function f() { try { throw \"x\" } catch (e) { return [@() e, @() \"k\"] } }\nlet r = f()\nreturn r[0]() + r[1]()",
  "function f() { try { return (@(t) t.nofield)({}) } catch (e) { return \"caught: \" + e } }\nreturn f()",
  "function f() { let g = @(a) a.nofield; return g({}) }\nreturn f()",
  "function f() { return (@() 1 + null)() }\nreturn f()",
  "function f() { let g = function(x: int) { return x }; return g(\"no\") }\nreturn f()",
  // outer variables at every depth
  "let base0 = 10\nfunction f(p) { let q = 2\n  return function() { return function() { return @() base0 + p + q }() }() }\n"
  "return f(1)()",
  "function f(p) { return [1, 2].map(function(x) { return (@() p)() + x }) }\nlet r = f(5)\nreturn r[0] + r[1]",
  "function f() { foreach (v in [4]) { let g = function() { return @() v }; return g()() } }\nreturn f()",
  "function f() { try { throw 6 } catch (e) { return (function() { return @() e })()() } }\nreturn f()",
  "function f(k) { if (k) { let q = k * 3; return (function() { return @() q })()() } return 0 }\nreturn f(2)",
  "function f() { local a = 1, b = function() { return @() a }; return b()() }\nreturn f()",
  "function outer() { let x = 2; return function() { let y = x; let x = 5; return y + x } }\nreturn outer()()",
  "let x = 1\nfunction f() { let x = x + 1; return (function() { return @() x })()() }\nreturn f()",
  // constants, enums, directives, defaults, names
  "function f() { const K = 7; return (function() { return @() K })()() }\nreturn f()",
  "function f() { enum E { A = 3 } return (function() { return @() E.A })()() }\nreturn f()",
  "function f() {\n  #allow-delete-operator\n  return (function() { return @(t) delete t.a })()({ a = 8 })\n}\nreturn f()",
  "#allow-switch-statement\nfunction f(k) { switch (k) { case 1: let q = 3; return (@() q)(); default: return (@() 9)() } }\n"
  "return f(1) + f(2)",
  "function f() { let g = function(a = 3) { return a }; return g() }\nreturn f()",
  "let d = 4\nfunction f() { let g = function(a = d) { return a }; return g() }\nreturn f()",
  "function fact(n) { let h = function rec(k) { return k <= 1 ? 1 : k * rec(k - 1) }; return h(n) }\n"
  "return fact(5)",
  "function f() { let g = @() g; return g() == g }\nreturn f()",
  "function f() { return static(@() 5)() }\nreturn f() + f()",
  "#allow-compiler-internals\nfunction f() { return $${ let z = 2; return (function() { return @() z })()() } }\nreturn f()",
  "function f() { let t = { a = @() 1, b = function() { return 2 } }; return t.a() + t.b() }\nreturn f()",
  "function f() { let [p, q] = [1, 2]; return (function() { return @() p + q })()() }\nreturn f()",
  "function f(n) { return (@() n)() }\nreturn f(3) + f(4)",
  "function f() { return @(p) function() { return @() p } }\nreturn f()(3)()()",
  "let g = function(x) { let h = @() x; return h }\nreturn g(1)() + g(2)()",
  "function f() { return (@() undefinedName)() }\nreturn f()",
};

// Runs the texts shared through parity_snippets under both settings. They were not chosen for
// their closures, so they show that the pass leaves other language constructs working.
TEST_F(ClosureHoistingTest, ParitySnippetsBehaveTheSameWithAndWithoutTheOption)
{
  for (const char *src : parity_snippets())
    expectSameResult(src);
}

// Does the work of expectSameResult by hand, because the result with the option off has to be
// inspected before the second run.
TEST_F(ClosureHoistingTest, ScriptsBehaveTheSameWithAndWithoutTheOption)
{
  for (const char *src : g_same_behaviour)
  {
    hoisting(false);
    std::string off = run(src);
    // every text compiles but the one that names an unknown variable
    if (!strstr(src, "undefinedName"))
    {
      // rfind with position 0 matches only at the start of the string, so this says the result
      // does not begin with "compile error". Without it a text broken by a typo would give the
      // same error twice and count as agreement. Errors raised at run time, such as from g({}),
      // are wanted here and pass.
      EXPECT_NE(off.rfind("compile error", 0), 0u) << src << "\n" << off;
    }
    hoisting(true);
    EXPECT_EQ(run(src), off) << src;
  }
}

// In these scripts == on two closures tells whether they are the same object, which makes the
// number of closures created visible from the script.
TEST_F(ClosureHoistingTest, HoistedClosuresAreMadeOncePerRunOfTheTarget)
{
  // the lambda uses nothing: one closure for the whole file
  const char *file_level = "let made = []\n"
                           "function f() { for (local i = 0; i < 3; i++) made.append(@(x) x) }\n"
                           "f()\nf()\n"
                           "return (made[0] == made[5]) + \" \" + (made[0] == made[1])";
  // Two calls of f append three closures each, so made[0] to made[2] come from the first call and
  // made[3] to made[5] from the second. made[0] == made[1] compares within a call, made[0] ==
  // made[5] across calls.
  hoisting(false);
  // Unhoisted, every pass through the loop evaluates the lambda again and makes a new closure.
  EXPECT_EQ(run(file_level), "false false");
  hoisting(true);
  // Hoisted, the lambda is created once at the file's top level, and all six entries are that one
  // closure.
  EXPECT_EQ(run(file_level), "true true");

  // the lambda uses f's parameter: one closure per call of f
  const char *per_call = "function f(k) {\n"
                         "  let r = []\n"
                         "  foreach (i in [1, 2, 3]) r.append((function() { return @() k })())\n"
                         "  return r\n"
                         "}\n"
                         "let a = f(1), b = f(2)\n"
                         "return (a[0] == a[2]) + \" \" + (a[0] == b[0]) + \" \" + a[2]() + b[2]()";
  // Here @() k can rise only as far as f, since k is f's parameter. Comparing a[0] with a[2] looks
  // within one call of f, comparing a[0] with b[0] looks across two.
  hoisting(false);
  EXPECT_EQ(run(per_call), "false false 12");
  hoisting(true);
  // Sharing stops at the call: a and b need different closures, because each holds its own k. The
  // final 12 is the string "1" followed by "2", from a[2]() and b[2](), and would change if one
  // closure served both calls.
  EXPECT_EQ(run(per_call), "true false 12");
}

// The flag must be set on the moved functions alone, not on those that stay or on the ones that
// receive them.
TEST_F(ClosureHoistingTest, MovedFunctionsCarryTheHoistedFlag)
{
  const char *src = "function f(p) {\n"
                    "  let keep = function kept() { return p }\n"
                    "  return function middle() { return function inner() { return p } }\n"
                    "}\n"
                    "function g() { return function free() { return 1 } }\n";
  std::string flags;
  hoisting(false);
  SQObjectPtr c = compile(src);
  // Has to be an ASSERT: hoistedFlags walks the prototype of c, and a failed compile leaves none
  // to walk.
  ASSERT_NE(c.tag, OT_NULL) << lastError();
  hoistedFlags(proto(c), flags);
  // The reference order with nothing moved: inner is listed directly after middle as its child,
  // and free after g.
  EXPECT_EQ(flags, "f:0 kept:0 middle:0 inner:0 g:0 free:0 ");
  // hoistedFlags appends, so the first listing has to go before the second is taken.
  flags.clear();
  hoisting(true);
  c = compile(src);
  ASSERT_NE(c.tag, OT_NULL) << lastError();
  hoistedFlags(proto(c), flags);
  // inner moves to f's top level, free to the file's (before g)
  EXPECT_EQ(flags, "f:0 kept:0 inner:1 middle:0 free:1 g:0 ");
}

// Adds what is needed to run whole directories of seed texts and to obtain a tree without going
// through the compile driver.
class ClosureHoistingCorpusTest : public ClosureHoistingTest
{
public:
  // Returns the contents of every entry directly in dir, without descending into subdirectories. A
  // directory that does not exist makes directory_iterator throw, which fails the test.
  static std::vector<std::string> seeds(const char *dir)
  {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      files.push_back(entry.path());
    // The iteration order of a directory is unspecified; sorting keeps the order of seeds, and so
    // of failures, the same from run to run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto &p : files)
    {
      // Binary mode keeps line endings and any zero bytes as they are. The texts are passed on
      // with data() and size(), so a zero byte does not cut them short.
      std::ifstream in(p, std::ios::binary);
      out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return out;
  }
  // The outline straight from the parser, no pass at all.
  std::string parserOutline(const std::string &src)
  {
    // The tree lives in this arena, so it is rendered to a string before the function returns. The
    // arena is declared ahead of the context and the parser that use it and is therefore destroyed
    // after them.
    Arena arena(v->sharedState->allocCtx, "AST");
    CompileContext ctx("test.nut", v, v->sharedState, src.data(), src.size(), &arena, false, nullptr);
    Parser parser(v, v->sharedState, src.data(), src.size(), "test.nut", &arena, &ctx, nullptr);
    Block *root = parser.parseProgram();
    std::string out;
    // The last argument must match the one used for the driver's tree in the test below, or the
    // two outlines could differ in format alone.
    IndentedTreeRenderer r(v->sharedState->allocCtx, &append_text, &out, true);
    r.render(root);
    return out;
  }
};

// With the option off the driver's parse step must add nothing to what the bare parser produces.
TEST_F(ClosureHoistingCorpusTest, OptionClearLeavesEveryParserSeedAsParsed)
{
  auto texts = seeds(SCRIPT_PARSER_CORPUS_DIR);
  // An empty directory would leave the loop with nothing to check and the test would pass.
  ASSERT_FALSE(texts.empty());
  hoisting(false);
  for (const std::string &text : texts)
  {
    // A seed may contain directives that change the default language features on the shared state.
    // Restoring them after each parse lets both parses of a text start from the same features and
    // keeps one seed from affecting the next.
    SQUnsignedInteger saved = v->sharedState->defaultLangFeatures;
    std::string plain = parserOutline(text);
    v->sharedState->defaultLangFeatures = saved;
    AstHandle *ast = parseToAst(v, text.data(), text.size(), "test.nut", false, false);
    v->sharedState->defaultLangFeatures = saved;
    // Stays in place when the driver returns no tree. The comparison then requires the bare
    // parser's outline to be this very text, so both have to reject the same seeds.
    std::string driven = "(null)";
    if (ast)
    {
      // The placeholder has to go first, because the renderer appends to the string.
      driven.clear();
      IndentedTreeRenderer r(v->sharedState->allocCtx, &append_text, &driven, true);
      r.render(ast->root);
      releaseAst(v, ast);
    }
    EXPECT_EQ(driven, plain) << text;
  }
}

// Seeds of the hoisting target must compile and must contain something to move. The seeds of all
// three corpora and the scripts above then go through the entry that compiles a text both ways.
TEST_F(ClosureHoistingCorpusTest, SeedsCompileAlikeWithAndWithoutTheOption)
{
  // the hoisting target's own seeds compile, and they do move closures
  for (const std::string &text : seeds(SCRIPT_HOISTING_CORPUS_DIR))
  {
    EXPECT_TRUE(fuzz_compile(v, text.data(), text.size())) << text << "\n" << lastError();
    // '$ch0' is the first name given to a moved closure, so its presence shows that at least one
    // was moved. A seed without it would not exercise the pass.
    EXPECT_NE(outline(text, true).find("$ch0"), std::string::npos) << text;
  }
  for (const char *dir : {SCRIPT_PARSER_CORPUS_DIR, SCRIPT_CODEGEN_CORPUS_DIR, SCRIPT_HOISTING_CORPUS_DIR})
    for (const std::string &text : seeds(dir))
    {
      // Fresh for each seed, so that a failure message carries only the detail of its own text.
      std::string detail;
      EXPECT_TRUE(fuzz_compile_hoisting_both_ways(v, text.data(), text.size(), true, &detail)) << text << "\n" << detail;
    }
  // These scripts include the one with the unknown variable, which does not compile. It has to be
  // accepted as well, so failing alike under both settings counts as agreement.
  for (const char *src : g_same_behaviour)
  {
    std::string detail;
    EXPECT_TRUE(fuzz_compile_hoisting_both_ways(v, src, strlen(src), true, &detail)) << src << "\n" << detail;
  }
}
} // namespace
