// The parser through the tree renderer: golden outlines, errors with their
// positions, language-feature directives, imports, warnings and the nesting
// limit.
#include "parserTestSupport.h"

#include <cstring>

using namespace SQCompilation;

namespace
{
// Fixture whose parses run on one shared state, ss. Each parse gets its own arena, comment store
// and context from parse_text, but whatever a text changes in ss, such as the default feature
// word, carries over to the next parse of the same test.
class ParserTest : public VmTest
{
protected:
  // The outcome holds rendered strings rather than nodes, so it stays usable after the arena of
  // the parse is gone. The source name is left at "test.nut", which a golden outline depends on:
  // the lambda in "local f = @() 1" is named '(test.nut:1)'.
  ParseOutcome parse(const std::string &text, bool positions = false) { return parse_text(ss, text, positions); }
};

// One text and the whole tree it must produce. The comparison is exact, so a change to the
// renderer's layout breaks these cases just as a change to the parser does.
struct GoldenCase
{
  // Parsed under the default feature word. A text that needs more, such as a switch statement or a
  // $${ } block, has to open with the matching directive, and that directive then appears in the
  // outline as a DirectiveStmt.
  const char *source;
  // Ends with a line break and carries no positions. Among several children the last is marked
  // "`-" and the earlier ones "|-", while a single child is merely indented by two spaces.
  const char *outline;
};

const GoldenCase g_golden[] = {
  {"x", "Block isRoot = 1, isBody = 0\n"
        "  ExprStatement\n"
        "    Id 'x'\n"},
  {"if (a) b", "Block isRoot = 1, isBody = 0\n"
               "  IfStatement\n"
               "  |-Condition\n"
               "  |   Id 'a'\n"
               "  `-ThenBranch\n"
               "      Block isRoot = 0, isBody = 0\n"
               "        ExprStatement\n"
               "          Id 'b'\n"},
  {"if (a) b\nelse c", "Block isRoot = 1, isBody = 0\n"
                       "  IfStatement\n"
                       "  |-Condition\n"
                       "  |   Id 'a'\n"
                       "  |-ThenBranch\n"
                       "  |   Block isRoot = 0, isBody = 0\n"
                       "  |     ExprStatement\n"
                       "  |       Id 'b'\n"
                       "  `-ElseBranch\n"
                       "      Block isRoot = 0, isBody = 0\n"
                       "        ExprStatement\n"
                       "          Id 'c'\n"},
  {"a ?? b ?? c", "Block isRoot = 1, isBody = 0\n"
                  "  ExprStatement\n"
                  "    BinExpr '?\?'\n"
                  "    |-Left\n"
                  "    |   Id 'a'\n"
                  "    `-Right\n"
                  "        BinExpr '?\?'\n"
                  "        |-Left\n"
                  "        |   Id 'b'\n"
                  "        `-Right\n"
                  "            Id 'c'\n"},
  {"a - b - c", "Block isRoot = 1, isBody = 0\n"
                "  ExprStatement\n"
                "    BinExpr '-'\n"
                "    |-Left\n"
                "    |   BinExpr '-'\n"
                "    |   |-Left\n"
                "    |   |   Id 'a'\n"
                "    |   `-Right\n"
                "    |       Id 'b'\n"
                "    `-Right\n"
                "        Id 'c'\n"},
  {"a || b && c", "Block isRoot = 1, isBody = 0\n"
                  "  ExprStatement\n"
                  "    BinExpr '||'\n"
                  "    |-Left\n"
                  "    |   Id 'a'\n"
                  "    `-Right\n"
                  "        BinExpr '&&'\n"
                  "        |-Left\n"
                  "        |   Id 'b'\n"
                  "        `-Right\n"
                  "            Id 'c'\n"},
  {"a & b == c", "Block isRoot = 1, isBody = 0\n"
                 "  ExprStatement\n"
                 "    BinExpr '&'\n"
                 "    |-Left\n"
                 "    |   Id 'a'\n"
                 "    `-Right\n"
                 "        BinExpr '=='\n"
                 "        |-Left\n"
                 "        |   Id 'b'\n"
                 "        `-Right\n"
                 "            Id 'c'\n"},
  {"1 + 2 << 3", "Block isRoot = 1, isBody = 0\n"
                 "  ExprStatement\n"
                 "    BinExpr '<<'\n"
                 "    |-Left\n"
                 "    |   BinExpr '+'\n"
                 "    |   |-Left\n"
                 "    |   |   LiteralExpr LK_INT 1\n"
                 "    |   `-Right\n"
                 "    |       LiteralExpr LK_INT 2\n"
                 "    `-Right\n"
                 "        LiteralExpr LK_INT 3\n"},
  {"-5; - 5; ~7; -1.5; -x; !y++", "Block isRoot = 1, isBody = 0\n"
                                  "|-ExprStatement\n"
                                  "|   LiteralExpr LK_INT -5\n"
                                  "|-ExprStatement\n"
                                  "|   LiteralExpr LK_INT -5\n"
                                  "|-ExprStatement\n"
                                  "|   LiteralExpr LK_INT -8\n"
                                  "|-ExprStatement\n"
                                  "|   LiteralExpr LK_FLOAT -1.500000\n"
                                  "|-ExprStatement\n"
                                  "|   UnExpr '-'\n"
                                  "|     Id 'x'\n"
                                  "`-ExprStatement\n"
                                  "    UnExpr '!'\n"
                                  "      IncExpr IF_POSTFIX '++'\n"
                                  "        Id 'y'\n"},
  {"$\"a{x}b{y + 1}\"", "Block isRoot = 1, isBody = 0\n"
                        "  ExprStatement\n"
                        "    CallExpr\n"
                        "    |-Callee\n"
                        "    |   GetFieldExpr '.' fieldName = 'subst'\n"
                        "    |     Receiver\n"
                        "    |       LiteralExpr LK_STRING \"a{0}b{1}\"\n"
                        "    `-Arguments\n"
                        "      |-Argument #1\n"
                        "      |   Id 'x'\n"
                        "      `-Argument #2\n"
                        "          BinExpr '+'\n"
                        "          |-Left\n"
                        "          |   Id 'y'\n"
                        "          `-Right\n"
                        "              LiteralExpr LK_INT 1\n"},
  {"$\"plain\"", "Block isRoot = 1, isBody = 0\n"
                 "  ExprStatement\n"
                 "    LiteralExpr LK_STRING \"plain\"\n"},
  {"function f([a, b], {c}) {}",
   "Block isRoot = 1, isBody = 0\n"
   "  VarDecl 'let', name = 'f', type = 'any'\n"
   "    Initializer\n"
   "      FunctionExpr name = 'f', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "      |-Parameters count = 2\n"
   "      | |-Parameter #1 name = '@arg1', type = 'array'\n"
   "      | |   Destructuring\n"
   "      | |     DestructuringDecl type = 'array'\n"
   "      | |     |-Initializer\n"
   "      | |     |   Id '@arg1'\n"
   "      | |     |-VarDecl 'let', name = 'a', type = 'any'\n"
   "      | |     `-VarDecl 'let', name = 'b', type = 'any'\n"
   "      | `-Parameter #2 name = '@arg2', type = 'table|instance|class'\n"
   "      |     Destructuring\n"
   "      |       DestructuringDecl type = 'table'\n"
   "      |       |-Initializer\n"
   "      |       |   Id '@arg2'\n"
   "      |       `-VarDecl 'let', name = 'c', type = 'any'\n"
   "      `-Body\n"
   "          Block isRoot = 0, isBody = 1\n"},
  {"function [nodiscard] g(a: int, b = 1): string {}",
   "Block isRoot = 1, isBody = 0\n"
   "  VarDecl 'let', name = 'g', type = 'any'\n"
   "    Initializer\n"
   "      FunctionExpr name = 'g', pure = 0, nodiscard = 1, resultType = 'string'\n"
   "      |-Parameters count = 2\n"
   "      | |-Parameter #1 name = 'a', type = 'int'\n"
   "      | `-Parameter #2 name = 'b', type = 'any'  (has default)\n"
   "      |     DefaultValue\n"
   "      |       LiteralExpr LK_INT 1\n"
   "      `-Body\n"
   "          Block isRoot = 0, isBody = 1\n"},
  {"function h(a, ...) {}", "Block isRoot = 1, isBody = 0\n"
                            "  VarDecl 'let', name = 'h', type = 'any'\n"
                            "    Initializer\n"
                            "      FunctionExpr name = 'h', pure = 0, nodiscard = 0, resultType = 'any'\n"
                            "      |-Parameters count = 2\n"
                            "      | |-Parameter #1 name = 'a', type = 'any'\n"
                            "      | |-Parameter #2 name = 'vargv', type = 'any'  (vararg)\n"
                            "      | `-Vararg...\n"
                            "      `-Body\n"
                            "          Block isRoot = 0, isBody = 1\n"},
  {"enum E { A, B = 10, C }", "Block isRoot = 1, isBody = 0\n"
                              "  EnumDecl name = 'E', isGlobal = 0\n"
                              "  |-Member 'A'\n"
                              "  |   LiteralExpr LK_INT 0\n"
                              "  |-Member 'B'\n"
                              "  |   LiteralExpr LK_INT 10\n"
                              "  `-Member 'C'\n"
                              "      LiteralExpr LK_INT 1\n"},
  {"let f = @() 1", "Block isRoot = 1, isBody = 0\n"
                    "  VarDecl 'let', name = 'f', type = 'any'\n"
                    "    Initializer\n"
                    "      FunctionExpr 'lambda' name = 'f', pure = 0, nodiscard = 0, resultType = 'any'\n"
                    "      |-Parameters count = 0\n"
                    "      `-Body\n"
                    "          Block isRoot = 0, isBody = 1\n"
                    "            ReturnStatement\n"
                    "              LiteralExpr LK_INT 1\n"},
  {"local f = @() 1", "Block isRoot = 1, isBody = 0\n"
                      "  VarDecl 'local', name = 'f', type = 'any'\n"
                      "    Initializer\n"
                      "      FunctionExpr 'lambda' name = '(test.nut:1)', pure = 0, nodiscard = 0, resultType = 'any'\n"
                      "      |-Parameters count = 0\n"
                      "      `-Body\n"
                      "          Block isRoot = 0, isBody = 1\n"
                      "            ReturnStatement\n"
                      "              LiteralExpr LK_INT 1\n"},
  {"#allow-switch-statement\nswitch (x) { case 1: f() }", "Block isRoot = 1, isBody = 0\n"
                                                          "|-DirectiveStmt\n"
                                                          "`-ERROR: Unknown node type, op = 6\n"},
  {"foreach ([a, b] in p) {}", "Block isRoot = 1, isBody = 0\n"
                               "  ForeachStatement\n"
                               "  |-ValueVariable\n"
                               "  |   VarDecl 'let', name = '@FE_VAL0', type = 'any'\n"
                               "  |-Container\n"
                               "  |   Id 'p'\n"
                               "  `-Body\n"
                               "      Block isRoot = 0, isBody = 0\n"
                               "      |-DestructuringDecl type = 'array'\n"
                               "      | |-Initializer\n"
                               "      | |   Id '@FE_VAL0'\n"
                               "      | |-VarDecl 'let', name = 'a', type = 'any'\n"
                               "      | `-VarDecl 'let', name = 'b', type = 'any'\n"
                               "      `-Block isRoot = 0, isBody = 0\n"},
  {"foreach (k, v in t) break", "Block isRoot = 1, isBody = 0\n"
                                "  ForeachStatement\n"
                                "  |-IndexVariable\n"
                                "  |   VarDecl 'let', name = 'k', type = 'any'\n"
                                "  |-ValueVariable\n"
                                "  |   VarDecl 'let', name = 'v', type = 'any'\n"
                                "  |-Container\n"
                                "  |   Id 't'\n"
                                "  `-Body\n"
                                "      Block isRoot = 0, isBody = 0\n"
                                "        BreakStatement\n"},
  {"class C(B) { static x = 1; function f() {} constructor() {} }",
   "Block isRoot = 1, isBody = 0\n"
   "  VarDecl 'let', name = 'C', type = 'any'\n"
   "    Initializer\n"
   "      ClassExpr\n"
   "      |-Key: <anonymous>\n"
   "      |-Base\n"
   "      |   Id 'B'\n"
   "      `-Members\n"
   "        |-LiteralExpr LK_INT 1\n"
   "        |-FunctionExpr name = 'f', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "        | |-Parameters count = 0\n"
   "        | `-Body\n"
   "        |     Block isRoot = 0, isBody = 1\n"
   "        `-FunctionExpr name = 'constructor', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "          |-Parameters count = 0\n"
   "          `-Body\n"
   "              Block isRoot = 0, isBody = 1\n"},
  {"t = {x, \"a b\": 1, [k] = v}", "Block isRoot = 1, isBody = 0\n"
                                   "  ExprStatement\n"
                                   "    BinExpr '='\n"
                                   "    |-Left\n"
                                   "    |   Id 't'\n"
                                   "    `-Right\n"
                                   "        TableExpr\n"
                                   "        |-Field\n"
                                   "        | |-Key\n"
                                   "        | |   LiteralExpr LK_STRING \"x\"\n"
                                   "        | `-Value\n"
                                   "        |     Id 'x'\n"
                                   "        |-Field\n"
                                   "        | |-Key\n"
                                   "        | |   LiteralExpr LK_STRING \"a b\"\n"
                                   "        | `-Value\n"
                                   "        |     LiteralExpr LK_INT 1\n"
                                   "        `-Field\n"
                                   "          |-Key\n"
                                   "          |   Id 'k'\n"
                                   "          `-Value\n"
                                   "              Id 'v'\n"},
  {"try {} catch (A e) {} catch (e) {}", "Block isRoot = 1, isBody = 0\n"
                                         "  TryStatement\n"
                                         "  |-TryBlock\n"
                                         "  |   Block isRoot = 0, isBody = 0\n"
                                         "  |-CatchBlock type = 'A' exceptionId = 'e'\n"
                                         "  |   Block isRoot = 0, isBody = 0\n"
                                         "  `-CatchBlock exceptionId = 'e'\n"
                                         "      Block isRoot = 0, isBody = 0\n"},
  {"import \"m\"\nimport \"m\" as n\nfrom \"m\" import a, b as c, *", "Block isRoot = 1, isBody = 0\n"
                                                                      "|-ImportStmt module 'm'\n"
                                                                      "|-ImportStmt module 'm' as 'n'\n"
                                                                      "`-ImportStmt module 'm'\n"
                                                                      "  |-'a'\n"
                                                                      "  |-'b' as 'c'\n"
                                                                      "  `-'*'\n"},
  {"const function [pure] f() {}\nglobal const X = 1", "Block isRoot = 1, isBody = 0\n"
                                                       "|-ConstDecl name = 'f', isGlobal = 0\n"
                                                       "|   UnExpr 'INLINE_CONST'\n"
                                                       "|     FunctionExpr name = 'f', pure = 1, nodiscard = 0, resultType = 'any'\n"
                                                       "|     |-Parameters count = 0\n"
                                                       "|     `-Body\n"
                                                       "|         Block isRoot = 0, isBody = 1\n"
                                                       "`-ConstDecl name = 'X', isGlobal = 1\n"
                                                       "    LiteralExpr LK_INT 1\n"},
  {"local a = 1, b\nlocal [c, d] = arr", "Block isRoot = 1, isBody = 0\n"
                                         "|-DeclGroup\n"
                                         "| |-VarDecl 'local', name = 'a', type = 'any'\n"
                                         "| |   Initializer\n"
                                         "| |     LiteralExpr LK_INT 1\n"
                                         "| `-VarDecl 'local', name = 'b', type = 'any'\n"
                                         "`-DestructuringDecl type = 'array'\n"
                                         "  |-Initializer\n"
                                         "  |   Id 'arr'\n"
                                         "  |-VarDecl 'local', name = 'c', type = 'any'\n"
                                         "  `-VarDecl 'local', name = 'd', type = 'any'\n"},
  {"if (local x = f()) x", "Block isRoot = 1, isBody = 0\n"
                           "  Block isRoot = 0, isBody = 0\n"
                           "  |-VarDecl 'local', name = 'x', type = 'any'\n"
                           "  |   Initializer\n"
                           "  |     CallExpr\n"
                           "  |       Callee\n"
                           "  |         Id 'f'\n"
                           "  `-IfStatement\n"
                           "    |-Condition\n"
                           "    |   Id 'x'\n"
                           "    `-ThenBranch\n"
                           "        Block isRoot = 0, isBody = 0\n"
                           "          ExprStatement\n"
                           "            Id 'x'\n"},
  {"do x++; while (a)\nfor (i = 0; ; i++, j--) continue",
   "Block isRoot = 1, isBody = 0\n"
   "|-DoWhileStatement\n"
   "| |-Body\n"
   "| |   Block isRoot = 0, isBody = 0\n"
   "| |     ExprStatement\n"
   "| |       IncExpr IF_POSTFIX '++'\n"
   "| |         Id 'x'\n"
   "| `-Condition\n"
   "|     Id 'a'\n"
   "`-ForStatement\n"
   "  |-Initializer\n"
   "  |   BinExpr '='\n"
   "  |   |-Left\n"
   "  |   |   Id 'i'\n"
   "  |   `-Right\n"
   "  |       LiteralExpr LK_INT 0\n"
   "  |-Modifier\n"
   "  |   CommaExpr\n"
   "  |   |-Expression #1\n"
   "  |   |   IncExpr IF_POSTFIX '++'\n"
   "  |   |     Id 'i'\n"
   "  |   `-Expression #2\n"
   "  |       IncExpr IF_POSTFIX '--'\n"
   "  |         Id 'j'\n"
   "  `-Body\n"
   "      Block isRoot = 0, isBody = 0\n"
   "        ContinueStatement\n"},
  {"x not in t; a?.b.c(); ::y; --z; c ? a : b[0]",
   "Block isRoot = 1, isBody = 0\n"
   "|-ExprStatement\n"
   "|   UnExpr '!'\n"
   "|     BinExpr 'IN'\n"
   "|     |-Left\n"
   "|     |   Id 'x'\n"
   "|     `-Right\n"
   "|         Id 't'\n"
   "|-ExprStatement\n"
   "|   CallExpr\n"
   "|     Callee\n"
   "|       GetFieldExpr '?.' fieldName = 'c'\n"
   "|         Receiver\n"
   "|           GetFieldExpr '?.' fieldName = 'b'\n"
   "|             Receiver\n"
   "|               Id 'a'\n"
   "|-ExprStatement\n"
   "|   GetFieldExpr '.' fieldName = 'y'\n"
   "|     Receiver\n"
   "|       RootTableAccessExpr\n"
   "|-ExprStatement\n"
   "|   IncExpr IF_PREFIX '--'\n"
   "|     Id 'z'\n"
   "`-ExprStatement\n"
   "    TerExpr\n"
   "    |-Condition\n"
   "    |   Id 'c'\n"
   "    |-TrueBranch\n"
   "    |   Id 'a'\n"
   "    `-FalseBranch\n"
   "        GetSlotExpr '['\n"
   "        |-Receiver\n"
   "        |   Id 'b'\n"
   "        `-Key\n"
   "            LiteralExpr LK_INT 0\n"},
  {"function r() { return\nyield 1; throw\n2 }",
   "Block isRoot = 1, isBody = 0\n"
   "  VarDecl 'let', name = 'r', type = 'any'\n"
   "    Initializer\n"
   "      FunctionExpr name = 'r', pure = 0, nodiscard = 0, resultType = 'any'\n"
   "      |-Parameters count = 0\n"
   "      `-Body\n"
   "          Block isRoot = 0, isBody = 1\n"
   "          |-ReturnStatement\n"
   "          |-YieldStatement\n"
   "          |   LiteralExpr LK_INT 1\n"
   "          `-ThrowStatement\n"
   "              LiteralExpr LK_INT 2\n"},
  {"(a = b); null; true; __LINE__", "Block isRoot = 1, isBody = 0\n"
                                    "|-ExprStatement\n"
                                    "|   UnExpr '('\n"
                                    "|     BinExpr '='\n"
                                    "|     |-Left\n"
                                    "|     |   Id 'a'\n"
                                    "|     `-Right\n"
                                    "|         Id 'b'\n"
                                    "|-ExprStatement\n"
                                    "|   LiteralExpr LK_NULL\n"
                                    "|-ExprStatement\n"
                                    "|   LiteralExpr LK_BOOL true\n"
                                    "`-ExprStatement\n"
                                    "    LiteralExpr LK_INT 1\n"},
  {"#allow-compiler-internals\nx = $${ return base }\nlocal t = class {}\nyield typeof static a",
   "Block isRoot = 1, isBody = 0\n"
   "|-DirectiveStmt\n"
   "|-ExprStatement\n"
   "|   BinExpr '='\n"
   "|   |-Left\n"
   "|   |   Id 'x'\n"
   "|   `-Right\n"
   "|       CodeBlockExpr\n"
   "|         Block isRoot = 0, isBody = 0\n"
   "|           ReturnStatement\n"
   "|             BaseExpr\n"
   "|-VarDecl 'local', name = 't', type = 'any'\n"
   "|   Initializer\n"
   "|     ClassExpr\n"
   "|     |-Key: <anonymous>\n"
   "|     `-Members\n"
   "`-YieldStatement\n"
   "    UnExpr 'TYPEOF'\n"
   "      UnExpr 'STATIC_MEMO'\n"
   "        Id 'a'\n"},
};

// Besides plain structure, the table fixes the rewrites done while parsing. The text $"a{x}b{y +
// 1}" becomes a call of subst on "a{0}b{1}" with x and y + 1 as arguments. A destructured
// parameter gets a made-up name such as @arg1 and a DestructuringDecl that reads from it. A
// function or class statement becomes a 'let' VarDecl, and a declaration inside an if condition
// wraps the if in an extra block.
TEST_F(ParserTest, GoldenOutlines)
{
  // The texts run in table order on the same ss, so a golden text must not contain a #default:
  // directive, or the cases after it would start from another feature word.
  for (const GoldenCase &c : g_golden)
  {
    ParseOutcome o = parse(c.source);
    // A text that does not parse ends the whole test here, since its tree is an empty string and
    // comparing it would tell nothing. The parser's own error is printed with the source.
    ASSERT_TRUE(o.ok) << c.source << ": " << o.lastError;
    // A mismatch is reported and the loop goes on, so one run shows the outlines of later cases
    // that differ too.
    EXPECT_EQ(o.tree, c.outline) << c.source;
  }
}

// The parser never makes the store nodes (assignments are rewritten into them
// later), so they are built by hand here to keep their outline fixed too.
TEST_F(ParserTest, StoreNodesRenderReceiverKeyAndValue)
{
  // The nodes below live in this arena, which has to outlast the render calls that walk them. They
  // are not freed one by one.
  Arena arena(ss->allocCtx, "Ast");
  // The closing true is what makes the outline show '?.' as the access operator. The key is a
  // plain string here and not a node, so it is printed on the head line as fieldName.
  Node *setField = arena.make<SetFieldExpr>(arena.make<Id>("o"), "f", arena.make<LiteralExpr>(SQInteger(1)), true);
  // The root given to the renderer is the store node itself, so the outline starts with it and has
  // no enclosing Block line.
  EXPECT_EQ(render_tree(ss, setField, false), "SetFieldExpr '?.' fieldName = 'f'\n"
                                               "|-Receiver\n"
                                               "|   Id 'o'\n"
                                               "`-Value\n"
                                               "    LiteralExpr LK_INT 1\n");
  // A slot store takes its key as a node, so the outline gains a Key child between receiver and
  // value. With false as the last argument the operator is printed as a plain '['.
  Node *setSlot = arena.make<SetSlotExpr>(arena.make<Id>("t"), arena.make<Id>("k"), arena.make<Id>("v"), false);
  EXPECT_EQ(render_tree(ss, setSlot, false), "SetSlotExpr '['\n"
                                              "|-Receiver\n"
                                              "|   Id 't'\n"
                                              "|-Key\n"
                                              "|   Id 'k'\n"
                                              "`-Value\n"
                                              "    Id 'v'\n");
}

// A text that must be refused, with the error and the place it has to be reported at.
struct ParseErrorCase
{
  // Starts from the default feature word, so switch is an ordinary name and delete is refused
  // unless the text says otherwise.
  const char *source;
  // The complete message without the "ERROR: " prefix, which the test puts in front before
  // comparing.
  const char *message;
  // Lines count from 1 and columns from 0, so the first character of a text is at 1, 0.
  SQInt32 line, column;
};

const ParseErrorCase g_errors[] = {
  {"a = 1 b = 2", "end of statement expected (; or lf)", 1, 6},
  {"if (a) b() else c()", "end of statement expected (; or lf)", 1, 11},
  {"if (a = 1) x", "'=' inside 'if' is forbidden", 1, 9},
  {"#allow-switch-statement\nswitch (a = 1) {}", "'=' inside 'switch' is forbidden", 2, 13},
  {"while (x = f()) {}", "'=' inside 'loop condition' is forbidden", 1, 14},
  {"f(a = 1)", "'=' inside 'function argument' is forbidden", 1, 7},
  {"a = b = c;", "'=' inside 'expression' is forbidden", 1, 9},
  {"[a = 1]", "'=' inside 'array element' is forbidden", 1, 6},
  {"if ((a = b)) x", "'=' inside 'if' is forbidden", 1, 10},
  {"a. b", "Separate access operator '.' with its following name is forbidden", 1, 3},
  {"a?. b", "Separate access operator '?.' with its following name is forbidden", 1, 4},
  {"a.$ b", "Separate access operator '.$' with its following name is forbidden", 1, 4},
  {"a?.$ b", "Separate access operator '?.$' with its following name is forbidden", 1, 5},
  {":: print", "Separate access operator '.' with its following name is forbidden", 1, 3},
  {"x\n[1, 2]", "cannot break deref/or comma needed after [exp]=exp slot declaration", 2, 0},
  {"if (local x) y", "Initialization required", 1, 11},
  {"if (local a = 1, b = 2) x", "Only single variable declaration is allowed here", 1, 15},
  {"let x", "Binding 'x' must be initialized", 1, 4},
  {"from \"m\" import * as x", "cannot rename *", 1, 21},
  {"import m", "expected 'module name string'", 1, 7},
  {"from \"m\" export a", "expected 'import'", 1, 9},
  {"function f(a = 1, b) {}", "expected '='", 1, 19},
  {"function f(a = 1, ...) {}", "function with default parameters cannot have variable number of parameters", 1, 18},
  {"function f(a b) {}", "expected ') or ,'", 1, 13},
  {"function [pure pure] f() {}", "duplicate attribute 'pure'", 1, 15},
  {"function [fast] f() {}", "expected 'valid attribute name'", 1, 10},
  {"try {} catch (e) {} catch (e2) {}", "a catch-all clause '(e)' must be the last catch", 1, 26},
  {"try {} catch (A e) {} catch (A e) {}", "duplicate catch type 'A'", 1, 34},
  {"try {}", "expected 'catch'", 1, 5},
  {"foreach (k, k in t) {}", "foreach() key and value names are the same: 'k'", 1, 12},
  {"function f() {\n@@\"a\"\n@@\"b\"\n}", "multiple docstrings in a single block", 3, 0},
  {"@@\"a\"\n@@\"b\"", "multiple docstrings in a single block", 2, 0},
  {"t = {\n@@\"a\"\n@@\"b\"\n}", "multiple docstrings in a single block", 3, 0},
  {"#pos:x", "expected line number after #pos:", 1, 0},
  {"a\n#pos:10", "expected ':'", 2, 0},
  {"x\n#pos:10:", "expected column number after #pos:<line>:", 2, 0},
  {"#bogus", "unsupported directive 'bogus'", 1, 0},
  {"#default:bogus", "unsupported directive 'bogus'", 1, 0},
  {"global let x = 1", "global can be applied to const and enum only", 1, 7},
  {"local x: integer = 1", "Invalid type name 'integer', did you mean 'int'?", 1, 9},
  {"local x: foo", "Invalid type name 'foo'", 1, 9},
  {"enum E { A, A }", "duplicate key 'A'", 1, 14},
  {"enum E { A = x }", "scalar expected : integer, float, or string", 1, 13},
  {"enum E { A = -x }", "scalar expected : integer, float", 1, 14},
  {"x not t", "expected 'in'", 1, 6},
  {"class C { async constructor() {} }",
   "'async constructor' is not allowed: a constructor must return the new instance, not a Future", 1, 16},
  {"class C { async function _call() {} }", "'async' is not allowed on metamethod", 1, 25},
  {"class C { x }", "expected '='", 1, 12},
  {"delete a.b", "Usage of 'delete' operator is forbidden. Use 'o.rawdelete(\"key\")' instead", 1, 0},
  {"#forbid-root-table\n::x", "Access to root table is forbidden", 2, 0},
  {"x = $${ return 1 }", "Access to compiler internals is forbidden", 1, 4},
  {"#allow-switch-statement\nswitch (v) { default: f()\ncase 1: g() }", "expected '}'", 3, 0},
  {"#forbid-switch-statement\nswitch (x) {}", "end of statement expected (; or lf)", 2, 11},
  {"async x", "expected function", 1, 6},
  {"x = async 1", "expected function or @", 1, 10},
  {"{", "expected 'expression'", 1, 0},
  {"c ? a : b = 1;", "'=' inside 'expression' is forbidden", 1, 13},
};

// A refused text must give no root, the expected message and the expected position together,
// because parse_text derives these from different places: the returned block, the recorder's last
// error and the recorded diagnostics.
TEST_F(ParserTest, ErrorsGiveNullRootAndLastError)
{
  // No case may rely on state left by an earlier one. The table therefore has no valid #default:
  // directive; "#default:bogus" is refused as unknown.
  for (const ParseErrorCase &c : g_errors)
  {
    ParseOutcome o = parse(c.source);
    // Checked without stopping, so a text that is wrongly accepted still shows its empty message
    // and zero position and the remaining cases still run.
    EXPECT_FALSE(o.ok) << c.source;
    // The match is on the full text, so a reworded message or a second error recorded after the
    // expected one fails the case.
    EXPECT_EQ(o.lastError, std::string("ERROR: ") + c.message) << c.source;
    EXPECT_EQ(o.errorLine, c.line) << c.source;
    EXPECT_EQ(o.errorColumn, c.column) << c.source;
  }
}
// A parse whose tree stays readable for the test's lifetime.
struct LiveParse
{
  // The members are initialised in the order they are declared, and the parse itself is the
  // initialiser of root. Hence text, rec, arena, comments, ctx and parser must be declared before
  // root, in that order, since the later ones receive pointers to the earlier ones. The name may
  // be null, and the string it points to is not copied here.
  LiveParse(SQSharedState *ss, const std::string &source, const char *name = "test.nut")
    : text(source), rec(ss), arena(ss->allocCtx, "Ast"), comments(ss->allocCtx),
      ctx(name, nullptr, ss, text.data(), text.size(), &arena, false, &comments),
      parser(nullptr, ss, text.data(), text.size(), name, &arena, &ctx, &comments), root(parser.parseProgram())
  {}
  // An own copy of the source, because ctx and parser are given its data pointer. As the first
  // member it is destroyed last, after everything that was handed that pointer.
  std::string text;
  // Stands before the parser so that it is already listening when the constructor parses. Tests
  // read lastError from it to explain a null root.
  OutletRecorder rec;
  // Owns the nodes below root, so pointers taken from the tree are valid as long as this object
  // lives.
  Arena arena;
  // Handed to both ctx and parser, so the two work on the same comments.
  Comments comments;
  // Built on the addresses of text, arena and comments in this very object, so a LiveParse has to
  // be used where it was constructed and not copied.
  CompileContext ctx;
  // Kept after the parse because some results, such as programDocstring, are read from the parser
  // and not from the tree.
  Parser parser;
  // Null when the text was refused. Tests assert on it before they follow any statement.
  Block *root;
};

// Follows the feature word through directives. Read from the table, #strict sets 0x1, #relaxed
// clears 0x1 and 0x4, #allow-auto-freeze sets 0x1000 and #allow-compiler-internals sets 0x2000.
// Allowing the switch statement clears 0x10 and allowing delete clears 0x4, so both together turn
// 0x14 into 0. The last rows show which closing braces undo a directive and which let it run on.
TEST_F(ParserTest, LanguageFeatureDirectives)
{
  // The expected words below are all worked out from this starting value, so a state that begins
  // with another default should fail here first and not as a row of puzzling mismatches.
  EXPECT_EQ(ss->defaultLangFeatures, 0x14u);
  struct Case
  {
    const char *source;
    SQUnsignedInteger features; // in force at the end of the text
  } cases[] = {
    {"", 0x14},
    {"#strict", 0x15},
    {"#relaxed", 0x10},
    {"#strict\n#relaxed", 0x10},
    {"#forbid-auto-freeze", 0x14},
    {"#allow-auto-freeze", 0x1014},
    {"#allow-auto-freeze\n#forbid-auto-freeze", 0x14},
    {"#allow-compiler-internals", 0x2014},
    {"#forbid-clone-operator\n#disable-optimizer", 0x21c},
    {"#allow-switch-statement\n#allow-delete-operator", 0x0},
    // a braced block statement restores the flags at its "}"
    {"{\n#strict\n}", 0x14},
    // the braced body of an if or a loop keeps them
    {"if (a) {\n#strict\n}", 0x15},
    {"while (a) {\n#allow-switch-statement\n}", 0x4},
    // a function body restores them
    {"function f() {\n#strict\n}", 0x14},
  };
  // Each text is parsed afresh and starts from the default again, so the rows do not build on one
  // another.
  for (const Case &c : cases)
  {
    ParseOutcome o = parse(c.source);
    EXPECT_TRUE(o.ok) << c.source << ": " << o.lastError;
    // Taken from the parser once the text is finished, so flags restored at a closing brace are
    // already back. That is why a #strict inside a function body leaves 0x14 here.
    EXPECT_EQ(o.langFeatures, c.features) << c.source;
  }
  // Plain directives act on the running compilation alone. After the whole table the shared
  // default must be what it was at the start.
  EXPECT_EQ(ss->defaultLangFeatures, 0x14u);
}

// Whether switch, clone and delete are keywords depends on the feature word in force when the
// token is read. The tree or the error shows which way the word was taken.
TEST_F(ParserTest, SwitchAndCloneKeywordsFollowTheirFlags)
{
  // Under the default word "switch" is an ordinary name.
  ParseOutcome o = parse("switch = 1");
  // A tree exists only after a successful parse, so the search below would fail without a useful
  // message if this did not stop the test.
  ASSERT_TRUE(o.ok) << o.lastError;
  // As a name it becomes an Id and can stand on the left of an assignment.
  EXPECT_NE(o.tree.find("Id 'switch'"), std::string::npos);
  // Allowing it turns it back into the statement from the next token on.
  EXPECT_FALSE(parse("#allow-switch-statement\nswitch = 1").ok);
  // With the operator forbidden, clone(1) is an ordinary call whose callee is the name clone.
  o = parse("#forbid-clone-operator\nclone(1)");
  ASSERT_TRUE(o.ok) << o.lastError;
  EXPECT_NE(o.tree.find("Id 'clone'"), std::string::npos);
  // The directive of the previous text ended with that text, so clone is an operator again without
  // being switched back on.
  o = parse("x = clone y");
  ASSERT_TRUE(o.ok) << o.lastError;
  EXPECT_NE(o.tree.find("UnExpr 'CLONE'"), std::string::npos);
  // The counterpart of "delete a.b" among the error cases, which is refused under the default
  // word.
  o = parse("#allow-delete-operator\ndelete t.x");
  ASSERT_TRUE(o.ok) << o.lastError;
  EXPECT_NE(o.tree.find("UnExpr 'DELETE'"), std::string::npos);
  // A directive inside a code block ends with it.
  o = parse("#allow-compiler-internals\nx = $${ #allow-delete-operator\n return 1 }\ndelete a.b");
  // The block's own directive lets the parser past $${, and the inner one would permit delete.
  // Since the inner directive is undone at the closing brace, the delete on the last line is
  // refused.
  EXPECT_FALSE(o.ok);
  // The text of the delete error is looked for, so that a refusal for another reason, such as the
  // code block itself, does not pass for the expected one.
  EXPECT_NE(o.lastError.find("o.rawdelete"), std::string::npos);
}

// A #default: directive writes to the shared state, unlike the plain directives, and so reaches
// past the text that contains it. The parses here depend on one another and must stay in this
// order.
TEST_F(ParserTest, DefaultDirectiveChangesLaterCompilations)
{
  ParseOutcome o = parse("#default:strict");
  ASSERT_TRUE(o.ok);
  // The directive takes effect in its own text as well: 0x14 with 0x1 set by strict gives 0x15.
  EXPECT_EQ(o.langFeatures, 0x15u);
  // The same value must now be in the shared state, from which the next parse takes its start.
  EXPECT_EQ(ss->defaultLangFeatures, 0x15u);
  // The next compilation starts from the changed word.
  EXPECT_EQ(parse("x").langFeatures, 0x15u);
  // A consequence that can be seen in behaviour and not just in the word: with the strict default,
  // access to the root table is refused, while the golden case with "::y" parses under 0x14.
  EXPECT_FALSE(parse("::x").ok);
  // A failed parse keeps a default change made before the error.
  EXPECT_FALSE(parse("#default:allow-delete-operator\n#bogus").ok);
  // The first line clears 0x4 from the 0x15 left by the steps above, which gives 0x11. The unknown
  // directive on the second line fails the parse but does not roll that back.
  EXPECT_EQ(ss->defaultLangFeatures, 0x11u);
}

// A #pos:line:column directive replaces the position the lexer counts from. The effect is read
// from the positions the renderer prints after the nodes.
TEST_F(ParserTest, PositionDirective)
{
  // One text and the nodes whose printed positions matter, which keeps the cases free of the rest
  // of the outline.
  struct Case
  {
    const char *source;
    // Fragments that must occur somewhere in the rendered tree. They are searched for one by one,
    // so their order in the list does not matter. The two spaces before the bracket are the
    // renderer's own.
    std::vector<const char *> found;
  };
  const Case cases[] = {
    // The characters after the directive count from the position it sets.
    {"a\n#pos:10:4 b", {"Id 'b'  [10:5]"}},
    // A line break before the directive still separates the statements.
    {"a\n#pos:10:4\nb", {"Id 'b'  [11:0]", "Id 'a'  [1:0]"}},
    // Between the tokens of one expression.
    {"x = 1 + #pos:7:2 y", {"Id 'y'  [7:3]"}},
    // Digits beyond the range saturate instead of overflowing, and so do the
    // lines and columns counted after them; a node keeps lines up to
    // MAX_NODE_LINE and columns up to MAX_NODE_COLUMN, and saturates there.
    {"#pos:99999999999999999999:1 z", {"Id 'z'  [4194303:2]"}},
    {"#pos:2147483647:2147483647\n\nz + w", {"Id 'w'  [4194303:4]"}},
    {"#pos:4194302:33554428 z +\n w", {"Id 'z'  [4194302:33554429]", "Id 'w'  [4194303:1]"}},
    {"#pos:7:33554430 yy + zz", {"Id 'yy'  [7:33554431]", "Id 'zz'  [7:33554431]"}},
  };
  for (const Case &c : cases)
  {
    // Adds the source to any failure below, including the assertion on the parse, so the messages
    // need not repeat it.
    SCOPED_TRACE(c.source);
    // Positions have to be switched on, since the outline leaves them out by default.
    ParseOutcome o = parse(c.source, true);
    ASSERT_TRUE(o.ok) << o.lastError;
    for (const char *found : c.found)
      EXPECT_NE(o.tree.find(found), std::string::npos) << found << "\n" << o.tree;
  }
}

// Checks the fields of ImportStmt directly, because the outline shows module and names but neither
// lines nor columns.
TEST_F(ParserTest, ImportRecords)
{
  // Needs a LiveParse: the nodes are read after the parse, and parse would have thrown away the
  // arena that holds them.
  LiveParse p(ss, "import \"m\"\nimport \"m\" as n\n#strict\nfrom \"m\" import a, b as c, *\nlocal x = 1\n");
  ASSERT_NE(p.root, nullptr) << p.rec.lastError;
  // Three imports, the local declaration and the #strict directive, which takes a place of its own
  // at index 2. The from import is therefore at index 3. Being between two imports, the directive
  // also shows that it does not end the import section.
  ASSERT_EQ(p.root->statements.size(), 5u);
  auto *plain = static_cast<ImportStmt *>(p.root->statements[0]);
  // The cast above checks nothing, so the node kind is confirmed before its fields are relied on.
  ASSERT_EQ(plain->op, TO_IMPORT);
  EXPECT_STREQ(plain->moduleName, "m");
  // A missing alias is a null pointer and not an empty string.
  EXPECT_EQ(plain->moduleAlias, nullptr);
  // Columns count from 0, so after "import" and a blank the opening quote is at 7.
  EXPECT_EQ(plain->moduleNameColumn, 7);
  // Without an alias the alias column repeats that of the module name.
  EXPECT_EQ(plain->moduleAliasColumn, 7);
  EXPECT_EQ(plain->names.size(), 0u);
  auto *aliased = static_cast<ImportStmt *>(p.root->statements[1]);
  EXPECT_STREQ(aliased->moduleAlias, "n");
  EXPECT_EQ(aliased->moduleNameColumn, 7);
  // In import "m" as n the alias itself starts at column 14, and that is what is recorded, not the
  // position of the word as.
  EXPECT_EQ(aliased->moduleAliasColumn, 14);
  auto *from = static_cast<ImportStmt *>(p.root->statements[3]);
  ASSERT_EQ(from->op, TO_IMPORT);
  // For the from form this holds the column where the list of names begins, the a at 16, and not
  // that of the string, which starts at 5.
  EXPECT_EQ(from->moduleNameColumn, 16);
  // What each imported name must record. The star is kept as a name like the others, with "*" as
  // its text.
  struct Expected
  {
    // A null alias means the name was imported without being renamed.
    const char *name, *alias;
    // Where the name starts. For b as c that is 19, the b, and not 24, where c stands.
    SQInt32 column;
  } names[] = {{"a", nullptr, 16}, {"b", "c", 19}, {"*", nullptr, 27}};
  // Stops the test when the count is off, as the loop indexes three entries without checking
  // again.
  ASSERT_EQ(from->names.size(), 3u);
  for (SQUnsignedInteger32 i = 0; i < 3; i++)
  {
    EXPECT_STREQ(from->names[i].name, names[i].name);
    if (names[i].alias)
      EXPECT_STREQ(from->names[i].alias, names[i].alias);
    else
      EXPECT_EQ(from->names[i].alias, nullptr);
    // The fourth line of the text, so the directive line before it is counted too.
    EXPECT_EQ(from->names[i].line, 4);
    EXPECT_EQ(from->names[i].column, names[i].column);
  }
}

// The word import opens a statement solely at the head of a text. Once another kind of statement
// has been seen it is a plain name, so programs may use it as a variable.
TEST_F(ParserTest, ImportIsAnIdentifierAfterOtherStatements)
{
  // After the first statement import is read as a complete expression, and the string behind it on
  // the same line then lacks a separator. Hence the general end-of-statement message and not one
  // about imports.
  for (const char *source : {"local x = 1\nimport \"m\"", "print(1)\nimport \"m\""})
  {
    ParseOutcome o = parse(source);
    EXPECT_FALSE(o.ok) << source;
    EXPECT_EQ(o.lastError, "ERROR: end of statement expected (; or lf)") << source;
  }
  ParseOutcome o = parse("local x = 1\nimport = 2");
  ASSERT_TRUE(o.ok) << o.lastError;
  // The assignment parses and its target is an Id, which confirms that the word was taken as a
  // name and not merely tolerated.
  EXPECT_NE(o.tree.find("Id 'import'"), std::string::npos);
}

// Covers two kinds of text that come with a program: the source name behind __FILE__, and the
// docstrings of the program and of a function, which are kept outside the statements they
// describe.
TEST_F(ParserTest, FileLiteralAndDocstrings)
{
  // The explicit name makes sure the literal comes from the parser's argument, since it differs
  // from the default "test.nut".
  LiveParse named(ss, "@@\"program doc\"\nx = __FILE__\nfunction f() {\n@@\"fn doc\"\n}", "dir/a.nut");
  ASSERT_NE(named.root, nullptr) << named.rec.lastError;
  // The program's docstring is held by the parser, whereas a function's is held by its
  // FunctionExpr.
  EXPECT_STREQ(named.parser.programDocstring, "program doc");
  // Index 1 because the docstring at the top takes up statement 0. The function is at index 2 for
  // the same reason.
  auto *assign = static_cast<BinExpr *>(static_cast<ExprStatement *>(named.root->statements[1])->expression);
  auto *file = static_cast<LiteralExpr *>(assign->right);
  // The kind decides which member of value may be read, so it is settled before value.s is used.
  ASSERT_EQ(file->kind, LK_STRING);
  EXPECT_STREQ(file->value.s, "dir/a.nut");
  // A function statement is a VarDecl with the FunctionExpr as its initializer, so the docstring
  // is reached through the declaration.
  auto *f = static_cast<FunctionExpr *>(static_cast<VarDecl *>(named.root->statements[2])->initializer);
  EXPECT_STREQ(f->docstring, "fn doc");

  // Without a source name the literal is null, never a string without text.
  LiveParse unnamed(ss, "x = __FILE__", nullptr);
  // The null name must not make the parse fail; the literal merely loses its text.
  ASSERT_NE(unnamed.root, nullptr);
  // This text has no docstring, so the assignment is statement 0.
  assign = static_cast<BinExpr *>(static_cast<ExprStatement *>(unnamed.root->statements[0])->expression);
  EXPECT_EQ(static_cast<LiteralExpr *>(assign->right)->kind, LK_NULL);
  // Rendering the same tree shows that the renderer copes with the null literal as well, which a
  // string literal without text would put at risk.
  EXPECT_EQ(render_tree(ss, unnamed.root, false), "Block isRoot = 1, isBody = 0\n"
                                                    "  ExprStatement\n"
                                                    "    BinExpr '='\n"
                                                    "    |-Left\n"
                                                    "    |   Id 'x'\n"
                                                    "    `-Right\n"
                                                    "        LiteralExpr LK_NULL\n");
}

// The outline drops how a member was written, so the flags are read from the nodes. By these cases
// 1 marks a static member, 2 a key computed in brackets and 4 a key written as a quoted string.
TEST_F(ParserTest, TableAndClassMemberFlags)
{
  LiveParse p(ss, "t = {x, \"a b\": 1, [k] = v}\nclass C { static x = 1; function f() {} static [k] = 2 }");
  ASSERT_NE(p.root, nullptr) << p.rec.lastError;
  // Statement to assignment to its right side, where the table literal is. The casts are unchecked
  // and rest on the shape that the golden table case fixes.
  auto *t = static_cast<TableExpr *>(
    static_cast<BinExpr *>(static_cast<ExprStatement *>(p.root->statements[0])->expression)->right);
  // The members keep their order in the text, so the indexes below can be matched to the source.
  ASSERT_EQ(t->members.size(), 3u);
  EXPECT_EQ(t->members[0].flags, 0u);
  EXPECT_EQ(t->members[1].flags, 4u);
  EXPECT_EQ(t->members[2].flags, 2u);
  // A class statement too is a VarDecl, with the ClassExpr as its initializer.
  auto *c = static_cast<ClassExpr *>(static_cast<VarDecl *>(p.root->statements[1])->initializer);
  ASSERT_EQ(c->members.size(), 3u);
  EXPECT_EQ(c->members[0].flags, 1u);
  EXPECT_EQ(c->members[1].flags, 0u);
  // Flags combine as bits: static [k] = 2 has 1 for static and 2 for the computed key, which makes
  // 3.
  EXPECT_EQ(c->members[2].flags, 3u);
}

// Fixes which lines of an outline carry a position when positions are on, and what that position
// refers to.
TEST_F(ParserTest, RendererWithPositions)
{
  ParseOutcome o = parse("if (a)\n  b()\nelse {\n    c\n}", true);
  ASSERT_TRUE(o.ok) << o.lastError;
  // Nodes get a position, but labels such as Condition and ThenBranch do not. The block made
  // around the unbraced b() starts where b does, at 2:2, while the braced one starts at its brace,
  // at 3:5.
  EXPECT_EQ(o.tree, "Block isRoot = 1, isBody = 0  [1:0]\n"
                    "  IfStatement  [1:0]\n"
                    "  |-Condition\n"
                    "  |   Id 'a'  [1:4]\n"
                    "  |-ThenBranch\n"
                    "  |   Block isRoot = 0, isBody = 0  [2:2]\n"
                    "  |     ExprStatement  [2:2]\n"
                    "  |       CallExpr  [2:2]\n"
                    "  |         Callee\n"
                    "  |           Id 'b'  [2:2]\n"
                    "  `-ElseBranch\n"
                    "      Block isRoot = 0, isBody = 0  [3:5]\n"
                    "        ExprStatement  [4:4]\n"
                    "          Id 'c'  [4:4]\n");
  o = parse("enum E { A }\ntry x() catch (e) y()", true);
  ASSERT_TRUE(o.ok) << o.lastError;
  // The line break directly after the name shows that an enum member has no position of its own.
  // The same holds for the catch line below, even though positions are on.
  EXPECT_NE(o.tree.find("  Member 'A'\n"), std::string::npos) << o.tree;
  EXPECT_NE(o.tree.find("CatchBlock exceptionId = 'e'\n"), std::string::npos) << o.tree;
}

// The renderer accepts a null root, so a caller may pass on the result of a failed parse.
TEST_F(ParserTest, NullTreeRendersAsNull)
{
  // Unlike the line of a node, this text has no line break at the end.
  EXPECT_EQ(render_tree(ss, nullptr, true), "(null)");
}
// A text that parses but draws exactly one warning, next to a copy of it in which the warning is
// silenced.
struct WarningCase
{
  // Must trigger no second warning, since the test insists on a count of one.
  const char *source;
  const char *suppressed; // the same text with the warning's comment mark
  // The number used in a mark of the form -w190.
  SQInt32 number;
  // A part of the message that tells this case from others with the same number. For instance,
  // five cases share 192 and differ in the construct they name.
  const char *inMessage;
  // Same counting as for errors: lines from 1, columns from 0.
  SQInt32 line, column;
};

const WarningCase g_warnings[] = {
  {"f\n(1)", "f\n(1) // -w190", 190, "'(' on a new line", 2, 0},
  {"if (a) {b()} c()", "if (a) {b()} c() // -w192", 192, "after 'then' statement", 1, 13},
  {"if (a) {b()} else {c()} d()", "if (a) {b()} else {c()} d() // -w192", 192, "after 'else' statement", 1, 24},
  {"while (a) {} b()", "while (a) {} b() // -w192", 192, "after 'while loop body'", 1, 13},
  {"for (;;) {} b()", "for (;;) {} b() // -w192", 192, "after 'for loop body'", 1, 12},
  {"foreach (x in y) {} b()", "foreach (x in y) {} b() // -w192", 192, "after 'foreach loop body'", 1, 20},
  {"if (a)\n  b()\n  else\nc()", "if (a)\n  b()\n  else // -w262\nc()", 262, "Suspicious code formatting", 3, 2},
  {"if (a) b()\n    c()", "if (a) b()\n    c() // -suspicious-formatting", 262, "Suspicious code formatting", 2,
   4},
  {"if (a)\n{\n}", "if (a)\n{ // -w263\n}", 263, "egyptian braces", 2, 0},
  {"function f()\n{\n}", "function f()\n{ // -w263\n}", 263, "egyptian braces", 2, 0},
  {"f(a (b))", "f(a (b)) // -w267", 267, "'(' will be parsed as 'function call'", 1, 4},
  {"f(a [b])", "f(a [b]) // -w267", 267, "'[' will be parsed as 'access to member'", 1, 4},
  {"[1, 2 3 4]", "[1, 2 3 4] // -w269", 269, "separate elements of array", 1, 6},
  {"f(a -b)", "f(a -b) // -w272", 272, "This '-' is not a unary operator", 1, 5},
  {"[x +1]", "[x +1] // -w272", 272, "This '+' is not a unary operator", 1, 4},
};

// Runs each text twice, plain and with its mark, so that both the check and its suppression are
// covered.
TEST_F(ParserTest, FormattingWarnings)
{
  for (const WarningCase &c : g_warnings)
  {
    ParseOutcome o = parse(c.source);
    // A warning must not turn into a refusal, so the text still has to parse.
    ASSERT_TRUE(o.ok) << c.source << ": " << o.lastError;
    // Guards the index 0 used below and also proves that no other formatting check reacts to the
    // same text.
    ASSERT_EQ(o.warnings.size(), 1u) << c.source;
    EXPECT_EQ(o.warnings[0].number, c.number) << c.source;
    EXPECT_NE(o.warnings[0].message.find(c.inMessage), std::string::npos) << c.source << ": "
                                                                          << o.warnings[0].message;
    EXPECT_EQ(o.warnings[0].line, c.line) << c.source;
    EXPECT_EQ(o.warnings[0].column, c.column) << c.source;
    // The mark is a comment in the source, so silencing must leave the parse itself successful.
    ParseOutcome quiet = parse(c.suppressed);
    EXPECT_TRUE(quiet.ok) << c.suppressed;
    // No warning at all may remain, not merely none with this number.
    EXPECT_TRUE(quiet.warnings.empty()) << c.suppressed;
  }
}

// The other side of the warning table: near twins of its texts that must stay quiet, so that a
// check is not made too eager.
TEST_F(ParserTest, WellFormattedTextsWarnNothing)
{
  // Compare "f(a - b)" and "f(a-b)", where the spacing is even, with "f(a -b)" above. "[1 2 3]"
  // uses no commas at all and is fine, while mixing both styles is not. An opening brace on the
  // line of its if is the accepted form.
  for (const char *source : {"f(a - b)", "f(a, -b)", "f(a-b)", "[1 2 3]", "[1, 2,]", "f(a, (b))", "if (a) {\n}",
                             "t = {\n}", "if (a) b()\nelse c()", "if (a)\n  b()\nc()", "x = -1"})
  {
    ParseOutcome o = parse(source);
    EXPECT_TRUE(o.ok) << source << ": " << o.lastError;
    EXPECT_TRUE(o.warnings.empty()) << source << ": " << (o.warnings.empty() ? "" : o.warnings[0].message);
  }
}

// Joins n copies of piece, giving an empty string for n of 0. The space is reserved first because
// the callers ask for up to 100000 copies.
std::string repeat(const std::string &piece, size_t n)
{
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; i++)
    out += piece;
  return out;
}

