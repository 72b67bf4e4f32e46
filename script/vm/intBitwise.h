// The bitwise operators on two integers, one home for the operator's
// general path (SQVM::BW_OP) and the interpreter's inline integer path.
#pragma once

#include <nuvel/sqTypes.h>

// A shift by |b| (a negative count shifts the other way); counts of 64 and
// more give the sign fill or 0. op 4 is <<, 5 is >>, 6 is >>> (unsigned).
[[gnu::always_inline]] inline SQInteger sq_int_shift(unsigned op, SQInteger a, SQInteger b)
{
  // |b|, with |INT64_MIN| counted as 64 or more.
  SQUnsignedInteger n = b < 0 ? SQUnsignedInteger(0) - SQUnsignedInteger(b) : SQUnsignedInteger(b);
  SQInteger sign_fill = a < 0 ? -1 : 0;
  auto left = [a](SQUnsignedInteger k) { return SQInteger(SQUnsignedInteger(a) << k); };
  auto right = [a](SQUnsignedInteger k) { return a >> k; };
  if (n >= 64)
  {
    if (op == 4)
      return b >= 0 ? 0 : sign_fill;
    return op == 5 ? sign_fill : 0;
  }
  switch (op)
  {
    case 4: return b >= 0 ? left(n) : right(n);
    case 5: return b >= 0 ? right(n) : left(n);
    default: return b >= 0 ? SQInteger(SQUnsignedInteger(a) >> n) : left(n);
  }
}

// x op y for the bitwise operator codes (0 &, 2 |, 3 ^, 4 <<, 5 >>, 6 >>>);
// false for another code.
[[gnu::always_inline]] inline bool sq_int_bitwise(unsigned op, SQInteger x, SQInteger y, SQInteger &out)
{
  switch (op)
  {
    case 0: out = x & y; return true;
    case 2: out = x | y; return true;
    case 3: out = x ^ y; return true;
    case 4:
    case 5:
    case 6: out = sq_int_shift(op, x, y); return true;
    default: return false;
  }
}
