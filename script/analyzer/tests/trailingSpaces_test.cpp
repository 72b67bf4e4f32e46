// The trailing-whitespace scan through its API entry.
#include "analyzerTestSupport.h"

#include <nuvel/sqanalyzer.h>
#include <nuvel/vm.h>

namespace
{

// Feeds raw text to sq_checktrailingspaces and compares where it warns. SetUp first creates the
// thread the call needs; scan then records one call's reports, checks their fixed parts and hands
// back just the positions for the tests to compare.
class TrailingSpacesTest : public AnalyzerTest
{
protected:
  void SetUp() override
  {
    AnalyzerTest::SetUp();
    v = SQVM::Create(ss);
    ss->rootVm = v;
    v->Init(nullptr, 64);
    sq_vm_assign_to_alloc_context(ss->allocCtx, v);
  }
  // (line, column) of every report.
  std::vector<std::pair<SQInt32, SQInt32>> scan(const std::string &text)
  {
    OutletRecorder rec(ss);
    // The explicit size lets a text with an embedded NUL arrive whole.
    sq_checktrailingspaces(v, "t.nut", text.data(), SQInteger(text.size()));
    std::vector<std::pair<SQInt32, SQInt32>> at;
    for (const RecordedDiagnostic &d : rec.diagnostics)
    {
      EXPECT_EQ(d.message, "WARNING: w277 (space-at-eol) Whitespace at the end of line.");
      EXPECT_EQ(d.textId, "space-at-eol");
      EXPECT_EQ(d.width, 1);
      EXPECT_EQ(d.fileName, "t.nut");
      at.emplace_back(d.line, d.column);
    }
    EXPECT_EQ(rec.handlerCalls.size(), rec.diagnostics.size());
    return at;
  }
  SQVM *v = nullptr;
};

TEST_F(TrailingSpacesTest, ReportsTheBlankBeforeEachLineEnd)
{
  using At = std::vector<std::pair<SQInt32, SQInt32>>;
  // Lines count from 1, columns from 0, and only the last blank of a run is reported: "a  \r\n"
  // gives {1, 2}. A lone \r ends a run without starting a new line, so the second blank of "a \rb
  // \r" is at {1, 4}.
  const struct
  {
    std::string text;
    At at;
  } cases[] = {
    {"a \nb", {{1, 1}}},
    {"a  \r\n", {{1, 2}}},
    {"a\t", {}},
    {"", {}},
    {"x", {}},
    {"a\n\tb \n c\t\nd", {{2, 2}, {3, 2}}},
    {std::string("a \0b", 4), {{1, 1}}},
    {"a // -w277 \nb", {{1, 10}}},
    {"\t\t\n", {{1, 1}}},
    {"a \rb \r", {{1, 1}, {1, 4}}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE("<" + c.text + ">");
    EXPECT_EQ(scan(c.text), c.at);
  }
}

TEST_F(TrailingSpacesTest, OnlyTheGlobalSwitchSilencesIt)
{
  ASSERT_TRUE(sq_setdiagnosticstatebyname("space-at-eol", false));
  EXPECT_TRUE(scan("a \nb").empty());
  // The switch takes no thread, so it outlasts a scan and must be turned back on.
  ASSERT_TRUE(sq_setdiagnosticstatebyname("space-at-eol", true));
  EXPECT_EQ(scan("a \nb").size(), 1u);
  // Without a thread there is nowhere to report.
  sq_checktrailingspaces(nullptr, "t.nut", "a \nb", 4);
}

} // namespace
