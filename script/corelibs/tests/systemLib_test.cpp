// The system and date-time libraries and __argv: environment variables,
// the shell's wait status, remove and rename on real files, broken-down
// dates in UTC and in a set time zone, and the processor clock.
#include "libTestSupport.h"

#include <testing/envScope.h>
#include <testing/testDir.h>

#include <ctime>

namespace
{
using SystemTest = CoreLibTest;

TEST_F(SystemTest, GetenvAndSetenv)
{
  EnvScope unset("KELVARN_SQ_TEST_VAR", nullptr);
  EXPECT_EQ(call("getenv", {S("KELVARN_SQ_TEST_VAR")}), "null");
  EXPECT_EQ(call("setenv", {S("KELVARN_SQ_TEST_VAR"), S("one two")}), "null");
  EXPECT_EQ(call("getenv", {S("KELVARN_SQ_TEST_VAR")}), "\"one two\"");
  EXPECT_EQ(call("setenv", {S("KELVARN_SQ_TEST_VAR"), S("")}), "null");
  EXPECT_EQ(call("getenv", {S("KELVARN_SQ_TEST_VAR")}), "\"\"") << "replaced";
  EXPECT_STREQ(getenv("KELVARN_SQ_TEST_VAR"), "");

  EXPECT_EQ(call("setenv", {S("BAD=NAME"), S("x")}), "error: setenv() failed");
  EXPECT_EQ(call("setenv", {S(""), S("x")}), "error: setenv() failed");
  EXPECT_EQ(call("getenv", {I(1)}).rfind("error: parameter 1 of 'getenv' has an invalid type 'integer'", 0), 0u);
}

TEST_F(SystemTest, SystemAnswersTheWaitStatus)
{
  EXPECT_EQ(call("system", {S("exit 0")}), "0");
  EXPECT_EQ(call("system", {S("exit 1")}), "256");
  EXPECT_EQ(call("system", {S("exit 3")}), "768");
  EXPECT_EQ(call("system", {S("kelvarn-no-such-command-xyz 2>/dev/null")}), "32512");
  EXPECT_EQ(call("system", {I(1)}).rfind("error: parameter 1 of 'system' has an invalid type 'integer'", 0), 0u);
}

TEST_F(SystemTest, RemoveAndRenameActOnTheExactName)
{
  TempDir dir;
  const std::string a = dir.file("file.txt"), b = dir.file("moved.txt"), upper = dir.file("FILE.txt");
  write_file(a, "x");
  EXPECT_EQ(call("rename", {S(upper), S(b)}), "error: rename() failed") << "case counts";
  EXPECT_EQ(call("rename", {S(a), S(b)}), "null");
  EXPECT_FALSE(path_exists(a));
  EXPECT_TRUE(path_exists(b));
  EXPECT_EQ(call("remove", {S(a)}), "error: remove() failed");
  EXPECT_EQ(call("rename", {S(a), S(b)}), "error: rename() failed");
  EXPECT_EQ(call("remove", {S(dir.file("MOVED.txt"))}), "error: remove() failed");
  EXPECT_TRUE(path_exists(b));
  EXPECT_EQ(call("remove", {S(b)}), "null");
  EXPECT_FALSE(path_exists(b));
}

TEST_F(SystemTest, DateInUtcAndLocalTime)
{
  EXPECT_EQ(call("date", {I(0), I('u')}),
            "{\"day\": 1, \"hour\": 0, \"min\": 0, \"month\": 0, "
            "\"sec\": 0, \"wday\": 4, \"yday\": 0, \"year\": 1970}")
      << "1970-01-01, a Thursday";
  EXPECT_EQ(call("date", {I(951782400 + 3 * 3600 + 4 * 60 + 5), I('u')}),
            "{\"day\": 29, \"hour\": 3, \"min\": 4, \"month\": 1, "
            "\"sec\": 5, \"wday\": 2, \"yday\": 59, \"year\": 2000}")
      << "2000-02-29, a leap day";
  {
    EnvScope tz("TZ", "Europe/Berlin");
    tzset();
    const struct
    {
      Args args;
      const char *hour;
    } cases[] = {{{I(0), I(0)}, "1"},     {{I(0), I('l')}, "1"}, {{I(0)}, "1"},
                 {{I(0), I('u')}, "0"},   {{I(962409600), I('x')}, "2"}};
    for (const auto &c : cases)
    {
      SQObjectPtr res;
      ASSERT_TRUE(invoke("date", c.args, res)) << lastError();
      SQObjectPtr hour;
      ASSERT_TRUE(res.val.pTable->Get(str("hour"), hour));
      EXPECT_EQ(render(hour), c.hour) << render(c.args.back());
    }
  }
  tzset();

  // Now, in local time.
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  SQObjectPtr res, year;
  ASSERT_TRUE(invoke("date", {}, res)) << lastError();
  ASSERT_TRUE(res.val.pTable->Get(str("year"), year));
  EXPECT_EQ(year.val.nInteger, local.tm_year + 1900);

  EXPECT_EQ(call("date", {I(INT64_MAX), I('u')}), "error: crt api failure");
  EXPECT_EQ(call("date", {S("0")}).rfind("error: parameter 1 of 'date' has an invalid type 'string'", 0), 0u);
}

TEST_F(SystemTest, TimeAndClock)
{
  SQObjectPtr t;
  const time_t before = time(nullptr);
  ASSERT_TRUE(invoke("time", {}, t));
  ASSERT_EQ(t.tag, OT_INTEGER);
  EXPECT_GE(t.val.nInteger, before);
  EXPECT_LE(t.val.nInteger, time(nullptr));

  SQObjectPtr c1, c2;
  ASSERT_TRUE(invoke("clock", {}, c1));
  ASSERT_EQ(c1.tag, OT_FLOAT);
  const clock_t start = clock();
  volatile double sink = 0;
  while (clock() - start < CLOCKS_PER_SEC / 20)
    sink = sink + 1;
  ASSERT_TRUE(invoke("clock", {}, c2));
  EXPECT_GT(c2.val.fFloat, c1.val.fFloat);
  EXPECT_NEAR(c2.val.fFloat, float(clock()) / CLOCKS_PER_SEC, 0.05f);

  // Its value changes between calls: not pure, so never folded or memoized.
  SQObjectPtr fn = global("clock");
  EXPECT_FALSE(sq_isfunctionpure(&fn));
  EXPECT_FALSE(fn.val.pNativeClosure->fastcall);
}

TEST_F(SystemTest, CommandLineArgumentsBecomeArgv)
{
  const SQChar *argv[] = {"prog", "--flag", "", "ünïcode"};
  ASSERT_EQ(sqstd_register_command_line_args(v, 4, argv), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(render(global("__argv")), "[\"prog\", \"--flag\", \"\", \"ünïcode\"]");
  ASSERT_EQ(sqstd_register_command_line_args(v, 0, nullptr), SQ_OK);
  EXPECT_EQ(render(global("__argv")), "[]") << "replaced";
}
} // namespace
