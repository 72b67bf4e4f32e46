#pragma once
// A script system with a root thread, and builders for the prototypes and
// native closures the thread tests call.
#include "vmTestSupport.h"

#include <nuvel/closure.h>
#include <nuvel/funcProto.h>
#include <nuvel/interpreter.h>
#include <nuvel/string.h>
#include <nuvel/vm.h>

#include <string>
#include <vector>

// What a test prototype looks like; parameters count "this".
struct ProtoSpec
{
  SQInteger nparams = 1;
  SQInteger ndefaults = 0;
  bool varparams = false;
  SQInteger stacksize = 8;
  bool generator = false;
  bool async = false;
  SQInteger nouters = 0;
  SQInteger nlocals = 0;
  SQInteger ninstructions = 4;
  const char *name = "f";
  const char *source = "test.nut";
  SQInteger firstLine = 7;
  std::vector<SQUnsignedInteger32> masks; // parameter i's mask; missing ones accept anything
};

// Replaces the interpreter for a scope (null: none installed) and puts the
// real one back at its end.
struct InterpreterSwap
{
  InterpreterSwap(SQInterpreterEntry plain, SQInterpreterEntry debug) { sq_set_interpreter(plain, debug); }
  ~InterpreterSwap() { sq_set_interpreter(sq_interpret, sq_interpret_debug); }
  InterpreterSwap(const InterpreterSwap &) = delete;
  InterpreterSwap &operator=(const InterpreterSwap &) = delete;
};

class ThreadTest : public VmTest
{
protected:
  void SetUp() override
  {
    VmTest::SetUp();
    v = SQVM::Create(ss);
    ss->rootVm = v;
    v->Init(nullptr, 1280);
    sq_vm_assign_to_alloc_context(ss->allocCtx, v);
  }

public:
  SQObjectPtr proto(const ProtoSpec &s)
  {
    SQFunctionProto *f = SQFunctionProto::Create(ss, 0x14, s.ninstructions, 1, s.nparams, 0, s.nouters, 1, true,
                                                 s.nlocals, s.ndefaults, 0);
    SQObjectPtr hold(f);
    SQLineEntry line{0, s.firstLine, false};
    EXPECT_TRUE(f->SetLineInfos(&line, 1));
    f->stackSize = SQUnsignedInteger32(s.stacksize);
    f->varParams = s.varparams;
    f->isGenerator = s.generator || s.async;
    f->isAsync = s.async;
    f->SetName(str(s.name));
    f->sourceName = str(s.source);
    for (size_t i = 0; i < s.masks.size(); i++)
      f->ParamTypeMasks()[i] = s.masks[i];
    // Default values sit in the slots right after the fixed parameters.
    for (SQInteger i = 0; i < s.ndefaults; i++)
      f->DefaultParams()[i] = SQInt32(s.nparams - s.ndefaults + i);
    return hold;
  }
  SQObjectPtr closure(const ProtoSpec &s) { return SQObjectPtr(SQClosure::Create(ss, proto(s).val.pFunctionProto)); }
  SQObjectPtr native(SQFUNCTION f, SQInteger check = 0, const char *name = "nat", SQInteger nouters = 0)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(ss, f, nouters);
    nc->nParamsCheck = check;
    if (name)
      nc->name = str(name);
    return SQObjectPtr(nc);
  }
  std::string lastError() const
  {
    return v->lastError.tag == OT_STRING ? std::string(v->lastError.val.pString->Chars()) : std::string("<not a string>");
  }
  // Pushes this and the arguments; returns the slot of this.
  SQInteger pushArgs(std::initializer_list<SQObjectPtr> args)
  {
    SQInteger base = v->top;
    for (const SQObjectPtr &a : args)
      v->Push(a);
    return base;
  }

  SQVM *v = nullptr;
};
