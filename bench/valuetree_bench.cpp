// The value tree's readers beside the libraries a reader of the same data
// would otherwise use: the manifest with its info-hash beside libtorrent's
// bdecode (plus its SHA-1 of the info section), and JSON of a web-API
// answer's size and of 10 MB beside RapidJSON's DOM parse. The JSON reads
// also report how much C heap the parsed document holds ("heap_growth_kb",
// from the C library's own figures, so both sides count the same way; a
// child process would leave this one's pages to be copied on write and
// slow every later run down).
#include "benchMemory.h"

#include <kav/kavBencode.h>
#include <kav/kavJson.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(KELVARN_BENCH_LIBTORRENT)
#include <libtorrent/bdecode.hpp>
#include <libtorrent/hasher.hpp>
#endif
#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#define KELVARN_BENCH_RAPIDJSON 1
#endif

namespace
{
constexpr int manifest_files = 100000;

// A package manifest of that many files, shaped like a multi-file torrent.
const std::vector<uint8_t> &manifest()
{
  static const std::vector<uint8_t> bytes = [] {
    const int files = manifest_files;
    KavParserVal::ArrayElements list;
    list.reserve(size_t(files));
    int64_t total = 0;
    for (int i = 0; i < files; ++i)
    {
      KavParserVal entry;
      entry["length"] = int64_t(1000 + i * 37);
      total += 1000 + i * 37;
      KavParserVal::ArrayElements path(3);
      path[0] = "content";
      path[1] = "folder" + std::to_string(i % 97);
      path[2] = "file_" + std::to_string(i) + ".bin";
      entry["path"] = path;
      entry["sha1"] = std::string(20, char('a' + i % 26));
      list.push_back(entry);
    }
    KavBencoder doc;
    KavParserVal &info = doc.value()["info"];
    info["files"] = list;
    info["name"] = "game";
    info["piece length"] = int64_t(1) << 20;
    info["pieces"] = std::string(size_t(20 * (total / (1 << 20) + 1)), 'p');
    doc.value()["announce"] = "https://tracker.invalid/announce";
    doc.value()["version"] = int64_t(1234);
    std::string text;
    doc.toBencode(text);
    return std::vector<uint8_t>(text.begin(), text.end());
  }();
  return bytes;
}

void BM_KavManifestWithInfoHash(benchmark::State &state)
{
  const auto &data = manifest();
  std::vector<uint8_t> hash;
  for (auto _ : state)
  {
    KavBencode reader;
    if (!reader.parseWithInfoHash(data, hash))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(hash.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_KavManifestWithInfoHash)->Unit(benchmark::kMillisecond);

#if defined(KELVARN_BENCH_LIBTORRENT)
void BM_LibtorrentBdecodeWithInfoHash(benchmark::State &state)
{
  const auto &data = manifest();
  lt::span<const char> span(reinterpret_cast<const char *>(data.data()), std::ptrdiff_t(data.size()));
  for (auto _ : state)
  {
    lt::error_code ec;
    int pos = 0;
    // The manifest holds more items than bdecode's default token budget.
    lt::bdecode_node node = lt::bdecode(span, ec, &pos, 100, 100000000);
    if (ec)
      state.SkipWithError("bdecode failed");
    const lt::span<const char> info = node.dict_find_dict("info").data_section();
    lt::sha1_hash hash = lt::hasher(info).final();
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_LibtorrentBdecodeWithInfoHash)->Unit(benchmark::kMillisecond);
#endif

// JSON of about `target` bytes: an answer-like object repeated in an array.
std::string json_text(size_t target)
{
  std::string item = R"({"id":123456,"name":"Some item \u00e9 name","price":12.5,"tags":["a","bb","ccc"],)"
                     R"("owned":true,"meta":{"url":"https:\/\/cdn.invalid\/x\/y.png","size":2048,"note":null}})";
  std::string text = R"({"status":"OK","items":[)";
  while (text.size() + item.size() + 2 < target)
  {
    text += item;
    text += ',';
  }
  text += item;
  text += "]}";
  return text;
}

const std::string &answer_json()
{
  static const std::string text = json_text(2000);
  return text;
}
const std::string &big_json()
{
  static const std::string text = json_text(10u << 20);
  return text;
}

void kav_json_parse(benchmark::State &state, const std::string &text)
{
  for (auto _ : state)
  {
    KavJson json;
    if (!json.parse(text))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(json.value().getDict().size());
  }
  {
    const long before = bench_memory::heap_in_use_kb();
    KavJson json;
    json.parse(text);
    state.counters["heap_growth_kb"] = double(bench_memory::heap_in_use_kb() - before);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_KavJsonAnswer(benchmark::State &state) { kav_json_parse(state, answer_json()); }
void BM_KavJson10MB(benchmark::State &state) { kav_json_parse(state, big_json()); }
BENCHMARK(BM_KavJsonAnswer);
BENCHMARK(BM_KavJson10MB)->Unit(benchmark::kMillisecond);

#if defined(KELVARN_BENCH_RAPIDJSON)
void rapidjson_parse(benchmark::State &state, const std::string &text)
{
  for (auto _ : state)
  {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError())
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  {
    const long before = bench_memory::heap_in_use_kb();
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    state.counters["heap_growth_kb"] = double(bench_memory::heap_in_use_kb() - before);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_RapidJsonAnswer(benchmark::State &state) { rapidjson_parse(state, answer_json()); }
void BM_RapidJson10MB(benchmark::State &state) { rapidjson_parse(state, big_json()); }
BENCHMARK(BM_RapidJsonAnswer);
BENCHMARK(BM_RapidJson10MB)->Unit(benchmark::kMillisecond);
#endif
} // namespace
