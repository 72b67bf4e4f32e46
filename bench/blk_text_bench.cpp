// Parsing configuration text beside JSON parsers reading the same data:
// generated files of about 10 KB and 5 MB, as BLK text for DataBlock and as
// JSON for RapidJSON's DOM and jsoncpp's CharReader. Each benchmark reports
// MB/s and, from one parse in a child process, how far the peak resident
// size grew while parsing ("peak_rss_growth_kb").
#include "benchMemory.h"

#include <ioSys/tarsDataBlock.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#define KELVARN_BENCH_RAPIDJSON 1
#endif
#if defined(KELVARN_BENCH_JSONCPP)
#include <json/json.h>
#endif

namespace
{
// One entry: a block of five params and a nested block, in both forms.
struct Sample
{
  std::string blk, json;
};

Sample make_sample(size_t target_bytes)
{
  Sample s;
  s.json = "{\"entries\":[";
  for (int i = 0; s.blk.size() < target_bytes; i++)
  {
    std::string n = std::to_string(i);
    s.blk += "entry{\n  id:i=" + n + "\n  name:t=\"item number " + n + "\"\n  weight:r=" + std::to_string(i % 97) +
             ".25\n  enabled:b=" + (i % 2 ? "yes" : "no") + "\n  pos:p3=" + n + ".5, 2, -3\n  sub{ level:i=" +
             std::to_string(i % 7) + " }\n}\n";
    if (i)
      s.json += ",";
    s.json += "{\"id\":" + n + ",\"name\":\"item number " + n + "\",\"weight\":" + std::to_string(i % 97) +
              ".25,\"enabled\":" + (i % 2 ? "true" : "false") + ",\"pos\":[" + n + ".5,2,-3],\"sub\":{\"level\":" +
              std::to_string(i % 7) + "}}";
  }
  s.json += "]}";
  return s;
}

const Sample &sample(int which)
{
  static const Sample small = make_sample(10 * 1024);
  static const Sample large = make_sample(5 * 1024 * 1024);
  return which ? large : small;
}

template <typename Parse>
void run(benchmark::State &state, const std::string &data, Parse parse)
{
  state.counters["peak_rss_growth_kb"] = double(bench_memory::peak_rss_growth_kb([&] { parse(); }));
  for (auto _ : state)
    benchmark::DoNotOptimize(parse());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["input_kb"] = double(data.size()) / 1024.0;
}

void BM_BlkText(benchmark::State &state)
{
  const std::string &text = sample(int(state.range(0))).blk;
  run(state, text, [&] {
    DataBlock blk;
    bool ok = blk.loadText(text.data(), int(text.size()), "bench.blk");
    return ok && blk.blockCount() > 0;
  });
}
BENCHMARK(BM_BlkText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#if defined(KELVARN_BENCH_RAPIDJSON)
void BM_RapidJson(benchmark::State &state)
{
  const std::string &json = sample(int(state.range(0))).json;
  run(state, json, [&] {
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    return !doc.HasParseError();
  });
}
BENCHMARK(BM_RapidJson)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
#endif

#if defined(KELVARN_BENCH_JSONCPP)
void BM_JsonCpp(benchmark::State &state)
{
  const std::string &json = sample(int(state.range(0))).json;
  Json::CharReaderBuilder builder;
  run(state, json, [&] {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    return reader->parse(json.data(), json.data() + json.size(), &root, &errors);
  });
}
BENCHMARK(BM_JsonCpp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
#endif
} // namespace
