// checkGameVersion against the web-API HTTPS stand-in as manifest master:
// the answer the script function gets for a missing, equal, differing or
// refused version, what is never called, the periodic thread that raises
// launcherRestartNeeded, a stalled check that a stop ends (also the
// periodic thread's, through the script thread pool) and an answer that
// comes while the scripts stop.
#include "kavdownloadMasterSupport.h"
#include "../kavdownloadNatives.h"
#include "../../mainLoop/tests/manualClock.h"

#include <launcher/scriptCall.h>
#include <launcher/scriptHost.h>
#include <testing/waitUntil.h>

#include <chrono>
#include <thread>

namespace
{
constexpr const char *kVersionAsk = "/kavitem/get_version.php";
}

class GameVersionCheckTest : public KavdownloadMasterTest
{
protected:
  void SetUp() override
  {
    KavdownloadMasterTest::SetUp();
    launcher_state().launcherRestartNeeded = false;
  }
  void TearDown() override
  {
    launcher_state().launcherRestartNeeded = false;
    KavdownloadMasterTest::TearDown();
  }
  std::string check(const std::string &tag = "", int period = 0)
  {
    return kd("return kd.checkGameVersion(\"" + game + "\", \"alpha\", \"" + tag + "\", check, " +
              std::to_string(period) + ")");
  }
  // The main loop until the script heard `count` answers (or 10 s).
  std::string answers(size_t count = 1)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
      pump();
      const std::string seen = global("log");
      size_t n = 0;
      for (size_t at = seen.find(';'); at != std::string::npos; at = seen.find(';', at + 1))
        n++;
      if (n >= count)
        return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return global("log");
  }
};

TEST_F(GameVersionCheckTest, AMissingManifestIsAnUpdate)
{
  ErrorLogCapture capture;
  EXPECT_EQ(check(), "null");
  EXPECT_EQ(answers(), "ctrue;");
  EXPECT_TRUE(hasLine(capture, manifestPath + " not found"));
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(GameVersionCheckTest, TheMastersAnswerComparedWithTheInstalledVersion)
{
  install("1.2.3");
  struct Case
  {
    const char *master;
    const char *heard;
  };
  const Case cases[] = {
    {"1.2.3", "cfalse;"},
    {"1.2.4", "ctrue;"},
    {"1.0", "ctrue;"},
    {"FORBIDDEN", "cfalse;"},
  };
  for (const Case &c : cases)
  {
    server().script(kVersionAsk, c.master);
    run("::log <- \"\"");
    EXPECT_EQ(check(), "null");
    EXPECT_EQ(answers(), c.heard) << c.master;
  }
  // The tag goes to the master; an empty one is none.
  server().reset();
  server().script(kVersionAsk, "1.2.3");
  run("::log <- \"\"");
  check("beta");
  EXPECT_EQ(answers(), "cfalse;");
  run("::log <- \"\"");
  check("");
  EXPECT_EQ(answers(), "cfalse;");
  const std::vector<WebApiRequest> seen = server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].fields.at("proj"), "alpha");
  EXPECT_EQ(seen[0].fields.at("tag"), "beta");
  EXPECT_EQ(seen[1].fields.count("tag") ? seen[1].fields.at("tag") : "", "");
}

TEST_F(GameVersionCheckTest, MissingTextsOrCallbackAskNothing)
{
  install("1.2.3");
  server().script(kVersionAsk, "9");
  EXPECT_EQ(kd("return kd.checkGameVersion(\"\", \"alpha\", \"\", check, 0)"), "null");
  EXPECT_EQ(kd("return kd.checkGameVersion(\"" + game + "\", \"\", \"\", check, 0)"), "null");
  EXPECT_EQ(kd("return kd.checkGameVersion(\"" + game + "\", \"alpha\", \"\", null, 0)"), "null");
  EXPECT_EQ(script_cb_queue.size(), 0u);
  // A whole check asked after them is the only one the master and the
  // script hear.
  EXPECT_EQ(check(), "null");
  EXPECT_EQ(answers(), "ctrue;");
  ASSERT_EQ(server().requests().size(), 1u);
  EXPECT_EQ(server().requests()[0].fields.at("proj"), "alpha");
}

TEST_F(GameVersionCheckTest, ARefusedRequestTellsNobody)
{
  // Without a session nothing can start: no answer, and no waiter hangs.
  install("1.2.3");
  launcher_state().session = nullptr;
  EXPECT_EQ(check(), "null");
  EXPECT_EQ(kavdownload::check_game_update(game, "alpha", "", nullptr, nullptr), -1);
  // The refusal freed the answer before returning: nothing is queued for
  // the script, now or later.
  EXPECT_EQ(script_cb_queue.size(), 0u);
  pump();
  EXPECT_EQ(global("log"), "");
  launcher_state().session = session;
}

