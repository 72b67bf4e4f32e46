// The members of integers, floats and bools, their constructors and the
// text-to-number parser (always under the "C" locale: the process locale
// follows the user's language).
#include "baseInternal.h"

#include <nuvel/numConvert.h>
#include <nuvel/string.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace
{
// Converts between numbers, bools and text for the member functions of integers, floats and bools,
// and parses number text for the string members too. The constructors read text through the two
// parse functions, which use one locale object made on first use and kept from then on. Values
// that are already numeric go through as_integer and as_float. The three member tables at the end
// come from one macro and differ only in their constructor.
locale_t c_locale()
{
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}
} // namespace

bool sq_base_parse_float(const SQChar *text, SQFloat &out)
{
  char *end = nullptr;
  double d = strtod_l(text, &end, c_locale());
  // Fails only if no number starts the text; what follows the number is ignored, so "1.5abc" gives
  // 1.5.
  if (end == text)
    return false;
  out = SQFloat(d);
  return true;
}

bool sq_base_parse_number(const SQChar *text, SQInteger base, SQObjectPtr &out)
{
  // In high bases 'e' can be a digit, so only a point marks a float there. "1e3" is the float 1000
  // in base 10 but the integer 483 in base 16.
  bool is_float = base > 13 ? std::strchr(text, '.') != nullptr : std::strpbrk(text, ".eE") != nullptr;
  if (is_float)
  {
    SQFloat f;
    if (!sq_base_parse_float(text, f))
      return false;
    out = SQObjectPtr(f);
    return true;
  }
  char *end = nullptr;
  // Trailing text is ignored here too, so "12px" gives 12, and a number out of range comes back as
  // the nearest limit of long long.
  long long n = strtoll_l(text, &end, int(base), c_locale());
  if (end == text)
    return false;
  out = SQObjectPtr(SQInteger(n));
  return true;
}

namespace
{
// Types other than bool and float are read as an integer without a check, so callers must pass
// only numbers and bools.
SQInteger as_integer(const SQObject &o)
{
  switch (o.tag)
  {
  case OT_BOOL: return o.val.nInteger ? 1 : 0;
  case OT_FLOAT: return sq_float_to_int64(o.val.fFloat);
  default: return o.val.nInteger;
  }
}

SQFloat as_float(const SQObject &o)
{
  switch (o.tag)
  {
  case OT_BOOL: return o.val.nInteger ? 1.0f : 0.0f;
  case OT_FLOAT: return o.val.fFloat;
  default: return SQFloat(o.val.nInteger);
  }
}

SQInteger integer_constructor(SQVM *v)
{
  if (sq_gettop(v) < 2)
  {
    sq_pushinteger(v, 0);
    return 1;
  }
  const SQObjectPtr &o = sq_base_arg(v, 2);
  switch (o.tag)
  {
  case OT_BOOL:
  case OT_INTEGER:
  case OT_FLOAT: sq_pushinteger(v, as_integer(o)); return 1;
  case OT_STRING:
  {
    // The base is optional and matters only for text.
    SQInteger base = sq_gettop(v) > 2 ? as_integer(sq_base_arg(v, 3)) : 10;
    SQObjectPtr n;
    if (!sq_base_parse_number(o.val.pString->Chars(), base, n))
      return sq_throwerror(v, "cannot convert string to Integer");
    // The parser may have returned a float, as for "1e3", so its result is converted once more.
    sq_pushinteger(v, as_integer(n));
    return 1;
  }
  default: return sq_throwerror(v, "cannot convert to Integer");
  }
}

SQInteger float_constructor(SQVM *v)
{
  if (sq_gettop(v) < 2)
  {
    sq_pushfloat(v, 0.0f);
    return 1;
  }
  const SQObjectPtr &o = sq_base_arg(v, 2);
  switch (o.tag)
  {
  case OT_BOOL:
  case OT_INTEGER:
  case OT_FLOAT: sq_pushfloat(v, as_float(o)); return 1;
  case OT_STRING:
  {
    // Text goes straight to the float parser, so "12" needs no point, and no base is taken.
    SQFloat f;
    if (!sq_base_parse_float(o.val.pString->Chars(), f))
      return sq_throwerror(v, "cannot convert string to Float");
    sq_pushfloat(v, f);
    return 1;
  }
  default: return sq_throwerror(v, "cannot convert to Float");
  }
}

SQInteger bool_constructor(SQVM *v)
{
  // Without an argument the result is false.
  sq_pushbool(v, sq_gettop(v) > 1 && !SQVM::IsFalse(sq_base_arg(v, 2)));
  return 1;
}

SQInteger number_tointeger(SQVM *v)
{
  sq_pushinteger(v, as_integer(sq_base_arg(v, 1)));
  return 1;
}

SQInteger number_tofloat(SQVM *v)
{
  sq_pushfloat(v, as_float(sq_base_arg(v, 1)));
  return 1;
}

SQInteger number_tochar(SQVM *v)
{
  // Only the low byte counts: 321 & 0xFF is 65, which gives "A". The length is passed as 1, so the
  // single char needs no terminator and 0 still gives a string of one byte.
  char c = char(as_integer(sq_base_arg(v, 1)) & 0xFF);
  sq_pushstring(v, &c, 1);
  return 1;
}

// Serves as both weakref and clone, since a number or bool has no object behind it to refer to or
// copy.
SQInteger value_itself(SQVM *v)
{
  sq_push(v, 1);
  return 1;
}

// The row with the null name must stay last, as it ends each table.
#define SQ_NUMBER_MEMBERS(ctor)                                                                                      \
  {{"constructor", ctor, -1, nullptr, nullptr, false, false},                                                        \
   {"tointeger", number_tointeger, 1, "n|b", nullptr, true, false},                                                  \
   {"tofloat", number_tofloat, 1, "n|b", nullptr, true, false},                                                      \
   {"tostring", sq_base_tostring, 1, ".", nullptr, true, false},                                                     \
   {"tochar", number_tochar, 1, "n|b", nullptr, true, false},                                                        \
   {"weakref", value_itself, 1, nullptr, nullptr, false, false},                                                     \
   {"clone", value_itself, 1, ".", nullptr, false, false},                                                           \
   {nullptr, nullptr, 0, nullptr, nullptr, false, false}}
} // namespace

const SQRegFunction sq_integer_members[] = SQ_NUMBER_MEMBERS(integer_constructor);
const SQRegFunction sq_float_members[] = SQ_NUMBER_MEMBERS(float_constructor);
const SQRegFunction sq_bool_members[] = SQ_NUMBER_MEMBERS(bool_constructor);
