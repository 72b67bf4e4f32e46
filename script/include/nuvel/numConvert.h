#pragma once
// Float to integer conversion for indices and native integer fields. A plain
// C++ cast is undefined for NaN, infinities and values outside the range, so
// every such conversion goes through these: truncation toward zero inside the
// range, NaN -> 0, beyond it the nearest end of the range.
#include <nuvel/sqTypes.h>

#include <cmath>
#include <cstdint>
#include <limits>

inline SQInteger sq_float_to_int64(double f)
{
  if (std::isnan(f))
    return 0;
  // 2^63 is exact as a double; everything below it truncates into range.
  if (f >= 9223372036854775808.0)
    return std::numeric_limits<SQInteger>::max();
  if (f <= -9223372036854775808.0)
    return std::numeric_limits<SQInteger>::min();
  return SQInteger(f);
}

inline SQInt32 sq_float_to_int32(double f)
{
  if (std::isnan(f))
    return 0;
  if (f >= 2147483647.0)
    return std::numeric_limits<SQInt32>::max();
  if (f <= -2147483648.0)
    return std::numeric_limits<SQInt32>::min();
  return SQInt32(f);
}
