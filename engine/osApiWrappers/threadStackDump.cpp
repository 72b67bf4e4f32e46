// Logging call stacks: the caller's own, or every thread's through a signal
// each thread handles itself (other threads' stacks cannot be walked from
// outside).
#include <debug/tarsCallStack.h>
#include <debug/tarsLog.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int DUMP_WAIT_MSEC = 5000;
constinit std::atomic<int> dump_reports{0};

void on_dump_signal(int)
{
  dump_current_thread_callstack(current_kernel_thread_id());
  dump_reports.fetch_add(1);
}

std::vector<pid_t> list_threads()
{
  std::vector<pid_t> tids;
  if (DIR *d = opendir("/proc/self/task"))
  {
    while (dirent *e = readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
        tids.push_back(pid_t(atol(e->d_name)));
    closedir(d);
  }
  return tids;
}
} // namespace

int64_t current_kernel_thread_id() { return int64_t(syscall(SYS_gettid)); }

void dump_current_thread_callstack(int64_t thread_id)
{
  int64_t own = current_kernel_thread_id();
  if (thread_id != 0 && thread_id != -1 && thread_id != own)
  {
    logdbg("Can dump only current thread's stack!");
    return;
  }
  void *frames[32];
  int n = get_call_stack(frames, 32, 1);
  char text[4096];
  call_stack_to_buffer(text, sizeof(text), frames, n);
  logdbg("======> thread 0x%x(%d) callstack: %s", own, thread_id, text);
}

int dump_all_threads_callstacks()
{
  if (thread_stack_dump_disabled())
    return 0;
  struct sigaction sa{}, previous{};
  sa.sa_handler = &on_dump_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &previous);
  dump_reports.store(0);

  int sent = 0;
  pid_t pid = getpid();
  for (pid_t tid : list_threads())
    sent += syscall(SYS_tgkill, pid, tid, SIGINT) == 0;

  // A thread that blocks the signal never reports: wait only so long.
  int64_t t0 = ref_time_ticks();
  while (dump_reports.load() < sent && get_time_nsec(t0) < int64_t(DUMP_WAIT_MSEC) * 1000000)
    sleep_msec(1);
  int reported = dump_reports.load();
  // Interrupting the program goes back to what it was, unless a signal is
  // still on its way to a thread that has not handled it yet.
  if (reported >= sent)
    sigaction(SIGINT, &previous, nullptr);
  return reported;
}