TEST_F(GameVersionCheckTest, AWaitedCheckAnswersOrEndsOnItsStop)
{
  install("1.2.3");
  // Without a call, the wait gives the answer.
  server().script(kVersionAsk, "2.0");
  EXPECT_EQ(kavdownload::check_game_update(game, "alpha", "", nullptr, nullptr), 1);
  server().script(kVersionAsk, "1.2.3");
  EXPECT_EQ(kavdownload::check_game_update(game, "alpha", "", nullptr, nullptr), 0);

  // A stalled master: the caller's stop, or the script VM's, ends the wait
  // long before the answer (the request goes on, its completion kept alive).
  KavEvent own;
  for (KavEvent *stop : {&own, &scripthost::script_stop_event()})
  {
    server().script(kVersionAsk, WebApiAnswer{"2.0", 200, 1500});
    // The stop comes once the question waits at the master.
    const size_t asked = server().requests().size();
    std::thread stopper([stop, asked] {
      EXPECT_TRUE(server().waitRequests(asked + 1, 5000));
      stop->set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kavdownload::check_game_update(game, "alpha", "", nullptr, &own), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
    stopper.join();
    stop->reset();
    // The late answer reaches a completion whose waiter has gone; the
    // session refuses (-1) another check of this kind until it has ended,
    // then answers one at once.
    server().script(kVersionAsk, "1.2.3");
    EXPECT_TRUE(wait_until([&] { return kavdownload::check_game_update(game, "alpha", "", nullptr, nullptr) != -1; }))
      << "the stalled request never ended";
  }
}

// The thread's period runs on the launcher clock, moved here by hand.
TEST_F(GameVersionCheckTest, PeriodicCheckRaisesTheRestartFlagOnce)
{
  ManualLauncherClock clock;
  install("1.2.3");
  server().script(kVersionAsk, "1.2.3");
  EXPECT_EQ(check("", 1), "null");
  EXPECT_EQ(answers(), "cfalse;");
  // A second period starts no second thread (only one of that name runs).
  EXPECT_EQ(check("", 1), "null");
  EXPECT_EQ(answers(2), "cfalse;cfalse;");
  ASSERT_TRUE(server().waitRequests(2, 5000));
  // The thread asks once each second while the versions agree.
  for (size_t asked = 3; asked <= 4; asked++)
  {
    clock.advance(1000);
    ASSERT_TRUE(server().waitRequests(asked, 5000)) << asked;
  }
  EXPECT_FALSE(launcher_state().launcherRestartNeeded);
  ErrorLogCapture capture;
  server().script(kVersionAsk, "1.3");
  clock.advance(1000);
  ASSERT_TRUE(wait_until([] { return bool(launcher_state().launcherRestartNeeded); }, 5000));
  // Then it ends without another question.
  const size_t asked = server().requests().size();
  ASSERT_TRUE(wait_until([&] { return hasLine(capture, "Version of alpha changed: restart needed, periodic check ends"); }, 5000))
    << capture.allText();
  EXPECT_EQ(server().requests().size(), asked);
  EXPECT_EQ(asked, 5u);
}

TEST_F(GameVersionCheckTest, APeriodicCheckStalledAtShutdownEndsWithinThePoolsStop)
{
  ManualLauncherClock clock;
  install("1.2.3");
  // The master holds its answer far longer than the pool waits.
  server().script(kVersionAsk, WebApiAnswer{"2.0", 200, 4000});
  KavThreadPool &pool = scripthost::script_thread_pool();
  KavBetterThread *checker = kavdownload::make_version_checker(game, "alpha", "", 1);
  ASSERT_TRUE(pool.add(checker));
  // Its first check, a second later, waits on the master.
  clock.advance(1000);
  ASSERT_TRUE(server().waitRequests(1, 5000));
  ErrorLogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  pool.stopAll(scripthost::script_host_settings().scriptThreadsWaitMs);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(capture.count("is still running"), 0) << capture.allText();
  EXPECT_FALSE(pool.contains(checker)) << "a done thread is deleted by the stop";
  EXPECT_FALSE(launcher_state().launcherRestartNeeded);
}

TEST_F(GameVersionCheckTest, AnAnswerDuringTheScriptsStopCallsNothingAndLetsTheFunctionGo)
{
  install("1.2.3");
  server().script(kVersionAsk, WebApiAnswer{"2.0", 200, 800});
  EXPECT_EQ(check(), "null");
  ASSERT_TRUE(server().waitRequests(1, 5000));
  scripthost::script_stop_event().set();
  // The request thread hands the function back to the queue to be freed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (script_cb_queue.size() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  scripthost::script_stop_event().reset();
  EXPECT_EQ(script_cb_queue.size(), 1u);
  pump();
  EXPECT_EQ(global("log"), "") << "the script function is not called";
  EXPECT_EQ(script_cb_queue.size(), 0u);
}
