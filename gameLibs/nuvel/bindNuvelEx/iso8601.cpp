// The ISO-8601 parser and formatter of "tarsk.iso8601". The parser reads
// outside text: it never reads past the given length and takes only the
// forms listed in the header.
#include <bindNuvelEx/iso8601.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
// Reads two digits at p (both before end); false otherwise.
bool two_digits(const char *p, const char *end, int &out)
{
  // The length is tested first, so neither character is read past the end.
  if (end - p < 2 || p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
    return false;
  out = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

bool is_zone_start(char c) { return c == 'Z' || c == '+' || c == '-'; }

// The defaults stand for whatever the text leaves out: "2024" alone means 2024-01-01 at midnight
// UTC.
struct Fields
{
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0, offset = 0;
};

// The date after the year; p stands just past the year and moves to the
// end of the date.
bool parse_date(const char *&p, const char *end, const char *text, Fields &f)
{
  if (p == end || *p == 'T')
    return true;
  if (*p == '-')
  {
    // The sixth character would be the month's first digit.
    if (end - text < 6 || text[5] == 'T' || !two_digits(p + 1, end, f.month))
      return false;
    p += 3;
    // A year and month may stand alone, as in "2024-05". The month is checked here because this
    // return skips the full date check below.
    if (p == end || *p == 'T')
      return f.month >= 1 && f.month <= 12;
    if (*p != '-' || !two_digits(p + 1, end, f.day))
      return false;
    p += 3;
  }
  else if (*p >= '0' && *p <= '9')
  {
    // Without dashes both month and day are required: "20240517" passes, "202405" does not.
    if (!two_digits(p, end, f.month) || !two_digits(p + 2, end, f.day))
      return false;
    p += 4;
  }
  else
    return false;
  return iso8601_is_valid_date(f.year, f.month, f.day);
}

// The time after "T", with its zone; must end the text.
bool parse_time(const char *p, const char *end, Fields &f)
{
  if (!two_digits(p, end, f.hour) || f.hour > 23)
    return false;
  p += 2;
  // Ends the parse at any permitted stopping point: either nothing is left or a zone takes up all
  // the rest.
  auto rest = [&]() { return p == end || (is_zone_start(*p) && iso8601_parse_zone(&p, end, &f.offset)); };
  if (p == end || is_zone_start(*p))
    return rest();
  // The first separator settles the style for the whole time, so "12:30:45" and "123045" pass but
  // "12:3045" and "1230:45" do not.
  bool extended = *p == ':';
  if (extended)
    ++p;
  if (!two_digits(p, end, f.minute) || f.minute > 59)
    return false;
  p += 2;
  if (p == end || is_zone_start(*p))
    return rest();
  if (extended != (*p == ':'))
    return false;
  if (extended)
    ++p;
  // Second 60 is let through for leap seconds.
  if (!two_digits(p, end, f.second) || f.second > 60)
    return false;
  p += 2;
  bool leap = f.second == 60;
  // The output has no second 60, so it becomes the last millisecond of second 59. A fraction after
  // it is still checked for form, but its value is dropped.
  if (leap)
    f.second = 59, f.msec = 999;
  if (p != end && (*p == '.' || *p == ','))
  {
    ++p;
    const char *digits = p;
    int ms = 0, weight = 100;
    // The weight runs 100, 10, 1 and then 0, so ".5" gives 500 and ".1234" gives 123: digits past
    // the third are accepted without effect, and no length of them can overflow.
    for (; p != end && *p >= '0' && *p <= '9'; ++p, weight /= 10)
      ms += (*p - '0') * weight;
    // A point or comma needs at least one digit after it.
    if (p == digits)
      return false;
    if (!leap)
      f.msec = ms;
  }
  return rest();
}
} // namespace

bool iso8601_is_valid_date(int year, int month, int day)
{
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Has to come before the table lookup, which uses month - 1 as its index.
  if (month < 1 || month > 12 || day < 1)
    return false;
  // Every fourth year, except centuries not divisible by 400: 2000 has a 29 February, 1900 has
  // not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Accepts "Z" or a signed offset that runs to the end of the text. The cursor and the offset are
// written only on success, so a caller's values survive a failure.
bool iso8601_parse_zone(const char **cursor, const char *end, int *offset_seconds)
{
  const char *p = *cursor;
  int offset = 0;
  if (p == end)
    return false;
  if (*p == 'Z')
    ++p;
  else if (*p == '+' || *p == '-')
  {
    int sign = *p == '-' ? -1 : 1, hours = 0, minutes = 0;
    if (!two_digits(p + 1, end, hours) || hours > 14)
      return false;
    p += 3;
    // Minutes are optional, with or without a colon: "+05", "+0530" and "+05:30" all pass. A
    // single character left over skips this block and fails the end check below.
    if (end - p >= 2)
    {
      if (*p == ':')
        ++p;
      if (!two_digits(p, end, minutes) || minutes > 59)
        return false;
      p += 2;
    }
    // The sign covers the minutes too: "-03:30" is -(3 * 3600 + 30 * 60) = -12600 seconds.
    offset = sign * (hours * 3600 + minutes * 60);
  }
  else
    return false;
  if (p != end)
    return false;
  *cursor = p;
  *offset_seconds = offset;
  return true;
}

// Returns milliseconds since 1970 in UTC, or 0 for text it cannot take. Times before the epoch
// give 0 as well, so a caller cannot tell these cases from the epoch itself.
int64_t iso8601_parse_msec(const char *text, size_t length)
{
  const char *end = text + length, *p = text;
  Fields f;
  // Exactly four digits are needed; a fifth one is left to parse_date, which reads it as part of
  // the month.
  for (int i = 0; i < 4; ++i, ++p)
  {
    if (p == end || *p < '0' || *p > '9')
      return 0;
    f.year = f.year * 10 + (*p - '0');
  }
  if (!parse_date(p, end, text, f))
    return 0;
  if (p != end && (*p != 'T' || !parse_time(p + 1, end, f)))
    return 0;
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0.
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // Reads the fields as UTC, where mktime would apply the machine's local zone; the text's own
  // offset is subtracted below.
  time_t t = timegm(&tm);
  if (t < 0)
    return 0;
  // A zone east of UTC can put a time early on 1970-01-01 before the epoch.
  const int64_t msec = (int64_t(t) - f.offset) * 1000 + f.msec;
  // For example "1970-01-01T02:00+03:00" comes to 7200 - 10800 = -3600 seconds and is returned as
  // 0.
  return msec < 0 ? 0 : msec;
}

int64_t iso8601_parse_msec(const char *text) { return iso8601_parse_msec(text, std::strlen(text)); }

void iso8601_format_msec(int64_t msec, char *buffer, size_t size)
{
  static const char kEpoch[] = "1970-01-01T00:00:00Z";
  std::tm tm{};
  time_t seconds = time_t(msec / 1000);
  // Zero, negative values and times gmtime_r cannot convert are all written as the epoch.
  if (msec <= 0 || !gmtime_r(&seconds, &tm))
  {
    std::snprintf(buffer, size, "%s", kEpoch);
    return;
  }
  int ms = int(msec % 1000);
  // The fraction appears only when there is one: 1500 gives "1970-01-01T00:00:01.500Z" and 1000
  // gives "1970-01-01T00:00:01Z". In both forms snprintf cuts the text to the buffer's size.
  if (ms)
    std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  else
    std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
}
