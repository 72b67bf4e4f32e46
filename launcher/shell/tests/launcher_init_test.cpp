// Pieces of the init sequence inside one process: the version text, the
// remount of the data folders and the restart poll timer.
#include <launcher/launcherClock.h>
#include <launcher/launcherInit.h>
#include <launcher/launcherShutdown.h>
#include <launcher/launcherState.h>
#include <launcher/resourceMounts.h>

#include <osApiWrappers/tarsProcess.h>
#include <testing/envScope.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

TEST(LauncherVersionText, UpToTheFirstWhiteSpace)
{
  struct Case
  {
    std::string text, version;
  } cases[] = {
    {"1.2 beta\n", "1.2"},
    {"1.2\n", "1.2"},
    {"1.2", "1.2"},
    {"1.2\tx", "1.2"},
    {"1.2\r\n", "1.2"},
    {" 1.2", ""},
    {" \t\n", ""},
    {"", ""},
    {std::string("1.2\0junk", 8), "1.2"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(launcher_version_from_text(c.text.data(), c.text.size()), c.version) << c.text;
}

TEST(LauncherRemount, TheDataFoldersOfTheStartAgainAfterEverythingWent)
{
  EnvScope headless("KELVARN_HEADLESS", "1");
  init_main_thread_id();
  // The launcher started with -trust_external_folders, as every test and
  // the demo that gives a data folder is.
  install_launcher_resource_prompt(true);
  TempDir first, second;
  write_file(first.file("settings.blk"), "a:i=1\n");
  write_file(second.file("version.txt"), "2.0\n");
  LauncherState &state = launcher_state();
  state.dataFolders = {KavPath(first.path)};
  ResourceMounts &mounts = get_resource_mounts();
  ErrorLogCapture log;
  remount_launcher_data();
  EXPECT_NE(mounts.openFile("settings.blk"), nullptr);
  state.dataFolders = {KavPath(second.path)};
  remount_launcher_data();
  EXPECT_EQ(mounts.openFile("settings.blk"), nullptr) << "unmounted first";
  EXPECT_NE(mounts.openFile("version.txt"), nullptr);
  state.dataFolders.clear();
  mounts.clear();
}

TEST(LauncherRestartPoll, OnlyWithTheStarter)
{
  LauncherState &state = launcher_state();
  LauncherPeriod without, with;
  state.runningWithoutStarter = true;
  start_restart_poll(without);
  EXPECT_FALSE(without.running());
  state.runningWithoutStarter = false;
  start_restart_poll(with);
  EXPECT_EQ(with.period(), 3000u);
}
