// The string library's formatting beside snprintf of the same formats and
// values: the script's format() called the way a script call reaches it
// (the closure from the root table through sq_call, the result string
// pushed), sqstd_format from native code on values already on the stack,
// and snprintf into a buffer. Integers, floats, strings and a mixed line.
#include <nuvel/nuvel.h>
#include <nuvel/sqstdString.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>
#include <variant>
#include <vector>

namespace
{
using Value = std::variant<long long, double, const char *>;

struct FormatCase
{
  const char *name;
  const char *script_format; // 64-bit integers need no length modifier in scripts
  std::vector<Value> values;
  // snprintf of the same format and values (script floats are 32-bit, so
  // the floats are the widened float values).
  int (*c_format)(char *buf, size_t size);
};

const FormatCase format_cases[] = {
  {"integers", "%d %5d %x %o %08d", {123456789LL, -42LL, 255LL, 8LL, 77LL},
   [](char *b, size_t n) {
     return snprintf(b, n, "%lld %5lld %llx %llo %08lld", 123456789LL, -42LL, 255LL, 8LL, 77LL);
   }},
  {"floats", "%f %.2f %e %g %8.3f", {3.14159, 2.5, 1234.5, 0.001, -7.25},
   [](char *b, size_t n) {
     return snprintf(b, n, "%f %.2f %e %g %8.3f", double(3.14159f), 2.5, 1234.5, double(0.001f), -7.25);
   }},
  {"strings", "%s %10s %-8.3s|", {"launcher", "abc", "truncated"},
   [](char *b, size_t n) { return snprintf(b, n, "%s %10s %-8.3s|", "launcher", "abc", "truncated"); }},
  {"mixed", "[%s] %d files, %.1f%% done, %5.2f MB/s", {"game", 1234LL, 56.7, 12.345},
   [](char *b, size_t n) {
     return snprintf(b, n, "[%s] %lld files, %.1f%% done, %5.2f MB/s", "game", 1234LL, double(56.7f), double(12.345f));
   }},
};

void push_value(SQVM *v, const Value &val)
{
  if (auto *i = std::get_if<long long>(&val))
    sq_pushinteger(v, *i);
  else if (auto *d = std::get_if<double>(&val))
    sq_pushfloat(v, SQFloat(*d));
  else
    sq_pushstring(v, std::get<const char *>(val), -1);
}

struct Vm
{
  Vm()
  {
    v = sq_open(1024);
    sq_pushroottable(v);
    sqstd_register_stringlib(v);
    sq_settop(v, 0);
  }
  ~Vm() { sq_close(v); }
  SQVM *v;
};

void BM_FormatFromScript(benchmark::State &state)
{
  const FormatCase &c = format_cases[state.range(0)];
  Vm vm;
  SQVM *v = vm.v;
  sq_pushroottable(v);
  sq_pushstring(v, "format", -1);
  sq_get(v, -2);
  HSQOBJECT fn;
  sq_getstackobj(v, -1, &fn);
  sq_addref(v, &fn);
  sq_settop(v, 0);
  size_t bytes = 0;
  for (auto _ : state)
  {
    sq_pushobject(v, fn);
    sq_pushroottable(v);
    sq_pushstring(v, c.script_format, -1);
    for (const Value &val : c.values)
      push_value(v, val);
    if (SQ_FAILED(sq_call(v, SQInteger(c.values.size()) + 2, true, false)))
    {
      state.SkipWithError("format failed");
      break;
    }
    bytes += size_t(sq_getsize(v, -1));
    sq_settop(v, 0);
  }
  sq_release(v, &fn);
  state.SetLabel(c.name);
  state.SetBytesProcessed(int64_t(bytes));
}

void BM_SqstdFormatNative(benchmark::State &state)
{
  const FormatCase &c = format_cases[state.range(0)];
  Vm vm;
  SQVM *v = vm.v;
  sq_pushstring(v, c.script_format, -1);
  for (const Value &val : c.values)
    push_value(v, val);
  {
    // Both sides must write the same text.
    char expected[512];
    SQChar *out = nullptr;
    SQInteger len = 0;
    const int n = c.c_format(expected, sizeof expected);
    if (SQ_FAILED(sqstd_format(v, 1, &len, &out)) ||
        std::string_view(out, size_t(len)) != std::string_view(expected, size_t(n)))
    {
      state.SkipWithError("sqstd_format and snprintf disagree");
      return;
    }
  }
  size_t bytes = 0;
  for (auto _ : state)
  {
    SQChar *out = nullptr;
    SQInteger len = 0;
    if (SQ_FAILED(sqstd_format(v, 1, &len, &out)))
    {
      state.SkipWithError("sqstd_format failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    bytes += size_t(len);
  }
  state.SetLabel(c.name);
  state.SetBytesProcessed(int64_t(bytes));
}

void BM_Snprintf(benchmark::State &state)
{
  const FormatCase &c = format_cases[state.range(0)];
  char buf[512];
  size_t bytes = 0;
  for (auto _ : state)
  {
    int n = c.c_format(buf, sizeof buf);
    benchmark::DoNotOptimize(buf);
    bytes += size_t(n);
  }
  state.SetLabel(c.name);
  state.SetBytesProcessed(int64_t(bytes));
}

constexpr int64_t case_count = int64_t(sizeof format_cases / sizeof format_cases[0]);
} // namespace

BENCHMARK(BM_FormatFromScript)->DenseRange(0, case_count - 1);
BENCHMARK(BM_SqstdFormatNative)->DenseRange(0, case_count - 1);
BENCHMARK(BM_Snprintf)->DenseRange(0, case_count - 1);
