/*
 * Checks the texts of a crash report and the configuration that holds them, without causing a
 * crash. Two tables feed the build id and command-line argument functions directly. The
 * ReportingOn fixture starts reporting with known values, changes them through the public setters
 * and reads them back from the live configuration. That configuration is shared by the whole
 * process, so each start is paired with a shutdown. The last test follows one start and shutdown
 * and looks at signal handlers and the alternate stack.
 */
#include "crashTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{
struct BuildIdCase
{
  const char *date;
  const char *time;
  const char *id; // "" when refused
};

class BuildId : public testing::TestWithParam<BuildIdCase>
{};

TEST_P(BuildId, FromDateAndTime)
{
  // Starts with other text so that a refusal has to clear it, not just leave it alone.
  char out[32] = "junk";
  bool ok = make_crash_report_build_id(GetParam().date, GetParam().time, out);
  EXPECT_EQ(ok, *GetParam().id != 0);
  EXPECT_STREQ(out, GetParam().id);
}

// The day " 3" must become "03". The refused rows have an unknown month, dashes where colons
// belong, and a date of 9 characters instead of 11.
INSTANTIATE_TEST_SUITE_P(Table, BuildId,
  testing::Values(BuildIdCase{"Jul 20 2026", "14:15:56", "2026Jul20141556"},
    BuildIdCase{"Feb  3 2027", "01:02:03", "2027Feb03010203"}, BuildIdCase{"Foo 20 2026", "14:15:56", ""},
    BuildIdCase{"Jul 20 2026", "14-15-56", ""}, BuildIdCase{"Jul 20 26", "14:15:56", ""}));

TEST(CrashReportInfo, DefaultsOrNothing)
{
  CrashReportInfo empty(false);
  EXPECT_FALSE(empty.version.hasText() || empty.productName.hasText() || empty.buildId.hasText() ||
               empty.startupTime.hasText() || empty.releaseChannel.hasText() || empty.comments.hasText());
  EXPECT_TRUE(empty.commandLine.empty());

  long long before = time(nullptr);
  CrashReportInfo filled(true);
  EXPECT_STREQ(filled.version.str(), "0.0.0.0");
  EXPECT_STREQ(filled.productName.str(), "Unknown");
  EXPECT_STREQ(filled.releaseChannel.str(), "rel");
  EXPECT_FALSE(filled.comments.hasText());
  // Four digits of year, three letters of month, two digits of day and six of time make 15.
  EXPECT_EQ(filled.buildId.length(), 15u);
  long long started = std::stoll(filled.startupTime.str());
  EXPECT_GE(started, before);
  // The minute allows for a slow machine between the two clock readings.
  EXPECT_LE(started, before + 60);
}

struct ArgCase
{
  const char *in;
  bool first;
  const char *out;
};

class ReportArgument : public testing::TestWithParam<ArgCase>
{};

TEST_P(ReportArgument, QuotesSpacesAndHidesSecrets)
{
  EXPECT_STREQ(crash_report_argument(GetParam().in, GetParam().first).str(), GetParam().out);
}

// The first argument keeps its blanks unquoted. Hiding comes before quoting, so a blank inside a
// hidden value does not count: the row with "a b" is quoted for the blank in its visible part. In
// "login:u=a=b" everything after the first '=' goes, and "pass" alone is no mark.
INSTANTIATE_TEST_SUITE_P(Table, ReportArgument,
  testing::Values(ArgCase{"/Apps/My Launcher/KelvarnDL", true, "/Apps/My Launcher/KelvarnDL"},
    ArgCase{"plain", false, "plain"}, ArgCase{"two words", false, "\\\"two words\\\""},
    ArgCase{"-config:a/password:t=x", false, "-config:a/password:t=<hidden>"},
    ArgCase{"-config:login:name=me@example.com", false, "-config:login:name=<hidden>"},
    ArgCase{"-config:login:u=a=b", false, "-config:login:u=<hidden>"},
    // Without '=' the value follows the mark itself, and is hidden all the same.
    ArgCase{"--password:secret", false, "--password:<hidden>"},
    ArgCase{"-config:a/PassWord:t=x", false, "-config:a/PassWord:t=<hidden>"},
    ArgCase{"-config:a b/password:t=x y", false, "\\\"-config:a b/password:t=<hidden>\\\""},
    ArgCase{"-config:x/pass:t=x", false, "-config:x/pass:t=x"}));

