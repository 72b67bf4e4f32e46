#pragma once
// Decimal text of numbers without the C library: integers (the VM's plain
// text of values, keys built from numbers) and floats in fixed notation with
// a precision (format's %f). Neither depends on the process locale.
#include <nuvel/sqTypes.h>

#include <array>
#include <cstdint>
#include <cstring>

// Room sq_integer_text writes into (it copies whole runs, not just the text).
constexpr SQInteger SQ_INTEGER_TEXT_MAX = 24;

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

// The decimal text of x in buf (SQ_INTEGER_TEXT_MAX bytes): its length. Keys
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
  constexpr int LONGEST = SQ_INTEGER_TEXT_MAX; // "-9223372036854775808" with room to spare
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

// The precisions sq_fixed_text takes: 10^18 times a 53-bit significand
// still fits in 128 bits.
constexpr int SQ_FIXED_PRECISION_MAX = 18;
// Room sq_fixed_text writes into. Its text is at most 21 bytes (a sign and
// "0." with 18 digits, or 19 digits and the point), but digits move in
// whole runs of SQ_INTEGER_TEXT_MAX bytes, never a copy of variable size.
constexpr SQInteger SQ_FIXED_TEXT_MAX = 48;

// n / 2^s rounded half to even, 0 < s < the bits of T.
template <typename T>
[[gnu::always_inline]] inline T sq_shift_rounded(T n, int s)
{
  T q = n >> s, rest = n - (q << s), half = T(1) << (s - 1);
  return q + T(rest > half || (rest == half && (q & 1)));
}

// printf's "%.*f" text of f in buf (SQ_FIXED_TEXT_MAX bytes): its length,
// or -1 when f is not finite, precision is outside 0..SQ_FIXED_PRECISION_MAX
// or f * 10^precision rounds to 2^63 or more (the caller then asks the
// library). f is m * 2^e exactly, so q = m * 10^precision * 2^e rounded
// half to even is exact in 128-bit integers; its digits with the point
// precision places from the right are the text. The sign is f's sign bit,
// as printf writes it ("-0.00" for -0.001 and for -0.0).
inline SQInteger sq_fixed_text(double f, int precision, char *buf)
{
  if (unsigned(precision) > unsigned(SQ_FIXED_PRECISION_MAX))
    return -1;
  uint64_t bits;
  memcpy(&bits, &f, sizeof bits);
  int biased = int(bits >> 52 & 0x7FF);
  if (biased == 0x7FF)
    return -1;
  uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  int e = -1074; // denormal
  if (biased != 0)
  {
    m |= uint64_t(1) << 52;
    e = biased - 1075;
  }
  static constexpr auto pow10 = [] {
    std::array<uint64_t, SQ_FIXED_PRECISION_MAX + 1> t{};
    uint64_t v = 1;
    for (uint64_t &x : t)
    {
      x = v;
      v *= 10;
    }
    return t;
  }();
  uint64_t q = 0;
  if (m != 0)
  {
    // Without its trailing zero bits a script float's significand has at
    // most 24 bits, so m * 10^precision mostly fits 64 bits.
    int zeros = __builtin_ctzll(m);
    m >>= zeros;
    e += zeros;
    uint64_t n;
    if (e < 0 && e > -64 && !__builtin_mul_overflow(m, pow10[precision], &n))
    {
      q = sq_shift_rounded(n, -e);
      if (q > uint64_t(INT64_MAX))
        return -1;
    }
    else
    {
      using u128 = unsigned __int128;
      u128 wide = u128(m) * pow10[precision]; // below 2^113
      if (e >= 0)
      {
        if (e >= 63 || (wide >> (63 - e)) != 0)
          return -1;
        q = uint64_t(wide << e);
      }
      else if (e > -114) // from 2^-114 on, wide * 2^e is below one half: q stays 0
      {
        wide = sq_shift_rounded(wide, -e);
        if (wide > u128(INT64_MAX))
          return -1;
        q = uint64_t(wide);
      }
    }
  }

  char *p = buf;
  if (bits >> 63)
    *p++ = '-';
  // The fraction is copied as a whole run from wherever it starts.
  char digits[2 * SQ_INTEGER_TEXT_MAX];
  SQInteger len = sq_integer_text(SQInteger(q), digits);
  if (len <= precision)
  {
    // printf writes the units digit and pads the fraction with zeros.
    *p++ = '0';
    *p++ = '.';
    memset(p, '0', SQ_FIXED_PRECISION_MAX);
    memcpy(p + precision - len, digits, SQ_INTEGER_TEXT_MAX);
    return p + precision - buf;
  }
  SQInteger whole = len - precision;
  memcpy(p, digits, SQ_INTEGER_TEXT_MAX);
  p += whole;
  if (precision == 0)
    return p - buf;
  *p++ = '.';
  memcpy(p, digits + whole, SQ_INTEGER_TEXT_MAX);
  return p + precision - buf;
}
