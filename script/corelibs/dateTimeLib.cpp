// The date-time library: processor time (glibc's clock() counts
// microseconds), wall-clock seconds and broken-down dates in local time or
// UTC. clock() is not declared pure: its value changes between calls, and a
// pure function's call could be folded or memoized by the compiler.
#include "libDecls.h"

#include <nuvel/sqstdSystem.h>

#include <ctime>

namespace
{
SQInteger datetime_clock(SQVM *v)
{
  sq_pushfloat(v, SQFloat(clock()) * SQFloat(0.000001));
  return 1;
}

SQInteger datetime_time(SQVM *v)
{
  sq_pushinteger(v, SQInteger(time(nullptr)));
  return 1;
}

void add_field(SQVM *v, const SQChar *name, SQInteger value)
{
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, value);
  sq_rawset(v, -3);
}

SQInteger datetime_date(SQVM *v)
{
  SQInteger top = sq_gettop(v);
  time_t t = time(nullptr);
  bool utc = false;
  if (top >= 2)
  {
    SQInteger n = 0;
    if (SQ_FAILED(sq_getinteger(v, 2, &n)))
      return sq_throwerror(v, "invalid param");
    t = time_t(n);
    SQInteger format = 0;
    utc = top >= 3 && SQ_SUCCEEDED(sq_getinteger(v, 3, &format)) && format == 'u';
  }
  tm parts{};
  if (!(utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)))
    return sq_throwerror(v, "crt api failure");
  sq_newtableex(v, 8);
  add_field(v, "sec", parts.tm_sec);
  add_field(v, "min", parts.tm_min);
  add_field(v, "hour", parts.tm_hour);
  add_field(v, "day", parts.tm_mday);
  add_field(v, "month", parts.tm_mon);
  add_field(v, "year", SQInteger(parts.tm_year) + 1900);
  add_field(v, "wday", parts.tm_wday);
  add_field(v, "yday", parts.tm_yday);
  return 1;
}

constexpr SQStdDecl datetime_decls[] = {
  {datetime_clock, "clock(): float", "Returns CPU time used by the process in seconds"},
  {datetime_time, "time(): int", "Returns the current time as seconds since the Unix epoch"},
  {datetime_date, "date([time: int, format: int]): table",
   "Returns a table with date fields (sec,min,hour,day,month,year,wday,yday); format 'l' for local, 'u' for UTC"},
};
} // namespace

SQRESULT sqstd_register_datetimelib(SQVM *v)
{
  return sqstd_register_decls(v, datetime_decls);
}
