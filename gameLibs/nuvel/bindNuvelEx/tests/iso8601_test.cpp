// The ISO-8601 parser and formatter and the module "tarsk.iso8601".
#include "moduleTestSupport.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Milliseconds of a UTC date-time, from the C library.
int64_t utc_msec(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
  // tm_year counts from 1900 and tm_mon from 0, hence the two subtractions. timegm reads the
  // fields as UTC, so the machine's time zone can't shift the expected values.
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  return int64_t(timegm(&tm)) * 1000 + ms;
}

// Parsed from an exact-size copy, so a read past the text is caught.
int64_t parse(const std::string &text)
{
  std::unique_ptr<char[]> buf(new char[text.size() + 1]);
  // No terminator is written after the text, so the parser has to go by the length it is given.
  std::memcpy(buf.get(), text.data(), text.size());
  return iso8601_parse_msec(buf.get(), text.size());
}

// A result of 0 means refused, so the epoch itself can't be told from bad text, and times before
// it are refused too. "1970T07+0920" is 07:00 less 9:20, which is 2:20 before the epoch, while
// 09:20:00.001 at +09:20 is accepted as 1.
TEST(Iso8601Test, ParsesTheAcceptedFormsAndRefusesTheRest)
{
  // One instant that many rows spell differently or shift from. An offset is subtracted to get
  // UTC: 10:30 at +05 is 05:30 UTC, five hours before jan2, and 10:30 at -0130 is 90 minutes after
  // it.
  const int64_t jan2 = utc_msec(2024, 1, 2, 10, 30, 0);
  struct Case
  {
    const char *text;
    int64_t msec; // 0: refused
  } cases[] = {
    {"2024-02-29T12:30:45.123+02:00", utc_msec(2024, 2, 29, 10, 30, 45, 123)},
    {"20240102T103000Z", jan2},
    {"2024-01-02T10:30:00Z", jan2},
    {"2024-01-02T10:30Z", jan2},
    {"20240102T10:30:00Z", jan2},
    {"20240102T1030", jan2},
    {"2024", utc_msec(2024, 1, 1, 0, 0, 0)},
    {"2024-05", utc_msec(2024, 5, 1, 0, 0, 0)},
    {"2024-05T08", utc_msec(2024, 5, 1, 8, 0, 0)},
    {"2024T10", utc_msec(2024, 1, 1, 10, 0, 0)},
    {"2024-01-02T23:59:60Z", utc_msec(2024, 1, 2, 23, 59, 59, 999)},
    {"2024-01-02T23:59:60.5Z", utc_msec(2024, 1, 2, 23, 59, 59, 999)},
    {"2024-01-02T10:30:00.1Z", jan2 + 100},
    {"2024-01-02T10:30:00,123456Z", jan2 + 123},
    {"2024-01-02T10:30:00.999999999", jan2 + 999},
    {"2024-01-02T10:30+05", jan2 - 5 * 3600000},
    {"2024-01-02T10:30-0130", jan2 + 90 * 60000},
    {"2024-01-02T10:30+14:00", jan2 - 14 * 3600000},
    {"2000-02-29", utc_msec(2000, 2, 29, 0, 0, 0)},
    // Refused.
    {"2023-02-29", 0},
    {"1900-02-29", 0},
    {"202405", 0},
    {"202405T10", 0},
    {"2024-01-02T10:3000Z", 0},
    {"20240102T1030:00", 0},
    {"2024-01-02T24:00:00Z", 0},
    {"2024-01-02T10:60Z", 0},
    {"2024-01-02T10:30:61Z", 0},
    {"2024-01-02T10:30+15:00", 0},
    {"2024-01-02T10:30+05:", 0},
    {"2024-01-02T10:30+05:6", 0},
    {"2024-01-02T10:30+05:60", 0},
    {"2024-01-02T10:30Zx", 0},
    {"2024-01-02T10:30.5Z", 0},
    {"2024-01-02T10:30:00.Z", 0},
    {"2024-01-02t10:30Z", 0},
    {"2024-01-02 10:30Z", 0},
    {"2024-01-02T10:30z", 0},
    {"2024-13", 0},
    {"2024-00-10", 0},
    {"2024-01-32", 0},
    {"2024-", 0},
    {"2024-T10", 0},
    {"2024-1", 0},
    {"2024T", 0},
    {"2024-01-02T", 0},
    {"202", 0},
    {"", 0},
    {"x024", 0},
    {"1969-12-31T23:59:59Z", 0},
    {"1969-12-31T23:00:00-02:00", 0},
    {"1970-01-01T07:00+09:20", 0},
    {"1970T07+0920", 0},
    {"1970-01-01T00:00:00.500+00:01", 0},
    {"1970-01-01T09:20:00.001+09:20", 1},
    {"1970-01-01T00:00:00Z", 0},
    {"1970-01-01T00:00:00.001Z", 1},
  };
  // Second 60 is accepted but held at 23:59:59.999, whatever fraction follows it, so it never
  // spills into the next day. Fraction digits past the third are cut, not rounded: .999999999
  // gives 999 ms.
  for (const Case &c : cases)
    EXPECT_EQ(parse(c.text), c.msec) << c.text;
  EXPECT_EQ(iso8601_parse_msec("2024-05"), utc_msec(2024, 5, 1, 0, 0, 0));
}

