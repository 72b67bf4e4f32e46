/*
 * Pins down which DataBlock operations report an error, the exact text, and where it ends up: in
 * the captured log, in an installed pipe, or nowhere when a robust flag is set. Each fixture test
 * works on its own log, and a test that provokes reports in several steps clears log.got in
 * between so that indices start at 0 again. The pipe tests raise a global fatal switch, install
 * the pipe for one scope only, and lower the switch before checking what arrived.
 */
#include "blk_test_util.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct Pipe : DataBlock::IErrorReporterPipe
{
  std::vector<std::pair<std::string, bool>> got;
  void reportError(const char *text, bool fatal) override { got.emplace_back(text, fatal); }
};

// Puts the previous pipe back when the scope ends. Declare the Pipe before this object:
// destruction runs in reverse order, so the pipe is uninstalled while it still exists.
struct ScopedPipe
{
  DataBlock::IErrorReporterPipe *prev = nullptr;
  explicit ScopedPipe(Pipe &p) { DataBlock::installErrorReporter(&p, prev); }
  ~ScopedPipe() { DataBlock::restoreErrorReporter(prev); }
};

class DataBlockReports : public testing::Test
{
protected:
  NonFatalSwitches nonFatal;
  ErrorLogCapture log;
};
} // namespace

TEST_F(DataBlockReports, AddOverAnotherTypeReportsAndStillAdds)
{
  DataBlock b;
  b.addInt("v", 1);
  // The result 1 is the index of the new real param, as the int keeps index 0.
  EXPECT_EQ(b.addReal("v", 2.f), 1);
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_EQ(log.got[0], "BLK param 'v' (type real) already exists with type int in file 'unknown', block ''");
}

TEST_F(DataBlockReports, MissingRequiredParams)
{
  DataBlock b;
  b.addInt("i", 1);
  // A param that exists with another type gives null here without a report; the absent names below
  // are what gets logged.
  EXPECT_EQ(b.getStr("i"), nullptr);
  EXPECT_TRUE(log.got.empty());
  b.changeBlockName("blk");
  EXPECT_EQ(b.getReal("absent"), 0.f);
  TMatrix tm = b.getTm("absent_tm");
  EXPECT_EQ(tm.m[0][0], 0.f);
  DataBlock::emptyBlock.getInt("x");
  ASSERT_EQ(log.got.size(), 3u);
  EXPECT_EQ(log.got[0], "BLK param missing: block='blk', param='absent' in file 'unknown' (req type: real)");
  EXPECT_EQ(log.got[1], "BLK param missing: block='blk', param='absent_tm' in file 'unknown' (req type: tm)");
  EXPECT_EQ(log.got[2], "BLK param missing: block='', param='x' in file 'empty' (req type: int)");
}

TEST_F(DataBlockReports, PercentInNamesIsCopiedAsWritten)
{
  DataBlock b;
  b.getInt("%s%d%n");
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_NE(log.got[0].find("param='%s%d%n'"), std::string::npos);
}

TEST_F(DataBlockReports, TypeChangesOnSet)
{
  ASSERT_FALSE(allowVarTypeChange);
  DataBlock b;
  b.addInt("v", 1);
  b.setInt64("v", 5000000000);
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_EQ(log.got[0], "BLK deprecated type change for param 'v' from int to int64 (even if "
                        "allowVarTypeChange=true) in block ''\n in file 'unknown'");
  b.addInt("w", 1);
  log.got.clear();
  // Index 1 is 'w'. The refused set returns false and leaves the stored int untouched, but is
  // still reported.
  EXPECT_FALSE(b.setRealByIndex(1, 2.f));
  EXPECT_EQ(b.getInt("w", 0), 1);
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_EQ(log.got[0], "BLK param 'w' (type real) already exists with type int in file 'unknown', block ''");
}

TEST_F(DataBlockReports, PipeGetsTextAndFatalFlagOnItsThreadOnly)
{
  dblk::fatalOnMissingParam = true;
  Pipe pipe;
  {
    ScopedPipe scoped(pipe);
    DataBlock b;
    // ROBUST_OPS silences a missing param when there is no pipe; with one installed the report is
    // delivered all the same.
    b.setFlags(b.getFlags() | DataBlock::ROBUST_OPS);
    b.getInt("gone");
    std::thread([] {
      DataBlock other;
      other.setFlags(DataBlock::ROBUST_OPS);
      other.getInt("elsewhere"); // no pipe here and robust: silent
    }).join();
  }
  // Lowered ahead of the ASSERT, since a failing ASSERT returns from the test at once.
  dblk::fatalOnMissingParam = false;
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_NE(pipe.got[0].first.find("param='gone'"), std::string::npos);
  EXPECT_TRUE(pipe.got[0].second);
  EXPECT_TRUE(log.got.empty());
}

TEST_F(DataBlockReports, RobustOpsSilencesMissingAndClashes)
{
  DataBlock b;
  b.setFlags(b.getFlags() | DataBlock::ROBUST_OPS);
  b.getInt("gone");
  b.addInt("v", 1);
  b.addReal("v", 1.f);
  EXPECT_TRUE(log.got.empty());
  EXPECT_EQ(b.paramCount(), 2u);
}

TEST(DataBlockReportsDeath, SwitchesOnAndNoPipeEndTheProcess)
{
  // The threadsafe style runs the statement in a newly started process. The fatal switches are
  // turned on inside that statement, so the parent process keeps its own settings.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
    {
      dblk::enableFatalErrors();
      DataBlock b;
      b.getInt("missing_param");
    },
    "");
}

TEST_F(DataBlockReports, LoadAndParseReportsFollowRobustLoad)
{
  DataBlock b;
  dblk::report_parse_error(b, nullptr, 3, "syntax", "");
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_EQ(log.got[0], "BLK error '<unknown>',3: syntax:\n\nunknown\n");

  b.setFlags(b.getFlags() | DataBlock::ROBUST_LOAD);
  log.got.clear();
  dblk::report_parse_error(b, "a.blk", 3, "syntax", "x");
  // With ROBUST_LOAD a read error that has no message is dropped, while the one below that carries
  // a message is logged.
  dblk::report_read_error(b, "a.blk", nullptr);
  EXPECT_TRUE(log.got.empty());
  dblk::report_read_error(b, "a.blk", "short read");
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_EQ(log.got[0], "short read, 'a.blk'");

  Pipe pipe;
  dblk::fatalOnParseError = true;
  {
    // The block still has ROBUST_LOAD, yet the pipe receives the parse error.
    ScopedPipe scoped(pipe);
    dblk::report_parse_error(b, "a.blk", 1, "bad", "line");
  }
  dblk::fatalOnParseError = false;
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_TRUE(pipe.got[0].second);
}

TEST_F(DataBlockReports, WrongTypeOfAnInt64)
{
  DataBlock b;
  b.addInt64("big", 0x123456789);
  dblk::report_wrong_type(b, -1, b.getNameId("big"), DataBlock::TYPE_INT, DataBlock::TYPE_INT64);
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_EQ(log.got[0], "BLK getInt() for int64=0x123456789: block='', param='big'\nin file 'unknown'");
}
