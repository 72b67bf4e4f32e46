// Call and field checks that need more than a corpus case: a configured
// forbidden function, and enum members marked used by a read.
#include "analysisTestSupport.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/checkerVisitor.h>

#include <cstring>

namespace
{

using namespace SQCompilation;

class CallAndFieldChecksTest : public AnalysisTest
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
  AllDiagnosticsOn allOn_;
};

TEST_F(CallAndFieldChecksTest, AConfiguredForbiddenFunctionIsReportedWhereverItIsCalled)
{
  const char *text = "function f(obj) { return [obj.dangerous(1), obj.safe(2)] }\nreturn [f, dangerous()]";
  EXPECT_EQ(messages(text), std::vector<std::string>{});
  KeyValueFile config;
  ASSERT_TRUE(config.loadFromString("forbidden_function = dangerous", "test.cfg"));
  applyAnalyzerConfig(config);
  EXPECT_EQ(messages(text), (std::vector<std::string>{
                              "WARNING: w278 (forbidden-function) It is forbidden to call 'dangerous' function.",
                              "WARNING: w278 (forbidden-function) It is forbidden to call 'dangerous' function.",
                            }));
}

// Keeps the records of the enum members named by probe("...") as the walk
// reaches the probe.
class EnumProbe : public ProbeChecker
{
public:
  using ProbeChecker::ProbeChecker;
  void atProbe(CallExpr *call) override
  {
    for (Expr *arg : call->arguments)
      if (arg->op == TO_LITERAL)
        symbols.push_back(lookupSlot(static_cast<LiteralExpr *>(arg)->value.s)->symbol);
  }
  std::vector<SymbolRecord *> symbols;
};

TEST_F(CallAndFieldChecksTest, ReadingAnEnumMemberMarksItUsed)
{
  Block *root = parse("enum Color { Red, Green }\nprobe(\"Color.Red\", \"Color.Green\")\nlocal c = Color.Red\nreturn c");
  ASSERT_NE(root, nullptr);
  EnumProbe probe(lastContext());
  probe.analyze(root, nullptr);
  ASSERT_EQ(probe.symbols.size(), 2u);
  EXPECT_EQ(probe.symbols[0]->used, 1);
  EXPECT_EQ(probe.symbols[1]->used, 0);
}

// A class that stands where the module loader's name is loads no module, so
// requiring one name through it twice is no repeated require.
TEST_F(CallAndFieldChecksTest, AClassNamedLikeTheLoaderLoadsNoModule)
{
  EXPECT_EQ(messages("let require = class {}\nrequire(\"m.nut\")\nrequire(\"m.nut\")"), std::vector<std::string>{});
  EXPECT_EQ(messages("let require = @(n) n\nrequire(\"m.nut\")\nrequire(\"m.nut\")").size(), 1u);
}

} // namespace
