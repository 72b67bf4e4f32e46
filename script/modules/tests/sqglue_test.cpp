// The value and function holders: one native reference per holder, calls
// that restore the stack and report failures by the closure's name, slot
// reads and iteration; the string argument holder.
#include "../../vm/tests/apiTestSupport.h"

#include <nuvel/sqglueFunction.h>
#include <nuvel/sqstdErrors.h>

#include <cstdarg>

namespace
{
std::string &printed()
{
  static std::string s;
  return s;
}

void capture(SQVM *, const SQChar *fmt, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  printed() += buf;
}

class SqglueTest : public ApiTest
{
protected:
  void SetUp() override
  {
    ApiTest::SetUp();
    printed().clear();
    sq_setprintfunc(v, nullptr, capture);
  }
  // The closure of the compiled text (a function returned by the body).
  Sqglue::Object function(const char *src)
  {
    SQInteger top = sq_gettop(v);
    EXPECT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "g.nut", false, nullptr), SQ_OK) << lastError();
    sq_pushroottable(v);
    EXPECT_EQ(sq_call(v, 1, true, true), SQ_OK) << lastError();
    Sqglue::Object fn = Sqglue::Object::FromStack(v, -1);
    sq_settop(v, top);
    return fn;
  }
  SQUnsignedInteger refs(const Sqglue::Object &o)
  {
    HSQOBJECT h = o.GetObject();
    return sq_getrefcount(v, &h);
  }
  SQUnsignedInteger refs(const HSQOBJECT &o)
  {
    HSQOBJECT h = o;
    return sq_getrefcount(v, &h);
  }
  // The value of the expression, held.
  Sqglue::Object eval(const std::string &src) { return function(src.c_str()); }
  // Pushes the value of the expression.
  void push(const char *expr) { eval(std::string("return ") + expr).Push(); }
  std::string text(SQInteger idx) { return std::string(Sqglue::Object::FromStack(v, idx).ToStringArg().View()); }
};

TEST_F(SqglueTest, ObjectHoldsOneReferencePerHolder)
{
  sq_newtable(v);
  Sqglue::Object a = Sqglue::Object::FromStack(v, -1);
  sq_pop(v, 1);
  EXPECT_EQ(refs(a), 1u);
  {
    Sqglue::Object b(a);
    Sqglue::Object c;
    c = b;
    EXPECT_EQ(refs(a), 3u);
    Sqglue::Object d(std::move(c));
    EXPECT_TRUE(c.IsNull());
    EXPECT_EQ(refs(a), 3u);
    d = d;
    EXPECT_EQ(refs(a), 3u);
  }
  EXPECT_EQ(refs(a), 1u);
  a.Release();
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.GetVM(), v);
  a.Release(); // twice is harmless

  // Scalars carry no reference.
  sq_pushinteger(v, 5);
  Sqglue::Object five = Sqglue::Object::FromStack(v, -1);
  sq_pop(v, 1);
  EXPECT_EQ(five.GetType(), OT_INTEGER);
  EXPECT_EQ(sq_objtointeger(&five.GetObject()), 5);
}

TEST_F(SqglueTest, FunctionCallsRestoreTheStack)
{
  Sqglue::Object fn = function("return function(x = null) { if (x == false) throw \"no\"; return [this, x] }");
  sq_newtable(v);
  HSQOBJECT env;
  sq_getstackobj(v, -1, &env);
  Sqglue::Function f(v, env, fn.GetObject());
  sq_pop(v, 1);

  SQInteger top = sq_gettop(v);
  Sqglue::Object result;
  EXPECT_TRUE(f.Evaluate(result));
  EXPECT_EQ(result.GetType(), OT_ARRAY);
  EXPECT_TRUE(f.Execute());
  EXPECT_TRUE(f.ExecuteBool(true));
  EXPECT_EQ(sq_gettop(v), top);
  EXPECT_EQ(printed(), "");

  EXPECT_FALSE(f.ExecuteBool(false));
  EXPECT_EQ(sq_gettop(v), top);
  EXPECT_EQ(printed().rfind("Failed to call script function ", 0), 0u) << printed();

  Sqglue::Function copy;
  copy.Assign(f);
  f.Release();
  EXPECT_TRUE(f.IsNull());
  EXPECT_FALSE(f.ExecuteBool(true));
  EXPECT_TRUE(copy.Execute());
}

TEST_F(SqglueTest, ReportNamesTheClosure)
{
  Sqglue::Object fn = function("return function named() { throw \"x\" }");
  Sqglue::Function f(v, Sqglue::Object(v).GetObject(), fn.GetObject());
  EXPECT_FALSE(f.Execute());
  EXPECT_EQ(printed(), "Failed to call script function named\n");
  // No error print function: nothing is written and nothing breaks.
  sq_setprintfunc(v, nullptr, nullptr);
  EXPECT_FALSE(f.Execute());
  EXPECT_EQ(printed(), "Failed to call script function named\n");
}
TEST_F(SqglueTest, StringArgReadsAnyValueAndKeepsItsStringAlive)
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
  // is the only one left once the slot is popped (a string freed under it
  // would be read after its end under the address sanitizer).
  push("\"x\" + 41");
  Sqglue::StringArg held(v, -1);
  sq_poptop(v);
  sq_collectgarbage(v);
  EXPECT_STREQ(held.Text(), "x41");
  HSQOBJECT probe;
  sq_pushstring(v, "x41", -1);
  sq_getstackobj(v, -1, &probe);
  EXPECT_EQ(refs(probe), 1u); // the holder's native reference
  held.Release();
  EXPECT_EQ(refs(probe), 0u);
  sq_poptop(v);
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

TEST_F(SqglueTest, ObjectSlotsAndIterationLeaveTheStackAlone)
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
