// The statement and return checks' helpers, and the checks that read the
// configured name lists (the corpus runs with the built-in lists only).
#include "../statementChecks.h"
#include "analysisTestSupport.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/searchVisitors.h>
#include <nuvel/analyzer/treeMeasures.h>
#include <nuvel/sqcompiler.h>

#include <algorithm>

namespace
{

using namespace SQCompilation;

class StatementChecksTest : public AnalysisTest
{
protected:
  void SetUp() override
  {
    AnalysisTest::SetUp();
    resetAnalyzerConfig();
  }
  void TearDown() override
  {
    resetAnalyzerConfig();
    AnalysisTest::TearDown();
  }
  void configure(const char *text)
  {
    KeyValueFile config;
    ASSERT_TRUE(config.loadFromString(text, "test.cfg"));
    applyAnalyzerConfig(config);
  }
  AllDiagnosticsOn allOn_;
};

TEST_F(StatementChecksTest, NamesThatPromiseAResult)
{
  const std::pair<const char *, bool> cases[] = {
    {"isReady", true},     {"is_ready", true},   {"island", false},  {"getX", true},
    {"get", true},         {"getaway", false},   {"GetAll", true},   {"compute", false},
    {"make_ctor", true},   {"buildCtor", true},  {"setCtor", false}, {"constructor", false},
    {"hasItems", true},
  };
  for (const auto &[name, expected] : cases)
    EXPECT_EQ(isNamedLikeShouldReturn(name), expected) << name;
  EXPECT_FALSE(isNamedLikeShouldReturn(nullptr));
}

TEST_F(StatementChecksTest, NumericSignOfConstantSums)
{
  const std::pair<const char *, SQInt32> cases[] = {
    {"1", 1},      {"-2", -1},     {"0", 0},       {"0.5", 1},      {"x", 0},        {"(3)", 1},
    {"1 + 2", 1},  {"1 - 2", 0},   {"-1 - 2", -1}, {"-(-1.5)", 1},  {"x + 1", 0},    {"2 * 3", 0},
  };
  for (const auto &[text, expected] : cases)
  {
    Expr *e = expression(text);
    ASSERT_NE(e, nullptr) << text;
    CheckerVisitor v(lastContext());
    EXPECT_EQ(numericSign(v, e), expected) << text;
  }
}

TEST_F(StatementChecksTest, TheElseIfChainLooksThroughBracesOnly)
{
  const std::pair<const char *, bool> cases[] = {
    {"if (a) {} else if (b) {}", true},
    {"if (a) {} else { ; if (b) {} ; }", true},
    {"if (a) {} else { { if (b) {} } }", true},
    {"if (a) {} else { b(); if (c) {} }", false},
    {"if (a) {} else {}", false},
    {"if (a) {} else b()", false},
    {"if (a) {}", false},
  };
  for (const auto &[text, chained] : cases)
  {
    Statement *s = statement(text);
    ASSERT_TRUE(s && s->op == TO_IF) << text;
    IfStatement *next = nextElseIf(static_cast<IfStatement *>(s)->elseBranch);
    EXPECT_EQ(next != nullptr, chained) << text;
  }
}

// w212 at the first later link whose condition equals a link's own, for
// chains searched from each link and for longer ones searched once.
TEST_F(StatementChecksTest, AnElseIfConditionRepeatedLaterIsReportedAtItsFirstRepeat)
{
  struct Case
  {
    std::vector<const char *> conditions; // link i on line i + 1
    std::vector<SQInt32> lines;
  } cases[] = {
    {{"a", "b", "a", "b", "a"}, {3, 4, 5}},
    {{"a", "b", "c", "a", "d", "e", "b", "f", "g", "a", "h", "i"}, {4, 7, 10}},
    {{"x == 1", "x == 1.0", "x == 1", "y", "z", "w", "v", "u", "t", "s", "q", "p"}, {3}},
    {{"x == 0.0", "x == 2", "x == -0.0", "s == \"a\"", "y", "z", "w", "v", "u", "t", "s == \"a\"", "s == \"b\""},
     {3, 11}},
    {{"f(x)", "f(x)", "f(x)", "f(x)", "f(x)", "f(x)", "f(x)", "f(x)", "f(x)", "f(x)", "f(y)", "f(x)"},
     {2, 3, 4, 5, 6, 7, 8, 9, 10, 12}},
    {{"a.b", "a.c", "a.b", "-a", "!a", "-a", "p", "q", "r", "s", "t", "!a"}, {3, 6, 12}},
  };
  for (const Case &c : cases)
  {
    std::string text;
    for (size_t i = 0; i < c.conditions.size(); i++)
      text += std::string(i ? "else if (" : "if (") + c.conditions[i] + ") {}\n";
    SCOPED_TRACE(text);
    std::vector<SQInt32> lines;
    for (const RecordedDiagnostic &d : analyse(text))
      if (d.number == 212)
        lines.push_back(d.line);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(StatementChecksTest, ConfiguredNamesDemandAUsedResultOrAValue)
{
  const char *text = "function makeThing(x) { if (x) return x.build() }\n"
                     "function cases(compute) {\n  compute(1)\n  return makeThing\n}\nreturn cases";
  EXPECT_EQ(messages(text), std::vector<std::string>{});
  configure("function_result_must_be_utilized = compute\nfunction_should_return_something_prefix = make");
  EXPECT_EQ(messages(text), (std::vector<std::string>{
                              "WARNING: w260 (named-like-must-return-result) Function 'makeThing' has name like it "
                              "should return a value, but not all control paths return a value.",
                              "WARNING: w238 (named-like-should-return) Function name 'compute' implies a return "
                              "value, but its result is never used.",
                            }));
}

TEST_F(StatementChecksTest, BoolPrefixesComeFromTheConfiguredList)
{
  const char *text = "function cases(checkAll) {\n  checkAll()\n  return 0\n}\nreturn cases";
  EXPECT_EQ(messages(text), std::vector<std::string>{});
  configure("function_should_return_bool_prefix = check");
  EXPECT_EQ(messages(text), (std::vector<std::string>{
                              "WARNING: w238 (named-like-should-return) Function name 'checkAll' implies a return "
                              "value, but its result is never used.",
                            }));
}

// The indentation and formatting rows belong to the parser's switch: turning
// syntax warnings off silences the analyser's reports of them too.
TEST_F(StatementChecksTest, SyntaxWarningsOffSilenceIndentationAndFormatting)
{
  const char *text = "function f(use) {\n  use(1)\n    use(2)\n  if (use)\n  use(3)\n  use == 1\n}\nreturn f";
  auto has = [](const std::vector<std::string> &all, const char *id) {
    return std::any_of(all.begin(), all.end(), [id](const std::string &m) { return m.find(id) != std::string::npos; });
  };
  std::vector<std::string> on = messages(text);
  EXPECT_TRUE(has(on, "w315 (invalid-indentation)"));
  EXPECT_TRUE(has(on, "w262 (suspicious-formatting)"));
  EXPECT_TRUE(has(on, "w221 (result-not-utilized)"));
  sq_enablesyntaxwarnings(false);
  std::vector<std::string> off = messages(text);
  EXPECT_FALSE(has(off, "w315 (invalid-indentation)"));
  EXPECT_FALSE(has(off, "w262 (suspicious-formatting)"));
  EXPECT_TRUE(has(off, "w221 (result-not-utilized)"));
}

} // namespace

namespace
{

// One function per line: twelve statements of about fifteen points each,
// so a body is big enough for similarity reports of up to three
// differences. `edit` changes nothing (0), a literal (1), an access to
// null-safe (2), a callee's name (3) or the shape (4) at statement k.
std::string numbered_function(int n, const std::vector<std::pair<int, int>> &edits)
{
  std::string text = "function f" + std::to_string(n) + "(p, q) {";
  for (int k = 0; k < 12; k++)
  {
    int edit = 0;
    for (const auto &[at, what] : edits)
      if (at == k)
        edit = what;
    const std::string literal = std::to_string(edit == 1 ? 100 + k : k);
    text += " local v" + std::to_string(k) + " = p" + (edit == 2 ? "?." : ".") + "a" + std::to_string(k) +
            " + q.b * " + literal + " - " + (edit == 3 ? "other" : "call") + "(q.c, p.d, 7)" +
            (edit == 4 ? " + 1" : "") + ";";
  }
  return text + " return v0 }\n";
}

} // namespace

// The block's function check compares only the pairs that can come within
// three differences, yet reports exactly what comparing every function
// with every later one reports, in the same order: equal bodies, one to
// three differing literals, a null-safe access (3 alone), a callee's name
// and a changed shape (too far).
TEST_F(StatementChecksTest, FunctionsOfABlockReportWhatEveryPairWould)
{
  SeededNumbers numbers(12345);
  auto next = [&numbers](uint32_t bound) { return uint32_t(numbers.next(bound)); };
  for (int round = 0; round < 6; round++)
  {
    std::string text;
    const int count = 30;
    for (int n = 0; n < count; n++)
    {
      std::vector<std::pair<int, int>> edits;
      for (uint32_t e = next(4); e > 0; e--)
        edits.push_back({int(next(12)), int(1 + next(n % 7 == 0 ? 4 : 2))});
      text += numbered_function(n, edits);
    }
    SCOPED_TRACE(text);
    std::vector<std::string> expected;
    {
      Block *root = parse(text);
      ASSERT_NE(root, nullptr);
      std::vector<FunctionExpr *> functions;
      for (Statement *s : root->statements)
      {
        Node *n = s;
        if (s->op == TO_VAR)
          n = static_cast<VarDecl *>(s)->initializer;
        if (n && n->op == TO_FUNCTION)
          functions.push_back(static_cast<FunctionExpr *>(n));
      }
      ASSERT_EQ(functions.size(), size_t(count));
      for (int i = 0; i + 1 < count; i++)
      {
        if (computeComplexity(functions[i]->body, 45) < 45)
          continue;
        for (int j = i + 1; j < count; j++)
        {
          SQInt32 d = treeDifference(kFunctionBodyDifferenceWeights, functions[i]->body, functions[j]->body);
          if (d < 0 || d > 3 || (d > 0 && d > computeComplexity(functions[i]->body, 135) / 45))
            continue;
          expected.push_back(std::to_string(j + 1) + (d == 0 ? " w255 " : " w258 ") + functions[i]->name + " " +
                             functions[j]->name);
        }
      }
    }
    std::vector<std::string> got;
    for (const RecordedDiagnostic &d : analyse(text))
      if (d.number == 255 || d.number == 258)
      {
        const size_t open = d.message.find('\''), second = d.message.find('\'', d.message.find('\'', open + 1) + 1);
        const std::string first = d.message.substr(open + 1, d.message.find('\'', open + 1) - open - 1);
        const std::string later = d.message.substr(second + 1, d.message.find('\'', second + 1) - second - 1);
        got.push_back(std::to_string(d.line) + " w" + std::to_string(d.number) + " " + first + " " + later);
      }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(expected.empty()); // the round holds pairs within reach
  }
}

// The assigned-expression check likewise: values of one block, equal, a
// few literals or names apart, or of another shape, each on its own line,
// report what comparing each big enough value with every later one does,
// whatever the size that sets how far a near miss may lie.
TEST_F(StatementChecksTest, AssignedValuesOfABlockReportWhatEveryPairWould)
{
  SeededNumbers numbers(777);
  auto next = [&numbers](uint32_t bound) { return uint32_t(numbers.next(bound)); };
  const char *parts[] = {"p.a", "q.b", "p.c", "q.d"};
  // Four to eleven terms: values whose near misses count up to none, one
  // and two differences.
  for (int round = 0; round < 8; round++)
  {
    std::string text = "function f(p, q, t) {\n";
    const int count = 60, terms = 4 + round;
    for (int n = 0; n < count; n++)
    {
      // Up to two edits: another name, literal, shape or a null-safe access.
      uint32_t edits[2] = {0, 0}, at[2] = {0, 0};
      for (uint32_t e = 0, many = next(3); e < many; e++)
        edits[e] = 1 + next(4), at[e] = next(uint32_t(terms));
      std::string value;
      for (int k = 0; k < terms; k++)
      {
        const uint32_t edit = edits[0] && at[0] == uint32_t(k) ? edits[0] : edits[1] && at[1] == uint32_t(k) ? edits[1] : 0;
        value += std::string(k ? " + " : "") + (edit == 1 ? "p.z" : parts[k % 4]) + " * " +
                 std::to_string(edit == 2 ? 9 : k) + (edit == 3 ? " - g(p)" : "") + (edit == 4 ? "?.w" : "");
      }
      text += next(2) ? "  local v" + std::to_string(n) + " = " + value + "\n" : "  t.x <- " + value + "\n";
    }
    text += "  return t\n}\n";
    SCOPED_TRACE(text);
    std::vector<std::string> expected;
    {
      Block *root = parse(text);
      ASSERT_NE(root, nullptr);
      auto *f = static_cast<FunctionExpr *>(static_cast<VarDecl *>(root->statements[0])->initializer);
      std::vector<std::pair<Expr *, int>> values;
      int line = 2;
      for (Statement *s : f->body->statements)
      {
        if (s->op == TO_VAR)
          values.push_back({static_cast<VarDecl *>(s)->initializer, line});
        else if (s->op == TO_EXPR_STMT && static_cast<ExprStatement *>(s)->expression->op == TO_NEWSLOT)
          values.push_back({static_cast<BinExpr *>(static_cast<ExprStatement *>(s)->expression)->right, line});
        line++;
      }
      ASSERT_EQ(values.size(), size_t(count));
      for (int i = 0; i + 1 < count; i++)
      {
        if (computeComplexity(values[i].first, 23) < 23)
          continue;
        for (int j = i + 1; j < count; j++)
        {
          SQInt32 d = treeDifference(kAssignedExprDifferenceWeights, values[i].first, values[j].first);
          if (d < 0 || d > 2 || (d > 0 && d > computeComplexity(values[i].first, 66) / 33))
            continue;
          expected.push_back(std::to_string(values[j].second) + (d == 0 ? " w257" : " w259"));
        }
      }
    }
    std::vector<std::string> got;
    for (const RecordedDiagnostic &d : analyse(text))
      if (d.number == 257 || d.number == 259)
        got.push_back(std::to_string(d.line) + " w" + std::to_string(d.number));
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(expected.empty());
  }
}

// A write followed by writes of the same target that nothing between could
// have read: each later write is reported where walking every statement
// after the first, in order, finds it. A statement ends the run when it
// calls something or reads the target (outside nested functions), also a
// new write whose value reads it. Targets are names, fields and constant
// slots; the statements mix writes of other targets, reads, calls, locals
// and functions that read the target without running. In the last rounds
// some values read thousands of names (one more than the checker keeps
// together in a segment, some fewer), so a block's records span many.
TEST_F(StatementChecksTest, WritesOfABlockReportWhatAWalkOfEveryLaterStatementWould)
{
  SeededNumbers numbers(2061);
  auto next = [&numbers](uint32_t bound) { return uint32_t(numbers.next(bound)); };
  const char *targets[] = {"a", "b", "t.x", "t.y", "t.x.z", "t[1]", "u[\"s\"]"};
  const char *reads[] = {"a", "b", "t.x", "t.y", "t.x.z", "t[1]", "u[\"s\"]", "k", "2", "t.w"};
  int round = 0;
  auto value = [&]() {
    std::string v = reads[next(10)];
    if (next(3) == 0)
      v += std::string(" + ") + reads[next(10)];
    if (round >= 6 && next(6) == 0)
    {
      v = std::string("[") + v;
      for (uint32_t n = next(2) == 0 ? 4097 : 500 + next(3000); n > 1; n--)
        v += std::string(", ") + reads[next(10)];
      v += "]";
    }
    if (next(12) == 0)
      v = "f(" + v + ")";
    return v;
  };
  for (; round < 10; round++)
  {
    std::string text = "function body(a, b, t, u, k, f) {\n";
    const int count = 150;
    for (int n = 0; n < count; n++)
    {
      const uint32_t kind = next(20);
      if (kind < 12)
        text += std::string("  ") + targets[next(7)] + (next(6) == 0 ? " += " : " = ") + value() + "\n";
      else if (kind < 14)
        text += "  k = " + value() + "\n";
      else if (kind < 15)
        text += "  f(" + value() + ")\n";
      else if (kind < 17)
        text += "  local l" + std::to_string(n) + " = " + value() + "\n";
      else if (kind < 18)
        text += "  local g" + std::to_string(n) + " = @() " + value() + "\n";
      else
        text += "  if (k) k = " + value() + "\n";
    }
    text += "  return k\n}\n";
    SCOPED_TRACE(text);
    std::vector<int> expected;
    {
      Block *root = parse(text);
      ASSERT_NE(root, nullptr);
      Node *n = root->statements[0];
      if (n->op == TO_VAR)
        n = static_cast<VarDecl *>(n)->initializer;
      ASSERT_EQ(n->op, TO_FUNCTION);
      auto &s = static_cast<FunctionExpr *>(n)->body->statements;
      auto write = [&s](size_t j, bool compoundToo) -> BinExpr * {
        if (s[uint32_t(j)]->op != TO_EXPR_STMT)
          return nullptr;
        Expr *e = static_cast<ExprStatement *>(s[uint32_t(j)])->expression;
        bool counts = e->op == TO_ASSIGN || (compoundToo && e->op >= TO_PLUSEQ && e->op <= TO_MODEQ);
        return counts ? static_cast<BinExpr *>(e) : nullptr;
      };
      for (size_t i = 0; i + 1 < s.size(); i++)
      {
        BinExpr *first = write(i, true);
        if (!first)
          continue;
        for (size_t j = i + 1; j < s.size(); j++)
        {
          BinExpr *again = write(j, false);
          if (again && nodesEqual(again->left, first->left))
          {
            ExistsChecker readsTarget(first->left, true);
            again->right->visit(&readsTarget);
            if (readsTarget.found)
              break;
            expected.push_back(int(j) + 2);
            continue;
          }
          AssignSeqTerminatorFinder finder(first->left);
          s[uint32_t(j)]->visit(&finder);
          if (finder.targetUsed || finder.callSeen)
            break;
        }
      }
    }
    std::vector<int> got;
    for (const RecordedDiagnostic &d : analyse(text))
      if (d.number == 206)
        got.push_back(d.line);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(expected.empty());
  }
}
