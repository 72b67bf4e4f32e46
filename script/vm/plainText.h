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

// The eight decimal digits of x (below 10^8, leading zeros included) as
// byte values 0..9, the first digit in the lowest byte: each step splits
// every lane of the word in two by a multiply and shift (exact for the
// lane ranges here), so no digit costs a division or a store of its own.
[[gnu::always_inline]] inline uint64_t sq_eight_digits(uint32_t x)
{
  uint64_t v = uint64_t(x / 10000) | uint64_t(x % 10000) << 32;
  uint64_t q = ((v * 10486) >> 20) & 0x0000007F0000007FULL; // each 32-bit lane / 100
  v = q | (v - q * 100) << 16;
  q = ((v * 103) >> 10) & 0x000F000F000F000FULL; // each 16-bit lane / 10
  return q | (v - q * 10) << 8;
}

// The decimal text of x in buf (SQ_PLAIN_TEXT_MAX bytes): its length. Keys
// and labels are built from integers all the time. Below 10^8 the text is
// made in a register and stored whole: the string table hashes and copies
// it right away, and reading bytes just stored one or two at a time as a
// word waits for those stores to reach the cache. Longer numbers write
// their digits in pairs from the end of a scratch run, in 32-bit steps
// once the rest fits, and move them with one fixed-size copy.
[[gnu::always_inline]] inline SQInteger sq_integer_text(SQInteger x, char *buf)
{
  uint64_t u = x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x);
  if (u < 100000000) [[likely]]
  {
    uint64_t digits = sq_eight_digits(uint32_t(u));
    int zeros = digits ? __builtin_ctzll(digits) / 8 : 7; // leading zero digits
    uint64_t text = (digits | 0x3030303030303030ULL) >> (8 * zeros);
    SQInteger sign = x < 0;
    buf[0] = '-';
    memcpy(buf + sign, &text, sizeof text);
    return sign + 8 - zeros;
  }
  static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
                                  "25262728293031323334353637383940414243444546474849"
                                  "50515253545556575859606162636465666768697071727374"
                                  "75767778798081828384858687888990919293949596979899";
  constexpr int LONGEST = 24; // "-9223372036854775808" with room to spare
  static_assert(LONGEST <= SQ_PLAIN_TEXT_MAX);
  char run[2 * LONGEST] = {};
  char *end = run + LONGEST, *p = end;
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
