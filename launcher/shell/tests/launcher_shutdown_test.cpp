// The end in order, through recording fakes of the services the shell
// calls, and the restart that replaces the process.
#include "launcherTestSupport.h"

#include "../../../client_sdk/downloader/testkit/kavdNullRoot.h"

#include <launcher/appPlatform.h>
#include <launcher/kavloadStatsd.h>
#include <launcher/launcherServices.h>
#include <launcher/launcherShutdown.h>
#include <launcher/launcherState.h>

#include <debug/tarsLogFiles.h>
#include <kav/kavFiles.h>
#include <kav/kavSession.h>
#include <kav/kavSessionInterfaces.h>
#include <kav/kavdLoaderApi.h>
#include <startup/tarsArgv.h>
#include <testing/logCapture.h>

namespace
{
// Every call is said in the log, so one capture holds the whole order.
class RecordingServices final : public ILauncherServices
{
public:
  void setHostsCaBundle(const KavPath &) override { logdbg("fake: CA bundle"); }
  void setGameBundleNames(const char *, const char *, const char *) override { logdbg("fake: bundle names"); }
  bool startScriptVm() override
  {
    logdbg("fake: script VM start");
    return true;
  }
  void shutdownScriptVm() override { logdbg("fake: script VM shutdown"); }
  void copyBundleResources() override { logdbg("fake: bundle resources"); }
  // Says nothing in the log, unlike the other calls here, so a start of Steam would not show up in
  // the compared order.
  bool startSteamApi() override { return true; }
  void shutdownSteamApi() override { logdbg("fake: Steam shutdown"); }
  void runPendingShellExecute() override { logdbg("fake: shell execute"); }
};

// The downloader root as the shutdown sees it: its release, with the
// watchdog's time-out at that moment.
class RecordingDownloader final : public KavdNullRoot
{
public:
  // Reads the watchdog through the shared state while the shutdown is still running, so the logged
  // line holds the values in force at the release and not those left at the end. The object
  // deletes itself, so it must come from new and nobody may touch it afterwards.
  void release() override
  {
    KavWatchdog *w = launcher_state().watchdog.load();
    logdbg("fake: downloader release, watchdog %u ms, handler %d", w ? w->timeoutMs.load() : 0u,
      w && w->terminateHandler.load() ? 1 : 0);
    delete this;
  }
};

// The texts of the lines that tell the order.
std::vector<std::string> order_of(const ErrorLogCapture &log)
{
  std::vector<std::string> out;
  // Other log lines are dropped. "Stopped in" loses the rest of its text, which changes from run
  // to run, while "Exit with code" stays whole so that the code is compared too.
  for (const ErrorLogCapture::Line &l : log.messages())
    if (l.text.rfind("fake: ", 0) == 0 || l.text == "Web-API session released" || l.text == "Stopping kavload..." ||
        l.text.rfind("Stopped in ", 0) == 0 || l.text.rfind("Exit with code", 0) == 0)
      out.push_back(l.text.rfind("Stopped in ", 0) == 0 ? "Stopped in" : l.text);
  return out;
}
} // namespace

TEST(LauncherShutdown, EverythingEndsInOrderUnderTheWatchdog)
{
  RecordingServices services;
  set_launcher_services(&services);
  LauncherState &state = launcher_state();
  state.steamStarted = true;
  state.exitCode = 0;
  state.session = kav_session_interface(kav_create_session(nullptr));
  state.downloader = new RecordingDownloader;
  KavWatchdog watchdog(30);
  // The state gets a bare pointer to a local object, so it has to be cleared before this test
  // returns.
  state.watchdog = &watchdog;
  UdpCollector collector{0};
  StatsdCollector c;
  c.port = collector.port();
  // Statsd is really started, towards a local port, so that finding it uninitialised afterwards
  // proves the shutdown stopped it.
  kavload_statsd().setCollector(c);
  ASSERT_TRUE(kavload_statsd().init("launcher", "unknown"));

  ErrorLogCapture log;
  launcher_shutdown();
  // The watchdog is seen twice: here with 60000 ms and a handler while the downloader is released,
  // and after the shutdown with its final time-out and no handler.
  const std::vector<std::string> expected{"fake: script VM shutdown", "fake: Steam shutdown",
    "Web-API session released", "fake: shell execute", "Stopping kavload...",
    "fake: downloader release, watchdog 60000 ms, handler 1", "Stopped in", "Exit with code 0"};
  EXPECT_EQ(order_of(log), expected);
  EXPECT_EQ(state.session, nullptr);
  EXPECT_EQ(state.downloader, nullptr);
  EXPECT_FALSE(kavload_statsd().isInitialized());
  EXPECT_EQ(watchdog.timeoutMs.load(), SHUTDOWN_FINAL_WATCHDOG_MS);
  EXPECT_EQ(watchdog.terminateHandler.load(), nullptr);
  // The launcher state and the services pointer outlive the test, so what points to its locals is
  // taken back.
  state.watchdog = nullptr;
  state.steamStarted = false;
  set_launcher_services(nullptr);
}

