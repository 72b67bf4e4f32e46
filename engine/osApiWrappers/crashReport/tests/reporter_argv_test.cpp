/*
 * Checks the exact argument list a reporter receives, by taking snapshots that start a stub script
 * and reading back what it recorded. Each test fills a configuration, moves it into
 * start_reporting, writes a snapshot and compares the recorded list, the dump files or what the
 * hooks saw. The fixture shuts reporting down afterwards, since its state is shared by the
 * process. The stub runs on its own, so its record is polled for, not read at once.
 */
#include "crashTestSupport.h"

#include <cctype>
#include <gtest/gtest.h>
#include <algorithm>

namespace
{
using Args = std::vector<std::string>;

// 8-4-4-4-12 lowercase hex digits of a random (version 4) id.
bool looks_like_dump_id(const std::string &id)
{
  // The length is checked first so that the fixed positions exist. Position 14 holds the version
  // digit and position 19 the variant, which is 8, 9, a or b.
  if (id.size() != 36 || id[14] != '4' || std::string("89ab").find(id[19]) == std::string::npos)
    return false;
  for (size_t i = 0; i < id.size(); i++)
  {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // isxdigit accepts capitals too, so they are refused separately. The casts matter because a
    // negative char is not a valid argument to these functions.
    if (dash ? id[i] != '-' : !isxdigit(static_cast<unsigned char>(id[i])) || isupper(static_cast<unsigned char>(id[i])))
      return false;
  }
  return true;
}

class SnapshotReport : public testing::Test
{
protected:
  void TearDown() override { shutdown_crash_reporting(); }

