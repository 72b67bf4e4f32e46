#pragma once
// Named threads and the thread pool.
//
// A KavBetterThread is one POSIX thread per object. It is "done" before its
// first start and after each run; the thread sets doneEvent as its very last
// touch of the object. The owner joins the POSIX thread (on the next start,
// and in the destructor), so a finished thread is never left detached.
#include <kav/kavSync.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KavBetterThread
{
public:
  explicit KavBetterThread(const char *thread_name);
  // Asks the thread to stop and waits until run() returns, at most the stop
  // time-out. A thread still running then is logged and left running: the
  // object is gone, but what the thread touches after run() lives on until
  // it ends, and it then lets its own resources go. A derived class whose
  // run() uses its own fields must stop and wait in its own destructor.
  virtual ~KavBetterThread();
  KavBetterThread(const KavBetterThread &) = delete;
  KavBetterThread &operator=(const KavBetterThread &) = delete;

  virtual bool isDone();
  // ms < 0: no limit. True when the thread is done.
  virtual bool waitDone(int32_t ms);
  // Called first on the new thread.
  virtual void onThreadStart() {}
  virtual void run() = 0;

  // Refused (false, logged) while a previous run is still going. The result
  // is false too when the new thread has already finished by the time the
  // call returns.
  bool start();
  // Asks the thread to stop, waits for it at most `ms` (ms < 0: no limit)
  // and joins it once done, as the destructor does: for an owner that never
  // destroys the object (a process-wide thread stopped at exit). True when
  // the thread is done. Called by the owner only.
  bool stopAndJoin(int32_t ms);

  const std::string &getName() const { return name; }

  // How long the destructor waits for run() to return (ms < 0: no limit).
  void setStopTimeout(int32_t ms) { stopTimeoutMs = ms; }
  int32_t stopTimeout() const { return stopTimeoutMs; }
  static constexpr int32_t DEFAULT_STOP_TIMEOUT_MS = 30000;

  // Set by whoever wants the thread to finish; a looping run() tests it or
  // sleeps by waiting on it. Cleared at each start.
  KavEvent stopEvent;

  // Longest name the kernel keeps for a thread (the log shows the full one).
  static constexpr size_t POSIX_NAME_MAX = 15;

protected:
  std::string name;
  KavEvent doneEvent;

private:
  // What the thread still touches after run() returns; shared with the
  // thread, so it outlives an object whose destructor gave up waiting.
  struct Ending;
  static void *threadEntry(void *self);
  void joinFinished();

  pthread_t handle{};
  bool joinable = false;
  int32_t stopTimeoutMs = DEFAULT_STOP_TIMEOUT_MS;
  std::shared_ptr<Ending> ending;
};

// Owns the threads handed to it: starts them (at once, or in a pool with a
// limit when a slot is free), deletes them once done, stops them all on
// request. Threads are deleted on the thread calling add() or stopAll(),
// never on the finishing thread.
class KavThreadPool
{
public:
  // limit <= 0: no limit.
  explicit KavThreadPool(int32_t limit);
  // stopAll() with the default bound.
  ~KavThreadPool();
  KavThreadPool(const KavThreadPool &) = delete;
  KavThreadPool &operator=(const KavThreadPool &) = delete;

  // Takes ownership (null is ignored). Reaps done threads first and starts
  // pending ones in the freed slots. During stopAll() the thread is kept
  // unstarted and deleted by stopAll(): then, and for null, the result is
  // false (the thread will never run).
  bool add(KavBetterThread *thread);
  // True while the thread sits in a slot or waits to start.
  bool contains(const KavBetterThread *thread);
  // Calls `fn` with the thread, under the pool's lock, when the pool holds
  // it: the pool cannot delete it meanwhile. `fn` must not wait for a pool
  // thread. False (and no call) when the pool does not hold it.
  bool withThread(const KavBetterThread *thread, const std::function<void(KavBetterThread &)> &fn);

  // Sets every thread's stop event and waits up to `timeout_ms` (< 0: no
  // limit) for them, without holding the pool lock, so a pool thread may
  // still call add(). Done threads are deleted, pending ones deleted unrun;
  // a thread still running at the bound is logged and stays in its slot.
  void stopAll(int32_t timeout_ms = DEFAULT_STOP_TIMEOUT_MS);

  static constexpr int32_t DEFAULT_STOP_TIMEOUT_MS = KavBetterThread::DEFAULT_STOP_TIMEOUT_MS;

private:
  bool limited;
  KavMutex lock;
  // A null entry is a free slot; a limited pool has exactly `limit` entries.
  std::vector<KavBetterThread *> slots;
  // Added but not started yet (full limited pool, or added during a stop).
  std::deque<KavBetterThread *> pending;
  bool stopping = false;
  // Serialises stopAll() calls; add() never takes it.
  KavMutex stopLock;
};