TEST(LauncherShutdown, ARestartLeavesThePendingShellExecuteAndSteamWhenNotStarted)
{
  RecordingServices services;
  set_launcher_services(&services);
  LauncherState &state = launcher_state();
  // This flag alone keeps "fake: shell execute" out of the order. The session and downloader lines
  // are missing because the state holds neither.
  state.restartAtExit = true;
  state.steamStarted = false;
  ErrorLogCapture log;
  launcher_shutdown();
  EXPECT_EQ(order_of(log),
    (std::vector<std::string>{"fake: script VM shutdown", "Stopping kavload...", "Stopped in", "Exit with code 0"}));
  state.restartAtExit = false;
  set_launcher_services(nullptr);
}

TEST(LauncherShutdown, ExitToApplyUpdateRemovesTheRequestAndAsksForARestart)
{
  KavPath request;
  get_startapp_paths(nullptr, nullptr, &request);
  write_file(request.str(), "from the starter");
  LauncherState &state = launcher_state();
  // A code other than 0 beforehand, so that the 0 checked below must come from the call.
  state.exitCode = 5;
  ErrorLogCapture log;
  exit_to_apply_update();
  EXPECT_FALSE(kav_path_exists(request));
  EXPECT_TRUE(log.hasText("Removed " + request.str() + " to let startapp restart Launcher after update"));
  EXPECT_TRUE(log.hasText("Exit to apply new Launcher update"));
  EXPECT_TRUE(state.restartAtExit);
  EXPECT_EQ(state.exitCode, 0);
  EXPECT_TRUE(mac_terminate_requested());
  state.restartAtExit = false;
}

TEST(LauncherStarterPaths, BesideTheExecutable)
{
  KavPath s, f, r;
  get_startapp_paths(&s, &f, &r);
  const KavPath folder = kav_module_path().parent();
  EXPECT_EQ(s, folder / "norvik_selfupdater");
  EXPECT_EQ(f, folder / "startapp.failed");
  EXPECT_EQ(r, folder / "launcher_restart.rq");
  // Each of the three results may be left out, even all at once; the call only has to return.
  get_startapp_paths(nullptr, nullptr, nullptr);
}

namespace
{
struct LauncherRestartDeathTest : testing::Test
{
  // In the threadsafe style the child runs the test program anew and builds this fixture again.
  // Both processes need the same folder, because the parent reads the files the child wrote.
  SharedTestDir dir{"LauncherRestart"};
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
} // namespace

namespace
{
void restart_as_echo(const std::string &log_path)
{
  const char *argv[] = {"KelvarnDL", "-login:x=secret", "two words", "-data", "x", "", nullptr};
  // The count of 6 includes the program name and the empty last argument, but not the closing
  // null.
  store_argv(6, const_cast<char **>(argv));
  // Opened before the restart, so that the line naming the new command goes into the file the
  // parent reads.
  start_debug_log(log_path.c_str());
  request_launcher_restart();
  // Replaced by the program, which exits 0; a failed start exits 1.
  launcher_restart_if_requested(KELVARN_PLATFORM_ECHO);
  // Reached only if the restart call returns; 9 matches neither expected exit code, so the test
  // then fails.
  _exit(9);
}
} // namespace

TEST_F(LauncherRestartDeathTest, TheNewProcessHasTheSameArgumentsAndTheLogNoSecret)
{
  const std::string echo_out = dir.file("echo.txt");
  // Handed down through the environment, which survives the replacement of the process, to tell
  // the echo program where to write.
  EnvScope out("KELVARN_ECHO_OUT", echo_out.c_str());
  EXPECT_EXIT(restart_as_echo(dir.path + "/restart.log"), testing::ExitedWithCode(0), "");
  std::istringstream echoed(read_file(echo_out));
  std::vector<std::string> args;
  // Cuts the four characters of "arg ", so "arg two words" gives "two words" and a bare "arg "
  // gives the empty argument.
  for (std::string line; std::getline(echoed, line);)
    if (line.rfind("arg ", 0) == 0)
      args.push_back(line.substr(4));
  EXPECT_EQ(args, (std::vector<std::string>{"-login:x=secret", "two words", "-data", "x", ""}));
  const std::string log = read_file(dir.path + "/restart.log");
  // The argument with a space is quoted, while the empty one adds no characters of its own, hence
  // the two spaces after x.
  EXPECT_NE(log.find(std::string("Trying to run new ") + KELVARN_PLATFORM_ECHO +
                     " -login:x=<hidden> 'two words' -data x  "),
    std::string::npos)
    << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(LauncherRestartDeathTest, AFailedRestartExitsOne)
{
  // The folder exists but the program does not, so the start itself fails. Exit code 1 comes from
  // inside the restart call, as a return from it would end in 9.
  EXPECT_EXIT(
    {
      request_launcher_restart();
      launcher_restart_if_requested((dir.path + "/no-such-program").c_str());
      _exit(9);
    },
    testing::ExitedWithCode(1), "");
}