  TempDir dir;
  // The script carries the folder's path in its text, so it records there whatever dump folder it
  // is given.
  std::string stub = write_stub_reporter(dir.path);
};

TEST_F(SnapshotReport, StartsTheReporterWithTheExactArguments)
{
  CrashReportConfig c = stub_config(dir.path, stub);
  c.silent = true;
  c.urls.emplace_back("https://a.example/submit");
  c.urls.emplace_back("https://b.example/submit");
  c.gpuDriver = "<Unknown>";
  c.gpuVendor = "<Unknown>";
  // Empty, so the --env and --systemid pairs must be left out, whereas other empty texts are
  // passed as empty arguments.
  c.environment = "";
  c.systemId = "";
  c.files.emplace_back("/logs/one.log");
  c.files.emplace_back("/logs/two.log");
  CrashReportInfo info(false);
  info.version = "1.2.3.4";
  info.productName = "Launcher";
  info.buildId = "2026Jul20141556";
  info.startupTime = "1780000000";
  info.releaseChannel = "rel";
  info.commandLine.push_back(crash_report_argument("/opt/KelvarnDL", true));
  info.commandLine.push_back(crash_report_argument("-config:a/password:t=x", false));
  info.commandLine.push_back(crash_report_argument("with space", false));
  start_reporting(std::move(c), std::move(info));

  CrashContext ctx{};
  // Overrides the configured "Exception". It has no bearing on --Hang, which follows ctx.hang and
  // so stays "0".
  ctx.crashType = "Hang";
  ASSERT_TRUE(write_crash_snapshot(ctx));
  Args got = recorded_argv(dir.path);
  ASSERT_FALSE(got.empty()) << "the stub did not run";

  std::string id = value_of(got, "--dump_id");
  EXPECT_TRUE(looks_like_dump_id(id)) << id;
  // The id is random, so it is taken from the result after its form was checked. The stub records
  // $0 as well, hence its own path at the front. The last argument holds a real backslash before
  // each quote.
  Args want = {stub, "--Version", "1.2.3.4", "--ProductName", "Launcher", "--D3DDriver", "<Unknown>", "--GPUVendor",
    "<Unknown>", "--BuildID", "2026Jul20141556", "--StartupTime", "1780000000", "--ReleaseChannel", "rel", "--Hang",
    "0", "--lang", "en-US", "--log", dir.file("launcher.log"), "--silent", "1", "--dump_id", id, "--dump_dir",
    dir.path, "--url", "https://a.example/submit", "--url", "https://b.example/submit", "--useragent", "KLV",
    "--crashtype", "Hang", "--uid", "0", "--file", "/logs/one.log", "--file", "/logs/two.log", "--",
    "/opt/KelvarnDL", "-config:a/password:t=<hidden>", "\\\"with space\\\""};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(path_exists(dir.file(id + ".dmp")));
}

TEST_F(SnapshotReport, OptionalPairsAppearWhenSet)
{
  CrashReportConfig c = stub_config(dir.path, stub);
  c.systemId = "sys-1";
  c.environment = "production";
  // The largest 64-bit value, 20 digits long, shows that the id is formatted as unsigned.
  c.userId = 18446744073709551615ull;
  CrashReportInfo info(false);
  info.comments = "it broke";
  info.productName = "Configured";
  start_reporting(std::move(c), std::move(info));

  CrashContext ctx{};
  ctx.hang = 1;
  ctx.productName = "FromContext";
  ASSERT_TRUE(write_crash_snapshot(ctx));
  Args got = recorded_argv(dir.path);
  ASSERT_FALSE(got.empty());
  auto channel = std::find(got.begin(), got.end(), "--ReleaseChannel");
  // Makes sure that two more arguments follow before they are read by index.
  ASSERT_LT(channel + 2, got.end());
  EXPECT_EQ(channel[1], "") << "an empty text is an empty argument";
  EXPECT_EQ(channel[2], "--Comments");
  EXPECT_EQ(value_of(got, "--Comments"), "it broke");
  EXPECT_EQ(value_of(got, "--Hang"), "1");
  EXPECT_EQ(value_of(got, "--ProductName"), "FromContext");
  // The context names no crash type, so the configured one is used.
  EXPECT_EQ(value_of(got, "--crashtype"), "Exception");
  EXPECT_EQ(value_of(got, "--systemid"), "sys-1");
  EXPECT_EQ(value_of(got, "--env"), "production");
  EXPECT_EQ(value_of(got, "--uid"), "18446744073709551615");
  EXPECT_EQ(std::find(got.begin(), got.end(), "--"), got.end()) << "no command line, no separator";
  EXPECT_EQ(std::find(got.begin(), got.end(), "--url"), got.end());
}

// The program and the 16 pairs that are written every time take 33 places. With no optional pair
// set, 222 of the 255 remain, enough for 111 files, "/f/0" to "/f/110". Once a pair has been
// refused nothing more is added, so the command line after the files is missing too.
TEST_F(SnapshotReport, ThreeHundredFilesStopAtTheTableSize)
{
  CrashReportConfig c = stub_config(dir.path, stub);
  for (int i = 0; i < 300; i++)
    c.files.emplace_back(("/f/" + std::to_string(i)).c_str());
  CrashReportInfo info(false);
  info.commandLine.push_back(crash_report_argument("/opt/KelvarnDL", true));
  start_reporting(std::move(c), std::move(info));
  ASSERT_TRUE(write_crash_snapshot(CrashContext{}));
  Args got = recorded_argv(dir.path);
  ASSERT_EQ(got.size(), 255u) << "255 arguments, then the terminator";
  EXPECT_EQ(got[got.size() - 2], "--file") << "pairs stay whole";
  EXPECT_EQ(std::find(got.begin(), got.end(), "--"), got.end());
}

TEST_F(SnapshotReport, SnapshotWrapperFillsTheContextAndHooksSeeIt)
{
  // Static because the hooks are plain function pointers, and a lambda converts to one only when
  // it captures nothing.
  static CrashContext seen;
  static int calls;
  calls = 0;
  CrashReportConfig c = stub_config(dir.path, "");
  c.afterDumpAlways = [](CrashContext *ctx) {
    seen = *ctx;
    calls++;
    return true;
  };
  c.filter = [](CrashContext *) {
    // Adding 100 lets one number tell the hooks apart: exactly 1 means the other hook ran once and
    // the filter not at all.
    calls += 100;
    return true;
  };
  start_reporting(std::move(c));
  // A named array, because the context carries the file name as an address and the check below
  // compares addresses, not text.
  static const char file[] = "src/watchdog.cpp";
  ASSERT_TRUE(write_crash_snapshot(true, "watchdog fired", file, 77));
  EXPECT_EQ(calls, 1) << "the filter runs for crashes only";
  EXPECT_EQ(seen.hang, 1);
  EXPECT_EQ(seen.snapshot, 1);
  EXPECT_EQ(seen.dumpSucceeded, 1);
  EXPECT_STREQ(seen.exceptionText, "watchdog fired");
  EXPECT_EQ(seen.callerValue2, uint64_t(uintptr_t(file)));
  EXPECT_EQ(seen.callerValue3, 77u);
  // The hook got its own look at the context through the copy in seen; the live one no longer
  // holds the snapshot's values.
  EXPECT_EQ(get_crash_report_config()->context.snapshot, 0) << "the context is cleared after the callback";
  ASSERT_EQ(crash_dump_files(dir.path).size(), 1u);
  std::string dump = read_file(crash_dump_files(dir.path)[0]);
  EXPECT_NE(dump.find("signal: 0 snapshot"), std::string::npos);
  EXPECT_NE(dump.find("backtrace:"), std::string::npos);
  EXPECT_FALSE(path_exists(dir.file("argv"))) << "no reporter path, nothing started";
}

// The dump folder does not exist, so writing the dump fails. The reporter is started regardless,
// and only the return value and dumpSucceeded tell of the failure.
TEST_F(SnapshotReport, FailedDumpStillStartsTheReporterAndTellsTheHooks)
{
  static int succeeded;
  // Neither 0 nor 1, so a 0 afterwards proves that the hook was called.
  succeeded = -1;
  CrashReportConfig c = stub_config(dir.file("missing/deeper"), stub);
  c.afterDumpNotSilent = [](CrashContext *ctx) {
    succeeded = ctx->dumpSucceeded;
    return true;
  };
  start_reporting(std::move(c));
  EXPECT_FALSE(write_crash_snapshot(CrashContext{}));
  EXPECT_EQ(succeeded, 0);
  EXPECT_FALSE(recorded_argv(dir.path).empty());
}

TEST(CrashReportOff, SnapshotAndSettersDoNothing)
{
  // Called first so that the result does not depend on earlier tests; it must also be harmless
  // when reporting is already off.
  shutdown_crash_reporting();
  EXPECT_FALSE(is_crash_reporting_enabled());
  EXPECT_FALSE(write_crash_snapshot(CrashContext{}));
  // With no configuration to change, the setters must return without effect and must not create
  // one.
  set_crash_report_uid(5);
  add_file_to_report("x");
  EXPECT_EQ(get_crash_report_config(), nullptr);
}
} // namespace
