#pragma once
// A script system opened through the public API whose error-print function
// records what it is given, and assembled script functions to raise errors in.
#include "apiTestSupport.h"
#include "bytecodeAssembler.h"

#include <nuvel/array.h>
#include <nuvel/baseLib.h>
#include <nuvel/class.h>
#include <nuvel/table.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsTest : public ApiTest
{
protected:
  void SetUp() override
  {
    ApiTest::SetUp();
    printed().clear();
    sq_setprintfunc(v, nullptr, &record);
  }

public:
  // Every text the error-print function was handed, formatted.
  static std::vector<std::string> &printed()
  {
    static std::vector<std::string> texts;
    return texts;
  }
  static void record(SQVM *, const SQChar *fmt, ...)
  {
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, fmt, args);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    va_end(args);
    printed().push_back(text);
  }
  static std::string printedText()
  {
    std::string all;
    for (const std::string &s : printed())
      all += s;
    return all;
  }

  // A function of source "t.nut" with "this" and nparams - 1 parameters.
  BytecodeAssembler fn(unsigned stack, const char *name, unsigned nparams = 1)
  {
    BytecodeAssembler a(v->sharedState);
    a.stackSize(stack).name(name).source("t.nut");
    static const char *names[] = {"this", "x", "y", "z"};
    for (unsigned n = 0; n < nparams; n++)
      a.param(names[n]);
    return a;
  }
  SQObjectPtr closureOf(BytecodeAssembler &a)
  {
    std::string error;
    SQFunctionProto *f = a.build(&error);
    EXPECT_NE(f, nullptr) << error;
    if (!f)
      return SQObjectPtr();
    SQObjectPtr proto(f);
    return SQObjectPtr(SQClosure::Create(v->sharedState, f));
  }
  // A function whose body, on `line`, calls callee with no arguments.
  SQObjectPtr caller(const char *name, const SQObjectPtr &callee, SQInteger line)
  {
    BytecodeAssembler a = fn(4, name);
    SQInt32 k = a.literal(callee);
    a.line(line - 1);
    a.emit(_OP_LOAD, 1, k);
    a.emit(_OP_LOADNULLS, 2, 1);
    a.line(line);
    a.emit(_OP_CALL, 255, 1, 2, 1);
    a.emit(_OP_RETURN, 255);
    return closureOf(a);
  }
  // Calls fn from native code with this = null; the stack is as before.
  bool call(const SQObjectPtr &fn, std::initializer_list<SQObjectPtr> args = {}, bool raise = true)
  {
    SQInteger top = v->top;
    v->PushNull();
    for (const SQObjectPtr &a : args)
      v->Push(a);
    SQObjectPtr f(fn), res;
    bool ok = v->Call(f, SQInteger(args.size()) + 1, top, res, raise);
    v->Pop(v->top - top);
    return ok;
  }
  SQObjectPtr native(SQFUNCTION f, const char *name = nullptr)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(v->sharedState, f, 0);
    if (name)
      nc->name = str(name);
    return SQObjectPtr(nc);
  }
  SQObjectPtr array(std::initializer_list<SQObjectPtr> items)
  {
    SQObjectPtr a(SQArray::Create(v->sharedState, 0));
    for (const SQObjectPtr &o : items)
      a.val.pArray->Append(o);
    return a;
  }
  SQObjectPtr table(std::initializer_list<std::pair<const char *, SQObjectPtr>> slots)
  {
    SQObjectPtr t(SQTable::Create(v->sharedState, 0));
    for (const auto &s : slots)
      t.val.pTable->NewSlot(str(s.first), s.second);
    return t;
  }
  // Pops the top of the stack.
  SQObjectPtr popTop()
  {
    SQObjectPtr o(v->Top());
    sq_pop(v, 1);
    return o;
  }
};
