// Localization: loading a generated 50 000-key x 20-language file (one
// language column into the table, and every column into the multi-language
// table) and looking every key up, beside libcsv parsing the same bytes and
// std::unordered_map lookups of the same keys.
// Run: build/bench/kelvarn_bench --benchmark_filter=Loc
#include <localization/tarsLocalization.h>
#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>

#include <benchmark/benchmark.h>

#if KELVARN_BENCH_LIBCSV
#include <csv.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unistd.h>
#include <vector>

namespace
{
// Generates one semicolon-separated table in memory and times loading it and looking its keys up,
// each against a plain counterpart. The benchmarks share that text, built once on first use, and
// the library's process-wide localization state. Each benchmark that loads the library therefore
// calls shutdown_localization() first, so nothing left by an earlier one is measured. The
// one-column load reads straight from memory, while the full table goes through a temporary file
// named in a config block.
constexpr int KEYS = 50000, LANGS = 20;
const char *const lang_names[LANGS] = {"English", "French", "Italian", "German", "Spanish", "Russian", "Polish",
  "Czech", "Turkish", "Portuguese", "Hungarian", "Ukrainian", "Serbian", "Romanian", "Greek", "Arabic", "Japanese",
  "Korean", "Chinese", "Thai"};

struct LocData
{
  // In row order, without the header, so keys[k] belongs to row k + 1 of csv.
  std::vector<std::string> keys;
  std::string csv;
};

// The first caller builds the data ahead of its own timed loop; later callers get the same object,
// so references into it stay valid until exit.
const LocData &loc_data()
{
  static const LocData d = [] {
    LocData r;
    r.csv = "key";
    for (const char *l : lang_names)
      r.csv += std::string(";") + l;
    r.csv += "\n";
    for (int k = 0; k < KEYS; k++)
    {
      // The product wraps as unsigned 32-bit, which scatters the middle number; k itself keeps the
      // keys unique. For k = 1 it is 2654435761 % 1000003 = 427799, giving
      // "menu/item_1_427799/title".
      r.keys.push_back("menu/item_" + std::to_string(k) + "_" + std::to_string(k * 2654435761u % 1000003u) + "/title");
      r.csv += r.keys.back();
      // At k = 0, l = 0 the quoted form is "Text; 0 ""English""", which reads back as Text; 0
      // "English". The other form holds a backslash and an n, not a real line break, so a row
      // stays on one line.
      for (int l = 0; l < LANGS; l++)
      {
        // Plain texts, some quoted with separators or escapes inside.
        if ((k + l) % 7 == 0)
          r.csv += ";\"Text; " + std::to_string(k) + " \"\"" + lang_names[l] + "\"\"\"";
        else
          r.csv += ";Text " + std::to_string(k) + " in " + lang_names[l] + "\\nsecond line";
      }
      r.csv += "\n";
    }
    return r;
  }();
  return d;
}

int quiet(int, const char *, const SafeArg *, int, const char *, int) { return 0; }

void BM_Loc_LoadOneColumn(benchmark::State &st)
{
  const LocData &d = loc_data();
  set_debug_log_interceptor(quiet);
  for (auto _ : st)
  {
    // Runs inside the timed loop, so the figure covers dropping the previous table as well as
    // loading the new one.
    shutdown_localization();
    InPlaceMemLoadCB mem(d.csv.data(), int(d.csv.size()));
    if (!load_localization_from_mem(mem, "German"))
      st.SkipWithError("load failed");
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.csv.size()));
  set_debug_log_interceptor(nullptr);
}
BENCHMARK(BM_Loc_LoadOneColumn)->Unit(benchmark::kMillisecond);

void BM_Loc_LoadFullTable(benchmark::State &st)
{
  const LocData &d = loc_data();
  char path[] = "/tmp/kelvarn_loc_bench_XXXXXX";
  // mkstemp writes the real name over the X's, so path must be a writable array, and it is the
  // name the config gets below.
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, d.csv.data(), d.csv.size()) != ssize_t(d.csv.size()))
  {
    st.SkipWithError("temp file");
    return;
  }
  close(fd);
  DataBlock cfg;
  cfg.addBlock("locTableFull")->addStr("file", path);
  DataBlock *langs = cfg.addBlock("text_translation");
  for (const char *l : lang_names)
    langs->addStr("lang", l);
  for (auto _ : st)
  {
    shutdown_localization();
    if (!init_localization(cfg, "English"))
      st.SkipWithError("load failed");
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.csv.size()));
  // Removed only after the loop, since each iteration loads from this path again.
  unlink(path);
}
BENCHMARK(BM_Loc_LoadFullTable)->Unit(benchmark::kMillisecond);

