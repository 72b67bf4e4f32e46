// CrashHandler: the fatal-signal handlers on their alternate stack, the dump and the reporter's start.
// Only one thread reports at a time (reporting_thread); another crashing thread waits a bounded time instead of writing over its dump.
#include "crashHandler.h"
#include "crashDump.h"
#include <osApiWrappers/tarsCrashSignal.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
std::atomic<CrashHandler *> active{nullptr};
// The kernel id of the thread making a report, 0 when none is made.
std::atomic<long> reporting_thread{0};

long this_thread() { return long(syscall(SYS_gettid)); }

// A signal that was sent (kill, raise, abort) or a breakpoint trap does not
// come back when the handler returns; send it again, so the restored
// action sees it once the handler is left.
void resend_if_needed(int sig, const siginfo_t *info)
{
  if (!info || info->si_code <= 0 || sig == SIGTRAP)
    raise(sig);
}

void sleep_a_little()
{
  timespec ts{0, 10 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}
} // namespace

CrashHandler::CrashHandler(const char *dump_folder, FilterFn filter, DumpFn dump, void *context) :
  filter(filter), dump(dump), context(context)
{
  size_t n = strnlen(dump_folder ? dump_folder : "", sizeof(folder) - 1);
  memcpy(folder, dump_folder ? dump_folder : "", n);
  folder[n] = 0;

  use_crash_signal_stack();
  warm_up_crash_backtrace();

  struct sigaction sa{};
  sa.sa_sigaction = &CrashHandler::onSignal;
  sigemptyset(&sa.sa_mask);
  // Every crash signal stays blocked while a report runs: a fault inside
  // it ends the process instead of entering the handler again.
  for (int s : SIGNALS)
    sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int i = 0; i < SIGNAL_COUNT; i++)
    sigaction(SIGNALS[i], &sa, &earlier[i]);
  hasEarlier = true;
  active.store(this);
}

CrashHandler::~CrashHandler()
{
  CrashHandler *self = this;
  active.compare_exchange_strong(self, nullptr);
  restoreEarlierActions();
}

void CrashHandler::restoreEarlierActions()
{
  if (!hasEarlier)
    return;
  hasEarlier = false;
  for (int i = 0; i < SIGNAL_COUNT; i++)
    sigaction(SIGNALS[i], &earlier[i], nullptr);
}

bool CrashHandler::report(int sig, const siginfo_t *info, const void *uc)
{
  if (sig && filter)
    filter(context);
  char id[CRASH_DUMP_ID_SIZE];
  make_crash_dump_id(id);
  char path[PATH_MAX];
  bool ok = false;
  if (make_crash_dump_path(folder, id, path, sizeof(path)))
  {
    mkdir(folder, 0755);
    ok = write_crash_dump(path, id, sig, info, static_cast<const ucontext_t *>(uc));
    // The crash signal handler this one hands the signal on to names it.
    if (ok && sig)
      set_written_crash_dump(path);
  }
  return dump ? dump(folder, id, context, ok) : ok;
}

bool CrashHandler::writeDumpNow()
{
  long expected = 0;
  if (!reporting_thread.compare_exchange_strong(expected, this_thread()))
    return false;
  ucontext_t uc;
  bool have_context = getcontext(&uc) == 0;
  bool ok = report(0, nullptr, have_context ? &uc : nullptr);
  reporting_thread.store(0);
  return ok;
}

void CrashHandler::onSignal(int sig, siginfo_t *info, void *uc)
{
  CrashHandler *self = active.load();
  long me = this_thread();
  long expected = 0;
  if (self && !reporting_thread.compare_exchange_strong(expected, me))
  {
    // A fault inside our own report (a snapshot's hook, say) must not come
    // back here; another thread's report is waited for, boundedly.
    for (int i = 0; expected != me && i < 500 && reporting_thread.load(); i++)
      sleep_a_little();
    if (expected == me || reporting_thread.load())
      self->restoreEarlierActions();
    resend_if_needed(sig, info);
    return;
  }
  if (self)
  {
    self->report(sig, info, uc);
    self->restoreEarlierActions();
    active.store(nullptr);
    reporting_thread.store(0);
  }
  else
    signal(sig, SIG_DFL);
  resend_if_needed(sig, info);
}
