// The call contract against the loopback web API: factory and registry,
// blocking and asynchronous calls, reaping, failed builders, callbacks.
#include <testing/logCapture.h>
#include <testing/threadWakeups.h>
#include <testing/waitUntil.h>
#include "actionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int32_t loginKind = 0;    // fallback over the auth hosts, id 1
constexpr int32_t renewKind = 7;    // fallback with address, needs login, id 12
constexpr int32_t twoStepKind = 29; // plain HTTP on the auth host, id 33
constexpr const char *renewPath = "/renew_token.php";

// A sample operation as the concrete ones are written: a required text,
// then the contract.
uint32_t sample_login(KavSession &s, const char *name, KavAsyncHandle *handle)
{
  if (!kav_session_text_given(name))
    return KavSession::statusBadArgument;
  const std::string login = name; // the caller's buffer is not used after the call
  auto build = [&](TestLoginAction &a) { return a.post(s.getUrl(loginKind), {{"login", login}}); };
  return handle ? s.callAsync<TestLoginAction>(loginKind, handle, build)
                : s.callBlocking<TestLoginAction>(loginKind, build);
}
} // namespace

class SessionCalls : public ActionTest
{
protected:
  void SetUp() override
  {
    ActionTest::SetUp();
    server.script(loginPath, R"({"status":"OK"})");
    server.script(twoStepPath, R"({"status":"2STEP"})");
  }
};

TEST_F(SessionCalls, BlockingCallReturnsTheAnswersStatusAndFreesItsEntry)
{
  SessionPtr s = makeTrusted();
  EXPECT_EQ(sample_login(*s, "user", nullptr), 0u);
  EXPECT_FALSE(s->hasAction(loginKind));
  EXPECT_EQ(destroyed_actions(loginKind).load(), 1);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].fields.at("login"), "user");

  auto build = [](TestHttpAction &a) { return a.build(); };
  EXPECT_EQ(s->callBlocking<TestHttpAction>(twoStepKind, build), 18u);
}

TEST_F(SessionCalls, MissingRequiredTextIsRefusedBeforeAnythingIsMade)
{
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  for (const char *bad : {static_cast<const char *>(nullptr), ""})
  {
    EXPECT_EQ(sample_login(*s, bad, nullptr), 2u);
    EXPECT_EQ(sample_login(*s, bad, &handle), 2u);
  }
  EXPECT_FALSE(s->hasAction(loginKind));
  EXPECT_EQ(handle.action, nullptr);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(cb.records().empty());

  // A null handle is a bad argument of the asynchronous form itself.
  auto build = [](TestHttpAction &a) { return a.build(); };
  EXPECT_EQ(s->callAsync<TestHttpAction>(twoStepKind, nullptr, build), 2u);
  EXPECT_FALSE(s->hasAction(twoStepKind));
}

// A caller woken by an answer asks the same again at once: the answered
// action's last moments (its callback's return, the request's clean-up)
// make nobody hear "busy". The answering thread itself is not held.
TEST_F(SessionCalls, ACallerWokenByTheAnswerMayAskTheSameAtOnce)
{
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  cb.hold = true; // heard, but the callback has not returned yet
  KavAsyncHandle first{&cb, nullptr}, second{&cb, nullptr};
  ASSERT_EQ(sample_login(*s, "a", &first), 0u);
  ASSERT_TRUE(cb.waitCalls(1));
  // The callback returns once the second call sleeps waiting for the first
  // action's end.
  const pid_t asking = gettid();
  std::thread release([&] {
    wait_until([&] { return thread_id_is_blocked(asking); }, 10000);
    cb.hold = false;
  });
  EXPECT_EQ(sample_login(*s, "b", &second), 0u);
  release.join();
  ASSERT_TRUE(wait_done(second));
  EXPECT_EQ(destroyed_actions(loginKind).load(), 1);

  // Asked again from inside its own callback: busy at once, no wait.
  struct AskAgain final : IKavrel2Cb
  {
    KavSession *session = nullptr;
    std::atomic<uint32_t> status{0xFFu};
    std::atomic<uint32_t> tookMs{0};
    void onResult(int32_t, void *, int32_t, void *) override
    {
      const uint32_t start = kav_monotonic_ms();
      KavAsyncHandle inner{this, nullptr};
      if (status == 0xFFu)
        status = sample_login(*session, "c", &inner);
      tookMs = kav_monotonic_ms() - start;
    }
  } again;
  again.session = s.get();
  KavAsyncHandle third{&again, nullptr};
  auto build = [](TestHttpAction &a) { return a.build(); };
  EXPECT_EQ(s->callBlocking<TestHttpAction>(twoStepKind, build), 18u); // reaps the second
  ASSERT_EQ(sample_login(*s, "d", &third), 0u);
  ASSERT_TRUE(wait_done(third));
  EXPECT_EQ(again.status.load(), 1u);
  EXPECT_LT(again.tookMs.load(), 1000u) << "the answering thread waited for itself";
}

