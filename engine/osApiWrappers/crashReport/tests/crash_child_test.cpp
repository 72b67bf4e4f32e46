// Crashes happen in death-test children; the parent then reads what the
// child left: the dump, the stub reporter's argv and the child's stderr.
#include "crashTestSupport.h"
#include <testing/crashSignalsToUs.h>
#include <debug/tarsFatal.h>
#include <debug/tarsLogFiles.h>
#include <osApiWrappers/tarsCpuJobs.h>
#include <osApiWrappers/tarsCrashSignal.h>
#include <osApiWrappers/tarsThread.h>
#include <startup/tarsArgv.h>
#include <util/tarsFolders.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>


namespace
{
void say(const char *text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

// Shows whether the crash flag was already set when the filter ran. It returns false, and the
// patterns below expect the dump and the later hooks all the same.
bool filter_hook(CrashContext *ctx)
{
  say(is_crash_flag_set() ? "[filter crashing " : "[filter ");
  say(ctx->exceptionText ? ctx->exceptionText : "(none)");
  say("]");
  return false;
}
bool not_silent_hook(CrashContext *)
{
  say("[hook not-silent]");
  return true;
}
bool always_hook(CrashContext *ctx)
{
  say(ctx->dumpSucceeded ? "[hook always ok]" : "[hook always failed]");
  return true;
}
// The faulting write must reach the processor, not a sanitizer's check.
__attribute__((noinline, no_sanitize("undefined", "address"))) void write_through(volatile int *p) { *p = 42; }
// The pointer itself is volatile, so the compiler has to load it at run time and cannot treat the
// write as one through a known null.
volatile int *volatile null_pointer = nullptr;

bool faulting_hook(CrashContext *)
{
  say("[hook faults]");
  write_through(null_pointer);
  return true;
}

// Volatile, so the compiler cannot conclude that the recursion has no end. The limit is not meant
// to be reached: at 512 bytes or more a frame, INT_MAX levels would need about 1 TiB of stack.
volatile int depth_limit = INT_MAX;
__attribute__((noinline, no_sanitize("address"))) int recurse(int depth)
{
  volatile char frame[512];
  frame[0] = char(depth);
  if (depth >= depth_limit)
    return frame[0];
  // The addition after the call keeps this from being a tail call, which could become a loop that
  // uses no more stack.
  return recurse(depth + 1) + frame[0];
}

// A handler that was there before ours: it must get the signal after the report.
void earlier_handler(int sig)
{
  say("[earlier]");
  // With the default action back, the faulting instruction runs again after the return and ends
  // the process by the same signal, which KilledBySignal needs.
  signal(sig, SIG_DFL);
}

class CrashChild : public testing::Test
{
protected:
  // The threadsafe style starts the test program anew for each child, which goes through the
  // fixture and the test body again up to its EXPECT_EXIT. Parent and child therefore both build
  // the members below, and dir has to lead both to the same folder.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Installs the three printing hooks, so the order of the marks on stderr shows the order of the
  // steps. With silent set, the not-silent hook must leave no mark.
  void startReporting(const std::string &reporter, bool silent = false)
  {
    CrashReportConfig c = stub_config(dir.path, reporter);
    c.silent = silent;
    c.afterDumpNotSilent = &not_silent_hook;
    c.afterDumpAlways = &always_hook;
    c.filter = &filter_hook;
    CrashReportInfo info(true);
    info.productName = "Kelvarn";
    start_reporting(std::move(c), std::move(info));
  }
  // As the launcher starts: its log, the crash signal handler, then crash
  // reporting ahead of it.
  void startLoggedReporting()
  {
    start_debug_log(logPath.c_str());
    install_crash_signal_handlers();
    startReporting(stub, true);
  }
  // EXPECT_EQ does not stop the test, so an empty string stands for "no dump" and callers must
  // cope with it.
  std::string onlyDumpPath()
  {
    std::vector<std::string> dumps = crash_dump_files(dir.path);
    EXPECT_EQ(dumps.size(), 1u);
    return dumps.empty() ? std::string() : dumps[0];
  }
  std::string onlyDump()
  {
    std::string path = onlyDumpPath();
    return path.empty() ? path : read_file(path);
  }
  // One dump of a stack overflow, and the log's hint names that very file.
  void expectOverflowDumpNamedInTheLog()
  {
    std::string path = onlyDumpPath();
    EXPECT_NE(read_file(path).find("signal: 11 SIGSEGV"), std::string::npos);
    EXPECT_EQ(hinted_crash_dump(read_file(logPath)), path) << read_file(logPath);
  }

  // Declared first because the initialisers of stub and logPath use it, and members are built in
  // this order.
  SharedTestDir dir{"crash_child"};
  std::string stub = write_stub_reporter(dir.path);
  std::string logPath = dir.file("launcher.log");
};

// The earlier handler is set before reporting starts, so the report has to pass the signal on to
// it; its mark comes last. The fault happens on a second thread to show that reporting is not tied
// to the thread that set it up.
TEST_F(CrashChild, NullWriteOnAWorkerThreadIsReported)
{
  EXPECT_EXIT(
    {
      signal(SIGSEGV, &earlier_handler);
      startReporting(stub);
      std::thread([] { write_through(null_pointer); }).join();
    },
    testing::KilledBySignal(SIGSEGV),
    "\\[filter crashing Exception\\]\\[hook not-silent\\]\\[hook always ok\\]\\[earlier\\]");

  std::string dump = onlyDump();
  for (const char *part : {"signal: 11 SIGSEGV", "address: 0x0000000000000000", "thread: ", "registers:\n", " rip 0x",
         "backtrace:\n", "maps:\n", "[stack]"})
    EXPECT_NE(dump.find(part), std::string::npos) << part;
  // The reporter is not waited for by the crashing process, so it may still be running when the
  // child is dead; recorded_argv polls for its file.
  std::vector<std::string> args = recorded_argv(dir.path);
  ASSERT_FALSE(args.empty()) << "the reporter did not start";
  EXPECT_EQ(value_of(args, "--dump_dir"), dir.path);
  EXPECT_TRUE(path_exists(dir.file(value_of(args, "--dump_id") + ".dmp")));
  EXPECT_EQ(value_of(args, "--ProductName"), "Kelvarn");
}

// The anchored pattern also proves that the not-silent hook stayed out, while the reporter must
// still start in silent mode. The handler can only run here on a stack other than the exhausted
// one.
TEST_F(CrashChild, StackOverflowIsReported)
{
  EXPECT_EXIT(
    {
      startReporting(stub, true);
      recurse(0);
    },
    testing::KilledBySignal(SIGSEGV), "^\\[filter crashing Exception\\]\\[hook always ok\\]$");
  EXPECT_NE(onlyDump().find("signal: 11 SIGSEGV"), std::string::npos);
  EXPECT_FALSE(recorded_argv(dir.path).empty());
}

struct OverflowingThread : TaThread
{
  OverflowingThread() : TaThread("overflow") {}
  void execute() override { recurse(0); }
};

// Same overflow, but on a thread made by TaThread and with the log open, so the dump's path can be
// compared with the one the log names.
TEST_F(CrashChild, StackOverflowOnAnEngineThreadIsReportedAndNamedInTheLog)
{
  EXPECT_EXIT(
    {
      startLoggedReporting();
      OverflowingThread t;
      t.start();
      t.terminate(true);
    },
    testing::KilledBySignal(SIGSEGV), "^\\[filter crashing Exception\\]\\[hook always ok\\]$");
  expectOverflowDumpNamedInTheLog();
}

struct OverflowingJob : cpujobs::IJob
{
  void run() override { recurse(0); }
};

TEST_F(CrashChild, StackOverflowOnAJobManagerThreadIsReportedAndNamedInTheLog)
{
  // The job manager gets 256 << 10, that is 262144, as its first argument. The job is static so
  // that it outlives the call that queues it. If no crash comes within 30 seconds, _exit(0) makes
  // the test fail instead of hang.
  EXPECT_EXIT(
    {
      startLoggedReporting();
      cpujobs::init(1, false);
      int index = cpujobs::create_job_manager(256 << 10, 0, "overflow", 0, 0);
      static OverflowingJob job;
      cpujobs::add_job(index, &job);
      sleep(30);
      _exit(0);
    },
    testing::KilledBySignal(SIGSEGV), "^\\[filter crashing Exception\\]\\[hook always ok\\]$");
  expectOverflowDumpNamedInTheLog();
}

// With an empty reporter path no program is started, but the dump and the hooks are still due.
// SIGABRT must end the process even though a handler was installed for it.
TEST_F(CrashChild, AbortIsReportedAndStillEndsTheProcess)
{
  EXPECT_EXIT(
    {
      startReporting("");
      abort();
    },
    testing::KilledBySignal(SIGABRT), "\\[hook always ok\\]");
  EXPECT_NE(onlyDump().find("signal: 6 SIGABRT"), std::string::npos);
}

// The hook runs after the dump and faults itself. Anchoring both ends of the pattern shows that
// the second fault does not call the hook again, and the count shows that it writes no second
// dump.
TEST_F(CrashChild, FaultInsideAHookDoesNotComeBack)
{
  EXPECT_EXIT(
    {
      CrashReportConfig c = stub_config(dir.path, "");
      c.afterDumpAlways = &faulting_hook;
      start_reporting(std::move(c));
      write_through(null_pointer);
    },
    testing::KilledBySignal(SIGSEGV), "^\\[hook faults\\]$");
  EXPECT_EQ(crash_dump_files(dir.path).size(), 1u);
}

// Here the hook's fault is the first signal, since a snapshot is taken in normal running. It must
// not begin a second report from inside the unfinished one.
TEST_F(CrashChild, FaultInsideASnapshotHookEndsTheProcessOnce)
{
  EXPECT_EXIT(
    {
      CrashReportConfig c = stub_config(dir.path, "");
      c.afterDumpAlways = &faulting_hook;
      start_reporting(std::move(c));
      write_crash_snapshot(false, "fatal", "x.cpp", 1);
    },
    testing::KilledBySignal(SIGSEGV), "^\\[hook faults\\]$");
  EXPECT_EQ(crash_dump_files(dir.path).size(), 1u);
}

// Error 2 is ENOENT, reported back by the child whose execve failed. The leading bracket closes
// the filter's mark, so the message must fall between the filter and the other hooks.
TEST_F(CrashChild, MissingReporterIsToldAndHooksStillRun)
{
  std::string missing = dir.file("no-such-reporter");
  EXPECT_EXIT(
    {
      startReporting(missing);
      write_through(null_pointer);
    },
    testing::KilledBySignal(SIGSEGV),
    "\\]Kelvarn: Could not execute " + missing +
      ": \\(2\\) No such file or directory\n\\[hook not-silent\\]\\[hook always ok\\]");
  EXPECT_EQ(crash_dump_files(dir.path).size(), 1u);
}

// Children that store their own command line (the saved one is set once
// per process) and report through their exit code.
void store_command_line(std::vector<const char *> args)
{
  // The terminator is stored but not counted, as with main's argc and argv: two arguments give a
  // vector of three and a count of 2.
  args.push_back(nullptr);
  store_argv(int(args.size() - 1), const_cast<char **>(args.data()));
}

TEST_F(CrashChild, DisableOptionEmptiesTheReporterPath)
{
  // The lambda runs only in the child, where EXPECT_EXIT evaluates it. It condenses its checks
  // into an exit code, because a failed EXPECT there would not reach the parent.
  auto child = [this] {
    store_command_line({"/opt/KelvarnDL", "-disable_breakpad"});
    MemString path = get_crash_reporter_path();
    startReporting(path.str());
    bool ok = !path.hasText() && write_crash_snapshot(false, "m", "f", 1);
    say(ok ? "[empty path]" : "[unexpected]");
    _exit(ok ? 0 : 1);
  };
  // The pattern begins with the not-silent hook: a snapshot does not call the filter.
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^\\[hook not-silent\\]\\[hook always ok\\]\\[empty path\\]$");
  EXPECT_EQ(crash_dump_files(dir.path).size(), 1u);
  EXPECT_FALSE(path_exists(dir.file("argv")));
}

TEST_F(CrashChild, ReporterPathIsBesideTheProgramAndFilesComeFromOptions)
{
  // Covers both spellings of the option: a value after a colon with one dash, and a value as the
  // next argument with two dashes. The quotes around the second path must be gone, its blank kept.
  auto child = [this] {
    store_command_line({"/opt/KelvarnDL", "-add_file_to_report:/a.log", "--add_file_to_report", "\"/b c.log\""});
    MemString path = get_crash_reporter_path();
    MemString want = folders_get_exe_dir();
    // 8 is the length of "bpreport". No separator is added, so the expected folder has to end with
    // one.
    want.append("bpreport", 8);
    startReporting(stub);
    const auto &files = get_crash_report_config()->files;
    bool ok = strcmp(path.str(), want.str()) == 0 && files.size() == 2 && strcmp(files[0].str(), "/a.log") == 0 &&
              strcmp(files[1].str(), "/b c.log") == 0;
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}
} // namespace
