// The value operators: arithmetic, bitwise operators, negation,
// concatenation, comparison, equality, truth, conversion to text and typeof.
// The numeric paths decide the operand class with one test on the OR of both
// tags: null's tag is 0, so null next to a number takes that number's class
// and contributes a zero payload.
#include "intBitwise.h"
#include "metaLookup.h"
#include "plainText.h"

#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/vm.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
// An integer paired with a float leaves the bits of both tags in the OR, so that pair needs a
// value of its own to be recognised as float arithmetic.
constexpr SQUnsignedInteger32 MIXED_NUMERIC = OT_INTEGER | OT_FLOAT;

// The value as a float: an integer converts, null reads as 0.
SQFloat as_float(const SQObject &o)
{
  if (o.tag == OT_INTEGER)
    return SQFloat(o.val.nInteger);
  if (o.tag == OT_FLOAT)
    return o.val.fFloat;
  return 0.0f;
}

// Null with a float gives plain OT_FLOAT and an integer with a float gives MIXED_NUMERIC. Two
// nulls give 0, which is neither, so they are not treated as numbers.
bool is_float_class(SQUnsignedInteger32 combined) { return combined == OT_FLOAT || combined == MIXED_NUMERIC; }

// A code other than the four listed reads as modulo, so callers have to pass a valid operator
// character.
SQMetaMethod arith_metamethod(SQInteger op)
{
  switch (op)
  {
    case '+': return MT_ADD;
    case '-': return MT_SUB;
    case '*': return MT_MUL;
    case '/': return MT_DIV;
    default: return MT_MODULO;
  }
}

// -1, 0 or 1; an unordered pair (NaN) counts as equal.
SQInteger float_cmp(SQFloat a, SQFloat b) { return a < b ? -1 : (a > b ? 1 : 0); }
SQInteger int_cmp(SQInteger a, SQInteger b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Agrees with float_cmp, which yields 0 for an unordered pair: a NaN on either side makes the two
// equal here as well.
bool float_equal(SQFloat a, SQFloat b) { return a == b || std::isnan(a) || std::isnan(b); }

// The test a comparison code stands for, or -1 for an unknown code.
int cmp_test(SQInteger op, SQInteger r)
{
  switch (op)
  {
    case 0: return r > 0;
    case 2: return r >= 0;
    case 3: return r < 0;
    case 4: return r <= 0;
    default: return -1;
  }
}

// Code 1 is not accepted. Code 5 asks for the three-way result itself, which cmp_test does not
// know, so users of these codes handle 5 before they call it.
bool known_cmp_code(SQInteger op) { return op == 0 || (op >= 2 && op <= 5); }

bool cmp_to_flag(SQInteger op, SQInteger r, SQInt32 &flag)
{
  flag = op == 5 ? SQInt32(r) : SQInt32(cmp_test(op, r));
  return true;
}

} // namespace

// Numbers are tried first, then text, then a metamethod. null + 3 is 3 and null + 2.5 is 2.5, but
// null + null has a combined tag of 0 and goes on to ArithMetamethod.
bool SQVM::ARITH_OP(SQUnsignedInteger op, SQObjectPtr &dest, const SQObject &a, const SQObject &b)
{
  SQUnsignedInteger32 combined = a.tag | b.tag;
  if (combined == OT_INTEGER)
  {
    SQInteger x = a.val.nInteger, y = b.val.nInteger;
    // Signed overflow is undefined in C++, so sums, differences and products are formed unsigned
    // and wrap: the largest integer plus 1 becomes the smallest.
    SQUnsignedInteger ux = SQUnsignedInteger(x), uy = SQUnsignedInteger(y);
    switch (op)
    {
      case '+': dest = SQInteger(ux + uy); return true;
      case '-': dest = SQInteger(ux - uy); return true;
      case '*': dest = SQInteger(ux * uy); return true;
      case '/':
        if (y == 0)
        {
          Raise_Error("integer division by zero");
          return false;
        }
        // The one quotient that does not fit: negating the smallest integer gives a value one
        // above the largest. The C++ division would be undefined, so it is refused first.
        if (y == -1 && x == std::numeric_limits<SQInteger>::min())
        {
          Raise_Error("integer overflow");
          return false;
        }
        dest = x / y;
        return true;
      case '%':
        // Each integer modulo -1 is 0, but for the smallest integer the C++ operator is undefined
        // because its quotient overflows. Answering here avoids the division.
        if (y == -1)
        {
          dest = SQInteger(0);
          return true;
        }
        if (y == 0)
        {
          Raise_Error("integer modulo by zero");
          return false;
        }
        // The remainder takes the sign of the left operand: -7 % 3 is -1.
        dest = x % y;
        return true;
      default: break;
    }
  }
  else if (is_float_class(combined))
  {
    SQFloat x = as_float(a), y = as_float(b);
    switch (op)
    {
      case '+': dest = SQFloat(x + y); return true;
      case '-': dest = SQFloat(x - y); return true;
      case '*': dest = SQFloat(x * y); return true;
      case '/':
      case '%':
        // A NaN divisor is refused with the same message as zero; a NaN on the left goes through.
        if (y == 0.0f || std::isnan(y))
        {
          Raise_Error(op == '/' ? "float division by zero" : "float modulo by zero");
          return false;
        }
        // fmod also follows the sign of the left operand: -7.5 % 2 gives -1.5.
        dest = op == '/' ? SQFloat(x / y) : std::fmod(x, y);
        return true;
      default: break;
    }
  }
  else if (op == '+' && (a.tag == OT_STRING || b.tag == OT_STRING))
    return ConcatStrings(a, b, dest);
  return ArithMetamethod(SQInteger(op), a, b, dest);
}

