// Error messages, value descriptions, call-stack queries, frame tables and
// the task-trace text.
#include "threadTestSupport.h"

#include <testing/germanLocale.h>

#include <nuvel/array.h>
#include <nuvel/debugInfo.h>
#include <nuvel/table.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <iterator>

namespace
{
using ErrorTest = ThreadTest;

TEST_F(ErrorTest, ValueDescriptions)
{
  // The two lengths sit on either side of the limit: 58 characters are shown whole, while 59 are
  // cut to the first 58 and get "..." after them, inside the quotes.
  std::string s58(58, 'a'), s59(59, 'b');
  struct Case
  {
    SQObjectPtr value;
    std::string text;
  };
  // Numbers and strings are quoted and followed by their type, whereas null and the table give
  // just a bare type name.
  const Case cases[] = {
      {SQObjectPtr(SQInteger(-12)), "'-12' (type='integer')"},
      {SQObjectPtr(SQFloat(1.5f)), "'1.5' (type='float')"},
      {str(s58.c_str()), "'" + s58 + "' (type='string')"},
      {str(s59.c_str()), "'" + s59.substr(0, 58) + "...' (type='string')"},
      {SQObjectPtr(), "null"},
      {SQObjectPtr(SQTable::Create(ss, 0)), "table"},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr d = v->PrintObjVal(c.value);
    ASSERT_EQ(d.tag, OT_STRING);
    EXPECT_EQ(std::string(d.val.pString->Chars()), c.text);
  }
}

TEST_F(ErrorTest, NumbersIgnoreTheProcessLocale)
{
  SQObjectPtr d;
  char buf[32];
  {
    // Both texts are made while the German numeric locale is in force, where C formatting would
    // write 2.5 as "2,5". They are compared after the block has ended.
    GERMAN_LOCALE_OR_RETURN(german, LC_NUMERIC);
    d = v->PrintObjVal(SQObjectPtr(SQFloat(2.5f)));
    sq_describevalue(SQObjectPtr(SQFloat(2.5f)), buf, sizeof(buf));
  }
  EXPECT_EQ(std::string(d.val.pString->Chars()), "'2.5' (type='float')");
  EXPECT_EQ(std::string(buf), "float 2.5");
}

TEST_F(ErrorTest, RaisersWordTheirMessages)
{
  struct Case
  {
    const char *what;
    std::function<void()> raise;
    std::string text;
  };
  SQObjectPtr key = str("k");
  // In the mask cases each set bit contributes a type name, lowest bit first. 0x6 has bits 1 and
  // 2, giving 'integer|float'; 0x300 has bits 8 and 9, which share one name, so 'function' appears
  // twice. 0x30001 has bits 0, 16 and 17, and just bit 0 yields a name.
  const Case cases[] = {
      {"index", [&] { v->Raise_IdxError(key); }, "the index 'k' (type='string') does not exist"},
      {"compare", [&] { v->Raise_CompareError(SQObjectPtr(SQInteger(1)), SQObjectPtr()); },
       "comparison between '1' (type='integer') and null"},
      {"mask 0x300", [&] { v->Raise_ParamTypeError(1, 0x300, OT_INTEGER, "g"); },
       "parameter 1 of 'g' has an invalid type 'integer' ; expected: 'function|function'"},
      {"mask 0x6, no name", [&] { v->Raise_ParamTypeError(2, 0x6, OT_STRING, nullptr); },
       "parameter 2 of '<unknown>' has an invalid type 'string' ; expected: 'integer|float'"},
      {"bits above 15 name nothing", [&] { v->Raise_ParamTypeError(0, 0x30001, OT_NULL, ""); },
       "parameter 0 of '<unknown>' has an invalid type 'null' ; expected: 'null'"},
      {"metamethod, string error",
       [&] {
         // The raiser reads the pending error from lastError, so it must be set first. A string
         // goes into the message as it is; the integer in the next case goes in as its quoted
         // description with the type.
         v->lastError = str("inner");
         v->Raise_MetaMethodError("_get");
       },
       "Error in '_get' metamethod: inner"},
      {"metamethod, other error",
       [&] {
         v->lastError = SQObjectPtr(SQInteger(3));
         v->Raise_MetaMethodError("_add");
       },
       "Error in '_add' metamethod: '3' (type='integer')"},
  };
  for (const Case &c : cases)
  {
    c.raise();
    EXPECT_EQ(lastError(), c.text) << c.what;
  }
}

TEST_F(ErrorTest, LongMessagesAreCut)
{
  std::string arg(1000, 'x');
  v->Raise_Error("%s", arg.c_str());
  // An overlong message is shortened and still raised: of the 1000 characters, 257 remain.
  EXPECT_EQ(lastError().size(), size_t(2 + 256 - 1));
}

TEST_F(ErrorTest, DescribeValueTexts)
{
  struct Case
  {
    SQObjectPtr value;
    const char *text;
  };
  const Case cases[] = {
      {SQObjectPtr(), "null"},
      {SQObjectPtr(true), "bool true"},
      {SQObjectPtr(SQInteger(7)), "integer 7"},
      {SQObjectPtr(SQFloat(0.25f)), "float 0.25"},
      {SQObjectPtr(SQArray::Create(ss, 0)), "<array>"},
  };
  for (const Case &c : cases)
  {
    char buf[32];
    sq_describevalue(c.value, buf, sizeof(buf));
    EXPECT_STREQ(buf, c.text);
  }
  // The size passed includes the terminator, so four bytes leave room for three characters of
  // "integer 123456", and the result is still a terminated string.
  char small[4];
  sq_describevalue(SQObjectPtr(SQInteger(123456)), small, sizeof(small));
  EXPECT_STREQ(small, "int");
}

// The native function reports through these globals because its signature has no room for extra
// results. g_beyond starts with recognisable values so the test can tell that a failed query
// leaves the caller's struct unchanged.
SQStackInfos g_native_info{};
SQInteger g_native_rc = 0, g_beyond_rc = 0;
SQStackInfos g_beyond{"untouched", "untouched", 99};
SQInteger query_own_frame(SQVM *vm)
{
  // Level 0 is the native function that is running. It is called straight from the test with no
  // script frame below it, so level 1 already lies past the end of the call stack.
  g_native_rc = sq_stackinfos(vm, 0, &g_native_info);
  g_beyond_rc = sq_stackinfos(vm, 1, &g_beyond);
  return 0;
}

TEST_F(ErrorTest, StackInfosOfNativeAndScriptFrames)
{
  SQObjectPtr nc = native(query_own_frame, 0, "probe"), res;
  // This one null serves as "this" for both calls: base is used for the native call here and again
  // for the script frame entered below.
  SQInteger base = pushArgs({SQObjectPtr()});
  bool s, t;
  ASSERT_TRUE(v->CallNative(nc.val.pNativeClosure, 1, base, res, -1, s, t));
  EXPECT_EQ(g_native_rc, 0);
  EXPECT_STREQ(g_native_info.funcname, "probe");
  EXPECT_STREQ(g_native_info.source, "NATIVE");
  EXPECT_EQ(g_native_info.line, -1);
  EXPECT_EQ(g_beyond_rc, -1);
  EXPECT_STREQ(g_beyond.funcname, "untouched");
  EXPECT_EQ(g_beyond.line, 99);

  SQObjectPtr cl = closure(ProtoSpec{});
  // The frame is entered and left standing, so the queries below see it as level 0. It has to be
  // left by hand with LeaveFrame at the end.
  ASSERT_TRUE(v->StartCall(cl.val.pClosure, -1, 1, base, false));
  SQStackInfos si{};
  ASSERT_EQ(sq_stackinfos(v, 0, &si), 0);
  EXPECT_STREQ(si.funcname, "f");
  EXPECT_STREQ(si.source, "test.nut");
  EXPECT_EQ(si.line, 7);
  EXPECT_EQ(sq_stackinfos(v, -1, &si), -1);
  SQFunctionInfo fi{};
  ASSERT_EQ(sq_getfunctioninfo(v, 0, &fi), SQ_OK);
  EXPECT_EQ(fi.funcid, cl.val.pClosure->function);
  EXPECT_EQ(fi.line, 7);
  // A level past the last frame gives an error code and also sets lastError, unlike sq_stackinfos,
  // whose -1 is the sole result checked here.
  EXPECT_EQ(sq_getfunctioninfo(v, 1, &fi), SQ_ERROR);
  EXPECT_EQ(lastError(), "the object is not a closure");
  v->LeaveFrame();
}

// A frame of f with the given captured and local names, entered at the top.
struct FrameFixture
{
  SQObjectPtr cl;
  // Stack index of the frame's slot 0, which holds "this"; local number i therefore lives at base
  // + 1 + i.
  SQInteger base;
};

// Builds a closure whose names and captured values are filled in by hand, then enters its frame.
// The caller must undo both steps in reverse order: LeaveFrame for the frame, then Pop for the
// null pushed as "this".
FrameFixture enter_frame_with(ThreadTest &t, const std::vector<std::string> &captured,
                              const std::vector<std::string> &locals)
{
  ProtoSpec spec;
  spec.nouters = SQInteger(captured.size());
  spec.nlocals = SQInteger(locals.size());
  // One slot more than the locals, because "this" takes slot 0.
  spec.stacksize = SQInteger(locals.size()) + 1;
  FrameFixture f{t.closure(spec), 0};
  SQFunctionProto *p = f.cl.val.pClosure->function;
  for (size_t i = 0; i < captured.size(); i++)
  {
    p->outerValues[i].name = t.str(captured[i].c_str());
    SQOuter *o = SQOuter::Create(t.ss, nullptr);
    // The outer points at its own value field, so the captured value does not depend on a stack
    // slot. Values count up from 100 by position, which is why the first captured name prints as
    // 100.
    o->valptr = &o->value;
    o->value = SQObjectPtr(SQInteger(100 + SQInteger(i)));
    f.cl.val.pClosure->outerValues[i] = SQObjectPtr(o);
  }
  for (size_t i = 0; i < locals.size(); i++)
  {
    SQLocalVarInfo &lv = p->LocalVarInfos()[i];
    lv.name = t.str(locals[i].c_str());
    // Each local is visible from instruction 0 up to 3, so a frame standing at its first
    // instruction sees them all. Tests that need a later start change startOp afterwards.
    lv.startOp = 0;
    lv.endOp = 3;
    lv.pos = SQUnsignedInteger32(i + 1);
  }
  f.base = t.pushArgs({SQObjectPtr()});
  EXPECT_TRUE(t.v->StartCall(f.cl.val.pClosure, -1, 1, f.base, false));
  return f;
}

std::string text_of(SQVector<SQChar> &out) { return std::string(out.data(), out.size()); }

TEST_F(ErrorTest, FrameTablesKeepTheirLimitsAndHideNoDumpNames)
{
  std::vector<std::string> captured, locals;
  for (int i = 0; i < 10; i++)
    captured.push_back("c" + std::to_string(i));
  // The hidden names go in at positions 3 and 5, within the part that is listed, so they would
  // show up if the filter failed.
  captured.insert(captured.begin() + 3, "no_dump_secret");
  for (int i = 0; i < 20; i++)
    locals.push_back("l" + std::to_string(i));
  locals.insert(locals.begin() + 5, "no_dump_key");
  FrameFixture f = enter_frame_with(*this, captured, locals);
  SQObjectPtr table = sq_frame_table(v, *v->ci, v->ci->ip, false, v->stack.data() + f.base,
                                     v->stack.size() - f.base, false);
  SQObjectPtr vars, more;
  ASSERT_TRUE(table.val.pTable->Get(str("locals"), vars));
  ASSERT_TRUE(table.val.pTable->Get(str("localsMore"), more));
  // Hidden names count neither as listed nor as left out. Of 10 visible captured names 8 are
  // listed, and of 20 visible locals 16, which makes 24 entries and 2 + 4 = 6 more. Counting the
  // hidden pair would give 8.
  EXPECT_EQ(more.val.nInteger, 6);
  ASSERT_EQ(vars.val.pArray->Size(), 24);
  int captured_listed = 0;
  for (const SQObjectPtr &var : vars.val.pArray->values)
  {
    SQObjectPtr name, flag;
    ASSERT_TRUE(var.val.pTable->Get(str("name"), name));
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // prefix and not for the text somewhere inside the name.
    EXPECT_NE(std::string(name.val.pString->Chars()).rfind("no_dump_", 0), 0u);
    // Get returns whether the key exists, and that adds one for each entry carrying the "captured"
    // flag.
    captured_listed += var.val.pTable->Get(str("captured"), flag);
  }
  EXPECT_EQ(captured_listed, 8);

  SQObjectPtr trace(SQArray::Create(ss, 0));
  trace.val.pArray->Append(table);
  SQVector<SQChar> out(ss->allocCtx);
  ASSERT_TRUE(sqasync_format_task_trace(v, trace, out));
  std::string text = text_of(out);
  EXPECT_EQ(text.find("no_dump_"), std::string::npos);
  EXPECT_NE(text.find("      c0 (captured) = 100\n"), std::string::npos);
  EXPECT_NE(text.find("      ... (6 more)\n"), std::string::npos);
  v->LeaveFrame();
  v->Pop();
}

TEST_F(ErrorTest, TraceTextOfFramesAndRecords)
{
  // The locals take slots 1 to 6 in this order. Slot 5, "g", is not assigned below and is expected
  // to print as null.
  FrameFixture f = enter_frame_with(*this, {"c"}, {"a", "s", "t", "arr", "g", "fn"});
  std::string long_text(130, 'q');
  SQObjectPtr arr(SQArray::Create(ss, 2));
  v->stack[SQUnsignedInteger32(f.base + 1)] = SQObjectPtr(SQInteger(5));
  v->stack[SQUnsignedInteger32(f.base + 2)] = str(long_text.c_str());
  v->stack[SQUnsignedInteger32(f.base + 3)] = SQObjectPtr(SQTable::Create(ss, 0));
  v->stack[SQUnsignedInteger32(f.base + 4)] = arr;
  v->stack[SQUnsignedInteger32(f.base + 6)] = f.cl;
  // The true passed after the instruction pointer makes the line read "awaited at"; with false, as
  // in the masking test, it reads "at".
  SQObjectPtr frame = sq_frame_table(v, *v->ci, v->ci->ip, true, v->stack.data() + f.base,
                                     v->stack.size() - f.base, false);
  SQObjectPtr trace(SQArray::Create(ss, 0)), root, launched;
  sq_make_trace_record(root, v, str("main.nut"), str("main"), 1, "taskroot");
  // An empty function name is printed as "<root>" after the position.
  sq_make_trace_record(launched, v, str("main.nut"), str(""), 3, "launched");
  trace.val.pArray->Append(root);
  trace.val.pArray->Append(frame);
  trace.val.pArray->Append(launched);
  trace.val.pArray->Append(SQObjectPtr(SQInteger(1))); // not a table: skipped
  SQVector<SQChar> out(ss->allocCtx);
  ASSERT_TRUE(sqasync_format_task_trace(v, trace, out));
  EXPECT_EQ(text_of(out), "    task root: main (main.nut:1)\n"
                          "    awaited at f (test.nut:7)\n"
                          "      c (captured) = 100\n"
                          "      a = 5\n"
                          "      s = '" + long_text.substr(0, 120) + "...'\n"
                          "      t = table(0 keys)\n"
                          "      arr = array(2)\n"
                          "      g = null\n"
                          "      fn = function f (test.nut:7)\n"
                          "    launched at main.nut:3 <root>\n");
  v->LeaveFrame();
  v->Pop();
}

TEST_F(ErrorTest, TraceTextMasksSecrets)
{
  // The first two locals are masked whole because of their names. "answer" and "pin" have harmless
  // names, so there the secret must be found inside the text, once as a JSON field and once as
  // key=value. "user" shows that ordinary values stay readable.
  FrameFixture f = enter_frame_with(*this, {}, {"password", "accessToken", "answer", "pin", "user"});
  // The secret sits past the cut: masking comes first, so no part of it is
  // shown either.
  const std::string answer = "{\"user\":\"ann\",\"token\":\"tok-" + std::string(130, 'x') + "\"}";
  const char *values[] = {"hunter2", "tok-a", answer.c_str(), "form: password=hunter3", "ann"};
  for (size_t i = 0; i < std::size(values); i++)
    v->stack[SQUnsignedInteger32(f.base + 1 + SQInteger(i))] = str(values[i]);
  SQObjectPtr trace(SQArray::Create(ss, 0));
  trace.val.pArray->Append(
    sq_frame_table(v, *v->ci, v->ci->ip, false, v->stack.data() + f.base, v->stack.size() - f.base, false));
  SQVector<SQChar> out(ss->allocCtx);
  EXPECT_TRUE(sqasync_format_task_trace(v, trace, out));
  // The answer is 159 characters long, above the 120 limit, but masking shrinks it to 28, so it is
  // printed without "...".
  EXPECT_EQ(text_of(out), "    at f (test.nut:7)\n"
                          "      password = ***\n"
                          "      accessToken = ***\n"
                          "      answer = '{\"user\":\"ann\",\"token\":\"***\"}'\n"
                          "      pin = 'form: password=***'\n"
                          "      user = 'ann'\n");
  v->LeaveFrame();
  v->Pop();
}

// Gathers what the print callback receives. It outlives a single test, so a test must clear it
// before printing.
std::string g_printed;
void collect_print(SQVM *, const SQChar *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char buf[512];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  // Appending lets a trace that is printed in several calls be compared as one text. Each call
  // contributes at most 511 characters.
  g_printed += buf;
}

TEST_F(ErrorTest, PrintingATraceThatIsNotAnArrayPrintsNothing)
{
  g_printed.clear();
  SQVector<SQChar> out(ss->allocCtx);
  SQObjectPtr table(SQTable::Create(ss, 0));
  EXPECT_FALSE(sqasync_format_task_trace(v, table, out));
  EXPECT_EQ(out.size(), 0u);
  sqasync_print_error_trace(v, table, collect_print);
  EXPECT_EQ(g_printed, "");

  SQObjectPtr trace(SQArray::Create(ss, 0)), rec;
  sq_make_trace_record(rec, v, str("a.nut"), str("run"), 4, "taskroot");
  trace.val.pArray->Append(rec);
  sqasync_print_error_trace(v, trace, collect_print);
  // The heading comes from the printing function; the formatter's own text starts at the first
  // record. For the table above, not even the heading was printed.
  EXPECT_EQ(g_printed, "\nERROR TRACE\n    task root: run (a.nut:4)\n");
}

TEST_F(ErrorTest, LocalNameLookupByPosition)
{
  FrameFixture f = enter_frame_with(*this, {}, {"a", "b"});
  SQFunctionProto *p = f.cl.val.pClosure->function;
  // "b" now becomes visible at instruction 2, while "a" stays visible from 0.
  p->LocalVarInfos()[1].startOp = 2;
  v->stack[SQUnsignedInteger32(f.base + 2)] = SQObjectPtr(SQInteger(8));
  struct Case
  {
    SQInteger n, op;
    const char *name;
  };
  // The number counts the locals visible at that instruction. At 0 only "a" is, so number 1 finds
  // nothing; at 2 number 1 is "b", and number 2 is past the end.
  const Case cases[] = {{0, 0, "a"}, {1, 0, nullptr}, {1, 2, "b"}, {2, 2, nullptr}};
  for (const Case &c : cases)
  {
    SQInteger top = v->top;
    const SQChar *name = sq_proto_local_name(p, v, f.base, c.n, c.op);
    if (!c.name)
    {
      EXPECT_EQ(name, nullptr) << c.n << "@" << c.op;
      EXPECT_EQ(v->top, top);
      continue;
    }
    ASSERT_NE(name, nullptr) << c.n << "@" << c.op;
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(v->top, top + 1) << "the value is pushed";
    // A successful lookup leaves the value on the stack, so it is popped here; a failed one pushes
    // nothing and skips this step.
    v->Pop();
  }
  v->LeaveFrame();
  v->Pop();
}
} // namespace
