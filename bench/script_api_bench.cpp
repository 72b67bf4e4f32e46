// The hottest calls of every native binding: pushing, reading and popping
// values and a keyed table read through the public API, beside the thread's
// own stack operations they wrap (the floor).
#include <nuvel/nuvel.h>
#include <nuvel/table.h>

#include <benchmark/benchmark.h>

#include <string>

namespace
{
struct System
{
  SQVM *v = sq_open(1024);
  ~System() { sq_close(v); }
};

void BM_sqapi_push_get_pop(benchmark::State &st)
{
  System sys;
  SQVM *v = sys.v;
  SQInteger sum = 0;
  for (auto _ : st)
  {
    sq_pushinteger(v, 3);
    SQInteger n = 0;
    sq_getinteger(v, -1, &n);
    sum += n;
    sq_pop(v, 1);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_sqapi_push_get_pop);

void BM_sqvm_push_read_pop_floor(benchmark::State &st)
{
  System sys;
  SQVM *v = sys.v;
  SQInteger sum = 0;
  for (auto _ : st)
  {
    v->Push(SQObjectPtr(SQInteger(3)));
    sum += v->Top().val.nInteger;
    v->Pop();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_sqvm_push_read_pop_floor);

void BM_sqapi_table_get(benchmark::State &st)
{
  System sys;
  SQVM *v = sys.v;
  sq_newtable(v);
  for (int i = 0; i < 16; i++)
  {
    std::string name = "member_" + std::to_string(i);
    sq_pushstring(v, name.c_str(), -1);
    sq_pushinteger(v, i);
    sq_newslot(v, -3, false);
  }
  HSQOBJECT key;
  sq_pushstring(v, "member_7", -1);
  sq_getstackobj(v, -1, &key);
  SQInteger sum = 0;
  for (auto _ : st)
  {
    sq_pushobject(v, key);
    sq_get(v, 1);
    SQInteger n = 0;
    sq_getinteger(v, -1, &n);
    sum += n;
    sq_poptop(v);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_sqapi_table_get);
} // namespace