// Texts nested too deeply must be refused with a proper error and not by running out of stack. The
// small cases show that ordinary nesting passes; the huge ones must be stopped on the way down.
TEST_F(ParserTest, NestingLimit)
{
  // Includes the "ERROR: " prefix because it is compared with lastError as a whole.
  const std::string too_big = "ERROR: AST too big. Consider simplifying it";
  // Far beyond the limit, so a kind of nesting that escapes the count would recurse this many
  // levels and probably crash the test.
  const size_t deep = 100000;
  struct Case
  {
    // Holds built text, hence a std::string and not a literal as in the other tables.
    std::string source;
    // Whether the parse must succeed. When false, the failure has to be the size error.
    bool fits;
  } cases[] = {
    {"x = " + repeat("(", 20) + "1" + repeat(")", 20), true},
    {"x = " + repeat("(", 35) + "1" + repeat(")", 35), false},
    {"x = 1" + repeat(" + 1", 100), true},
    {"x = 1" + repeat(" + 1", 400), false},
    {"x = " + repeat("(", deep), false},
    {"x = " + repeat("[", deep), false},
    {"x = " + repeat("{a = ", deep), false},
    {"x = " + repeat("- ", deep) + "a", false},
    {"x = " + repeat("@() ", deep) + "1", false},
    {repeat("if (a) ", deep) + "b()", false},
    {repeat("{", deep), false},
  };
  // The huge texts have no closing brackets. They would be refused anyway at their end, so it is
  // the message that proves the limit was reached first.
  for (const Case &c : cases)
  {
    ParseOutcome o = parse(c.source);
    // The start of the text is enough to recognise a case; printing hundreds of thousands of
    // characters would bury the message.
    EXPECT_EQ(o.ok, c.fits) << c.source.substr(0, 40);
    if (!c.fits)
    {
      // Keeps a syntax error from counting as success of the limit.
      EXPECT_EQ(o.lastError, too_big) << c.source.substr(0, 40);
    }
  }
}

