// The init sequence of the real KelvarnDL over fixture resources: what it
// reads from "settings.blk", the file "config" names and "version.txt", the
// data mounts, the starter program, and what it never writes into its log.
#include "launcherTestSupport.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Starts the launcher in the bundle's folder, ends it once it is in its message loop and returns
// the text of all its logs. A launcher that stops by itself earlier is only waited for, so this
// also serves runs that fail with code 1. The logs of earlier runs in the same bundle are
// included, so a test that runs twice must remove them in between.
std::string run_and_log(TestBundle &b, const std::vector<std::string> &more = {}, int expected_code = 0)
{
  LauncherRun run = start_launcher(b.exe, b.args(more), b.dir.path);
  EXPECT_EQ(end_in_loop(run), expected_code);
  return b.allLogs();
}
} // namespace

TEST(LauncherInitRun, WithoutSettingsTheLauncherStopsWithExitCodeOne)
{
  TestBundle b;
  // The bundle's constructor always writes this file, so it has to be taken away afterwards.
  fs::remove(b.data + "/settings.blk");
  const std::string log = run_and_log(b, {}, 1);
  EXPECT_TRUE(has(log, "settings.blk not found")) << log;
  EXPECT_TRUE(has(log, "Couldn't init Launcher")) << log;
  EXPECT_TRUE(has(log, "Exit with code 1")) << log;
  EXPECT_FALSE(has(log, "Initializing Sciter")) << "no window without settings";
}

TEST(LauncherInitRun, WithoutAppIdTheIdIsADashAndTheReportKeepsItsName)
{
  TestBundle b("size:ip2=800,600\n");
  // The crash switch ends the launcher by itself, so its exit code is awaited directly and no
  // SIGTERM is sent.
  LauncherRun run = start_launcher(b.exe, b.args({"-crash_before_sciter"}), b.dir.path);
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_TRUE(has(b.allLogs(), "Launcher ID: -")) << b.allLogs();
  // The report is written by a separate program, which may still be at work when the launcher has
  // exited.
  ASSERT_TRUE(wait_until([&] { return b.reports().size() == 1; }));
  EXPECT_EQ(arg_after(report_args(b.reports()[0]), "--ProductName"), "Launcher");
}

TEST(LauncherInitRun, VersionFileTable)
{
  struct Case
  {
    const char *content; // null: no file
    // The line break is part of the match, so "1.2 beta" must be cut to "1.2" to pass. A file with
    // only blanks gives an empty version; only a missing file falls back to the executable's own
    // 1.0.3.79.
    const char *line;
  } cases[] = {
    {"1.2 beta\n", "Launcher version: 1.2\n"},
    {"3.4.5\n", "Launcher version: 3.4.5\n"},
    {" \t\n", "Launcher version: \n"},
    {nullptr, "Launcher version: 1.0.3.79\n"},
  };
  for (const Case &c : cases)
  {
    // A new bundle for each case keeps the version file and the logs of one case out of the next.
    TestBundle b;
    if (c.content)
      write_file(b.data + "/version.txt", c.content);
    const std::string log = run_and_log(b);
    EXPECT_TRUE(has(log, c.line)) << (c.content ? c.content : "(none)") << "\n" << log;
  }
}

TEST(LauncherInitRun, TheConfigFileGivesTheReleaseSuffixAndTheWebStatusSettings)
{
  // "releaseSuffix" holds the name of a key, not the suffix: the launcher looks up "channel" in
  // the file named by "config", finds "_beta" and turns "TheGame" into "TheGame_beta". The two
  // files give different ports, so 2222 in the log shows which one was used.
  TestBundle b("appIdMac:t=\"TheGame\"\nconfig:t=\"launcher.blk\"\nreleaseSuffix:t=\"channel\"\n"
               "kavnetwork{ webStatusPort:i=1111; }\n");
  write_file(b.resources + "/launcher.blk",
    "channel:t=\"_beta\"\nkavnetwork{ webStatusPort:i=2222; enableWebStatus:b=yes; }\n");
  const std::string log = run_and_log(b);
  // The expected path is resolved first, since the temporary folder may itself be reached through
  // a symbolic link.
  const std::string cfg = fs::canonical(b.resources).string() + "/launcher.blk";
  EXPECT_TRUE(has(log, "Launcher ID changed to TheGame_beta due to channel in " + cfg)) << log;
  EXPECT_TRUE(has(log, "Web status: port 2222, enabled 1, localhost only 1")) << log;
  // Started from these settings (the port may be taken on this machine),
  // and stopped before the downloader.
  EXPECT_TRUE(has(log, "StatWebServer: listening on 127.0.0.1:2222") ||
              has(log, "StatWebServer: couldn't listen on 127.0.0.1:2222")) << log;
  // A missing "stopped" line fails here too: find() then gives npos, the largest value, which is
  // less than nothing.
  EXPECT_LT(log.find("StatWebServer: stopped"), log.find("Stopping kavload...")) << log;
}

