#pragma once
// The text of the values that need no conversion call: null, bools,
// integers and floats (the "%g" form, independent of the process locale).
// Concatenation writes it in place; ToString makes it a string.
#include <nuvel/object.h>

#include <charconv>
#include <cstdint>
#include <cstring>

// Room every plain text fits in.
constexpr SQInteger SQ_PLAIN_TEXT_MAX = 48;

// The decimal text of x in buf (SQ_PLAIN_TEXT_MAX bytes): its length. Keys
// and labels are built from integers all the time; the digits are written
// in pairs from the end of a scratch run, in 32-bit steps once the rest
// fits, and moved with one fixed-size copy, with no call.
[[gnu::always_inline]] inline SQInteger sq_integer_text(SQInteger x, char *buf)
{
  static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
                                  "25262728293031323334353637383940414243444546474849"
                                  "50515253545556575859606162636465666768697071727374"
                                  "75767778798081828384858687888990919293949596979899";
  constexpr int LONGEST = 24; // "-9223372036854775808" with room to spare
  static_assert(LONGEST <= SQ_PLAIN_TEXT_MAX);
  char run[2 * LONGEST] = {};
  char *end = run + LONGEST, *p = end;
  uint64_t u = x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x);
  for (; u > UINT32_MAX; u /= 100)
  {
    p -= 2;
    memcpy(p, pairs + 2 * (u % 100), 2);
  }
  uint32_t w = uint32_t(u);
  for (; w >= 100; w /= 100)
  {
    p -= 2;
    memcpy(p, pairs + 2 * (w % 100), 2);
  }
  if (w >= 10)
  {
    p -= 2;
    memcpy(p, pairs + 2 * w, 2);
  }
  else
    *--p = char('0' + w);
  if (x < 0)
    *--p = '-';
  memcpy(buf, p, LONGEST);
  return end - p;
}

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
