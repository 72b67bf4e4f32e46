// The base library's global functions, freezing and purity.
#include "baseTestSupport.h"

#include <nuvel/closure.h>
#include <nuvel/funcProto.h>

#include <cstdarg>

namespace
{
// Kept at file level because a print function gets no user pointer here; it grows until a test
// clears it, so each part that checks output clears it first.
std::vector<std::pair<std::string, std::string>> g_calls; // (format, formatted text)
// Stores the format beside the expanded text, so a test can tell a value sent through "%s" from a
// literal piece used as the format itself. Text longer than 511 characters is cut by vsnprintf.
void record_print(SQVM *, const SQChar *fmt, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_calls.emplace_back(fmt, buf);
}

// A native leaves its result on top of the stack and returns 1 to say so. Returning 0, as
// returns_null does, gives the caller null.
SQInteger returns_y(SQVM *v)
{
  sq_pushstring(v, "y", -1);
  return 1;
}
SQInteger returns_null(SQVM *) { return 0; }
// Fails with a text of its own, so AssertMessages can check that "inner" does not replace the
// message of the assertion.
SQInteger throws(SQVM *v) { return sq_throwerror(v, "inner"); }

// An instance whose _tostring fails.
SQInteger bad_tostring(SQVM *v) { return sq_throwerror(v, "no text"); }

class BaseGlobalsTest : public BaseLibTest
{
};
} // namespace

TEST_F(BaseGlobalsTest, OpenGivesTheGlobalsAndTheImmutableConstant)
{
  for (const char *name : {"getroottable", "getconsttable", "assert", "print", "println", "error", "errorln",
                           "newthread", "suspend", "array", "type", "callee", "freeze", "deduplicate_object",
                           "getobjflags", "compilestring"})
    EXPECT_EQ(global(name).tag, OT_NATIVECLOSURE) << name;
  // global() leaves its result null when the root table lacks the name, so a null tag stands for a
  // missing global.
  EXPECT_EQ(global("classof").tag, OT_NULL) << "classof comes with the types module";
  SQObjectPtr flag;
  ASSERT_TRUE(v->sharedState->consts.val.pTable->Get(str("SQOBJ_FLAG_IMMUTABLE"), flag));
  EXPECT_EQ(render(flag), "1");
  SQObjectPtr res;
  ASSERT_TRUE(call(global("getroottable"), {SQObjectPtr()}, res));
  // Comparing pointers shows that the script gets the live table and not a copy with equal
  // contents.
  EXPECT_EQ(res.val.pTable, v->rootTable.val.pTable);
  ASSERT_TRUE(call(global("getconsttable"), {SQObjectPtr()}, res));
  EXPECT_EQ(res.val.pTable, v->sharedState->consts.val.pTable);
}

TEST_F(BaseGlobalsTest, AssertMessages)
{
  struct Case
  {
    const char *what;
    Args args;
    const char *error; // null: succeeds
  };
  // The conditions cover four values that count as false: false, 0, 0.0 and null. A function given
  // as message is called for its text: returns_y gives "y" and a null result is shown as "null".
  // When that function throws, the default "assertion failed" takes over.
  const Case cases[] = {
      {"true", {B(true)}, nullptr},
      {"nonzero", {I(3)}, nullptr},
      {"false, text", {B(false), str("x")}, "x"},
      {"zero, function", {I(0), native(returns_y)}, "y"},
      {"null message", {SQObjectPtr(), native(returns_null)}, "null"},
      {"throwing message", {F(0), native(throws)}, "assertion failed"},
      {"no message", {B(false)}, "assertion failed"},
      {"integer message", {B(false), I(5)}, nullptr},
  };
  for (const Case &c : cases)
  {
    Args args = c.args;
    // The rows hold only script-visible arguments; call() wants this as the first value, so a null
    // is put in front of the copy.
    args.insert(args.begin(), SQObjectPtr());
    SQObjectPtr res;
    bool ok = call(global("assert"), args, res);
    if (c.error)
    {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(lastError(), c.error) << c.what;
    }
    else if (std::string(c.what) == "integer message")
      EXPECT_FALSE(ok) << "the type check refuses an integer message";
    else
      EXPECT_TRUE(ok) << c.what << ": " << lastError();
  }
}

