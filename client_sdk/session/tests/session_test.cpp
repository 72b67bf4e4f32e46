/*
 * Checks how a session is created, how it registers actions and how it shuts down, without any
 * network transfer. The creation tests compare identity, defaults and log lines with the
 * deployment that the fixture installs. The registry and stop tests use small actions whose end
 * the test decides: registerAction hands ownership to the session, begin marks an action as
 * running, finish reports its result, and setting done marks its end. stopAll relies on that last
 * step, since it destroys the actions and the session only when no action is still running.
 */
#include <testing/logCapture.h>
#include "../kavSessionAction.h"
#include "sessionFixture.h"

#include <kav/kavSession.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{

// An action whose end the test controls: stop() only records the request
// unless the action was told to end on it (from another thread, a little
// later, as a transfer would).
class TestAction final : public KavSession::AsyncAction
{
public:
  // The id is derived from the kind, so kind 7 reports id 107 and a test can tell the two apart.
  // The counter is held by reference and must outlive the session, which destroys the action.
  TestAction(KavSession *s, int32_t kind, std::atomic<int> &destroyedCount, bool endOnStop)
      : AsyncAction(s, kind, 100 + kind, nullptr), destroyed(destroyedCount), endsOnStop(endOnStop)
  {
  }
  // The thread uses this object, so it is joined before any member goes away; destroying a
  // std::thread that is still joinable would end the program. The count rises only after the join.
  ~TestAction() override
  {
    if (ender.joinable())
      ender.join();
    ++destroyed;
  }
  void stop() override
  {
    ++stops;
    // The joinable test lets repeated stops start one thread only. Assigning over a running
    // std::thread would end the program.
    if (endsOnStop && !ender.joinable())
      ender = std::thread([this] {
        // The pause keeps the action running long enough for stopAll to log at least one "still
        // active" line.
        kav_sleep_ms(250);
        // finish does not set the event, so done is set separately and last. From then on the
        // session may destroy the action, whose destructor still waits for this thread to return.
        finish(KavSession::statusError, nullptr);
        done.set();
      });
  }

  std::atomic<int> stops{0};
  std::atomic<int> &destroyed;
  const bool endsOnStop;
  std::thread ender;
};

// Registers an action that the session then owns, so the returned pointer is valid only until
// stopAll frees it. Without begin the action counts as not running. The downcast holds because the
// maker creates nothing but TestAction; a refused registration returns null.
TestAction *add_action(KavSession &s, int32_t kind, std::atomic<int> &destroyed, bool endOnStop, bool started)
{
  KavSession::AsyncAction *made = nullptr;
  const uint32_t rc = s.registerAction(
      kind, false, [&] { return new TestAction(&s, kind, destroyed, endOnStop); }, &made);
  EXPECT_EQ(rc, 0u);
  if (started && made)
    made->begin();
  return static_cast<TestAction *>(made);
}
} // namespace

class SessionCreation : public SessionTest
{
};

TEST_F(SessionCreation, FactoriesSetTheIdentityAndLogIt)
{
  struct Case
  {
    const char *name;
    KavSession *(*make)();
    std::string product, game, distr;
    uint32_t gappId;
  };
  // Null texts become empty strings, and the app id is kept as given: 0xFFFFFFFF is stored and
  // logged as 4294967295, not turned into 0.
  const Case cases[] = {
      {"null product", [] { return kav_create_session(nullptr); }, "", "", "", 0},
      {"product", [] { return kav_create_session("Prod"); }, "Prod", "", "", 0},
      {"with app", [] { return kav_create_session_with_app("P", 42); }, "P", "", "", 42},
      {"with dist", [] { return kav_create_session_with_dist("P", "steam"); }, "P", "", "steam", 0},
      {"app and dist", [] { return kav_create_session_with_app_dist(nullptr, 0xFFFFFFFFu, "d"); }, "", "", "d",
       0xFFFFFFFFu},
      {"full", [] { return kav_create_session_full("P", "G", 3, "D"); }, "P", "G", "D", 3},
      {"empty texts", [] { return kav_create_session_full("", "", 0, ""); }, "", "", "", 0},
      {"clone of null", [] { return kav_clone_session(nullptr); }, "", "", "", 0},
      {"clone of null with app", [] { return kav_clone_session_with_app(nullptr, 9); }, "", "", "", 9},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The capture has to exist before the session is made, because the line it looks for is logged
    // during creation.
    ErrorLogCapture log;
    SessionPtr s(c.make());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->product, c.product);
    EXPECT_EQ(s->game, c.game);
    EXPECT_EQ(s->distr, c.distr);
    EXPECT_EQ(s->gappId, c.gappId);
    EXPECT_EQ(s->getStateFlags(), 0u);
    EXPECT_TRUE(log.hasLine("Created kavrel2 session for " + c.product + " / " + std::to_string(c.gappId) +
                            " / " + c.distr));
    // Starting from "old" shows that getDistr overwrites its argument even when the distributor is
    // empty.
    std::string distr = "old";
    s->getDistr(distr);
    EXPECT_EQ(distr, c.distr);
  }
}

