// The host's start, calls by name, shutdown order, waits and reload.
#include "scriptHostTestSupport.h"

#include <eventbus/sqEventBus.h>
#include <testing/waitUntil.h>

#include <atomic>
#include <thread>

namespace
{
using scripthost::call_script_function;

// Having no entry script is a quiet outcome, not an error: the start returns false before a module
// manager or VM is left behind. The null manager is also what lets stop_test_host skip the
// shutdown after this test.
TEST_F(ScriptHostTest, WithoutScriptNutNothingStartsAndNothingIsLogged)
{
  mountFiles({{"other.nut", "return 1"}});
  ErrorLogCapture log;
  EXPECT_FALSE(scripthost::start_script_vm());
  EXPECT_EQ(scripthost::script_modules(), nullptr);
  EXPECT_EQ(scripthost::script_vm(), nullptr);
  EXPECT_TRUE(log.messages().empty());
}

// Unlike a missing script.nut, a script that throws leaves the manager and the VM standing
// although the start returns false. That is why globals can still be read below, and why TearDown
// has a host to shut down.
TEST_F(ScriptHostTest, AFailingScriptIsLoggedAndLeavesTheModulesInPlace)
{
  ErrorLogCapture log;
  EXPECT_FALSE(startWith("::before <- 1\nthrow \"broken entry\""));
  ASSERT_NE(scripthost::script_modules(), nullptr);
  const std::vector<std::string> lines = debugLines(log);
  // The failure line is followed directly by a line naming the script, so both positions are
  // checked against the end before the second one is read.
  auto it = std::find(lines.begin(), lines.end(), "Failed to run script.nut");
  ASSERT_NE(it, lines.end());
  ASSERT_NE(it + 1, lines.end());
  EXPECT_NE((it + 1)->find("script.nut"), std::string::npos) << *(it + 1);
  // The VM's error handler printed the error itself through the print hook.
  EXPECT_GE(lineCount(log, "broken entry"), 1);
  // What the script did before its throw stays in effect; nothing is rolled back.
  EXPECT_EQ(global("before"), "1");
  EXPECT_NE(scripthost::script_modules()->findNativeModule("app.window"), nullptr);
  EXPECT_NE(scripthost::script_modules()->findNativeModule("eventbus"), nullptr);
}

TEST_F(ScriptHostTest, AScriptErrorDuringALoginLogsNoneOfItsSecrets)
{
  ErrorLogCapture log;
  // The answer as it came (JSON text), parsed, and the form that was sent:
  // every way a login's secrets sit in a script's locals when it fails.
  EXPECT_FALSE(startWith(R"(
let { parse_json } = require("json")
let function onLogin(body) {
  local password = "hunter2-pass"
  local answer = parse_json(body)
  local session = { user = answer.user, reply = { token = answer.token } }
  local form = "login=ann@example.org&password=hunter2-form&remember=1"
  local texts = [body, "plain"]
  throw $"login failed for {answer.user}"
}
onLogin("{\"user\":\"ann\",\"token\":\"tok-9f8e7d\",\"jwt\":\"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.c2ln\"}")
)"));
  // Lines of all levels are joined here, not just the debug ones, so a secret logged as an error
  // or warning would be found too.
  std::string all;
  for (const auto &l : log.messages())
    all += l.text + "\n";
  // These checks prove that the error and the dump of the locals were really logged. Without them
  // an empty log would pass the search for secrets below.
  EXPECT_NE(all.find("login failed for ann"), std::string::npos) << all;
  EXPECT_NE(all.find("[answer] TABLE="), std::string::npos) << all;
  EXPECT_NE(all.find("user=\"ann\""), std::string::npos) << all;
  EXPECT_NE(all.find("[session] TABLE="), std::string::npos) << all;
  // "hunter2" covers both the password local and the form text, and "eyJ" both encoded JSON parts
  // of the jwt. The token has to be hidden in the raw body, in the parsed answer and one table
  // deeper in session.reply. The bare user name "ann" is allowed, as the checks above expect it.
  for (const char *secret : {"hunter2", "tok-9f8e7d", "eyJ", "ann@example.org"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}

TEST_F(ScriptHostTest, RequireGoesThroughTheLinkNameAndAMissingModuleSaysSo)
{
  // startWith later writes script.nut into this same folder and mounts it again, so the library
  // file and the entry script end up side by side.
  mountFiles({{"lib/util.nut", "return { answer = 42 }"}});
  ErrorLogCapture log;
  ASSERT_TRUE(startWith(R"(
::answer <- require("lib/util.nut").answer
::missing <- ""
try { require("nowhere.nut") } catch (e) { ::missing = e }
)"));
  EXPECT_EQ(global("answer"), "42");
  // The link name carries a further part after ".links/lib/util.nut.", so the start of the line
  // and its link text are matched separately instead of the whole line.
  bool linked = false;
  for (const std::string &l : debugLines(log))
    linked = linked || (l.rfind(".links/lib/util.nut.", 0) == 0 && l.find(" link to lib/util.nut") != std::string::npos);
  EXPECT_TRUE(linked);
  EXPECT_NE(global("missing").find("file manager: file nowhere.nut doesn't exist"), std::string::npos)
    << global("missing");
}

// The check runs at the top level of script.nut itself, so a module registered after the entry
// script would count as missing. The names are collected into one string, which makes a failure
// list all the absent modules at once.
TEST_F(ScriptHostTest, EveryModuleOfTheHostIsThereBeforeTheScriptRuns)
{
  ASSERT_TRUE(startWith(R"(
let names = ["math", "debug", "string", "system", "iostream", "io", "datetime", "tarsk.memtrace", "tarsk.debug",
  "tarsk.perf", "tarsk.time", "tarsk.math", "tarsk.iso8601", "tarsk.workcycle", "platform", "tarsk.localize",
  "regexp2", "utf8", "DataBlock", "tarsk.system", "json", "kavpfile_parse", "base64", "tarsk.http",
  "launcher.sciter", "app.window", "launcher.vendors", "eventbus", "frp"]
::missingModules <- ""
foreach (n in names)
  if (require_optional(n) == null)
    ::missingModules += n + " "
)"));
  EXPECT_EQ(global("missingModules"), "");
}

// The return value and `result` answer different questions. A function that throws still returns
// true, with `result` false. For an absent function the last argument decides: with false the call
// returns true and logs nothing, with true it returns false and logs the name. Null and empty
// names return false silently.
TEST_F(ScriptHostTest, CallScriptFunctionAnswers)
{
  ASSERT_TRUE(startWith(R"(
::yes <- function() { return true }
::no <- function() { return 0 }
::raises <- function() { throw "no way" }
::calls <- 0
::counted <- function() { ::calls++ }
)"));
  ErrorLogCapture log;
  EXPECT_FALSE(call_script_function("", nullptr, true));
  EXPECT_FALSE(call_script_function(nullptr, nullptr, true));
  EXPECT_TRUE(call_script_function("absent", nullptr, false));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_FALSE(call_script_function("absent", nullptr, true));
  EXPECT_TRUE(hasLine(log, "Script function \"absent\" not found"));

  struct Case
  {
    const char *name;
    bool expected;
  };
  for (const Case &c : {Case{"yes", true}, Case{"no", false}, Case{"raises", false}})
  {
    // Starting from the opposite of the expected value makes a call that never writes `result`
    // fail. For "no" it starts as true and must become false, since the script's 0 counts as
    // false.
    bool result = !c.expected;
    EXPECT_TRUE(call_script_function(c.name, &result, true)) << c.name;
    EXPECT_EQ(result, c.expected) << c.name;
  }
  EXPECT_TRUE(call_script_function("counted", nullptr, false));
  EXPECT_TRUE(call_script_function("raises", nullptr, false));
  EXPECT_EQ(global("calls"), "1");
}

TEST_F(ScriptHostTest, ShutdownLogsItsStepsInOrder)
{
  ASSERT_TRUE(startWith("::x <- 1"));
  ErrorLogCapture log;
  scripthost::shutdown_script_vm();
  const std::vector<std::string> expected = {"Stop active HTTP requests...", "Waiting for all script threads...",
    "Shutdowning active projects...", "Last queued script calls...", "FRP graph shutdown",
    "Shutdown script machine...", "Script shut down"};
  // Other lines may stand between the steps, so the log is first reduced to the known texts in
  // their logged order. A step that is missing, repeated or out of place then makes the two lists
  // differ.
  std::vector<std::string> seen;
  for (const std::string &l : debugLines(log))
    if (std::find(expected.begin(), expected.end(), l) != expected.end())
      seen.push_back(l);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(scripthost::script_modules(), nullptr);
  for (const std::string &l : debugLines(log))
    EXPECT_EQ(l.find("waitable"), std::string::npos) << l;
}

TEST_F(ScriptHostTest, ShutdownWaitsForUnsetEventsWhileTheQueueDrains)
{
  ASSERT_TRUE(startWith("::ran <- 0\n::tick <- function() { ::ran++ }"));
  KavEvent *a = scripthost::add_waitable_event();
  KavEvent *b = scripthost::add_waitable_event();
  // The function is looked up here, on the main thread and while the VM still runs; the worker
  // just moves the finished reference into its callback.
  ScriptFuncRef tick = rootFunction("tick");

  // The worker posts a callback once the shutdown waits, and sets the
  // events only once the main thread has run it and looked at them again:
  // the shutdown has to drain while it waits.
  ErrorLogCapture log;
  std::atomic<bool> drained{false};
  std::thread worker([&] {
    EXPECT_TRUE(wait_until([&] { return hasLine(log, "Waiting for 2 waitable events..."); }));
    script_cb_queue.post(new ScriptCbOwnerVoid(std::move(tick)));
    EXPECT_TRUE(wait_until([] { return script_cb_queue.size() == 0; }));
    drained = true;
    // The count is sampled after the drain and must then grow, for example from 3 to 4, which
    // proves that the shutdown went back to looking at the events after running the callback.
    const int looked = lineCount(log, "Waitable event #1 has still not occurred");
    EXPECT_TRUE(wait_until([&] { return lineCount(log, "Waitable event #1 has still not occurred") > looked; }));
    a->set();
    b->set();
  });
  scripthost::shutdown_script_vm();
  // The worker uses the log, the flag and the events by reference, so it has to end before they
  // are read here or go out of scope.
  worker.join();
  EXPECT_TRUE(drained);
  EXPECT_TRUE(hasLine(log, "Waiting for 2 waitable events..."));
  EXPECT_GE(lineCount(log, "Waitable event #0 has still not occurred"), 2);
  EXPECT_GE(lineCount(log, "Waitable event #1 has still not occurred"), 2);
  EXPECT_TRUE(hasLine(log, "All waitable events occured"));
  // A wait that ends with its events set empties the list. The next test shows the other case,
  // where nothing had to be waited for and the entries stay.
  EXPECT_EQ(scripthost::waitable_event_count(), 0u);
}

TEST_F(ScriptHostTest, EventsAlreadySetAreNotWaitedForAndStayListed)
{
  ASSERT_TRUE(startWith("::x <- 1"));
  scripthost::add_waitable_event()->set();
  scripthost::add_waitable_event()->set();
  // The count is taken from the list rather than assumed to be 2, so entries that were there
  // before do not matter.
  const size_t listed = scripthost::waitable_event_count();
  ErrorLogCapture log;
  scripthost::shutdown_script_vm();
  EXPECT_EQ(lineCount(log, "waitable events..."), 0);
  EXPECT_EQ(scripthost::waitable_event_count(), listed);
}

TEST_F(ScriptHostTest, AnEventNeverSetEndsTheWaitAtItsBound)
{
  ASSERT_TRUE(startWith("::x <- 1"));
  scripthost::script_host_settings().waitableEventsWaitMs = 900;
  KavEvent *never = scripthost::add_waitable_event();
  // A watchdog of 300 ms ends this process unless the wait feeds it.
  KavWatchdog dog(1);
  // The 900 ms wait is three times this limit, so a wait that did not feed the watchdog could not
  // reach its end.
  dog.timeoutMs = 300;
  dog.start();
  launcher_state().watchdog = &dog;
  ErrorLogCapture log;
  const uint32_t started = kav_monotonic_ms();
  scripthost::shutdown_script_vm();
  // Unsigned subtraction stays right even if the 32-bit counter wraps: from 0xFFFFFF00 to 0x300
  // gives 0x400, which is 1024 ms.
  const uint32_t took = kav_monotonic_ms() - started;
  // The global pointer is cleared before the local watchdog goes out of scope, or it would dangle.
  launcher_state().watchdog = nullptr;
  EXPECT_FALSE(dog.hasFired());
  EXPECT_GE(took, 900u);
  // The upper limit lies below the fixture's default wait of 5000 ms, so passing it shows that the
  // 900 ms set above was the bound in use.
  EXPECT_LT(took, 3000u);
  EXPECT_GE(lineCount(log, "1 waitable events still not occurred after 900 ms, going on"), 1);
  EXPECT_EQ(lineCount(log, "All waitable events occured"), 0);
  EXPECT_TRUE(hasLine(log, "Script shut down"));
  // Still listed: a late request may set it. Set now, it no longer holds
  // up the shutdowns of the later tests.
  never->set();
}

TEST_F(ScriptHostTest, QueuedCallsRunAtTheLastStepAndLaterPostsAreRefused)
{
  ASSERT_TRUE(startWith("::tick <- function() { print(\"tick ran\") }"));
  script_cb_queue.post(new ScriptCbOwnerVoid(rootFunction("tick")));
  script_cb_queue.post(new ScriptCbOwnerVoid(rootFunction("tick")));
  ErrorLogCapture log;
  scripthost::shutdown_script_vm();
  const std::vector<std::string> lines = debugLines(log);
  auto last = std::find(lines.begin(), lines.end(), "Last queued script calls...");
  auto frp = std::find(lines.begin(), lines.end(), "FRP graph shutdown");
  ASSERT_NE(last, lines.end());
  ASSERT_NE(frp, lines.end());
  // The calls were queued before the shutdown began, yet neither may run in the earlier steps;
  // both belong between this step and the end of the FRP graph.
  EXPECT_EQ(std::count(lines.begin(), last, "tick ran"), 0);
  EXPECT_EQ(std::count(last, frp, "tick ran"), 2);
  ErrorLogCapture later;
  // An empty reference is enough, because the queue refuses the post. stop_test_host activates the
  // queue again for the next test.
  script_cb_queue.post(new ScriptCbOwnerVoid(ScriptFuncRef()));
  EXPECT_TRUE(hasLine(later, "Attempt to post script CB into inactive queue"));
}

TEST_F(ScriptHostTest, ReloadDropsQueuedCallbacksAndTellsTheNewScripts)
{
  mountFiles({{"script.nut", R"(
::ran <- 0
::tick <- function() { ::ran++ }
::told <- ""
::onWindowCreated <- function() { ::told += "created;" }
let { eventbus_subscribe } = require("eventbus")
eventbus_subscribe("onInitComplete", function(_) { ::told += "init event;" })
::onInitComplete <- function() { ::told += "init call;" }
)"}});
  ASSERT_TRUE(scripthost::start_script_vm());
  script_cb_queue.post(new ScriptCbOwnerVoid(rootFunction("tick")));
  scripthost::reload_script_vm();
  ASSERT_NE(scripthost::script_vm(), nullptr);
  scripthost::script_vm_update();
  EXPECT_EQ(global("ran"), "0");
  // The new scripts get the window call by name, then the init event through the event bus. The
  // root function onInitComplete is not called as well, or "init call;" would follow.
  EXPECT_EQ(global("told"), "created;init event;");
  EXPECT_EQ(script_cb_queue.size(), 0u);
  // After a plain shutdown the queue refuses posts; a reload must leave it open and the stop event
  // unset, so the new scripts can work.
  EXPECT_TRUE(script_cb_queue.isActive());
  EXPECT_FALSE(scripthost::script_stop_event().isSet());
}

TEST_F(ScriptHostTest, ThePrintHookWritesOneLineAndIgnoresALoneLineFeed)
{
  ErrorLogCapture printed;
  ASSERT_TRUE(startWith("print(\"from the script\")"));
  EXPECT_TRUE(hasLine(printed, "from the script"));
  ErrorLogCapture log;
  scripthost::script_print_hook(scripthost::script_vm(), "\n");
  EXPECT_TRUE(log.messages().empty());
  scripthost::script_print_hook(scripthost::script_vm(), "value %d of %s", 5, "five");
  EXPECT_TRUE(hasLine(log, "value 5 of five"));
}
} // namespace

namespace
{
TEST_F(ScriptHostTest, TheAnalyserChecksASkinScriptWithItsNameListsAndConfiguration)
{
  // The switch, the configuration path and the file itself are in place before startWith, because
  // the script is analysed while the host starts.
  scripthost::script_host_settings().staticAnalysis = true;
  scripthost::script_host_settings().analyzerConfigPath = dir + "/analyzer.cfg";
  write_file(dir + "/analyzer.cfg", "forbidden_function = dangerous\n");
  ErrorLogCapture log;
  ASSERT_TRUE(startWith(R"(function isReady(...) { return true }
let obj = { dangerous = @(_) null }
isReady()
::kept <- obj.dangerous(1)
)")) << ::testing::PrintToString(debugLines(log));
  // The findings are just logged and do not stop the script, so the start above still succeeds.
  // This one comes from the bare isReady() call that drops its result; the next comes from the
  // name listed in analyzer.cfg.
  EXPECT_GE(lineCount(log, "w238 (named-like-should-return) Function name 'isReady' implies a return value, but its "
                           "result is never used."),
    1);
  EXPECT_GE(lineCount(log, "w278 (forbidden-function) It is forbidden to call 'dangerous' function."), 1);
}

// SetUp resets the host settings, so the switch turned on by the previous test is back at its
// default here. The same unused isReady() call then yields no finding.
TEST_F(ScriptHostTest, WithoutTheAnalyserSwitchNoModuleIsAnalysed)
{
  ErrorLogCapture log;
  ASSERT_TRUE(startWith("function isReady(...) { return true }\nisReady()\n"));
  EXPECT_EQ(lineCount(log, "w238"), 0);
}
} // namespace
