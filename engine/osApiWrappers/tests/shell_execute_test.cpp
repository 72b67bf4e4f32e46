/*
 * Checks how shell_execute turns a verb and a target into a started program, using stub programs
 * that write down the arguments they receive. The fixture puts its stub xdg-open first on PATH,
 * and the tests wait for the stub's output, which comes from another process. Refused requests are
 * checked through the error log and through the absence of recorded lines. Further tests cover the
 * preferred language, the process name, the window title, the hook that replaces starting a
 * program, and the reaping of ended children.
 */
#include <osApiWrappers/tarsShellExec.h>
#include <osApiWrappers/tarsDesktop.h>
#include <osApiWrappers/tarsProcess.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>
#include "testWait.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <atomic>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace
{
// A folder whose stub xdg-open (first on PATH) records each call's
// arguments as "[arg]" lines after a line with their count.
class ShellExecute : public testing::Test
{
protected:
  ShellExecute() : calls(dir.file("calls.txt")), path("PATH", path_starting_with(dir.path).c_str())
  {
    write_stub(dir.file("xdg-open"));
    write_stub(dir.file("program"));
  }

  // The old PATH stays behind the new folder, so programs without a stub can still be found.
  static std::string path_starting_with(const std::string &folder)
  {
    const char *old = getenv("PATH");
    return folder + ":" + (old ? old : "/usr/bin:/bin");
  }

  // The stub writes the argument count and then each argument in brackets, so one argument x gives
  // "1" and "[x]" on two lines. The path of the record file sits inside single quotes in the
  // script and so must not contain one.
  void write_stub(const std::string &file)
  {
    // One write per call, so calls never mix.
    write_file(file, "#!/bin/sh\nout=\"$#\"\nfor a in \"$@\"; do out=\"$out\n[$a]\"; done\nprintf '%s\\n' \"$out\" >> '" +
                       calls + "'\n");
    chmod(file.c_str(), 0755);
  }

  // Waits for `n` recorded calls and returns what they hold.
  std::string recorded(int n)
  {
    // Here `n` counts lines, not calls: a call with one argument adds two, so two such calls need
    // 4. Testing the count first keeps back() away from an empty string. After a timeout the
    // caller gets whatever is there and its comparison fails.
    eventually([&] { return count_of(read_file(calls), "\n") >= n && read_file(calls).back() == '\n'; });
    return read_file(calls);
  }

  // Order matters: `calls` and `path` are built from `dir`, so it is declared first and destroyed
  // last.
  TempDir dir;
  std::string calls;
  EnvScope path;
};
} // namespace

TEST_F(ShellExecute, UnsupportedOperationsAreLoggedAndOpenNothing)
{
  ErrorLogCapture log;
  shell_execute("print", "a.txt", "p", "f");
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "unsupported: shell_execute(print, a.txt, p, f)"));
  shell_execute_w(L"print", L"a.txt");
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "unsupported: shell_execute_w()"));
  // A valid request closes the test: its two lines must be the whole record, so an opener started
  // by the calls above would show.
  shell_execute("open", "https://example.com/only");
  EXPECT_EQ(recorded(2), "1\n[https://example.com/only]\n");
}

TEST_F(ShellExecute, AWebAddressReachesTheOpenerAsOneArgument)
{
  // A shell would split this at the space and the semicolon and run the parts in $( ) and
  // backquotes. Arriving unchanged as one argument shows that no shell came between.
  const char *url = "https://example.com/a b?x=1&y=$(id);`id`";
  shell_execute(nullptr, url);
  EXPECT_EQ(recorded(2), "1\n[" + std::string(url) + "]\n");
  // The scheme is matched without regard to case, and the wide text reaches the program as UTF-8.
  shell_execute_w(L"open", L"HTTP://example.com/\u00e9");
  EXPECT_EQ(recorded(4), "1\n[" + std::string(url) + "]\n1\n[HTTP://example.com/\xc3\xa9]\n");
}

TEST_F(ShellExecute, OtherAddressesAndMissingFoldersAreRefused)
{
  ErrorLogCapture log;
  for (const char *target : {"file:///etc/passwd", "javascript:alert(1)", "-help", "/etc", ""})
    shell_execute("open", target);
  shell_execute("open", nullptr);
  shell_execute("explore", nullptr, nullptr, dir.file("missing").c_str());
  shell_execute("explore", nullptr, nullptr, calls.c_str()); // a file, not a folder
  // Eight refusals: five targets in the loop, a null target, a missing folder and a path that is a
  // file.
  EXPECT_EQ(log.count(LOGLEVEL_WARN, "shell_execute: refused"), 8);
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "unsupported: shell_execute("), 8);
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "unsupported: shell_execute(open, javascript:alert(1), (null), (null))"));

  // The next call is the only one recorded: nothing before it started.
  std::string sub = dir.file("sub dir");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // The opener receives the resolved path, with "/./" removed, so the expected text is resolved
  // too.
  char full[PATH_MAX];
  ASSERT_NE(realpath(sub.c_str(), full), nullptr);
  shell_execute("explore", nullptr, nullptr, (dir.path + "/./sub dir").c_str());
  EXPECT_EQ(recorded(2), "1\n[" + std::string(full) + "]\n");
}

TEST_F(ShellExecute, StartRunsTheProgramWithItsParametersAsOneArgument)
{
  std::string program = dir.file("program");
  shell_execute("start", program.c_str(), "a b; echo c");
  EXPECT_EQ(recorded(2), "1\n[a b; echo c]\n");
  // Without parameters the program gets no argument at all, which adds the single line "0" and
  // makes three in total.
  shell_execute("start", program.c_str());
  EXPECT_EQ(recorded(3), "1\n[a b; echo c]\n0\n");
}

