// Values computed once: folding, automatic and explicit static memos, the
// warnings about them, and auto-freeze.
#include "codeGenTestSupport.h"
#include "../../compiler/tests/compilerTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/sharedState.h>

namespace
{
// Counts how often native functions really run, to show which calls the compiler turned into
// values computed once. The fixture binds one adding function under two names, marked pure and
// unmarked, and scripts call them in loops of ten. The sum shows that the result is right, while
// this counter tells one evaluation from ten. It is shared by the tests, so it is cleared in the
// set-up and again before each further run that is measured. Other tests read the instruction
// listing or the recorded warnings instead.
int g_calls = 0;

SQInteger counted_add(SQVM *v)
{
  // The script arguments start at stack index 2, because index 1 holds `this`.
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  g_calls++;
  sq_pushinteger(v, a + b);
  return 1;
}

class MemoTest : public CodeGenTest
{
protected:
  void SetUp() override
  {
    // The base set-up comes first, since the virtual machine and the bindings are used right after
    // it.
    CodeGenTest::SetUp();
    g_calls = 0;
    // a native marked pure, and the same function unmarked
    for (bool pure : {true, false})
    {
      sq_newclosure(v, counted_add, 0);
      if (pure)
      {
        ASSERT_EQ(sq_markpure(v, -1), SQ_OK);
      }
      // Takes its own reference before the pop, which would otherwise drop the last one to the new
      // closure.
      SQObjectPtr fn(v->Top());
      v->Pop();
      bindings.val.pTable->NewSlot(SQObjectPtr(SQString::Create(v->sharedState, pure ? "padd" : "cadd")), fn);
    }
  }
};

TEST_F(MemoTest, PureCallsInLoopsAreComputedOnce)
{
  const char *loop = "local s = 0\nfor (local i = 0; i < 10; i++) s += padd(2, 3)\nreturn s";
  EXPECT_EQ(run(loop), "50");
  EXPECT_EQ(g_calls, 1);
  std::string code = mainListing(loop);
  EXPECT_TRUE(has(code, "SAVE_STATIC_MEMO")) << code;
  // Pins the operands too, so a change in slot use or in the memo's encoding fails here even if
  // the script still gives 50.
  EXPECT_NE(code.find("SAVE_STATIC_MEMO 4 32768"), std::string::npos) << code;

  g_calls = 0;
  EXPECT_EQ(run("local s = 0\nfor (local i = 0; i < 10; i++) s += cadd(2, 3)\nreturn s"), "50");
  EXPECT_EQ(g_calls, 10);

  g_calls = 0;
  EXPECT_EQ(run("#disable-optimizer\nlocal s = 0\nfor (local i = 0; i < 10; i++) s += padd(2, 3)\nreturn s"), "50");
  EXPECT_EQ(g_calls, 10);
  // There is no directive in this source. The call is pure, but it stands outside a loop in the
  // main function, and there no memo is made.
  EXPECT_FALSE(has(mainListing("return padd(2, 3)"), "SAVE_STATIC_MEMO"));

  // explicit memos stay without the optimizer
  g_calls = 0;
  // `static` asks for the memo outright, so even the unmarked cadd runs just once and its first
  // result serves all ten turns.
  EXPECT_EQ(run("#disable-optimizer\nlocal s = 0\nfor (local i = 0; i < 10; i++) s += static cadd(2, 3)\nreturn s"),
            "50");
  EXPECT_EQ(g_calls, 1);
}

TEST_F(MemoTest, ConstantExpressionsFold)
{
  // 2 * 3 + 4 is reduced to a single load of 10, with no arithmetic left. The last line is the
  // implicit return that ends the function.
  EXPECT_EQ(mainListing("local x = 2 * 3 + 4\nreturn x"), "LOADINT 2 10 0 0\nRETURN 1 2 0 0\nRETURN 255 0 0 0\n");
  // An unmarked function must not be folded even with constant arguments. Either call instruction
  // is accepted.
  EXPECT_TRUE(has(mainListing("local x = cadd(2, 3)"), "CALL") || has(mainListing("local x = cadd(2, 3)"), "FASTCALL"));
  EXPECT_EQ(compileError("return 1 / 0"), "ERROR: integer division by zero");
}

TEST_F(MemoTest, StaticWarnings)
{
  struct Case
  {
    const char *src;
    // The expected identifiers of all warnings run together; empty means that there must be none.
    const char *textId;
    // Line of the first warning, compared only if there is one. In the second case it is 3, where
    // `a` stands, and not 2, where `static` does.
    SQInt32 line;
  };
  const Case cases[] = {
      {"return static 5", "static-too-simple", 1},
      {"local a = 1\nreturn static (\na + 1)", "not-a-const", 3},
      {"return static padd(1, 2)", "", 0},
  };
  for (const Case &c : cases)
  {
    // A new recorder for each case, made before the compile, so the warnings of one source do not
    // mix with those of the next.
    OutletRecorder rec(v->sharedState);
    EXPECT_EQ(compileError(c.src), "") << c.src;
    std::string ids;
    for (const RecordedDiagnostic &d : rec.diagnostics)
      ids += d.textId;
    EXPECT_EQ(ids, c.textId) << c.src;
    // Guards the access to element 0, as the mismatch reported above does not stop the loop.
    if (!rec.diagnostics.empty())
    {
      EXPECT_EQ(rec.diagnostics[0].line, c.line) << c.src;
    }
  }
}

TEST_F(MemoTest, AutoFreeze)
{
  // At the top level the literal is frozen where it is built and needs no memo. Inside a function,
  // as below, a memo is added, so that repeated calls can share one frozen table.
  std::string top = mainListing("#allow-auto-freeze\nlocal t = {a = 1}");
  EXPECT_TRUE(has(top, "FREEZE")) << top;
  EXPECT_FALSE(has(top, "SAVE_STATIC_MEMO")) << top;
  std::string inner = functionListing("#allow-auto-freeze\nlocal function f() { return {a = 1} }");
  EXPECT_TRUE(has(inner, "SAVE_STATIC_MEMO")) << inner;
  EXPECT_EQ(run("#allow-auto-freeze\nlocal t = {a = 1}\nt.a = 2"), "error: trying to modify immutable 'table'");
}

TEST_F(MemoTest, TooManyMemos)
{
  std::string src = "local function f() {\nlocal x = 0\n";
  // One more than 32768. `static 1` draws a warning for being too simple, but it still takes up a
  // memo, which makes it the shortest way to reach the limit.
  for (int i = 0; i < 32769; i++)
    src += "x = static 1\n";
  src += "}";
  EXPECT_EQ(compileError(src), "ERROR: too many static memos in function");
}
} // namespace

