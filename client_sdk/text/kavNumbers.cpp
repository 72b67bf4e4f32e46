// kav_text_to_int64 and kav_text_to_double: numbers read without the process locale (fast_float).
// Every text-to-number conversion of the SDK goes through them, so all callers share one rule.
#include <kav/kavNumbers.h>

#include <fast_float/fast_float.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

namespace
{
bool is_c_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Drops the leading blanks and the sign; answers whether the sign was '-'.
bool strip_blanks_and_sign(std::string_view &text)
{
  size_t i = 0;
  while (i < text.size() && is_c_blank(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  text.remove_prefix(i);
  return negative;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// "0x" followed by a hex digit, or by '.' and a hex digit.
bool starts_hex_number(std::string_view t)
{
  if (t.size() < 3 || t[0] != '0' || (t[1] | 0x20) != 'x')
    return false;
  if (is_hex_digit(t[2]))
    return true;
  return t[2] == '.' && t.size() > 3 && is_hex_digit(t[3]);
}
} // namespace

int64_t kav_text_to_int64(std::string_view text)
{
  const bool negative = strip_blanks_and_sign(text);
  // The magnitude of INT64_MIN is one more than INT64_MAX.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  bool saturated = false;
  for (char c : text)
  {
    if (c < '0' || c > '9')
      break;
    const unsigned digit = unsigned(c - '0');
    if (saturated || magnitude > (limit - digit) / 10)
    {
      saturated = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (saturated)
    magnitude = limit;
  if (!negative)
    return int64_t(magnitude);
  return magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
}

double kav_text_to_double(std::string_view text)
{
  const bool negative = strip_blanks_and_sign(text);
  if (text.empty() || text[0] == '+' || text[0] == '-')
    return 0.0;
  double value = 0.0;
  const char *first = text.data();
  const char *last = first + text.size();
  if (starts_hex_number(text))
  {
    // from_chars reads hexadecimal without its prefix; an out-of-range
    // answer leaves the value untouched, so it is mapped as strtod maps it:
    // a negative binary exponent underflowed, anything else overflowed.
    const auto res = std::from_chars(first + 2, last, value, std::chars_format::hex);
    if (res.ec == std::errc::result_out_of_range)
    {
      const std::string_view number(first, size_t(res.ptr - first));
      const size_t p = number.find_first_of("pP");
      value = p != std::string_view::npos && p + 1 < number.size() && number[p + 1] == '-' ? 0.0 : HUGE_VAL;
    }
  }
  else
  {
    const auto res = fast_float::from_chars(first, last, value, fast_float::chars_format::general);
    // Overflow and underflow already give inf and 0; only "no number" is
    // left to map.
    if (res.ec == std::errc::invalid_argument)
      value = 0.0;
  }
  return negative ? -value : value;
}

float kav_narrow_to_float(double value)
{
  if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
  {
    // Half a unit in the last place above FLT_MAX is where rounding to
    // nearest reaches infinity (the tie goes to the even infinity).
    const double overflow_at = double(FLT_MAX) + 0x1p103;
    const float edge = std::fabs(value) >= overflow_at ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return value < 0 ? -edge : edge;
  }
  return static_cast<float>(value);
}

int64_t kav_truncate_to_int64(double value)
{
  if (std::isnan(value))
    return 0;
  if (value >= 0x1p63)
    return std::numeric_limits<int64_t>::max();
  if (value < -0x1p63)
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}
