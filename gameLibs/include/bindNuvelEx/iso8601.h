#pragma once
// ISO-8601 date-times and Unix times in milliseconds, and the script
// module "tarsk.iso8601" over them.
//
// The parser is strict: a year of four digits, then optionally the month
// and day (basic YYYYMMDD or extended YYYY-MM[-DD]), then optionally "T"
// and the time (hh[[:]mm[[:]ss[.fff]]], the colons either both present or
// both absent) with an optional zone ("Z", or +hh, +hhmm, +hh:mm up to 14
// hours). Dates before 1970 fail. 0 is the failure value, so the epoch
// itself reads as a failure.
#include <cstddef>
#include <cstdint>

class SqModules;

int64_t iso8601_parse_msec(const char *text, size_t length);
int64_t iso8601_parse_msec(const char *text);
// "YYYY-MM-DDThh:mm:ss[.fff]Z" in UTC, cut to the buffer as snprintf does;
// "1970-01-01T00:00:00Z" for a time of 0 or less or one the C library
// cannot break down.
void iso8601_format_msec(int64_t msec, char *buffer, size_t size);
// Month 1-12, day within the month (Gregorian leap years).
bool iso8601_is_valid_date(int year, int month, int day);
// A zone designator that must end the text exactly; the offset in seconds,
// negative west of UTC. The cursor moves past it on success.
bool iso8601_parse_zone(const char **cursor, const char *end, int *offset_seconds);

namespace bindnuvel
{
// parse_msec, parse_unix_time, format_msec, format_unix_time.
void bind_tarsk_iso8601(SqModules *modules);
} // namespace bindnuvel
