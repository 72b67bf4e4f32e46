// Cold start of a window to its first paint, each iteration a new process
// (ui_start_probe): the engine's window with the demo skin against a bare
// GTK 3 window (the floor), started in turn, and the engine headless to DOM
// ready. The window runs need
// a display, e.g. xvfb-run build/bench/kelvarn_bench --benchmark_filter=ColdStart.
// Time: spawn to the first paint. Counter: resident set after the first
// paint and a short idle (MB).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace
{
// Runs the probe once: the seconds to its first paint and its RSS in kB
// afterwards; the RSS is -1 when the probe failed.
long run_probe(const char *mode, double &seconds)
{
  const auto start = std::chrono::steady_clock::now();
  int out[2];
  if (pipe(out) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char *argv[] = {KELVARN_UI_START_PROBE, mode, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0)
  {
    close(out[0]);
    return -1;
  }
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0)
  {
    const bool first = text.find('\n') == std::string::npos;
    text.append(buf, size_t(n));
    if (first && text.find('\n') != std::string::npos)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t line = text.find('\n');
  if (line == std::string::npos || text.substr(0, line) != "painted" || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return strtol(text.c_str() + line + 1, nullptr, 10);
}

void cold_start(benchmark::State &state, const char *mode)
{
  long rss = -1;
  for (auto _ : state)
  {
    double seconds = 0;
    rss = run_probe(mode, seconds);
    if (rss < 0)
    {
      state.SkipWithError("probe failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["rss_mb"] = double(rss) / 1024.0;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The engine's window against the bare GTK window, started in turn so both
// see the same load: medians of the first frame (ms) and the idle RSS (MB)
// of each, and the engine's excess over the floor.
void cold_start_against_floor(benchmark::State &state)
{
  if (!getenv("DISPLAY"))
  {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  std::vector<double> floor_ms, engine_ms, floor_mb, engine_mb;
  for (auto _ : state)
  {
    double total = 0;
    for (const char *mode : {"floor", "window"})
    {
      double seconds = 0;
      const long rss = run_probe(mode, seconds);
      if (rss < 0)
      {
        state.SkipWithError("probe failed");
        return;
      }
      const bool floor = mode[0] == 'f';
      (floor ? floor_ms : engine_ms).push_back(seconds * 1000);
      (floor ? floor_mb : engine_mb).push_back(double(rss) / 1024.0);
      total += seconds;
    }
    state.SetIterationTime(total);
  }
  state.counters["floor_ms"] = median(floor_ms);
  state.counters["engine_ms"] = median(engine_ms);
  state.counters["excess_ms"] = median(engine_ms) - median(floor_ms);
  state.counters["floor_rss_mb"] = median(floor_mb);
  state.counters["engine_rss_mb"] = median(engine_mb);
  state.counters["excess_rss_mb"] = median(engine_mb) - median(floor_mb);
}
} // namespace

BENCHMARK(cold_start_against_floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(cold_start, engine_headless, "headless")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
