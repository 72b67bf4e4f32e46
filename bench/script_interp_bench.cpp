// The script interpreter on assembled bytecode (until source can be
// compiled): an arithmetic loop, recursive fib, literal member reads on a
// table and on a class instance, calls of an empty native function and
// calls of a string's `len` method (found through the type class).
// Each iteration calls the function once from native code; items are loop
// rounds (fib: calls).
#include "../script/vm/tests/bytecodeAssembler.h"

#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>

#include <benchmark/benchmark.h>

#include <string>

namespace
{
struct Vm
{
  SQSharedState *ss = nullptr;
  SQVM *v = nullptr;
  Vm()
  {
    SQAllocContext *ctx = nullptr;
    ss = sq_new_shared_state();
    ctx = ss->allocCtx;
    v = SQVM::Create(ss);
    ss->rootVm = v;
    v->Init(nullptr, 1024);
    sq_vm_assign_to_alloc_context(ctx, v);
  }
  ~Vm() { sq_delete_shared_state(ss); }
  SQObjectPtr str(const char *s) { return SQObjectPtr(ss, s, -1); }
  SQObjectPtr closure(BytecodeAssembler &a)
  {
    std::string error;
    SQFunctionProto *f = a.build(&error);
    if (!f)
      return SQObjectPtr();
    SQObjectPtr p(f);
    return SQObjectPtr(SQClosure::Create(ss, f));
  }
  // f(this = null, arg)
  SQObjectPtr call(const SQObjectPtr &f, const SQObjectPtr &arg)
  {
    SQInteger base = v->top;
    v->PushNull();
    v->Push(arg);
    SQObjectPtr res, c(f);
    if (!v->Call(c, 2, base, res, false))
      res.Null();
    v->Pop(2);
    return res;
  }
};

BytecodeAssembler function_with_arg(SQSharedState *ss, unsigned stack, const char *name)
{
  BytecodeAssembler a(ss);
  a.stackSize(stack).name(name).param("this").param("n");
  return a;
}

// for (R2 = 0; R2 < n; R2++) body; return R(result): the loop every round
// runs, with the body's instructions emitted by body().
template <class Body> void counted_loop(BytecodeAssembler &a, unsigned result, Body body)
{
  a.emit(_OP_LOADINT, 2, 0);
  a.label("loop");
  a.emitTo(_OP_JCMP, "done", 1, 0, 2, SQ_CMP_GE | SQ_CMP_JUMP_IF_TRUE);
  body();
  a.emit(_OP_INCL, 0, 2, 0, 1);
  a.emitTo(_OP_JMP, "loop");
  a.label("done");
  a.emit(_OP_RETURN, 1, result);
}

void run_rounds(benchmark::State &st, Vm &vm, const SQObjectPtr &f, SQInteger rounds)
{
  if (f.tag != OT_CLOSURE)
  {
    st.SkipWithError("the function did not assemble");
    return;
  }
  if (vm.call(f, SQObjectPtr(rounds)).tag == OT_NULL)
  {
    st.SkipWithError("the function failed");
    return;
  }
  for (auto _ : st)
    benchmark::DoNotOptimize(vm.call(f, SQObjectPtr(rounds)).val.raw);
  st.SetItemsProcessed(st.iterations() * rounds);
}

// sum = 0; for (i = 0; i < n; i++) sum += i * 3 - 1
void BM_interp_arith_loop(benchmark::State &st)
{
  Vm vm;
  BytecodeAssembler a = function_with_arg(vm.ss, 6, "arith");
  a.emit(_OP_LOADINT, 3, 0);
  a.emit(_OP_LOADINT, 5, 3);
  counted_loop(a, 3, [&] {
    a.emit(_OP_MUL, 4, 5, 2);
    a.emit(_OP_ADDI, 4, -1, 4);
    a.emit(_OP_ADD, 3, 4, 3);
  });
  run_rounds(st, vm, vm.closure(a), 10000);
}
BENCHMARK(BM_interp_arith_loop);

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2); fib(20) makes 21891 calls.
void BM_interp_fib(benchmark::State &st)
{
  Vm vm;
  BytecodeAssembler a = function_with_arg(vm.ss, 6, "fib");
  a.emitTo(_OP_JCMPI, "small", 0, 2, 1, SQ_CMP_L | SQ_CMP_JUMP_IF_TRUE);
  a.emit(_OP_LOADCALLEE, 3);
  a.emit(_OP_LOADNULLS, 4, 1);
  a.emit(_OP_ADDI, 5, -1, 1);
  a.emit(_OP_CALL, 2, 3, 4, 2);
  a.emit(_OP_LOADCALLEE, 3);
  a.emit(_OP_LOADNULLS, 4, 1);
  a.emit(_OP_ADDI, 5, -2, 1);
  a.emit(_OP_CALL, 3, 3, 4, 2);
  a.emit(_OP_ADD, 2, 3, 2);
  a.emit(_OP_RETURN, 1, 2);
  a.label("small");
  a.emit(_OP_RETURN, 1, 1);
  SQObjectPtr f = vm.closure(a);
  if (f.tag != OT_CLOSURE || vm.call(f, SQObjectPtr(SQInteger(20))).val.nInteger != 6765)
  {
    st.SkipWithError("fib(20) is not 6765");
    return;
  }
  for (auto _ : st)
    benchmark::DoNotOptimize(vm.call(f, SQObjectPtr(SQInteger(20))).val.raw);
  st.SetItemsProcessed(st.iterations() * 21891);
}
BENCHMARK(BM_interp_fib);

