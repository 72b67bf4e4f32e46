// Operators of the VM: arithmetic with its error cases and string
// concatenation, bitwise shifts, negation, comparison, equality, truth,
// conversion to text and typeof, with metamethods given as native closures.
#include "threadTestSupport.h"

#include <testing/germanLocale.h>

#include <nuvel/array.h>
#include <nuvel/table.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Calls the VM operator functions directly on operands built in C++ and checks the result, or the
// error text left in v. Most groups are case tables whose loop turns results into "type:text" with
// show(), so that integer 0 and float 0 cannot be confused. Native closures placed in delegates by
// withMeta() stand in for script metamethods. Where a metamethod ran, several tests also check
// that the stack top is back at 0. The operators are selected by character for arithmetic and by
// small numbers for bitwise operations and comparisons.
constexpr SQInteger I64_MIN = std::numeric_limits<SQInteger>::min();

// Fixes the argument as SQInteger, so a plain literal selects the integer constructor and not the
// one for bool or float.
SQObjectPtr I(SQInteger v) { return SQObjectPtr(v); }
SQObjectPtr F(SQFloat f) { return SQObjectPtr(f); }

// The second argument of a binary metamethod, plus 100 when an integer.
SQInteger add_hundred(SQVM *vm)
{
  // The left operand sits at stackBase and the right one in the next slot, so a table plus 5 reads
  // the 5 here and returns 105.
  SQObjectPtr &b = vm->stack[SQUnsignedInteger32(vm->stackBase + 1)];
  vm->Push(SQObjectPtr(SQInteger(b.val.nInteger + 100)));
  return 1;
}
// Serves as a valid _tostring or _typeof and as an invalid _cmp, which must return an integer.
SQInteger return_text(SQVM *vm)
{
  vm->Push(SQObjectPtr(vm, "text", 4));
  return 1;
}
// Serves as a valid _unm or _cmp and as a _tostring whose result is no string.
SQInteger return_seven(SQVM *vm)
{
  vm->Push(SQObjectPtr(SQInteger(7)));
  return 1;
}
SQInteger fail_with_error(SQVM *vm)
{
  // The message has to be stored before -1 is returned, because the callers under test pass on
  // whatever text they find.
  vm->Raise_Error("boom");
  return -1;
}
} // namespace

// Adds the two helpers that the operator tests share: one to make results comparable as text, one
// to make a table with a single metamethod.
class ArithTest : public ThreadTest
{
public:
  // Same tag and payload; strings by text.
  std::string show(const SQObject &o)
  {
    // The conversion goes through the VM, so showing a table that has a _tostring would run that
    // metamethod.
    SQObjectPtr t;
    EXPECT_TRUE(v->ToString(o, t));
    return std::string(GetTypeName(o)) + ":" + t.val.pString->Chars();
  }
  // A table whose delegate holds the metamethod under its name.
  SQObjectPtr withMeta(const char *name, SQFUNCTION f)
  {
    SQObjectPtr t(SQTable::Create(ss, 0)), d(SQTable::Create(ss, 0));
    d.val.pTable->NewSlot(str(name), native(f));
    // The local d goes away on return; the table it was attached to keeps the delegate in use.
    EXPECT_TRUE(t.val.pTable->SetDelegate(d.val.pTable));
    return t;
  }
};

