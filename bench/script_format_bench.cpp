// The string library's formatting beside snprintf of the same formats and
// values: format() called by compiled script source (a loop in a script
// function), sqstd_format from native code on values already on the stack,
// and snprintf into a buffer. Integers, floats, strings and a mixed line;
// every row formats 100 times per iteration.
#include <nuvel/nuvel.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/sqstdString.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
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

// Every row formats this many times per iteration (the script row in one
// call of its compiled loop), so the rows' times compare directly.
constexpr int formats_per_iteration = 100;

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

// A compiled script function that formats its arguments n times, so each
// format is the call a script statement makes. The values come in as
// parameters: with literal arguments the pure format() in a loop would
// become one static memo.
std::string format_loop_source(size_t value_count)
{
  std::string params, args;
  for (size_t i = 0; i < value_count; i++)
  {
    params += ", a" + std::to_string(i);
    args += ", a" + std::to_string(i);
  }
  return "return function(n, fmt" + params + ") {\n"
         "  local s = \"\"\n"
         "  for (local i = 0; i < n; i++)\n"
         "    s = format(fmt" + args + ")\n"
         "  return s\n"
         "}\n";
}

void BM_FormatFromScript(benchmark::State &state)
{
  const FormatCase &c = format_cases[state.range(0)];
  Vm vm;
  SQVM *v = vm.v;
  // The string library in the bindings table the script compiles against.
  sq_newtable(v);
  sqstd_register_stringlib(v);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  const std::string src = format_loop_source(c.values.size());
  bool compiled = SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), SQInteger(src.size()), "format_bench.nut", false,
                                                &bindings));
  if (compiled)
  {
    // The main function returns the loop function.
    sq_pushroottable(v);
    compiled = SQ_SUCCEEDED(sq_call(v, 1, true, false));
  }
  if (!compiled)
  {
    state.SkipWithError("the format loop does not compile");
    return;
  }
  HSQOBJECT fn;
  sq_getstackobj(v, -1, &fn);
  sq_addref(v, &fn);
  sq_settop(v, 0);
  auto call_loop = [&](SQInteger n) {
    sq_pushobject(v, fn);
    sq_pushroottable(v);
    sq_pushinteger(v, n);
    sq_pushstring(v, c.script_format, -1);
    for (const Value &val : c.values)
      push_value(v, val);
    return SQ_SUCCEEDED(sq_call(v, SQInteger(c.values.size()) + 3, true, false));
  };
  {
    // The script's result must be snprintf's text.
    char expected[512];
    const int n = c.c_format(expected, sizeof expected);
    const SQChar *out = nullptr;
    if (!call_loop(1) || SQ_FAILED(sq_getstring(v, -1, &out)) ||
        std::string_view(out, size_t(sq_getsize(v, -1))) != std::string_view(expected, size_t(n)))
    {
      sq_release(v, &fn);
      state.SkipWithError("format from script and snprintf disagree");
      return;
    }
    sq_settop(v, 0);
  }
  size_t bytes = 0;
  for (auto _ : state)
  {
    if (!call_loop(formats_per_iteration))
    {
      state.SkipWithError("format failed");
      break;
    }
    bytes += size_t(sq_getsize(v, -1)) * formats_per_iteration;
    sq_settop(v, 0);
  }
  sq_release(v, &fn);
  state.SetLabel(c.name);
  state.SetBytesProcessed(int64_t(bytes));
  state.SetItemsProcessed(int64_t(state.iterations()) * formats_per_iteration);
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
    for (int i = 0; i < formats_per_iteration; i++)
    {
      SQChar *out = nullptr;
      SQInteger len = 0;
      if (SQ_FAILED(sqstd_format(v, 1, &len, &out)))
      {
        state.SkipWithError("sqstd_format failed");
        return;
      }
      benchmark::DoNotOptimize(out);
      bytes += size_t(len);
    }
  state.SetLabel(c.name);
  state.SetBytesProcessed(int64_t(bytes));
  state.SetItemsProcessed(int64_t(state.iterations()) * formats_per_iteration);
}

void BM_Snprintf(benchmark::State &state)
{
  const FormatCase &c = format_cases[state.range(0)];
  char buf[512];
  size_t bytes = 0;
  for (auto _ : state)
    for (int i = 0; i < formats_per_iteration; i++)
    {
      int n = c.c_format(buf, sizeof buf);
      benchmark::DoNotOptimize(buf);
      bytes += size_t(n);
    }
  state.SetLabel(c.name);
  state.SetBytesProcessed(int64_t(bytes));
  state.SetItemsProcessed(int64_t(state.iterations()) * formats_per_iteration);
}

constexpr int64_t case_count = int64_t(sizeof format_cases / sizeof format_cases[0]);
} // namespace

BENCHMARK(BM_FormatFromScript)->DenseRange(0, case_count - 1);
BENCHMARK(BM_SqstdFormatNative)->DenseRange(0, case_count - 1);
BENCHMARK(BM_Snprintf)->DenseRange(0, case_count - 1);