// Whole seconds are written without a fraction, other values with three digits (7 ms gives .007),
// and negative times come out as the epoch.
TEST(Iso8601Test, FormatsInUtc)
{
  struct Case
  {
    int64_t msec;
    const char *text;
  } cases[] = {
    {1500, "1970-01-01T00:00:01.500Z"},
    {1000, "1970-01-01T00:00:01Z"},
    {-5, "1970-01-01T00:00:00Z"},
    {0, "1970-01-01T00:00:00Z"},
    {utc_msec(2024, 2, 29, 10, 30, 45, 7), "2024-02-29T10:30:45.007Z"},
    {INT64_MAX, "292278994-08-17T07:12:55.807Z"},
  };
  for (const Case &c : cases)
  {
    // The longest text here, for INT64_MAX, takes 29 characters and a terminator because its year
    // has nine digits.
    char buf[64];
    iso8601_format_msec(c.msec, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.msec;
  }
  // Eight bytes leave room for seven characters and the terminator, so the text is cut, not
  // overrun or dropped.
  char small[8];
  iso8601_format_msec(1500, small, sizeof small);
  EXPECT_STREQ(small, "1970-01");
}

class Iso8601ModuleTest : public ModuleBindingTest
{
};

TEST_F(Iso8601ModuleTest, ScriptsParseAndFormat)
{
  // Scripts get null where the C++ parser answers 0. The unix_time calls work in whole seconds, so
  // 1500 ms parses to 1 and 45.999 comes back as 45. Seconds too large to hold as milliseconds are
  // clamped to the INT64_MAX time.
  expectResults({
    {"return tarsk_iso8601.parse_msec(\"1970-01-01T00:00:01.500Z\")", "1500"},
    {"return tarsk_iso8601.parse_unix_time(\"1970-01-01T00:00:01.500Z\")", "1"},
    {"return tarsk_iso8601.parse_msec(\"1970-01-01T00:00:00Z\")", "null"},
    {"return tarsk_iso8601.parse_unix_time(\"2023-02-29\")", "null"},
    {"return tarsk_iso8601.format_msec(1500)", "1970-01-01T00:00:01.500Z"},
    {"return tarsk_iso8601.format_unix_time(1)", "1970-01-01T00:00:01Z"},
    {"return tarsk_iso8601.format_unix_time(tarsk_iso8601.parse_unix_time(\"2024-02-29T12:30:45.999Z\"))",
     "2024-02-29T12:30:45Z"},
    {"return tarsk_iso8601.format_unix_time(0x7fffffffffffffff)", "292278994-08-17T07:12:55.807Z"},
    {"return tarsk_iso8601.format_unix_time(-0x7fffffffffffffff)", "1970-01-01T00:00:00Z"},
  });
  // Only the "error: " prefix is compared, so the wording after it may change.
  for (const char *src : {"return tarsk_iso8601.parse_msec(5)", "return tarsk_iso8601.format_msec(\"1\")",
                          "return tarsk_iso8601.parse_msec()"})
    EXPECT_EQ(run(src).rfind("error: ", 0), 0u) << src << ": " << run(src);
}
} // namespace
