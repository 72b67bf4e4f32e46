// Script functions called back by the iteration methods (sort's compare
// function, map, filter, reduce, each and their kin): results, errors,
// re-entrancy, the stack moving under a call, debug events and the
// lifetime of what the calls were given.
#include "../../codegen/tests/codeGenTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/interpreter.h>

#include <string>
#include <vector>

namespace
{
// show(a): the elements joined by commas.
const char *const PRELUDE = "function show(a) { local s = \"\"; foreach (i, x in a) s += (i ? \",\" : \"\") + x; "
                            "return s }\n";

// Compiles small scripts that hand script functions to sort, map, filter, reduce, each and
// findindex, and compares the text they return. script() puts PRELUDE in front of the body, so
// each body can call show() to turn an array into comparable text. Tests that need the VM's inner
// state compile and call closures themselves, pushing the root table as this first.
class ScriptCallbacksTest : public CodeGenTest
{
public:
  std::string script(const std::string &body) { return run(std::string(PRELUDE) + body); }
};

// A global because the hook signature has no room for user data; the test resets it before the run
// that counts.
int g_compareCalls = 0;
void count_compare_calls(SQVM *, SQInteger type, const SQChar *, SQInteger, const SQChar *name)
{
  // 'c' marks a call event. The name may be null, so it is tested before a std::string is built
  // from it, and comparing with "cmp" leaves out calls of other functions.
  if (type == 'c' && name && std::string(name) == "cmp")
    g_compareCalls++;
}

struct Case
{
  const char *what;
  const char *body;
  const char *expect;
};

// Two results worth tracing: with 2 and 8, (y - x) * 0.5 is 3, a positive answer, so 8 goes first.
// In the shrinking map the calls for 1 and 2 pop the array down to two elements; indexes 2 and 3
// are then gone, the callback gets the last element read again, and the result is 1,2,2,2.
const Case CASES[] = {
  {"sort by a script function", "local a = [5, 3, 9, 1, 7]\na.sort(@(x, y) x <=> y)\nreturn show(a)", "1,3,5,7,9"},
  {"descending, float results", "local a = [2, 8, 4]\na.sort(@(x, y) (y - x) * 0.5)\nreturn show(a)", "8,4,2"},
  {"a compare function that throws", "local a = [2, 1, 3]\na.sort(function(x, y) { throw \"bad pair\" })",
   "error: bad pair"},
  {"a compare function that throws a table",
   "local a = [2, 1, 3]\nlocal r = \"\"\ntry a.sort(function(x, y) { throw {k = 1} }) catch (e) r = e\nreturn r",
   "compare func failed"},
  {"a compare function that answers a text", "local a = [2, 1]\na.sort(@(x, y) \"less\")",
   "error: numeric value expected as return value of the compare function"},
  {"a compare function that grows the array", "local a = [2, 1, 3]\na.sort(function(x, y) { a.append(0); return 0 })",
   "error: array resized during sort operation"},
  {"a compare function that sorts another array",
   "local a = [3, 1, 2]\nlocal seen = []\n"
   "a.sort(function(x, y) { local b = [y, x, 7]; b.sort(@(p, q) q <=> p); seen.append(b[0]); return x <=> y })\n"
   "return show(a) + \" \" + (seen.len() > 0 && seen[0] == 7)",
   "1,2,3 true"},
  {"the stack grows during each compare",
   "function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1) }\n"
   "local a = [4, 2, 5, 1, 3]\na.sort(@(x, y) deep(3000) - 3000 + (x <=> y))\nreturn show(a)",
   "1,2,3,4,5"},
  {"typed parameters", "local a = [3, 1, 2]\na.sort(function(x: int, y: int) { return x <=> y })\nreturn show(a)",
   "1,2,3"},
  {"a typed parameter refusing an element",
   "local a = [3, \"x\", 2]\na.sort(function(x: int, y: int) { return x <=> y })", "error: "},
  {"a default parameter", "local a = [3, 1, 2]\na.sort(function(x, y, z = 1) { return (x <=> y) * z })\nreturn show(a)",
   "1,2,3"},
  {"too few parameters", "local a = [3, 1]\na.sort(@(x) 0)", "error: wrong number of parameters"},
  {"variable arguments", "local a = [3, 1, 2]\na.sort(function(...) { return vargv[0] <=> vargv[1] })\nreturn show(a)",
   "1,2,3"},
  {"a bound environment",
   "local o = {k = -1}\nlocal a = [1, 3, 2]\na.sort((function(x, y) { return (x <=> y) * this.k }).bindenv(o))\n"
   "return show(a)",
   "3,2,1"},
  {"a tail call in the compare function",
   "function order(x, y) { return x <=> y }\nlocal a = [2, 3, 1]\na.sort(function(x, y) { return order(x, y) })\n"
   "return show(a)",
   "1,2,3"},
  {"map, filter and reduce", "local a = [1, 2, 3, 4]\nreturn show(a.map(@(v) v * 10)) + \" \" + "
                             "show(a.filter(@(v) v % 2 == 0)) + \" \" + a.reduce(@(acc, v) acc + v, 100)",
   "10,20,30,40 2,4 110"},
  {"callbacks that shrink the array keep the last element read",
   "local a = [1, 2, 3, 4]\nlocal b = [1, 2, 3, 4]\n"
   "return show(a.map(function(v) { if (a.len() > 2) a.pop(); return v })) + \" \" + "
   "show(b.filter(function(v) { if (b.len() > 1) b.pop(); return true }))",
   "1,2,2,2 1,2,2,2"},
  {"a long array by a script function and by default",
   "local seed = 7\nlocal a = []\nfor (local i = 0; i < 3000; i++) { seed = (seed * 16807) % 2147483647; "
   "a.append(seed % 500) }\nlocal b = clone a\na.sort(@(x, y) x <=> y)\nb.sort()\nlocal ok = true\n"
   "for (local i = 0; i < a.len(); i++) ok = ok && a[i] == b[i] && (i == 0 || a[i - 1] <= a[i])\nreturn ok",
   "true"},
  {"a callback error stops map", "return [1, 2].map(function(v) { throw \"stop at \" + v })", "error: stop at 1"},
  {"each over a table and findindex",
   "local t = {a = 1}\nlocal r = []\nt.each(@(v, k) r.append(k + v))\nreturn show(r) + \" \" + [5, 6, 7].findindex(@(v) v > 5)",
   "a1 1"},
};
} // namespace