class ReportingOn : public testing::Test
{
protected:
  void SetUp() override
  {
    // Built with false, so every text not set here is empty and the tests see no defaults.
    CrashReportInfo info(false);
    info.productName = "First";
    info.version = "1.0";
    start_reporting(stub_config(dir.path, ""), std::move(info));
  }
  // Ends reporting so that the next test does not start with this configuration.
  void TearDown() override { shutdown_crash_reporting(); }
  std::vector<std::string> files() const
  {
    std::vector<std::string> out;
    for (const MemString &f : get_crash_report_config()->files)
      out.push_back(f.str());
    return out;
  }
  TempDir dir;
};

// A single quote character is both first and last, yet it must stay; two of them are a pair and
// leave an empty name, which is still listed.
TEST_F(ReportingOn, FilesLoseQuotesOnlyWhenBothEndsHaveOne)
{
  for (const char *p : {"\"/a b/c.log\"", "\"one-sided", "trailing\"", "\"", "\"\"", "", "plain"})
    add_file_to_report(p);
  EXPECT_EQ(files(), (std::vector<std::string>{"/a b/c.log", "\"one-sided", "trailing\"", "\"", "", "plain"}));
  // "plain" is already listed. After this second add, one removal must leave no copy of it, and
  // removing an unknown name changes nothing.
  add_file_to_report("plain");
  remove_file_from_report("plain");
  remove_file_from_report("absent");
  EXPECT_EQ(files(), (std::vector<std::string>{"/a b/c.log", "\"one-sided", "trailing\"", "\"", ""}));
}

// An empty text in the update means "no change": the version is replaced, the product name stays.
TEST_F(ReportingOn, UpdateKeepsOldTextsOverEmptyOnes)
{
  CrashReportInfo update(false);
  update.version = "2.0";
  update.commandLine.push_back(MemString("ignored"));
  update_crash_report_info(update);
  const CrashReportInfo &now = get_crash_report_config()->info;
  EXPECT_STREQ(now.productName.str(), "First");
  EXPECT_STREQ(now.version.str(), "2.0");
  EXPECT_TRUE(now.commandLine.empty()) << "the command line is not copied";
}

TEST_F(ReportingOn, SettersFillTheConfiguration)
{
  set_crash_report_uid(42);
  set_crash_report_lang("de-DE");
  set_crash_report_env("test");
  // A null vendor has to end up as an empty text.
  set_crash_report_gpu("drv", nullptr);
  const CrashReportConfig *c = get_crash_report_config();
  EXPECT_EQ(c->userId, 42u);
  EXPECT_STREQ(c->language.str(), "de-DE");
  EXPECT_STREQ(c->environment.str(), "test");
  EXPECT_STREQ(c->gpuDriver.str(), "drv");
  EXPECT_STREQ(c->gpuVendor.str(), "");
}

// Uses SIGFPE, which is never raised here, to watch the handler being replaced and put back.
TEST(CrashReportInit, TakesTheCallersObjectsAndShutdownRestoresEarlierHandlers)
{
  struct sigaction mine{};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  struct sigaction saved{};
  ASSERT_EQ(sigaction(SIGFPE, &mine, &saved), 0);

  TempDir dir;
  CrashReportConfig config = stub_config(dir.path, "/nowhere");
  config.urls.emplace_back("u");
  CrashReportInfo info(true);
  init_crash_reporting(info, config);
  EXPECT_TRUE(is_crash_reporting_enabled());
  // Both objects are taken by reference and left emptied, their contents now in the live
  // configuration. A caller must not go on using them as a source.
  EXPECT_FALSE(config.reporterPath.hasText());
  EXPECT_TRUE(config.urls.empty());
  EXPECT_FALSE(info.productName.hasText());
  EXPECT_STREQ(get_crash_report_config()->info.productName.str(), "Unknown");
  EXPECT_STREQ(get_crash_report_config()->reporterPath.str(), "/nowhere");

  struct sigaction during{};
  sigaction(SIGFPE, nullptr, &during);
  EXPECT_NE(during.sa_handler, mine.sa_handler);
  // A handler for a stack overflow cannot run on the full stack: it needs this flag and an
  // alternate stack, which sigaltstack reports for the calling thread.
  EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
  stack_t ss{};
  ASSERT_EQ(sigaltstack(nullptr, &ss), 0);
  EXPECT_FALSE(ss.ss_flags & SS_DISABLE) << "the handler needs an alternate stack";

  shutdown_crash_reporting();
  EXPECT_FALSE(is_crash_reporting_enabled());
  struct sigaction after{};
  sigaction(SIGFPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  // Puts back what was there before the test, as the handler table belongs to the whole process.
  sigaction(SIGFPE, &saved, nullptr);
}
} // namespace