TEST_F(BaseGlobalsTest, PrintingCallsThePrintFunctionPieceByPiece)
{
  SQObjectPtr res;
  g_calls.clear();
  EXPECT_TRUE(call(global("print"), {SQObjectPtr(), str("a"), I(1), SQObjectPtr()}, res)) << "no print function set";
  EXPECT_TRUE(g_calls.empty());
  // The second function is the one for errors. Leaving it null here is what makes the later call
  // of error record nothing.
  sq_setprintfunc(v, record_print, nullptr);
  ASSERT_TRUE(call(global("print"), {SQObjectPtr(), str("a"), I(1), SQObjectPtr()}, res));
  using P = std::pair<std::string, std::string>;
  // Three values give five calls: each value goes through "%s", and a single space is sent as a
  // call of its own between neighbours. No newline follows, unlike println, which sends one even
  // when it has no values.
  EXPECT_EQ(g_calls, (std::vector<P>{{"%s", "a"}, {" ", " "}, {"%s", "1"}, {" ", " "}, {"%s", "null"}}));
  g_calls.clear();
  ASSERT_TRUE(call(global("println"), {SQObjectPtr()}, res));
  EXPECT_EQ(g_calls, (std::vector<P>{{"\n", "\n"}}));
  g_calls.clear();
  ASSERT_TRUE(call(global("error"), {SQObjectPtr(), str("e")}, res));
  EXPECT_TRUE(g_calls.empty()) << "error goes to the error function, unset";

  // A failing _tostring is reported in the output and printing goes on.
  SQObjectPtr cls(SQClass::Create(v->sharedState, nullptr, v));
  ASSERT_TRUE(cls.val.pClass->NewSlot(v->sharedState, str("_tostring"), native(bad_tostring), false));
  SQObjectPtr inst;
  ASSERT_TRUE(call(cls, {SQObjectPtr()}, inst));
  // The roles are now swapped: print has no function and error output is recorded, so the pieces
  // below can only have come through the error function.
  sq_setprintfunc(v, nullptr, record_print);
  g_calls.clear();
  // The instance's text cannot be made, so a fixed marker takes its place and is passed as the
  // format, not through "%s". The separator, "z" and the newline still follow, and the call
  // succeeds.
  ASSERT_TRUE(call(global("errorln"), {SQObjectPtr(), inst, str("z")}, res));
  EXPECT_EQ(g_calls,
            (std::vector<P>{{"< _tostring() call error >", "< _tostring() call error >"}, {" ", " "}, {"%s", "z"},
                            {"\n", "\n"}}));
}

TEST_F(BaseGlobalsTest, NewthreadSizesItsStackFromTheFunction)
{
  SQObjectPtr res;
  EXPECT_FALSE(call(global("newthread"), {SQObjectPtr(), native(returns_y)}, res));
  EXPECT_EQ(lastError(), "newthread expects a non-native closure");
  // For a stack size of 20 the expected count is 2 * 20 + 2 = 42. The same sum for 5 would be 12,
  // yet 17 is expected, so small functions get a minimum. Both stacks then hold 512 slots more.
  for (auto [stack_size, slots] : {std::pair<unsigned, SQInteger>{5, 17}, {20, 42}})
  {
    SQObjectPtr fn = scriptClosure();
    // The size is changed on the prototype before newthread runs, because the new stack is sized
    // during that call.
    fn.val.pClosure->function->stackSize = stack_size;
    ASSERT_TRUE(call(global("newthread"), {SQObjectPtr(), fn}, res)) << lastError();
    ASSERT_EQ(res.tag, OT_THREAD);
    SQVM *t = res.val.pThread;
    EXPECT_EQ(SQInteger(t->stack.size()), slots + 512) << stack_size;
    // A fresh thread holds just its function, at slot 0, and waits there until it is called.
    ASSERT_EQ(t->top, 1);
    EXPECT_EQ(t->stack[0].val.pClosure, fn.val.pClosure);
    EXPECT_EQ(t->rootTable.val.pTable, v->rootTable.val.pTable) << "threads share the root table";
  }
}

