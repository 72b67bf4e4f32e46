// The cost of one log line into a file: the line is built in a stack buffer
// and written under the log lock, with and without typed arguments, from one
// thread and from several.
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
  // Lines per second of all threads together.
  st.SetItemsProcessed(int64_t(st.iterations()));
  if (st.thread_index() == 0)
  {
    delete log;
    log = nullptr;
  }
}
BENCHMARK(BM_log_formatted_line)->Threads(1)->Threads(4)->UseRealTime();

// The floor beside it: a plain stdio logger that prints the same line with
// a time prefix through vsnprintf and writes it with fwrite under a mutex.
struct StdioLog
{
  StdioLog()
  {
    char tmpl[] = "/tmp/kelvarn_stdio_log_bench_XXXXXX";
    int fd = mkstemp(tmpl);
    path = tmpl;
    file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  }
  ~StdioLog()
  {
    if (file)
      fclose(file);
    unlink(path.c_str());
  }
  __attribute__((format(printf, 2, 3))) void line(const char *format, ...)
  {
    char buf[1024];
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start).count();
    int n = snprintf(buf, sizeof(buf), "%3d.%02d [E] ", int(ms / 1000), int(ms % 1000 / 10));
    va_list args;
    va_start(args, format);
    int m = vsnprintf(buf + n, sizeof(buf) - size_t(n) - 1, format, args);
    va_end(args);
    n += m < int(sizeof(buf)) - n - 1 ? m : int(sizeof(buf)) - n - 2;
    buf[n++] = '\n';
    std::lock_guard<std::mutex> guard(lock);
    fwrite(buf, 1, size_t(n), file);
  }
  std::string path;
  FILE *file = nullptr;
  std::mutex lock;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void BM_stdio_logger_formatted_line(benchmark::State &st)
{
  static StdioLog *log = nullptr;
  if (st.thread_index() == 0)
    log = new StdioLog;
  for (auto _ : st)
    log->line("download %s: %d of %d pieces, %.1f%%", "project", 1234, 5678, 21.7);
  st.SetItemsProcessed(int64_t(st.iterations()));
  if (st.thread_index() == 0)
  {
    delete log;
    log = nullptr;
  }
}
BENCHMARK(BM_stdio_logger_formatted_line)->Threads(1)->Threads(4)->UseRealTime();
} // namespace