void BM_Loc_Lookup(benchmark::State &st)
{
  const LocData &d = loc_data();
  shutdown_localization();
  InPlaceMemLoadCB mem(d.csv.data(), int(d.csv.size()));
  load_localization_from_mem(mem, "German");
  // The table is loaded once above; an item here is both steps, key to id and id to text.
  for (auto _ : st)
    for (const std::string &k : d.keys)
      benchmark::DoNotOptimize(get_localized_text_by_id(get_localized_text_id(k.c_str())));
  st.SetItemsProcessed(int64_t(st.iterations()) * KEYS);
}
BENCHMARK(BM_Loc_Lookup)->Unit(benchmark::kMillisecond);

void BM_Loc_LookupForLang(benchmark::State &st)
{
  const LocData &d = loc_data();
  char path[] = "/tmp/kelvarn_loc_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, d.csv.data(), d.csv.size()) != ssize_t(d.csv.size()))
  {
    st.SkipWithError("temp file");
    return;
  }
  close(fd);
  DataBlock cfg;
  cfg.addBlock("locTableFull")->addStr("file", path);
  DataBlock *langs = cfg.addBlock("text_translation");
  for (const char *l : lang_names)
    langs->addStr("lang", l);
  shutdown_localization();
  init_localization(cfg, "English");
  // The table is already loaded and the loop never calls init again, so the file can go before the
  // lookups.
  unlink(path);
  // Runs on across passes, but 50000 is a multiple of 20, so key k is asked for in language k % 20
  // on every pass.
  int lang = 0;
  for (auto _ : st)
    for (const std::string &k : d.keys)
      benchmark::DoNotOptimize(get_localized_text_for_lang_id(k.c_str(), lang++ % LANGS));
  st.SetItemsProcessed(int64_t(st.iterations()) * KEYS);
}
BENCHMARK(BM_Loc_LookupForLang)->Unit(benchmark::kMillisecond);

void BM_Loc_UnorderedMapLookup(benchmark::State &st)
{
  const LocData &d = loc_data();
  std::unordered_map<std::string, std::string> m;
  for (const std::string &k : d.keys)
    m.emplace(k, "Text for " + k);
  // Keys are already std::string, so an item is one hash and compare, with no conversion and no
  // copy of the text.
  for (auto _ : st)
    for (const std::string &k : d.keys)
      benchmark::DoNotOptimize(m.find(k));
  st.SetItemsProcessed(int64_t(st.iterations()) * KEYS);
}
BENCHMARK(BM_Loc_UnorderedMapLookup)->Unit(benchmark::kMillisecond);

#if KELVARN_BENCH_LIBCSV
// libcsv splitting the same bytes into fields and copying one column's
// fields out, as a plain parse would to build a table.
struct CsvSink
{
  // Zero-based field index within the current row; on_field advances it and on_row resets it.
  int col = 0;
  std::vector<std::string> texts;
};
void on_field(void *field, size_t len, void *data)
{
  // Column 0 is the key and German is the fourth language, so index 4 picks the column that
  // BM_Loc_LoadOneColumn loads.
  CsvSink *s = static_cast<CsvSink *>(data);
  if (s->col++ == 4)
    s->texts.emplace_back(static_cast<const char *>(field), len);
}
void on_row(int, void *data) { static_cast<CsvSink *>(data)->col = 0; }

void BM_Loc_LibcsvParse(benchmark::State &st)
{
  const LocData &d = loc_data();
  for (auto _ : st)
  {
    csv_parser p;
    csv_init(&p, CSV_APPEND_NULL);
    csv_set_delim(&p, ';');
    CsvSink sink;
    // One extra for the header row, whose "German" field is collected too; reserving keeps vector
    // regrowth out of the figure.
    sink.texts.reserve(KEYS + 1);
    // csv_parse returns the bytes it consumed, so a smaller count means it stopped on an error.
    if (csv_parse(&p, d.csv.data(), d.csv.size(), on_field, on_row, &sink) != d.csv.size())
      st.SkipWithError("libcsv parse failed");
    csv_fini(&p, on_field, on_row, &sink);
    csv_free(&p);
    benchmark::DoNotOptimize(sink.texts.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.csv.size()));
}
BENCHMARK(BM_Loc_LibcsvParse)->Unit(benchmark::kMillisecond);
#endif
} // namespace
