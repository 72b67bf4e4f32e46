// The error handlers, the call-stack text and the formatted raise/push helpers.
#include "diagnosticsTestSupport.h"

#include <nuvel/debugInfo.h>
#include <nuvel/sqstdErrors.h>

#include <testing/germanLocale.h>

namespace
{
SQInteger to_text(SQVM *v)
{
  sq_pushstring(v, "inst!", -1);
  return 1;
}

SQInteger raise_native(SQVM *v) { return sq_throwerror(v, "native boom"); }

SQInteger print_callstack(SQVM *v)
{
  sqstd_printcallstack(v);
  return 0;
}

struct LocalCase
{
  const char *name;
  SQObjectPtr value;
  std::string entry; // what LOCALS shows; empty: not shown
};

class ErrorReport : public DiagnosticsTest
{
public:
  // f(): every case a local, then on line 4 throw `error` (or call `native`).
  SQObjectPtr reporter(const std::vector<LocalCase> &cases, const SQObjectPtr &error, const SQObjectPtr &nativeFn)
  {
    unsigned n = unsigned(cases.size());
    BytecodeAssembler a = fn(n + 4, "f");
    if (n > 0)
      a.line(3);
    for (unsigned i = 0; i < n; i++)
      a.emit(_OP_LOAD, i + 1, a.literal(cases[i].value));
    a.line(4);
    if (nativeFn.tag != OT_NULL)
    {
      a.emit(_OP_LOAD, n + 1, a.literal(nativeFn));
      a.emit(_OP_LOADNULLS, n + 2, 1);
      a.emit(_OP_CALL, 255, n + 1, n + 2, 1);
      a.emit(_OP_RETURN, 255);
    }
    else
    {
      a.emit(_OP_LOAD, n + 1, a.literal(error));
      a.emit(_OP_THROW, n + 1);
    }
    unsigned last = n + (nativeFn.tag != OT_NULL ? 4 : 2) - 1;
    for (unsigned i = 0; i < n; i++)
      a.local(cases[i].name, i + 1, 0, last);
    return closureOf(a);
  }
  // f called from g (line 9) called from h (line 14).
  SQObjectPtr threeDeep(const SQObjectPtr &f)
  {
    return caller("h", caller("g", f, 9), 14);
  }
  SQObjectPtr instanceWithToString()
  {
    sq_newclass(v, false);
    sq_pushstring(v, "_tostring", -1);
    sq_newclosure(v, to_text, 0);
    EXPECT_EQ(sq_newslot(v, -3, false), SQ_OK);
    EXPECT_EQ(sq_createinstance(v, -1), SQ_OK);
    SQObjectPtr inst = popTop();
    sq_pop(v, 1);
    return inst;
  }
};

TEST_F(ErrorReport, ThreeFramesDeepWithEveryKindOfLocal)
{
  sqstd_seterrorhandlers(v);
  SQObjectPtr keep = table({{"t", str("target")}});
  v->Push(keep);
  ASSERT_EQ(sq_weakref(v, -1), SQ_OK);
  SQObjectPtr weak = popTop();
  sq_pop(v, 1);
  sq_newuserdata(v, 8);
  SQObjectPtr ud = popTop();
  sq_newclass(v, false);
  SQObjectPtr cls = popTop();
  BytecodeAssembler ga = fn(2, "g");
  ga.emit(_OP_RETURN, 255);
  SQObjectPtr g = closureOf(ga);

  std::vector<LocalCase> cases = {
      {"arr4", array({SQObjectPtr(1), SQObjectPtr(2), SQObjectPtr(3), SQObjectPtr(4)}), "[arr4] ARRAY=[1, 2, 3, 4]\n"},
      {"a", array({SQObjectPtr(1), SQObjectPtr(2), SQObjectPtr(3), SQObjectPtr(4), SQObjectPtr(5)}),
       "[a] ARRAY=[1, 2, 3, 4, ...] (5)\n"},
      {"e", array({}), "[e] ARRAY=[]\n"},
      {"mix", array({str("s"), array({}), table({}), weak, g, cls}), "[mix] ARRAY=[\"s\", ARRAY, TABLE, TABLE, ...] (6)\n"},
      {"t1", table({{"k", str("v")}}), "[t1] TABLE={k=\"v\"}\n"},
      {"te", table({}), "[te] TABLE={}\n"},
      {"s", str("hi"), "[s] \"hi\"\n"},
      {"n", SQObjectPtr(), "[n] NULL\n"},
      {"b", SQObjectPtr(true), "[b] true\n"},
      {"i", SQObjectPtr(SQInteger(-42)), "[i] -42\n"},
      {"fl", SQObjectPtr(SQFloat(1.5f)), "[fl] 1.5\n"},
      {"fw", SQObjectPtr(SQFloat(0.1f)), "[fw] 0.10000000149012\n"},
      {"c", g, "[c] CLOSURE=FN:g\n"},
      {"nc", native(raise_native, "nat"), "[nc] NATIVECLOSURE=FN:nat\n"},
      {"inst", instanceWithToString(), "[inst] INSTANCE=inst!\n"},
      {"cls", cls, "[cls] CLASS\n"},
      {"up", SQObjectPtr(SQUserPointer(&cases)), "[up] USERPOINTER\n"},
      {"ud", ud, "[ud] USERDATA\n"},
      {"w", weak, "[w] WEAKREF\n"},
      {"no_dump_secret", str("hidden"), ""},
  };
  std::string locals;
  for (const LocalCase &c : cases)
    locals += c.entry;

  SQObjectPtr h = threeDeep(reporter(cases, str("boom"), SQObjectPtr()));
  EXPECT_FALSE(call(h));
  EXPECT_EQ(lastError(), "boom") << "the report leaves the error as it was";
  EXPECT_EQ(printedText(), "\nAN ERROR HAS OCCURRED [boom]\n"
                           "\nCALLSTACK\n"
                           "*FUNCTION [f()] t.nut:4\n"
                           "*FUNCTION [g()] t.nut:9\n"
                           "*FUNCTION [h()] t.nut:14\n"
                           "\nLOCALS\n" +
                               locals);
  EXPECT_EQ(printedText().find("hidden"), std::string::npos);
}

TEST_F(ErrorReport, SecretsInLocalsAreMaskedWhole)
{
  sqstd_seterrorhandlers(v);
  const char *jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  std::vector<LocalCase> cases = {
      {"password", str("hunter2"), "[password] ***\n"},
      {"userToken", str("tok-a"), "[userToken] ***\n"},
      {"jwt", table({{"k", str(jwt)}}), "[jwt] ***\n"},
      {"login", SQObjectPtr(SQInteger(1234)), "[login] ***\n"},
      {"answer", table({{"token", str("tok-b")}}), "[answer] TABLE={token=***}\n"},
      {"nested", table({{"Token", table({{"inner", str("x")}})}}), "[nested] TABLE={Token=***}\n"},
      {"json", str("{\"user\":\"ann\",\"token\":\"tok-c\",\"jwt\":\"eyJx.eyJy.z\"}"),
       "[json] \"{\"user\":\"ann\",\"token\":\"***\",\"jwt\":\"***\"}\"\n"},
      {"form", str("user=ann&password=hunter3&keep=1"), "[form] \"user=ann&password=***&keep=1\"\n"},
      {"list", array({str("{\"password\":\"hunter4\"}"), str("plain")}),
       "[list] ARRAY=[\"{\"password\":\"***\"}\", \"plain\"]\n"},
      {"inner", table({{"body", str("token=tok-d")}}), "[inner] TABLE={body=\"token=***\"}\n"},
      {"user", str("ann"), "[user] \"ann\"\n"},
  };
  std::string locals;
  for (const LocalCase &c : cases)
    locals += c.entry;
  // The thrown text holds the answer it was built from.
  EXPECT_FALSE(call(reporter(cases, str("login failed: {\"token\":\"tok-e\",\"user\":\"ann\"}"), SQObjectPtr())));
  const std::string text = printedText();
  EXPECT_NE(text.find("AN ERROR HAS OCCURRED [login failed: {\"token\":\"***\",\"user\":\"ann\"}]"),
    std::string::npos) << text;
  EXPECT_NE(text.find("\nLOCALS\n" + locals), std::string::npos) << text;
  for (const char *secret : {"hunter", "tok-", "eyJ"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

TEST_F(ErrorReport, TablesShowThreeEntriesThenTheCount)
{
  sqstd_seterrorhandlers(v);
  struct Case
  {
    SQObjectPtr table;
    const char *ending;
    size_t shown;
  };
  std::vector<Case> cases = {
      {table({{"x", SQObjectPtr(1)}, {"y", SQObjectPtr(2)}, {"z", SQObjectPtr(3)}}), "}\n", 3},
      {table({{"w", SQObjectPtr(0)}, {"x", SQObjectPtr(1)}, {"y", SQObjectPtr(2)}, {"z", SQObjectPtr(3)}}),
       ", ...} (4)\n", 3},
  };
  for (const Case &c : cases)
  {
    printed().clear();
    SQObjectPtr f = reporter({{"tab", c.table, ""}}, str("boom"), SQObjectPtr());
    EXPECT_FALSE(call(f));
    std::string text = printedText();
    size_t at = text.find("[tab] TABLE={");
    ASSERT_NE(at, std::string::npos) << text;
    std::string entry = text.substr(at + 13);
    EXPECT_EQ(entry.substr(entry.size() - strlen(c.ending)), c.ending) << entry;
    size_t entries = 0;
    for (char ch : entry)
      entries += ch == '=';
    EXPECT_EQ(entries, c.shown) << entry;
  }
}

TEST_F(ErrorReport, FloatsKeepThePointUnderAGermanLocale)
{
  GERMAN_LOCALE_OR_RETURN(german);
  sqstd_seterrorhandlers(v);
  SQObjectPtr f = reporter({{"fl", SQObjectPtr(SQFloat(1.5f)), ""}}, str("boom"), SQObjectPtr());
  EXPECT_FALSE(call(f));
  EXPECT_NE(printedText().find("[fl] 1.5\n"), std::string::npos) << printedText();
}

TEST_F(ErrorReport, ANativeErrorListsTheCallingScriptFunctionFirst)
{
  sqstd_seterrorhandlers(v);
  SQObjectPtr h = threeDeep(reporter({}, SQObjectPtr(), native(raise_native, "raiser")));
  EXPECT_FALSE(call(h));
  EXPECT_EQ(printedText(), "\nAN ERROR HAS OCCURRED [native boom]\n"
                           "\nCALLSTACK\n"
                           "*FUNCTION [f()] t.nut:4\n"
                           "*FUNCTION [g()] t.nut:9\n"
                           "*FUNCTION [h()] t.nut:14\n"
                           "\nLOCALS\n");
}

TEST_F(ErrorReport, ErrorValuesThatAreNotStringsAreDescribed)
{
  sqstd_seterrorhandlers(v);
  struct Case
  {
    SQObjectPtr error;
    const char *shown;
  };
  for (const Case &c : {Case{SQObjectPtr(SQInteger(5)), "[integer 5]"}, Case{table({}), "[<table>]"},
                        Case{SQObjectPtr(false), "[bool false]"}})
  {
    printed().clear();
    EXPECT_FALSE(call(reporter({}, c.error, SQObjectPtr())));
    EXPECT_EQ(printed().at(0), std::string("\nAN ERROR HAS OCCURRED ") + c.shown + "\n");
  }
}

// down(n): depth = n; n <= 0 ? throw "deep" : down(n - 1)
TEST_F(ErrorReport, OnlyTheTenInnermostLevelsShowLocals)
{
  sqstd_seterrorhandlers(v);
  BytecodeAssembler a = fn(8, "down", 2);
  SQInt32 kdeep = a.literal(str("deep"));
  a.line(20);
  a.emitTo(_OP_JCMPI, "base", 0, 0, 1, SQ_CMP_LE | SQ_CMP_JUMP_IF_TRUE);
  a.emit(_OP_LOADCALLEE, 2);
  a.emit(_OP_LOADNULLS, 3, 1);
  a.emit(_OP_ADDI, 4, -1, 1);
  a.emit(_OP_CALL, 5, 2, 3, 2);
  a.emit(_OP_RETURN, 1, 5);
  a.label("base");
  a.line(21);
  a.emit(_OP_LOAD, 6, kdeep);
  a.emit(_OP_THROW, 6);
  a.local("depth", 1, 0, 8);
  SQObjectPtr down = closureOf(a);
  EXPECT_FALSE(call(down, {SQObjectPtr(SQInteger(14))}));

  std::string expected = "\nAN ERROR HAS OCCURRED [deep]\n\nCALLSTACK\n*FUNCTION [down()] t.nut:21\n";
  for (int i = 1; i < 15; i++)
    expected += "*FUNCTION [down()] t.nut:20\n";
  expected += "\nLOCALS\n";
  // Level 0 is the handler itself: levels 1 to 9 hold depths 0 to 8.
  for (int depth = 0; depth < 9; depth++)
    expected += "[depth] " + std::to_string(depth) + "\n";
  EXPECT_EQ(printedText(), expected);
}

TEST_F(ErrorReport, WithoutAScriptFrameTheTaskTraceIsPrinted)
{
  sqstd_seterrorhandlers(v);
  SQObjectPtr record, trace(SQArray::Create(v->sharedState, 0));
  sq_make_trace_record(record, v, str("task.nut"), str("worker"), 12, "taskroot");
  trace.val.pArray->Append(record);

  struct Case
  {
    SQObjectPtr context;
    std::string shown;
  };
  for (const Case &c : {Case{trace, "\nAN ERROR HAS OCCURRED [lost]\n\nERROR TRACE\n    task root: worker (task.nut:12)\n"},
                        Case{SQObjectPtr(), "\nAN ERROR HAS OCCURRED [lost]\n"},
                        Case{SQObjectPtr(SQInteger(3)), "\nAN ERROR HAS OCCURRED [lost]\n"}})
  {
    printed().clear();
    HSQOBJECT handler = sq_geterrorhandler(v);
    sq_pushobject(v, handler);
    sq_pushnull(v);
    sq_pushstring(v, "lost", -1);
    sq_pushobject(v, c.context);
    EXPECT_EQ(sq_call(v, 3, false, false), SQ_OK);
    sq_pop(v, 1);
    EXPECT_EQ(printedText(), c.shown);
  }
}

TEST_F(ErrorReport, CallStackOrTraceChoosesByTheStack)
{
  SQObjectPtr record, trace(SQArray::Create(v->sharedState, 0));
  sq_make_trace_record(record, v, str("task.nut"), str("worker"), 12, "launched");
  trace.val.pArray->Append(record);
  // No frame at all: the trace, or nothing for null.
  EXPECT_EQ(sqstd_push_callstack_or_trace(v, trace), SQ_OK);
  EXPECT_EQ(std::string(popTop().val.pString->Chars()), "\nERROR TRACE\n    launched at task.nut:12 worker\n");
  EXPECT_EQ(sqstd_push_callstack_or_trace(v, SQObjectPtr()), SQ_ERROR);
  EXPECT_EQ(sqstd_push_error_trace(v, SQObjectPtr(SQInteger(1))), SQ_ERROR) << "no trace text";
  SQInteger top = sq_gettop(v);
  EXPECT_EQ(sqstd_push_error_trace(v, array({})), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(ErrorReport, WithoutAnErrorPrintFunctionTheStringFormStillWorks)
{
  sqstd_seterrorhandlers(v);
  std::vector<LocalCase> cases;
  std::string locals;
  static const char *names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  for (SQInteger i = 0; i < 8; i++)
  {
    std::string text = "value number " + std::to_string(i) + " of a long list of locals";
    cases.push_back({names[i], str(text.c_str()), ""});
    locals += std::string("[") + names[i] + "] \"" + text + "\"\n";
  }
  // f drops what its native returns: the native keeps the text.
  static std::string got;
  got.clear();
  SQObjectPtr keeper = native([](SQVM *vm) -> SQInteger {
    if (SQ_FAILED(sqstd_formatcallstackstring(vm)))
      return SQ_ERROR;
    got = vm->Top().val.pString->Chars();
    return 1;
  });
  SQObjectPtr h = threeDeep(reporter(cases, SQObjectPtr(), keeper));
  sq_setprintfunc(v, nullptr, nullptr);
  EXPECT_TRUE(call(h));
  std::string expected = "\nCALLSTACK\n*FUNCTION [f()] t.nut:4\n*FUNCTION [g()] t.nut:9\n*FUNCTION [h()] t.nut:14\n"
                         "\nLOCALS\n" +
                         locals;
  EXPECT_GT(expected.size(), 3 * 128u);
  EXPECT_EQ(got, expected);

  // Silent handlers and printing.
  EXPECT_FALSE(call(threeDeep(reporter(cases, str("boom"), SQObjectPtr()))));
  EXPECT_TRUE(call(threeDeep(reporter({}, SQObjectPtr(), native(print_callstack)))));
  sqstd_compiler_error_handler(v, "bad", "t.nut", 3, 7, nullptr);
  EXPECT_TRUE(printed().empty());

  // With the function back, printing gives the same text.
  sq_setprintfunc(v, nullptr, &record);
  EXPECT_TRUE(call(h));
  printed().clear();
  EXPECT_TRUE(call(threeDeep(reporter(cases, SQObjectPtr(), native(print_callstack)))));
  EXPECT_EQ(printedText(), expected);
}

TEST_F(ErrorReport, CompilerHandlerPrintsMessagePositionAndExtra)
{
  sqstd_seterrorhandlers(v);
  EXPECT_EQ(sq_getcompilererrorhandler(v), &sqstd_compiler_error_handler);
  SQCOMPILERERROR handler = sq_getcompilererrorhandler(v);
  handler(v, "expected ')'", "t.nut", 3, 7, "  foo(1, 2\n      ^");
  EXPECT_EQ(printed(), (std::vector<std::string>{"expected ')'\n", "t.nut:3:7\n", "  foo(1, 2\n      ^\n"}));
  printed().clear();
  handler(v, "%s %d", "t%d.nut", 1, 2, nullptr);
  EXPECT_EQ(printed(), (std::vector<std::string>{"%s %d\n", "t%d.nut:1:2\n"})) << "texts are never formats";
}

TEST_F(ErrorReport, FormattedHelpersKeepLongTextsWhole)
{
  std::string long_text(1000, 'x');
  long_text[0] = '<';
  long_text[999] = '>';
  for (SQInteger len : {SQInteger(10), SQInteger(255), SQInteger(256), SQInteger(1000)})
  {
    std::string text = long_text.substr(0, size_t(len));
    EXPECT_EQ(sqstd_throwerrorf(v, "%s", text.c_str()), SQ_ERROR);
    EXPECT_EQ(lastError(), text);
    sqstd_pushstringf(v, "%s", text.c_str());
    SQObjectPtr s = popTop();
    ASSERT_EQ(s.tag, OT_STRING);
    EXPECT_EQ(std::string(s.val.pString->Chars(), size_t(s.val.pString->len)), text);
  }
  sqstd_throwerrorf(v, "size limit must be positive, got %d", 0);
  EXPECT_EQ(lastError(), "size limit must be positive, got 0");
}

TEST_F(ErrorReport, FormattedHelpersUseTheCLocale)
{
  GERMAN_LOCALE_OR_RETURN(german);
  sqstd_pushstringf(v, "%.1f", 1.5);
  EXPECT_STREQ(popTop().val.pString->Chars(), "1.5");
}

TEST_F(ErrorReport, ErrorStringOfAValue)
{
  struct Case
  {
    SQObjectPtr value;
    const char *text;
  };
  for (const Case &c : {Case{str("plain"), "plain"}, Case{SQObjectPtr(), "null"},
                        Case{SQObjectPtr(SQFloat(2.5f)), "float 2.5"}, Case{array({}), "<array>"}})
  {
    v->Push(c.value);
    sqstd_push_error_string(v, -1);
    EXPECT_STREQ(popTop().val.pString->Chars(), c.text);
    sq_pop(v, 1);
  }
}
} // namespace
