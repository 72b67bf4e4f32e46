// The cross-file registry of global names and its report through the
// compiler error handler.
#include "analyzerTestSupport.h"

#include <nuvel/analyzer/globalNames.h>
#include <nuvel/sqanalyzer.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>

namespace
{

const char REDEF_X[] = "WARNING: w307 (global-id-redef) Redefinition of existing global name 'x'.";

class GlobalNamesTest : public AnalyzerTest
{
protected:
  void SetUp() override
  {
    AnalyzerTest::SetUp();
    SQCompilation::resetGlobalNameRegistry();
    v = SQVM::Create(ss);
    ss->rootVm = v;
    v->Init(nullptr, 64);
    sq_vm_assign_to_alloc_context(ss->allocCtx, v);
  }
  void TearDown() override
  {
    SQCompilation::resetGlobalNameRegistry();
    AnalyzerTest::TearDown();
  }

  // Parses text as source file `file` and records `name` at every
  // statement, as a declaration or a use.
  void record(bool declare, const char *file, const std::string &text, const char *name)
  {
    SQCompilation::Block *root = parse(text, file);
    ASSERT_NE(root, nullptr);
    for (SQCompilation::Statement *s : root->statements)
      if (declare)
        SQCompilation::declareGlobalName(lastContext(), name, s);
      else
        SQCompilation::useGlobalName(lastContext(), name, s);
  }
  void declare(const char *file, const std::string &text, const char *name = "x") { record(true, file, text, name); }
  void use(const char *file, const std::string &text, const char *name) { record(false, file, text, name); }

  std::vector<RecordedHandlerCall> report()
  {
    OutletRecorder rec(ss);
    sq_checkglobalnames(v);
    return rec.handlerCalls;
  }

  SQVM *v = nullptr;
};

void expect_call(const RecordedHandlerCall &c, const std::string &message, const char *file, SQInteger line,
                 SQInteger column)
{
  EXPECT_EQ(c.message, message);
  EXPECT_EQ(c.source, file);
  EXPECT_EQ(c.line, line);
  EXPECT_EQ(c.column, column);
  EXPECT_EQ(c.excerpt, "\n");
}

TEST_F(GlobalNamesTest, AGlobalDeclaredInTwoFilesIsReportedAtEveryDeclaration)
{
  declare("a.nut", "::x <- 1");
  declare("b.nut", "\n  ::x <- 2");
  use("c.nut", "print(::x)", "x");
  auto calls = report();
  ASSERT_EQ(calls.size(), 2u);
  expect_call(calls[0], REDEF_X, "a.nut", 1, 0);
  expect_call(calls[1], REDEF_X, "b.nut", 2, 2);
  // The registry stays: a second report repeats the findings.
  EXPECT_EQ(report().size(), 2u);
}

TEST_F(GlobalNamesTest, TwoDeclarationsInOneFileAreARedefinitionButARunAgainIsNot)
{
  declare("a.nut", "::x <- 1\n::x <- 2");
  EXPECT_EQ(report().size(), 2u);

  // The file analysed again: its earlier records go first.
  SQCompilation::beginGlobalNamesOfFile("a.nut");
  declare("a.nut", "::x <- 1");
  EXPECT_EQ(SQCompilation::declaredGlobalRecords("x").size(), 1u);
  EXPECT_TRUE(report().empty());

  // A run that no longer declares x leaves it undeclared for another
  // file's use.
  use("b.nut", "print(::x)", "x");
  SQCompilation::beginGlobalNamesOfFile("a.nut");
  EXPECT_TRUE(SQCompilation::declaredGlobalRecords("x").empty());
  auto calls = report();
  ASSERT_EQ(calls.size(), 1u);
  expect_call(calls[0], "WARNING: w295 (undefined-global) Undefined global identifier 'x'.", "b.nut", 1, 0);
}

TEST_F(GlobalNamesTest, KnownNamesAreNotUndefined)
{
  SQObjectPtr bindings(SQTable::Create(ss, 4));
  bindings.val.pTable->NewSlot(str("fromBindings"), SQObjectPtr(SQInteger(1)));
  bindings.val.pTable->NewSlot(SQObjectPtr(SQInteger(7)), SQObjectPtr(SQInteger(1)));
  SQCompilation::registerKnownGlobals(&bindings);
  SQObjectPtr host(SQTable::Create(ss, 4));
  host.val.pTable->NewSlot(str("fromHost"), SQObjectPtr(SQInteger(1)));
  sq_registerglobalnames(&host);
  // Other values register nothing.
  SQObjectPtr text = str("unknown");
  sq_registerglobalnames(&text);
  sq_registerglobalnames(nullptr);

  use("a.nut", "::fromBindings", "fromBindings");
  use("b.nut", "::fromHost", "fromHost");
  use("b.nut", "::unknown", "unknown");
  use("b.nut", "::seven", "7");
  auto calls = report();
  ASSERT_EQ(calls.size(), 2u);
  expect_call(calls[0], "WARNING: w295 (undefined-global) Undefined global identifier '7'.", "b.nut", 1, 0);
  expect_call(calls[1], "WARNING: w295 (undefined-global) Undefined global identifier 'unknown'.", "b.nut", 1, 0);
}

TEST_F(GlobalNamesTest, SuppressionIsDecidedWhenRecorded)
{
  use("a.nut", "::y\n::y // -w295\n::y // -undefined-global", "y");
  std::vector<SQCompilation::GlobalNameRecord> records = SQCompilation::usedGlobalRecords("y");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_FALSE(records[0].suppressed);
  EXPECT_TRUE(records[1].suppressed);
  EXPECT_TRUE(records[2].suppressed);

  // A file-wide mark, and the global switch at the time of recording.
  declare("b.nut", "// -file:global-id-redef\n::x <- 1");
  ASSERT_TRUE(sq_setdiagnosticstatebyid(307, false));
  declare("c.nut", "::x <- 1");
  ASSERT_TRUE(sq_setdiagnosticstatebyid(307, true));
  declare("d.nut", "::x <- 1");

  auto calls = report();
  ASSERT_EQ(calls.size(), 2u);
  expect_call(calls[0], REDEF_X, "d.nut", 1, 0);
  expect_call(calls[1], "WARNING: w295 (undefined-global) Undefined global identifier 'y'.", "a.nut", 1, 0);
}

TEST_F(GlobalNamesTest, NamesInSortedOrderRecordsInInsertionOrderAndAMissingFileNameIsEmpty)
{
  declare("z.nut", "::b <- 1", "b");
  declare("y.nut", "::b <- 1", "b");
  declare(nullptr, "::a <- 1", "a");
  declare("w.nut", "::a <- 1", "a");
  auto calls = report();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].source, "");
  EXPECT_EQ(calls[1].source, "w.nut");
  EXPECT_EQ(calls[2].source, "z.nut");
  EXPECT_EQ(calls[3].source, "y.nut");
  EXPECT_NE(calls[0].message.find("'a'"), std::string::npos);
}

TEST_F(GlobalNamesTest, NoErrorHandlerReportsNothingAndKeepsTheRecords)
{
  declare("a.nut", "::x <- 1");
  declare("b.nut", "::x <- 1");
  ss->compilerErrorHandler = nullptr;
  sq_checkglobalnames(v);
  sq_checkglobalnames(nullptr);
  EXPECT_EQ(report().size(), 2u);
}

} // namespace
