// The cost of one log line into a file: the line is built in a stack buffer
// and written under the log lock, with and without typed arguments, from one
// thread and from several.
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
struct BenchLog
{
  BenchLog()
  {
    char tmpl[] = "/tmp/kelvarn_log_bench_XXXXXX";
    if (mkdtemp(tmpl))
      dir = tmpl;
    start_debug_log((dir + "/bench.txt").c_str());
  }
  ~BenchLog()
  {
    close_debug_logs();
    start_debug_log(nullptr);
    unlink((dir + "/bench.txt").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
};

void BM_log_plain_line(benchmark::State &st)
{
  BenchLog log;
  for (auto _ : st)
    logdbg("a plain line without arguments");
}
BENCHMARK(BM_log_plain_line);

void BM_log_formatted_line(benchmark::State &st)
{
  static BenchLog *log = nullptr;
  if (st.thread_index() == 0)
    log = new BenchLog;
  for (auto _ : st)
    logerr("download %s: %d of %d pieces, %.1f%%", "project", 1234, 5678, 21.7);
  if (st.thread_index() == 0)
  {
    delete log;
    log = nullptr;
  }
}
BENCHMARK(BM_log_formatted_line)->Threads(1)->Threads(4);
} // namespace
