// Argument holders, checks, readers and the two error texts; the slot,
// iteration and text steps of Sqglue::Object.
#include "bindingTestSupport.h"

#include <bindNuvelEx/sqglueArgs.h>

#include <cmath>
#include <limits>

namespace
{

class ArgsTest : public BindingTest
{
protected:
  // Pushes the value the expression gives.
  void push(const char *expr)
  {
    Sqglue::Object o = eval(std::string("return ") + expr);
    o.Push();
  }
  SQUnsignedInteger refs(const HSQOBJECT &o)
  {
    HSQOBJECT h = o;
    return sq_getrefcount(v, &h);
  }
};

TEST_F(ArgsTest, StringArgReadsAnyValueAndKeepsItsStringAlive)
{
  sq_pushnull(v);
  std::string null_text = text(-1);
  sq_poptop(v);

  struct Case
  {
    const char *expr;
    std::string text;
  } cases[] = {
      {"5", "5"},
      {"null", null_text},
      {"1.5", "1.5"},
      {"true", "true"},
  };
  for (const Case &c : cases)
  {
    push(c.expr);
    SQInteger top = sq_gettop(v);
    Sqglue::StringArg arg(v, -1);
    EXPECT_EQ(sq_gettop(v), top) << c.expr;
    EXPECT_EQ(arg.View(), c.text) << c.expr;
    EXPECT_EQ(arg.Length(), SQInteger(c.text.size())) << c.expr;
    EXPECT_TRUE(arg.IsString());
    sq_poptop(v);
  }
  // The length counts every byte, zeros included.
  sq_pushstring(v, "a\0b", 3);
  Sqglue::StringArg binary(v, -1);
  EXPECT_EQ(binary.View(), std::string("a\0b", 3));
  sq_poptop(v);

  // The converted string outlives its stack slot: the holder's reference
  // is the only one left once the slot is popped.
  push("\"x\" + 41");
  Sqglue::StringArg held(v, -1);
  sq_poptop(v);
  sq_collectgarbage(v);
  EXPECT_STREQ(held.Text(), "x41");
  HSQOBJECT probe;
  sq_pushstring(v, "x41", -1);
  sq_getstackobj(v, -1, &probe);
  EXPECT_EQ(refs(probe), 1u); // the holder's native reference
  sq_poptop(v);
  held.Release();
  EXPECT_EQ(refs(probe), 0u);
  EXPECT_STREQ(held.Text(), "");
  EXPECT_EQ(held.Length(), 0);
  held.Release(); // twice is harmless

  // A conversion that fails reads as empty, without an error.
  eval("::bad <- class { function _tostring() { throw \"no text\" } }()").Release();
  push("::bad");
  Sqglue::StringArg failed(v, -1);
  EXPECT_STREQ(failed.Text(), "");
  EXPECT_FALSE(failed.IsString());
  sq_poptop(v);

  push("\"first\"");
  push("2");
  Sqglue::TwoStringArgs two(v, -2);
  EXPECT_STREQ(two.first.Text(), "first");
  EXPECT_STREQ(two.second.Text(), "2");
  sq_pop(v, 2);
}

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
  EXPECT_EQ(cut, ("wrong type (" + long_name).substr(0, 127));
  std::string raised = nativeError([&] { return Sqglue::RaiseArgTypeError(v, -1, long_name.c_str()); });
  EXPECT_EQ(raised, ("Wrong argument type, expected '" + long_name).substr(0, 127));
  sq_poptop(v);
}

TEST_F(ArgsTest, PairReadersConvertNumbersAndHoldTheString)
{
  struct Case
  {
    const char *expr;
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
    push("\"key\"");
    push(c.expr);
    Sqglue::StringIntArgs si(v, -2);
    Sqglue::StringInt64Args si64(v, -2);
    Sqglue::StringFloatArgs sf(v, -2);
    Sqglue::TwoIntArgs ii(v, -2);
    EXPECT_STREQ(si.str.Text(), "key");
    EXPECT_EQ(si.value, c.as_int) << c.expr;
    EXPECT_EQ(si64.value, c.as_int64) << c.expr;
    EXPECT_DOUBLE_EQ(sf.value, c.as_float) << c.expr;
    EXPECT_EQ(ii.second, c.as_int) << c.expr;
    EXPECT_EQ(Sqglue::StringValueArg(v, -1).value, text(-1)) << c.expr;
    sq_pop(v, 2);
  }
  sq_pushfloat(v, std::nanf(""));
  EXPECT_EQ(Sqglue::ReadIntArg(v, -1), 0);
  EXPECT_EQ(Sqglue::ReadInt64Arg(v, -1), 0);
  sq_poptop(v);
}

TEST_F(ArgsTest, ObjectSlotsAndIterationLeaveTheStackAlone)
{
  Sqglue::Object t = eval("return { own = 2 }");
  Sqglue::Object arr = eval("return [10, 20]");
  Sqglue::Object cls = eval("return class { x = 1; function f() { return 2 } }");
  SQInteger top = sq_gettop(v);

  struct Case
  {
    Sqglue::Object found;
    const char *text; // null: a missing slot
  } cases[] = {
      {t.GetSlot("own"), "2"},
      {t.GetSlot("len"), "<native>"}, // a type method, read as a script does
      {t.RawGetSlot("len"), nullptr},
      {t.RawGetSlot("own"), "2"},
      {t.GetSlot("missing"), nullptr},
      {arr.GetSlotByIndex(1), "20"},
      {arr.GetSlotByIndex(2), nullptr},
      {arr.GetSlotByIndex(-1), nullptr},
      {Sqglue::Object(v).GetSlot("x"), nullptr},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(c.found.GetVM(), v);
    if (!c.text)
      EXPECT_TRUE(c.found.IsNull());
    else if (std::string(c.text) == "<native>")
      EXPECT_EQ(c.found.GetType(), OT_NATIVECLOSURE);
    else
      EXPECT_STREQ(c.found.ToStringArg().Text(), c.text);
  }
  EXPECT_EQ(sq_gettop(v), top);

  auto walk = [&](const Sqglue::Object &o) {
    std::string out;
    Sqglue::Object::Iterator it;
    while (o.Next(it))
      out += std::string(it.key.ToStringArg().Text()) + "=" +
             (it.value.GetType() == OT_CLOSURE ? "fn" : it.value.ToStringArg().Text()) + ";";
    it.Release();
    return out;
  };
  EXPECT_EQ(walk(arr), "0=10;1=20;");
  EXPECT_EQ(walk(t), "own=2;");
  std::string members = walk(cls);
  EXPECT_NE(members.find("x=1;"), std::string::npos) << members;
  EXPECT_NE(members.find("f=fn;"), std::string::npos) << members;
  EXPECT_EQ(walk(Sqglue::Object(v)), "");
  sq_pushinteger(v, 3);
  EXPECT_EQ(walk(Sqglue::Object::FromStack(v, -1)), "");
  sq_poptop(v);
  EXPECT_EQ(sq_gettop(v), top);
}

} // namespace
