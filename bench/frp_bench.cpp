// The observable graph from scripts: one Watched with N computed
// dependents, as a chain (each computes from the one before) and as a fan
// (each computes from the Watched), every one in use; an update is `set`
// plus the graph's deferred update. Beside it, the same values recomputed
// by a plain script loop calling one function per value.
#include <bindNuvelEx/sqglueClass.h>
#include <frp/frpModule.h>

#include <nuvel/nuvel.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
struct FrpVm
{
  SQVM *v = sq_open(1024);
  SqModulesNativeOnlyAccess files;
  std::unique_ptr<sqfrp::ObservablesGraph> graph = std::make_unique<sqfrp::ObservablesGraph>(v, "bench");
  std::unique_ptr<SqModules> modules = std::make_unique<SqModules>(v, &files);

  FrpVm()
  {
    sqfrp::bind_frp(modules.get());
    sq_pushroottable(v);
    sq_pushstring(v, "frp", -1);
    modules->findNativeModule("frp")->Push();
    sq_newslot(v, -3, SQBool(0));
    sq_poptop(v);
  }
  ~FrpVm()
  {
    graph->shutdown(true);
    modules.reset();
    sq_close(v);
  }
  // Runs the text as a function of the root table; its result stays pushed.
  void run(const std::string &src)
  {
    if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), SQInteger(src.size()), "bench.nut", SQBool(1), nullptr)))
      fail(src);
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQBool(1), SQBool(1))))
      fail(src);
  }
  [[noreturn]] void fail(const std::string &src)
  {
    const SQChar *msg = "?";
    sq_getlasterror(v);
    sq_getstring(v, -1, &msg);
    std::fprintf(stderr, "frp bench: %s\n%s\n", msg, src.c_str());
    abort();
  }
  // Marks every computed of the root's array `cs` used, as a subscriber would.
  void markAllUsed()
  {
    run("return ::cs");
    SQInteger n = sq_getsize(v, -1);
    for (SQInteger i = 0; i < n; i++)
    {
      sq_pushinteger(v, i);
      sq_get(v, -2);
      sqfrp::WatchedHandle *h = Sqglue::ClassType<sqfrp::WatchedHandle>::GetNativeObject(v, -1);
      graph->markUsed(h->id);
      sq_poptop(v);
    }
    sq_pop(v, 2);
  }
};

void report(benchmark::State &state) { state.counters["updates/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate); }

// Sets ::w once per round and lets the graph update; the number of rounds.
SQInteger set_watched_each_round(FrpVm &vm, benchmark::State &state)
{
  vm.markAllUsed();
  vm.run("return @(x) ::w.set(x)");
  HSQOBJECT setter;
  sq_getstackobj(vm.v, -1, &setter);
  SQInteger i = 0;
  for (auto _ : state)
  {
    sq_pushobject(vm.v, setter);
    sq_pushroottable(vm.v);
    sq_pushinteger(vm.v, ++i);
    sq_call(vm.v, 2, SQBool(0), SQBool(1));
    sq_poptop(vm.v);
    vm.graph->updateDeferred();
  }
  return i;
}

void BM_FrpChain(benchmark::State &state)
{
  FrpVm vm;
  vm.run("::w <- ::frp.Watched(0); ::cs <- []; local prev = ::w; for (local i = 0; i < " +
         std::to_string(state.range(0)) +
         "; i++) { let p = prev; prev = ::frp.Computed(@() p.get() + 1); ::cs.append(prev) } ::last <- prev");
  sq_poptop(vm.v);
  const SQInteger i = set_watched_each_round(vm, state);
  vm.run("return ::last.get()");
  SQInteger last = 0;
  sq_getinteger(vm.v, -1, &last);
  if (last != i + state.range(0))
    state.SkipWithError("the chain's end is wrong");
  report(state);
}

void BM_FrpFan(benchmark::State &state)
{
  FrpVm vm;
  vm.run("let w = ::frp.Watched(0); ::w <- w; ::cs <- []; for (local i = 0; i < " + std::to_string(state.range(0)) +
         "; i++) ::cs.append(::frp.Computed(@() w.get() + 1))");
  sq_poptop(vm.v);
  set_watched_each_round(vm, state);
  report(state);
}

// The peer: the N values recomputed by a script loop, one call each.
void BM_PlainLoop(benchmark::State &state)
{
  FrpVm vm;
  vm.run("let n = " + std::to_string(state.range(0)) +
         "; let fs = []; let vals = []; for (local i = 0; i < n; i++) { fs.append(@(x) x + 1); vals.append(0) }"
         "return function(x, chain) { local v = x; for (local i = 0; i < n; i++) { v = fs[i](chain ? v : x); vals[i] = v } }");
  HSQOBJECT loop;
  sq_getstackobj(vm.v, -1, &loop);
  const bool chain = state.range(1) != 0;
  SQInteger i = 0;
  for (auto _ : state)
  {
    sq_pushobject(vm.v, loop);
    sq_pushroottable(vm.v);
    sq_pushinteger(vm.v, ++i);
    sq_pushbool(vm.v, SQBool(chain));
    sq_call(vm.v, 3, SQBool(0), SQBool(1));
    sq_poptop(vm.v); // the function
  }
  report(state);
}

BENCHMARK(BM_FrpChain)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FrpFan)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PlainLoop)->Args({10, 1})->Args({1000, 1})->Args({100000, 1})->Args({10, 0})->Args({1000, 0})->Args({100000, 0});
} // namespace
