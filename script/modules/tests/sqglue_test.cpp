// The value and function holders: one native reference per holder, calls
// that restore the stack and report failures by the closure's name.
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
} // namespace