TEST(Desktop, PreferredLanguageFollowsTheEnvironment)
{
  // The rows fix the order of precedence: LANGUAGE, LC_ALL, LC_MESSAGES, LANG. Empty values and
  // empty list entries are passed over, so ":pt_BR" gives pt. Region and encoding are dropped,
  // de_DE.UTF-8 becoming de, and C or POSIX count as English.
  struct Case
  {
    const char *language, *lc_all, *lc_messages, *lang, *expected;
  } cases[] = {
    {"en_GB:fr", nullptr, nullptr, nullptr, "en"},
    {nullptr, nullptr, nullptr, nullptr, "en"},
    {"", "de_DE.UTF-8", nullptr, "fr_FR", "de"},
    {":pt_BR", nullptr, nullptr, nullptr, "pt"},
    {nullptr, "C", "POSIX", "C.UTF-8", "en"},
    {nullptr, nullptr, "ja_JP", "fr_FR", "ja"},
  };
  for (const Case &c : cases)
  {
    EnvScope a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), m("LC_MESSAGES", c.lc_messages), l("LANG", c.lang);
    EXPECT_STREQ(get_preferred_language(), c.expected) << (c.language ? c.language : "-");
  }
}

TEST(Desktop, PreferredLanguageTextStaysWithEachCallerWhileThreadsAskAndItChanges)
{
  EnvScope a("LANGUAGE", "fr"), b("LC_ALL", nullptr), m("LC_MESSAGES", nullptr), l("LANG", nullptr);
  // Both values are made once before any thread reads them: later changes
  // then only swap which of the two the variable points at.
  setenv("LANGUAGE", "de", 1);
  std::atomic<bool> done{false};
  std::atomic<int> changed_under_a_caller{0}, unknown{0}, calls{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 8; i++)
    askers.emplace_back([&] {
      while (!done)
      {
        const char *text = get_preferred_language();
        std::string seen = text;
        if (seen != "de" && seen != "fr")
          unknown++;
        // Other threads' calls meanwhile must not rewrite what this one holds.
        for (int k = 0; k < 50; k++)
          sched_yield();
        // Compares the characters behind the pointer with the copy taken earlier, so a shared
        // buffer rewritten in between is noticed.
        if (seen != text)
          changed_under_a_caller++;
        calls++;
      }
    });
  // Ends after 4000 answers; the bound on `i` keeps the test from hanging if the threads make no
  // progress.
  for (int i = 0; calls < 4000 && i < 100000000; i++)
    setenv("LANGUAGE", i % 2 ? "fr" : "de", 1);
  done = true;
  for (std::thread &t : askers)
    t.join();
  EXPECT_EQ(changed_under_a_caller.load(), 0);
  EXPECT_EQ(unknown.load(), 0);
}

TEST(Desktop, ProcessNameIsTheExecutablesFileName)
{
  EXPECT_EQ(get_process_name(), self_exe_name());
}

namespace
{
std::string last_title;
void record_title(const char *title) { last_title = title; }
} // namespace

TEST(Desktop, WindowTitleIsSetOnlyFromTheMainThread)
{
  init_main_thread_id();
  window_title_handler_t previous = set_window_title_handler(&record_title);
  set_window_title_utf8("Caf\xc3\xa9");
  EXPECT_EQ(last_title, "Caf\xc3\xa9");
  set_window_title("Caf\xc3\xa9");
  // The plain form replaces each byte outside ASCII, and the accented letter has two of them in
  // UTF-8.
  EXPECT_EQ(last_title, "Caf??");
  // Joined before the check, so the title is not read while the other thread might still write it.
  std::thread([] { set_window_title("elsewhere"); }).join();
  EXPECT_EQ(last_title, "Caf??");
  set_window_title_handler(previous);
}

namespace
{
std::vector<std::vector<std::string>> hooked_starts;
// Stores the program and then argv up to its null end. As argv[0] repeats the program, the
// expected vectors name it twice.
void record_start(const char *program, const char *const *argv)
{
  std::vector<std::string> call{program};
  for (; *argv; ++argv)
    call.push_back(*argv);
  hooked_starts.push_back(call);
}
} // namespace

TEST(ShellExecuteHook, SeesTheArgumentVectorInsteadOfStarting)
{
  hooked_starts.clear();
  shell_spawn_hook_t previous = set_shell_spawn_hook(&record_start);
  // An empty parameter string still becomes one empty argument, unlike omitted parameters. The
  // refused file address below must not reach the hook.
  shell_execute("start", "/no/such/program", "");
  shell_execute("open", "https://example.com/x");
  shell_execute("open", "file:///etc/passwd");
  set_shell_spawn_hook(previous);
  using Call = std::vector<std::string>;
  EXPECT_EQ(hooked_starts, (std::vector<Call>{Call{"/no/such/program", "/no/such/program", ""},
                             Call{"xdg-open", "xdg-open", "https://example.com/x"}}));
}

// A started program that ended is reaped by the poll, not left a zombie until
// the next start.
TEST(SpawnDetached, TheEndedChildIsReapedByThePoll)
{
  int pid = 0;
  const char *argv[] = {"/bin/true", nullptr};
  ASSERT_EQ(spawn_detached_process("/bin/true", argv, &pid), 0);
  ASSERT_GT(pid, 0);
  // A zombie keeps its /proc entry until it is waited for.
  const std::string entry = "/proc/" + std::to_string(pid);
  // The child may still be running at the first poll, so reaping is repeated until its entry is
  // gone.
  EXPECT_TRUE(eventually([&] {
    reap_spawned_processes();
    return access(entry.c_str(), F_OK) != 0;
  }));
}
