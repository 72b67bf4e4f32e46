#pragma once
// What the shell tests share: a bundle laid out in a temporary folder with
// the real KelvarnDL and bpreport in it, the launcher started from there as
// a child process, and what it leaves behind (its log, crash reports).
#include <testing/crashDumps.h>
#include <testing/crashSignalOptions.h>
#include <testing/envScope.h>
#include <testing/testDir.h>
#include <testing/waitUntil.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

// The dated name of a launcher log file.
inline const std::regex LOG_NAME(R"(^(\d{4})(_\d{2}){5}_\d+\.txt$)");

// Hard links when the build and the temporary folder share a volume (the
// executable's path is then the bundle's own), else copies.
inline void place_program(const std::string &from, const std::string &to, bool copy = false)
{
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(to).parent_path());
  std::error_code ec;
  if (!copy)
    fs::create_hard_link(from, to, ec);
  if (copy || ec)
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// <dir>/X.app/Contents/{MacOS/KelvarnDL, Resources/game/bpreport,
// Frameworks/<UI library>}, a data folder holding "settings.blk" and an
// entry script (the launcher does not start without one), a log
// folder, all in a folder of the test's own. The launcher runs headless.
struct TestBundle
{
  TempDir dir;
  std::string app = dir.file("X.app");
  std::string macos = app + "/Contents/MacOS";
  std::string exe = macos + "/KelvarnDL";
  std::string resources = app + "/Contents/Resources";
  std::string game = resources + "/game";
  std::string data = dir.file("data");
  std::string logs = dir.file("logs");
  EnvScope headless{"KELVARN_HEADLESS", "1"};
  // Under a sanitizer the launcher's crashes still reach its own handler.
  EnvScope sanitizer{"ASAN_OPTIONS", asan_options().c_str()};

  static std::string asan_options()
  {
    const char *given = getenv("ASAN_OPTIONS");
    return std::string(given && *given ? std::string(given) + ":" : "") + CRASH_SIGNALS_TO_US_ASAN_OPTIONS;
  }

  explicit TestBundle(const std::string &settings = "appIdMac:t=\"TheGame\"\n")
  {
    place_program(KELVARN_LAUNCHER_EXE, exe);
    place_program(KELVARN_BPREPORT_EXE, game + "/bpreport");
    place_program(KELVARN_UI_LIBRARY, app + "/Contents/Frameworks/sciter-osx-64.dylib");
    std::filesystem::create_directories(data);
    write_file(data + "/settings.blk", settings);
    write_file(data + "/script.nut", "::started <- true\n");
    write_file(data + "/main.html", "<html><body><p id=\"hello\">Kelvarn</p></body></html>");
  }

  // The log and data folders, then `more`. The data folder lies outside the
  // bundle: the launcher includes it only when told so up front (its
  // question answers "No" on Return and without a display).
  std::vector<std::string> args(const std::vector<std::string> &more = {}) const
  {
    std::vector<std::string> all{"-log_dir", logs, "-data", data, "-trust_external_folders"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // A copy when its mode is to be changed (a link would change the build's).
  std::string addStarter(bool copy = false) const
  {
    place_program(KELVARN_STARTER_EXE, macos + "/norvik_selfupdater", copy);
    return macos + "/norvik_selfupdater";
  }
  // The arguments of each start the starter logged.
  std::vector<std::vector<std::string>> starterRuns() const
  {
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(read_file(macos + "/norvik_selfupdater.log"));
    for (std::string line; std::getline(in, line);)
      if (line == "start")
        runs.emplace_back();
      else if (line.rfind("arg ", 0) == 0 && !runs.empty())
        runs.back().push_back(line.substr(4));
    return runs;
  }

  std::vector<std::string> files(const std::string &folder, const std::string &suffix) const
  {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().string().ends_with(suffix))
        out.push_back(e.path().string());
    return out;
  }
  std::vector<std::string> logFiles() const { return files(logs, ".txt"); }
  std::vector<std::string> reports() const { return files(logs, ".report"); }
  // The text of every log file.
  std::string allLogs() const
  {
    std::string all;
    for (const std::string &f : logFiles())
      all += read_file(f);
    return all;
  }
};

// The processes started by `pid` and by them, read from /proc.
inline std::vector<pid_t> child_pids(pid_t pid)
{
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
  {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;)
      out.push_back(child);
  }
  return out;
}

