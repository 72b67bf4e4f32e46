// Calls of native functions from script, run from source: whatever path the
// interpreter takes to a native (a type method found by a method call, a
// global, a table slot), the native sees its own frame, its arguments and
// results reach the script as they were pushed, its errors and refusals
// read the same, and its arguments go when the call ends.
#include "codeGenTestSupport.h"

#include <nuvel/debugInfo.h>

#include <string>

namespace
{
// frames(): the function names of every frame, innermost first.
SQInteger native_frames(SQVM *v)
{
  std::string s;
  SQStackInfos si;
  for (SQInteger level = 0; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
    s += std::string(level ? "<" : "") + (si.funcname ? si.funcname : "?");
  sq_pushstring(v, s.c_str(), SQInteger(s.size()));
  return 1;
}
// top(...): the native's own stack: how many slots it sees.
SQInteger native_top(SQVM *v)
{
  sq_pushinteger(v, sq_gettop(v));
  return 1;
}
// zero(): pushes a value but answers 0, so the result is null.
SQInteger native_zero(SQVM *v)
{
  sq_pushinteger(v, 5);
  return 0;
}
// extra(): pushes three values; the last one is the result.
SQInteger native_extra(SQVM *v)
{
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 3);
  return 1;
}
// last(a, b): pushes nothing and answers 1: its top slot, b, is the result.
SQInteger native_last(SQVM *) { return 1; }
// fail(...): raises.
SQInteger native_fail(SQVM *v) { return sq_throwerror(v, "native failed"); }
// back(f, x): f(x) + 1, called back into script through the API.
SQInteger native_back(SQVM *v)
{
  sq_push(v, 2);
  sq_pushnull(v);
  sq_push(v, 3);
  if (SQ_FAILED(sq_call(v, 2, SQBool(1), SQBool(0))))
    return SQ_ERROR;
  SQInteger n = 0;
  sq_getinteger(v, -1, &n);
  sq_pushinteger(v, n + 1);
  return 1;
}
// pause(x): suspends the thread with x * 2.
SQInteger native_pause(SQVM *v)
{
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  sq_pushinteger(v, n * 2);
  return sq_suspendvm(v);
}

// The call and return events the debug hook saw, with the function names.
std::string g_events;
void record_event(SQVM *, SQInteger type, const SQChar *, SQInteger, const SQChar *funcname)
{
  if (type == 'c' || type == 'r')
    g_events += std::string(1, char(type)) + (funcname ? funcname : "?") + " ";
}

class NativeCallTest : public CodeGenTest
{
protected:
  void SetUp() override
  {
    CodeGenTest::SetUp();
    add("frames", native_frames);
    add("top", native_top);
    add("zero", native_zero);
    add("extra", native_extra);
    add("last", native_last);
    add("fail", native_fail);
    add("back", native_back);
    add("pause", native_pause);
    add("checked", native_last, 3, ".ti");
    add("atleast", native_last, -3);
  }
  void add(const char *name, SQFUNCTION fn, SQInteger check = 0, const char *mask = nullptr)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(v->sharedState, fn, 0);
    SQObjectPtr p(nc);
    nc->nParamsCheck = check;
    nc->name = str(name);
    if (mask)
      sq_compile_typemask(nc->typeCheck, mask);
    bindings.val.pTable->NewSlot(str(name), p);
    v->rootTable.val.pTable->NewSlot(str(name), p);
  }
};

TEST_F(NativeCallTest, ResultsAndFramesReachTheScriptAsTheNativeLeftThem)
{
  const SourceCase cases[] = {
      {"a native answering 0 gives null whatever it pushed", "return zero() == null", "true"},
      {"the last of several pushed values is the result", "return extra()", "3"},
      {"a native pushing nothing answers its top slot", "return last(1, 2)", "2"},
      {"the result replaces the callee's register", "local f = extra\nlocal r = f()\nreturn typeof f + r", "function3"},
      {"a dropped result", "extra()\nreturn 4", "4"},
      {"the native's frame holds this and the arguments", "return top(1, 2, 3)", "4"},
      {"a native called by a global sees its frame above the script's",
       "local function g() { return frames() }\nreturn g()", "frames<g<__main__"},
      {"a native reached as a table slot", "local t = {f = frames}\nlocal function g() { return t.f() }\nreturn g()",
       "frames<g<__main__"},
      {"a native calling back into script", "return back(@(x) x * 2, 20)", "41"},
      {"frames of a callback lie above the native that called it",
       "local seen = null\nlocal function inner(x) { seen = frames(); return x }\nback(inner, 1)\nreturn seen",
       "frames<inner<back<__main__"},
      {"a callback that grows the stack",
       "local function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1) }\nreturn back(deep, 3000) + \"\" + \"abc\".len()",
       "30013"},
      {"type methods of every built-in value",
       "local i = 12, f = 1.5, b = true\n"
       "return \"abc\".len() + [1, 2].len() + {a = 1}.len() + i.tostring() + f.tostring() + b.tostring()",
       "6121.5true"},
      {"a table's own slot before its type method", "local t = {len = @() 40}\nreturn t.len() + {}.len()", "40"},
  };
  expectResults(cases);
}

