// The shared expression tests of the checks: name styles, boolean shapes,
// wrapper stripping, and the two tests that read known values (string
// values and callee names) through a probe run of the checker.
#include "../expressionChecks.h"
#include "analysisTestSupport.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/globalNames.h>

#include <cstring>

namespace
{

using namespace SQCompilation;

struct NameCase
{
  // A snippet to parse as one expression, except in the prefix test, which passes it on as a bare
  // name.
  const char *source;
  bool expected;
};

class ExpressionTestsTest : public AnalysisTest
{
protected:
  void SetUp() override
  {
    AnalysisTest::SetUp();
    resetAnalyzerConfig();
  }
};

TEST_F(ExpressionTestsTest, UpperCaseNamesAreFieldsIdentifiersAndStringsWithoutLowerCase)
{
  // The rule is the absence of lower-case letters, so "_" and the empty string pass. A field
  // access is judged by its field alone: a.LIMIT passes although a is lower case. Parentheses are
  // not looked through, and a call, a number or true is no name at all.
  const NameCase cases[] = {
    {"MAX_SIZE", true}, {"X1", true},      {"_", true},    {"\"\"", true},        {"a.LIMIT", true},
    {"\"A-B\"", true},  {"maxSize", false}, {"5", false},   {"\"abc\"", false},    {"a.limit", false},
    {"true", false},    {"MAX()", false},   {"(MAX)", false},
  };
  for (const NameCase &c : cases)
    EXPECT_EQ(isUpperCaseName(expression(c.source)), c.expected) << c.source;
  EXPECT_FALSE(isUpperCaseName(nullptr));
}

TEST_F(ExpressionTestsTest, LengthLikeNamesHoldALengthWordAsAPart)
{
  // A name is split at underscores and at changes of case, and one whole part must be a length
  // word: itemCount gives item and Count, while lengthy and blend merely contain one. An index
  // stands for the element, as in arr[numCnt], and parentheses are looked through. For x.len().y
  // the last field, y, decides.
  const NameCase cases[] = {
    {"len", true},          {"itemCount", true},  {"get_size", true},  {"x.len()", true},
    {"arr[numCnt]", true},  {"Length_of", true},  {"maxSize", true},   {"(x.count)", true},
    {"lengthy", false},     {"blend", false},     {"numItems", false}, {"Numbers", false},
    {"x.len().y", false},   {"\"len\"", false},   {"5", false},
  };
  for (const NameCase &c : cases)
    EXPECT_EQ(isLengthLikeName(expression(c.source)), c.expected) << c.source;
}

TEST_F(ExpressionTestsTest, BooleanShapesAreLookedForAtTheRightEndOfLogicalChains)
{
  // The operator at the top of the tree is followed into its right operand: a || b || c != d ends
  // at c != d and passes, a == b || c ends at c and fails. Parentheses stop the descent, so a ||
  // (b == c) fails although its value is the same as without them.
  const NameCase cases[] = {
    {"a || b == c", true},       {"a && b < c", true},   {"a ?? !b", true},     {"k in t", true},
    {"false", true},             {"a || b || c != d", true},
    {"a || (b == c)", false},    {"a instanceof B", false}, {"a <=> b", false}, {"a == b || c", false},
    {"1", false},                {"f()", false},
  };
  for (const NameCase &c : cases)
    EXPECT_EQ(isBooleanShaped(expression(c.source)), c.expected) << c.source;
}

TEST_F(ExpressionTestsTest, BoolPrefixesEndAtTheNameEndAnUnderscoreOrAnUpperCaseLetter)
{
  // What follows the prefix decides: nothing in "is", an underscore in is_ready, R in isReady. In
  // island a lower-case l follows, so it is an ordinary word.
  const NameCase cases[] = {
    {"isReady", true}, {"is_ready", true}, {"is", true},        {"hasItems", true},
    {"island", false}, {"this", false},    {"ready", false},    {"", false},
  };
  for (const NameCase &c : cases)
    EXPECT_EQ(hasBoolPrefix(c.source), c.expected) << c.source;
  EXPECT_FALSE(hasBoolPrefix(nullptr));
}

TEST_F(ExpressionTestsTest, WrapperStrippingStopsWhereEachTestSays)
{
  // static (...) is a STATIC_MEMO; only one leading one is looked through.
  Expr *memoOfParens = expression("static ((a))");
  ASSERT_EQ(memoOfParens->op, TO_STATIC_MEMO);
  // The leading static goes first, then the parentheses below it, which leaves a.
  EXPECT_EQ(stripGrouping(memoOfParens)->op, TO_ID);
  // The outermost node is no parenthesis, so nothing is taken off.
  EXPECT_EQ(skipParens(memoOfParens)->op, TO_STATIC_MEMO);
  EXPECT_EQ(skipValueWrappers(memoOfParens)->op, TO_ID);

  Expr *parenOfMemo = expression("(static (a))");
  ASSERT_EQ(parenOfMemo->op, TO_PAREN);
  // Here the static is not leading: once the outer parentheses are gone it stays, unlike in the
  // first expression.
  EXPECT_EQ(stripGrouping(parenOfMemo)->op, TO_STATIC_MEMO);
  EXPECT_EQ(skipParens(parenOfMemo)->op, TO_STATIC_MEMO);
  // Both kinds of wrapper are taken off in either order, so this one reaches a in both
  // expressions.
  EXPECT_EQ(skipValueWrappers(parenOfMemo)->op, TO_ID);

  EXPECT_EQ(stripGrouping(nullptr), nullptr);
  EXPECT_EQ(skipParens(nullptr), nullptr);
  EXPECT_EQ(skipValueWrappers(nullptr), nullptr);
}

// Records the shared tests' answers for the argument of each probe(...)
// call as the walk reaches it.
class Probe : public ProbeChecker
{
public:
  using ProbeChecker::ProbeChecker;
  // Adds one entry to each of the three lists, so the same index in each belongs to the same
  // probe. Every probe call must have an argument, as the first is read unchecked.
  void atProbe(CallExpr *call) override
  {
    Expr *arg = call->arguments[0];
    stringValued.push_back(isStringValued(arg));
    // The cast holds only for a call node; other arguments are recorded as having no callee name.
    const char *name = arg->op == TO_CALL ? calleeName(static_cast<CallExpr *>(arg)) : nullptr;
    calleeNames.push_back(name ? name : "<none>");
    typeCalls.push_back(isTypeCall(*this, arg));
  }
  std::vector<bool> stringValued;
  std::vector<std::string> calleeNames;
  std::vector<bool> typeCalls;
};

class ProbedTestsTest : public ExpressionTestsTest
{
protected:
  // The parse comes first because lastContext() refers to the newest snippet. The fixture keeps
  // the tree until TearDown, so the returned probe may outlive this call. If the parse fails the
  // lists stay empty and the comparisons in the tests fail too.
  std::unique_ptr<Probe> probe(const std::string &text)
  {
    Block *root = parse(text);
    auto p = std::make_unique<Probe>(lastContext());
    if (root)
      p->analyze(root, nullptr);
    return p;
  }
};

TEST_F(ProbedTestsTest, StringValuesAreSeenThroughSumsFallbacksCallsAndKnownNames)
{
  // The known names are probed before the first method call, which makes
  // every local unknown.
  auto p = probe("function f(x, y) {\n"
                 "  local s = \"text\"\n"
                 "  local n = 1\n"
                 "  probe(s)\n"
                 "  probe(n)\n"
                 "  probe(\"a\" + x)\n"       // a string plus anything
                 "  probe(x + (y + \"b\"))\n" // a string at the end of a sum
                 "  probe((\"a\" + x) ?? \"c\")\n"
                 "  probe(x ?? \"c\")\n"       // x itself is not known to be a string
                 "  probe(loc(\"key\"))\n"
                 "  probe(x.tostring())\n"     // listed as returning a string
                 "  probe(x.len())\n"
                 "  probe(x + 1)\n"
                 "}");
  EXPECT_EQ(p->stringValued,
            (std::vector<bool>{true, false, true, true, true, false, true, true, false, false}));
}

TEST_F(ProbedTestsTest, CalleeNamesFollowLocalAliases)
{
  // An alias is followed to the function it holds, so held() is reported under the function's own
  // name, named. obj is an empty table, so method can come only from the field name; an index such
  // as obj[0] offers no name.
  auto p = probe("function target() {}\n"
                 "local alias = target\n"
                 "local held = function named() {}\n"
                 "local obj = {}\n"
                 "probe(alias())\n"
                 "probe(held())\n"
                 "probe(obj.method())\n"
                 "probe(target())\n"
                 "probe(obj[0]())\n");
  EXPECT_EQ(p->calleeNames, (std::vector<std::string>{"target", "named", "method", "target", "<none>"}));
}

TEST_F(ProbedTestsTest, TypeCallsAreCallsOfTheBuiltInTypeWithOneArgument)
{
  // The alias t counts because its value is known to be the built-in. typeof is an operator, not a
  // call, and a second argument rules type(1, 2) out.
  auto builtin = probe("local t = type\nprobe(type(1))\nprobe(t(1))\nprobe(type(1, 2))\nprobe(typeof 1)");
  EXPECT_EQ(builtin->typeCalls, (std::vector<bool>{true, true, false, false}));
  // A local function of the same name hides the built-in, so the name alone is not enough.
  auto own = probe("local function type(v) { return v }\nprobe(type(1))");
  EXPECT_EQ(own->typeCalls, (std::vector<bool>{false}));
}

TEST(TypeNames, SuggestionsNeedOneTypeNameSharingTheLeadingCharacters)
{
  struct Suggestion
  {
    const char *text;
    const char *expected; // null: none
  };
  // The leading characters must single out one type: "in" fits both integer and instance and gives
  // none, "ins" leaves only instance. Later letters may be wrong, as in flaot, but case counts, so
  // Strng finds nothing.
  const Suggestion cases[] = {
    {"int", "integer"}, {"ins", "instance"}, {"nul", "null"}, {"aray", "array"}, {"strng", "string"},
    {"flaot", "float"}, {"fu", "function"},  {"in", nullptr}, {"i", nullptr},    {"", nullptr},
    {"xyz", nullptr},   {"Strng", nullptr},
  };
  for (const Suggestion &c : cases)
  {
    const char *got = suggestTypeName(c.text);
    EXPECT_STREQ(got ? got : "<none>", c.expected ? c.expected : "<none>") << c.text;
  }
  EXPECT_EQ(suggestTypeName(nullptr), nullptr);
  EXPECT_TRUE(isTypeName("weakref"));
  // Only full names count here, even where a suggestion exists for the short form.
  EXPECT_FALSE(isTypeName("int"));
  EXPECT_FALSE(isTypeName(nullptr));
}

// Runs the analysis with every diagnostic on.
class ExpressionChecksRunTest : public ExpressionTestsTest
{
protected:
  // The numbers keep the order in which the diagnostics were reported, which the slot order test
  // relies on.
  std::vector<SQInt32> numbers(const std::string &text, const char *source_name = "test.nut")
  {
    std::vector<SQInt32> out;
    for (const RecordedDiagnostic &d : analyse(text, nullptr, source_name))
      out.push_back(d.number);
    return out;
  }
  AllDiagnosticsOn allOn_;
};

TEST_F(ExpressionChecksRunTest, FindingsOnOneNodeComeInTheSlotOrder)
{
  // Priority slips: and-or before bitwise-bool.
  EXPECT_EQ(numbers("function f(a, b, c, d) { return a & b || c && d }"), (std::vector<SQInt32>{202, 203}));
  // Same operands, then the declaration operand, then the constant.
  EXPECT_EQ(numbers("function f() { return [] && [] }"), (std::vector<SQInt32>{216, 286, 233}));
  // The division result before the nullable operand, the container
  // comparison before the cannot-be-null check.
  EXPECT_EQ(numbers("function f(x) { return [x % null, [] == null] }"), (std::vector<SQInt32>{234, 200, 250, 285}));
}

TEST_F(ExpressionChecksRunTest, RootTableNewSlotsDeclareGlobalsOncePerFile)
{
  // One slot is created at file level, the other in a loop inside a function, so both places are
  // covered.
  const char *text = "::shared <- 1\nfunction f(c) {\n  while (c())\n    ::inLoop <- 2\n}\nreturn f";
  numbers(text, "one.nut");
  // Analysing the same file again must not add a second record for either name.
  numbers(text, "one.nut");
  EXPECT_EQ(declaredGlobalRecords("shared").size(), 1u);
  EXPECT_EQ(declaredGlobalRecords("inLoop").size(), 1u);
  {
    // With one file per name there is nothing to report. The block ends this recorder before the
    // next file is analysed.
    OutletRecorder rec(ss);
    reportGlobalNameIssues(v);
    EXPECT_TRUE(rec.handlerCalls.empty());
  }
  numbers(text, "two.nut");
  OutletRecorder rec(ss);
  reportGlobalNameIssues(v);
  size_t redefinitions = 0;
  // Only messages with this number are counted, so other reports don't disturb the total: 2 names
  // times 2 files gives 4.
  for (const RecordedHandlerCall &h : rec.handlerCalls)
    redefinitions += h.message.find("w307") != std::string::npos ? 1 : 0;
  EXPECT_EQ(redefinitions, 4u); // shared and inLoop, each in both files
}

} // namespace
