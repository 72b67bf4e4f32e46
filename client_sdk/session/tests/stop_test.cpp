// Stopping actions in flight (one kind, or the whole session at its end)
// and the races between callers, workers, stops and the reaper.
#include <testing/logCapture.h>
#include "actionFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{

auto login_build = [](TestLoginAction &a) { return a.build(); };

// Reaps until the kind's abandoned action has ended and gone (10 s bound).
bool reap_until_gone(KavSession &s, int32_t kind)
{
  const uint32_t start = kav_monotonic_ms();
  // An action that has ended stays registered until something reaps it, so waiting without the
  // reap below would run into the time limit.
  while (s.hasAction(kind) && kav_monotonic_ms() - start < 10000)
  {
    s.reapFinishedActions();
    kav_sleep_ms(10);
  }
  // Asked afresh after the loop, so running out of time returns false and the test fails instead
  // of hanging.
  return !s.hasAction(kind);
}

// A text result that counts its releases, so a result nobody collected
// shows whether it was freed.
std::atomic<int> released_texts{0};
// The object deletes itself in release(), so it must be created with new. The counter is shared by
// the whole process, so a test that reads it sets it to 0 first.
class CountedText final : public IKavrel2String
{
public:
  void release() override
  {
    ++released_texts;
    delete this;
  }
  size_t getLength() override { return 1; }
  const char *getText() override { return "1"; }
};

// It behaves as a version action except that its result is a counted text, which lets a test
// follow one result from its creation in makeResult to its release.
class CountedTextVersionAction final : public Counted<KavSession::CommonVersionAction>
{
public:
  using Counted::Counted;
  // The cast to the interface has to come before the pointer becomes void*. Receivers turn the
  // void* straight back into IKavrel2String*, which is valid only if that exact type went in.
  void *makeResult(const std::string &) override { return static_cast<IKavrel2String *>(new CountedText); }
  bool build() { return get(session->getUrl(kind), {{"proj", "p"}}); }
};
} // namespace

class SessionStops : public ActionTest
{
};

// The answer is held back for 5000 ms while the stop must return in under 4000, so a stopAll that
// merely waited for the answer would fail. The stopped action still reports to its callback, once
// and with 0xFFFF.
TEST_F(SessionStops, StopAllStopsAWaitingActionAndReturnsOnceItIsDestroyed)
{
  server.script("/login.php", WebApiAnswer{R"({"status":"OK"})", 200, 5000});
  ErrorLogCapture log;
  // Taken out of its owning pointer, because the test ends the session itself through stopAll.
  KavSession *s = makeTrusted().release();
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->callAsync<TestLoginAction>(0, &handle, login_build), 0u);
  // Without this wait the stop could come before the request was sent, and the test would not
  // cover an action waiting for its answer.
  ASSERT_TRUE(server.waitRequests(1));

  const uint32_t t0 = kav_monotonic_ms();
  s->stopAll();
  EXPECT_LT(kav_monotonic_ms() - t0, 4000u);
  EXPECT_EQ(destroyed_actions(0).load(), 1);
  EXPECT_EQ(lines_with(log, "Action 0 is active, stop it"), 1u);
  const auto calls = cb.records();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status, 0xFFFF);
}

// The held callback keeps the worker inside the test's code, where a stop cannot reach it. After
// 400 ms stopAll returns and leaves the action alive, since the worker still uses it. Once the
// callback has returned, a second stopAll finishes the job and destroys the action.
TEST_F(SessionStops, StopAllGivesUpOnACallbackThatNeverReturns)
{
  kav_session_settings().stopAllLimitMs = 400;
  server.script("/login.php", R"({"status":"OK"})");
  ErrorLogCapture log;
  KavSession *s = makeTrusted().release();
  RecordingCallback cb;
  cb.hold = true;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->callAsync<TestLoginAction>(0, &handle, login_build), 0u);
  // The worker must already be inside the callback, otherwise the stop could end the action
  // normally and the limit would not be reached.
  ASSERT_TRUE(cb.waitCalls(1));

  s->stopAll();
  EXPECT_TRUE(log.hasLine("Session stop gave up after 400 ms, actions still active: 0"));
  EXPECT_EQ(destroyed_actions(0).load(), 0) << "nothing is freed under a running callback";

  cb.hold = false;
  ASSERT_TRUE(wait_done(handle));
  s->stopAll();
  EXPECT_EQ(destroyed_actions(0).load(), 1);
}

