// Closure hoisting: the trees it leaves (renderer outlines), the prototypes'
// hoisted flag, and scripts that must behave the same with the option on and
// off, including closures that must stay where they are.
#include "codeGenEntry.h"
#include "codeGenTestSupport.h"

#include <nuvel/compiler/closureHoisting.h>
#include <nuvel/compiler/compileDriver.h>
#include <nuvel/compiler/treeRenderer.h>
#include <nuvel/funcProto.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace SQCompilation;

namespace
{
void append_text(const char *text, void *user) { static_cast<std::string *>(user)->append(text); }

class ClosureHoistingTest : public CodeGenTest
{
public:
  void hoisting(bool on) { sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, on); }

  // The outline of the tree the compile driver's parse step leaves.
  std::string outline(const std::string &src, bool on)
  {
    hoisting(on);
    AstHandle *ast = parseToAst(v, src.data(), src.size(), "test.nut", false, false);
    std::string out;
    if (!ast)
      return "parse error: " + lastError();
    IndentedTreeRenderer r(v->sharedState->allocCtx, &append_text, &out, false);
    r.render(ast->root);
    releaseAst(v, ast);
    return out;
  }

  // The text run with the option off and on: both answers must agree.
  void expectSameResult(const std::string &src)
  {
    hoisting(false);
    std::string off = run(src);
    hoisting(true);
    std::string on = run(src);
    EXPECT_EQ(on, off) << src;
  }

  // "name:flag" of every nested prototype, depth first.
  static void hoistedFlags(SQFunctionProto *f, std::string &out)
  {
    for (SQInt32 i = 0; i < f->nFunctions; i++)
    {
      SQFunctionProto *g = f->functions[i].val.pFunctionProto;
      out += proto_text(g->name) + ":" + std::to_string(int(g->hoisted)) + " ";
      hoistedFlags(g, out);
    }
  }
};

// Trees the pass must leave exactly as parsed.
struct KeptCase
{
  const char *what;
  const char *source;
};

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

TEST_F(ClosureHoistingTest, ClosuresThatMustStayLeaveTheTreeAsParsed)
{
  for (const KeptCase &c : g_kept)
  {
    std::string off = outline(c.source, false);
    ASSERT_EQ(off.find("parse error"), std::string::npos) << c.what << ": " << off;
    EXPECT_EQ(outline(c.source, true), off) << c.what;
  }
}

TEST_F(ClosureHoistingTest, BodyWithTwoHundredNamesReceivesNone)
{
  auto source = [](int names) {
    std::string s;
    for (int i = 0; i < names; i++)
      s += "let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    return s + "function f() {\n  return @() 1\n}\nreturn f()()";
  };
  std::string full = source(200);
  EXPECT_EQ(outline(full, true), outline(full, false));
  // with f itself the file then has 199 names: room for one declaration
  std::string room = source(198);
  EXPECT_NE(outline(room, true).find("name = '$ch0'"), std::string::npos);
  expectSameResult(full);
  expectSameResult(room);
}

struct DumpCase
{
  const char *what;
  const char *source;
  const char *outline;
};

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

TEST_F(ClosureHoistingTest, MovedClosuresOutlines)
{
  for (const DumpCase &c : g_moved)
    EXPECT_EQ(outline(c.source, true), c.outline) << c.what;
}

} // namespace
