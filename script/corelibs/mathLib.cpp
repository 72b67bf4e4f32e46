// The math library: script floats are 32-bit, so every function computes in
// single precision (glibc's sqrtf ... roundf); min, max and clamp answer the
// winning argument itself, so an integer stays an integer.
#include "libDecls.h"

#include <nuvel/sqstdMath.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
// Every float function reads its arguments as 32-bit floats and answers a float.
template <float (*F)(float)>
SQInteger math_unary(SQVM *v)
{
  // Stack index 2 holds the first script argument, since index 1 is `this`; sq_getfloat also takes
  // an integer there, so sqrt(4) computes with 4.0f.
  SQFloat x = 0;
  if (SQ_FAILED(sq_getfloat(v, 2, &x)))
    return sq_throwerror(v, "invalid param");
  sq_pushfloat(v, F(x));
  return 1;
}

// The C function is a template argument, not a stored pointer, so each instance is a plain
// function that fits SQFUNCTION and the declaration table needs no closure data.
template <float (*F)(float, float)>
SQInteger math_binary(SQVM *v)
{
  SQFloat x = 0, y = 0;
  // The || stops at the first argument that fails to convert, so one error is raised and F never
  // runs on a half-read pair.
  if (SQ_FAILED(sq_getfloat(v, 2, &x)) || SQ_FAILED(sq_getfloat(v, 3, &y)))
    return sq_throwerror(v, "invalid param");
  sq_pushfloat(v, F(x, y));
  return 1;
}

// Outside [-1, 1] the arcsine and arccosine answer their end values, not NaN.
float clamped_asin(float x)
{
  return asinf(std::clamp(x, -1.0f, 1.0f));
}
// A product that rounds to just above 1 would make acosf answer NaN; clamped to 1.0f first, it
// gives 0. NaN itself passes through std::clamp unchanged, as both comparisons with it are false.
float clamped_acos(float x)
{
  return acosf(std::clamp(x, -1.0f, 1.0f));
}

// Sets the state shared by all VMs of this shared state, so a reseed in one changes what rand()
// answers in the others.
SQInteger math_srand(SQVM *v)
{
  SQInteger seed = 0;
  if (SQ_FAILED(sq_getinteger(v, 2, &seed)))
    return sq_throwerror(v, "invalid param");
  // Only the low 32 bits of the seed count: 5 and 0x100000005 start the same sequence.
  v->sharedState->randomState = SQUnsignedInteger32(seed);
  return 0;
}

// A linear congruential step, which relies on unsigned 32-bit wraparound. From state 0 the new
// state is 1013904223 (0x3C6EF35F), and the answer is 0x3C6EF35F ^ 0x3C6E = 0x3C6ECF31.
SQInteger math_rand(SQVM *v)
{
  // Held by reference, so the assignment below advances the shared state; a copy would answer the
  // same number on every call.
  SQUnsignedInteger32 &state = v->sharedState->randomState;
  state = state * 1664525u + 1013904223u;
  // Folds the high half into the low bits, which vary least in such a generator. The shifted part
  // has at most 16 bits, so the answer stays within 0..0x7FFFFFFF, the RAND_MAX registered below.
  sq_pushinteger(v, SQInteger((state & 0x7FFFFFFFu) ^ (state >> 16)));
  return 1;
}

// Floats and integers take separate paths, so the answer keeps the argument's type. An integer
// sent through a 32-bit float would lose digits: 16777217 would come back as 16777216.
SQInteger math_abs(SQVM *v)
{
  if (sq_gettype(v, 2) == OT_FLOAT)
    return math_unary<fabsf>(v);
  SQInteger n = 0;
  if (SQ_FAILED(sq_getinteger(v, 2, &n)))
    return sq_throwerror(v, "invalid param");
  // Negated as unsigned: the smallest integer wraps to itself, no overflow.
  SQUnsignedInteger magnitude = n < 0 ? 0 - SQUnsignedInteger(n) : SQUnsignedInteger(n);
  sq_pushinteger(v, SQInteger(magnitude));
  return 1;
}

