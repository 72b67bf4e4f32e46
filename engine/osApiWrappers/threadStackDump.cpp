// Logging call stacks: the caller's own, or every thread's through a signal
// each thread handles itself (other threads' stacks cannot be walked from
// outside).
#include <debug/tarsCallStack.h>
#include <debug/tarsLog.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int MAX_FRAMES = 32;
constexpr int MAX_THREADS = 512;

// What one thread's handler leaves for the dumping thread. The handler only
// unwinds into this memory, made before any signal is sent: it takes no
// lock, allocates nothing and formats nothing, so a thread interrupted
// inside the allocator or the log cannot deadlock in its own handler.
struct StackSlot
{
  std::atomic<bool> ready{false};
  int64_t tid = 0;
  int count = 0;
  void *frames[MAX_FRAMES] = {};
};
// Two halves, one per dump in turn: a handler that comes too late for the
// dump that signalled it writes into the half the next dump does not read.
constinit StackSlot slots[2][MAX_THREADS];
constinit std::atomic<int> dump_generation{0};
constinit std::atomic<int> next_slot[2] = {0, 0};
constinit std::atomic<int> dump_reports{0};
std::mutex dump_lock;

void on_dump_signal(int)
{
  const int saved_errno = errno;
  const int half = dump_generation.load(std::memory_order_acquire) & 1;
  const int i = next_slot[half].fetch_add(1, std::memory_order_relaxed);
  if (i < MAX_THREADS)
  {
    StackSlot &s = slots[half][i];
    s.tid = int64_t(syscall(SYS_gettid));
    s.count = get_call_stack(s.frames, MAX_FRAMES, 1);
    s.ready.store(true, std::memory_order_release);
  }
  dump_reports.fetch_add(1, std::memory_order_release);
  errno = saved_errno;
}

void log_stack(int64_t tid, void *const *frames, int count)
{
  char text[4096];
  call_stack_to_buffer(text, sizeof(text), frames, count);
  logdbg("======> thread 0x%x(%d) callstack: %s", tid, tid, text);
}

// Whether the thread blocks SIGINT (its "SigBlk" mask): such a thread (a
// writer thread, the sanitizer's own) would never report, and every dump
// would wait out its whole bound for it. A thread still leaving its handler
// of the last dump blocks it for a moment too, so this is only asked of
// threads that have not answered after a while.
bool blocks_dump_signal(pid_t tid)
{
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%d/status", int(tid));
  FILE *f = fopen(path, "r");
  if (!f)
    return false;
  char line[256];
  bool blocked = false;
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, "SigBlk:", 7) == 0)
    {
      unsigned long long mask = strtoull(line + 7, nullptr, 16);
      blocked = (mask >> (SIGINT - 1)) & 1;
      break;
    }
  fclose(f);
  return blocked;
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
  void *frames[MAX_FRAMES] = {};
  int n = get_call_stack(frames, MAX_FRAMES, 1);
  log_stack(own, frames, n);
}

int dump_all_threads_callstacks()
{
  if (thread_stack_dump_disabled())
    return 0;
  std::lock_guard<std::mutex> one_dump_at_a_time(dump_lock);
  // The unwinder's first use loads its library (allocating): never in a handler.
  void *warm[2];
  get_call_stack(warm, 2);
  const int half = (dump_generation.load(std::memory_order_relaxed) + 1) & 1;
  for (StackSlot &s : slots[half])
    s.ready.store(false, std::memory_order_relaxed);
  next_slot[half].store(0, std::memory_order_relaxed);
  dump_reports.store(0);
  dump_generation.fetch_add(1, std::memory_order_release);

  struct sigaction sa{}, previous{};
  sa.sa_handler = &on_dump_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &previous);

  int sent = 0;
  pid_t pid = getpid();
  std::vector<pid_t> signalled;
  for (pid_t tid : list_threads())
    if (syscall(SYS_tgkill, pid, tid, SIGINT) == 0)
      signalled.push_back(tid);
  sent = int(signalled.size());

  // A thread that blocks the signal never reports: wait only so long, and
  // not at all once every thread still silent blocks it.
  auto only_blocking_threads_left = [&] {
    for (pid_t tid : signalled)
    {
      bool answered = false;
      const int filled = std::min(next_slot[half].load(std::memory_order_relaxed), MAX_THREADS);
      for (int i = 0; i < filled && !answered; i++)
        answered = slots[half][i].ready.load(std::memory_order_acquire) && slots[half][i].tid == tid;
      if (!answered && !blocks_dump_signal(tid))
        return false;
    }
    return true;
  };
  // Blocking at two looks 50 polls apart: a thread leaving a handler is
  // not taken for one that blocks the signal for good.
  int64_t t0 = ref_time_ticks();
  int blocking_looks = 0;
  for (int polls = 1; dump_reports.load(std::memory_order_acquire) < sent &&
                      get_time_nsec(t0) < int64_t(THREAD_DUMP_WAIT_MSEC) * 1000000;
       polls++)
  {
    if (polls % 50 == 0)
    {
      blocking_looks = only_blocking_threads_left() ? blocking_looks + 1 : 0;
      if (blocking_looks >= 2)
        break;
    }
    sleep_msec(1);
  }
  int reported = dump_reports.load(std::memory_order_acquire);
  // Interrupting the program goes back to what it was, unless a signal is
  // still on its way to a thread that has not handled it yet.
  if (reported >= sent)
    sigaction(SIGINT, &previous, nullptr);
  // The text is made here, on the dumping thread, outside every handler.
  const int filled = std::min(next_slot[half].load(std::memory_order_relaxed), MAX_THREADS);
  for (int i = 0; i < filled; i++)
  {
    const StackSlot &s = slots[half][i];
    if (s.ready.load(std::memory_order_acquire))
      log_stack(s.tid, s.frames, s.count);
  }
  return reported;
}
