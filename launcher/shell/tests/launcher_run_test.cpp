// The real KelvarnDL started from a bundle laid out in a temporary folder:
// its working folder, its argv[0], its log, and what a forced crash does.
#include "launcherTestSupport.h"

#include <regex>

namespace fs = std::filesystem;

namespace
{

std::string real(const std::string &path) { return fs::canonical(path).string(); }
} // namespace

TEST(LauncherRun, FromItsBundleWithoutRootdirItWorksInTheGameFolderAndLogsByDate)
{
  TestBundle b;
  LauncherRun run = start_launcher(b.exe, b.args(), b.dir.path);
  ASSERT_EQ(end_in_loop(run), 0);
  const std::vector<std::string> logs = b.logFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(fs::path(logs[0]).filename().string(), LOG_NAME)) << logs[0];
  const std::string text = read_file(logs[0]);
  EXPECT_NE(text.find("Working folder " + real(b.game)), std::string::npos) << text;
  EXPECT_NE(text.find("Log path " + logs[0]), std::string::npos) << text;
  EXPECT_EQ(text.find("module argv[0]="), std::string::npos) << "argv[0] was the real path already";
}

TEST(LauncherRun, RootdirChoosesTheWorkingFolder)
{
  TestBundle b;
  const std::string root = b.dir.file("elsewhere");
  fs::create_directories(root);
  LauncherRun run = start_launcher(b.exe, b.args({"-rootdir", root}), b.dir.path);
  ASSERT_EQ(end_in_loop(run), 0);
  EXPECT_NE(b.allLogs().find("Working folder " + real(root) + "\n"), std::string::npos) << b.allLogs();
}

TEST(LauncherRun, ALinkAsArgv0IsReplacedByTheRealPath)
{
  TestBundle b;
  const std::string link = b.dir.file("launcher-link");
  fs::create_symlink(b.exe, link);
  LauncherRun run = start_launcher(link, b.args(), b.dir.path, "launcher-link");
  ASSERT_EQ(end_in_loop(run), 0);
  const std::string text = b.allLogs();
  EXPECT_NE(text.find("module argv[0]=launcher-link -> " + real(b.exe)), std::string::npos) << text;
  // The resolved path leads into the bundle, not beside the link.
  EXPECT_NE(text.find("Working folder " + real(b.game)), std::string::npos) << text;
}

TEST(LauncherRun, AnUncreatableLogFolderDoesNotStopTheStart)
{
  TestBundle b;
  const std::string file = b.dir.file("plain");
  write_file(file, "not a folder");
  LauncherRun run = start_launcher(b.exe, {"-log_dir", file + "/logs", "-data", b.data, "-trust_external_folders"}, b.dir.path);
  EXPECT_EQ(end_in_loop(run), 0);
  EXPECT_FALSE(fs::exists(file + "/logs"));
}

namespace
{
// The collector on a free port that "settings.blk" names.
struct CrashRun : testing::Test
{
  UdpCollector collector{0};
  TestBundle b{"appIdMac:t=\"TheGame\"\nstatsdPort:i=" + std::to_string(collector.port()) + "\n"};

  std::vector<std::string> firstReport()
  {
    std::vector<std::string> reports = b.reports();
    return reports.empty() ? std::vector<std::string>{} : report_args(reports[0]);
  }
  // The "crash" lines among the metrics that reached the collector.
  std::vector<std::string> crashLines()
  {
    std::vector<std::string> crashes;
    for (const std::string &line : collector.receiveAll(2000))
      if (line.rfind("crash,", 0) == 0)
        crashes.push_back(line);
    return crashes;
  }
};

const std::string CRASH_LINE =
  "crash,env=production,circuit=production,application=launcher,project=unknown,platform=mac,host=host_client:1|c";
} // namespace