TEST_F(ScriptCallbacksTest, ResultsErrorsAndReentrancy)
{
  for (const Case &c : CASES)
  {
    std::string got = script(c.body);
    std::string expect = c.expect;
    // rfind with position 0 tests only for the prefix. Expected errors are compared over their own
    // length, so a longer message passes, and a bare "error: " accepts whatever text follows.
    // substr shortens itself when got is shorter, giving a mismatch and not an exception.
    if (expect.rfind("error: ", 0) == 0)
      EXPECT_EQ(got.substr(0, expect.size()), expect) << c.what << ": " << got;
    else
      EXPECT_EQ(got, expect) << c.what;
    // Checked after the throwing cases too: an error that unwinds through the native method must
    // remove the callback's frame as well as the method's own.
    EXPECT_EQ(v->callStackSize, 0) << c.what << ": every frame is left";
  }
}

// A weak reference to the middle element shows when its last strong reference goes. Setting a to
// null drops the array, so w.ref() is null only if no frame, register or result still holds the
// element. The callback of each returns its argument, which covers the result value too.
TEST_F(ScriptCallbacksTest, WhatACallWasGivenGoesWithTheLastReference)
{
  // The compare function's and the callback's frames must not keep the
  // elements they were given once the array goes.
  EXPECT_EQ(script("function make() { return [{}, {}, {}] }\n"
                   "local a = make()\nlocal w = a[1].weakref()\n"
                   "a.sort(@(x, y) 0)\na = null\nlocal sorted = w.ref() == null\n"
                   "a = make()\nw = a[1].weakref()\n"
                   "a.each(@(v) v)\na = null\nreturn sorted + \" \" + (w.ref() == null)"),
            "true true");
}