TEST_F(SessionCreation, CloneKeepsTheIdentityOnly)
{
  SessionPtr source = make("p", "g", 5, "d");
  // Option 6 replaces the login URL and option 3 the connect time-out. Together with the stored
  // login they give the source state that a clone could wrongly carry over.
  source->setStringOption(6, "https://elsewhere.test/login");
  source->setIntOption(3, 44);
  KavSession::LoginState login;
  login.login = "someone";
  login.token = "secret";
  source->storeLogin(login);

  ErrorLogCapture log;
  SessionPtr copy(kav_clone_session_with_app(source.get(), 7));
  EXPECT_TRUE(log.hasLine("Created kavrel2 session for p / 7 / d"));
  EXPECT_EQ(copy->game, "g");
  EXPECT_EQ(copy->distr, "d");
  EXPECT_EQ(copy->gappId, 7u);
  // Options, URLs and the login stay with the source.
  EXPECT_EQ(copy->getUrl(0), "https://auth.test/login.php");
  EXPECT_EQ(copy->getTimeoutsA().connect, 0);
  EXPECT_EQ(copy->getStateFlags(), 0u);
  EXPECT_TRUE(copy->getLoginState().login.empty());

  // The plain clone takes the app id from the source, 5, where the variant above replaced it with
  // 7.
  SessionPtr same(kav_clone_session(source.get()));
  EXPECT_EQ(same->gappId, 5u);
  EXPECT_EQ(same->game, "g");
  EXPECT_EQ(same->product, "p");
}

TEST_F(SessionCreation, ProductBecomesTheUserAgentSuffix)
{
  KavHttpManager *http = KavHttpManager::instance();
  http->userAgentSuffix = "before";
  {
    // Neither a null nor an empty product may touch the suffix, which belongs to the process-wide
    // HTTP manager and so would change for other sessions too.
    SessionPtr none = make(nullptr);
    SessionPtr empty = make("");
  }
  EXPECT_EQ(http->userAgentSuffix, "before");
  SessionPtr s = make("Kelvarn Launcher");
  EXPECT_EQ(http->userAgentSuffix, "Kelvarn Launcher");
}

TEST_F(SessionCreation, StartsWithTheDocumentedDefaults)
{
  SessionPtr s = make();
  using G = KavSession::HostGroup;
  EXPECT_EQ(s->getFallbackIp(G::auth), "127.0.0.11");
  EXPECT_EQ(s->getFallbackIp(G::kavpmaster), "127.0.0.12");
  EXPECT_EQ(s->getFallbackIp(G::api), "127.0.0.13");
  // All three host groups have a fallback address, but the auth group starts with its use switched
  // off.
  EXPECT_FALSE(s->getUseFallbackIp(G::auth));
  EXPECT_TRUE(s->getUseFallbackIp(G::kavpmaster));
  EXPECT_TRUE(s->getUseFallbackIp(G::api));
  EXPECT_TRUE(s->getFallbackHosts(G::auth).empty());
  EXPECT_TRUE(s->getFallbackHosts(G::kavpmaster).empty());
  EXPECT_TRUE(s->getParseMeta());
  EXPECT_EQ(s->getWebLoginWait(), 120);
  EXPECT_EQ(s->getTimeoutsA().connect, 0);
  EXPECT_EQ(s->getTimeoutsA().total, 0);
  EXPECT_EQ(s->getTimeoutsB().connect, 0);
  EXPECT_EQ(s->getTimeoutsB().total, 0);
  EXPECT_EQ(s->getItcCrowns(), 0.0f);
  EXPECT_EQ(s->getWegameId(), 0u);
}

