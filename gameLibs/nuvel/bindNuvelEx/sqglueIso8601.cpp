// The module "tarsk.iso8601": every member bound from its declaration.
#include <bindNuvelEx/iso8601.h>

#include <bindNuvelEx/sqglueModule.h>

#include <nuvel/sqModules.h>

namespace
{
SQInteger push_parsed(SQVM *vm, int64_t divisor)
{
  const SQChar *text = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(vm, 2, &text, &len);
  int64_t msec = iso8601_parse_msec(text, size_t(len));
  // A zero from the parser stands for no time and becomes null. It is tested before the division,
  // so 500 ms read as unix time gives 0, not null. The division drops the fraction toward zero:
  // 1999 gives 1 and -1999 gives -1.
  if (msec == 0)
    sq_pushnull(vm);
  else
    sq_pushinteger(vm, SQInteger(msec / divisor));
  return 1;
}

SQInteger push_formatted(SQVM *vm, int64_t multiplier)
{
  SQInteger ts = 0;
  sq_getinteger(vm, 2, &ts);
  // A product past the 64-bit range formats as the largest time instead of
  // wrapping into the past.
  int64_t msec = 0;
  // Both multipliers in use are positive, so the sign of ts tells which end was passed. With 1000,
  // a ts of 10^16 would need 10^19, above the limit of about 9.22 * 10^18, and is clamped.
  if (__builtin_mul_overflow(int64_t(ts), multiplier, &msec))
    msec = ts < 0 ? INT64_MIN : INT64_MAX;
  char buf[64];
  iso8601_format_msec(msec, buf, sizeof buf);
  sq_pushstring(vm, buf, -1);
  return 1;
}

SQInteger parse_msec(SQVM *vm) { return push_parsed(vm, 1); }
SQInteger parse_unix_time(SQVM *vm) { return push_parsed(vm, 1000); }
SQInteger format_msec(SQVM *vm) { return push_formatted(vm, 1); }
SQInteger format_unix_time(SQVM *vm) { return push_formatted(vm, 1000); }

const SQDeclaredFunction kFunctions[] = {
  {parse_msec, "parse_msec(iso8601str: string): int|null", nullptr},
  {parse_unix_time, "parse_unix_time(iso8601str: string): int|null", nullptr},
  {format_msec, "format_msec(ts: int): string", nullptr},
  {format_unix_time, "format_unix_time(ts: int): string", nullptr},
};
} // namespace

namespace bindnuvel
{
void bind_tarsk_iso8601(SqModules *modules) { add_declared_module(modules, "tarsk.iso8601", kFunctions); }
} // namespace bindnuvel
