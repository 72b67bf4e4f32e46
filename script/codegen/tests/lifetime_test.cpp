// When script objects go: the moment the last reference is dropped, whatever
// call the object last took part in, and at close whatever is still held.
#include "codeGenTestSupport.h"

#include <testing/logCapture.h>
#include <testing/smallStack.h>

#include <nuvel/class.h>
#include <nuvel/sqstdMemTrace.h>

#include <string>
#include <vector>

namespace
{
int g_released = 0;
SQVM *g_hookVm = reinterpret_cast<SQVM *>(1);

void count_release(SQVM *root, SQUserPointer, SQInteger)
{
  g_released++;
  g_hookVm = root;
}

// hooked(x): x's release hook counts; returns x.
SQInteger hooked(SQVM *v)
{
  sq_setreleasehook(v, 2, count_release);
  sq_push(v, 2);
  return 1;
}
// released(): how many hooked objects have gone.
SQInteger released(SQVM *v)
{
  sq_pushinteger(v, g_released);
  return 1;
}

void quiet(SQVM *, const SQChar *, ...) {}

class LifetimeTest : public CodeGenTest
{
protected:
  void SetUp() override
  {
    CodeGenTest::SetUp();
    g_released = 0;
    g_hookVm = reinterpret_cast<SQVM *>(1);
    for (auto [name, fn] : {std::pair<const char *, SQFUNCTION>{"hooked", hooked}, {"released", released}})
    {
      SQObjectPtr nc(SQNativeClosure::Create(v->sharedState, fn, 0));
      bindings.val.pTable->NewSlot(str(name), nc);
      v->rootTable.val.pTable->NewSlot(str(name), nc);
    }
    sq_setprintfunc(v, quiet, quiet);
  }
};

// The object is made by `make`, used by `use` (which names it `s`), then its
// last reference dropped; the script answers whether its weak reference is
// then null and how many release hooks have run.
struct Shape
{
  const char *name;
  const char *make;
  const char *use;
};

const Shape SHAPES[] = {
  {"script method of an instance as argument of a native", "C()", "println(s.len())"},
  {"native method of a table as argument of a native", "{a = 1}", "println(s.len())"},
  {"native method of an array", "[1, 2]", "s.len()"},
  {"native call with the local as argument", "C()", "print(s, \"\\n\")"},
  {"native call with a table as argument", "{a = 1}", "print(s, \"\\n\")"},
  {"script call with the local as argument", "C()", "foo(s)"},
  {"root-table function with the local as argument", "C()", "::rfoo <- foo\n::rfoo(s)"},
  {"table method with the local as this", "{a = 1, f = function() { return this.a }}", "s.f()"},
  {"script call whose result replaces the local", "C()", "s = foo(s)"},
  {"script call whose result is dropped", "{a = 1}", "foo(s); foo(1)"},
  {"getclass of the local", "C()", "s.getclass()"},
  {"pcall with the local as this", "C()", "C.m.pcall(s, 1)"},
  {"script method call", "C()", "s.m(3)"},
  {"call through _call", "C()", "s(2)"},
  {"_call result used", "C()", "let r = s(2) + 1"},
  {"native method with the local as argument", "C()", "let arr = [1]\narr.append(s)\narr.pop()"},
  {"constructor argument", "C()", "C(s)"},
  {"generator argument", "C()", "local g = gen(s)\nresume g\ng = null"},
  {"post-increment of a local through _add", "C()", "local x = s\nx++\nx = null"},
};

std::string shape_script(const Shape &shape)
{
  return std::string("class C { x = 0 constructor(a = null) {} function len() { return 2 } function m(a) { return a } "
                     "function _call(self, a) { return a } function _add(o) { return 1 } }\n"
                     "function foo(a) { return a }\n"
                     "function gen(a) { yield 1 }\n"
                     "local s = hooked(") +
         shape.make + ")\nlocal w = s.weakref()\n" + shape.use + "\ns = null\nlet hooks = released()\n" +
         "return (w.ref() == null ? \"gone\" : \"alive\") + \" \" + hooks";
}
} // namespace

TEST_F(LifetimeTest, EachCallShapeLetsTheObjectGoWithItsLastReference)
{
  for (const Shape &shape : SHAPES)
  {
    g_released = 0;
    bool hookable = shape.make[0] == 'C';
    EXPECT_EQ(run(shape_script(shape)), hookable ? "gone 1" : "gone 0") << shape.name;
  }
}

TEST_F(LifetimeTest, InstanceCalledThroughCallGoesBeforeCloseAndCloseReturns)
{
  EXPECT_EQ(run("class S { function _call(self, a) { return a } function _add(o) { return 1 } }\n"
                "local s = hooked(S())\nlocal w = s.weakref()\ns(2)\ns = null\n"
                "return w.ref() == null ? released() : -1"),
            "1");
  Close(v);
  EXPECT_EQ(g_released, 1);
}

