// The script regexp engine beside PCRE (pcre_exec after pcre_study) and
// std::regex (ECMAScript): search and whole match of the same patterns over
// 1 KB, 64 KB and 1 MB of words, plus the time until (a*)*b gives up on its
// step budget. std::regex recurses per matched byte, so it runs only where
// its stack holds (search up to 64 KB, whole match at 1 KB).
#include <nuvel/sqstdRex.h>
#include <nuvel/vmAlloc.h>

#include <benchmark/benchmark.h>

#if KELVARN_BENCH_PCRE
#include <pcre.h>
#endif

#include <regex>
#include <string>

namespace
{
// Times three regular expression engines on one generated text. A static initializer crosses
// patterns, search or whole match, and sizes, and registers the benchmarks before main starts.
// Text and pattern are prepared outside the timed loop, so compiling is not measured. The engine
// comparisons check the last result after the loop and report an error on a miss, so a quick wrong
// answer cannot pass as a good figure; the nested quantifier case instead demands an abort.
struct BenchPattern
{
  const char *name;
  const char *search;
  const char *whole;
};

// The whole forms must consume the entire text, hence the .* on both sides. The anchored search
// succeeds on the first two words, so its work does not grow with the text.
const BenchPattern bench_patterns[] = {
  {"literal", "joe@host", ".*joe@host.*"},
  {"class_runs", "\\d+[a-z]", ".*\\d+[a-z].*"},
  {"word_alternation", "(?:zeta|theta|omega)", ".*(?:zeta|theta|omega).*"},
  {"email", "\\w+@\\w+\\.\\w+", ".*\\w+@\\w+\\.\\w+.*"},
  {"anchored", "^[a-z]+ [a-z]+", "^[a-z ]+[a-z0-9 .@]*$"},
};

const int64_t bench_sizes[] = {1 << 10, 64 << 10, 1 << 20};

// Words, with the text every pattern looks for at nine tenths of the length.
std::string subject_of(int64_t size)
{
  static const char *const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "alpha", "beta", "gamma"};
  std::string s;
  size_t mark = size_t(size) * 9 / 10;
  for (size_t i = 0; s.size() < size_t(size); i++)
  {
    // Setting mark to 0 makes the insertion happen once. For 1024 bytes mark is 921, and the text
    // goes in at the first word end at or past it.
    if (s.size() >= mark && mark)
    {
      s += "x123y joe@host.org zeta ";
      mark = 0;
    }
    // 7 and 8 share no factor, so the eight words all appear before one repeats: indexes 0, 7, 6,
    // 5 and so on.
    s += words[(i * 7) % 8];
    s += ' ';
  }
  // The last word may overshoot; cutting to size - 1 and adding one letter gives exactly size
  // bytes, which the bytes-per-second figures rely on.
  s.resize(size_t(size) - 1);
  s += 'z';
  return s;
}

struct Rex
{
  SQAllocContext *ctx = nullptr;
  SQRex *x = nullptr;
  explicit Rex(const char *pattern)
  {
    sq_vm_init_alloc_context(&ctx);
    x = sqstd_rex_compile(ctx, pattern, nullptr);
  }
  ~Rex()
  {
    // The program was compiled with ctx, so it is freed before the context is destroyed.
    sqstd_rex_free(x);
    sq_vm_destroy_alloc_context(&ctx);
  }
};

void BM_rex(benchmark::State &st, const BenchPattern &p, bool whole)
{
  const std::string s = subject_of(st.range(0));
  Rex r(whole ? p.whole : p.search);
  if (!r.x)
    return st.SkipWithError("pattern does not compile");
  bool found = false;
  for (auto _ : st)
  {
    found = whole ? sqstd_rex_match(r.x, s.c_str())
                  : sqstd_rex_searchrange(r.x, s.data(), s.data() + s.size(), nullptr, nullptr);
    benchmark::DoNotOptimize(found);
  }
  if (!found || sqstd_rex_aborted(r.x))
    st.SkipWithError(sqstd_rex_aborted(r.x) ? "aborted" : "no match");
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

void BM_std_regex(benchmark::State &st, const BenchPattern &p, bool whole)
{
  const std::string s = subject_of(st.range(0));
  const std::regex re(whole ? p.whole : p.search, std::regex::ECMAScript);
  bool found = false;
  for (auto _ : st)
  {
    found = whole ? std::regex_match(s, re) : std::regex_search(s, re);
    benchmark::DoNotOptimize(found);
  }
  if (!found)
    st.SkipWithError("no match");
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

#if KELVARN_BENCH_PCRE
void BM_pcre(benchmark::State &st, const BenchPattern &p, bool whole)
{
  const std::string s = subject_of(st.range(0));
  // pcre_exec has no whole-match call, so PCRE_ANCHORED fixes the start and $ the end. The group
  // makes $ apply to the full pattern, and PCRE_DOLLAR_ENDONLY stops it matching before a final
  // newline.
  const std::string pattern = whole ? std::string("(?:") + p.whole + ")$" : p.search;
  const char *err = nullptr;
  int at = 0;
  pcre *re = pcre_compile(pattern.c_str(), PCRE_DOTALL | PCRE_DOLLAR_ENDONLY | (whole ? PCRE_ANCHORED : 0), &err,
                          &at, nullptr);
  if (!re)
    return st.SkipWithError("pattern does not compile");
  // Without the JIT option, study leaves matching to PCRE's interpreter.
  pcre_extra *extra = pcre_study(re, 0, &err);
  // PCRE wants a multiple of three here and uses the last third as workspace.
  int ov[30];
  int rc = 0;
  for (auto _ : st)
  {
    rc = pcre_exec(re, extra, s.data(), int(s.size()), 0, 0, ov, 30);
    benchmark::DoNotOptimize(rc);
  }
  pcre_free_study(extra);
  pcre_free(re);
  if (rc < 0)
    st.SkipWithError("no match");
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
#endif

// The worst case the budget allows: nested quantifiers with no match.
void BM_rex_abort_nested(benchmark::State &st)
{
  const std::string s(size_t(st.range(0)), 'a');
  Rex r("(a*)*b");
  for (auto _ : st)
    benchmark::DoNotOptimize(sqstd_rex_match(r.x, s.c_str()));
  if (!sqstd_rex_aborted(r.x))
    st.SkipWithError("did not abort");
}

const bool registered = [] {
  for (const BenchPattern &p : bench_patterns)
    for (int whole = 0; whole < 2; whole++)
    {
      const std::string suffix = std::string(p.name) + (whole ? "/match" : "/search");
      for (int64_t size : bench_sizes)
      {
        benchmark::RegisterBenchmark(("BM_rex/" + suffix).c_str(), BM_rex, p, bool(whole))->Arg(size);
#if KELVARN_BENCH_PCRE
        benchmark::RegisterBenchmark(("BM_pcre/" + suffix).c_str(), BM_pcre, p, bool(whole))->Arg(size);
#endif
        // 64 KB passes for search but not for whole match.
        if (size <= (whole ? 1 << 10 : 64 << 10))
          benchmark::RegisterBenchmark(("BM_std_regex/" + suffix).c_str(), BM_std_regex, p, bool(whole))->Arg(size);
      }
    }
  for (int64_t size : bench_sizes)
    benchmark::RegisterBenchmark("BM_rex_abort_nested", BM_rex_abort_nested)->Arg(size)->Unit(benchmark::kMillisecond);
  return true;
}();
} // namespace