// sum += o.x + o.y + o.z, n times, o the argument held in R(4).
SQObjectPtr literal_reader(Vm &vm, const SQObjectPtr &object)
{
  BytecodeAssembler a = function_with_arg(vm.ss, 8, "reads");
  SQInt32 ko = a.literal(object), kx = a.literal(vm.str("x")), ky = a.literal(vm.str("y")),
          kz = a.literal(vm.str("z"));
  a.emit(_OP_LOAD, 4, ko);
  a.emit(_OP_LOADINT, 2, 0);
  a.emit(_OP_LOADINT, 3, 0);
  a.label("loop");
  a.emitTo(_OP_JCMP, "done", 1, 0, 2, SQ_CMP_GE | SQ_CMP_JUMP_IF_TRUE);
  a.emit(_OP_GET_LITERAL, 5, kx, 4);
  a.emit(_OP_GET_LITERAL, 6, ky, 4);
  a.emit(_OP_ADD, 5, 6, 5);
  a.emit(_OP_GET_LITERAL, 6, kz, 4);
  a.emit(_OP_ADD, 5, 6, 5);
  a.emit(_OP_ADD, 3, 5, 3);
  a.emit(_OP_INCL, 0, 2, 0, 1);
  a.emitTo(_OP_JMP, "loop");
  a.label("done");
  a.emit(_OP_RETURN, 1, 3);
  return vm.closure(a);
}

void BM_interp_table_literal_reads(benchmark::State &st)
{
  Vm vm;
  SQObjectPtr t(SQTable::Create(vm.ss, 0));
  SQInteger n = 1;
  for (const char *k : {"x", "y", "z"})
    t.val.pTable->NewSlot(vm.str(k), SQObjectPtr(n++));
  run_rounds(st, vm, literal_reader(vm, t), 10000);
}
BENCHMARK(BM_interp_table_literal_reads);

void BM_interp_instance_literal_reads(benchmark::State &st)
{
  Vm vm;
  SQClass *c = SQClass::Create(vm.ss, nullptr);
  SQObjectPtr cls(c);
  SQInteger n = 1;
  for (const char *k : {"x", "y", "z"})
    c->NewSlot(vm.ss, vm.str(k), SQObjectPtr(n++), false);
  SQObjectPtr inst(c->CreateInstance(vm.v));
  run_rounds(st, vm, literal_reader(vm, inst), 10000);
}
BENCHMARK(BM_interp_instance_literal_reads);

SQInteger empty_native(SQVM *) { return 0; }

// n calls of an empty native function.
void BM_interp_native_call(benchmark::State &st)
{
  Vm vm;
  SQObjectPtr nc(SQNativeClosure::Create(vm.ss, empty_native, 0));
  BytecodeAssembler a = function_with_arg(vm.ss, 6, "calls");
  SQInt32 kn = a.literal(nc);
  a.emit(_OP_LOAD, 3, kn);
  counted_loop(a, 2, [&] {
    a.emit(_OP_LOADNULLS, 4, 1);
    a.emit(_OP_CALL, 255, 3, 4, 1);
  });
  run_rounds(st, vm, vm.closure(a), 10000);
}
BENCHMARK(BM_interp_native_call);

// sum += s.len() n times: the method found on the string's type class by
// PREPCALLK, then the native called and its result added.
void BM_interp_native_method_call(benchmark::State &st)
{
  Vm vm;
  BytecodeAssembler a = function_with_arg(vm.ss, 7, "methods");
  SQInt32 ks = a.literal(vm.str("abc")), klen = a.literal(vm.str("len"));
  a.emit(_OP_LOAD, 4, ks);
  a.emit(_OP_LOADINT, 3, 0);
  counted_loop(a, 3, [&] {
    a.emit(_OP_PREPCALLK, 5, klen, 4, 6);
    a.emit(_OP_CALL, 5, 5, 6, 1);
    a.emit(_OP_ADD, 3, 5, 3);
  });
  run_rounds(st, vm, vm.closure(a), 10000);
}
BENCHMARK(BM_interp_native_method_call);
} // namespace
