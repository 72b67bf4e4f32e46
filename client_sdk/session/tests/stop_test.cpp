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
size_t lines_with(const ErrorLogCapture &log, const std::string &text)
{
  size_t n = 0;
  for (const std::string &line : log.appCalls())
    n += line == text;
  return n;
}

auto login_build = [](TestLoginAction &a) { return a.build(); };
} // namespace

class SessionStops : public ActionTest
{
};

TEST_F(SessionStops, StopAllStopsAWaitingActionAndReturnsOnceItIsDestroyed)
{
  server.script("/login.php", WebApiAnswer{R"({"status":"OK"})", 200, 5000});
  ErrorLogCapture log;
  KavSession *s = makeTrusted().release();
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->callAsync<TestLoginAction>(0, &handle, login_build), 0u);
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
  ASSERT_TRUE(cb.waitCalls(1));

  s->stopAll();
  EXPECT_TRUE(log.hasLine("Session stop gave up after 400 ms, actions still active: 0"));
  EXPECT_EQ(destroyed_actions(0).load(), 0) << "nothing is freed under a running callback";

  cb.hold = false;
  ASSERT_TRUE(wait_done(handle));
  s->stopAll();
  EXPECT_EQ(destroyed_actions(0).load(), 1);
}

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
  EXPECT_EQ(lines_with(log, "Action 0 is active, stop it and wait"), 1u);
  s->reapFinishedActions();
  EXPECT_FALSE(s->hasAction(0));
}

TEST_F(SessionStops, ReaperOnOtherThreadsNeverTakesABlockingCallersAction)
{
  server.script("/api/auth/requestTwoStep", R"({"status":"2STEP"})");
  SessionPtr s = makeTrusted();
  std::atomic<bool> finished{false};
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
      s->callAsync<TestPlainAction>(5, &handle, [](TestPlainAction &a) { return a.build(0); });
    }
  });
  blocking.join();
  reaping.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(destroyed_actions(29).load(), 25);
}

TEST_F(SessionStops, StopRacingTheEndOfAFallbackRequestIsClean)
{
  server.script("/login.php", R"({"status":"OK"})");
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  for (int i = 0; i < 25; ++i)
  {
    KavAsyncHandle handle{&cb, nullptr};
    ASSERT_EQ(s->callAsync<TestLoginAction>(0, &handle, login_build), 0u);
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
