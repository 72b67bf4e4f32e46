// The reporter program's argv and environment, built in static storage.
// Built before the crash and only read in the handler, which may not allocate.
#include "reporterArgs.h"
#include "signalSafeWriter.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


namespace
{
const char *argv_table[REPORTER_ARGV_SIZE];
char uid_text[32];

class ArgvBuilder
{
public:
  ArgvBuilder() { argv_table[0] = nullptr; }
  // Adds `n` arguments only when all of them fit; nothing fits after the
  // first that did not, so the list never holds half an option.
  void add(const char *a, const char *b = nullptr)
  {
    int n = b ? 2 : 1;
    if (full || count + n > REPORTER_ARGV_SIZE - 1)
    {
      full = true;
      return;
    }
    argv_table[count++] = a ? a : "";
    if (b)
      argv_table[count++] = b;
    argv_table[count] = nullptr;
  }
  void pair(const char *name, const MemString &value) { add(name, value.str()); }

private:
  int count = 0;
  bool full = false;
};

void format_uid(uint64_t v)
{
  char tmp[24];
  int i = sizeof(tmp);
  do
  {
    tmp[--i] = char('0' + v % 10);
    v /= 10;
  } while (v);
  memcpy(uid_text, tmp + i, sizeof(tmp) - size_t(i));
  uid_text[sizeof(tmp) - size_t(i)] = 0;
}

const char *product_name(const CrashReportConfig &c)
{
  return c.context.productName ? c.context.productName : c.info.productName.str();
}
} // namespace

const char *const *build_reporter_argv(const CrashReportConfig &c, const char *dump_folder, const char *dump_id)
{
  ArgvBuilder b;
  b.add(c.reporterPath.str());
  b.pair("--Version", c.info.version);
  b.add("--ProductName", product_name(c));
  b.pair("--D3DDriver", c.gpuDriver);
  b.pair("--GPUVendor", c.gpuVendor);
  b.pair("--BuildID", c.info.buildId);
  b.pair("--StartupTime", c.info.startupTime);
  b.pair("--ReleaseChannel", c.info.releaseChannel);
  if (c.info.comments.hasText())
    b.pair("--Comments", c.info.comments);
  b.add("--Hang", c.context.hang == 1 ? "1" : "0");
  b.pair("--lang", c.language);
  b.pair("--log", c.logPath);
  b.add("--silent", c.silent ? "1" : "0");
  b.add("--dump_id", dump_id);
  b.add("--dump_dir", dump_folder);
  for (const MemString &url : c.urls)
    b.pair("--url", url);
  b.pair("--useragent", c.userAgent);
  b.add("--crashtype", c.context.crashType ? c.context.crashType : c.crashType.str());
  if (c.systemId.hasText())
    b.pair("--systemid", c.systemId);
  if (c.environment.hasText())
    b.pair("--env", c.environment);
  format_uid(c.userId);
  b.add("--uid", uid_text);
  for (const MemString &file : c.files)
    b.pair("--file", file);
  const tars::Vector<MemString> &cmd = c.info.commandLine;
  for (uint32_t i = 0; i < cmd.size(); i++)
    if (i == 0)
      b.add("--", cmd[0].str());
    else
      b.add(cmd[i].str());
  return argv_table;
}

int spawn_from_crash_handler(const char *program, const char *const *argv, const char *const *envp, int *pid_out)
{
  // Only async-signal-safe calls, here and in the child: posix_spawn and
  // fork are not (fork runs the atfork handlers, which take the
  // allocator's locks), _Fork is. A close-on-exec pipe tells the parent
  // whether the exec failed, as posix_spawn would.
  if (pid_out)
    *pid_out = -1;
  int report[2];
  if (pipe(report) != 0)
    return errno;
  // pipe2 is not on the async-signal-safe list; pipe and fcntl are.
  fcntl(report[0], F_SETFD, FD_CLOEXEC);
  fcntl(report[1], F_SETFD, FD_CLOEXEC);
  const pid_t pid = _Fork();
  if (pid < 0)
  {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    return err;
  }
  if (pid == 0)
  {
    // The child is a copy of the crashing process: its handlers must not
    // run here, and the crash signals blocked in the handler must not stay
    // blocked in the new program.
    struct sigaction by_default{};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    for (int sig = 1; sig < NSIG; sig++)
    {
      struct sigaction old_action;
      if (sigaction(sig, nullptr, &old_action) == 0 && old_action.sa_handler != SIG_IGN &&
          old_action.sa_handler != SIG_DFL)
        sigaction(sig, &by_default, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program, const_cast<char *const *>(argv), const_cast<char *const *>(envp ? envp : environ));
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t got;
  do
    got = read(report[0], &err, sizeof err);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof err))
  {
    // The child ends at once; reap it so no zombie is left.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    return err;
  }
  if (pid_out)
    *pid_out = int(pid);
  return 0;
}

int start_crash_reporter(const CrashReportConfig &c, const char *dump_folder, const char *dump_id)
{
  const char *const *argv = build_reporter_argv(c, dump_folder, dump_id);
  int pid = -1;
  int err = spawn_from_crash_handler(argv[0], argv, nullptr, &pid);
  if (err == 0)
    return pid;
  const char *why = strerrordesc_np(err);
  SignalSafeWriter w(STDERR_FILENO);
  w.text(product_name(c)).text(": Could not execute ").text(argv[0]).text(": (").dec(err).text(") ");
  w.text(why ? why : "Unknown error").text("\n");
  return -1;
}