TEST_F(ScriptCallbacksTest, ACallFromNativeCodeLeavesNothingInTheTemporaryRegister)
{
  // The member read overwrites the register that held the table's last
  // reference; the table must not stay behind in the interpreter's
  // temporary register once the call has returned.
  SQObjectPtr make = compile("function make() { return {k = 1} }\nreturn @() make().k");
  ASSERT_NE(make.tag, OT_NULL) << lastError();
  SQObjectPtr fn, res;
  // The root table serves as this for both calls and stays on the stack between them, which is why
  // v->top - 1 names the same slot twice.
  v->Push(v->rootTable);
  // The first call runs the compiled chunk and yields the lambda in fn; the second runs the
  // lambda, where the table from make() dies during the member read.
  ASSERT_TRUE(v->Call(make, 1, v->top - 1, fn, false)) << lastError();
  ASSERT_TRUE(v->Call(fn, 1, v->top - 1, res, false)) << lastError();
  v->Pop();
  EXPECT_EQ(render(res), "1");
  EXPECT_EQ(v->tempReg.tag, OT_NULL) << GetTypeName(v->tempReg);
}

TEST_F(ScriptCallbacksTest, CompareCallsSendDebugEventsWhileTheHookIsOn)
{
  SQObjectPtr c = compile("function cmp(x, y) { return x <=> y }\nlocal a = [3, 1, 2, 5, 4]\na.sort(cmp)\n"
                          "return a[0] + \"\" + a[4]");
  ASSERT_NE(c.tag, OT_NULL) << lastError();
  g_compareCalls = 0;
  // The hook is on only around the call, after compiling, so the count belongs to this one run.
  sq_setnativedebughook(v, count_compare_calls);
  EXPECT_EQ(call(c), "15");
  sq_setnativedebughook(v, nullptr);
  // Putting five elements in order takes at least four compares, so the test asks for more than
  // four without fixing the exact number, which depends on the sort algorithm.
  EXPECT_GT(g_compareCalls, 4) << "each compare is a call event";
}

TEST_F(ScriptCallbacksTest, WithoutAnInterpreterTheCompareFunctionFails)
{
  // The compare closure has to be created while an interpreter is still installed, because
  // producing it means running the compiled chunk.
  SQObjectPtr make = compile("return @(x, y) x <=> y");
  ASSERT_NE(make.tag, OT_NULL) << lastError();
  SQObjectPtr cmp;
  v->Push(v->rootTable);
  ASSERT_TRUE(v->Call(make, 1, v->top - 1, cmp, false)) << lastError();
  v->Pop();
  SQObjectPtr arr(SQArray::Create(v->sharedState, 0)), sort, res;
  for (SQInteger k : {2, 1})
    arr.val.pArray->Append(SQObjectPtr(k));
  // sort is looked up as a type method beforehand, so that the call below fails only for want of
  // an interpreter to run cmp.
  ASSERT_EQ(v->Get(arr, str("sort"), sort, SQ_GET_TYPE_METHODS_ONLY), SQ_GET_FOUND);
  sq_set_interpreter(nullptr, nullptr);
  // The array goes in as this and cmp as the one argument, which gives the count of 2 and the base
  // v->top - 2.
  v->Push(arr);
  v->Push(cmp);
  // The outcome is stored and asserted later, so that the stack is popped and the interpreter put
  // back whatever happened.
  bool ok = v->Call(sort, 2, v->top - 2, res, false);
  v->Pop(2);
  // sq_set_interpreter takes no VM, so the setting is not tied to this fixture's v and has to be
  // restored for code that runs afterwards.
  sq_set_interpreter(sq_interpret, sq_interpret_debug);
  EXPECT_FALSE(ok);
  EXPECT_EQ(lastError(), "no interpreter is installed to run script code");
  EXPECT_EQ(v->callStackSize, 0);
}
