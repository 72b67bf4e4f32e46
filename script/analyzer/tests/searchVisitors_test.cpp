// The search visitors on parsed snippets: what each finds, and where each
// stops looking.
#include "analyzerTestSupport.h"

#include <nuvel/analyzer/searchVisitors.h>

using namespace SQCompilation;

namespace
{

// Gives the tests a loop's body as the node to start from, so a visitor's result describes the
// body and not the loop around it.
class SearchVisitorsTest : public AnalyzerTest
{
protected:
  // The body of the first loop of the snippet.
  Statement *loopBody(const std::string &text)
  {
    Statement *s = statement(text);
    // The cast below is valid only for a TO_WHILE node. ADD_FAILURE records the failure without
    // leaving the function, so the null return has to be checked by the caller before it visits
    // anything.
    if (!s || s->op != TO_WHILE)
    {
      ADD_FAILURE() << "<" << text << "> does not start with a while loop";
      return nullptr;
    }
    return static_cast<WhileStatement *>(s)->body;
  }
};

// One row of a table test: the snippet, which is also printed when an expectation fails, and the
// value that the visitor's found flag must have after the visit.
struct FoundCase
{
  const char *source;
  bool found;
};

TEST_F(SearchVisitorsTest, ExistsCheckerFindsAnEqualExpression)
{
  // Matching is by structure, since target and snippet are parsed separately. A different field
  // name or the null-safe a?.b is not equal to a.b, while a match inside a nested function counts.
  const FoundCase cases[] = {
    {"f(a.b + 1)", true},
    {"f(a.c + 1)", false},
    {"f(a?.b)", false},
    {"local x = function() { return a.b }", true},
    {"a.b", true},
  };
  // The loop compares each snippet with these same nodes, so they must stay valid while further
  // snippets are parsed.
  Expr *target = expression("a.b");
  for (const FoundCase &c : cases)
  {
    // A new checker for each row, so that a hit in one snippet cannot carry over into the next.
    ExistsChecker checker(target, true);
    statement(c.source)->visit(&checker);
    EXPECT_EQ(checker.found, c.found) << c.source;
  }
}

TEST_F(SearchVisitorsTest, CheckModificationVisitorFindsAssignmentsOfTheTarget)
{
  // Plain and compound assignments and increments of x itself count, also inside a function that
  // is only passed along. Creating a slot with <- does not, nor does x.a = 1, which changes a
  // field and leaves the variable x as it was.
  const FoundCase cases[] = {
    {"x = 1", true},
    {"x += 1", true},
    {"x %= 2", true},
    {"x++", true},
    {"--x", true},
    {"f(function() { x = 2 })", true},
    {"x <- 1", false},
    {"y = x", false},
    {"y++", false},
    {"x.a = 1", false},
  };
  Expr *target = expression("x");
  for (const FoundCase &c : cases)
  {
    CheckModificationVisitor checker(target, true);
    statement(c.source)->visit(&checker);
    EXPECT_EQ(checker.found, c.found) << c.source;
  }
}

TEST_F(SearchVisitorsTest, PredicateWithoutDescendTestsOnlyTheStartNode)
{
  Expr *target = expression("x");
  Statement *s = statement("x = 1");
  CheckModificationVisitor shallow(target, false);
  s->visit(&shallow);
  EXPECT_FALSE(shallow.found) << "the statement itself is no assignment";

  // The same assignment is found once the visit starts one level lower, on the expression that the
  // statement wraps. A new visitor is used so that the result owes nothing to the first visit.
  CheckModificationVisitor onExpr(target, false);
  static_cast<ExprStatement *>(s)->expression->visit(&onExpr);
  EXPECT_TRUE(onExpr.found) << "started on the assignment itself";
}

TEST_F(SearchVisitorsTest, CallAndModificationCheckers)
{
  struct Case
  {
    const char *source;
    bool call, modification;
  };
  // Neither visitor has a target, so a call or assignment of anything counts. The call inside g is
  // found although the snippet only defines g, and a = f() sets both flags, one in each visitor.
  const Case cases[] = {
    {"a + f()", true, false},
    {"a + b", false, false},
    {"local g = function() { h() }", true, false},
    {"a = b", false, true},
    {"a.b *= 2", false, true},
    {"a[i]++", false, true},
    {"t.x <- 1", false, false},
    {"a = f()", true, true},
  };
  for (const Case &c : cases)
  {
    Statement *s = statement(c.source);
    CallExistsChecker calls;
    s->visit(&calls);
    ModificationChecker mods;
    s->visit(&mods);
    EXPECT_EQ(calls.found, c.call) << c.source;
    EXPECT_EQ(mods.found, c.modification) << c.source;
  }
}

TEST_F(SearchVisitorsTest, AssignSeqTerminatorFinderStopsAtAReadOrACall)
{
  struct Case
  {
    const char *source;
    bool used, call;
  };
  // The row for g holds both a read of x and a call, yet expects neither: a nested function's body
  // does not run where it is defined. Reading x.a counts as a read of x.
  const Case cases[] = {
    {"y = x + 1", true, false},
    {"y = 2", false, false},
    {"y = f(x)", false, true}, // nothing below the call is looked at
    {"f()", false, true},
    {"local g = function() { return x + f() }", false, false},
    {"y = x.a", true, false},
    {"if (z) { y = x }", true, false},
  };
  Expr *target = expression("x");
  for (const Case &c : cases)
  {
    AssignSeqTerminatorFinder finder(target);
    statement(c.source)->visit(&finder);
    EXPECT_EQ(finder.targetUsed, c.used) << c.source;
    EXPECT_EQ(finder.callSeen, c.call) << c.source;
  }

  // The first of the two ends the search: a call before a read hides the read.
  AssignSeqTerminatorFinder finder(target);
  // Visiting the root block takes both statements in order, so f() ends the search before the read
  // of x in the second line is reached.
  parse("f()\ny = x")->visit(&finder);
  EXPECT_TRUE(finder.callSeen);
  EXPECT_FALSE(finder.targetUsed);
}

TEST_F(SearchVisitorsTest, LoopTerminatorCollector)
{
  struct Case
  {
    const char *body;
    NodeOp terminator; // TO_EMPTY: none recorded
    bool hasContinue;
  };
  // A return or continue under an if is no terminator, but such a continue sets hasContinue unless
  // a terminator came first. A throw inside try may be caught within the loop, so it is not
  // recorded, while one in the catch block is. A break in a switch or inner loop leaves only that
  // construct.
  const Case cases[] = {
    {"if (a) continue\n return 1", TO_RETURN, true},
    {"try { throw \"e\" } catch (e) { f() }", TO_EMPTY, false},
    {"try { f() } catch (e) { throw e }", TO_THROW, false},
    {"try { f() } catch (e) { return 1 }", TO_RETURN, false},
    {"throw \"e\"", TO_THROW, false},
    {"switch (a) { case 1: break }", TO_EMPTY, false},
    {"break\n return 1", TO_BREAK, false},
    {"continue", TO_CONTINUE, false},
    {"return 1\n if (a) continue", TO_RETURN, false},
    {"if (a) return 1", TO_EMPTY, false},
    {"if (a) continue", TO_EMPTY, true},
    {"{ f()\n return 2 }", TO_RETURN, false},
    {"while (b) { break }", TO_EMPTY, false},
    {"for (;;) { return 1 }", TO_EMPTY, false},
    {"local g = function() { return 1 }", TO_EMPTY, false},
    {"f(function() { return 1 })", TO_EMPTY, false},
  };
  for (const Case &c : cases)
  {
    Statement *body = loopBody(std::string("#allow-switch-statement\nwhile (c) {\n") + c.body + "\n}");
    ASSERT_NE(body, nullptr) << c.body;
    LoopTerminatorCollector collector;
    body->visit(&collector);
    bool expected = c.terminator != TO_EMPTY;
    EXPECT_EQ(collector.hasTerminator, expected) << c.body;
    EXPECT_EQ(collector.terminator != nullptr, expected) << c.body;
    // EXPECT failures do not end the test, so the pointer is checked again here before it is read.
    if (collector.terminator && expected)
    {
      EXPECT_EQ(collector.terminator->op, c.terminator) << c.body;
    }
    EXPECT_EQ(collector.hasContinue, c.hasContinue) << c.body;
    EXPECT_TRUE(collector.unconditional) << "restored after " << c.body;
    EXPECT_FALSE(collector.inTry) << "restored after " << c.body;
  }
}

TEST_F(SearchVisitorsTest, FunctionExitValueCollectorKeepsSourceOrderAndSkipsNestedFunctions)
{
  // Of the exits written here, three give values: 1, the yielded 2, and v. The results of g and h
  // belong to those functions, and the bare return has no value to collect.
  auto *f = static_cast<FunctionExpr *>(initializer("function f() {\n"
                                                     "  if (a) return 1\n"
                                                     "  yield 2\n"
                                                     "  local g = function() { return 3 }\n"
                                                     "  local h = @() 4\n"
                                                     "  foreach (v in t) { return v }\n"
                                                     "  return\n"
                                                     "}"));
  ASSERT_TRUE(f && f->op == TO_FUNCTION);
  // Searching the expressions too, or the statements only, as in a file
  // without code-block expressions: the same exits.
  for (bool expressionsHoldStatements : {true, false})
  {
    SCOPED_TRACE(expressionsHoldStatements);
    FunctionExitValueCollector collector(expressionsHoldStatements);
    f->body->visit(&collector);
    // The size and the op are asserted, not just expected, because the indexing and casts that
    // follow rely on them.
    ASSERT_EQ(collector.exitValues.size(), 3u);
    ASSERT_EQ(collector.exitValues[0]->op, TO_LITERAL);
    EXPECT_EQ(static_cast<LiteralExpr *>(collector.exitValues[0])->value.i, 1);
    ASSERT_EQ(collector.exitValues[1]->op, TO_LITERAL);
    EXPECT_EQ(static_cast<LiteralExpr *>(collector.exitValues[1])->value.i, 2);
    ASSERT_EQ(collector.exitValues[2]->op, TO_ID);
    EXPECT_STREQ(static_cast<Id *>(collector.exitValues[2])->name, "v");
  }

  // A lambda's implicit return is its body's exit value.
  auto *lambda = static_cast<FunctionExpr *>(initializer("local h = @(x) x + 1"));
  FunctionExitValueCollector lambdaValues;
  lambda->body->visit(&lambdaValues);
  ASSERT_EQ(lambdaValues.exitValues.size(), 1u);
  EXPECT_EQ(lambdaValues.exitValues[0]->op, TO_ADD);
}

// The parser clears the root's flag only in a file without code-block
// expressions; then a return lies in no expression outside nested functions.
TEST_F(SearchVisitorsTest, TheRootTellsWhetherExpressionsMayHoldStatements)
{
  // The second row shows that the directive alone does not set the flag, nor does a lambda inside
  // a table. In the last row the code block sits in an array within a nested function, and the
  // root still reports it.
  const struct
  {
    const char *text;
    bool exprBlocksBelow;
  } cases[] = {
    {"local x = 1\nreturn x", false},
    {"#allow-compiler-internals\nlocal f = function() { if (a) { return { b = @() 1 } } }", false},
    {"#allow-compiler-internals\nlocal y = $${ return 1 }", true},
    {"#allow-compiler-internals\nfunction f() { if (a) { local y = [1, $${ return 2 }] } }", true},
  };
  for (const auto &c : cases)
  {
    Block *root = parse(c.text);
    ASSERT_NE(root, nullptr) << c.text;
    EXPECT_EQ(root->exprBlocksBelow, c.exprBlocksBelow) << c.text;
  }
}

TEST_F(SearchVisitorsTest, ContainerFillOrTestFinder)
{
  // Plain reads and copying c to a variable do not count. Null-safe access, the in operator and
  // destructuring with a default do, as they allow for a missing key. So do writes, deletes,
  // method calls and passing c itself, also in parentheses; f(-c) passes another value.
  const FoundCase cases[] = {
    {"local v = c.x", false},
    {"local v = c[k]", false},
    {"local v = c", false},
    {"f(c.x)", false},
    {"d.x = 1", false},
    {"let {a} = c", false},
    {"let {a = 1} = d", false},
    {"local v = c?.x", true},
    {"local v = c?[k]", true},
    {"local v = k in c", true},
    {"local v = k in (c)", true},
    {"c.append(1)", true},
    {"(c).append(1)", true},
    {"f(c)", true},
    {"f(1, (c))", true},
    {"f(((c)))", true},
    {"f(static (c))", true},
    {"f(-c)", false},
    {"delete c[k]", true},
    {"c.x = 1", true},
    {"(c).x = 1", true},
    {"c[k] <- 1", true},
    {"c.x += 1", true},
    {"c.n++", true},
    {"--c[i]", true},
    {"let {a = 1} = c", true},
    {"let {a, b = 2} = (c)", true},
    {"local g = function() { c.x = 1 }", true},
    {"if (p) { f(q, c) }", true},
  };
  Expr *container = expression("c");
  for (const FoundCase &c : cases)
  {
    ContainerFillOrTestFinder finder(container);
    // The directive is there for the delete row and is put before all rows alike.
    statement(std::string("#allow-delete-operator\n") + c.source)->visit(&finder);
    EXPECT_EQ(finder.found, c.found) << c.source;
  }
}

TEST_F(SearchVisitorsTest, ContainerMayBeAFieldPath)
{
  Expr *container = expression("o.list");
  // The whole path has to match: o.other shares only the o, and reading o.list.x is as harmless as
  // reading c.x in the test above.
  const FoundCase cases[] = {
    {"o.list.append(1)", true},
    {"o.list[k] = 1", true},
    {"f(o.list)", true},
    {"local v = o.list.x", false},
    {"o.other.append(1)", false},
  };
  for (const FoundCase &c : cases)
  {
    ContainerFillOrTestFinder finder(container);
    statement(c.source)->visit(&finder);
    EXPECT_EQ(finder.found, c.found) << c.source;
  }
}

} // namespace
