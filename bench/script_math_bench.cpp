// The script math classes of "tarsk.math" beside Lua 5.4 (the library,
// embedded the same way) doing the same arithmetic on {x=, y=, z=} tables:
// 10^6 Point3 additions, 10^6 field read-and-write rounds and 10^6
// TMatrix * Point3 transforms per iteration, each one call of a script
// function that loops. Items per second are the operations per second.
#include <tarskMath/tarskMath.h>

#include <nuvel/nuvel.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>

#include <benchmark/benchmark.h>

#if KELVARN_BENCH_LUA54
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

#include <cstdlib>
#include <string>

namespace
{
constexpr int64_t kOps = 1000000;

const char *kNuvelLoops[] = {
  // add
  "return function(n) { let a = Point3(1, 2, 3)\nlocal s = Point3(0, 0, 0)\n"
  "for (local i = 0; i < n; i++) s = s + a\nreturn s.x }",
  // fields
  "return function(n) { let p = Point3(1, 2, 3)\n"
  "for (local i = 0; i < n; i++) { p.x = p.y + p.z\np.z = p.x - p.y }\nreturn p.x }",
  // transform
  "return function(n) { let m = TMatrix()\nm[3] = Point3(1, 0, 0)\nlocal p = Point3(0, 0, 0)\n"
  "for (local i = 0; i < n; i++) p = m * p\nreturn p.x }",
};

const char *kLuaLoops[] = {
  "local mt = {__add = function(a, b) return setmetatable({x = a.x + b.x, y = a.y + b.y, z = a.z + b.z}, getmetatable(a)) end}\n"
  "function P(x, y, z) return setmetatable({x = x, y = y, z = z}, mt) end\n"
  "function run(n) local a = P(1, 2, 3) local s = P(0, 0, 0) for i = 1, n do s = s + a end return s.x end",
  "function run(n) local p = {x = 1, y = 2, z = 3} for i = 1, n do p.x = p.y + p.z p.z = p.x - p.y end return p.x end",
  "local function tm_mul(m, p) local a, b, c, t = m[1], m[2], m[3], m[4]\n"
  "return {x = a.x * p.x + b.x * p.y + c.x * p.z + t.x, y = a.y * p.x + b.y * p.y + c.y * p.z + t.y,\n"
  "z = a.z * p.x + b.z * p.y + c.z * p.z + t.z} end\n"
  "function run(n) local m = {{x = 1, y = 0, z = 0}, {x = 0, y = 1, z = 0}, {x = 0, y = 0, z = 1}, {x = 1, y = 0, z = 0}}\n"
  "local p = {x = 0, y = 0, z = 0} for i = 1, n do p = tm_mul(m, p) end return p.x end",
};

void BM_math_nuvel(benchmark::State &state)
{
  SQVM *v = sq_open(1024);
  SqModulesNativeOnlyAccess files;
  {
    SqModules modules(v, &files);
    bindnuvel::bind_tarsk_math(&modules);
    Sqglue::Object bindings = *modules.findNativeModule("tarsk.math");
    const char *src = kNuvelLoops[state.range(0)];
    if (SQ_FAILED(sq_compilebuffer(v, src, SQInteger(strlen(src)), "bench.nut", SQBool(0), &bindings.GetObject())))
      abort();
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQBool(1), SQBool(0))))
      abort();
    HSQOBJECT fn;
    sq_getstackobj(v, -1, &fn);
    for (auto _ : state)
    {
      sq_pushobject(v, fn);
      sq_pushroottable(v);
      sq_pushinteger(v, kOps);
      if (SQ_FAILED(sq_call(v, 2, SQBool(1), SQBool(0))))
        abort();
      sq_pop(v, 2);
    }
    sq_settop(v, 0);
    bindings.Release();
  }
  sq_close(v);
  state.SetItemsProcessed(state.iterations() * kOps);
}

#if KELVARN_BENCH_LUA54
void BM_math_lua54(benchmark::State &state)
{
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kLuaLoops[state.range(0)]) != LUA_OK)
    abort();
  for (auto _ : state)
  {
    lua_getglobal(L, "run");
    lua_pushinteger(L, kOps);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
      abort();
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kOps);
}
#endif

// 0: Point3 + Point3, 1: field reads and writes, 2: TMatrix * Point3; each
// row of ours beside Lua's in one run.
void args(benchmark::internal::Benchmark *b) { b->ArgName("op")->DenseRange(0, 2)->Unit(benchmark::kMillisecond); }
BENCHMARK(BM_math_nuvel)->Apply(args);
#if KELVARN_BENCH_LUA54
BENCHMARK(BM_math_lua54)->Apply(args);
#endif
} // namespace
