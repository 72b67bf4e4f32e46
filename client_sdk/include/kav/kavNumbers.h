#pragma once
// Decimal text to numbers the way the C library's atoll and atof read it in
// the "C" locale, whatever the process locale: leading blanks (space, \t,
// \n, \v, \f, \r), an optional sign, then as much of a number as the text
// holds; the rest is ignored and text without a number gives 0.
#include <cstdint>
#include <string_view>

// Digits after the sign; beyond the int64 range the result saturates at
// INT64_MAX / INT64_MIN as strtoll does.
int64_t kav_text_to_int64(std::string_view text);

// Decimal (digits, one '.', an exponent), hexadecimal ("0x1.8p1"), "inf",
// "infinity" and "nan" in any case. Out-of-range values become +-inf or 0.
double kav_text_to_double(std::string_view text);

// A double narrowed to float with IEEE rounding; values beyond the float
// range become +-inf instead of undefined behaviour.
float kav_narrow_to_float(double value);
// Truncated toward zero; NaN gives 0 and values beyond the int64 range
// saturate.
int64_t kav_truncate_to_int64(double value);
