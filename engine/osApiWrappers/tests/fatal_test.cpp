// The fatal path and the exits run in death-test children; the parent reads
// what they left in their log and marker files.
#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <osApiWrappers/tarsCrashSignal.h>
#include <osApiWrappers/tarsDesktop.h>
#include <startup/tarsArgv.h>
#include <testing/testDir.h>
#include <testing/crashDumps.h>
#include <testing/heldLogLock.h>
#include <testing/threadWakeups.h>
#include <testing/waitUntil.h>
#include "../logInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
std::string marker_path;

void mark(const char *text)
{
  int fd = open(marker_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0)
    return;
  std::string line = std::string(text) + "\n";
  ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

bool fatal_hook_marks(const char *message, const char *call_stack, const char *file, int line)
{
  mark((std::string("fatal-hook ") + message + " " + file + "," + std::to_string(line) +
        (strstr(call_stack, "Call stack (") ? " stack" : ""))
         .c_str());
  return true;
}
void quit_a() { mark("quit-a"); }
void quit_b() { mark("quit-b"); }
void message_box(const char *title, const char *message, const char *) { mark((std::string(title) + ": " + message).c_str()); }

bool fatal_hook_fails_again(const char *, const char *, const char *, int)
{
  mark("hook");
  TARS_FATAL("inside the hook");
}

bool fatal_hook_waits_for_the_other(const char *, const char *, const char *, int)
{
  // The report ends only once the other failing thread sleeps at the fatal
  // path's entry, where the first one's report holds it.
  char own[16] = {};
  pthread_getname_np(pthread_self(), own, sizeof own);
  const std::string other = std::string(own) == "failing 0" ? "failing 1" : "failing 0";
  wait_until([&] { return thread_is_blocked(other); }, 10000);
  return true;
}

struct FatalFixture
{
  explicit FatalFixture(const char *key) : dir(key), log(dir.file("log.txt"))
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    marker_path = dir.file("marks.txt");
  }
  std::string marks() const { return read_file(marker_path); }
  SharedTestDir dir;
  std::string log;
};
} // namespace

TEST(FatalDeathTest, LogsLocationMessageAndStackThenRunsTheHooksInOrder)
{
  FatalFixture f("fatal_basic");
  EXPECT_EXIT(
    {
      start_debug_log(f.log.c_str());
      set_fatal_hook(&fatal_hook_marks);
      set_quit_hooks(&quit_a, &quit_b);
      set_fatal_message_box_hook(&message_box);
      fatal_at("../../../../src/x.cpp", 42, "msg %d", 7);
    },
    testing::ExitedWithCode(1), "");
  const std::string report = "FATAL ERROR:\nsrc/x.cpp,42:\n    msg 7\nCall stack (";
  std::string log = read_file(f.log);
  EXPECT_EQ(count_of(log, report), 1) << log;
  EXPECT_NE(log.find("shutdown with code 1"), std::string::npos);
  EXPECT_NE(log.find("Exit with code 1"), std::string::npos);
  std::string fatal_file = read_file(f.log + ".fatal");
  EXPECT_EQ(count_of(fatal_file, report), 1) << fatal_file;
  EXPECT_EQ(f.marks(), "fatal-hook msg 7 src/x.cpp,42 stack\nquit-a\nquit-b\nFATAL ERROR: msg 7\n");
}

TEST(FatalDeathTest, AFatalErrorInsideTheFatalHookSkipsTheHook)
{
  FatalFixture f("fatal_in_hook");
  EXPECT_EXIT(
    {
      start_debug_log(f.log.c_str());
      set_fatal_hook(&fatal_hook_fails_again);
      TARS_FATAL("outer");
    },
    testing::ExitedWithCode(1), "");
  std::string log = read_file(f.log);
  EXPECT_EQ(count_of(log, "FATAL ERROR:"), 2) << log;
  EXPECT_NE(log.find("    outer\n"), std::string::npos);
  EXPECT_NE(log.find("    inside the hook\n"), std::string::npos);
  EXPECT_EQ(f.marks(), "hook\n");
}

