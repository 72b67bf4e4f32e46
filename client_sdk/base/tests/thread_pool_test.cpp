/*
 * Checks how a KavThreadPool starts, reaps, stops and lends out the threads it owns. Each probe
 * thread shares a Probe with its test through a shared_ptr, so the test can read events and flags
 * after the pool has deleted the thread. The usual path is add, wait for started, set release,
 * waitDone, then a further add or stopAll that deletes the done thread and so sets destroyed. A
 * raw thread pointer is dereferenced only while the pool still holds the thread; later it serves
 * merely as a key for contains and withThread.
 */
#include <testing/logCapture.h>

#include <kav/kavThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// What a test can still see of a pool thread after the pool deleted it.
struct Probe
{
  KavEvent started;
  KavEvent release;
  KavEvent destroyed;
  std::atomic<bool> ran{false};
  // Stays -1 until an adder stores 1 for taken or 0 for refused.
  std::atomic<int> addResult{-1}; // what the pool's add() answered for it
};
using ProbePtr = std::shared_ptr<Probe>;

class ProbeThread : public KavBetterThread
{
public:
  ProbeThread(const char *name, ProbePtr p, bool obeys_stop = true)
    : KavBetterThread(name), probe(std::move(p)), obeysStop(obeys_stop)
  {
  }
  // The stop and the unlimited wait come first because run() reads probe and obeysStop, which go
  // away with this object. destroyed is set last, so seeing it set proves that run() has ended or
  // never began. With obeysStop false, this blocks until release is set.
  ~ProbeThread() override
  {
    stopEvent.set();
    waitDone(-1);
    probe->destroyed.set();
  }
  void run() override
  {
    probe->ran = true;
    probe->started.set();
    // The short wait doubles as a poll: release ends the loop at once, a stop request is noticed
    // after at most one 5 ms time-out.
    while (!probe->release.wait(5))
      if (obeysStop && stopEvent.isSet())
        break;
  }
  ProbePtr probe;
  bool obeysStop;
};

// A hang here would stall the whole test run: give up loudly instead.
template <typename F>
void within(uint32_t ms, const char *what, F f)
{
  std::atomic<bool> done{false};
  // f runs on the calling thread while this one watches the clock, so a hang in f cannot hold up
  // the check.
  std::thread watcher([&] {
    const uint32_t start = kav_monotonic_ms();
    while (!done)
    {
      // The unsigned difference stays right when the counter wraps: start 4294967290 and now 10
      // give 16.
      if (kav_monotonic_ms() - start > ms)
      {
        fprintf(stderr, "%s did not return within %u ms\n", what, ms);
        // Ends the process without running destructors, which could wait for the very threads that
        // hang.
        std::_Exit(1);
      }
      kav_sleep_ms(10);
    }
  });
  f();
  done = true;
  watcher.join();
}
} // namespace

TEST(KavThreadPool, LimitedPoolStartsPendingThreadsOnLaterAdds)
{
  ErrorLogCapture cap({.appNewline = false});
  KavThreadPool pool(2);
  ProbePtr a = std::make_shared<Probe>(), b = std::make_shared<Probe>();
  ProbePtr c = std::make_shared<Probe>(), d = std::make_shared<Probe>();
  auto *ta = new ProbeThread("a", a);
  auto *tc = new ProbeThread("c", c);
  auto *td = new ProbeThread("d", d);
  pool.add(ta);
  pool.add(new ProbeThread("b", b));
  EXPECT_TRUE(pool.add(tc)) << "queued for a free slot counts as taken";
  ASSERT_TRUE(a->started.wait(10000));
  ASSERT_TRUE(b->started.wait(10000));
  // Meaningful only because a and b have both reported their start, so the two slots are surely in
  // use.
  EXPECT_FALSE(c->ran.load()) << "the third thread waits for a slot";
  EXPECT_TRUE(pool.contains(tc));
  EXPECT_FALSE(pool.contains(nullptr));

  a->release.set();
  ASSERT_TRUE(ta->waitDone(10000));
  EXPECT_FALSE(c->ran.load()) << "pending threads start only during a later add";
  // This one add does three things: it reaps a, gives the freed slot to c, which has waited
  // longest, and queues d, since b and c now fill both slots.
  pool.add(td);
  EXPECT_TRUE(a->destroyed.isSet()) << "the finished thread was reaped";
  EXPECT_FALSE(pool.contains(ta));
  ASSERT_TRUE(c->started.wait(10000));
  EXPECT_TRUE(pool.contains(tc));
  EXPECT_TRUE(pool.contains(td));
  EXPECT_FALSE(d->ran.load());

  // Covers both kinds at once: b and c are running and obey the stop, d is still pending and never
  // gets a slot.
  within(20000, "stopAll", [&] { pool.stopAll(); });
  EXPECT_TRUE(b->destroyed.isSet());
  EXPECT_TRUE(c->destroyed.isSet());
  EXPECT_TRUE(d->destroyed.isSet());
  EXPECT_FALSE(d->ran.load()) << "pending threads are deleted unrun";
  EXPECT_FALSE(pool.contains(tc));

  // The pool still works after a stop.
  ProbePtr e = std::make_shared<Probe>();
  pool.add(new ProbeThread("e", e));
  EXPECT_TRUE(e->started.wait(10000));
}