// Integer division truncates toward zero (7 / -2 is -3) and the remainder takes the sign of the
// dividend (-7 % 2 is -1). Addition and multiplication wrap, while I64_MIN / -1 is reported as
// overflow and its remainder is 0. Null counts as zero beside a number but not beside another
// null. With '+', one string operand is enough to turn the operation into concatenation.
TEST_F(ArithTest, ArithmeticAsACaseTable)
{
  struct Case
  {
    SQUnsignedInteger op;
    SQObjectPtr a, b;
    std::string result; // shown value, or the error text when failing
    bool ok;
  };
  const Case cases[] = {
      {'/', I(7), I(-2), "integer:-3", true},
      {'%', I(7), I(-2), "integer:1", true},
      {'%', I(-7), I(2), "integer:-1", true},
      {'%', I(12345), I(-1), "integer:0", true},
      {'%', I(I64_MIN), I(-1), "integer:0", true},
      {'/', I(I64_MIN), I(-1), "integer overflow", false},
      {'*', I(I64_MIN), I(-1), "integer:-9223372036854775808", true},
      {'+', I(std::numeric_limits<SQInteger>::max()), I(1), "integer:-9223372036854775808", true},
      {'/', I(1), I(0), "integer division by zero", false},
      {'%', I(1), I(0), "integer modulo by zero", false},
      {'/', F(1.0f), I(0), "float division by zero", false},
      {'/', F(1.0f), F(-0.0f), "float division by zero", false},
      {'/', F(1.0f), F(std::nanf("")), "float division by zero", false},
      {'%', I(5), F(0.0f), "float modulo by zero", false},
      {'%', F(-5.5f), I(2), "float:-1.5", true},
      {'/', I(7), F(2.0f), "float:3.5", true},
      {'+', SQObjectPtr(), I(5), "integer:5", true},
      {'*', SQObjectPtr(), F(2.5f), "float:0", true},
      {'+', SQObjectPtr(), SQObjectPtr(), "arith op + between 'null' and 'null'", false},
      {'-', SQObjectPtr(true), I(1), "arith op - between 'bool' and 'integer'", false},
      {'+', str("a"), I(1), "string:a1", true},
      {'+', I(1), str("a"), "string:1a", true},
      {'+', str("x"), SQObjectPtr(), "string:xnull", true},
      {'+', str("f"), F(0.25f), "string:f0.25", true},
      {'+', F(-0.0f), str("z"), "string:-0z", true},
      {'+', SQObjectPtr(false), str("!"), "string:false!", true},
      {'+', str("n"), I(I64_MIN), "string:n-9223372036854775808", true},
      {'+', SQObjectPtr(), str(""), "string:null", true},
      {'*', str("x"), I(2), "arith op * between 'string' and 'integer'", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(show(c.a) + " " + char(c.op) + " " + show(c.b));
    SQObjectPtr dest;
    ASSERT_EQ(v->ARITH_OP(c.op, dest, c.a, c.b), c.ok);
    // Failing rows are compared by message, so dest is not looked at after a failure.
    EXPECT_EQ(c.ok ? show(dest) : lastError(), c.result);
  }
}

// The destination may be the left operand or both operands at once. The operator must finish
// reading them before it stores the result, or "ab" + "ab" would join overwritten text.
TEST_F(ArithTest, ArithmeticResultMayOverwriteAnOperand)
{
  SQObjectPtr x = I(40);
  ASSERT_TRUE(v->ARITH_OP('+', x, x, I(2)));
  EXPECT_EQ(show(x), "integer:42");
  SQObjectPtr s = str("ab");
  ASSERT_TRUE(v->ARITH_OP('+', s, s, s));
  EXPECT_EQ(show(s), "string:abab");
}

// Compares the VM's integer formatting with std::to_string, both alone and behind a string, since
// concatenation also has to produce the digits.
TEST_F(ArithTest, IntegerTextAtEveryDigitCount)
{
  // Each power of ten and its neighbours, both signs, and the two ends.
  std::vector<SQInteger> xs = {0, I64_MIN, std::numeric_limits<SQInteger>::max(), I64_MIN + 1};
  // The bound keeps 10 * p within SQInteger: the last p is 10^17, and the step after it gives
  // 10^18, which still fits. I64_MIN stands in the starting list because it has no positive
  // counterpart to negate.
  for (SQInteger p = 1; p <= std::numeric_limits<SQInteger>::max() / 10; p *= 10)
    for (SQInteger x : {p - 1, p, p + 1, 10 * p - 1})
    {
      xs.push_back(x);
      xs.push_back(-x);
    }
  // Every digit value at each of the first nine places, beside other digits.
  for (SQInteger p = 1; p <= 100000000; p *= 10)
    for (SQInteger d = 0; d <= 9; d++)
    {
      // Puts digit d at the place of p with fixed digits below it: for p = 1000 and d = 7 this is
      // 7000 + 678 = 7678.
      xs.push_back(d * p + 12345678 % p);
      // Adding p * 10 puts a 1 in front, so a digit 0 is tested inside the number: p = 1000 and d
      // = 0 gives -10321.
      xs.push_back(-(d * p + 87654321 % p + p * 10));
    }
  for (SQInteger x : xs)
  {
    SQObjectPtr text, joined;
    ASSERT_TRUE(v->ToString(I(x), text));
    EXPECT_EQ(show(text), "string:" + std::to_string(x));
    ASSERT_TRUE(v->ARITH_OP('+', joined, str("k"), I(x)));
    EXPECT_EQ(show(joined), "string:k" + std::to_string(x));
  }
}

// Each length is joined with a short operand of every kind used here, in one row from the left,
// and with itself. The total length is what varies: 140 characters plus the 20 of I64_MIN make
// 160, and 300 joined with itself makes 600.
TEST_F(ArithTest, ConcatenationAtEveryLengthOfTheShortPath)
{
  // Short results are joined on the stack, longer ones in the scratch pad:
  // lengths on both sides of each limit give the same text.
  for (SQInteger len : {0, 111, 112, 113, 140, 159, 160, 161, 300})
  {
    // The text holds no zero byte, so str() measures its full length from the C string.
    std::string text(size_t(len), 'x');
    struct Case
    {
      SQObjectPtr a, b;
      std::string expected;
    };
    const Case cases[] = {
        {str(text.c_str()), I(I64_MIN), text + "-9223372036854775808"},
        {str(text.c_str()), SQObjectPtr(), text + "null"},
        {str(text.c_str()), F(0.5f), text + "0.5"},
        {str(text.c_str()), str("yz"), text + "yz"},
        {I(-7), str(text.c_str()), "-7" + text},
        {str(text.c_str()), str(text.c_str()), text + text},
    };
    for (const Case &c : cases)
    {
      SCOPED_TRACE(std::to_string(len) + ": " + show(c.a) + " + " + show(c.b));
      SQObjectPtr dest;
      ASSERT_TRUE(v->ARITH_OP('+', dest, c.a, c.b));
      EXPECT_EQ(show(dest), "string:" + c.expected);
    }
  }
}

// Only the left operand's delegate is searched, so table + 5 works while 5 + table fails with the
// ordinary type error.
TEST_F(ArithTest, ArithmeticMetamethodOnTheLeftOnly)
{
  SQObjectPtr t = withMeta("_add", add_hundred), dest;
  ASSERT_TRUE(v->ARITH_OP('+', dest, t, I(5)));
  EXPECT_EQ(show(dest), "integer:105");
  // The arguments and the result pushed for the call must be gone again, after success here and
  // after the failing call at the end.
  EXPECT_EQ(v->top, 0);
  // Right operand only: no lookup there.
  EXPECT_FALSE(v->ARITH_OP('+', dest, I(5), t));
  EXPECT_EQ(lastError(), "arith op + between 'integer' and 'table'");
  // A delegate without the metamethod.
  EXPECT_FALSE(v->ARITH_OP('-', dest, t, I(5)));
  EXPECT_EQ(lastError(), "arith op - between 'table' and 'integer'");
  SQObjectPtr bad = withMeta("_mul", fail_with_error);
  EXPECT_FALSE(v->ARITH_OP('*', dest, bad, I(1)));
  // The metamethod's own text survives and is not replaced by the message about operand types.
  EXPECT_EQ(lastError(), "boom");
  EXPECT_EQ(v->top, 0);
}

// By their results, 0, 2 and 3 are and, or and xor (12 with 10 gives 8, 14 and 6), 4 shifts left,
// 5 shifts right keeping the sign, and 6 shifts right filling with zeros. Numbers 1 and 7 select
// nothing and fail.
TEST_F(ArithTest, BitwiseAsACaseTable)
{
  struct Case
  {
    SQUnsignedInteger op;
    SQObjectPtr a, b;
    std::string result;
    bool ok;
  };
  // Negative counts reverse the direction: op 4 on -16 by -2 gives -4, and op 5 on 1 by -2 gives
  // 4. Counts of 64 and more do not wrap round: a left shift yields 0, a signed right shift 0 or
  // -1. Under op 5 a count of I64_MIN behaves as a long right shift, so -8 gives -1.
  const Case cases[] = {
      {0, I(12), I(10), "integer:8", true},
      {2, I(12), I(10), "integer:14", true},
      {3, I(12), I(10), "integer:6", true},
      {0, SQObjectPtr(), I(7), "integer:0", true},
      {4, I(1), I(64), "integer:0", true},
      {4, I(1), I(63), "integer:-9223372036854775808", true},
      {4, I(-5), I(-70), "integer:-1", true},
      {4, I(-16), I(-2), "integer:-4", true},
      {5, I(-1), I(70), "integer:-1", true},
      {5, I(1), I(-2), "integer:4", true},
      {5, I(8), I(I64_MIN), "integer:0", true},
      {5, I(-8), I(I64_MIN), "integer:-1", true},
      {6, I(-8), I(-1), "integer:-16", true},
      {6, I(-1), I(1), "integer:9223372036854775807", true},
      {6, I(-1), I(64), "integer:0", true},
      {0, I(1), str("a"), "bitwise op between 'integer' and 'string'", false},
      {0, F(1.0f), I(1), "bitwise op between 'float' and 'integer'", false},
      {1, I(1), I(1), "internal vm error bitwise op failed", false},
      {7, I(1), I(1), "internal vm error bitwise op failed", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(show(c.a) + " op" + std::to_string(c.op) + " " + show(c.b));
    SQObjectPtr dest;
    ASSERT_EQ(v->BW_OP(c.op, dest, c.a, c.b), c.ok);
    EXPECT_EQ(c.ok ? show(dest) : lastError(), c.result);
  }
}

TEST_F(ArithTest, NegationAndTruth)
{
  SQObjectPtr dest;
  ASSERT_TRUE(v->NEG_OP(dest, F(0.0f)));
  // The sign bit is read directly because -0.0 compares equal to 0.0. Negative zero still counts
  // as false.
  EXPECT_TRUE(std::signbit(dest.val.fFloat));
  EXPECT_TRUE(SQVM::IsFalse(dest));
  ASSERT_TRUE(v->NEG_OP(dest, I(I64_MIN)));
  // The negated value does not fit, so it wraps back to itself without an error.
  EXPECT_EQ(dest.val.nInteger, I64_MIN);
  // False values are null, false, integer 0 and both float zeros; NaN and the empty string are
  // true.
  EXPECT_FALSE(SQVM::IsFalse(F(std::nanf(""))));
  EXPECT_TRUE(SQVM::IsFalse(SQObjectPtr()));
  EXPECT_TRUE(SQVM::IsFalse(SQObjectPtr(false)));
  EXPECT_TRUE(SQVM::IsFalse(I(0)));
  EXPECT_FALSE(SQVM::IsFalse(str("")));
  SQObjectPtr arr(SQArray::Create(ss, 0));
  EXPECT_FALSE(v->NEG_OP(dest, arr));
  EXPECT_EQ(lastError(), "attempt to negate a array");
  SQObjectPtr plain(SQTable::Create(ss, 0));
  EXPECT_FALSE(v->NEG_OP(dest, plain));
  EXPECT_EQ(lastError(), "attempt to negate a table");
  SQObjectPtr t = withMeta("_unm", return_seven);
  // Gives the destination a recognisable old value. After the metamethod call it is found in
  // tempReg, so the result is exchanged with the destination and the old 3 is not released at
  // once.
  dest = I(3);
  ASSERT_TRUE(v->NEG_OP(dest, t));
  EXPECT_EQ(show(dest), "integer:7");
  EXPECT_EQ(show(v->tempReg), "integer:3");
}

// By their results, 0 is greater, 2 greater or equal, 3 less, 4 less or equal, and 5 the three-way
// form that yields an integer instead of a bool. Null orders below the integer 0, and NaN against
// 1.0 gives 0. An array compares equal to itself but cannot be ordered against another one.
TEST_F(ArithTest, ComparisonAsACaseTable)
{
  SQObjectPtr a1(SQArray::Create(ss, 0)), a2(SQArray::Create(ss, 0));
  // Under op 5 the integer from _cmp is passed through unchanged, so 7 stays 7 and is not reduced
  // to 1. A string result is an error.
  SQObjectPtr cmp_text = withMeta("_cmp", return_text), cmp_seven = withMeta("_cmp", return_seven);
  struct Case
  {
    SQInteger op;
    SQObjectPtr a, b;
    std::string result;
    bool ok;
  };
  const Case cases[] = {
      {3, str("abc"), str("abd"), "bool:true", true},
      {0, str("abc"), str("abd"), "bool:false", true},
      {5, I(1), F(1.0f), "integer:0", true},
      {3, SQObjectPtr(), I(0), "bool:true", true},
      {0, I(0), SQObjectPtr(), "bool:true", true},
      {2, I(2), I(2), "bool:true", true},
      {4, F(2.5f), I(2), "bool:false", true},
      {3, SQObjectPtr(false), SQObjectPtr(true), "bool:true", true},
      {5, F(std::nanf("")), F(1.0f), "integer:0", true},
      {5, a1, a1, "integer:0", true},
      {3, a1, a2, "comparison between array and array", false},
      {3, str("a"), I(1), "comparison between 'a' (type='string') and '1' (type='integer')", false},
      {5, cmp_seven, SQObjectPtr(SQTable::Create(ss, 0)), "integer:7", true},
      {5, cmp_text, SQObjectPtr(SQTable::Create(ss, 0)), "_cmp must return an integer", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(show(c.a) + " cmp" + std::to_string(c.op) + " " + show(c.b));
    SQObjectPtr dest;
    ASSERT_EQ(v->CMP_OP(c.op, c.a, c.b, dest), c.ok);
    EXPECT_EQ(c.ok ? show(dest) : lastError(), c.result);
  }
  SQObjectPtr dest;
  ASSERT_TRUE(v->CMP_OP(5, str("a"), str("c"), dest));
  // Only the sign is fixed for strings, not the size of the difference.
  EXPECT_LT(dest.val.nInteger, 0);
  // Clears the text left by the failing rows, so the next checks can show that an unknown operator
  // number fails without storing an error.
  v->lastError.Null();
  EXPECT_FALSE(v->CMP_OP(1, I(1), I(2), dest));
  EXPECT_EQ(v->lastError.tag, OT_NULL);
}

TEST_F(ArithTest, FlagComparisonsWithConstants)
{
  // Starts from a value that none of the calls gives. The flag receives 1 for a true relation, and
  // -1, 0 or 1 for op 5: 9 against 3 gives 1, not the difference 6.
  SQInt32 flag = -5;
  ASSERT_TRUE(v->CompareWithInt(3, F(1.5f), 2, flag));
  EXPECT_EQ(flag, 1);
  ASSERT_TRUE(v->CompareWithInt(5, SQObjectPtr(), 0, flag));
  EXPECT_EQ(flag, -1);
  ASSERT_TRUE(v->CompareWithFloat(2, I(3), 2.5f, flag));
  EXPECT_EQ(flag, 1);
  ASSERT_TRUE(v->CompareToFlag(5, I(9), I(3), flag));
  EXPECT_EQ(flag, 1);
  EXPECT_FALSE(v->CompareWithInt(3, str("x"), 4, flag));
  // The constant arrives as a plain number, yet the message describes it like an ordinary integer
  // operand.
  EXPECT_EQ(lastError(), "comparison between 'x' (type='string') and '4' (type='integer')");
  v->lastError.Null();
  EXPECT_FALSE(v->CompareWithFloat(9, I(1), 1.0f, flag));
  EXPECT_EQ(v->lastError.tag, OT_NULL);
}

// Numbers are equal across integer and float, two NaNs are equal, and so are both zeros. Tables
// are compared by identity, not content. Null and bool never match the integers tried here,
// although arithmetic treats null as zero.
TEST_F(ArithTest, Equality)
{
  SQObjectPtr t1(SQTable::Create(ss, 0)), t2(SQTable::Create(ss, 0));
  EXPECT_TRUE(SQVM::IsEqual(I(1), F(1.0f)));
  EXPECT_TRUE(SQVM::IsEqual(F(std::nanf("")), F(std::nanf(""))));
  EXPECT_TRUE(SQVM::IsEqual(F(0.0f), F(-0.0f)));
  EXPECT_TRUE(SQVM::IsEqual(t1, t1));
  EXPECT_FALSE(SQVM::IsEqual(t1, t2));
  EXPECT_TRUE(SQVM::IsEqual(str("q"), str("q")));
  EXPECT_FALSE(SQVM::IsEqual(I(0), SQObjectPtr()));
  EXPECT_FALSE(SQVM::IsEqual(I(1), SQObjectPtr(true)));
}

TEST_F(ArithTest, ToStringIgnoresTheProcessLocale)
{
  SQObjectPtr dest;
  {
    // German number formatting uses a decimal comma, so a conversion that followed the process
    // locale would give "1,5".
    GERMAN_LOCALE_OR_RETURN(german, LC_ALL);
    ASSERT_TRUE(v->ToString(F(1.5f), dest));
  }
  EXPECT_STREQ(dest.val.pString->Chars(), "1.5");
}

TEST_F(ArithTest, ToStringAndTypeOf)
{
  SQObjectPtr dest;
  // Floats are written with at most six significant digits, which is why 123456789 appears in
  // exponent form.
  const std::pair<SQObjectPtr, const char *> cases[] = {
      {F(1.5f), "1.5"},          {F(1e20f), "1e+20"},       {F(0.1f), "0.1"},         {F(-0.0f), "-0"}, {I(I64_MIN), "-9223372036854775808"},
      {SQObjectPtr(true), "true"}, {SQObjectPtr(), "null"}, {F(123456789.0f), "1.23457e+08"},
  };
  for (const auto &[val, text] : cases)
  {
    ASSERT_TRUE(v->ToString(val, dest));
    EXPECT_STREQ(dest.val.pString->Chars(), text);
  }
  SQObjectPtr plain(SQTable::Create(ss, 0));
  char expect[64];
  // The text for %p depends on the platform, so the expected string is formatted here and not
  // spelled out.
  std::snprintf(expect, sizeof(expect), "(table : 0x%p)", static_cast<void *>(plain.val.pTable));
  ASSERT_TRUE(v->ToString(plain, dest));
  EXPECT_STREQ(dest.val.pString->Chars(), expect);
  // A _tostring that returns no string is not an error; the default text with the address is used
  // instead.
  SQObjectPtr returns_int = withMeta("_tostring", return_seven);
  std::snprintf(expect, sizeof(expect), "(table : 0x%p)", static_cast<void *>(returns_int.val.pTable));
  ASSERT_TRUE(v->ToString(returns_int, dest));
  EXPECT_STREQ(dest.val.pString->Chars(), expect);
  SQObjectPtr returns_text = withMeta("_tostring", return_text);
  ASSERT_TRUE(v->ToString(returns_text, dest));
  EXPECT_STREQ(dest.val.pString->Chars(), "text");
  // Concatenation asks for the text of a table on either side, even though its delegate has no
  // _add.
  ASSERT_TRUE(v->ARITH_OP('+', dest, str("<"), returns_text));
  EXPECT_STREQ(dest.val.pString->Chars(), "<text");
  ASSERT_TRUE(v->ARITH_OP('+', dest, returns_text, str(">")));
  EXPECT_STREQ(dest.val.pString->Chars(), "text>");
  // A _tostring that fails makes the whole conversion fail and keeps its own message, unlike one
  // that merely returns another type.
  EXPECT_FALSE(v->ToString(withMeta("_tostring", fail_with_error), dest));
  EXPECT_EQ(lastError(), "boom");

  ASSERT_TRUE(v->TypeOf(plain, dest));
  EXPECT_STREQ(dest.val.pString->Chars(), "table");
  ASSERT_TRUE(v->TypeOf(withMeta("_typeof", return_text), dest));
  EXPECT_STREQ(dest.val.pString->Chars(), "text");
  ASSERT_TRUE(v->TypeOf(F(1.0f), dest));
  EXPECT_STREQ(dest.val.pString->Chars(), "float");
  EXPECT_EQ(v->top, 0);
}

// The target receives the value from before the change and the register the new one: 5 goes to the
// target while 5 + 1.5 leaves 6.5. If the arithmetic fails, as with division by zero, the register
// keeps its 6.5.
TEST_F(ArithTest, PostIncrementOfARegister)
{
  SQObjectPtr reg = I(5), target;
  ASSERT_TRUE(v->PostIncrementLocal('+', target, reg, F(1.5f)));
  EXPECT_EQ(show(target), "integer:5");
  EXPECT_EQ(show(reg), "float:6.5");
  EXPECT_FALSE(v->PostIncrementLocal('/', target, reg, I(0)));
  EXPECT_EQ(show(reg), "float:6.5");
}
