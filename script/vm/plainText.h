#pragma once
// The text of the values that need no conversion call: null, bools,
// integers and floats (the "%g" form, independent of the process locale).
// Concatenation writes it in place; ToString makes it a string.
#include <nuvel/numberText.h>
#include <nuvel/object.h>

#include <charconv>
#include <cstdint>
#include <cstring>

// Room every plain text fits in.
constexpr SQInteger SQ_PLAIN_TEXT_MAX = 48;
static_assert(SQ_INTEGER_TEXT_MAX <= SQ_PLAIN_TEXT_MAX);

// The text of a in buf (SQ_PLAIN_TEXT_MAX bytes): its length, -1 for any
// other value.
inline SQInteger sq_plain_text(const SQObject &a, char *buf)
{
  if (a.tag == OT_INTEGER)
    return sq_integer_text(a.val.nInteger, buf);
  switch (a.tag)
  {
    case OT_NULL: memcpy(buf, "null", 4); return 4;
    case OT_BOOL:
      if (a.val.nInteger)
      {
        memcpy(buf, "true", 4);
        return 4;
      }
      memcpy(buf, "false", 5);
      return 5;
    case OT_FLOAT:
    {
      auto r = std::to_chars(buf, buf + SQ_PLAIN_TEXT_MAX, double(a.val.fFloat), std::chars_format::general, 6);
      for (char *p = buf; p < r.ptr; p++)
        if (*p == ',')
          *p = '.';
      return r.ptr - buf;
    }
    default: return -1;
  }
}
