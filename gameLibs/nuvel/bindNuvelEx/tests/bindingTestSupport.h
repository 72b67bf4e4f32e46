#pragma once
// A script system on the VM tests' counting allocator, with a bindings
// table whose slots the test scripts see as constants. Closing checks that
// every block came back; everything the fixture holds is released first.
#include "vmTestSupport.h"

#include <bindNuvelEx/sqglueClass.h>
#include <bindNuvelEx/sqglueTable.h>

#include <nuvel/nuvel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The last error's text (its type name in <> when it is not a string),
// taken off the stack again.
inline std::string last_error_text(SQVM *v)
{
  sq_getlasterror(v);
  std::string out = sq_gettype(v, -1) == OT_STRING
                        ? std::string(Sqglue::Object::FromStack(v, -1).ToStringArg().View())
                        : "<" + std::string(sq_gettypename(sq_gettype(v, -1))) + ">";
  sq_poptop(v);
  return out;
}

// Runs the script text with the bindings' slots as constants; its result as
// text, or "compile error: <last error>" / "error: <last error>". The stack
// is put back.
inline std::string run_script_text(SQVM *v, const std::string &src, const HSQOBJECT &bindings)
{
  SQInteger top = sq_gettop(v);
  std::string out;
  if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), SQInteger(src.size()), "test.nut", SQBool(0), &bindings)))
    out = "compile error: " + last_error_text(v);
  else
  {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQBool(1), SQBool(0))))
      out = "error: " + last_error_text(v);
    else
      out = std::string(Sqglue::Object::FromStack(v, -1).ToStringArg().View());
  }
  sq_settop(v, top);
  return out;
}

class BindingTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    v = sq_open(1024);
    bindings = Sqglue::Table(v);
  }
  void TearDown() override
  {
    if (v)
      closeVm();
  }
  void closeVm()
  {
    bindings.Release();
    sq_close(v);
    v = nullptr;
    EXPECT_EQ(alloc.counter.liveBlocks(), 0u) << "blocks not given back";
    EXPECT_EQ(alloc.counter.unknownFrees, 0u) << "blocks freed that were not live";
  }

public:
  // Makes a value visible to the scripts under the name.
  void expose(const char *name, const Sqglue::Object &value) { bindings.SetValueObject(name, value); }

  // Runs the script text; its result as text, or "error: <last error>".
  std::string run(const std::string &src) { return run_script_text(v, src, bindings.GetObject()); }
  // The value the script returns, held.
  Sqglue::Object eval(const std::string &src)
  {
    SQInteger top = sq_gettop(v);
    Sqglue::Object result(v);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), SQInteger(src.size()), "test.nut", SQBool(0),
                                      &bindings.GetObject())))
    {
      sq_pushroottable(v);
      if (SQ_SUCCEEDED(sq_call(v, 1, SQBool(1), SQBool(0))))
        result = Sqglue::Object::FromStack(v, -1);
      else
        ADD_FAILURE() << src << ": " << lastError();
    }
    else
      ADD_FAILURE() << src << ": " << lastError();
    sq_settop(v, top);
    return result;
  }
  std::string text(SQInteger idx) { return std::string(Sqglue::Object::FromStack(v, idx).ToStringArg().View()); }

  // A script and the text run() must give for it.
  struct ScriptCase
  {
    const char *src;
    const char *result;
  };
  void expectResults(std::initializer_list<ScriptCase> cases)
  {
    for (const ScriptCase &c : cases)
      EXPECT_EQ(run(c.src), c.result) << c.src;
  }
  std::string lastError() { return last_error_text(v); }
  // The error a native raised when it returned -1 (the text of the last
  // error), with the stack put back.
  template <class F>
  std::string nativeError(F &&native_call)
  {
    SQInteger top = sq_gettop(v);
    bool ok = native_call();
    std::string out = ok ? std::string("<accepted>") : lastError();
    EXPECT_EQ(sq_gettop(v), top) << "stack not put back";
    sq_settop(v, top);
    return out;
  }

  ScriptAllocatorScope alloc;
  SQVM *v = nullptr;
  Sqglue::Table bindings;
};