TEST_F(SessionCalls, SecondAsyncCallIsBusyUntilTheFirstEndsThenAnyFactoryReapsIt)
{
  server.script(loginPath, WebApiAnswer{R"({"status":"OK"})", 200, 400});
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  KavAsyncHandle first{&cb, nullptr}, second{&cb, nullptr};
  ASSERT_EQ(sample_login(*s, "a", &first), 0u);
  ASSERT_NE(first.action, nullptr);
  EXPECT_EQ(sample_login(*s, "b", &second), 1u);
  EXPECT_EQ(second.action, nullptr);

  ASSERT_TRUE(wait_done(first));
  EXPECT_TRUE(s->hasAction(loginKind)) << "an ended asynchronous action waits for the reaper";
  EXPECT_EQ(destroyed_actions(loginKind).load(), 0);

  // A factory of another kind reaps it.
  auto build = [](TestHttpAction &a) { return a.build(); };
  EXPECT_EQ(s->callBlocking<TestHttpAction>(twoStepKind, build), 18u);
  EXPECT_FALSE(s->hasAction(loginKind));
  EXPECT_EQ(destroyed_actions(loginKind).load(), 1);

  ASSERT_EQ(cb.records().size(), 1u);
  EXPECT_EQ(cb.records()[0].action, first.action);
  EXPECT_EQ(cb.records()[0].actionId, 1);
  EXPECT_EQ(cb.records()[0].status, 0);

  // And the kind is free again.
  EXPECT_EQ(sample_login(*s, "c", &second), 0u);
  ASSERT_TRUE(cb.waitCalls(2));
}

TEST_F(SessionCalls, LoginOnlyKindsAreRefusedLoggedOutButBusyComesFirst)
{
  server.script(renewPath, WebApiAnswer{R"({"status":"OK"})", 200, 400});
  SessionPtr s = makeTrusted();
  // Kind 7 has no default address; the operation gives one.
  const std::string url = "https://" + server.host(0) + renewPath;
  auto build = [&](TestFallbackAction &a) { return a.post(url, {}); };
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  EXPECT_EQ(s->callAsync<TestFallbackAction>(renewKind, &handle, build), 4u);
  EXPECT_FALSE(s->hasAction(renewKind));

  logIn(*s);
  ASSERT_EQ(s->callAsync<TestFallbackAction>(renewKind, &handle, build), 0u);
  s->clearToken(); // logged out while the action runs
  KavAsyncHandle again{&cb, nullptr};
  EXPECT_EQ(s->callAsync<TestFallbackAction>(renewKind, &again, build), 1u);
  ASSERT_TRUE(wait_done(handle));
  EXPECT_EQ(s->callAsync<TestFallbackAction>(renewKind, &again, build), 4u) << "reaped, then refused";
  EXPECT_FALSE(s->hasAction(renewKind));
}

