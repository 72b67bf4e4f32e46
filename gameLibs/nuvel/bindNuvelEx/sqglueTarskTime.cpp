// The module "tarsk.time".
#include <bindNuvelEx/tarskTime.h>

#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>

#include <nuvel/sqModules.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsCLocale.h>

#include <ctime>

namespace bindnuvel
{
// Breaks the time down in the local zone and formats it with strftime. A time that localtime_r
// cannot convert gives an empty string.
std::string format_unixtime(const char *format, int64_t unixtime)
{
  time_t t = time_t(unixtime);
  std::tm tm{};
  if (!localtime_r(&t, &tm))
    return {};
  // strftime also needs room for the ending zero, so at most 63 characters fit; a longer text
  // makes it return 0.
  char buf[64];
  // Lives until the return and so covers the strftime call, whose month and day names depend on
  // the locale.
  CLocaleScope c_locale;
  // A zero answer is also a format whose text is empty: either way "".
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

namespace
{
// The plain count from std::time, with no zone offset added; the zone comes in when the value is
// broken down.
int64_t get_local_unixtime() { return int64_t(std::time(nullptr)); }
int64_t ref_ticks() { return ref_time_ticks(); }
int usec_since(int64_t ref) { return get_time_usec(ref); }
int msec_now() { return get_time_msec(); }

// Leaves a new table on the stack for the script. The year is given in full but the month counts
// from 0: ts 0 in UTC gives year 1970, month 0, day 1 and dayOfWeek 4, a Thursday.
SQInteger push_time_table(SQVM *vm, bool local)
{
  SQInteger ts = 0;
  sq_getinteger(vm, 2, &ts);
  time_t t = time_t(ts);
  std::tm tm{};
  if (!(local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)))
    return sq_throwerror(vm, "the time cannot be broken down");
  Sqglue::Table table(vm);
  // Widened before the addition, so a tm_year close to the int limit does not overflow.
  table.SetValueInt64("year", int64_t(tm.tm_year) + 1900)
      .SetValueInt("month", tm.tm_mon)
      .SetValueInt("day", tm.tm_mday)
      .SetValueInt("hour", tm.tm_hour)
      .SetValueInt("min", tm.tm_min)
      .SetValueInt("sec", tm.tm_sec)
      .SetValueInt("dayOfWeek", tm.tm_wday);
  table.Push();
  return 1;
}

// A key's number (a float truncated toward zero), or the default when it
// is missing or not a number.
int table_field(SQVM *vm, const char *key, int fallback)
{
  sq_pushstring(vm, key, -1);
  // The raw get takes the key off the stack and does not consult delegates. When it fails there is
  // no value to pop, hence the direct return.
  if (SQ_FAILED(sq_rawget(vm, 2)))
    return fallback;
  int value = fallback;
  if (sq_gettype(vm, -1) == OT_INTEGER)
  {
    SQInteger i = 0;
    sq_getinteger(vm, -1, &i);
    value = int(i);
  }
  else if (sq_gettype(vm, -1) == OT_FLOAT)
  {
    SQFloat f = 0;
    sq_getfloat(vm, -1, &f);
    // Converting a float outside int's range is undefined, so such values give the default.
    // 2147483647.0f is really 2147483648 in a float, hence >=; f != f holds for NaN alone.
    value = f >= 2147483647.0f || f <= -2147483648.0f || f != f ? fallback : int(f);
  }
  sq_poptop(vm);
  return value;
}

SQInteger push_unixtime(SQVM *vm, bool local)
{
  // Missing keys stand for 1970-01-01 00:00:00, so an empty table gives 0 in UTC. Fields out of
  // range are carried over by the conversion: month 12 of 2023 becomes January 2024. dayOfWeek is
  // not read.
  std::tm tm{};
  tm.tm_year = table_field(vm, "year", 1970) - 1900;
  tm.tm_mon = table_field(vm, "month", 0);
  tm.tm_mday = table_field(vm, "day", 1);
  tm.tm_hour = table_field(vm, "hour", 0);
  tm.tm_min = table_field(vm, "min", 0);
  tm.tm_sec = table_field(vm, "sec", 0);
  // -1 makes mktime work out whether daylight saving applies at that local time.
  tm.tm_isdst = local ? -1 : 0;
  sq_pushinteger(vm, SQInteger(local ? std::mktime(&tm) : timegm(&tm)));
  return 1;
}

SQInteger unixtime_to_local_timetbl(SQVM *vm) { return push_time_table(vm, true); }
SQInteger unixtime_to_utc_timetbl(SQVM *vm) { return push_time_table(vm, false); }
SQInteger local_timetbl_to_unixtime(SQVM *vm) { return push_unixtime(vm, true); }
SQInteger utc_timetbl_to_unixtime(SQVM *vm) { return push_unixtime(vm, false); }

const SQDeclaredFunction kTableFunctions[] = {
  {unixtime_to_local_timetbl, "unixtime_to_local_timetbl(ts: int): table", nullptr},
  {local_timetbl_to_unixtime, "local_timetbl_to_unixtime(localTimeTbl: table): int", nullptr},
  {unixtime_to_utc_timetbl, "unixtime_to_utc_timetbl(ts: int): table", nullptr},
  {utc_timetbl_to_unixtime, "utc_timetbl_to_unixtime(utcTimeTbl: table): int", nullptr},
};
} // namespace

void bind_tarsk_time(SqModules *modules)
{
  Sqglue::Table table(modules->getVM());
  table.BindFunc("ref_time_ticks", ref_ticks)
      .BindFunc("get_time_usec", usec_since)
      .BindFunc("get_time_msec", msec_now)
      .BindFunc("get_local_unixtime", get_local_unixtime)
      .BindFunc("format_unixtime", format_unixtime);
  add_declared_functions(table, "tarsk.time", kTableFunctions);
  modules->addNativeModule("tarsk.time", table);
}
} // namespace bindnuvel
