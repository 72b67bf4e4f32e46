// The "debug" module through its registered functions.
#include "diagnosticsTestSupport.h"

#include <nuvel/sqstdDebug.h>

namespace
{
SQInteger max_like(SQVM *v)
{
  sq_push(v, 2);
  return 1;
}
SQInteger undeclared(SQVM *) { return 0; }
SQInteger other_undeclared(SQVM *) { return 0; }
SQInteger kept_hook_calls = 0;
SQBool host_hook(SQVM *, SQBool)
{
  kept_hook_calls++;
  return true;
}

SQUnsignedInteger32 g_now = 0;
SQUnsignedInteger32 test_clock() { return g_now; }

class DebugLib : public DiagnosticsTest
{
protected:
  void SetUp() override
  {
    DiagnosticsTest::SetUp();
    // In the root table, so collections keep it.
    sq_pushroottable(v);
    sq_pushstring(v, "debug", -1);
    sq_newtable(v);
    ASSERT_EQ(sqstd_register_debuglib(v), SQ_OK);
    lib = v->Top();
    ASSERT_EQ(sq_newslot(v, -3, false), SQ_OK);
    sq_pop(v, 1);
  }
  void TearDown() override
  {
    lib.Null(); // before the system goes
    DiagnosticsTest::TearDown();
  }

public:
  SQObjectPtr fn(const char *name)
  {
    SQObjectPtr out;
    EXPECT_TRUE(lib.val.pTable->Get(str(name), out)) << name;
    return out;
  }
  // The library function called from native code with this = null.
  bool run(const char *name, std::initializer_list<SQObjectPtr> args, SQObjectPtr &res)
  {
    SQInteger top = v->top;
    v->PushNull();
    for (const SQObjectPtr &a : args)
      v->Push(a);
    SQObjectPtr f = fn(name);
    bool ok = v->Call(f, SQInteger(args.size()) + 1, top, res, false);
    v->Pop(v->top - top);
    return ok;
  }
  SQObjectPtr result(const char *name, std::initializer_list<SQObjectPtr> args = {})
  {
    SQObjectPtr res;
    EXPECT_TRUE(run(name, args, res)) << name << ": " << lastError();
    return res;
  }
  SQObjectPtr slot(const SQObjectPtr &t, const char *key)
  {
    SQObjectPtr out;
    EXPECT_EQ(t.tag, OT_TABLE);
    if (t.tag == OT_TABLE && !t.val.pTable->Get(str(key), out))
      out = str("<missing>");
    return out;
  }
  static std::vector<std::string> strings(const SQObjectPtr &arr)
  {
    std::vector<std::string> out;
    for (const SQObjectPtr &o : arr.val.pArray->values)
      out.push_back(o.tag == OT_STRING ? o.val.pString->Chars() : "<not a string>");
    return out;
  }
  // A native closure registered from a declaration text.
  SQObjectPtr declared(SQFUNCTION f, const char *decl, const char *doc)
  {
    sq_newtable(v);
    EXPECT_EQ(sq_new_closure_slot_from_decl(v, f, 0, decl, doc), SQ_OK);
    SQObjectPtr t = popTop(), out;
    SQObjectPtr pos, key;
    t.val.pTable->Next(true, pos, key, out);
    return out;
  }

