// The math library through the root table: float functions against the
// same single-precision C calls, type-keeping min/max/clamp, abs, the LCG
// and the constants' exact bits.
#include "libTestSupport.h"

#include <nuvel/closure.h>

#include <bit>
#include <cmath>

namespace
{
using MathTest = CoreLibTest;

// The float a call answered, NaN with a failure noted otherwise.
float float_result(CoreLibTest &t, const char *name, const BaseLibTest::Args &args)
{
  // Failures are noted with ADD_FAILURE because the fatal ASSERT macros need a void function, and
  // this one has to return a float. The caller still runs its own comparison on the NaN.
  SQObjectPtr res;
  if (!t.invoke(name, args, res))
  {
    ADD_FAILURE() << name << ": " << t.lastError();
    return NAN;
  }
  if (res.tag != OT_FLOAT)
  {
    ADD_FAILURE() << name << " answered " << BaseLibTest::render(res);
    return NAN;
  }
  return res.val.fFloat;
}

TEST_F(MathTest, FloatFunctionsComputeInSinglePrecision)
{
  struct Unary
  {
    const char *name;
    float (*f)(float);
  };
  const Unary unary[] = {{"sqrt", sqrtf},   {"sin", sinf},   {"cos", cosf},   {"log", logf},     {"log10", log10f},
                         {"tan", tanf},     {"atan", atanf}, {"floor", floorf}, {"ceil", ceilf}, {"round", roundf},
                         {"exp", expf},     {"fabs", fabsf}, {"asin", asinf},  {"acos", acosf}};
  // Zero and the negatives are here for the edges of the C functions: log(0) is minus infinity,
  // and sqrt(-0.7) and log(-2.5) are NaN.
  const float inputs[] = {0.0f, 0.3f, -0.7f, 1.0f, 2.5f, -2.5f, 123.456f, 1e-3f};
  for (const Unary &u : unary)
    for (float x : inputs)
    {
      // Beyond [-1, 1] the C functions answer NaN, while the library treats the argument as the
      // nearer bound, as SpecialCases checks. So 2.5, -2.5 and 123.456 are left out for these two.
      if ((u.f == asinf || u.f == acosf) && std::fabs(x) > 1)
        continue;
      const float expected = u.f(x);
      const float got = float_result(*this, u.name, {F(x)});
      // Bits are compared, not values: a NaN never equals itself, so sqrt(-0.7) would fail a float
      // comparison, and 0 would pass for -0.
      EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected)) << u.name << "(" << x << ")";
    }
  // Integer arguments are read as floats; the result is a float whatever the declaration says.
  EXPECT_EQ(call("sqrt", {I(16)}), "4f");
  EXPECT_EQ(call("floor", {I(3)}), "3f");
  EXPECT_EQ(call("fabs", {I(-3)}), "3f");
  // The signs and the order of the arguments matter: atan2(1, -2) is about 2.678, the swapped call
  // gives about -1.107, and atan of the quotient -0.5 gives about -0.464.
  EXPECT_EQ(std::bit_cast<uint32_t>(float_result(*this, "atan2", {F(1.0f), F(-2.0f)})),
            std::bit_cast<uint32_t>(atan2f(1.0f, -2.0f)));
  EXPECT_EQ(std::bit_cast<uint32_t>(float_result(*this, "pow", {I(2), F(0.5f)})),
            std::bit_cast<uint32_t>(powf(2.0f, 0.5f)));
  // rfind(text, 0) looks at position 0 only, so a result of 0 means "starts with"; the rest of the
  // message is left open.
  EXPECT_EQ(call("sqrt", {S("4")}).rfind("error: parameter 1 of 'sqrt' has an invalid type 'string'", 0), 0u);
}