TEST(LauncherInitRun, KavnetworkInSettingsAloneKeepsTheDefaults)
{
  // There is no "config" key here. Had the block in the settings been used, the log would show
  // port 1111 and enabled 1.
  TestBundle b("appIdMac:t=\"TheGame\"\nkavnetwork{ webStatusPort:i=1111; enableWebStatus:b=yes; }\n");
  const std::string log = run_and_log(b);
  EXPECT_TRUE(has(log, "Web status: port 55444, enabled 0, localhost only 1")) << log;
  // Off by default: nothing listens.
  EXPECT_FALSE(has(log, "StatWebServer")) << log;
}

TEST(LauncherInitRun, AMissingOrEmptySuffixKeyLeavesTheId)
{
  // The first file lacks the key, the second has it with an empty value; both must leave "TheGame"
  // as it is.
  for (const char *config : {"other:t=\"x\"\n", "channel:t=\"\"\n"})
  {
    TestBundle b("appIdMac:t=\"TheGame\"\nconfig:t=\"launcher.blk\"\nreleaseSuffix:t=\"channel\"\n");
    write_file(b.resources + "/launcher.blk", config);
    const std::string log = run_and_log(b);
    EXPECT_FALSE(has(log, "Launcher ID changed")) << log;
  }
}

TEST(LauncherInitRun, TwoDataFoldersMountInOrderARelativeOneInsideTheResources)
{
  // Both folders hold a "version.txt", 1.0 in the data folder and 2.0 in "extra", so the logged
  // version tells which mount won. The arguments are spelled out because args() would always put
  // the data folder first.
  TestBundle b;
  write_file(b.data + "/version.txt", "1.0\n");
  fs::create_directories(b.resources + "/extra");
  write_file(b.resources + "/extra/version.txt", "2.0\n");
  // The later mount of a name replaces the earlier one.
  LauncherRun first = start_launcher(b.exe, {"-log_dir", b.logs, "-data", b.data, "-data", "extra", "-trust_external_folders"}, b.dir.path);
  ASSERT_EQ(end_in_loop(first), 0);
  EXPECT_TRUE(has(b.allLogs(), "Launcher version: 2.0\n")) << b.allLogs();
  // allLogs() joins every log file, so the first run's logs go before the second run is judged.
  for (const std::string &f : b.logFiles())
    fs::remove(f);
  // Only the order of the two folders differs from the first run, and with it the winner changes
  // from 2.0 to 1.0.
  LauncherRun second = start_launcher(b.exe, {"-log_dir", b.logs, "-data", "extra", "-data", b.data, "-trust_external_folders"}, b.dir.path);
  ASSERT_EQ(end_in_loop(second), 0);
  EXPECT_TRUE(has(b.allLogs(), "Launcher version: 1.0\n")) << b.allLogs();
}

TEST(LauncherInitRun, TheStarterGetsItsArgumentsAndALeftoverRequestGoes)
{
  TestBundle b;
  b.addStarter();
  write_file(b.macos + "/launcher_restart.rq", "left from an earlier run");
  const std::string log = run_and_log(b);
  // The starter is a process of its own and may write its log only after the launcher has ended.
  ASSERT_TRUE(wait_until([&] { return b.starterRuns().size() == 1; })) << log;
  // The first entry is the starter's own path as argv[0]. The version is the executable's own, as
  // this bundle has no "version.txt", and "-execpath" gets the bare file name.
  const std::vector<std::string> expected{b.macos + "/norvik_selfupdater", "-appid", "TheGame", "-localversion",
    "1.0.3.79", "-execpath", "KelvarnDL", "-notify_user_about_failure"};
  EXPECT_EQ(b.starterRuns()[0], expected);
  EXPECT_FALSE(fs::exists(b.macos + "/launcher_restart.rq"));
  EXPECT_FALSE(has(log, "Running with no startapp")) << log;
  EXPECT_TRUE(has(log, "Forked child process with pid ")) << log;
}

// The starter's log lives in the bundle and gets a block at every start:
// over many starts it keeps the last runs only, whatever an earlier log held.
TEST(LauncherInitRun, TheStarterLogKeepsTheLastRunsOnly)
{
  TestBundle b;
  const std::string starter = b.addStarter();
  const std::string logPath = b.macos + "/norvik_selfupdater.log";
  struct Case
  {
    const char *what;
    std::string earlier;
  };
  // The big log holds a line of 1 MiB, so keeping it whole would break the size limit below. The
  // cut one ends without a line break: a block simply appended would give "arg cutstart", and
  // starterRuns() would miss that start.
  const Case cases[] = {
    {"no earlier log", ""},
    {"a big earlier log", std::string(1 << 20, 'x') + "\nstart\narg old\nend\n"},
    {"an earlier log cut inside a block", "start\narg cut"},
  };
  constexpr int starts = 100;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    fs::remove(logPath);
    if (!c.earlier.empty())
      write_file(logPath, c.earlier);
    uintmax_t largest = 0;
    // The starter is run directly here, without the launcher, and the loop number as version makes
    // each run recognizable.
    for (int i = 0; i < starts; ++i)
    {
      LauncherRun run = start_launcher(starter, {"-appid", "TheGame", "-localversion", std::to_string(i)}, b.dir.path);
      ASSERT_EQ(run.exitCode(), 0);
      // The size is taken from the second start on, so the limit is not applied to what the first
      // start leaves of the earlier log.
      if (i > 0)
        largest = std::max(largest, fs::file_size(logPath));
    }
    EXPECT_LT(largest, 4096u);
    const std::vector<std::vector<std::string>> runs = b.starterRuns();
    ASSERT_FALSE(runs.empty());
    EXPECT_LE(runs.size(), 10u);
    // The newest block must be the last in the file, here the one with version "99".
    const std::vector<std::string> last{starter, "-appid", "TheGame", "-localversion", std::to_string(starts - 1)};
    EXPECT_EQ(runs.back(), last);
    // The empty suffix matches every name, so this looks at all files in the folder for a leftover
    // with a longer name than the log's.
    for (const std::string &f : b.files(b.macos, ""))
      EXPECT_EQ(f.find("norvik_selfupdater.log."), std::string::npos) << "staging left: " << f;
  }
}

