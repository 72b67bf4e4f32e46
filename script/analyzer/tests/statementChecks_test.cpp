// The statement and return checks' helpers, and the checks that read the
// configured name lists (the corpus runs with the built-in lists only).
#include "../statementChecks.h"
#include "analysisTestSupport.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/checkerVisitor.h>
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
