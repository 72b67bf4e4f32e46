// Exit kinds of function bodies, from the tree alone.
#include "analysisTestSupport.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/exitKinds.h>

namespace
{

using namespace SQCompilation;

class ExitKindsTest : public AnalysisTest
{
protected:
  void SetUp() override
  {
    AnalysisTest::SetUp();
    // The configuration is applied without naming a script system, so settings from an earlier
    // test could otherwise still be in force and change how names are judged here.
    resetAnalyzerConfig();
  }
  // The exit kinds of the body of "function f(a, b, c) { <body> }".
  ExitKinds bodyKinds(const std::string &body)
  {
    // The directive lets the bodies use switch. It doesn't get in the way of initializer(), which
    // looks at the first statement that is no directive, here the declaration of f.
    Expr *f = initializer("#allow-switch-statement\nfunction f(a, b, c) {\n" + body + "\n}");
    // On a failed parse every bit is set, so the result can't pass for the empty body, whose mask
    // is 0.
    if (!f || f->op != TO_FUNCTION)
      return ~ExitKinds(0);
    // Must follow initializer(), since lastContext() is the context of the snippet parsed last.
    // The visitor never walks the tree, so parameters such as a have no known value.
    CheckerVisitor visitor(lastContext());
    return evaluateExitKinds(visitor, static_cast<FunctionExpr *>(f)->body);
  }
};

// One body with the kinds it can leave with, ORed together, and whether the flag for leaving on
// all paths is set. The flag is cautious: "do { return 1 } while (a)" always returns, yet the flag
// is expected to be off.
struct KindsCase
{
  const char *body;
  uint32_t mask;
  bool allPaths;
};

TEST_F(ExitKindsTest, BodiesFoldIntoKindsAndTheAllPathsFlag)
{
  const KindsCase cases[] = {
    {"return 1", EK_NUMBER, true},
    {"if (a) return 1", EK_NUMBER, false},
    {"if (a) return true\nelse throw \"x\"", EK_BOOL | EK_THROW, true},
    {"return 1\nb()", EK_NUMBER, false},
    {"return", EK_NOTHING, true},
    {"", 0, false},
    {"while (a) return 1", EK_NUMBER, false},
    {"do { return 1 } while (a)", EK_NUMBER, false},
    {"switch (a) {\ncase 1: return 1\ncase 2: return \"s\"\ndefault: return null\n}",
     EK_NUMBER | EK_STRING | EK_NULL, true},
    {"switch (a) {\ncase 1: return 1\ncase 2: return 2\n}", EK_NUMBER, false},
    {"switch (a) {\ncase 1: return 1\ncase 2: b(); break\ndefault: return 3\n}", EK_NUMBER, false},
    // A case that ends without break falls through and leaves the flag.
    {"switch (a) {\ncase 1: b()\ncase 2: return 2\ndefault: return 3\n}", EK_NUMBER, true},
    {"try { return 1 } catch (e) { return [] }", EK_NUMBER | EK_ARRAY, true},
    {"try { return 1 } catch (e) { b() }", EK_NUMBER, false},
    {"return isReady", EK_BOOL, true},
    {"return island", EK_UNKNOWN, true},
    {"return a ?? null", EK_NULL, true},
    {"return isReady || 0", EK_BOOL, true},
    {"return a?.b", EK_UNKNOWN | EK_NULL, true},
    {"return a?[0]", EK_NULL, true},
    {"return a.hasItems()", EK_CALL | EK_BOOL, true},
    {"return a?.b()", EK_CALL | EK_NULL, true}, // the front end makes the call null-safe too
    {"return b()?()", EK_CALL | EK_NULL, true},
    {"return \"n\" + a", EK_STRING, true},
    {"return a + 1", EK_NUMBER, true},
    {"return a % \"s\"", EK_UNKNOWN, true},
    {"return a ? {} : class {}", EK_TABLE | EK_CLASS, true},
    {"return (@() 1)", EK_FUNCTION, true},
    {"return a <=> b", EK_NUMBER, true},
    {"return !a", EK_BOOL, true},
  };
  for (const KindsCase &c : cases)
  {
    ExitKinds k = bodyKinds(c.body);
    EXPECT_EQ(exitKindMask(k), c.mask) << c.body;
    EXPECT_EQ(allPathsExit(k), c.allPaths) << c.body;
  }
}

} // namespace