TEST_F(LifetimeTest, ObjectsStillHeldAtCloseAreFreedLoggedAndCloseReturns)
{
  // An instance (whose release path keeps it alive while its count is
  // raised) and a table, each with references nobody will give back.
  SQObjectPtr inst = compile("class S {}\nreturn hooked(S())");
  ASSERT_NE(inst.tag, OT_NULL) << lastError();
  std::string r = call(inst);
  ASSERT_EQ(r, "<instance>");
  SQObjectPtr made;
  {
    v->Push(v->rootTable);
    ASSERT_TRUE(v->Call(inst, 1, v->top - 1, made, false));
    v->Pop();
  }
  ASSERT_EQ(made.tag, OT_INSTANCE);
  SQObjectPtr table(SQTable::Create(v->sharedState, 0));
  made.val.pInstance->refCount += 5;
  table.val.pTable->refCount += 3;
  made.Null();
  table.Null();
  inst.Null();
  ErrorLogCapture log;
  sq_close(v);
  v = nullptr;
  EXPECT_EQ(g_released, 2) << "both instances' release hooks ran";
  EXPECT_GT(log.count("still referenced at close"), 0);
  EXPECT_EQ(alloc.counter.liveBlocks(), 0u) << "the forced objects were freed";
}

TEST_F(LifetimeTest, ReleaseHooksAfterTheRootThreadSeeNoThread)
{
  // A value native code holds is released after the root thread is gone: its
  // hook must be handed no thread rather than the freed one.
  SQObjectPtr made = compile("return hooked(class {}())");
  ASSERT_NE(made.tag, OT_NULL) << lastError();
  SQObjectPtr inst;
  v->Push(v->rootTable);
  ASSERT_TRUE(v->Call(made, 1, v->top - 1, inst, false));
  v->Pop();
  HSQOBJECT held = inst;
  sq_addref(v, &held);
  inst.Null();
  made.Null();
  Close(v);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(g_hookVm, nullptr);
}

TEST_F(LifetimeTest, MillionLinkChainIsWalkedDeduplicatedAndReleasedOnASmallStack)
{
  // Tables, arrays, instances and closures, each holding the previous link.
  SQObjectPtr measure(SQNativeClosure::Create(v->sharedState, get_nuvel_object_size, 0));
  bindings.val.pTable->NewSlot(str("get_nuvel_object_size"), measure);
  const char *src = "class C { v = null constructor(x) { this.v = x } }\n"
                    "local head = null\n"
                    "for (local i = 0; i < 1000000; i++) {\n"
                    "  let prev = head\n"
                    "  let k = i % 4\n"
                    "  head = k == 0 ? {next = prev} : k == 1 ? [prev] : k == 2 ? C(prev) : @() prev\n"
                    "}\n"
                    "local tables = {next = {next = {next = null}}}\n"
                    "for (local i = 0; i < 1000000; i++)\n"
                    "  tables = {next = [tables]}\n"
                    "deduplicate_object(tables)\n"
                    "let size = get_nuvel_object_size(head)\n"
                    "let size2 = get_nuvel_object_size(tables)\n"
                    "head = null\n"
                    "return typeof size + typeof size2 + typeof tables\n";
  std::string result;
  run_on_small_stack(256 * 1024, [&] { result = run(src); });
  EXPECT_EQ(result, "tabletabletable");
}

TEST_F(LifetimeTest, AClosureOverwrittenInItsCalleeRegisterLivesUntilItsCallReturns)
{
  // The callee register is a local the function itself nulls through its
  // capture: the running frame must hold its own reference, so what only the
  // closure holds (the hooked instance `h`) stays until the call returns.
  // Were the frame to borrow the closure from that register, the closure and
  // `h` would go while it still runs.
  const char *prelude = "class C {}\n"
                        "local f = null\n"
                        "let make = function() {\n"
                        "  local h = hooked(C())\n"
                        "  return function(n) { if (n < 0) return h; f = null; return released() }\n"
                        "}\n";
  struct Case
  {
    const char *what;
    const char *call;
  };
  const Case cases[] = {
      {"plain call", "f = make()\nlet during = f(1)\n"},
      {"call with a result used in an expression", "f = make()\nlet during = f(1) + 0\n"},
      {"call inside a loop", "local during = -1\nfor (local i = 0; i < 1; i++) { f = make(); during = f(1) }\n"},
  };
  for (const Case &c : cases)
  {
    g_released = 0;
    EXPECT_EQ(run(std::string(prelude) + c.call + "return during + \" \" + released()"), "0 1") << c.what;
  }
}
