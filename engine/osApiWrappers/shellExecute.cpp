// Opening web addresses and folders through xdg-open, and starting programs.
// Always a real argument vector through posix_spawn: no shell ever reads
// these texts, and only http/https URLs and existing folders reach the
// desktop's opener.
#include <osApiWrappers/tarsShellExec.h>
#include <debug/tarsLog.h>
#include <util/tarsStrCase.h>
#include <util/tarsWideText.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


namespace
{
// Children are not waited for, but reaped on later calls so none stays a
// zombie for long.
struct SpawnedChildren
{
  // Guards pids and count. reap() and add() do not lock it themselves, so a caller must hold it
  // around them, as spawn_listed() and reap_spawned_processes() do.
  std::mutex lock;
  // The first count entries are in use, in no particular order.
  pid_t pids[64] = {};
  int count = 0;

  // Asks about the listed pids one by one, so the exit status of a child started elsewhere in the
  // process is not swallowed. WNOHANG returns 0 for a child still running; another result means it
  // was reaped or cannot be waited for, and either way it leaves the list. The last pid fills the
  // gap and i stays put so that this pid is tested too: with {10, 11, 12} and 10 ended, the list
  // becomes {12, 11} and 12 is next.
  void reap()
  {
    for (int i = 0; i < count;)
      if (waitpid(pids[i], nullptr, WNOHANG) != 0)
        pids[i] = pids[--count];
      else
        i++;
  }
  void add(pid_t pid)
  {
    if (count < int(sizeof(pids) / sizeof(pids[0])))
      pids[count++] = pid;
  }
};
// Built on first use, so a spawn during static initialisation finds a ready list.
SpawnedChildren &children()
{
  static SpawnedChildren c;
  return c;
}

// Returns 0 or an errno value, as posix_spawn does, not -1. argv must end with a null pointer.
int spawn_listed(const char *program, bool search_path, const char *const *argv, int *pid_out)
{
  SpawnedChildren &c = children();
  std::lock_guard<std::mutex> g(c.lock);
  // Reaping comes before the spawn so that ended children give up their slots before add() looks
  // for one.
  c.reap();
  pid_t pid = 0;
  // posix_spawn's signature wants non-const strings but does not change them.
  char *const *args = const_cast<char *const *>(argv);
  int err = search_path ? posix_spawnp(&pid, program, nullptr, nullptr, args, environ)
                        : posix_spawn(&pid, program, nullptr, nullptr, args, environ);
  if (err == 0)
    c.add(pid);
  if (pid_out)
    *pid_out = err == 0 ? int(pid) : 0;
  return err;
}

std::atomic<shell_spawn_hook_t> spawn_hook{nullptr};

// With a hook set, no process starts and nothing enters the child list. The hook is loaded once,
// so swapping it on another thread cannot make it null between test and call.
void spawn(const char *program, bool search_path, const char *const *argv)
{
  if (shell_spawn_hook_t hook = spawn_hook.load())
  {
    hook(program, argv);
    return;
  }
  if (int err = spawn_listed(program, search_path, argv, nullptr))
    logerr("shell_execute: cannot start %s: %s", program, strerror(err));
}

bool is_web_url(const char *s) { return s && (str_nicmp(s, "http://", 7) == 0 || str_nicmp(s, "https://", 8) == 0); }

const char *text_or_null(const char *s) { return s ? s : "(null)"; }

// What is refused is also what is not supported: the caller's line names
// the whole ask, the warning before it says why.
void log_unsupported(const char *operation, const char *file, const char *parameters, const char *folder)
{
  logerr("unsupported: shell_execute(%s, %s, %s, %s)", text_or_null(operation), text_or_null(file),
    text_or_null(parameters), text_or_null(folder));
}

void open_with_desktop(const char *target)
{
  const char *argv[] = {"xdg-open", target, nullptr};
  spawn("xdg-open", true, argv);
}
} // namespace

// Returns the hook that was set before, so a caller can put it back.
shell_spawn_hook_t set_shell_spawn_hook(shell_spawn_hook_t hook) { return spawn_hook.exchange(hook); }

// Goes straight to spawn_listed(), so the hook does not see these starts; the caller gets the
// error code instead of a log line.
int spawn_detached_process(const char *program, const char *const *argv, int *pid_out)
{
  return spawn_listed(program, false, argv, pid_out);
}

int reap_spawned_processes()
{
  SpawnedChildren &c = children();
  std::lock_guard<std::mutex> g(c.lock);
  c.reap();
  return c.count;
}

// A null operation means "open". Failures reach the log only, since nothing is returned.
void shell_execute(const char *operation, const char *file, const char *parameters, const char *folder)
{
  if (!operation || strcmp(operation, "open") == 0)
  {
    if (!is_web_url(file))
    {
      logwarn("shell_execute: refused to open '%s': only http and https addresses are opened", text_or_null(file));
      log_unsupported(operation, file, parameters, folder);
      return;
    }
    open_with_desktop(file);
    return;
  }
  if (strcmp(operation, "explore") == 0)
  {
    struct stat st;
    char full[PATH_MAX];
    // The full path: a folder named like an option cannot steer the opener.
    if (!folder || stat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || !realpath(folder, full))
    {
      logwarn("shell_execute: refused to explore '%s': not an existing folder", text_or_null(folder));
      log_unsupported(operation, file, parameters, folder);
      return;
    }
    open_with_desktop(full);
    return;
  }
  if (strcmp(operation, "start") == 0)
  {
    if (!file || !*file)
    {
      logwarn("shell_execute: refused to start: no program named");
      log_unsupported(operation, file, parameters, folder);
      return;
    }
    // parameters is passed whole as one argument: "-a -b" arrives as a single argv[1]. When it is
    // null the vector simply ends after the program name.
    const char *argv[] = {file, parameters, nullptr};
    spawn(file, false, argv);
    return;
  }
  log_unsupported(operation, file, parameters, folder);
}

void shell_execute_w(const wchar_t *operation, const wchar_t *file, const wchar_t *parameters, const wchar_t *folder)
{
  // These buffers hold the converted texts, so they must live until shell_execute() returns.
  tars::Vector<char> op, f, p, d;
  auto utf8 = [](tars::Vector<char> &out, const wchar_t *w) -> const char * {
    return w ? wide_to_utf8_str(out, w, -1) : nullptr;
  };
  const char *op8 = utf8(op, operation);
  // A null op8 is a failure only when operation itself was not null; a null operation goes on and
  // means "open".
  if ((operation && !op8) || (op8 && strcmp(op8, "open") != 0 && strcmp(op8, "explore") != 0 &&
                                 strcmp(op8, "start") != 0))
  {
    logerr("unsupported: shell_execute_w()");
    return;
  }
  const char *f8 = utf8(f, file), *p8 = utf8(p, parameters), *d8 = utf8(d, folder);
  if ((file && !f8) || (parameters && !p8) || (folder && !d8))
  {
    logerr("shell_execute_w: a text does not convert to UTF-8");
    return;
  }
  shell_execute(op8, f8, p8, d8);
}
