#pragma once
// TaThread: the base of every engine thread. A started thread is listed in
// the process-wide thread list until it is terminated (joined) or, when it
// deletes itself at the end of its run, until that deletion.
//
// A running thread is never detached or freed under its code: terminate()
// without a wait, or with a wait that times out, leaves a still-running
// thread listed (it is joined by a later terminate() once it has ended), and
// the destructor joins it. Derived classes whose execute() uses their own
// members should terminate(true, ...) in their own destructor, before those
// members go away.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct OsEvent;

class TaThread
{
public:
  enum State : int32_t
  {
    STATE_IDLE = 0,
    STATE_RUNNING = 1,
    STATE_FINISHED = 2,
  };
  static constexpr int NAME_CAPACITY = 32; // 31 characters and a zero byte

  // Stack size in bytes as the thread needs it; the stored size is twice that.
  explicit TaThread(const char *name = nullptr, size_t stack_size = 128 << 10, int priority = 0,
    uint64_t affinity = ~uint64_t(0));
  virtual void execute() = 0;
  virtual ~TaThread();

  TaThread(const TaThread &) = delete;
  TaThread &operator=(const TaThread &) = delete;

  // Starts the thread once; false when it is not idle or the platform refused
  // (the failure is logged and the thread stays idle, so it may be retried).
  bool start();
  // Asks the thread to stop (terminating flag, then `wake` is set). With
  // `wait`: a negative timeout joins it, a positive one waits that many
  // milliseconds for execute() to end. An ended thread is then joined and
  // unlisted and the object goes back to idle; a still-running one stays
  // listed. Nothing happens for an idle thread.
  void terminate(bool wait, int timeout_ms = -1, OsEvent *wake = nullptr);

  bool isStarted() const { return state.load() != STATE_IDLE; }
  bool isRunning() const { return state.load() == STATE_RUNNING; }
  bool isThreadTerminating() const { return terminating.load(std::memory_order_relaxed) != 0; }
  const char *getName() const { return name; }
  size_t getStackSize() const { return stackSize; }
  int getPriority() const { return priority; }
  uint64_t getAffinity() const { return affinity; }

  void applyPriority();
  // Marks a listed running thread finished ahead of returning from execute().
  void markFinished();

  // Asks every listed thread to stop and, with `wait`, waits until none runs
  // or the timeout has passed (10 ms steps). Owners still join their threads.
  static void terminateAll(bool wait, int timeout_ms);
  static bool isListed(const TaThread *t);

protected:
  std::atomic<int32_t> terminating{0};
  std::atomic<int32_t> state{STATE_IDLE};
  int priority;
  uint64_t affinity; // kept with the thread; not applied on this platform
  char name[NAME_CAPACITY];
  TaThread *nextThread = nullptr;
  size_t stackSize;
  pthread_t threadId{};
  bool hasThread = false;

private:
  static void *threadEntry(void *arg);
  void joinAndUnlist();
  friend struct ThreadList;
};

// The process-wide list of started threads.
void thread_list_add(TaThread *t);
// True when the thread was listed.
bool thread_list_remove(TaThread *t);

// The calling thread's scheduling priority moved by `delta`; false only when
// the current parameters cannot be read.
bool change_thread_priority(int delta, const char *name);
// The calling thread's name in the log.
void set_current_thread_name(const char *name);
