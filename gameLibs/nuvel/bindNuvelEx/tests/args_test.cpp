// Argument checks, the pair readers and the two error texts.
#include "bindingTestSupport.h"

#include <bindNuvelEx/sqglueArgs.h>

#include <cmath>
#include <limits>

namespace
{

// The checks and readers work on stack slots, so the tests evaluate script expressions and leave
// the results on the VM's stack.
class ArgsTest : public BindingTest
{
protected:
  // Pushes the value the expression gives.
  void push(const char *expr)
  {
    Sqglue::Object o = eval(std::string("return ") + expr);
    o.Push();
  }
};

// The rows fix which mixes are let through: integer and float accept each other's numbers, but not
// a bool or a numeric string. Null passes as an array or closure but not as a string, and a class
// counts as a closure.
TEST_F(ArgsTest, ChecksRefuseWithTheTypeOfTheValue)
{
  struct Case
  {
    bool (*check)(SQVM *, SQInteger);
    const char *expr;
    const char *error; // null: accepted
  } cases[] = {
      {Sqglue::CheckStringArg, "\"s\"", nullptr},
      {Sqglue::CheckStringArg, "5", "Wrong argument type, expected 'string', got 'integer'"},
      {Sqglue::CheckStringArg, "null", "Wrong argument type, expected 'string', got 'null'"},
      {Sqglue::CheckIntegerArg, "5", nullptr},
      {Sqglue::CheckIntegerArg, "2.5", nullptr},
      {Sqglue::CheckIntegerArg, "true", "Wrong argument type, expected 'integer', got 'bool'"},
      {Sqglue::CheckIntegerArg, "\"5\"", "Wrong argument type, expected 'integer', got 'string'"},
      {Sqglue::CheckFloatArg, "5", nullptr},
      {Sqglue::CheckFloatArg, "[]", "Wrong argument type, expected 'float', got 'array'"},
      {Sqglue::CheckArrayArg, "[1]", nullptr},
      {Sqglue::CheckArrayArg, "null", nullptr},
      {Sqglue::CheckArrayArg, "{}", "Wrong argument type, expected 'array', got 'table'"},
      {Sqglue::CheckClosureArg, "@() 1", nullptr},
      {Sqglue::CheckClosureArg, "[].len", nullptr},
      {Sqglue::CheckClosureArg, "class {}", nullptr},
      {Sqglue::CheckClosureArg, "null", nullptr},
      {Sqglue::CheckClosureArg, "7", "Wrong argument type, expected 'closure', got 'integer'"},
      // _typeof names the value.
      {Sqglue::CheckStringArg, "class { function _typeof() { return \"Thing\" } }()",
       "Wrong argument type, expected 'string', got 'Thing'"},
      // A _typeof that fails leaves "unknown".
      {Sqglue::CheckStringArg, "class { function _typeof() { throw \"x\" } }()",
       "Wrong argument type, expected 'string', got 'unknown'"},
  };
  for (const Case &c : cases)
  {
    push(c.expr);
    // nativeError also checks that the stack height is unchanged, which matters for the rows that
    // call a script's _typeof.
    std::string got = nativeError([&] { return c.check(v, -1); });
    EXPECT_EQ(got, c.error ? c.error : "<accepted>") << c.expr;
    sq_poptop(v);
  }
}

TEST_F(ArgsTest, TypeErrorTextIsCutAt127Characters)
{
  sq_pushnull(v);
  EXPECT_EQ(Sqglue::FormatTypeError(v, -1, "regexp2"), "wrong type (regexp2 expected, got null)");
  std::string long_name(200, 'N');
  std::string cut = Sqglue::FormatTypeError(v, -1, long_name.c_str());
  EXPECT_EQ(cut.size(), 127u);
  // "wrong type (" takes 12 characters, so 115 of the 200 Ns remain.
  EXPECT_EQ(cut, ("wrong type (" + long_name).substr(0, 127));
  std::string raised = nativeError([&] { return Sqglue::RaiseArgTypeError(v, -1, long_name.c_str()); });
  // This prefix is 31 characters long, so 96 Ns remain; the raised error has the same limit as the
  // formatted one.
  EXPECT_EQ(raised, ("Wrong argument type, expected '" + long_name).substr(0, 127));
  sq_poptop(v);
}

TEST_F(ArgsTest, PairReadersConvertNumbersAndHoldTheString)
{
  struct Case
  {
    const char *expr;
    // An integer too big for int keeps its low 32 bits: 5000000000 - 4294967296 = 705032704. A
    // float too big is held at the limit instead, as the 1e30 row shows.
    int as_int;
    int64_t as_int64;
    double as_float;
  } cases[] = {
      {"7", 7, 7, 7.0},
      {"2.75", 2, 2, 2.75},
      {"-2.75", -2, -2, -2.75},
      {"true", 1, 1, 1.0},
      {"false", 0, 0, 0.0},
      {"5000000000", int(uint32_t(5000000000ll)), 5000000000ll, 5e9},
      {"1e30", std::numeric_limits<int>::max(), std::numeric_limits<int64_t>::max(), double(1e30f)},
      {"\"9\"", 0, 0, 0.0},
      {"null", 0, 0, 0.0},
  };
  for (const Case &c : cases)
  {
    // The key ends up at -2 and the value at -1. The pair readers get the index of the first slot
    // and take the next one themselves.
    push("\"key\"");
    push(c.expr);
    Sqglue::StringIntArgs si(v, -2);
    Sqglue::StringInt64Args si64(v, -2);
    Sqglue::StringFloatArgs sf(v, -2);
    // Its first slot holds the string "key" here, so just the second number is compared.
    Sqglue::TwoIntArgs ii(v, -2);
    EXPECT_STREQ(si.str.Text(), "key");
    EXPECT_EQ(si.value, c.as_int) << c.expr;
    EXPECT_EQ(si64.value, c.as_int64) << c.expr;
    // The expected value for 1e30 is widened from a float, because the script's own number has
    // single precision.
    EXPECT_DOUBLE_EQ(sf.value, c.as_float) << c.expr;
    EXPECT_EQ(ii.second, c.as_int) << c.expr;
    EXPECT_EQ(Sqglue::StringValueArg(v, -1).value, text(-1)) << c.expr;
    sq_pop(v, 2);
  }
  // NaN is pushed directly and has to read as 0 in both integer widths.
  sq_pushfloat(v, std::nanf(""));
  EXPECT_EQ(Sqglue::ReadIntArg(v, -1), 0);
  EXPECT_EQ(Sqglue::ReadInt64Arg(v, -1), 0);
  sq_poptop(v);
}

TEST_F(ArgsTest, ArrayElementsReadAsNumbersAndMissingOnesAsZero)
{
  // Seven elements, so index 7 is just past the end and -1 is before the start; both have to read
  // as 0.
  Sqglue::Object array = eval("return [2.75, -2.75, 5000000000, true, \"9\", null, 7]");
  struct Case
  {
    SQInteger index;
    float as_float;
    int32_t as_int32;
  } cases[] = {
      {0, 2.75f, 2}, {1, -2.75f, -2}, {2, 5e9f, int32_t(uint32_t(5000000000ll))}, {3, 1.0f, 1},
      {4, 0.0f, 0},  {5, 0.0f, 0},    {6, 7.0f, 7},                               {7, 0.0f, 0},
      {-1, 0.0f, 0},
  };
  SQInteger top = sq_gettop(v);
  for (const Case &c : cases)
  {
    EXPECT_EQ(Sqglue::GetElementFloat(array, c.index), c.as_float) << c.index;
    EXPECT_EQ(Sqglue::GetElementInt32(array, c.index), c.as_int32) << c.index;
  }
  // Reading must leave the stack level, for the missing indexes as well.
  EXPECT_EQ(sq_gettop(v), top);
}

} // namespace
