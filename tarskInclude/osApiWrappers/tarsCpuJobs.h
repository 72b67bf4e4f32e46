#pragma once
// Job managers: each is one worker thread with a first-in first-out queue of
// jobs, a wake event and its own lock. The first slots may be reserved for
// one manager per processor core; further managers are created by name.
#include <cstdint>
#include <cstddef>

namespace cpujobs
{
// Owned by the caller; queued jobs are linked through `next`.
class IJob
{
public:
  IJob *next = nullptr;
  uint32_t profilerDesc = 0; // computed on first run
  uint32_t keep = 0;         // set: goes to the done list after running

  virtual ~IJob() = default;
  virtual void run() = 0;
  // Gives the job back to its owner once the manager is done with it.
  virtual void release() {}
  virtual int getTag() { return 0; }
  // The name a profiler shows; `copy` asks it to keep its own copy.
  virtual const char *getProfilerName(bool &copy)
  {
    copy = false;
    return "job";
  }
};

// A job queued with this index runs at once on the calling thread.
constexpr int COREID_IMMEDIATE = 0x7FFFFFFF;

// False when already initialised. `cores` <= 0 takes the online processor count.
bool init(int cores = -1, bool reserve_per_core_slots = true);
// Stops every manager (with `cancel_queued`, after its current job), waits up
// to `wait_rounds` times 1 ms, joins ended threads and releases their jobs.
// Managers still running are logged and their records kept alive.
void term(bool cancel_queued, int wait_rounds = 1000);
bool is_inited();
int get_core_count();
int get_slot_count();

bool start_job_manager(int index, size_t stack_size, const char *name = nullptr, int priority = 0);
// Index of the first free slot from the first named slot on, or -1. Its
// thread starts with the first job; after `idle_sec` without work (0: never)
// the thread ends and the next job starts a new one.
int create_job_manager(size_t stack_size, int64_t affinity, const char *name, int priority, int idle_sec);
// False when the manager is neither created nor running. With `keep` false
// the caller first waits until this job object has left the queue.
bool add_job(int index, IJob *job, bool prepend = false, bool keep = true);
// Whether the manager was active.
bool stop_job_manager(int index, bool finish_queue);
void cancel_queued_jobs(int index, bool release_done = true);
int cancel_jobs_by_tag(int index, int tag, bool release_done = true);
// Releases every done job; frees the slots of managers whose thread ended.
void release_done_jobs();

bool has_queued_jobs(int index);
bool is_job_queued(int index, const IJob *job);
bool is_job_done(int index, const IJob *job);
// The platform id of the manager's thread, 0 when it has none.
uintptr_t get_job_manager_thread_id(int index);
bool is_job_manager_thread();
bool is_job_manager_stopping(int index);
} // namespace cpujobs