TEST_F(MathTest, SpecialCases)
{
  // Halves round away from zero. 0.49999997f is the float just below 0.5: adding 0.5 in single
  // precision gives exactly 1, so a floor(x + 0.5) would answer 1 where 0 is right. INT64_MIN has
  // no positive counterpart in 64 bits and comes back unchanged.
  const struct
  {
    const char *name;
    Args args;
    const char *expected;
  } cases[] = {
    {"round", {F(-2.5f)}, "-3f"},
    {"round", {F(2.5f)}, "3f"},
    {"round", {F(0.49999997f)}, "0f"},
    {"floor", {F(-0.5f)}, "-1f"},
    {"ceil", {F(-0.5f)}, "-0f"},
    {"abs", {I(-5)}, "5"},
    {"abs", {I(INT64_MIN)}, "-9223372036854775808"},
    {"abs", {I(INT64_MAX)}, "9223372036854775807"},
    {"abs", {F(-0.0f)}, "0f"},
    {"abs", {F(-1.5f)}, "1.5f"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call(c.name, c.args), c.expected) << c.name << " " << render(c.args[0]);
  // Arguments outside the domain are clamped to it and give no NaN: 2 acts as 1, -3 as -1, and
  // acos(1.5) is acos(1), which is 0.
  EXPECT_EQ(call("asin", {I(2)}), call("asin", {I(1)}));
  EXPECT_EQ(call("asin", {F(-3.0f)}), call("asin", {I(-1)}));
  EXPECT_EQ(call("acos", {I(-7)}), call("acos", {I(-1)}));
  EXPECT_EQ(call("acos", {F(1.5f)}), "0f");
  EXPECT_TRUE(std::isnan(float_result(*this, "abs", {F(-NAN)})));
  // isnan ignores the sign, so the top bit is looked at on its own.
  EXPECT_EQ(std::bit_cast<uint32_t>(float_result(*this, "abs", {F(-NAN)})) >> 31, 0u) << "sign bit cleared";
  EXPECT_EQ(call("abs", {B(true)}).rfind("error: parameter 1 of 'abs' has an invalid type 'bool'", 0), 0u);
}

TEST_F(MathTest, MinMaxAndClampKeepTheWinnersType)
{
  // On a tie the earlier argument stays, with its type: min(3, 3.0) is 3 and min(3.0, 3) is 3f.
  // clamp answers the value itself when it equals a bound, so clamp(2.0, 2, 2) is 2f, and
  // otherwise the bound in the bound's type: clamp(0.5, 1, 3.0) is the integer 1. For min and max,
  // a wrong type from the third argument on is reported under the name '<unknown>'.
  const struct
  {
    const char *name;
    Args args;
    std::string expected;
  } cases[] = {
    {"min", {I(3), F(3.0f)}, "3"},
    {"min", {F(3.0f), I(3)}, "3f"},
    {"max", {I(1), F(2.5f)}, "2.5f"},
    {"max", {I(3), F(3.0f), I(3)}, "3"},
    {"min", {I(5), I(-2), F(-2.0f), I(4)}, "-2"},
    {"max", {F(0.5f), I(0), I(1), F(1.0f)}, "1"},
    {"min", {I(INT64_MAX), F(1e30f)}, "9223372036854775807"},
    {"clamp", {I(5), I(1), I(3)}, "3"},
    {"clamp", {I(0), I(1), I(3)}, "1"},
    {"clamp", {I(2), I(1), I(3)}, "2"},
    {"clamp", {I(3), I(1), I(3)}, "3"},
    {"clamp", {F(0.5f), I(1), F(3.0f)}, "1"},
    {"clamp", {I(9), I(1), F(3.5f)}, "3.5f"},
    {"clamp", {F(2.0f), I(2), I(2)}, "2f"},
    {"clamp", {I(1), I(3), I(1)}, "error: Invalid clamp range: min>max"},
    {"min", {I(1), S("a")}, "error: parameter 2 of 'min' has an invalid type 'string' ; expected: 'integer|float'"},
    {"max", {I(1), I(2), S("a")},
     "error: parameter 3 of '<unknown>' has an invalid type 'string' ; expected: 'integer|float'"},
    {"min", {I(1), I(2), I(0), SQObjectPtr()},
     "error: parameter 4 of '<unknown>' has an invalid type 'null' ; expected: 'integer|float'"},
    {"clamp", {I(1), S("a"), I(1)},
     "error: parameter 2 of 'clamp' has an invalid type 'string' ; expected: 'integer|float'"},
  };
  for (const auto &c : cases)
  {
    std::string args;
    for (const SQObjectPtr &a : c.args)
      args += render(a) + " ";
    EXPECT_EQ(call(c.name, c.args), c.expected) << c.name << " " << args;
  }
}

// With seed 0 the first state is 1013904223, or 0x3C6EF35F. Its low 31 bits XORed with its upper
// half 0x3C6E give 0x3C6ECF31, the 1013894961 expected here.
TEST_F(MathTest, RandIsTheSharedLcgAndSrandRestartsIt)
{
  EXPECT_EQ(call("srand", {I(0)}), "null");
  EXPECT_EQ(call("rand"), "1013894961");
  std::vector<std::string> first;
  for (int i = 0; i < 5; i++)
    first.push_back(call("rand"));
  EXPECT_EQ(call("srand", {I(0)}), "null");
  EXPECT_EQ(call("rand"), "1013894961");
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(call("rand"), first[size_t(i)]) << i;

  // The state is one word of the shared state: state * 1664525 + 1013904223.
  call("srand", {I(0x1'0000'0007)});
  EXPECT_EQ(v->sharedState->randomState, 7u) << "the low 32 bits of the seed";
  // Unsigned arithmetic wraps modulo 2^32, as the state word does. Here the next state is
  // 1025555898 (0x3D20BDBA) and the answer 1025540250 (0x3D20809A).
  const uint32_t next = 7u * 1664525u + 1013904223u;
  EXPECT_EQ(call("rand"), std::to_string((next & 0x7FFFFFFFu) ^ (next >> 16)));
  call("srand", {I(-1)});
  EXPECT_EQ(v->sharedState->randomState, 0xFFFFFFFFu);
  EXPECT_EQ(call("srand", {S("x")}).rfind("error: parameter 1 of 'srand' has an invalid type 'string'", 0), 0u);
  // A float seed is refused, not cut down to 2.
  EXPECT_EQ(call("srand", {F(2.9f)}).rfind("error: parameter 1 of 'srand' has an invalid type 'float'", 0), 0u);
  EXPECT_EQ(v->sharedState->randomState, 0xFFFFFFFFu) << "a failed call leaves the state";

  // The mask clears bit 31 and the shifted half reaches only bit 15, so a draw lies between 0 and
  // 2147483647. ASSERT ends the loop at the first bad draw.
  for (int i = 0; i < 1000; i++)
  {
    SQObjectPtr r;
    ASSERT_TRUE(invoke("rand", {}, r));
    ASSERT_EQ(r.tag, OT_INTEGER);
    ASSERT_GE(r.val.nInteger, 0);
    ASSERT_LE(r.val.nInteger, 2147483647);
  }
}

TEST_F(MathTest, RegisteringAgainMixesInAFurtherSeed)
{
  call("srand", {I(12345)});
  // A fresh table takes the second registration, so the root table's functions stay as SetUp left
  // them; the random state is shared by both.
  sq_newtable(v);
  ASSERT_EQ(sqstd_register_mathlib(v), SQ_OK);
  sq_pop(v, 1);
  EXPECT_NE(v->sharedState->randomState, 12345u);
}

TEST_F(MathTest, ConstantsHaveTheirExactValues)
{
  EXPECT_EQ(render(global("RAND_MAX")), "2147483647");
  const struct
  {
    const char *name;
    uint32_t bits;
  } floats[] = {{"PI", 0x40490FDBu}, {"FLT_MAX", 0x7F7FFFFFu}, {"FLT_MIN", 0x00800000u}};
  // Comparing bits catches an error in the last place that a rendered decimal could hide.
  for (const auto &c : floats)
  {
    SQObjectPtr o = global(c.name);
    ASSERT_EQ(o.tag, OT_FLOAT) << c.name;
    EXPECT_EQ(std::bit_cast<uint32_t>(o.val.fFloat), c.bits) << c.name;
  }
}

TEST_F(MathTest, DeclarationsCarryPurityFastcallAndDocs)
{
  // rand reads and advances the shared state and srand sets it, so neither may be declared pure: a
  // reused result would skip that effect. hash and deep_hash are registered by the math library
  // too.
  const struct
  {
    const char *name;
    bool pure, fastcall;
  } cases[] = {{"sqrt", true, true}, {"srand", false, true}, {"rand", false, true},
               {"min", true, true},  {"hash", true, false},  {"deep_hash", true, false}};
  for (const auto &c : cases)
  {
    SQObjectPtr f = global(c.name);
    ASSERT_EQ(f.tag, OT_NATIVECLOSURE) << c.name;
    EXPECT_EQ(f.val.pNativeClosure->pure, c.pure) << c.name;
    EXPECT_EQ(f.val.pNativeClosure->fastcall, c.fastcall) << c.name;
  }
  SQObjectPtr sqrt_fn = global("sqrt"), doc;
  // The doc table is keyed by the address of the native function as a user pointer, not by its
  // script name.
  auto key = reinterpret_cast<uintptr_t>(sqrt_fn.val.pNativeClosure->function);
  ASSERT_TRUE(v->sharedState->docObjects.val.pTable->Get(SQObjectPtr(reinterpret_cast<SQUserPointer>(key)), doc));
  EXPECT_EQ(render(doc), "\"Returns the square root of x\"");
}
} // namespace
