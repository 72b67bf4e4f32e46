#pragma once
// Interpreter tests: a thread fixture that assembles functions and calls
// them from native code as the public API would.
#include "bytecodeAssembler.h"
#include "threadTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/table.h>

#include <string>

class ExecTest : public ThreadTest
{
public:
  // An assembler for a function with "this" and nparams - 1 further parameters.
  BytecodeAssembler fn(unsigned stack, unsigned nparams = 1, const char *name = "test")
  {
    BytecodeAssembler a(ss);
    a.stackSize(stack).name(name);
    static const char *names[] = {"this", "a", "b", "c", "d", "e"};
    for (unsigned n = 0; n < nparams; n++)
      a.param(names[n]);
    return a;
  }
  SQObjectPtr proto(BytecodeAssembler &a)
  {
    std::string error;
    SQFunctionProto *f = a.build(&error);
    EXPECT_NE(f, nullptr) << error;
    return f ? SQObjectPtr(f) : SQObjectPtr();
  }
  SQObjectPtr closureOf(BytecodeAssembler &a)
  {
    SQObjectPtr p = proto(a);
    if (p.tag != OT_FUNCPROTO)
      return SQObjectPtr();
    return SQObjectPtr(SQClosure::Create(ss, p.val.pFunctionProto));
  }
  // Calls with this = null and the arguments; the stack is as before afterwards.
  bool call(const SQObjectPtr &cl, std::initializer_list<SQObjectPtr> args, SQObjectPtr &res, bool raise = false)
  {
    SQInteger top = v->top;
    SQInteger base = v->top;
    v->PushNull();
    for (const SQObjectPtr &a : args)
      v->Push(a);
    SQObjectPtr c(cl);
    bool ok = v->Call(c, SQInteger(args.size()) + 1, base, res, raise);
    v->Pop(v->top - top);
    EXPECT_EQ(v->top, top);
    return ok;
  }
  // The result of a call that must succeed.
  SQObjectPtr result(const SQObjectPtr &cl, std::initializer_list<SQObjectPtr> args = {})
  {
    SQObjectPtr res;
    EXPECT_TRUE(call(cl, args, res)) << lastError();
    return res;
  }
  SQObjectPtr i(SQInteger x) { return SQObjectPtr(x); }
  SQObjectPtr f(SQFloat x) { return SQObjectPtr(x); }
  SQObjectPtr table() { return SQObjectPtr(SQTable::Create(ss, 0)); }
  static bool same(const SQObject &a, const SQObject &b) { return a.tag == b.tag && a.val.raw == b.val.raw; }
  static SQInt32 float_bits(SQFloat x)
  {
    SQInt32 b;
    memcpy(&b, &x, sizeof b);
    return b;
  }
};

// The text of a value for messages.
inline std::string describe(const SQObject &o)
{
  switch (o.tag)
  {
    case OT_NULL: return "null";
    case OT_INTEGER: return "int " + std::to_string(o.val.nInteger);
    case OT_FLOAT: return "float " + std::to_string(o.val.fFloat);
    case OT_BOOL: return o.val.raw ? "true" : "false";
    case OT_STRING: return std::string("\"") + o.val.pString->Chars() + "\"";
    default: return GetTypeName(o);
  }
}