// a < b: -1, equal 0, greater 1; false after raising when they cannot be compared.
bool compare(SQVM *v, SQInteger a, SQInteger b, SQInteger &res)
{
  HSQOBJECT oa, ob;
  sq_getstackobj(v, a, &oa);
  sq_getstackobj(v, b, &ob);
  if (!sq_obj_cmp(v, &oa, &ob, &res))
  {
    // The error is already raised here, so callers return SQ_ERROR directly and raise nothing
    // more.
    sq_throwerror(v, "Internal error, comparison failed");
    return false;
  }
  return true;
}

// Among equal values the earliest wins.
template <int Winning>
SQInteger math_min_max(SQVM *v)
{
  // The argument at index 2 starts as the best and the rest are compared with it. For max(3, 7,
  // 7), index 3 gives 1 and becomes the best; index 4 gives 0 and changes nothing, so the first 7
  // is answered.
  SQInteger top = sq_gettop(v);
  SQInteger best = 2;
  for (SQInteger i = 3; i <= top; i++)
  {
    SQObjectType t = sq_gettype(v, i);
    if (t != OT_INTEGER && t != OT_FLOAT)
    {
      // Numbered as the VM numbers parameters: 1 is the first after `this`.
      sq_throwparamtypeerror(v, i - 1, _RT_INTEGER | _RT_FLOAT, t);
      return SQ_ERROR;
    }
    SQInteger res = 0;
    if (!compare(v, i, best, res))
      return SQ_ERROR;
    // Winning is the compare result that replaces the best: -1 (smaller) for min, 1 (greater) for
    // max.
    if (res == Winning)
      best = i;
  }
  // Pushes the stack value itself, not a converted number, which keeps its type: max(2, 1.5)
  // answers the integer 2.
  sq_push(v, best);
  return 1;
}

// The range is checked before x is looked at, so a reversed range raises whatever x is. For
// clamp(5, 1, 3) the comparisons give -1, 1 and 1, and the upper bound 3 is pushed; equal bounds
// are allowed.
SQInteger math_clamp(SQVM *v)
{
  constexpr SQInteger x = 2, lo = 3, hi = 4;
  SQInteger res = 0;
  if (!compare(v, lo, hi, res))
    return SQ_ERROR;
  if (res > 0)
    return sq_throwerror(v, "Invalid clamp range: min>max");
  if (!compare(v, x, lo, res))
    return SQ_ERROR;
  if (res < 0)
  {
    sq_push(v, lo);
    return 1;
  }
  if (!compare(v, x, hi, res))
    return SQ_ERROR;
  // When x equals the upper bound, x itself is pushed, so its own type is kept rather than the
  // bound's.
  sq_push(v, res <= 0 ? x : hi);
  return 1;
}

// Shared by both hash functions, so hash(x) and deep_hash(x, 1) answer the same number.
constexpr SQUnsignedInteger HASH_SEED = 0xCBF29CE484222325ull;
constexpr SQInteger DEFAULT_HASH_DEPTH = 200;

// Never negative as a script integer.
SQInteger push_hash(SQVM *v, SQInteger depth)
{
  HSQOBJECT obj;
  sq_getstackobj(v, 2, &obj);
  SQUnsignedInteger h = 0;
  if (SQ_FAILED(sqstd_hash_object(v, &obj, HASH_SEED, &h, depth)))
    return SQ_ERROR;
  // Clearing the top bit keeps the result non-negative, at the price that two hashes differing
  // only in that bit become equal.
  sq_pushinteger(v, SQInteger(h & 0x7FFFFFFFFFFFFFFFull));
  return 1;
}

SQInteger math_hash(SQVM *v)
{
  return push_hash(v, 1);
}

// The depth is optional, so the stack top tells whether it was passed: 2 means only the object,
// and the default stays.
SQInteger math_deep_hash(SQVM *v)
{
  SQInteger depth = DEFAULT_HASH_DEPTH;
  if (sq_gettop(v) >= 3)
  {
    if (sq_gettype(v, 3) != OT_INTEGER)
      return sq_throwerror(v, "invalid param");
    // The result needs no check, because the type test above has already let only an integer
    // through.
    sq_getinteger(v, 3, &depth);
    if (depth < 1)
      return sq_throwerror(v, "hashing depth must be >= 1");
  }
  return push_hash(v, depth);
}

