// Cold start of a window to its first paint, each iteration a new process
// (ui_start_probe): a bare GTK 3 window (the floor), the engine's window with
// the demo skin, and the engine headless to DOM ready. The window runs need
// a display, e.g. xvfb-run build/bench/kelvarn_bench --benchmark_filter=ColdStart.
// Time: spawn to the first paint. Counter: resident set after the first
// paint and a short idle (MB).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

void cold_start(benchmark::State &state, const char *mode, bool needs_display)
{
  if (needs_display && !getenv("DISPLAY"))
  {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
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
} // namespace

BENCHMARK_CAPTURE(cold_start, floor_gtk_window, "floor", true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(cold_start, engine_window, "window", true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(cold_start, engine_headless, "headless", false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