TEST(LauncherInitRun, AnEmptyVersionKeepsItsEmptyArgument)
{
  TestBundle b;
  b.addStarter();
  // A file with only a line break gives an empty version. It must still be passed as an argument
  // of its own, or the starter would take "-execpath" for the version.
  write_file(b.data + "/version.txt", "\n");
  run_and_log(b);
  ASSERT_TRUE(wait_until([&] { return b.starterRuns().size() == 1; }));
  const std::vector<std::string> run = b.starterRuns()[0];
  // Eight as in a run with a version; the check also guards the indexing below.
  ASSERT_EQ(run.size(), 8u);
  EXPECT_EQ(run[3], "-localversion");
  EXPECT_EQ(run[4], "");
  EXPECT_EQ(run[5], "-execpath");
}

TEST(LauncherInitRun, AFailureMarkerMeansNoStarterThisTime)
{
  TestBundle b;
  const std::string starter = b.addStarter();
  write_file(b.macos + "/startapp.failed", "");
  const std::string log = run_and_log(b);
  EXPECT_TRUE(has(log, starter + " seems failed last time because " + b.macos + "/startapp.failed exist")) << log;
  // The marker is used up by this run, so it holds the starter back only once.
  EXPECT_FALSE(fs::exists(b.macos + "/startapp.failed"));
  EXPECT_TRUE(has(log, "Running with no startapp")) << log;
  // The launcher has exited: its whole log shows it never spawned one.
  EXPECT_FALSE(has(log, "Startapp command line")) << log;
  EXPECT_TRUE(b.starterRuns().empty());
}

TEST(LauncherInitRun, AMissingStarterIsSaid)
{
  TestBundle b;
  const std::string log = run_and_log(b);
  EXPECT_TRUE(has(log, b.macos + "/norvik_selfupdater doesn't exist")) << log;
  EXPECT_TRUE(has(log, "Running with no startapp")) << log;
}

TEST(LauncherInitRun, AStarterOthersMayChangeIsNotRun)
{
  // Each mode has one write bit beyond the owner's: 0775 lets the group write, 0757 everybody
  // else. Either one alone must be enough to refuse the starter.
  for (mode_t mode : {mode_t(0775), mode_t(0757)})
  {
    TestBundle b;
    const std::string starter = b.addStarter(true);
    chmod(starter.c_str(), mode);
    const std::string log = run_and_log(b);
    EXPECT_TRUE(has(log, "Running with no startapp")) << log;
    EXPECT_FALSE(has(log, "Startapp command line")) << log;
    EXPECT_TRUE(b.starterRuns().empty()) << std::oct << mode;
  }
}

TEST(LauncherInitRun, AStarterWithoutExecuteBitsIsMadeExecutable)
{
  TestBundle b;
  const std::string starter = b.addStarter(true);
  chmod(starter.c_str(), 0600);
  const std::string log = run_and_log(b);
  EXPECT_TRUE(has(log, "Set eXecutable " + starter)) << log;
  ASSERT_TRUE(wait_until([&] { return b.starterRuns().size() == 1; })) << log;
  struct stat st;
  ASSERT_EQ(stat(starter.c_str(), &st), 0);
  // Only the execute bits are added: 0600 with 0111 gives 0711, so group and others still can't
  // read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0711u);
}

TEST(LauncherInitRun, ALoginValueReachesNoLogLine)
{
  TestBundle b;
  b.addStarter();
  // The values are searched for in the whole log, not just in the line that lists the arguments;
  // with a starter in the bundle the run also goes through the steps that launch it. The option's
  // name stays readable and only the part after "=" is replaced.
  const std::string log = run_and_log(b, {"-login:x=secret", "-password:y=hunter2"});
  EXPECT_TRUE(has(log, "Command line argument: -login:x=<hidden>")) << log;
  EXPECT_FALSE(has(log, "secret")) << log;
  EXPECT_FALSE(has(log, "hunter2")) << log;
}
