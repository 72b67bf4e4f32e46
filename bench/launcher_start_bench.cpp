// KelvarnDL started with the demo data folder's skin, a new process each
// iteration, beside a bare GTK 3 window (ui_start_probe floor-idle, the
// floor; once as GTK opens by default, once without OpenGL as the launcher
// opens it: "floor_nogl"), started in turn so all see the same load. Per program: exec to
// the first frame (the launcher's log line "First frame painted"; the
// floor's "painted"), then one second idle: the resident set and the
// wake-ups per second (voluntary and involuntary context switches of all
// its threads). The demo data folder is included with
// -trust_external_folders, so no question comes first. The headless row runs to "Page ready" without a display.
// Window rows need a display: xvfb-run -a build/bench/kelvarn_bench
// --benchmark_filter=launcher_start
#include "benchSpawn.h"

#include <benchmark/benchmark.h>

#include <testing/testDir.h>
#include <testing/waitUntil.h>
#include <testing/x11Windows.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

extern char **environ;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int IDLE_MS = 1000;

// A "key: number" field of /proc/<pid>/<file>.
long proc_field(const std::string &path, const char *key)
{
  std::ifstream in(path);
  std::string line;
  const size_t length = strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, length, key) == 0)
      return strtol(line.c_str() + length, nullptr, 10);
  return -1;
}

// Context switches of every thread of the process so far.
long context_switches(pid_t pid)
{
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &task : std::filesystem::directory_iterator(tasks, std::filesystem::directory_options::skip_permission_denied))
  {
    const std::string status = task.path().string() + "/status";
    total += std::max(0L, proc_field(status, "voluntary_ctxt_switches:")) +
             std::max(0L, proc_field(status, "nonvoluntary_ctxt_switches:"));
  }
  return total;
}

struct Figures
{
  double firstFrameMs = -1, rssMb = -1, wakeupsPerSecond = -1;
};

// One second idle: wake-ups and the resident set at its end.
void measure_idle(pid_t pid, Figures &f)
{
  const long before = context_switches(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_MS));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.wakeupsPerSecond = double(context_switches(pid) - before) / seconds;
  f.rssMb = double(proc_field("/proc/" + std::to_string(pid) + "/status", "VmRSS:")) / 1024.0;
}

pid_t spawn(const std::vector<std::string> &args, int stdout_fd, const std::vector<std::string> &env_add = {})
{
  std::vector<char *> argv = bench_argv(args);
  std::vector<std::string> env_text;
  for (char **e = environ; *e; ++e)
    env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env_add.begin(), env_add.end());
  std::vector<char *> envp = bench_argv(env_text);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void end_process(pid_t pid)
{
  kill(pid, SIGTERM);
  int status = 0;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000))
  {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// `without_gl`: GDK told not to set up OpenGL, as the launcher opens GTK.
bool run_floor(Figures &f, bool without_gl)
{
  int out[2];
  if (pipe(out) != 0)
    return false;
  const auto start = Clock::now();
  const pid_t pid = spawn({KELVARN_UI_START_PROBE, "floor-idle"}, out[1],
    without_gl ? std::vector<std::string>{"GDK_GL=disable"} : std::vector<std::string>{});
  close(out[1]);
  char line[16] = {};
  const bool painted = pid > 0 && read(out[0], line, 8) == 8 && std::string(line, 7) == "painted";
  f.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  close(out[0]);
  if (pid <= 0)
    return false;
  if (painted)
    measure_idle(pid, f);
  end_process(pid);
  return painted;
}

// The launcher's one log file in `folder` (empty while there is none).
std::string read_log(const std::string &folder)
{
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == ".txt")
    {
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
  return {};
}

bool run_launcher(bool on_display, Figures &f)
{
  TempDir logs;
  const auto start = Clock::now();
  const pid_t pid = spawn({KELVARN_LAUNCHER_EXE, "-data", "demo", "-trust_external_folders", "-log_dir", logs.path}, -1,
    {std::string("KELVARN_HEADLESS=") + (on_display ? "0" : "1")});
  if (pid <= 0)
    return false;
  const char *mark = on_display ? "First frame painted\n" : "Page ready\n";
  const bool shown = wait_until(
    [&] {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      return read_log(logs.path).find(mark) != std::string::npos;
    },
    30000);
  f.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (shown)
    measure_idle(pid, f);
  end_process(pid);
  return shown;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series
{
  std::vector<double> ms, mb, wakeups;
  void add(const Figures &f)
  {
    ms.push_back(f.firstFrameMs);
    mb.push_back(f.rssMb);
    wakeups.push_back(f.wakeupsPerSecond);
  }
  void report(benchmark::State &state, const std::string &name) const
  {
    state.counters[name + "_ms"] = median(ms);
    state.counters[name + "_rss_mb"] = median(mb);
    state.counters[name + "_wakeups_s"] = median(wakeups);
  }
};

void launcher_start_against_floor(benchmark::State &state)
{
  if (!getenv("DISPLAY"))
  {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  Series floor, floor_without_gl, launcher;
  for (auto _ : state)
  {
    Figures a, c, b;
    if (!run_floor(a, false) || !run_floor(c, true))
    {
      state.SkipWithError("the floor's start failed");
      return;
    }
    if (!run_launcher(true, b))
    {
      state.SkipWithError("the launcher's start failed");
      return;
    }
    floor.add(a);
    floor_without_gl.add(c);
    launcher.add(b);
    state.SetIterationTime((a.firstFrameMs + b.firstFrameMs) / 1000);
  }
  floor.report(state, "floor");
  floor_without_gl.report(state, "floor_nogl");
  launcher.report(state, "launcher");
}

void launcher_start_headless(benchmark::State &state)
{
  Series launcher;
  for (auto _ : state)
  {
    Figures f;
    if (!run_launcher(false, f))
    {
      state.SkipWithError("the start failed");
      return;
    }
    launcher.add(f);
    state.SetIterationTime(f.firstFrameMs / 1000);
  }
  launcher.report(state, "launcher");
}
} // namespace

BENCHMARK(launcher_start_against_floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(launcher_start_headless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