// The left operand alone is asked for a metamethod. A number on the left of a table therefore does
// not reach the table's own operator.
bool SQVM::ArithMetamethod(SQInteger op, const SQObject &a, const SQObject &b, SQObjectPtr &dest)
{
  SQObjectPtr mm;
  if (!sq_provides_metamethod(this, a, arith_metamethod(op), mm))
  {
    Raise_Error("arith op %c between '%s' and '%s'", int(op), GetTypeName(a), GetTypeName(b));
    return false;
  }
  // The operands go on the stack in order as the two arguments; CallMetamethod takes them off
  // again whether or not the call succeeds.
  Push(a);
  Push(b);
  return CallMetamethod(mm, 2, dest);
}

bool SQVM::ConcatStrings(const SQObject &a, const SQObject &b, SQObjectPtr &dest)
{
  // The text of a number, bool or null is written in place, never made a
  // string of its own; other values go through ToString, a first, then b.
  // A short result is put together on the stack: most concatenations build
  // keys and labels, and the scratch pad would cost a call and a copy more.
  SQObjectPtr ta, tb;
  char bufa[SQ_PLAIN_TEXT_MAX], bufb[SQ_PLAIN_TEXT_MAX], joined[160];
  const SQChar *pa = bufa, *pb = bufb;
  // A negative length means that no plain text was written to the buffer. Strings get it directly,
  // since their characters can be used where they are.
  SQInteger la = a.tag == OT_STRING ? -1 : sq_plain_text(a, bufa);
  if (la < 0)
  {
    if (a.tag == OT_STRING)
      ta = a;
    else if (!ToString(a, ta))
      return false;
    // pa now points into the string held by ta, which has to live until the copy below, even while
    // ToString on b runs script code.
    pa = ta.val.pString->Chars();
    la = ta.val.pString->len;
  }
  // b's text is written straight behind the place kept for a, so the limit leaves a full
  // SQ_PLAIN_TEXT_MAX of room there. With "x" and 12, la is 1, "12" lands at offset 1, then "x" is
  // copied to offset 0 and the length is 3.
  if (b.tag != OT_STRING && la <= SQInteger(sizeof joined - sizeof bufb))
  {
    SQInteger lb = sq_plain_text(b, joined + la);
    if (lb >= 0)
    {
      memcpy(joined, pa, size_t(la));
      dest = SQObjectPtr(this, joined, la + lb);
      return true;
    }
  }
  // Reached when b is a string, when a's text is too long for the short path, or when b has no
  // plain text.
  SQInteger lb = b.tag == OT_STRING ? -1 : sq_plain_text(b, bufb);
  if (lb < 0)
  {
    if (b.tag == OT_STRING)
      tb = b;
    else if (!ToString(b, tb))
      return false;
    pb = tb.val.pString->Chars();
    lb = tb.val.pString->len;
  }
  // Both texts exist before the pad is asked for: it may move on every request.
  auto *out = la + lb <= SQInteger(sizeof joined) ? joined
                                                  : reinterpret_cast<SQChar *>(sharedState->GetScratchPad(la + lb + 1));
  memcpy(out, pa, size_t(la));
  memcpy(out + la, pb, size_t(lb));
  dest = SQObjectPtr(this, out, la + lb);
  return true;
}