  SQObjectPtr lib;
};

// f(x): locals this, x, y = 7, @tmp = 9, vargv, dup = 1, dup = 2; returns
// what getlocals gives when called with the arguments (-1: none).
TEST_F(DebugLib, GetlocalsWithoutAndWithInternalNames)
{
  struct Case
  {
    int level; // -1: no arguments
    bool internal;
    std::vector<std::string> names;
  };
  for (const Case &c : {Case{-1, false, {"dup", "x", "y"}}, Case{1, false, {"dup", "x", "y"}},
                        Case{1, true, {"@tmp", "dup", "this", "vargv", "x", "y"}}, Case{5, true, {}}})
  {
    BytecodeAssembler a = DiagnosticsTest::fn(12, "f", 2);
    SQInt32 k = a.literal(fn("getlocals"));
    a.emit(_OP_LOADINT, 2, 7);
    a.emit(_OP_LOADINT, 3, 9);
    a.emit(_OP_LOADINT, 4, 0);
    a.emit(_OP_LOADINT, 5, 1);
    a.emit(_OP_LOADINT, 6, 2);
    a.emit(_OP_LOAD, 7, k);
    a.emit(_OP_LOADNULLS, 8, 1);
    unsigned nargs = 1;
    if (c.level >= 0)
    {
      a.emit(_OP_LOADINT, 9, c.level);
      a.emit(_OP_LOADBOOL, 10, c.internal);
      nargs = 3;
    }
    SQInteger last = a.emit(_OP_CALL, 7, 7, 8, nargs);
    a.emit(_OP_RETURN, 1, 7);
    unsigned end = unsigned(last + 1);
    a.local("this", 0, 0, end).local("x", 1, 0, end).local("y", 2, 0, end).local("@tmp", 3, 0, end);
    a.local("vargv", 4, 0, end).local("dup", 5, 0, end).local("dup", 6, 0, end);
    SQObjectPtr f = closureOf(a);
    SQObjectPtr res;
    v->PushNull();
    v->Push(SQObjectPtr(SQInteger(3)));
    ASSERT_TRUE(v->Call(f, 2, v->top - 2, res, false)) << lastError();
    v->Pop(2);
    ASSERT_EQ(res.tag, OT_TABLE);
    std::vector<std::string> names;
    SQObjectPtr pos, key, val;
    for (SQInteger next; (next = res.val.pTable->Next(true, pos, key, val)) >= 0; pos = SQObjectPtr(next))
      names.push_back(key.val.pString->Chars());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.level << " " << c.internal;
    if (!c.names.empty())
    {
      EXPECT_EQ(slot(res, "x").val.nInteger, 3);
      EXPECT_EQ(slot(res, "y").val.nInteger, 7);
      EXPECT_EQ(slot(res, "dup").val.nInteger, 2) << "a later local of the same name wins";
    }
  }
}

TEST_F(DebugLib, FunctionInfoOfNativeFunctions)
{
  SQObjectPtr max = declared(max_like, "pure fastcall max(x: number, y: number, ...: number): number",
                             "Returns the maximum value from the arguments");
  SQObjectPtr info = result("get_function_info_table", {max});
  EXPECT_STREQ(slot(info, "functionName").val.pString->Chars(), "max");
  EXPECT_TRUE(slot(info, "native").val.nInteger);
  EXPECT_TRUE(slot(info, "pure").val.nInteger);
  EXPECT_TRUE(slot(info, "fastcall").val.nInteger);
  EXPECT_FALSE(slot(info, "nodiscard").val.nInteger);
  EXPECT_EQ(strings(slot(info, "argNames")), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(slot(info, "requiredArgs").val.nInteger, 2);
  EXPECT_EQ(slot(info, "returnTypeMask").val.nInteger, 0x6);
  EXPECT_EQ(slot(info, "ellipsisArgTypeMask").val.nInteger, 0x6);
  EXPECT_STREQ(slot(info, "doc").val.pString->Chars(), "Returns the maximum value from the arguments");
  SQObjectPtr masks = slot(info, "argTypeMask");
  ASSERT_EQ(masks.val.pArray->Size(), 2);
  EXPECT_EQ(masks.val.pArray->values[0].val.nInteger, 0x6);
  EXPECT_EQ(result("get_function_decl_string", {max}).val.pString->Chars(),
            std::string("pure fastcall max(x: number, y: number, ...: number): number"))
      << "the stored declaration itself";

  // Without a declaration: from the closure's checks.
  struct Case
  {
    SQInteger check;
    const char *masks; // null: none
    SQInteger required;
    std::vector<std::string> args;
    SQInteger objectMask, ellipsis;
    const char *decl;
  };
  for (const Case &c : {Case{3, ".n|s", 2, {"arg1", "arg2"}, -1, 0, "anon(arg1: number|string, arg2): any"},
                        Case{-2, nullptr, 1, {"arg1"}, 0xC0A1, -1, nullptr},
                        Case{0, nullptr, 0, {}, 0xC0A1, 0, nullptr},
                        Case{2, "xi", 1, {"arg1"}, 0x8000, 0, nullptr}})
  {
    sq_newclosure(v, undeclared, 0);
    ASSERT_EQ(sq_setparamscheck(v, c.check, c.masks), SQ_OK);
    ASSERT_EQ(sq_setnativeclosurename(v, -1, "anon"), SQ_OK);
    SQObjectPtr nc = popTop();
    SQObjectPtr t = result("get_function_info_table", {nc});
    EXPECT_EQ(slot(t, "requiredArgs").val.nInteger, c.required) << c.check;
    EXPECT_EQ(strings(slot(t, "argNames")), c.args) << c.check;
    EXPECT_EQ(slot(t, "objectTypeMask").val.nInteger, c.objectMask) << c.check;
    EXPECT_EQ(slot(t, "ellipsisArgTypeMask").val.nInteger, c.ellipsis) << c.check;
    EXPECT_EQ(slot(t, "returnTypeMask").val.nInteger, -1);
    EXPECT_EQ(slot(t, "doc").tag, OT_NULL);
    EXPECT_EQ(slot(t, "argTypeMask").val.pArray->Size(), SQInteger(c.args.size()));
    if (c.decl)
    {
      EXPECT_STREQ(result("get_function_decl_string", {nc}).val.pString->Chars(), c.decl);
    }
  }

  // A stored declaration that is not one: no record.
  SQObjectPtr broken = native(other_undeclared, "broken");
  v->sharedState->docObjects.val.pTable->NewSlot(
      SQObjectPtr(reinterpret_cast<SQUserPointer>(~reinterpret_cast<uintptr_t>(&other_undeclared))), str("broken(("));
  EXPECT_EQ(result("get_function_info_table", {broken}).tag, OT_NULL);
}

TEST_F(DebugLib, FunctionInfoOfScriptFunctions)
{
  struct Case
  {
    std::vector<const char *> params; // after this
    unsigned defaults;
    bool varargs;
    SQInteger required;
    std::vector<std::string> args;
    SQInteger ellipsis;
    const char *decl;
  };
  for (const Case &c : {Case{{"x", "y"}, 1, false, 1, {"x", "y"}, 0, "f(x: int, [y]): any"},
                        Case{{"x", "y"}, 0, false, 2, {"x", "y"}, 0, "f(x: int, y): any"},
                        Case{{"x", "vargv"}, 0, true, 1, {"x"}, -1, "f(x: int, ...): any"},
                        Case{{}, 0, false, 0, {}, 0, "f(): any"}})
  {
    BytecodeAssembler a(v->sharedState);
    a.stackSize(4).name("f").source("t.nut").param("this");
    for (size_t i = 0; i < c.params.size(); i++)
      a.param(c.params[i], i == 0 ? 0x2 : 0xFFFFFFFF);
    for (unsigned d = 0; d < c.defaults; d++)
      a.defaultParam(3);
    a.emit(_OP_RETURN, 255);
    SQObjectPtr f = closureOf(a);
    f.val.pClosure->function->varParams = c.varargs;
    f.val.pClosure->function->pure = 1;
    SQObjectPtr t = result("get_function_info_table", {f});
    EXPECT_EQ(slot(t, "requiredArgs").val.nInteger, c.required) << c.decl;
    EXPECT_EQ(strings(slot(t, "argNames")), c.args) << c.decl;
    EXPECT_EQ(slot(t, "ellipsisArgTypeMask").val.nInteger, c.ellipsis) << c.decl;
    EXPECT_FALSE(slot(t, "native").val.nInteger);
    EXPECT_TRUE(slot(t, "pure").val.nInteger);
    EXPECT_FALSE(slot(t, "fastcall").val.nInteger);
    EXPECT_STREQ(slot(t, "functionName").val.pString->Chars(), "f");
    SQObjectPtr decl = result("get_function_decl_string", {f});
    ASSERT_EQ(decl.tag, OT_STRING);
    EXPECT_EQ(std::string(decl.val.pString->Chars()), std::string("pure ") + c.decl);
  }
}

TEST_F(DebugLib, DeclarationChecksRefuseWhatIsNotAFunction)
{
  SQObjectPtr res;
  EXPECT_FALSE(run("get_function_decl_string", {SQObjectPtr(SQInteger(1))}, res));
  EXPECT_NE(lastError().find("has an invalid type 'integer'"), std::string::npos) << lastError();
  EXPECT_FALSE(run("get_function_info_table", {str("text")}, res));
  EXPECT_FALSE(run("doc", {SQObjectPtr(SQInteger(1))}, res));
}

TEST_F(DebugLib, DocumentationLookups)
{
  SQObjectPtr plain = table({});
  EXPECT_EQ(result("doc", {plain}).tag, OT_NULL);
  SQObjectPtr documented = table({});
  ASSERT_EQ(sq_setobjdocstring(v, &documented, "a table"), SQ_OK);
  EXPECT_STREQ(result("doc", {documented}).val.pString->Chars(), "a table");

  sq_newclass(v, false);
  SQObjectPtr cls = popTop();
  ASSERT_EQ(sq_setobjdocstring(v, &cls, "a class"), SQ_OK);
  v->Push(cls);
  ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
  SQObjectPtr inst = popTop();
  sq_pop(v, 1);
  EXPECT_STREQ(result("doc", {cls}).val.pString->Chars(), "a class");
  EXPECT_STREQ(result("doc", {inst}).val.pString->Chars(), "a class") << "an instance reads its class's";

  SQObjectPtr declaredFn = declared(max_like, "pick(x: int): int", "Picks x");
  EXPECT_STREQ(result("doc", {declaredFn}).val.pString->Chars(), "Picks x");
  EXPECT_STREQ(result("doc", {fn("getbuildinfo")}).val.pString->Chars(),
               "Returns a table describing the Nuvel build (version, sizes, GC status)");

  BytecodeAssembler a = DiagnosticsTest::fn(2, "g");
  a.emit(_OP_RETURN, 255);
  SQObjectPtr script = closureOf(a);
  EXPECT_EQ(result("doc", {script}).tag, OT_NULL);
  ASSERT_EQ(sq_setobjdocstring(v, &script, "a script function"), SQ_OK);
  EXPECT_STREQ(result("doc", {script}).val.pString->Chars(), "a script function");
}

TEST_F(DebugLib, WatchdogTimeoutAndHook)
{
  EXPECT_EQ(v->watchdogHook, &sqstd_watchdog_hook);
  SQWatchdogClock previous = sqstd_set_watchdog_clock(test_clock);
  g_now = 1000;
  sq_setwatchdogtimeout(v, 250);
  EXPECT_EQ(result("set_script_watchdog_timeout_msec", {SQObjectPtr(SQInteger(-5))}).val.nInteger, 250);
  EXPECT_EQ(v->sharedState->watchdogTimeoutMs, 0u);
  EXPECT_EQ(result("set_script_watchdog_timeout_msec", {SQObjectPtr(SQInteger(40))}).val.nInteger, 0);
  g_now = 5000;
  result("script_watchdog_kick");
  EXPECT_EQ(v->sharedState->watchdogLastKickMs, 5000u);

  // Kicked just before the millisecond counter wraps.
  g_now = 0xFFFFFFF0u;
  sq_setwatchdogtimeout(v, 100);
  EXPECT_EQ(v->sharedState->watchdogLastKickMs, 0xFFFFFFF0u);
  struct Case
  {
    SQUnsignedInteger32 later;
    bool goOn;
  };
  for (const Case &c : {Case{96, true}, Case{100, true}, Case{101, false}})
  {
    v->sharedState->watchdogLastKickMs = 0xFFFFFFF0u;
    g_now = 0xFFFFFFF0u + c.later;
    EXPECT_EQ(bool(sqstd_watchdog_hook(v, false)), c.goOn) << c.later;
  }
  EXPECT_EQ(v->sharedState->watchdogLastKickMs, 0xFFFFFFF0u + 101) << "a timeout starts a new period";
  sq_setwatchdogtimeout(v, 0);
  g_now += 1000000;
  EXPECT_TRUE(sqstd_watchdog_hook(v, false)) << "no timeout";
  sqstd_set_watchdog_clock(previous);
}

TEST_F(DebugLib, AnInstalledWatchdogCallbackWins)
{
  sq_setwatchdoghook(v, host_hook);
  sq_newtable(v);
  ASSERT_EQ(sqstd_register_debuglib(v), SQ_OK);
  sq_pop(v, 1);
  EXPECT_EQ(v->watchdogHook, &host_hook);
  kept_hook_calls = 0;
  result("script_watchdog_kick");
  EXPECT_EQ(kept_hook_calls, 1);
}

TEST_F(DebugLib, BuildInfoCollectionAndStackTop)
{
  {
    SQObjectPtr info = result("getbuildinfo");
    EXPECT_STREQ(slot(info, "version").val.pString->Chars(), "4.35.1");
    EXPECT_EQ(slot(info, "intsize").val.nInteger, 8);
    EXPECT_EQ(slot(info, "floatsize").val.nInteger, 4);
    EXPECT_EQ(slot(info, "charsize").val.nInteger, 1);
    EXPECT_STREQ(slot(info, "gc").val.pString->Chars(), "enabled");
  }

  // Only values the test holds unrooted are unreachable here.
  sq_collectgarbage(v);
  {
    SQObjectPtr a = table({}), b = table({});
    a.val.pTable->NewSlot(str("b"), b);
    b.val.pTable->NewSlot(str("a"), a);
  }
  EXPECT_EQ(result("collectgarbage").val.nInteger, 2) << "the two tables of the cycle";
  EXPECT_EQ(result("collectgarbage").val.nInteger, 0);
  {
    SQObjectPtr a = table({});
    a.val.pTable->NewSlot(str("self"), a);
  }
  {
    SQObjectPtr found = result("resurrectunreachable");
    ASSERT_EQ(found.tag, OT_ARRAY);
    ASSERT_EQ(found.val.pArray->Size(), 1);
    found.val.pArray->values[0].val.pTable->Clear(false);
  }
  EXPECT_EQ(result("resurrectunreachable").tag, OT_NULL);

  EXPECT_EQ(result("type_mask_to_string", {SQObjectPtr(SQInteger(0x12))}).val.pString->Chars(),
            std::string("int|string"));
  EXPECT_EQ(result("get_stack_top").val.nInteger, 1);
}

TEST_F(DebugLib, HandlersAndHooks)
{
  SQObjectPtr handler = native(undeclared, "h");
  result("seterrorhandler", {handler});
  EXPECT_EQ(v->errorHandler.val.pNativeClosure, handler.val.pNativeClosure);
  result("seterrorhandler", {SQObjectPtr()});
  EXPECT_EQ(v->errorHandler.tag, OT_NULL);
  result("setdebughook", {handler});
  EXPECT_EQ(v->debugHookClosure.val.pNativeClosure, handler.val.pNativeClosure);
  result("setdebughook", {SQObjectPtr()});
  EXPECT_EQ(v->debugHookClosure.tag, OT_NULL);
}

// g() on line 6 calls the library function with the integer argument.
TEST_F(DebugLib, StackInformationFromAScriptFrame)
{
  auto from_script = [this](const char *name, std::initializer_list<SQInteger> args) {
    BytecodeAssembler a = DiagnosticsTest::fn(8, "g");
    SQInt32 k = a.literal(fn(name));
    a.line(6);
    a.emit(_OP_LOAD, 1, k);
    a.emit(_OP_LOADNULLS, 2, 1);
    unsigned r = 3;
    for (SQInteger x : args)
      a.emit(_OP_LOADINT, r++, SQInt32(x));
    a.emit(_OP_CALL, 1, 1, 2, r - 2);
    a.emit(_OP_RETURN, 1, 1);
    SQObjectPtr g = closureOf(a), res;
    v->PushNull();
    EXPECT_TRUE(v->Call(g, 1, v->top - 1, res, false)) << lastError();
    v->Pop(1);
    return res;
  };
  SQObjectPtr infos = from_script("getstackinfos", {1});
  EXPECT_STREQ(slot(infos, "func").val.pString->Chars(), "g");
  EXPECT_STREQ(slot(infos, "src").val.pString->Chars(), "t.nut");
  EXPECT_EQ(slot(infos, "line").val.nInteger, 6);
  EXPECT_EQ(from_script("getstackinfos", {7}).tag, OT_NULL);
  EXPECT_EQ(from_script("get_stack_top", {}).val.nInteger, 1);
  SQObjectPtr text = from_script("format_call_stack_string", {});
  ASSERT_EQ(text.tag, OT_STRING);
  EXPECT_STREQ(text.val.pString->Chars(), "\nCALLSTACK\n*FUNCTION [g()] t.nut:6\n\nLOCALS\n");
}
} // namespace