TEST(FatalDeathTest, TwoFailingThreadsGiveOneReport)
{
  FatalFixture f("fatal_two_threads");
  EXPECT_EXIT(
    {
      init_quit_critical_section();
      start_debug_log(f.log.c_str());
      set_fatal_hook(&fatal_hook_waits_for_the_other);
      std::vector<std::thread> threads;
      for (int i = 0; i < 2; i++)
        threads.emplace_back([i] {
          pthread_setname_np(pthread_self(), ("failing " + std::to_string(i)).c_str());
          fatal_at("t.cpp", i, "thread %d failed", i);
        });
      for (std::thread &t : threads)
        t.join();
    },
    testing::ExitedWithCode(1), "");
  std::string log = read_file(f.log);
  EXPECT_EQ(count_of(log, "FATAL ERROR:"), 1) << log;
  EXPECT_EQ(count_of(log, "enter_quit_critsec"), 1) << "the other thread reached the fatal path\n" << log;
  EXPECT_EQ(count_of(read_file(f.log + ".fatal"), "FATAL ERROR:"), 1);
}

TEST(ExitDeathTest, CodeMinusOneSkipsTheQuitHooks)
{
  FatalFixture f("exit_minus_one");
  EXPECT_EXIT(
    {
      start_debug_log(f.log.c_str());
      set_quit_hooks(&quit_a, &quit_b);
      exit_with_code(-1);
    },
    testing::ExitedWithCode(255), "");
  std::string log = read_file(f.log);
  EXPECT_NE(log.find("[D]  shutdown with code -1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[D]  Exit with code -1\n"), std::string::npos) << log;
  EXPECT_FALSE(path_exists(marker_path));

  EXPECT_EXIT(
    {
      start_debug_log(f.log.c_str());
      set_quit_hooks(&quit_a, &quit_b);
      exit_with_code(3);
    },
    testing::ExitedWithCode(3), "");
  EXPECT_EQ(f.marks(), "quit-a\nquit-b\n");
  EXPECT_NE(read_file(f.log).find("Exit with code 3"), std::string::npos);
}

namespace
{
// A program that records the arguments it was started with, one a line.
std::string write_argument_recorder(const SharedTestDir &dir)
{
  std::string script = dir.file("record.sh");
  write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.file("args.txt") +
                       "'\nexit 7\n");
  chmod(script.c_str(), 0755);
  return script;
}

// Saves `program` a1 a2 ... as the command line (count arguments in all)
// and restarts with the extra arguments.
template <typename... Extra>
void restart_with_saved_arguments(std::string program, int count, const std::string &log, const Extra *...extra)
{
  std::vector<std::string> texts{program};
  for (int i = 1; i < count; i++)
    texts.push_back("a" + std::to_string(i));
  std::vector<char *> argv;
  for (std::string &t : texts)
    argv.push_back(t.data());
  argv.push_back(nullptr);
  store_argv(count, argv.data());
  start_debug_log(log.c_str());
  const char *extra_args[] = {extra..., nullptr};
  exit_with_code(0, true, extra_args);
}

std::string numbered_lines(int from, int to)
{
  std::string out;
  for (int i = from; i <= to; i++)
    out += "a" + std::to_string(i) + "\n";
  return out;
}
} // namespace

TEST(ExitDeathTest, RestartStartsTheSavedCommandLineWithAtMost31Arguments)
{
  FatalFixture f("exit_restart");
  std::string script = write_argument_recorder(f.dir);
  EXPECT_EXIT(restart_with_saved_arguments(script, 40, f.log, "--extra"), testing::ExitedWithCode(7), "");
  EXPECT_EQ(read_file(f.dir.file("args.txt")), numbered_lines(1, 30));
  std::string log = read_file(f.log);
  EXPECT_NE(log.find("shutdown with code 0"), std::string::npos) << log;
  EXPECT_NE(log.find("Exit with code 0"), std::string::npos) << log;

  // With room left the extra arguments follow the saved ones.
  EXPECT_EXIT(restart_with_saved_arguments(script, 2, f.log, "a2", "a3"), testing::ExitedWithCode(7), "");
  EXPECT_EQ(read_file(f.dir.file("args.txt")), numbered_lines(1, 3));
}