TEST_F(BaseGlobalsTest, TypeFlagsClassofAndCallee)
{
  SQObjectPtr res;
  SQObjectPtr frozen = array({});
  // The flag is set on this reference and travels with it when it is copied into the arguments;
  // the second array has none and reports 0.
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  for (auto [value, flags] : {std::pair<SQObjectPtr, SQInteger>{frozen, 1}, {array({}), 0}, {I(4), 0}})
  {
    ASSERT_TRUE(call(global("getobjflags"), {SQObjectPtr(), value}, res));
    EXPECT_EQ(render(res), std::to_string(flags));
  }
  ASSERT_TRUE(call(global("type"), {SQObjectPtr(), scriptClosure()}, res));
  EXPECT_EQ(render(res), "\"function\"");
  ASSERT_TRUE(call(global("type"), {SQObjectPtr(), native(returns_y)}, res));
  EXPECT_EQ(render(res), "\"function\"");
  // The host calls callee directly, so no script function is running beneath it that it could
  // return.
  EXPECT_FALSE(call(global("callee"), {SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "no closure in the calls stack");

  sq_newtable(v);
  ASSERT_EQ(sq_registertypes(v), SQ_OK);
  // Holds a reference of its own, so the table outlives the pop that follows.
  SQObjectPtr types(v->Top());
  sq_pop(v, 1);
  SQObjectPtr classof, integer;
  ASSERT_TRUE(types.val.pTable->Get(str("classof"), classof));
  ASSERT_TRUE(types.val.pTable->Get(str("Integer"), integer));
  // The count includes classof itself beside the type classes.
  EXPECT_EQ(types.val.pTable->CountUsed(), 15);
  ASSERT_TRUE(call(classof, {SQObjectPtr(), I(1)}, res));
  EXPECT_EQ(res.val.pClass, integer.val.pClass);
  SQObjectPtr cls(SQClass::Create(v->sharedState, nullptr, v)), inst;
  ASSERT_TRUE(call(cls, {SQObjectPtr()}, inst));
  ASSERT_TRUE(call(classof, {SQObjectPtr(), inst}, res));
  EXPECT_EQ(res.val.pClass, cls.val.pClass);
}

TEST_F(BaseGlobalsTest, FreezingAndPurity)
{
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_freeze(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "Cannot freeze integer");
  EXPECT_EQ(sq_freezeinplace(v, -1), SQ_ERROR);
  sq_pop(v, 1);

  sq_newtable(v);
  ASSERT_EQ(sq_freeze(v, -1), SQ_OK);
  // sq_freeze pushed a second reference to the same table, now at -1, and the original moved to
  // -2. Only the new one carries the flag: immutability belongs to the reference, not to the
  // table.
  EXPECT_TRUE(sq_is_immutable(v->GetUp(-1)));
  EXPECT_FALSE(sq_is_immutable(v->GetUp(-2))) << "the slot it was copied from stays unfrozen";
  EXPECT_EQ(v->GetUp(-1).val.pTable, v->GetUp(-2).val.pTable);
  // The in-place form pushes nothing and flags the slot it is given, so two references are left to
  // pop.
  ASSERT_EQ(sq_freezeinplace(v, -2), SQ_OK);
  EXPECT_TRUE(sq_is_immutable(v->GetUp(-2)));
  sq_pop(v, 2);

  SQObjectPtr res;
  ASSERT_TRUE(call(global("freeze"), {SQObjectPtr(), array({I(1)})}, res));
  EXPECT_TRUE(sq_is_immutable(res));
  EXPECT_FALSE(call(global("freeze"), {SQObjectPtr(), str("s")}, res));
  EXPECT_EQ(lastError(), "Cannot freeze string");

  // Every closure of one function shares the prototype's pure flag.
  SQObjectPtr a = scriptClosure();
  SQObjectPtr b(SQClosure::Create(v->sharedState, a.val.pClosure->function));
  EXPECT_FALSE(sq_isfunctionpure(&b));
  v->Push(a);
  ASSERT_EQ(sq_markpure(v, -1), SQ_OK);
  // b was never marked itself; it turns pure because a, marked on the stack, shares its prototype.
  EXPECT_TRUE(sq_isfunctionpure(&b));
  sq_pop(v, 1);
  SQObjectPtr n = native(returns_y);
  v->Push(n);
  ASSERT_EQ(sq_markpure(v, -1), SQ_OK);
  // The mark was made through the copy on the stack and is seen through n, so it is kept in the
  // native closure and not in the reference.
  EXPECT_TRUE(sq_isfunctionpure(&n));
  sq_pushinteger(v, 3);
  EXPECT_EQ(sq_markpure(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "Type 'integer' cannot be marked as a pure function");
  // Removes the integer and the native closure below it.
  sq_pop(v, 2);
  EXPECT_FALSE(sq_isfunctionpure(nullptr));
}