TEST_F(SessionCalls, BuilderThatCannotStartGivesErrorAndFreesTheKind)
{
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  auto fail = [](TestLoginAction &a) { return a.failNow(); };

  EXPECT_EQ(s->callBlocking<TestLoginAction>(loginKind, fail), 0xFFFFu);
  EXPECT_FALSE(s->hasAction(loginKind));
  EXPECT_EQ(s->callAsync<TestLoginAction>(loginKind, &handle, fail), 0xFFFFu);
  EXPECT_EQ(handle.action, nullptr);
  ASSERT_EQ(cb.records().size(), 1u) << "a builder that ended the action has called back";
  EXPECT_EQ(cb.records()[0].status, 0xFFFF);
  EXPECT_EQ(cb.records()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(destroyed_actions(loginKind).load(), 2);

  // The retry is not refused as busy.
  EXPECT_EQ(sample_login(*s, "user", nullptr), 0u);

  // A fetch made twice is refused the second time and sends nothing more.
  server.script("/kavitem/get_kavp.php", WebApiAnswer{"NOITEM", 200, 300});
  auto twice = [](TestMasterAction &a) { return a.build() && !a.build(); };
  EXPECT_EQ(s->callBlocking<TestMasterAction>(4, twice), 5u) << "NOITEM reaches the action as transfer error 78";
}

TEST_F(SessionCalls, NullCallbackStillStartsAndIsReapedAfterTheEnd)
{
  SessionPtr s = makeTrusted();
  KavAsyncHandle handle{nullptr, nullptr};
  ASSERT_EQ(sample_login(*s, "user", &handle), 0u);
  ASSERT_TRUE(wait_done(handle));
  EXPECT_EQ(destroyed_actions(loginKind).load(), 0);
  s->reapFinishedActions();
  EXPECT_EQ(destroyed_actions(loginKind).load(), 1);
  EXPECT_FALSE(s->hasAction(loginKind));
}

TEST_F(SessionCalls, PlainActionsAnswerOnTheCallersThreadBeforeTheCallReturns)
{
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  auto build = [](TestPlainAction &a) { return a.build(7); };
  ASSERT_EQ(s->callAsync<TestPlainAction>(5, &handle, build), 0u);
  ASSERT_EQ(cb.records().size(), 1u);
  EXPECT_EQ(cb.records()[0].actionId, 10);
  EXPECT_EQ(cb.records()[0].status, 7);
  EXPECT_EQ(cb.records()[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(s->hasAction(5)) << "still registered until a reap";
  EXPECT_EQ(s->callBlocking<TestPlainAction>(5, build), 7u) << "the factory reaps it first";
  EXPECT_EQ(destroyed_actions(5).load(), 2);
}

TEST_F(SessionCalls, TwoBlockingCallsOfAKindOnTwoThreads)
{
  server.script(loginPath, WebApiAnswer{R"({"status":"OK"})", 200, 500});
  SessionPtr s = makeTrusted();
  uint32_t firstCode = 99;
  std::thread first([&] { firstCode = sample_login(*s, "a", nullptr); });
  ASSERT_TRUE(server.waitRequests(1));
  EXPECT_EQ(sample_login(*s, "b", nullptr), 1u);
  first.join();
  EXPECT_EQ(firstCode, 0u);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SessionCalls, FactoryRefusesKindsWithoutARowAndClassesOfAnotherForm)
{
  SessionPtr s = makeTrusted();
  ErrorLogCapture log;
  TestHttpAction *http = nullptr;
  TestPlainAction *plain = nullptr;
  EXPECT_EQ(s->createAction<TestHttpAction>(14, nullptr, &http), 0xFFFFu);
  EXPECT_EQ(s->createAction<TestHttpAction>(59, nullptr, &http), 0xFFFFu);
  EXPECT_EQ(s->createAction<TestHttpAction>(-1, nullptr, &http), 0xFFFFu);
  EXPECT_EQ(s->createAction<TestHttpAction>(loginKind, nullptr, &http), 0xFFFFu) << "kind 0 is a fallback form";
  EXPECT_EQ(s->createAction<TestPlainAction>(twoStepKind, nullptr, &plain), 0xFFFFu);
  EXPECT_EQ(http, nullptr);
  EXPECT_TRUE(log.hasLine("Action 14 cannot be made here"));
  for (int32_t k = 0; k < KavSession::kindCount; ++k)
    EXPECT_FALSE(s->hasAction(k));
}