TEST(CrashSignalDeathTest, AFaultingChildNamesTheDumpItWroteAndDiesByTheSignal)
{
  FatalFixture f("crash_fault");
  EXPECT_EXIT(
    {
      start_debug_log(f.log.c_str());
      install_crash_signal_handlers();
      volatile int *volatile bad = reinterpret_cast<int *>(uintptr_t(16));
      *bad = 1;
    },
    testing::KilledBySignal(SIGSEGV), "");
  // Without a crash handler ahead of it, the dump goes beside the log.
  std::string dump = hinted_crash_dump(read_file(f.log));
  EXPECT_EQ(dump.rfind(f.dir.path + "/", 0), 0u) << read_file(f.log);
  EXPECT_EQ(dump.substr(dump.size() - 4), ".dmp");
  EXPECT_NE(read_file(dump).find("signal: 11 SIGSEGV"), std::string::npos) << dump;

  // A sent signal is sent again after the hint; a set dump folder is made and used.
  // Each child has a log of its own: a "threadsafe" child runs the checks
  // before its statement again and must find the earlier files as they were.
  const std::string folder = f.dir.file("dumps"), sent_log = f.dir.file("sent.txt");
  EXPECT_EXIT(
    {
      start_debug_log(sent_log.c_str());
      install_crash_signal_handlers();
      set_crash_dump_folder(folder.c_str());
      raise(SIGBUS);
    },
    testing::KilledBySignal(SIGBUS), "");
  dump = hinted_crash_dump(read_file(sent_log));
  EXPECT_EQ(dump.rfind(folder + "/", 0), 0u) << read_file(sent_log);
  EXPECT_NE(read_file(dump).find("signal: 7 SIGBUS"), std::string::npos) << dump;

  // A folder that cannot be made is told instead of a file that does not exist.
  write_file(f.dir.file("plain"), "x");
  const std::string unusable = f.dir.file("plain/dumps"), unusable_log = f.dir.file("unusable.txt");
  EXPECT_EXIT(
    {
      start_debug_log(unusable_log.c_str());
      install_crash_signal_handlers();
      set_crash_dump_folder(unusable.c_str());
      raise(SIGILL);
    },
    testing::KilledBySignal(SIGILL), "");
  std::string log = read_file(unusable_log);
  EXPECT_NE(log.find("[E]  crash dump could not be written in " + unusable + "/\n"), std::string::npos) << log;
}

// The handler takes no lock and allocates nothing: a thread that holds the
// log's lock for good (a handler that flushed through the log would wait
// for it until the alarm) and a fault while the faulting thread itself is
// in the log both end by the fault, with the hint in the log.
TEST(CrashSignalDeathTest, TheHintReachesTheLogWhileTheLogLockIsHeld)
{
  FatalFixture f("crash_locked_log");
  const std::string held_log = f.dir.file("held.txt");
  EXPECT_EXIT(
    {
      start_debug_log(held_log.c_str());
      install_crash_signal_handlers();
      hold_debug_log_lock_for_good();
      alarm(20); // the old form's hang ends by SIGALRM, not by the fault
      volatile int *volatile bad = reinterpret_cast<int *>(uintptr_t(16));
      *bad = 1;
    },
    testing::KilledBySignal(SIGSEGV), "");
  std::string dump = hinted_crash_dump(read_file(held_log));
  EXPECT_EQ(dump.rfind(f.dir.path + "/", 0), 0u) << read_file(held_log);
  EXPECT_NE(read_file(dump).find("signal: 11 SIGSEGV"), std::string::npos) << dump;

  // A log started after the handlers is opened at its start too; the hint
  // follows the lines written before the crash, also when the faulting
  // thread is inside the log.
  const std::string later_log = f.dir.file("later.txt");
  EXPECT_EXIT(
    {
      install_crash_signal_handlers();
      start_debug_log(later_log.c_str());
      if (access(later_log.c_str(), F_OK) != 0)
        _exit(3); // not opened at its start
      logdbg("before the crash");
      flush_debug_logs();
      alarm(20);
      LogLock inside; // the faulting thread is in the log itself
      raise(SIGSEGV);
    },
    testing::KilledBySignal(SIGSEGV), "");
  const std::string later = read_file(later_log);
  EXPECT_LT(later.find("before the crash"), later.find("[E]  see crash log in ")) << later;
  EXPECT_NE(hinted_crash_dump(later), "") << later;
}