bool SQVM::BW_OP(SQUnsignedInteger op, SQObjectPtr &dest, const SQObject &a, const SQObject &b)
{
  // An integer next to null passes, with null as 0; two nulls or any float do not.
  if ((a.tag | b.tag) != OT_INTEGER)
  {
    Raise_Error("bitwise op between '%s' and '%s'", GetTypeName(a), GetTypeName(b));
    return false;
  }
  SQInteger r;
  if (!sq_int_bitwise(unsigned(op), a.val.nInteger, b.val.nInteger, r))
  {
    Raise_Error("internal vm error bitwise op failed");
    return false;
  }
  dest = r;
  return true;
}

bool SQVM::NEG_OP(SQObjectPtr &dest, const SQObject &a)
{
  switch (a.tag)
  {
    // Subtracting unsigned from 0 keeps the smallest integer defined: it wraps back to itself.
    case OT_INTEGER: dest = SQInteger(SQUnsignedInteger(0) - SQUnsignedInteger(a.val.nInteger)); return true;
    case OT_FLOAT: dest = SQFloat(-a.val.fFloat); return true;
    default: break;
  }
  SQObjectPtr mm;
  if (!sq_provides_metamethod(this, a, MT_UNM, mm))
  {
    Raise_Error("attempt to negate a %s", GetTypeName(a));
    return false;
  }
  Push(a);
  if (!CallMetamethod(mm, 1, tempReg))
    return false;
  // dest gets the result, the temporary register what dest held.
  std::swap(static_cast<SQObject &>(dest), static_cast<SQObject &>(tempReg));
  return true;
}

// On failure neither target nor reg has been written. With 5 in reg, '+' and an increment of 1,
// reg becomes 6 and target 5.
bool SQVM::PostIncrementLocal(SQInteger op, SQObjectPtr &target, SQObjectPtr &reg, const SQObject &incr)
{
  SQObjectPtr old(reg), next;
  if (!ARITH_OP(SQUnsignedInteger(op), next, old, incr))
    return false;
  reg = next;
  // Written last, so if target and reg are the same slot the old value wins.
  target = old;
  return true;
}

bool SQVM::ObjCmp(const SQObject &a, const SQObject &b, SQInteger &res)
{
  if (a.tag == b.tag)
  {
    // Identical payloads are equal at once, so comparing an object with itself runs no _cmp, and
    // types without an order still compare equal to themselves.
    if (a.val.raw == b.val.raw)
    {
      res = 0;
      return true;
    }
    switch (a.tag)
    {
      case OT_INTEGER:
      case OT_BOOL: res = int_cmp(a.val.nInteger, b.val.nInteger); return true;
      case OT_FLOAT: res = float_cmp(a.val.fFloat, b.val.fFloat); return true;
      case OT_STRING: res = strcmp(a.val.pString->Chars(), b.val.pString->Chars()); return true;
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE:
      {
        SQObjectPtr mm;
        if (!sq_provides_metamethod(this, a, MT_CMP, mm))
          break;
        Push(a);
        Push(b);
        SQObjectPtr r;
        if (!CallMetamethod(mm, 2, r))
          return false;
        if (r.tag != OT_INTEGER)
        {
          Raise_Error("_cmp must return an integer");
          return false;
        }
        // The integer is passed on as returned, like strcmp's result above: callers may rely on
        // its sign, not on it being -1, 0 or 1.
        res = r.val.nInteger;
        return true;
      }
      default: break;
    }
    Raise_CompareError(a, b);
    return false;
  }
  if (sq_is_numeric(a.tag) && sq_is_numeric(b.tag))
  {
    // An integer that SQFloat cannot hold exactly is rounded first, so it can compare equal to a
    // float next to it.
    res = float_cmp(as_float(a), as_float(b));
    return true;
  }
  // Null sorts below a value of another type that was not handled above.
  if (a.tag == OT_NULL || b.tag == OT_NULL)
  {
    res = a.tag == OT_NULL ? -1 : 1;
    return true;
  }
  Raise_CompareError(a, b);
  return false;
}

// Same order as ObjCmp for a constant right side, without building an object for k unless an error
// has to be reported.
bool SQVM::ObjCmpInt(const SQObject &a, SQInteger k, SQInteger &res)
{
  switch (a.tag)
  {
    case OT_NULL: res = -1; return true;
    case OT_INTEGER: res = int_cmp(a.val.nInteger, k); return true;
    case OT_FLOAT: res = float_cmp(a.val.fFloat, SQFloat(k)); return true;
    default: Raise_CompareError(a, SQObjectPtr(k)); return false;
  }
}