// Kills `root` and every process below it. Each is stopped before its
// children are read, so none starts another unseen; all are killed only then,
// so none is handed to init before it was seen.
inline void kill_process_tree(pid_t root)
{
  std::vector<pid_t> tree{root};
  kill(root, SIGSTOP);
  for (size_t i = 0; i < tree.size(); i++)
    for (pid_t child : child_pids(tree[i]))
    {
      kill(child, SIGSTOP);
      tree.push_back(child);
    }
  for (pid_t p : tree)
    kill(p, SIGKILL);
}

// A started program. One still running when its run goes away (a failed
// ASSERT leaves the test early) is killed with what it started and reaped:
// left running, it would hold the test's output open until ctest's time-out.
struct LauncherRun
{
  int pid = -1;
  int status = -1;
  bool ended = false;

  LauncherRun() = default;
  LauncherRun(const LauncherRun &) = delete;
  LauncherRun &operator=(const LauncherRun &) = delete;
  LauncherRun(LauncherRun &&from) noexcept { take(from); }
  LauncherRun &operator=(LauncherRun &&from) noexcept
  {
    if (this != &from)
    {
      stop();
      take(from);
    }
    return *this;
  }
  ~LauncherRun() { stop(); }

  void stop()
  {
    if (pid > 0 && !ended)
    {
      kill_process_tree(pid);
      waitpid(pid, &status, 0);
      ended = true;
    }
  }

  // Waits for the end (killed after the limit, which fails the test).
  int exitCode(int limit_ms = 60000)
  {
    if (!ended)
    {
      const bool done = wait_until(
        [&] {
          ended = waitpid(pid, &status, WNOHANG) == pid;
          return ended;
        },
        limit_ms);
      if (!done)
      {
        kill_process_tree(pid);
        waitpid(pid, &status, 0);
        ended = true;
        ADD_FAILURE() << "the launcher did not end within " << limit_ms << " ms";
      }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

private:
  void take(LauncherRun &from)
  {
    pid = std::exchange(from.pid, -1);
    status = from.status;
    ended = std::exchange(from.ended, true);
  }
};

// Whether the process has its stop-signal handler (SIGTERM caught): the
// launcher installs it when its message loop starts. False once it ended.
inline bool catches_sigterm(int pid)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
  {
    if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos)
      return false;
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// A launcher that reached its message loop is asked to end (as the session
// does, SIGTERM); one that ends before is only waited for. Its exit code.
inline int end_in_loop(LauncherRun &run, int limit_ms = 60000)
{
  wait_until(
    [&] {
      if (waitpid(run.pid, &run.status, WNOHANG) == run.pid)
        run.ended = true;
      return run.ended || catches_sigterm(run.pid);
    },
    limit_ms);
  if (!run.ended)
    kill(run.pid, SIGTERM);
  return run.exitCode(limit_ms);
}

// Starts `program` as argv[0] = `shown_as` with `args`, in `cwd`.
inline LauncherRun start_launcher(const std::string &program, const std::vector<std::string> &args,
  const std::string &cwd, const std::string &shown_as = "")
{
  std::vector<std::string> texts{shown_as.empty() ? program : shown_as};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &t : texts)
    argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  LauncherRun run;
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  run.pid = pid;
  return run;
}

// The NUL-separated arguments a report file holds.
inline std::vector<std::string> report_args(const std::string &path) { return split_recorded_args(read_file(path)); }

inline bool log_has(const std::string &log, const std::string &part) { return log.find(part) != std::string::npos; }

inline size_t log_count(const std::string &log, const std::string &part)
{
  size_t n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
    n++;
  return n;
}

inline std::string arg_after(const std::vector<std::string> &args, const std::string &option)
{
  return recorded_value_of(args, option, "(absent)");
}

// A statsd collector on 127.0.0.1 at `port` (0: a free one).
class UdpCollector
{
public:
  explicit UdpCollector(uint16_t port)
  {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    boundPort = ntohs(a.sin_port);
  }
  uint16_t port() const { return boundPort; }
  ~UdpCollector()
  {
    if (fd >= 0)
      close(fd);
  }
  bool ready() const { return bound; }
  std::vector<std::string> receiveAll(int wait_ms)
  {
    std::vector<std::string> got;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, wait_ms) == 1)
    {
      char buf[2048];
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n < 0)
        break;
      got.emplace_back(buf, size_t(n));
      wait_ms = 200;
    }
    return got;
  }

private:
  int fd = -1;
  bool bound = false;
  uint16_t boundPort = 0;
};