TEST(KavThreadPool, UnlimitedPoolReapsDoneThreads)
{
  // Declared before the probes, so it is destroyed after the vector. Threads still running then
  // keep their Probe alive through their own shared_ptr.
  KavThreadPool pool(0);
  std::vector<ProbePtr> probes;
  std::vector<KavBetterThread *> threads;
  for (int i = 0; i < 5; i++)
  {
    probes.push_back(std::make_shared<Probe>());
    threads.push_back(new ProbeThread("u", probes.back()));
    pool.add(threads.back());
  }
  for (auto &p : probes)
    ASSERT_TRUE(p->started.wait(10000)) << "no limit: every thread starts at once";
  // Only the second thread is released, so the later checks show that reaping picks out the done
  // thread and keeps running ones such as the first.
  probes[1]->release.set();
  ASSERT_TRUE(threads[1]->waitDone(10000));
  EXPECT_TRUE(pool.contains(threads[1])) << "kept until a later add reaps it";
  ProbePtr late = std::make_shared<Probe>();
  pool.add(new ProbeThread("late", late));
  EXPECT_TRUE(probes[1]->destroyed.isSet());
  EXPECT_FALSE(pool.contains(threads[1]));
  EXPECT_TRUE(pool.contains(threads[0]));
  pool.add(nullptr);
}

TEST(KavThreadPool, StopAllOnAnEmptyPoolReturnsAtOnce)
{
  KavThreadPool pool(0);
  within(5000, "stopAll of an empty pool", [&] { pool.stopAll(); });
  KavThreadPool limited(3);
  within(5000, "stopAll of an empty limited pool", [&] { limited.stopAll(); });
}

namespace
{
// Keeps adding work to its own pool, also after it was asked to stop, as a
// request callback that starts a fallback attempt would.
class AddingThread : public KavBetterThread
{
public:
  // Pool and probe list are held by reference, so both must outlive the thread.
  AddingThread(KavThreadPool &p, std::vector<ProbePtr> &kids) : KavBetterThread("adder"), pool(p), children(kids) {}
  ~AddingThread() override
  {
    stopEvent.set();
    waitDone(-1);
  }
  void run() override
  {
    size_t i = 0;
    while (!stopEvent.isSet())
    {
      // The last probe is kept back for the add after the stop request: of 200 children, the loop
      // may use indexes 0 to 198.
      if (i < children.size() - 1)
        pool.add(new ProbeThread("child", children[i++]));
      // Paces the adds at about one per 2 ms, yet a stop request ends the pause at once.
      stopEvent.wait(2);
    }
    // After the stop request: one more add, then a moment's delay so that
    // stopAll is surely waiting while it happens.
    children.back()->addResult = pool.add(new ProbeThread("after stop", children.back())) ? 1 : 0;
    kav_sleep_ms(30);
  }
  KavThreadPool &pool;
  std::vector<ProbePtr> &children;
};
} // namespace