// A caller that gave its call up may ask the same again at once: the new
// call waits for the stopped one's end instead of finding the kind busy.
TEST_F(SessionStops, ACallAskedRightAfterItsPredecessorWasStoppedIsNotRefusedAsBusy)
{
  server.script("/login.php", WebApiAnswer{R"({"status":"OK"})", 200, 5000});
  ErrorLogCapture log;
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  // Both handles report to one callback, so the order of its records shows that the stopped call
  // ended before the new one did.
  KavAsyncHandle first{&cb, nullptr}, second{&cb, nullptr};
  ASSERT_EQ(s->callAsync<TestLoginAction>(0, &first, login_build), 0u);
  ASSERT_TRUE(server.waitRequests(1));
  // Replaced only after the first request has arrived, so the slow answer belongs to the first
  // call and the quick one to the second.
  server.script("/login.php", R"({"status":"OK"})");

  // This asks for the stop without promising that the action has ended. The wait for its end falls
  // to the callAsync that follows.
  EXPECT_TRUE(s->stopAction(first.action));
  ASSERT_EQ(s->callAsync<TestLoginAction>(0, &second, login_build), 0u) << "not busy";
  EXPECT_EQ(destroyed_actions(0).load(), 1) << "the stopped call ended and was reaped first";
  ASSERT_TRUE(wait_done(second));
  const auto calls = cb.records();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].status, 0xFFFF);
  EXPECT_EQ(calls[1].status, 0);
}

// Unlike stopAll, this ends the action but does not destroy it. The kind stays registered with its
// callback already delivered, and a later reap removes and frees it.
TEST_F(SessionStops, StopActionAndWaitEndsTheKindAndLeavesItRegistered)
{
  server.script("/login.php", WebApiAnswer{R"({"status":"OK"})", 200, 5000});
  ErrorLogCapture log;
  SessionPtr s = makeTrusted();
  s->stopActionAndWait(0); // nothing registered: nothing to do
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->callAsync<TestLoginAction>(0, &handle, login_build), 0u);
  ASSERT_TRUE(server.waitRequests(1));

  const uint32_t t0 = kav_monotonic_ms();
  s->stopActionAndWait(0);
  EXPECT_LT(kav_monotonic_ms() - t0, 4000u);
  EXPECT_EQ(lines_with(log, "Action 0 is active, stop it and wait"), 1u);
  ASSERT_EQ(cb.records().size(), 1u) << "ended before it returned";
  EXPECT_EQ(cb.records()[0].status, 0xFFFF);
  EXPECT_TRUE(s->hasAction(0));
  EXPECT_EQ(destroyed_actions(0).load(), 0);

  s->stopActionAndWait(0); // ended: no second stop
  // Still one line in the log: the second call found the action ended and did not stop it again.
  EXPECT_EQ(lines_with(log, "Action 0 is active, stop it and wait"), 1u);
  s->reapFinishedActions();
  EXPECT_FALSE(s->hasAction(0));
}

TEST_F(SessionStops, StopActionAndWaitGivesUpOnACallbackThatNeverReturns)
{
  // The limit that bounds stopAll also bounds the wait for a single kind.
  kav_session_settings().stopAllLimitMs = 400;
  server.script("/login.php", R"({"status":"OK"})");
  ErrorLogCapture log;
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  cb.hold = true;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->callAsync<TestLoginAction>(0, &handle, login_build), 0u);
  ASSERT_TRUE(cb.waitCalls(1));

  s->stopActionAndWait(0);
  EXPECT_EQ(lines_with(log, "Action 0 did not stop in 400 ms, left running"), 1u);
  EXPECT_TRUE(s->hasAction(0));
  EXPECT_EQ(destroyed_actions(0).load(), 0) << "nothing is freed under a running callback";
  // The callback and the handle are destroyed before the session at the end of this scope, so the
  // worker has to be out of both by then.
  cb.hold = false;
  ASSERT_TRUE(wait_done(handle));
}

// The call gives up after 300 ms while the answer takes 1500. The action cannot be freed at that
// moment because its worker is still waiting, so it stays registered until it has ended and a reap
// finds it.
TEST_F(SessionStops, BlockingCallGivesUpAndLeavesItsActionToTheReaper)
{
  kav_session_settings().blockingCallLimitMs = 300;
  server.script("/login.php", WebApiAnswer{R"({"status":"OK"})", 200, 1500});
  ErrorLogCapture log;
  SessionPtr s = makeTrusted();
  // Starts as a non-null pointer, so finding null afterwards proves that the call cleared it when
  // it gave up.
  void *result = &result;
  EXPECT_EQ(s->callBlocking<TestLoginAction>(0, login_build, &result), 0xFFFFu);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(lines_with(log, "Blocking call of action 0 gave up after 300 ms, left running"), 1u);
  EXPECT_TRUE(s->hasAction(0));
  EXPECT_EQ(destroyed_actions(0).load(), 0);
  // The answer still comes; then the action is the reaper's.
  EXPECT_TRUE(reap_until_gone(*s, 0));
  EXPECT_EQ(destroyed_actions(0).load(), 1);
}

// The limit is 300 ms and the answer comes after 1200, so the text is created when the caller has
// already left. Exactly one release is expected: zero would be a leak and two a double free.
TEST_F(SessionStops, AResultNoBlockingCallerCollectedIsFreedWithItsAction)
{
  kav_session_settings().blockingCallLimitMs = 300;
  server.script("/kavitem/get_version.php", WebApiAnswer{"1.0.7", 200, 1200});
  released_texts = 0;
  SessionPtr s = makeTrusted();
  IKavrel2String *text = nullptr;
  EXPECT_EQ(s->callBlocking<CountedTextVersionAction>(22, [](CountedTextVersionAction &a) { return a.build(); },
                                                      &text),
            0xFFFFu);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(released_texts.load(), 0);
  // The answer comes after the call gave up: its text is nobody's but the
  // action's, and goes with it.
  EXPECT_TRUE(reap_until_gone(*s, 22));
  EXPECT_EQ(destroyed_actions(22).load(), 1);
  EXPECT_EQ(released_texts.load(), 1);
}

