// What the checker knows about a name at a point of the flow, read by a
// probe: a call probe(x) records x's slot as the walk reaches it.
#include "analysisTestSupport.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/globalNames.h>

#include <cstring>

namespace
{

using namespace SQCompilation;

struct Seen
{
  bool found = false;
  SQInt32 state = -1;
  Expr *expression = nullptr;
  bool nullable = false;
  Expr *resolved = nullptr;
  Expr *emptyContainer = nullptr;
  bool loopVariable = false;
};

class ScopeProbe : public ProbeChecker
{
public:
  using ProbeChecker::ProbeChecker;
  void atProbe(CallExpr *call) override
  {
    Expr *arg = call->arguments[0];
    seen.found = true;
    if (ValueSlot *s = findValueSlot(arg))
    {
      seen.state = s->state;
      seen.expression = s->expression;
    }
    seen.nullable = isPotentiallyNull(arg);
    SQInt32 step = -1;
    seen.resolved = resolveValue(arg, step);
    seen.emptyContainer = findPotentiallyEmptyContainer(arg, false);
    seen.loopVariable = arg->op == TO_ID && isLoopVariable(static_cast<Id *>(arg)->name);
  }
  Seen seen;
};

// A text whose probe(x) sees the given state.
struct ProbeCase
{
  const char *text;
  SQInt32 state;
  bool hasExpression, nullable;
};

class FlowScopesTest : public AnalysisTest
{
protected:
  template <size_t N> void expectProbes(const ProbeCase (&cases)[N])
  {
    for (const ProbeCase &c : cases)
    {
      SCOPED_TRACE(c.text);
      Seen s = probe(c.text);
      EXPECT_EQ(s.state, c.state);
      EXPECT_EQ(s.expression != nullptr, c.hasExpression);
      EXPECT_EQ(s.nullable, c.nullable);
    }
  }
  Seen probe(Block *root)
  {
    ScopeProbe p(lastContext());
    p.analyze(root, nullptr);
    EXPECT_TRUE(p.seen.found);
    EXPECT_TRUE(p.nodeStack.empty());
    EXPECT_EQ(p.currentScope, nullptr);
    return p.seen;
  }
  Seen probe(const std::string &text)
  {
    Block *root = parse(text);
    EXPECT_NE(root, nullptr);
    return root ? probe(root) : Seen{};
  }
};

TEST_F(FlowScopesTest, LoopBodiesJoinOrReplaceTheStateBefore)
{
  // A while body may not run: its value joins the one before.
  Seen w = probe("local e = null\nwhile (c()) {\n  e = {}\n}\nprobe(e)");
  EXPECT_EQ(w.state, VS_MULTIPLE);
  EXPECT_EQ(w.expression, nullptr);
  // A do-while body runs: its value replaces the one before.
  Seen d = probe("local d = null\ndo {\n  d = {}\n} while (c())\nprobe(d)");
  EXPECT_EQ(d.state, VS_EXPRESSION);
  ASSERT_NE(d.expression, nullptr);
  EXPECT_EQ(d.expression->op, TO_TABLE);
  EXPECT_FALSE(d.nullable);
}

TEST_F(FlowScopesTest, WritesUpdateWhatIsKnown)
{
  const ProbeCase cases[] = {
    {"local x = 1\nx++\nprobe(x)", VS_MULTIPLE, false, false},
    {"local x = 1\nx += 2\nprobe(x)", VS_UNKNOWN, false, false},
    {"local x = 1\nx = null\nprobe(x)", VS_EXPRESSION, true, true},
    {"local x\nprobe(x)", VS_INITIALIZED, true, true},
    {"local x = 1\nlocal y = x\nx = null\nprobe(y)", VS_INITIALIZED, true, false},
    // An unknown method call may write any local; a global function not.
    {"local x = null\nobj.method()\nprobe(x)", VS_UNKNOWN, false, false},
    {"local x = null\nprint(1)\nprobe(x)", VS_INITIALIZED, true, true},
  };
  expectProbes(cases);
}

// Branches nested in branches that declare nothing: what each inner branch
// wrote reaches the state after the outermost one, and a loop's exit.
TEST_F(FlowScopesTest, NestedBranchesJoinIntoTheLevelThatHoldsTheName)
{
  const ProbeCase cases[] = {
    {"local x = null\nif (a) {\n  if (b) {\n    if (c) {\n      x = {}\n    }\n  }\n}\nprobe(x)", VS_MULTIPLE,
     false, false},
    {"local x = null\nif (a) {\n  if (b) {\n    x = {}\n  } else {\n    x = {}\n  }\n} else {\n  x = {}\n}\nprobe(x)",
     VS_EXPRESSION, true, false},
    {"local x = 1\nif (a) {\n} else if (b) {\n} else if (c) {\n  x = null\n}\nprobe(x)", VS_MULTIPLE, false, false},
    {"local x = {}\nif (a) {\n  if (b) {\n    x = null\n    return\n  }\n}\nprobe(x)", VS_INITIALIZED, true,
     false},
    {"local x = null\nwhile (c()) {\n  if (a) {\n    if (b) {\n      x = {}\n      break\n    }\n  }\n}\nprobe(x)",
     VS_MULTIPLE, false, false},
    {"local x = null\nif (a) {\n  if (b) {\n    local f = function() { probe(x) }\n  }\n}", VS_UNKNOWN, false,
     false},
    {"function g() {\n  local x = null\n  if (a) {\n    if (b) {\n      x = 1\n    }\n  }\n  probe(x)\n}",
     VS_MULTIPLE, false, false},
  };
  expectProbes(cases);
}

TEST_F(FlowScopesTest, CyclesOfAssignmentsEnd)
{
  Seen s = probe("local a = 1\nlocal b = a\na = b\nb = a\nprobe(a)\nprobe(b)");
  ASSERT_NE(s.resolved, nullptr);
  EXPECT_EQ(s.resolved->op, TO_ID);
  EXPECT_FALSE(s.nullable);
  // Longer cycles, around and past the links a walk keeps inline before it
  // needs its hash set: v0 = v(n-1), v1 = v0, ..., each name seen once.
  for (int n : {15, 16, 17, 40})
  {
    std::string text;
    for (int i = 0; i < n; i++)
      text += "local v" + std::to_string(i) + " = 1\n";
    text += "v0 = v" + std::to_string(n - 1) + "\n";
    for (int i = 1; i < n; i++)
      text += "v" + std::to_string(i) + " = v" + std::to_string(i - 1) + "\n";
    text += "probe(v" + std::to_string(n - 1) + ")";
    SCOPED_TRACE(n);
    Seen c = probe(text);
    ASSERT_NE(c.resolved, nullptr);
    EXPECT_EQ(c.resolved->op, TO_ID);
    EXPECT_FALSE(c.nullable);
  }
}

// The parser takes no assignment inside an expression; the ternary with
// assignments in its branches is built by hand into a parsed snippet.
TEST_F(FlowScopesTest, TernaryBranchesJoinIntoTheChain)
{
  Block *root = parse("local x = 1\nc() ? 0 : 0\nprobe(x)");
  ASSERT_NE(root, nullptr);
  Arena *a = lastContext().arena;
  auto *statement = static_cast<ExprStatement *>(root->statements[1]);
  ASSERT_EQ(statement->expression->op, TO_TERNARY);
  auto *ternary = static_cast<TerExpr *>(statement->expression);
  ternary->trueBranch = a->make<BinExpr>(TO_ASSIGN, a->make<Id>("x"), a->make<LiteralExpr>());
  ternary->falseBranch = a->make<BinExpr>(TO_ASSIGN, a->make<Id>("x"), a->make<LiteralExpr>(SQInteger(1)));
  Seen s = probe(root);
  // Two different values met: the join knows neither.
  EXPECT_EQ(s.state, VS_MULTIPLE);
  EXPECT_EQ(s.expression, nullptr);

  // The same value on both sides stays known.
  ternary->falseBranch = a->make<BinExpr>(TO_ASSIGN, a->make<Id>("x"), a->make<LiteralExpr>());
  Seen same = probe(root);
  EXPECT_EQ(same.state, VS_EXPRESSION);
  EXPECT_TRUE(same.nullable);
}

TEST_F(FlowScopesTest, EmptyContainersAndLoopVariables)
{
  struct Case
  {
    const char *text;
    bool empty, loop;
  } cases[] = {
    {"function f(p = []) {\n  probe(p)\n}", true, false},
    {"function f(p = []) {\n  p = [1]\n  probe(p)\n}", false, false},
    {"local a = []\nprobe(a)", false, false},
    {"local a = null\nprobe(a ?? {})", true, false},
    {"local a = null\nprobe(c() ? [] : a)", true, false},
    {"local a = null\nprobe(c() ? [1] : {x = 1})", false, false},
    // The then-value leads back into the same ternary: that search ends.
    {"local x = c() ? x : []\nprobe(x)", true, false},
    {"foreach (v in [1])\n  probe(v)", false, true},
    {"for (local i = 0; i < 2; i++)\n  probe(i)", false, true},
    {"for (local i = 0, j = 0; i < 2; i++)\n  probe(j)", false, true},
    {"local i = 0\nprobe(i)", false, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.text);
    Seen s = probe(c.text);
    EXPECT_EQ(s.emptyContainer != nullptr, c.empty);
    EXPECT_EQ(s.loopVariable, c.loop);
  }
}

// Known values are followed in loops: a chain as long as the file's
// assignments costs no stack.
TEST_F(FlowScopesTest, ALongChainOfAssignmentsIsFollowedWithoutRecursion)
{
  std::string text = "local v0 = null\n";
  const int n = 20000;
  for (int i = 1; i <= n; i++)
    text += "local v" + std::to_string(i) + " = 0\nv" + std::to_string(i) + " = v" + std::to_string(i - 1) + "\n";
  text += "if (v" + std::to_string(n) + ") {\n  probe(v0)\n}\nprobe(v" + std::to_string(n) + ")";
  Seen s = probe(text);
  ASSERT_NE(s.resolved, nullptr);
  EXPECT_EQ(s.resolved->op, TO_LITERAL);
  EXPECT_TRUE(s.nullable);
}

// At probe(x): what the remembered lookups answer for the same node after
// each change that must end them.
class RememberedAnswersProbe : public ProbeChecker
{
public:
  using ProbeChecker::ProbeChecker;
  void atProbe(CallExpr *call) override
  {
    Expr *arg = call->arguments[0];
    declared = findValueSlot(arg);
    ASSERT_NE(declared, nullptr);
    // A new slot entered under the name in the current level.
    ValueSlot *entered = newSlot(newSymbol(SK_VAR, nullptr));
    enterSlot(currentScope, static_cast<Id *>(arg)->name, entered);
    afterEnter = findValueSlot(arg) == entered;
    // A value learnt for the expression itself.
    ValueSlot *learnt = newSlot(newSymbol(SK_SYNTHETIC, nullptr));
    learnExpressionSlot(arg, learnt);
    afterLearn = findValueSlot(arg) == learnt;
    // A level in between that holds another name, then emptied.
    ValueScope *outer = currentScope;
    ValueScope inner(arena, outer, outer->owner);
    currentScope = &inner;
    ValueSlot *shadow = newSlot(newSymbol(SK_VAR, nullptr));
    enterSlot(&inner, "y", shadow);
    Id yName("y");
    ValueSlot *y = findValueSlot(arg) == learnt ? findValueSlot(&yName) : nullptr;
    inner.symbols.clear();
    afterClear = y == shadow && findValueSlot(&yName) != shadow;
    currentScope = outer;
    // Values resolved in one read-only round do not outlive it.
    learnt->state = VS_EXPRESSION;
    learnt->expression = &trueLiteral;
    SQInt32 step = -1;
    {
      ReadOnlyChecks round(*this);
      firstRound = resolveValue(arg, step);
      learnt->expression = &falseLiteral;
      sameRound = resolveValue(arg, step);
    }
    ReadOnlyChecks round(*this);
    nextRound = resolveValue(arg, step);
  }
  ValueSlot *declared = nullptr;
  bool afterEnter = false, afterLearn = false, afterClear = false;
  Expr *firstRound = nullptr, *sameRound = nullptr, *nextRound = nullptr;
};

TEST_F(FlowScopesTest, RememberedLookupsEndWithTheChangesThatAlterThem)
{
  Block *root = parse("local x = 1\nprobe(x)");
  ASSERT_NE(root, nullptr);
  RememberedAnswersProbe p(lastContext());
  p.analyze(root, nullptr);
  ASSERT_NE(p.declared, nullptr);
  EXPECT_EQ(p.declared->symbol->kind, SK_VAR);
  EXPECT_TRUE(p.afterEnter);
  EXPECT_TRUE(p.afterLearn);
  EXPECT_TRUE(p.afterClear);
  EXPECT_EQ(p.firstRound, &p.trueLiteral);
  // Within a round nothing is expected to change: the first answer stands.
  EXPECT_EQ(p.sameRound, &p.trueLiteral);
  EXPECT_EQ(p.nextRound, &p.falseLiteral);
}

TEST_F(FlowScopesTest, AGlobalConstIsDeclaredOncePerFile)
{
  const char *text = "global const G = 1\nglobal enum E { A }\nwhile (c()) {\n  global const L = 2\n}";
  analyse(text, nullptr, "one.nut");
  analyse(text, nullptr, "one.nut");
  EXPECT_EQ(declaredGlobalRecords("G").size(), 1u);
  EXPECT_EQ(declaredGlobalRecords("E").size(), 1u);
  // Not again in the loop's first, muted pass.
  EXPECT_EQ(declaredGlobalRecords("L").size(), 1u);
  analyse(text, nullptr, "two.nut");
  EXPECT_EQ(declaredGlobalRecords("G").size(), 2u);
}

} // namespace
