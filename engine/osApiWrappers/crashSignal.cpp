// The crash signals' alternate stacks and the dump folder the handler writes into.
// Each thread that may crash maps its own signal stack; without one a stack overflow cannot be reported.
#include <osApiWrappers/tarsCrashSignal.h>
#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <osApiWrappers/tarsFilePath.h>
#include "crashReport/crashDump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>

namespace
{
constexpr int CRASH_SIGNALS[] = {SIGILL, SIGSEGV, SIGBUS};
constexpr size_t SIGNAL_STACK_SIZE = 64 << 10;
char dump_folder[TARS_MAX_PATH];
char written_dump[TARS_MAX_PATH];
// The stack use_crash_signal_stack mapped for this thread, if it did.
thread_local void *own_signal_stack = nullptr;
} // namespace

bool use_crash_signal_stack()
{
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
    return false; // the thread has one already
  // Each thread needs a stack of its own: two threads crashing at once
  // would otherwise share one.
  void *mem = mmap(nullptr, SIGNAL_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED)
    return false;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = SIGNAL_STACK_SIZE;
  if (sigaltstack(&ss, nullptr) != 0)
  {
    munmap(mem, SIGNAL_STACK_SIZE);
    return false;
  }
  own_signal_stack = mem;
  return true;
}

void release_crash_signal_stack()
{
  if (!own_signal_stack)
    return;
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  if (sigaltstack(&ss, nullptr) == 0)
    munmap(own_signal_stack, SIGNAL_STACK_SIZE);
  own_signal_stack = nullptr;
}

void set_crash_dump_folder(const char *folder)
{
  size_t n = folder ? strnlen(folder, TARS_MAX_PATH - 2) : 0;
  memcpy(dump_folder, folder ? folder : "", n);
  if (n && dump_folder[n - 1] != '/')
    dump_folder[n++] = '/';
  dump_folder[n] = 0;
}

const char *get_crash_dump_folder() { return dump_folder[0] ? dump_folder : get_log_directory(); }

void set_written_crash_dump(const char *path)
{
  size_t n = path ? strnlen(path, TARS_MAX_PATH - 1) : 0;
  memcpy(written_dump, path ? path : "", n);
  written_dump[n] = 0;
}

const char *get_written_crash_dump() { return written_dump; }

namespace
{
// Our stand-in for the system's crash report when no crash handler wrote a
// dump: the same dump file, in the crash dump folder.
bool write_own_crash_dump(int sig, const siginfo_t *info, const void *context)
{
  const char *folder = get_crash_dump_folder();
  char id[CRASH_DUMP_ID_SIZE];
  make_crash_dump_id(id);
  char path[TARS_MAX_PATH];
  if (!*folder || !make_crash_dump_path(folder, id, path, sizeof(path)))
    return false;
  mkdir(folder, 0755);
  if (!write_crash_dump(path, id, sig, info, static_cast<const ucontext_t *>(context)))
    return false;
  set_written_crash_dump(path);
  return true;
}
} // namespace

void install_crash_signal_handlers()
{
  use_crash_signal_stack();
  warm_up_crash_backtrace();
  // The handler writes its line to descriptors opened here, never opens one.
  keep_debug_log_open_for_crash();
  struct sigaction sa{};
  sa.sa_sigaction = &on_crash_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : CRASH_SIGNALS)
    sigaction(sig, &sa, nullptr);
}

// Only async-signal-safe work: the faulting thread may hold the allocator's
// or the log's lock, or another thread may hold the log's for good. The
// dump is written with open/write, the hint with write(2) to the log's
// crash descriptors; nothing is flushed through the log.
void on_crash_signal(int sig, siginfo_t *info, void *context)
{
  const int saved_errno = errno;
  set_crash_flag();
  if (fatal_pre_hook_t fn = get_fatal_pre_hook())
    fn();
  if (*get_written_crash_dump() || write_own_crash_dump(sig, info, context))
    write_crash_log_line("see crash log in ", get_written_crash_dump());
  else
    write_crash_log_line("crash dump could not be written in ", get_crash_dump_folder());
  for (int s : CRASH_SIGNALS)
    signal(s, SIG_DFL);
  // A fault repeats when the instruction runs again; a signal that was sent
  // (kill, raise) has to be sent again to end the process.
  if (!info || info->si_code <= 0)
    raise(sig);
  errno = saved_errno;
}