// An action that has ended but whose status its blocking caller has not yet read looks ready for
// reaping. If another thread took it then, the caller would read freed memory or lose its 18. The
// 25 destructions at the end show that each call's action was freed once.
TEST_F(SessionStops, ReaperOnOtherThreadsNeverTakesABlockingCallersAction)
{
  server.script("/api/auth/requestTwoStep", R"({"status":"2STEP"})");
  SessionPtr s = makeTrusted();
  std::atomic<bool> finished{false};
  // The worker thread counts mismatches here and the test checks the count after both threads have
  // been joined.
  std::atomic<int> wrong{0};
  std::thread blocking([&] {
    for (int i = 0; i < 25; ++i)
      if (s->callBlocking<TestHttpAction>(29, [](TestHttpAction &a) { return a.build(); }) != 18)
        ++wrong;
    finished = true;
  });
  // Another thread runs factories (each reaps first) as fast as it can.
  std::thread reaping([&] {
    while (!finished)
    {
      KavAsyncHandle handle{nullptr, nullptr};
      // What matters is that the call reaps before it starts anything, so its return value is not
      // checked.
      s->callAsync<TestPlainAction>(5, &handle, [](TestPlainAction &a) { return a.build(0); });
    }
  });
  blocking.join();
  reaping.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(destroyed_actions(29).load(), 25);
}

// The stop and the normal answer may each win, so 0 and 0xFFFF are both accepted. What must hold
// is the count: 25 rounds give 25 callbacks and 25 destructions, so an end reported twice or not
// at all would show.
TEST_F(SessionStops, StopRacingTheEndOfAFallbackRequestIsClean)
{
  server.script("/login.php", R"({"status":"OK"})");
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  for (int i = 0; i < 25; ++i)
  {
    KavAsyncHandle handle{&cb, nullptr};
    ASSERT_EQ(s->callAsync<TestLoginAction>(0, &handle, login_build), 0u);
    // This raw pointer stays valid while both threads use it because nothing reaps until they are
    // done. A reap moved above the join would free the action under the other thread.
    auto *action = static_cast<KavSession::AsyncAction *>(handle.action);
    // Stops from two threads until the action has ended, whichever way.
    std::thread other([action] {
      while (!action->done.isSet())
        action->stop();
    });
    while (!action->done.isSet())
      action->stop();
    other.join();
    s->reapFinishedActions();
  }
  const auto calls = cb.records();
  ASSERT_EQ(calls.size(), 25u) << "every action ends exactly once";
  for (const CallbackRecord &c : calls)
    EXPECT_TRUE(c.status == 0 || c.status == 0xFFFF) << c.status;
  EXPECT_EQ(destroyed_actions(0).load(), 25);
}

// The stop goes through the public interface and the handle's action pointer. It returns true
// while the action runs and false for null, for a foreign pointer, after the end and after the
// reap, so a caller may hold on to an old handle and still ask.
TEST_F(SessionStops, AStalledManifestFetchStopsThroughItsHandle)
{
  // The manifest master takes the request and says nothing for half a minute.
  server.script("/kavitem/get_kavp.php", WebApiAnswer{"NOITEM", 200, 30000});
  SessionPtr s = makeTrusted();
  IKavrel2Session *face = kav_session_interface(s.get());
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->getKavpAsync("game", &handle), 0u);
  ASSERT_TRUE(server.waitRequests(1));
  EXPECT_FALSE(kav_session_stop_action(face, nullptr));
  EXPECT_FALSE(kav_session_stop_action(face, &cb)) << "not an action of the session";

  ErrorLogCapture log;
  const uint32_t t0 = kav_monotonic_ms();
  EXPECT_TRUE(kav_session_stop_action(face, handle.action));
  ASSERT_TRUE(cb.waitCalls(1, 5000));
  EXPECT_LT(kav_monotonic_ms() - t0, 3000u);
  EXPECT_EQ(lines_with(log, "Action 4 stopped by its caller"), 1u);
  const auto calls = cb.records();
  // The test asks just for a failure without a result and leaves the exact status open.
  EXPECT_NE(calls[0].status, 0);
  EXPECT_EQ(calls[0].result, nullptr);
  // The callback is called before the action counts as ended, so having seen the call is not
  // enough for the checks that follow.
  ASSERT_TRUE(wait_done(handle));
  EXPECT_FALSE(kav_session_stop_action(face, handle.action)) << "ended already";
  // Once reaped, its handle names nothing.
  s->reapFinishedActions();
  EXPECT_FALSE(s->hasAction(4));
  EXPECT_FALSE(kav_session_stop_action(face, handle.action));
  EXPECT_EQ(cb.records().size(), 1u);
}