namespace
{
TEST_F(MemoTest, SavedMemosLastUntilReset)
{
  SQObjectPtr c = compile("local s = 0\nfor (local i = 0; i < 3; i++) s += padd(2, 3)\nreturn s");
  ASSERT_NE(c.tag, OT_NULL);
  // Three turns of 5 give 15. The second call finds the memo filled by the first, so the native
  // has run once in total; after the reset it has to run again.
  EXPECT_EQ(call(c), "15");
  EXPECT_EQ(call(c), "15");
  EXPECT_EQ(g_calls, 1);
  sq_resetstaticmemos(v, c);
  EXPECT_EQ(call(c), "15");
  EXPECT_EQ(g_calls, 2);
}
} // namespace

namespace
{
SQInteger counted_two(SQVM *v)
{
  g_calls++;
  sq_pushinteger(v, 2);
  return 1;
}

TEST_F(MemoTest, PureTypeMethodsOfKnownTypesAreMemoized)
{
  sq_newclosure(v, counted_two, 0);
  ASSERT_EQ(sq_markpure(v, -1), SQ_OK);
  SQObjectPtr fn(v->Top());
  v->Pop();
  SQSharedState *ss = v->sharedState;
  ASSERT_EQ(ss->typeClasses[SQ_TC_STRING].tag, OT_CLASS);
  // Added to the class that serves all strings, so the compiler can find the method, and its pure
  // mark, from the type of the receiver alone.
  ASSERT_TRUE(ss->typeClasses[SQ_TC_STRING].val.pClass->NewSlot(ss, SQObjectPtr(SQString::Create(ss, "ptwo")), fn,
                                                                 false));
  EXPECT_EQ(run("local s = 0\nfor (local i = 0; i < 10; i++) s += \"ab\".ptwo()\nreturn s"), "20");
  EXPECT_EQ(g_calls, 1);
  g_calls = 0;
  // an assignable local may hold anything by the time of the call
  EXPECT_EQ(run("local t = \"ab\"\nlocal s = 0\nfor (local i = 0; i < 10; i++) s += t.ptwo()\nreturn s"), "20");
  EXPECT_EQ(g_calls, 10);
}
} // namespace

