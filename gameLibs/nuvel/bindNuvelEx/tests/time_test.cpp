// The module "tarsk.time": date tables in UTC and local time, strftime in
// local time whatever the process locale, and the clocks.
#include "moduleTestSupport.h"

#include <testing/envScope.h>
#include <testing/germanLocale.h>

#include <ctime>
#include <thread>

namespace
{
// TZ for one scope, the C library told at both ends.
struct TzScope
{
  // The member env is initialized before this body runs, so tzset() already reads the new TZ.
  explicit TzScope(const char *tz) : env("TZ", tz) { tzset(); }
  ~TzScope() { tzset(); }
  EnvScope env;
};

class TimeModuleTest : public ModuleBindingTest
{
};

TEST_F(TimeModuleTest, UtcTablesAndBack)
{
  // The timestamp is pasted in as script text, and reduce joins the seven fields with slashes in
  // the order listed, so one string compare checks them all.
  const char *fields = "let t = tarsk_time.unixtime_to_utc_timetbl(%s); "
                       "return [t.year, t.month, t.day, t.hour, t.min, t.sec, t.dayOfWeek].reduce(@(a, b) a + \"/\" + b)";
  auto table = [&](const char *ts) {
    char src[512];
    std::snprintf(src, sizeof src, fields, ts);
    return run(src);
  };
  // Months count from 0 while days count from 1, and dayOfWeek counts from Sunday as 0: time 0 is
  // Thursday, January 1, hence 0/1 and 4. The next value is February 29, 2000, a Tuesday, hence
  // 1/29 and 2.
  EXPECT_EQ(table("0"), "1970/0/1/0/0/0/4");
  EXPECT_EQ(table("951782400"), "2000/1/29/0/0/0/2");
  // A field that is missing, null or a string counts as its default, the start of the year or day.
  // Floats are truncated: day 5.9 and hour 1.5 give four days and one hour past 946684800, which
  // is 349200 seconds more. Month 12 of 1999 rolls over into January 2000.
  expectResults({
    {"return tarsk_time.utc_timetbl_to_unixtime({})", "0"},
    {"return tarsk_time.utc_timetbl_to_unixtime({year = 2000})", "946684800"},
    {"return tarsk_time.utc_timetbl_to_unixtime({year = 2000, day = \"5\"})", "946684800"},
    {"return tarsk_time.utc_timetbl_to_unixtime({year = 2000, day = 5.9, hour = 1.5})", "947034000"},
    {"return tarsk_time.utc_timetbl_to_unixtime({year = 1999, month = 12})", "946684800"},
    {"return tarsk_time.utc_timetbl_to_unixtime({year = 2000, month = null})", "946684800"},
    {"let keys = []; foreach (k, _ in tarsk_time.unixtime_to_utc_timetbl(0)) keys.append(k); keys.sort(); "
     "return \",\".join(keys)",
     "day,dayOfWeek,hour,min,month,sec,year"},
  });
  // Round trips over a range of times (1900 to 2100, leap days and
  // centuries among them): the first time that does not come back, or ok.
  EXPECT_EQ(run("let m = tarsk_time; for (local t = -2208988800; t < 4102444800; t += 86399 * 37 + 13)"
                " if (m.utc_timetbl_to_unixtime(m.unixtime_to_utc_timetbl(t)) != t) return t; return \"ok\""),
            "ok");
  // rfind with position 0 can match at the start only, so this asks for an error without fixing
  // its wording.
  EXPECT_EQ(run("return tarsk_time.unixtime_to_utc_timetbl(\"0\")").rfind("error: ", 0), 0u);
}

TEST_F(TimeModuleTest, LocalTimeFollowsTheZone)
{
  {
    // New York is five hours behind UTC at time 0, so the local date is still December 31, 1969,
    // at 19:00.
    TzScope tz("America/New_York");
    EXPECT_EQ(run("return tarsk_time.format_unixtime(\"%Y\", 0)"), "1969");
    EXPECT_EQ(run("let t = tarsk_time.unixtime_to_local_timetbl(0); return t.year + \"/\" + t.hour"), "1969/19");
    // Month 6 is July, 181 days into 1970, which is 15638400 seconds. Local midnight comes four
    // hours later than midnight in UTC.
    EXPECT_EQ(run("return tarsk_time.local_timetbl_to_unixtime({year = 1970, month = 6, day = 1})"),
              std::to_string(15638400 + 4 * 3600)) << "summer time (UTC-4) applies";
  }
  {
    TzScope tz("UTC");
    EXPECT_EQ(run("return tarsk_time.format_unixtime(\"%Y\", 0)"), "1970");
    EXPECT_EQ(run("return tarsk_time.local_timetbl_to_unixtime({year = 1970, month = 6, day = 1})"), "15638400");
  }
  {
    TzScope tz("Asia/Tokyo");
    EXPECT_EQ(run("return tarsk_time.format_unixtime(\"%Y-%m-%d %H\", 0)"), "1970-01-01 09");
  }
}

TEST_F(TimeModuleTest, FormattingIgnoresTheProcessLocaleAndStaysInItsBuffer)
{
  // This zone puts time 0 on a Wednesday in December, whose short names differ in German, so a
  // locale leak would show.
  TzScope tz("America/New_York");
  {
    GERMAN_LOCALE_OR_RETURN(german, LC_ALL);
    EXPECT_EQ(run("return tarsk_time.format_unixtime(\"%Y\", 0)"), "1969");
    EXPECT_EQ(run("return tarsk_time.format_unixtime(\"%a %b %d %Y\", 0)"), "Wed Dec 31 1969");
  }
  // The longest result that comes back is 63 characters. One more gives an empty string, not a
  // shortened text.
  EXPECT_EQ(bindnuvel::format_unixtime(std::string(63, 'x').c_str(), 0), std::string(63, 'x'));
  EXPECT_EQ(bindnuvel::format_unixtime(std::string(64, 'x').c_str(), 0), "");
  EXPECT_EQ(bindnuvel::format_unixtime(std::string(200, 'y').c_str(), 0), "");
  // The limit applies to the output: this format is half as long as the text it expands to.
  EXPECT_EQ(bindnuvel::format_unixtime("%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y", 0), "") << "68 characters";
  EXPECT_EQ(run("return tarsk_time.format_unixtime(5, 0)"), "error: Wrong argument type, expected 'string', got 'integer'");
}

TEST_F(TimeModuleTest, Clocks)
{
  EXPECT_EQ(run("let a = tarsk_time.ref_time_ticks(); let b = tarsk_time.ref_time_ticks(); return b >= a && a > 0"),
            "true");
  // The tick value goes out to the host and back in as a script global, so that the sleep falls
  // between the two readings.
  Sqglue::Object ticks = eval("return tarsk_time.ref_time_ticks()");
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  expose("tick", ticks);
  int usec = std::stoi(run("return tarsk_time.get_time_usec(tick)"));
  // sleep_for waits at least the time asked, which gives the lower bound. The upper one is loose
  // so that a busy machine still passes.
  EXPECT_GE(usec, 1000);
  EXPECT_LT(usec, 5000000);
  EXPECT_EQ(run("let m = tarsk_time.get_time_msec(); return typeof m"), "integer");
  int64_t now = std::stoll(run("return tarsk_time.get_local_unixtime()"));
  // std::time has no zone offset, so an answer shifted by one would miss by far more than these
  // five seconds, which allow for the time between the two reads.
  EXPECT_NEAR(double(now), double(std::time(nullptr)), 5.0);
  EXPECT_EQ(run("return tarsk_time.get_time_usec(\"x\")"), "error: Wrong argument type, expected 'integer', got 'string'");
}
} // namespace
