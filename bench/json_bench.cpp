// The script JSON reader and compact writer beside RapidJSON on the same
// documents of 1, 10 and 100 MB: a parse into script values against
// RapidJSON's SAX Reader (no tree) and Document::Parse (a tree), and a
// compact write of the parsed value against rapidjson::Writer over the
// Document. Each reports MB/s and the peak resident growth of one run.
#include "benchMemory.h"

#include <json/nuvelJson.h>
#include <nuvel/nuvel.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <map>
#include <string>

namespace
{
// Records of the shape a web API answers with: strings, integers, floats,
// bools, nulls and nested arrays and objects.
const std::string &document(size_t mb)
{
  static std::map<size_t, std::string> docs;
  std::string &s = docs[mb];
  if (!s.empty())
    return s;
  const size_t bytes = mb << 20;
  s = "{\"items\":[";
  for (int i = 0; s.size() < bytes; ++i)
    s += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"Item number " +
         std::to_string(i * 7919) + "\",\"price\":" + std::to_string(i % 1000) + ".25,\"owned\":" +
         (i % 3 ? "true" : "false") + ",\"note\":null,\"tags\":[\"common\",\"event\",\"x\\ny\"],\"meta\":{\"level\":" +
         std::to_string(i % 50) + ",\"ratio\":0.5}}";
  s += "]}";
  return s;
}

// One untimed run first: a 10 or 100 MB document takes one or two timed
// runs, and the first run in fresh (or, after the memory figure's fork,
// shared) heap pages pays a page fault per 4 KB, which on the build machine
// costs about as much as parsing them. Ours and the peers alike.
template <typename Run> void warm_up(Run run) { run(); }

void report(benchmark::State &state, size_t bytes, long rssKb)
{
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["peak_rss_MB"] = double(rssKb) / 1024.0;
}

struct Vm
{
  SQVM *v = sq_open(1024);
  ~Vm() { sq_close(v); }
};

void parse_ours(SQVM *v, const std::string &doc)
{
  std::string error;
  if (!parse_json_text(v, doc.data(), doc.data() + doc.size(), error))
    abort();
}

void BM_json_parse_nuvel(benchmark::State &state)
{
  const std::string &doc = document(size_t(state.range(0)));
  Vm vm;
  warm_up([&] {
    parse_ours(vm.v, doc);
    sq_pop(vm.v, 1);
  });
  for (auto _ : state)
  {
    parse_ours(vm.v, doc);
    sq_pop(vm.v, 1);
  }
  report(state, doc.size(), bench_memory::peak_rss_growth_kb([&] { parse_ours(vm.v, doc); }));
}

void BM_json_parse_rapidjson_reader(benchmark::State &state)
{
  const std::string &doc = document(size_t(state.range(0)));
  auto run = [&] {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::StringStream in(doc.c_str());
    if (reader.Parse(in, handler).IsError())
      abort();
  };
  warm_up(run);
  for (auto _ : state)
    run();
  report(state, doc.size(), bench_memory::peak_rss_growth_kb(run));
}

void BM_json_parse_rapidjson_document(benchmark::State &state)
{
  const std::string &doc = document(size_t(state.range(0)));
  auto run = [&] {
    rapidjson::Document d;
    if (d.Parse(doc.c_str()).HasParseError())
      abort();
    benchmark::DoNotOptimize(d);
  };
  warm_up(run);
  for (auto _ : state)
    run();
  report(state, doc.size(), bench_memory::peak_rss_growth_kb(run));
}

void BM_json_write_nuvel(benchmark::State &state)
{
  const std::string &doc = document(size_t(state.range(0)));
  Vm vm;
  parse_ours(vm.v, doc);
  size_t bytes = 0;
  auto run = [&] {
    std::string text = write_json_to_string(vm.v, -1, false);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  };
  warm_up(run);
  for (auto _ : state)
    run();
  report(state, bytes, bench_memory::peak_rss_growth_kb(run));
}

void BM_json_write_rapidjson(benchmark::State &state)
{
  const std::string &doc = document(size_t(state.range(0)));
  rapidjson::Document d;
  d.Parse(doc.c_str());
  size_t bytes = 0;
  auto run = [&] {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d.Accept(w);
    bytes = out.GetSize();
    benchmark::DoNotOptimize(out.GetString());
  };
  warm_up(run);
  for (auto _ : state)
    run();
  report(state, bytes, bench_memory::peak_rss_growth_kb(run));
}

// Ours and the peer interleaved per size, so load from other work on the
// machine falls on both alike.
#define JSON_SIZES Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(1)
BENCHMARK(BM_json_parse_nuvel)->JSON_SIZES;
BENCHMARK(BM_json_parse_rapidjson_reader)->JSON_SIZES;
BENCHMARK(BM_json_parse_rapidjson_document)->JSON_SIZES;
BENCHMARK(BM_json_write_nuvel)->JSON_SIZES;
BENCHMARK(BM_json_write_rapidjson)->JSON_SIZES;
} // namespace
