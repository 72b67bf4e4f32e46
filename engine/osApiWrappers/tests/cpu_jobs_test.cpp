// The job managers: order on their thread, prepend, cancel by tag, term with
// and without the queue, named slots and idle threads; each manager thread
// is seen ended through the process's thread count.
#include <osApiWrappers/tarsCpuJobs.h>
#include <osApiWrappers/tarsEvent.h>
#include <osApiWrappers/tarsTime.h>
#include <testing/logCapture.h>
#include "testWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
int process_thread_count()
{
  int n = 0;
  if (DIR *d = opendir("/proc/self/task"))
  {
    while (dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The count once no thread is still on its way out: a joined thread can
// stay listed a moment after its join returned, longer on a loaded machine.
int settled_thread_count()
{
  int n = process_thread_count();
  for (int round = 0; round < 100; round++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int now = process_thread_count();
    if (now == n)
      return n;
    n = now;
  }
  return n;
}

// Shared record of what the jobs did, in order.
struct Journal
{
  std::mutex m;
  std::string ran, released;
  std::vector<pthread_t> threads;
  void note(std::string &s, const std::string &tag)
  {
    std::lock_guard<std::mutex> g(m);
    s += tag;
  }
  std::string get(const std::string &s)
  {
    std::lock_guard<std::mutex> g(m);
    return s;
  }
};

struct Job final : cpujobs::IJob
{
  Job(Journal &j, std::string tag, int tag_id = 0) : journal(j), tag(std::move(tag)), tagId(tag_id) {}
  void run() override
  {
    started = true;
    if (gate)
      os_event_wait(gate, OS_EVENT_WAIT_INFINITE);
    onManager = cpujobs::is_job_manager_thread();
    {
      std::lock_guard<std::mutex> g(journal.m);
      journal.threads.push_back(pthread_self());
    }
    journal.note(journal.ran, tag);
  }
  void release() override { journal.note(journal.released, tag); }
  int getTag() override { return tagId; }

  Journal &journal;
  std::string tag;
  int tagId;
  OsEvent *gate = nullptr; // held until set
  bool onManager = false;
  std::atomic<bool> started{false};
};

class CpuJobs : public testing::Test
{
protected:
  void SetUp() override
  {
    // A thread sanitizer starts a thread of its own with the first one the
    // program makes: that one must not count as a manager left running.
    std::thread([] {}).join();
    threadsBefore = settled_thread_count();
    ASSERT_TRUE(cpujobs::init(2, true));
    os_event_create(&gate, "gate");
  }
  void TearDown() override
  {
    os_event_set(&gate);
    cpujobs::term(true, 5000);
    EXPECT_FALSE(cpujobs::is_inited());
    // Every manager thread was joined.
    EXPECT_TRUE(eventually([&] { return process_thread_count() == threadsBefore; }));
    os_event_destroy(&gate);
  }
  int makeManager(int idle_sec = 0)
  {
    int index = cpujobs::create_job_manager(64 << 10, -1, "tjobs", 0, idle_sec);
    EXPECT_GE(index, 2); // after the per-core slots
    return index;
  }
  // Jobs live as long as the fixture: term in TearDown still releases them.
  Job *job(std::string tag, int tag_id = 0)
  {
    jobs.push_back(std::make_unique<Job>(journal, std::move(tag), tag_id));
    return jobs.back().get();
  }
  // The first job waits on `gate`, so what is queued after it stays queued.
  void blockedHead(int index)
  {
    Job *head = job("H");
    head->gate = &gate;
    EXPECT_TRUE(cpujobs::add_job(index, head));
    EXPECT_TRUE(eventually([&] { return head->started.load(); }));
  }

  int threadsBefore = 0;
  Journal journal;
  OsEvent gate;
  std::vector<std::unique_ptr<Job>> jobs;
};
} // namespace

TEST_F(CpuJobs, InitOnceSlotsAfterTheCores)
{
  EXPECT_FALSE(cpujobs::init(4, false));
  EXPECT_EQ(cpujobs::get_core_count(), 2);
  EXPECT_EQ(cpujobs::get_slot_count(), 90);
  EXPECT_EQ(makeManager(), 2);
  EXPECT_EQ(makeManager(), 3);
}

TEST_F(CpuJobs, JobsRunInOrderOnTheManagerThread)
{
  int index = makeManager();
  std::string expected;
  for (int i = 0; i < 40; i++)
  {
    std::string tag(1, char('A' + i % 26));
    expected += tag;
    ASSERT_TRUE(cpujobs::add_job(index, job(tag)));
  }
  ASSERT_TRUE(eventually([&] { return journal.get(journal.ran).size() == expected.size(); }));
  EXPECT_EQ(journal.get(journal.ran), expected);
  EXPECT_TRUE(eventually([&] { return !cpujobs::has_queued_jobs(index); }));
  pthread_t manager = pthread_t(cpujobs::get_job_manager_thread_id(index));
  for (pthread_t t : journal.threads)
    EXPECT_TRUE(pthread_equal(t, manager));
  EXPECT_FALSE(pthread_equal(manager, pthread_self()));
  EXPECT_TRUE(jobs[0]->onManager);
  EXPECT_FALSE(cpujobs::is_job_manager_thread());

  // Kept jobs wait on the done list until released.
  EXPECT_TRUE(cpujobs::is_job_done(index, jobs[5].get()));
  EXPECT_EQ(journal.get(journal.released), "");
  cpujobs::release_done_jobs();
  EXPECT_EQ(journal.get(journal.released), expected);
  EXPECT_FALSE(cpujobs::is_job_done(index, jobs[5].get()));
}

TEST_F(CpuJobs, ImmediateIndexRunsOnTheCaller)
{
  EXPECT_TRUE(cpujobs::add_job(cpujobs::COREID_IMMEDIATE, job("now")));
  EXPECT_EQ(journal.get(journal.ran), "now");
  EXPECT_EQ(journal.get(journal.released), "now");
  ASSERT_EQ(journal.threads.size(), 1u);
  EXPECT_TRUE(pthread_equal(journal.threads[0], pthread_self()));
}

TEST_F(CpuJobs, RefusedWithoutAManager)
{
  Job *x = job("x");
  EXPECT_FALSE(cpujobs::add_job(5, x)); // slot not created
  EXPECT_FALSE(cpujobs::add_job(-1, x));
  EXPECT_FALSE(cpujobs::add_job(1000, x));
  EXPECT_EQ(journal.get(journal.ran), "");
}

TEST_F(CpuJobs, PrependGoesRightAfterTheRunningJob)
{
  int index = makeManager();
  blockedHead(index);
  for (const char *tag : {"a", "b"})
    cpujobs::add_job(index, job(tag));
  Job *p = job("P");
  cpujobs::add_job(index, p, true);
  EXPECT_TRUE(cpujobs::is_job_queued(index, p));
  os_event_set(&gate);
  ASSERT_TRUE(eventually([&] { return journal.get(journal.ran).size() == 4; }));
  EXPECT_EQ(journal.get(journal.ran), "HPab");
}

TEST_F(CpuJobs, CancelByTagAndAll)
{
  int index = makeManager();
  blockedHead(index);
  int tags[] = {1, 2, 1, 3};
  const char *names[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; i++)
    cpujobs::add_job(index, job(names[i], tags[i]));
  EXPECT_EQ(cpujobs::cancel_jobs_by_tag(index, 1, true), 2);
  EXPECT_EQ(journal.get(journal.released), "ac");
  cpujobs::cancel_queued_jobs(index, false);
  EXPECT_TRUE(cpujobs::is_job_done(index, jobs[2].get())); // "b", moved but not released
  EXPECT_TRUE(cpujobs::has_queued_jobs(index));                // the running head stays
  os_event_set(&gate);
  ASSERT_TRUE(eventually([&] { return !cpujobs::has_queued_jobs(index); }));
  cpujobs::release_done_jobs();
  EXPECT_EQ(journal.get(journal.ran), "H");
  EXPECT_EQ(journal.get(journal.released), "acbdH");
}

TEST_F(CpuJobs, TermWithCancelReleasesTheQueueAndJoinsTheThread)
{
  int index = makeManager();
  blockedHead(index);
  for (const char *tag : {"1", "2", "3"})
    cpujobs::add_job(index, job(tag));
  EXPECT_GT(process_thread_count(), threadsBefore);
  // The head's gate opens once term has told the manager to stop, so the
  // queued jobs find it stopping.
  std::thread opener([&] {
    eventually([&] { return cpujobs::is_job_manager_stopping(index); });
    os_event_set(&gate);
  });
  cpujobs::term(true, 5000);
  opener.join();
  EXPECT_FALSE(cpujobs::is_inited());
  EXPECT_EQ(journal.get(journal.ran), "H");
  EXPECT_EQ(journal.get(journal.released), "H123");
  EXPECT_TRUE(eventually([&] { return process_thread_count() == threadsBefore; }));
  ASSERT_TRUE(cpujobs::init(2, true)); // for TearDown
}

TEST_F(CpuJobs, TermWithoutCancelFinishesTheQueue)
{
  int index = makeManager();
  blockedHead(index);
  for (const char *tag : {"1", "2"})
    cpujobs::add_job(index, job(tag), false, false);
  os_event_set(&gate);
  cpujobs::term(false, 5000);
  EXPECT_EQ(journal.get(journal.ran), "H12");
  EXPECT_EQ(journal.get(journal.released), "H"); // the others were not kept
  ASSERT_TRUE(cpujobs::init(2, true));
}

TEST_F(CpuJobs, StopAndRestartOfNamedSlots)
{
  ASSERT_TRUE(cpujobs::start_job_manager(0, 64 << 10, "core0"));
  EXPECT_TRUE(cpujobs::start_job_manager(0, 32 << 10));  // smaller stack: fits
  EXPECT_FALSE(cpujobs::start_job_manager(0, 128 << 10)); // larger: does not
  ASSERT_TRUE(cpujobs::add_job(0, job("j")));
  ASSERT_TRUE(eventually([&] { return journal.get(journal.ran) == "j"; }));
  EXPECT_TRUE(cpujobs::stop_job_manager(0, true));
  EXPECT_TRUE(cpujobs::is_job_manager_stopping(0));
  ASSERT_TRUE(eventually([&] { return process_thread_count() == threadsBefore; }));
  EXPECT_FALSE(cpujobs::add_job(0, job("late")));
  cpujobs::release_done_jobs(); // joins the ended thread and frees the slot
  EXPECT_FALSE(cpujobs::stop_job_manager(0, true));
  EXPECT_TRUE(cpujobs::start_job_manager(0, 64 << 10));
}

TEST_F(CpuJobs, IdleThreadEndsAndTheNextJobStartsAnother)
{
  int index = makeManager(1);
  ASSERT_TRUE(cpujobs::add_job(index, job("1")));
  ASSERT_TRUE(eventually([&] { return journal.get(journal.ran) == "1"; }));
  // After a second without work the thread ends (it is joined by the restart).
  ASSERT_TRUE(eventually([&] { return process_thread_count() == threadsBefore; }));
  ASSERT_TRUE(cpujobs::add_job(index, job("2")));
  ASSERT_TRUE(eventually([&] { return journal.get(journal.ran) == "12"; }));
}
