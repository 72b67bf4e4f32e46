#pragma once
// A script system opened through the public API with the async runtime
// bound, its error print function captured, and builders for assembled
// async functions ("t.nut") and calls of Future methods as scripts make them.
#include "apiTestSupport.h"
#include "bytecodeAssembler.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/sqasync.h>
#include <nuvel/table.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// What the error print function received, formatted.
inline std::string &captured_errors()
{
  static std::string text;
  return text;
}

inline void capture_error(SQVM *, const SQChar *fmt, ...)
{
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  captured_errors() += buf;
}

// Native closures the assembled functions call: note() counts its calls.
inline int &note_calls()
{
  static int n = 0;
  return n;
}
inline SQInteger note_call(SQVM *)
{
  note_calls()++;
  return 0;
}

class AsyncTest : public ApiTest
{
protected:
  void SetUp() override
  {
    ApiTest::SetUp();
    captured_errors().clear();
    note_calls() = 0;
    sq_setprintfunc(v, nullptr, capture_error);
    ASSERT_EQ(sqasync::bind(v), 0);
  }

public:
  using Args = std::vector<SQObjectPtr>;
  SQSharedState *ss() const { return v->sharedState; }

  SQObjectPtr native(SQFUNCTION f, SQInteger check = 0, const char *name = "nat")
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss(), f, 0);
    nc->nParamsCheck = check;
    nc->name = str(name);
    return SQObjectPtr(nc);
  }
  // An assembler for a function of "t.nut" with this and nparams - 1 more.
  BytecodeAssembler fn(const char *name, unsigned stack, unsigned nparams = 1)
  {
    BytecodeAssembler a(ss());
    a.stackSize(stack).name(name);
    static const char *names[] = {"this", "a", "b", "c"};
    for (unsigned n = 0; n < nparams; n++)
      a.param(names[n]);
    return a;
  }
  SQObjectPtr closure(BytecodeAssembler &a, bool async)
  {
    std::string error;
    SQFunctionProto *f = a.build(&error);
    EXPECT_NE(f, nullptr) << error;
    if (!f)
      return SQObjectPtr();
    SQObjectPtr hold(f);
    f->sourceName = str("t.nut");
    f->isAsync = async;
    f->isGenerator = async;
    return SQObjectPtr(SQClosure::Create(ss(), f));
  }

  // Calls fn with this = null and the arguments.
  bool call(const SQObjectPtr &fn, const Args &args, SQObjectPtr &res)
  {
    return callWith(fn, SQObjectPtr(), args, res);
  }
  bool callWith(const SQObjectPtr &fn, const SQObjectPtr &self, const Args &args, SQObjectPtr &res)
  {
    SQInteger top = v->top;
    v->Push(self);
    for (const SQObjectPtr &a : args)
      v->Push(a);
    SQObjectPtr f(fn);
    bool ok = v->Call(f, SQInteger(args.size()) + 1, top, res, false);
    v->Pop(v->top - top);
    return ok;
  }
  SQObjectPtr result(const SQObjectPtr &fn, const Args &args = {})
  {
    SQObjectPtr res;
    EXPECT_TRUE(call(fn, args, res)) << lastError();
    return res;
  }

  SQObjectPtr futureClass()
  {
    EXPECT_EQ(sqasync::future_push_class(v), 0);
    SQObjectPtr cls(v->Top());
    v->Pop();
    return cls;
  }
  // Future(), as a script calls the class.
  SQObjectPtr newFuture() { return result(futureClass()); }
  // A member of the class or an instance, looked up as a script would.
  SQObjectPtr member(const SQObjectPtr &self, const char *name)
  {
    SQObjectPtr out;
    EXPECT_TRUE(v->GetFound(self, str(name), out, SQ_GET_NO_RAISE)) << name;
    return out;
  }
  // self.name(args), or "error: <last error>".
  std::string run(const SQObjectPtr &self, const char *name, const Args &args = {})
  {
    SQObjectPtr fnv, res;
    if (!v->GetFound(futureClass(), str(name), fnv, SQ_GET_NO_RAISE))
      return "error: no member " + std::string(name);
    if (!callWith(fnv, self, args, res))
      return "error: " + lastError();
    return render(res);
  }
  std::string state(const SQObjectPtr &f) { return run(f, "getState"); }
  std::string value(const SQObjectPtr &f) { return run(f, "getValue"); }

  static std::string render(const SQObject &o)
  {
    switch (o.tag)
    {
      case OT_NULL: return "null";
      case OT_INTEGER: return std::to_string(o.val.nInteger);
      case OT_BOOL: return o.val.nInteger ? "true" : "false";
      case OT_STRING: return std::string(o.val.pString->Chars(), size_t(o.val.pString->len));
      case OT_ARRAY:
      {
        std::string s = "[";
        for (SQUnsignedInteger32 i = 0; i < o.val.pArray->values.size(); i++)
          s += (i ? ", " : "") + render(o.val.pArray->values[i]);
        return s + "]";
      }
      default: return IdType2Name(o.tag);
    }
  }

  // A Future made by native code: held by a native reference until dropped.
  struct Handle
  {
    AsyncTest *t;
    HSQOBJECT h;
    explicit Handle(AsyncTest *test) : t(test)
    {
      EXPECT_EQ(sqasync::future_create(t->v, &h), 0) << t->lastError();
    }
    ~Handle() { drop(); }
    void drop()
    {
      if (t && t->v && h.tag != OT_NULL)
        sq_release(t->v, &h);
      h.tag = OT_NULL;
      h.val.raw = 0;
    }
    SQObjectPtr obj() const { return SQObjectPtr(h); }
  };
  SQRESULT resolve(const Handle &f, const SQObjectPtr &value) { return sqasync::future_resolve(v, f.h, value); }
  SQRESULT fail(const Handle &f, const SQObjectPtr &value) { return sqasync::future_throw(v, f.h, value); }
  SQInteger pump(SQInteger n = 1024) { return sqasync::pump(v, n); }
};