// The deepest trees of a few shapes that still fit, one level more does
// not: every counted step (the operator levels an operand passes through
// included, whether or not an operator follows it) adds as it always has.
TEST_F(ParserTest, NestingLimitEdges)
{
  // The same prefixed text as in the test above, compared as a whole.
  const std::string too_big = "ERROR: AST too big. Consider simplifying it";
  // Declares x first, so that the text is a sensible program and not just a bare assignment. The
  // brackets are balanced, which leaves depth as the sole reason to refuse it.
  auto parens = [](size_t n) { return "local x = 0\nx = " + repeat("(", n) + "1" + repeat(")", n); };
  // Nests calls in their own argument, so f(f(1)) for n of 2. The function is declared beforehand
  // and is complete by then, so its body adds nothing to the depth of the initializer.
  auto calls = [](size_t n) {
    return "local function f(v) { return v }\nlocal x = " + repeat("f(", n) + "1" + repeat(")", n);
  };
  // Nothing is bracketed here. The depth comes from the tree itself, as additions associate to the
  // left and each one puts the previous sum a level lower.
  auto sum = [](size_t n) { return "local x = 0\nx = 1" + repeat(" + 1", n); };
  // Combines both costs, a bracket and an addition per level, and so reaches the limit after 30
  // levels where brackets alone reach it after 34.
  auto nested_sum = [](size_t n) { return "local a = 0\nlocal x = " + repeat("a + (", n) + "a" + repeat(")", n); };
  // Array literals cost the same per level as parentheses and calls: 34 fit and 35 do not.
  auto arrays = [](size_t n) { return "local x = " + repeat("[", n) + "1" + repeat("]", n); };
  // The cases come in pairs, n and n + 1, so the limit is pinned from both sides. Added recursion
  // in the parser that is counted, or a step no longer counted, shifts one of them. A bracket
  // level is much dearer than an addition, 34 against 242, because the operand inside passes
  // through the operator levels anew.
  struct Case
  {
    std::string source;
    bool fits;
  } cases[] = {
    {parens(34), true}, {parens(35), false}, {calls(34), true},      {calls(35), false},     {sum(242), true},
    {sum(243), false},  {nested_sum(30), true}, {nested_sum(31), false}, {arrays(34), true}, {arrays(35), false},
  };
  for (const Case &c : cases)
  {
    ParseOutcome o = parse(c.source);
    // Sixty characters here, so that the declaration in front does not hide which shape is meant.
    EXPECT_EQ(o.ok, c.fits) << c.source.substr(0, 60);
    if (!c.fits)
    {
      // The texts are well formed, so a different message would mean that one of the builders
      // above went wrong.
      EXPECT_EQ(o.lastError, too_big) << c.source.substr(0, 40);
    }
  }
}
} // namespace