TEST(KavThreadPool, StopAllReturnsWhileAPoolThreadKeepsAdding)
{
  ErrorLogCapture cap({.appNewline = false});
  // Lives outside the pool's block because the adder refers to it until the pool has deleted that
  // thread.
  std::vector<ProbePtr> children;
  for (int i = 0; i < 200; i++)
    children.push_back(std::make_shared<Probe>());
  {
    KavThreadPool pool(0);
    pool.add(new AddingThread(pool, children));
    // A started child proves that the adder is already at work when the stop comes.
    ASSERT_TRUE(children[0]->started.wait(10000));
    within(20000, "stopAll with an adding pool thread", [&] { pool.stopAll(10000); });
    EXPECT_TRUE(children.back()->destroyed.isSet());
    EXPECT_FALSE(children.back()->ran.load()) << "added during the stop: deleted unrun";
    EXPECT_EQ(children.back()->addResult.load(), 0) << "and add() said so";
  }
  for (auto &c : children)
  {
    // The adder may be stopped before it has used every probe, so only children that ran must have
    // been destroyed.
    if (c->ran)
    {
      EXPECT_TRUE(c->destroyed.isSet());
    }
  }
}

TEST(KavThreadPool, StopAllGivesUpOnAThreadThatIgnoresTheStop)
{
  ErrorLogCapture cap({.appNewline = false});
  KavThreadPool pool(0);
  ProbePtr stubborn = std::make_shared<Probe>(), polite = std::make_shared<Probe>();
  auto *ts = new ProbeThread("stubborn", stubborn, false);
  pool.add(ts);
  pool.add(new ProbeThread("polite", polite));
  // Both must be running before the stop; a thread not yet started could be deleted unrun and
  // would prove nothing.
  ASSERT_TRUE(stubborn->started.wait(10000));
  ASSERT_TRUE(polite->started.wait(10000));

  const auto t0 = std::chrono::steady_clock::now();
  within(20000, "bounded stopAll", [&] { pool.stopAll(200); });
  // The stubborn thread must use up the whole 200 ms, or stopAll gave up too early.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_TRUE(polite->destroyed.isSet());
  EXPECT_FALSE(stubborn->destroyed.isSet()) << "a running thread is never deleted";
  EXPECT_TRUE(pool.contains(ts));
  EXPECT_TRUE(cap.hasLine("Thread \"stubborn\" is still running"));
  EXPECT_TRUE(cap.hasLine("Thread \"stubborn\" did not stop in time, left running"));

  // Needed before the object can be deleted, as its destructor waits without limit for run() to
  // end.
  stubborn->release.set();
  ASSERT_TRUE(ts->waitDone(10000));
  within(20000, "second stopAll", [&] { pool.stopAll(); });
  EXPECT_TRUE(stubborn->destroyed.isSet());
  EXPECT_FALSE(pool.contains(ts));
}

TEST(KavThreadPool, WithThreadOnlyForHeldThreads)
{
  KavThreadPool pool(0);
  auto probe = std::make_shared<Probe>();
  ProbeThread *t = new ProbeThread("held", probe);
  pool.add(t);
  ASSERT_TRUE(probe->started.wait(10000));
  std::string seen;
  EXPECT_TRUE(pool.withThread(t, [&](KavBetterThread &held) { seen = held.getName(); }));
  EXPECT_EQ(seen, "held");
  probe->release.set();
  ASSERT_TRUE(t->waitDone(10000));
  // The next add reaps the done thread; the pool no longer offers it.
  auto other = std::make_shared<Probe>();
  pool.add(new ProbeThread("other", other));
  ASSERT_TRUE(probe->destroyed.isSet());
  bool called = false;
  // t points to a deleted thread here and is only compared, so the callback must not be called
  // with it.
  EXPECT_FALSE(pool.withThread(t, [&](KavBetterThread &) { called = true; }));
  EXPECT_FALSE(pool.withThread(nullptr, [&](KavBetterThread &) { called = true; }));
  EXPECT_FALSE(called);
  other->release.set();
}