TEST_F(CrashRun, QuietLauncherReportsSendsCrashStartsANewInstanceAndExitsOne)
{
  ASSERT_TRUE(collector.ready());
  LauncherRun run = start_launcher(b.exe, b.args({"-crash_before_sciter", "-quiet"}), b.dir.path);
  EXPECT_EQ(run.exitCode(), 1);
  // The new instance crashes the same way; started by a crash before its
  // start-up was complete, it does not start a third.
  // The second instance's handler said so before it exited.
  ASSERT_TRUE(wait_until([&] { return b.reports().size() >= 2 && log_has(b.allLogs(), "no relaunch after the crash: "); }))
    << b.allLogs();
  EXPECT_EQ(log_count(b.allLogs(), "relaunching after the crash: "), 1u) << b.allLogs();
  EXPECT_EQ(b.reports().size(), 2u);
  EXPECT_EQ(b.logFiles().size(), 2u);
  EXPECT_EQ(b.files(b.logs, ".dmp").size(), 2u);

  const std::vector<std::string> args = firstReport();
  EXPECT_EQ(args.at(0), real(b.game) + "/bpreport");
  // Read from "settings.blk" before the crash.
  EXPECT_EQ(arg_after(args, "--ProductName"), "TheGame");
  EXPECT_EQ(arg_after(args, "--Version"), "1.0.3.79");
  EXPECT_EQ(arg_after(args, "--useragent"), "KLV");
  EXPECT_EQ(arg_after(args, "--crashtype"), "Exception");
  EXPECT_EQ(arg_after(args, "--lang"), "en-US");
  EXPECT_EQ(arg_after(args, "--silent"), "1");
  EXPECT_EQ(arg_after(args, "--Hang"), "0");
  EXPECT_EQ(arg_after(args, "--D3DDriver"), "<Unknown>");
  EXPECT_EQ(fs::path(arg_after(args, "--dump_dir")), fs::path(b.logs + "/"));
  EXPECT_TRUE(fs::exists(b.logs + "/" + arg_after(args, "--dump_id") + ".dmp"));
  EXPECT_EQ(fs::path(arg_after(args, "--log")).parent_path(), fs::path(b.logs));

  EXPECT_EQ(crashLines(), std::vector<std::string>(2, CRASH_LINE));
}

TEST_F(CrashRun, LauncherWithAnInterfaceReportsAndExitsOneWithoutRestarting)
{
  ASSERT_TRUE(collector.ready());
  LauncherRun run = start_launcher(b.exe, b.args({"-crash_before_sciter"}), b.dir.path);
  EXPECT_EQ(run.exitCode(), 1);
  ASSERT_TRUE(wait_until([&] { return b.reports().size() == 1; }));
  // The reporter was shown: the handler decided against another instance.
  EXPECT_TRUE(log_has(b.allLogs(), "no relaunch after the crash: ")) << b.allLogs();
  EXPECT_FALSE(log_has(b.allLogs(), "relaunching after the crash: ")) << b.allLogs();
  EXPECT_EQ(b.reports().size(), 1u);
  EXPECT_EQ(b.logFiles().size(), 1u);
  EXPECT_EQ(arg_after(firstReport(), "--silent"), "0");
  EXPECT_EQ(crashLines(), std::vector<std::string>(1, CRASH_LINE));
}

// Once statsd runs with the settings' project, the crash line names it.
TEST(CrashRunWithProject, TheCrashLineNamesTheStatProject)
{
  UdpCollector collector{0};
  ASSERT_TRUE(collector.ready());
  TestBundle b{"appIdMac:t=\"TheGame\"\nstatProject:t=\"theproject\"\nstatsdPort:i=" +
               std::to_string(collector.port()) + "\n"};
  LauncherRun run = start_launcher(b.exe, b.args({"-crash_before_sciter"}), b.dir.path);
  EXPECT_EQ(run.exitCode(), 1);
  std::vector<std::string> crashes;
  for (const std::string &line : collector.receiveAll(2000))
    if (line.rfind("crash,", 0) == 0)
      crashes.push_back(line);
  EXPECT_EQ(crashes, std::vector<std::string>{"crash,env=production,circuit=production,application=launcher,"
                                              "project=theproject,platform=mac,host=host_client:1|c"});
}

namespace
{
// Gone, or ended and waiting for init to reap it.
bool process_ended(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return true;
  const size_t close = text.rfind(')');
  return close != std::string::npos && text.compare(close, 4, ") Z ") == 0;
}
} // namespace

// A test that leaves early (a failed ASSERT) must not leave its program
// running: it would hold ctest's pipe open until the time-out.
TEST(LauncherRun, ARunLeftEarlyEndsItsProgramAndWhatThatStarted)
{
  TestBundle b;
  struct Case
  {
    const char *what;
    std::string program;
    std::vector<std::string> args;
    bool startsAnother;
  } cases[] = {
    {"the launcher in its loop", b.exe, b.args(), false},
    {"a shell waiting for its own child", "/bin/sh", {"-c", "sleep 300 & wait"}, true},
  };
  for (const Case &c : cases)
  {
    pid_t program = -1;
    std::vector<pid_t> started;
    {
      LauncherRun run = start_launcher(c.program, c.args, b.dir.path);
      program = run.pid;
      ASSERT_GT(program, 0) << c.what;
      if (c.startsAnother)
        ASSERT_TRUE(wait_until([&] { return !(started = child_pids(program)).empty(); })) << c.what;
      else
        ASSERT_TRUE(wait_until([&] { return catches_sigterm(program); })) << c.what;
    }
    errno = 0;
    EXPECT_EQ(waitpid(program, nullptr, WNOHANG), -1) << c.what << ": not reaped";
    EXPECT_EQ(errno, ECHILD) << c.what;
    for (pid_t p : started)
      EXPECT_TRUE(wait_until([&] { return process_ended(p); })) << c.what << ": " << p << " still runs";
  }
}