// The declaration text fixes the script name and signature, while the function pointer alone
// decides the behavior; abs and fabs share fabsf for floats, but fabs turns an integer into a
// float as well.
constexpr SQStdDecl math_decls[] = {
  {math_unary<sqrtf>, "pure fastcall sqrt(x: number): number", "Returns the square root of x"},
  {math_unary<sinf>, "pure fastcall sin(x: number): number", "Returns the sine of x (in radians)"},
  {math_unary<cosf>, "pure fastcall cos(x: number): number", "Returns the cosine of x (in radians)"},
  {math_unary<clamped_asin>, "pure fastcall asin(x: number): number", "Returns the arcsine of x"},
  {math_unary<clamped_acos>, "pure fastcall acos(x: number): number", "Returns the arccosine of x"},
  {math_unary<logf>, "pure fastcall log(x: number): number", "Returns the natural logarithm of x"},
  {math_unary<log10f>, "pure fastcall log10(x: number): number", "Returns the base-10 logarithm of x"},
  {math_unary<tanf>, "pure fastcall tan(x: number): number", "Returns the tangent of x (in radians)"},
  {math_unary<atanf>, "pure fastcall atan(x: number): number", "Returns the arctangent of x"},
  {math_binary<atan2f>, "pure fastcall atan2(y: number, x: number): number",
   "Returns the arctangent of y/x using the signs to determine the quadrant"},
  {math_binary<powf>, "pure fastcall pow(x: number, y: number): number", "Returns x raised to the power y"},
  {math_unary<floorf>, "pure fastcall floor(x: number): number", "Rounds x downward to the nearest integer"},
  {math_unary<ceilf>, "pure fastcall ceil(x: number): number", "Rounds x upward to the nearest integer"},
  {math_unary<roundf>, "pure fastcall round(x: number): number", "Rounds x to the nearest integer"},
  {math_unary<expf>, "pure fastcall exp(x: number): number", "Returns e raised to the power of x"},
  {math_srand, "fastcall srand(seed: int)", "Sets the seed for rand()"},
  {math_rand, "fastcall rand(): int", "Returns a random integer in range 0..RAND_MAX"},
  {math_unary<fabsf>, "pure fastcall fabs(x: number): float", "Returns the absolute value of float(x)"},
  {math_abs, "pure fastcall abs(x: number): number", "Returns the absolute value of x"},
  {math_min_max<-1>, "pure fastcall min(x: number, y: number, ...: number): number",
   "Returns the minimum value from the arguments"},
  {math_min_max<1>, "pure fastcall max(x: number, y: number, ...: number): number",
   "Returns the maximum value from the arguments"},
  {math_clamp, "pure fastcall clamp(x: number, min: number, max: number): number", "Clamps x to the range [min, max]"},
  {math_hash, "pure hash(obj): int", "Returns a hash value for the given object"},
  {math_deep_hash, "pure deep_hash(obj, [depth: int]): int",
   "Returns a hash value for the given object, hashing nested objects up to the specified depth"},
};

// Expects the target table on top of the stack. With name and value pushed above it the table is
// at -3, and sq_newslot pops both, so calls can follow one another.
void add_constant(SQVM *v, const SQChar *name, SQInteger n)
{
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, n);
  sq_newslot(v, -3, false);
}
void add_constant(SQVM *v, const SQChar *name, SQFloat f)
{
  sq_pushstring(v, name, -1);
  sq_pushfloat(v, f);
  sq_newslot(v, -3, false);
}
} // namespace

// The library's table must be on top of the stack on entry and is still there on success.
// Constants come after the functions, so a failed declaration leaves none of them registered.
SQRESULT sqstd_register_mathlib(SQVM *v)
{
  if (SQ_FAILED(sqstd_register_decls(v, math_decls)))
    return SQ_ERROR;
  add_constant(v, "RAND_MAX", SQInteger(0x7FFFFFFF));
  // Built from bit patterns, so the scripts get exactly these 32-bit values without any decimal
  // rounding.
  add_constant(v, "PI", std::bit_cast<SQFloat>(0x40490FDBu));
  add_constant(v, "FLT_MAX", std::bit_cast<SQFloat>(0x7F7FFFFFu));
  add_constant(v, "FLT_MIN", std::bit_cast<SQFloat>(0x00800000u));
  // Adds to the state instead of replacing it, so what was there before still counts. Scripts that
  // need a repeatable sequence must call srand afterwards.
  v->sharedState->randomState += sq_random_seed();
  return SQ_OK;
}
