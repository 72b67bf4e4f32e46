#pragma once
// A script system with the libraries of this area registered into its root
// table, as the launcher does, and calls made the way a script makes them:
// the function fetched from the root table, the root table as `this`, the
// arguments pushed, sq_call. Results render to text (baseTestSupport.h),
// so one table row holds a value or "error: <message>".
#include "baseTestSupport.h"

#include <nuvel/sqstdMath.h>
#include <nuvel/sqstdString.h>
#include <nuvel/sqstdSystem.h>

#include <string>

class CoreLibTest : public BaseLibTest
{
protected:
  void SetUp() override
  {
    BaseLibTest::SetUp();
    sq_pushroottable(v);
    ASSERT_EQ(sqstd_register_stringlib(v), SQ_OK) << lastError();
    ASSERT_EQ(sqstd_register_mathlib(v), SQ_OK) << lastError();
    ASSERT_EQ(sqstd_register_systemlib(v), SQ_OK) << lastError();
    ASSERT_EQ(sqstd_register_datetimelib(v), SQ_OK) << lastError();
    ASSERT_EQ(sq_gettop(v), 1) << "registration leaves only the table";
    sq_settop(v, 0);
  }

public:
  SQObjectPtr S(const std::string &s) { return SQObjectPtr(v, s.data(), SQInteger(s.size())); }

  // The root table's function `name` called with the arguments; false with
  // the error in lastError().
  bool invoke(const char *name, const Args &args, SQObjectPtr &res)
  {
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    if (SQ_FAILED(sq_get(v, -2)))
    {
      sq_settop(v, top);
      v->lastError = str("<no such function>");
      return false;
    }
    sq_pushroottable(v);
    for (const SQObjectPtr &a : args)
      sq_pushobject(v, a);
    bool ok = SQ_SUCCEEDED(sq_call(v, SQInteger(args.size()) + 1, true, false));
    if (ok)
      res = at(-1);
    sq_settop(v, top);
    return ok;
  }
  // The result rendered, or "error: <last error>".
  std::string call(const char *name, const Args &args = {})
  {
    SQObjectPtr res;
    if (!invoke(name, args, res))
      return "error: " + lastError();
    return render(res);
  }
  // The text a string result holds, or "error: <last error>" (no quotes
  // around a string, so long and binary texts compare whole).
  std::string text(const char *name, const Args &args)
  {
    SQObjectPtr res;
    if (!invoke(name, args, res))
      return "error: " + lastError();
    if (res.tag != OT_STRING)
      return "not a string: " + render(res);
    return std::string(res.val.pString->Chars(), size_t(res.val.pString->len));
  }
};