namespace
{
TEST_F(MemoTest, SlotsOfPureConstantsScore)
{
  auto bind = [&](const char *name, const SQObjectPtr &value) {
    bindings.val.pTable->NewSlot(SQObjectPtr(SQString::Create(v->sharedState, name)), value);
  };
  SQObjectPtr pureArray(SQArray::Create(v->sharedState, 0));
  pureArray.val.pArray->Append(SQObjectPtr(SQInteger(3)));
  bind("K", pureArray);
  // M[0] is the same number as K[0], but the unmarked function stored beside it keeps the whole
  // array from counting as a pure constant.
  SQObjectPtr impure(SQArray::Create(v->sharedState, 0));
  impure.val.pArray->Append(SQObjectPtr(SQInteger(3)));
  SQObjectPtr plainFn;
  bindings.val.pTable->Get(SQObjectPtr(SQString::Create(v->sharedState, "cadd")), plainFn);
  impure.val.pArray->Append(plainFn);
  bind("M", impure);
  // 81 levels of arrays around a number: too deep to be searched
  SQObjectPtr deep(SQInteger(3));
  // Wraps the previous value in a new array on each turn. The outermost array holds one element,
  // so D.len() + 4 is 5 and the loop still sums to 50.
  for (int i = 0; i < 82; i++)
  {
    SQObjectPtr outer(SQArray::Create(v->sharedState, 0));
    outer.val.pArray->Append(deep);
    deep = outer;
  }
  bind("D", deep);

  struct Case
  {
    const char *src;
    // How often padd must run: 1 if the argument counts as constant, 10 if it does not.
    int calls;
  };
  const Case cases[] = {
      {"local s = 0\nfor (local i = 0; i < 10; i++) s += padd(K[0], 2)\nreturn s", 1},
      {"local s = 0\nfor (local i = 0; i < 10; i++) s += padd(M[0], 2)\nreturn s", 10},
      {"local s = 0\nfor (local i = 0; i < 10; i++) s += padd(D.len(), 4)\nreturn s", 10},
      // a binding to a literal counts only when the literal is frozen
      {"let a = [3]\nlocal s = 0\nfor (local i = 0; i < 10; i++) s += padd(a[0], 2)\nreturn s", 10},
      {"#allow-auto-freeze\nlet a = [3]\nlocal s = 0\nfor (local i = 0; i < 10; i++) s += padd(a[0], 2)\nreturn s", 1},
  };
  for (const Case &c : cases)
  {
    g_calls = 0;
    EXPECT_EQ(run(c.src), "50") << c.src;
    EXPECT_EQ(g_calls, c.calls) << c.src;
  }
}
} // namespace

namespace
{
TEST_F(MemoTest, PureScriptFunctionsAndWhatTheyReturn)
{
  // a function declared pure is called once; the counter it made is not
  // pure itself and runs every time
  EXPECT_EQ(run("function [pure] f(a) { return cadd(a, 1) }\nlocal s = 0\nfor (local i = 0; i < 10; i++) s += f(2)\n"
                "return s"),
            "30");
  EXPECT_EQ(g_calls, 1);
  // The last value of the counter must be 10. Had the purity of makeCounter passed on to the
  // function it returns, c() would be memoized and stay at 1.
  EXPECT_EQ(run("function [pure] makeCounter() { local n = 0\nreturn function() { n++\nreturn n } }\n"
                "let c = makeCounter()\nlocal s = 0\nfor (local i = 0; i < 10; i++) s = c()\nreturn s"),
            "10");
}
} // namespace