bool SQVM::ObjCmpFloat(const SQObject &a, SQFloat k, SQInteger &res)
{
  switch (a.tag)
  {
    case OT_NULL: res = -1; return true;
    case OT_INTEGER: res = float_cmp(SQFloat(a.val.nInteger), k); return true;
    case OT_FLOAT: res = float_cmp(a.val.fFloat, k); return true;
    default: Raise_CompareError(a, SQObjectPtr(k)); return false;
  }
}

bool SQVM::CMP_OP(SQInteger op, const SQObject &a, const SQObject &b, SQObjectPtr &dest)
{
  SQInteger r;
  // An unknown code is turned away before ObjCmp, so it runs no metamethod; it also raises no
  // error.
  if (!known_cmp_code(op) || !ObjCmp(a, b, r))
    return false;
  if (op == 5)
    dest = r;
  else
    dest = cmp_test(op, r) == 1;
  return true;
}

bool SQVM::CompareToFlag(SQInteger op, const SQObject &a, const SQObject &b, SQInt32 &flag)
{
  SQInteger r;
  return known_cmp_code(op) && ObjCmp(a, b, r) && cmp_to_flag(op, r, flag);
}

bool SQVM::CompareWithInt(SQInteger op, const SQObject &a, SQInteger k, SQInt32 &flag)
{
  SQInteger r;
  return known_cmp_code(op) && ObjCmpInt(a, k, r) && cmp_to_flag(op, r, flag);
}

bool SQVM::CompareWithFloat(SQInteger op, const SQObject &a, SQFloat k, SQInt32 &flag)
{
  SQInteger r;
  return known_cmp_code(op) && ObjCmpFloat(a, k, r) && cmp_to_flag(op, r, flag);
}

bool SQVM::IsEqual(const SQObject &a, const SQObject &b)
{
  // Everything but floats compares by payload: strings and other objects are equal when they are
  // the same object, and no metamethod is asked.
  if (a.tag == b.tag)
    return a.tag == OT_FLOAT ? float_equal(a.val.fFloat, b.val.fFloat) : a.val.raw == b.val.raw;
  if (sq_is_numeric(a.tag) && sq_is_numeric(b.tag))
    return float_equal(as_float(a), as_float(b));
  return false;
}

bool SQVM::IsFalse(const SQObject &a)
{
  // The payload test covers null, false and integer 0. The float test is needed for -0.0, whose
  // bits are not all zero.
  return a.val.raw == 0 || (a.tag == OT_FLOAT && a.val.fFloat == 0.0f);
}

bool SQVM::ToString(const SQObject &a, SQObjectPtr &dest)
{
  char buf[SQ_PLAIN_TEXT_MAX];
  if (a.tag == OT_STRING)
  {
    dest = a;
    return true;
  }
  SQInteger len = sq_plain_text(a, buf);
  if (len >= 0)
  {
    dest = SQObjectPtr(this, buf, len);
    return true;
  }
  // self keeps the value alive across the metamethod call, because the fallback below still reads
  // it afterwards.
  SQObjectPtr self(a), mm;
  if (sq_provides_metamethod(this, self, MT_TOSTRING, mm))
  {
    Push(self);
    SQObjectPtr text;
    if (!CallMetamethod(mm, 1, text))
      return false;
    // A result that is not a string is dropped without an error and the type and address are used
    // instead.
    if (text.tag == OT_STRING)
    {
      dest = text;
      return true;
    }
  }
  int n = snprintf(buf, sizeof(buf), "(%s : 0x%p)", GetTypeName(self), self.val.pUserPointer);
  // snprintf returns the length it wanted, so a cut-off text is limited to what the buffer holds
  // before its terminator.
  dest = SQObjectPtr(this, buf, n < int(sizeof(buf)) ? n : int(sizeof(buf)) - 1);
  return true;
}

// Unlike ToString, the metamethod's result is handed on whatever its type.
bool SQVM::TypeOf(const SQObject &a, SQObjectPtr &dest)
{
  SQObjectPtr self(a), mm;
  if (sq_provides_metamethod(this, self, MT_TYPEOF, mm))
  {
    Push(self);
    return CallMetamethod(mm, 1, dest);
  }
  dest = SQObjectPtr(this, GetTypeName(self), -1);
  return true;
}