TEST_F(NativeCallTest, ErrorsAndRefusalsReadTheSameOnEveryPath)
{
  const SourceCase cases[] = {
      {"an error raised by a native global", "return fail()", "error: native failed"},
      {"an error raised by a native table slot", "local t = {f = fail}\nreturn t.f()", "error: native failed"},
      {"a caught native error", "try { fail(1) } catch (e) { return e + \"!\" }", "native failed!"},
      {"an exact count refused", "return checked({}, 1, 2)",
       "error: wrong number of parameters passed to native closure 'checked' (4 passed, 3 required)"},
      {"an at-least count refused", "return atleast(1)",
       "error: wrong number of parameters passed to native closure 'atleast' (2 passed, at least 3 required)"},
      {"a type refused", "return checked({}, \"x\")",
       "error: parameter 2 of 'checked' has an invalid type 'string' ; expected: 'integer'"},
      {"a type method's count refused", "return \"abc\".len(1)",
       "error: wrong number of parameters passed to native closure 'len' (2 passed, 1 required)"},
      {"a type method's type refused", "return \"abc\".slice(\"x\")",
       "error: parameter 1 of 'slice' has an invalid type 'string' ; expected: 'integer|float'"},
      {"a missing type method", "return \"abc\".nosuch()", "error: the index 'nosuch' (type='string') does not exist"},
      {"a missing method of a table without a delegate", "local t = {}\nreturn t.nosuch()",
       "error: the index 'nosuch' (type='string') does not exist"},
  };
  expectResults(cases);
}

TEST_F(NativeCallTest, UnderTheDebugHookNativesGiveTheSameAndReportNoFrameOfTheirOwn)
{
  // The debug interpreter takes the same native call: the results are the
  // same, and only script frames send call and return events.
  const char *src = "local function cb(x) { return x * 2 }\n"
                    "local function g() { return extra() + (zero() == null ? 1 : 0) + back(cb, 5) + \"abc\".len() }\n"
                    "return g() + \" \" + frames()";
  std::string plain = run(src);
  EXPECT_EQ(plain, "18 frames<__main__");
  g_events.clear();
  sq_setnativedebughook(v, record_event);
  EXPECT_EQ(run(src), plain);
  sq_setnativedebughook(v, nullptr);
  EXPECT_EQ(g_events, "c__main__ cg ccb rcb rg r__main__ ");
}

TEST_F(NativeCallTest, TheNestingBoundCountsNativeCalls)
{
  // Each level is a native calling back into script: the bound stops the
  // nesting with its own message, which reaches the outermost script.
  EXPECT_EQ(run("local function down(n) { return back(down, n + 1) }\nlocal r\ntry { r = down(0) } catch (e) { r = e }\n"
                "return r"),
            "Native stack overflow");
}

TEST_F(NativeCallTest, ANativeSuspendsItsThreadAndTheWakeUpValueIsItsResult)
{
  EXPECT_EQ(run("local t = newthread(function(x) { local r = pause(x); return r + 1 })\n"
                "local first = t.call(5)\nlocal second = t.wakeup(100)\nreturn first + \" \" + second"),
            "10 101");
}

TEST_F(NativeCallTest, ArgumentsGoWhenTheCallEnds)
{
  // The weak reference to the argument must be empty once the script's own
  // reference is dropped: the native's frame keeps nothing.
  const SourceCase cases[] = {
      {"a native answering its argument, result dropped", "last(s)"},
      {"a native answering its argument, result dropped later", "local r = last(s)\nr = null"},
      {"a native that fails", "try { fail(s) } catch (e) {}"},
      {"a type method with the value as this", "s.len()"},
      {"a type method with the value as argument", "local a = [1]\na.contains(s)"},
      {"a native calling back with the value", "back(@(x) 1, s)"},
  };
  for (const SourceCase &c : cases)
  {
    std::string src = std::string("local s = [1, 2]\nlocal w = s.weakref()\n") + c.src +
                      "\ns = null\nreturn w.ref() == null";
    EXPECT_EQ(run(src), "true") << c.what;
  }
}
} // namespace