TEST_F(SessionCreation, LaterSettingsDoNotReachAnExistingSession)
{
  SessionPtr s = make();
  // A session keeps the hosts it was created with, so this change shows only in sessions made
  // later.
  kav_session_settings().authHost = "moved.test";
  EXPECT_EQ(s->getUrl(0), "https://auth.test/login.php");
  // A null text resets the URL to its default. That default is built from the session's own hosts,
  // so it gives auth.test and not moved.test.
  s->setStringOption(6, nullptr);
  EXPECT_EQ(s->getUrl(0), "https://auth.test/login.php");
  SessionPtr later = make();
  EXPECT_EQ(later->getUrl(0), "https://moved.test/login.php");
}

class SessionRegistry : public SessionTest
{
};

TEST_F(SessionRegistry, RefusesBusyKindsAndLoginKindsWhenLoggedOut)
{
  std::atomic<int> destroyed{0}; // outlives the session, which destroys the actions
  SessionPtr s = make();
  // The kind is captured by value because the returned lambda outlives this parameter. The session
  // and the counter are captured by reference and must still exist when registerAction calls the
  // maker.
  auto maker = [&](int32_t kind) { return [&, kind] { return new TestAction(s.get(), kind, destroyed, true); }; };

  KavSession::AsyncAction *out = nullptr;
  EXPECT_EQ(s->registerAction(20, true, maker(20), &out), KavSession::statusNeedsLogin);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(s->registerAction(7, false, maker(7), &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->kind, 7);
  EXPECT_EQ(out->actionId, 107);
  EXPECT_TRUE(out->done.isSet()) << "a new action is not running";
  EXPECT_EQ(out->status, KavSession::statusError);
  // Busy comes before the login test.
  EXPECT_EQ(s->registerAction(7, true, maker(7), nullptr), KavSession::statusBusy);
  // Valid kinds run from 0 to 58, so -1 and 59 are the nearest values outside on either side.
  EXPECT_EQ(s->registerAction(-1, false, maker(0), nullptr), KavSession::statusBadArgument);
  EXPECT_EQ(s->registerAction(59, false, maker(0), nullptr), KavSession::statusBadArgument);

  KavSession::LoginState login;
  // A token alone, without a login name, is enough to count as logged in.
  login.token = "t";
  s->storeLogin(login);
  EXPECT_EQ(s->registerAction(20, true, maker(20), nullptr), 0u);
  // Kinds 7 and 20 are still held by the session. A refused call that made an action and dropped
  // it would have raised the count.
  EXPECT_EQ(destroyed.load(), 0) << "refused calls make no action";
}

TEST_F(SessionRegistry, ActionAnswerIsTheActionsOwn)
{
  std::atomic<int> destroyed{0};
  SessionPtr s = make();
  EXPECT_EQ(s->getActionAnswer(nullptr), nullptr);
  TestAction *a = add_action(*s, 3, destroyed, true, false);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->answer.parseText(R"({"status":"OK"})"));
  // The reference is a void pointer, so it must be made from an AsyncAction pointer, the type it
  // is cast back to; a pointer to the derived class need not hold the same address.
  void *reference = static_cast<KavSession::AsyncAction *>(a);
  IKavrel2Answer *answer = s->getActionAnswer(reference);
  ASSERT_EQ(answer, &a->answer);
  // A null key starts the walk at the first member, and nextMember writes that member's name back
  // through the pointer.
  const char *key = nullptr;
  IKavrel2AnswerValue *v = answer->nextMember(&key);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(key, "status");
  EXPECT_STREQ(v->getString(), "OK");
}

