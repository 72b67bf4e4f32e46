// The update restart end to end: a launcher in its message loop whose
// scripts ask for exitToUpdateLauncher ends in order and is replaced by the
// real KelvarnDL of the bundle with the same arguments. The first instance
// is this test's own child (the scripts are a stand-in), the second the
// real executable in the same process.
#include "launcherTestSupport.h"

#include <launcher/appPlatform.h>
#include <launcher/appWindow.h>
#include <launcher/launcherMain.h>
#include <launcher/launcherShutdown.h>
#include <launcher/launcherState.h>
#include <launcher/mainThreadCalls.h>
#include <launcher/resourceMounts.h>
#include <ui/sciterLoader.h>

#include <osApiWrappers/tarsProcess.h>
#include <startup/tarsArgv.h>
#include <testing/logCapture.h>

#include <climits>

namespace
{
// Asks for the update restart at the first script update of the loop.
class UpdatingScripts final : public ILoopScripts
{
public:
  void scriptVmUpdate() override
  {
    if (!asked)
      exit_to_apply_update();
    asked = true;
  }
  void steamPostInit() override {}
  bool asked = false;
};

std::vector<std::string> process_arguments(int pid)
{
  return split_recorded_args(read_file("/proc/" + std::to_string(pid) + "/cmdline"));
}

std::string process_program(int pid)
{
  char path[PATH_MAX] = "";
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof(path) - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The child: the launcher's arguments saved as its entry would, the loop
// on the bundle's data, then the restart as launcher_run does it.
[[noreturn]] void run_first_instance(const TestBundle &b, std::vector<std::string> args)
{
  // Its log lines stay out of the test's output.
  ErrorLogCapture quiet;
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  store_argv(int(args.size()), argv.data());
  // Earlier tests of this program may have asked for an end already.
  reset_terminate_request();
  restart_main_thread_calls();
  init_main_thread_id();
  bind_sciter_library(std::filesystem::path(KELVARN_UI_LIBRARY).parent_path().string());
  ResourceMounts mounts(false, true);
  mounts.mountFolder("", KavPath(b.data));
  AppWindow window(mounts);
  LauncherState &state = launcher_state();
  state.skinFile = "main.html";
  state.windowWidth = 640;
  state.windowHeight = 480;
  state.runningWithoutStarter = true;
  UpdatingScripts scripts;
  set_loop_scripts(&scripts);
  run_launcher_after_init(window);
  set_loop_scripts(nullptr);
  launcher_restart_if_requested(b.exe.c_str());
  _exit(2);
}
} // namespace

TEST(LauncherRestartRun, AnUpdateExitIsFollowedByTheRealLauncherWithTheSameArguments)
{
  TestBundle b;
  const std::vector<std::string> args{b.exe, "-log_dir", b.logs, "-data", b.data, "-login:x=secret", "-trust_external_folders"};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
    run_first_instance(b, args);
  LauncherRun run;
  run.pid = pid;
  const std::string real = std::filesystem::canonical(b.exe).string();
  ASSERT_TRUE(wait_until([&] { return process_program(pid) == real && catches_sigterm(pid); }))
    << "the new instance did not reach its loop (" << process_program(pid) << ")";
  EXPECT_EQ(process_arguments(pid), args);
  EXPECT_EQ(end_in_loop(run), 0);
  const std::string log = b.allLogs();
  EXPECT_NE(log.find("Command line argument: -login:x=<hidden>"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("Message loop started"), std::string::npos) << log;
}