TEST_F(SessionRegistry, FinishReportsToTheCallbackOnce)
{
  struct Recorder : IKavrel2Cb
  {
    void onResult(int32_t id, void *action, int32_t status, void *result) override
    {
      ++calls;
      lastId = id;
      lastAction = action;
      lastStatus = status;
      lastResult = result;
    }
    int calls = 0;
    int32_t lastId = 0;
    void *lastAction = nullptr;
    int32_t lastStatus = 0;
    void *lastResult = nullptr;
  } recorder;
  struct Plain final : KavSession::AsyncAction
  {
    using AsyncAction::AsyncAction;
    // This stop ends nothing, so the test must set done itself before the session goes out of
    // scope, or stopAll would wait for the action until its limit.
    void stop() override {}
  };
  SessionPtr s = make();
  KavSession::AsyncAction *a = nullptr;
  // Kind 22 and id 26 differ on purpose: the callback must receive the id, not the kind.
  ASSERT_EQ(s->registerAction(22, false, [&] { return new Plain(s.get(), 22, 26, &recorder); }, &a), 0u);
  a->begin();
  EXPECT_FALSE(a->done.isSet());
  EXPECT_EQ(a->active.load(), 1);
  int payload = 0;
  a->finish(18, &payload);
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.lastId, 26);
  EXPECT_EQ(recorder.lastAction, static_cast<void *>(a));
  EXPECT_EQ(recorder.lastStatus, 18);
  EXPECT_EQ(recorder.lastResult, &payload);
  EXPECT_EQ(a->status, 18u);
  EXPECT_FALSE(a->done.isSet()) << "finish sets no event";
  a->done.set();
}

class SessionStopAll : public SessionTest
{
};

TEST_F(SessionStopAll, IdleSessionIsFreed)
{
  ErrorLogCapture log;
  // A raw pointer is used because stopAll frees the session; a SessionPtr would call it a second
  // time on freed memory.
  KavSession *s = kav_create_session("idle");
  s->stopAll(); // the leak check of the sanitizer build sees the rest
  for (const std::string &line : log.appCalls())
    EXPECT_EQ(line.find("Action"), std::string::npos) << line;
}

TEST_F(SessionStopAll, StopsRunningActionsAndWaitsForThem)
{
  ErrorLogCapture log;
  KavSession *s = kav_create_session(nullptr);
  std::atomic<int> destroyed{0};
  TestAction *running = add_action(*s, 3, destroyed, true, true);
  TestAction *ended = add_action(*s, 12, destroyed, true, false); // registered, never begun
  ASSERT_TRUE(running && ended);

  // Both actions are destroyed, but only the one that was begun is asked to stop and waited for.
  // Kind 12 never ran, so it leaves no log lines.
  s->stopAll();
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_EQ(lines_with(log, "Action 3 is active, stop it"), 1u);
  // The number of waiting lines depends on timing, so only a lower bound is checked.
  EXPECT_GE(lines_with(log, "Action 3 is still active, waiting more"), 1u);
  EXPECT_EQ(lines_with(log, "Action 12 is active, stop it"), 0u);
  EXPECT_EQ(lines_with(log, "Action 12 is still active, waiting more"), 0u);
}

TEST_F(SessionStopAll, GivesUpAfterItsBoundAndCanBeCalledAgain)
{
  // The limit is set before the session is created, since a session does not pick up later
  // settings.
  kav_session_settings().stopAllLimitMs = 300;
  ErrorLogCapture log;
  KavSession *s = kav_create_session(nullptr);
  std::atomic<int> destroyed{0};
  // With endOnStop false, a stop is counted and nothing else happens, so both actions outlast the
  // 300 ms limit.
  TestAction *hung = add_action(*s, 7, destroyed, false, true);
  TestAction *also = add_action(*s, 58, destroyed, false, true);
  ASSERT_TRUE(hung && also);

  const uint32_t start = kav_monotonic_ms();
  s->stopAll();
  EXPECT_GE(kav_monotonic_ms() - start, 300u);
  EXPECT_EQ(destroyed.load(), 0) << "nothing is freed under a running action";
  // The stop is sent once, not again with each round of waiting.
  EXPECT_EQ(hung->stops.load(), 1);
  EXPECT_TRUE(log.hasLine("Session stop gave up after 300 ms, actions still active: 7, 58"));
  EXPECT_EQ(s->getStateFlags(), 0u) << "the session is still there";

  // Once they end, a second stopAll collects them and the session.
  hung->done.set();
  also->done.set();
  s->stopAll();
  EXPECT_EQ(destroyed.load(), 2);
}
