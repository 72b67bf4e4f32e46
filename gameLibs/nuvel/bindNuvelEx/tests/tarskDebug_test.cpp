// The modules "tarsk.debug", "tarsk.memtrace" and "tarsk.perf": log
// channels, levels and texts, the call stack of logerr, the stubs, and the
// fatal stop.
#include "moduleTestSupport.h"

#include <debug/tarsFatal.h>
#include <debug/tarsLogFiles.h>
#include <nuvel/vmAlloc.h>
#include <testing/testDir.h>

#include <fstream>
#include <sstream>

namespace
{
// Level under which the script's debug texts and stack dumps arrive; the tests compare it with the
// level of each captured line.
constexpr int kSqrl = make_log_channel('S', 'Q', 'R', 'L');

class TarskDebugTest : public ModuleBindingTest
{
protected:
  // Runs src and returns its result as run does, while out receives whatever was printed to
  // standard output meanwhile. The capture ends before the return, so each call sees its own
  // output only.
  std::string runQuiet(const std::string &src, std::string &out)
  {
    testing::internal::CaptureStdout();
    std::string r = run(src);
    out = testing::internal::GetCapturedStdout();
    return r;
  }
};

TEST_F(TarskDebugTest, DebugAndConsoleLines)
{
  std::string out;
  EXPECT_EQ(runQuiet("tarsk_debug.debug(\"x\")", out), "null");
  EXPECT_EQ(out, "") << "echo is off";
  // An assertion that stops the test, since the next lines index the first message.
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].level, kSqrl);
  EXPECT_EQ(log.messages()[0].text, "x");

  // Drops the debug line, so that the empty log checked below speaks for console_print alone.
  log.clear();
  EXPECT_EQ(runQuiet("tarsk_debug.console_print(\"y\")", out), "null");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(log.messages().empty());

  EXPECT_EQ(runQuiet("tarsk_debug.screenlog(\"z\")", out), "null");
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "VISUALLOG: z"));
  EXPECT_EQ(run("return tarsk_debug.get_log_filename()"), get_log_filename());
  EXPECT_EQ(run("return tarsk_debug.debug(1)"), "error: Wrong argument type, expected 'string', got 'integer'");
}

TEST_F(TarskDebugTest, LogerrCarriesTheScriptCallStack)
{
  std::string out;
  EXPECT_EQ(runQuiet("function reporter() { tarsk_debug.logerr(\"x\") } reporter()", out), "null");
  EXPECT_EQ(out, "");
  std::vector<ErrorLogCapture::Line> lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOGLEVEL_ERR);
  const std::string &text = lines[0].text;
  // rfind with position 0 tests for a prefix: the message has to open with the tagged text, a
  // blank line and the call stack heading.
  EXPECT_EQ(text.rfind("[SQ]: x\n\nCALLSTACK\n", 0), 0u) << text;
  EXPECT_NE(text.find("*FUNCTION [reporter()] test.nut:1"), std::string::npos) << text;
  EXPECT_EQ(run("return tarsk_debug.logerr(5)").rfind("error: ", 0), 0u);
}

TEST_F(TarskDebugTest, StackDumpGoesToTheScriptChannelAndRestoresThePrinters)
{
  // Taken before the dump and compared after it, since a dump that left its own printers in the VM
  // would redirect all later script output.
  SQPRINTFUNCTION print = sq_getprintfunc(v), error = sq_geterrorfunc(v);
  std::string out;
  EXPECT_EQ(runQuiet("function dumper() { tarsk_debug.debug_dump_stack() } dumper()", out), "null");
  EXPECT_EQ(out, "");
  EXPECT_EQ(sq_getprintfunc(v), print);
  EXPECT_EQ(sq_geterrorfunc(v), error);
  // The dump may arrive in several messages, so the texts are joined before the search, and each
  // one is checked for the script channel.
  std::string all;
  for (const ErrorLogCapture::Line &l : log.messages())
  {
    EXPECT_EQ(l.level, kSqrl) << l.text;
    all += l.text;
  }
  EXPECT_NE(all.find("*FUNCTION [dumper()] test.nut:1"), std::string::npos) << all;
}

TEST_F(TarskDebugTest, MemtraceAndPerf)
{
  // The setter returns the threshold it replaces, so each call reveals what the one before stored:
  // 77 from here, then 2 because 2.9 was cut to an integer.
  int before = sq_set_huge_alloc_threshold(77);
  EXPECT_EQ(run("return tarsk_memtrace.set_huge_alloc_threshold(2.9)"), "77");
  EXPECT_EQ(run("return tarsk_memtrace.set_huge_alloc_threshold(5)"), "2");
  EXPECT_EQ(run("return tarsk_memtrace.set_huge_alloc_threshold(true)"),
            "error: Wrong argument type, expected 'integer', got 'bool'");
  // The threshold is set without naming a VM, so it would outlast this fixture if the old value
  // were not put back.
  sq_set_huge_alloc_threshold(before);

  struct Stub
  {
    const char *call, *names;
  } stubs[] = {
    {"tarsk_memtrace.reset_all()", "sqmemtrace::reset_all"},
    {"tarsk_memtrace.dump_all(\"t\", 3)", "sqmemtrace::dump_all"},
    {"tarsk_memtrace.reset_cur_vm()", "sqmemtrace::reset_statistics_for_current_vm"},
    {"tarsk_memtrace.dump_cur_vm(3)", "sqmemtrace::dump_statistics_for_current_vm"},
  };
  // Each stub answers null and logs exactly one error with the native name, which differs from the
  // script name for the two calls on the current VM. Clearing the log first keeps the count per
  // stub.
  for (const Stub &s : stubs)
  {
    log.clear();
    EXPECT_EQ(run(s.call), "null") << s.call;
    std::vector<ErrorLogCapture::Line> lines = log.messages();
    ASSERT_EQ(lines.size(), 1u) << s.call;
    EXPECT_EQ(lines[0].level, LOGLEVEL_ERR);
    EXPECT_EQ(lines[0].text, std::string("compile exe with SqVarTrace=yes to call ") + s.names);
  }
  expectResults({
    {"let t = tarsk_perf.get_avg_cpu_only_cycle_time_usec(); return typeof t + \" \" + t", "float 0"},
    {"return tarsk_perf.reset_summed_cpu_only_cycle_time()", "null"},
    {"return tarsk_memtrace.get_memory_allocated_kb() > 0", "true"},
    {"return tarsk_memtrace.get_nuvel_object_size([1, 2]).size > 0", "true"},
    {"return tarsk_memtrace.is_nuvel_object_larger_than([1], 0)", "error: size limit must be positive, got 0"},
    {"return typeof tarsk_memtrace.get_nuvel_object_size_as_string({})", "string"},
  });
}

// Stands in for the fatal message box and returns at once, so the child process does not wait for
// anyone.
void no_box(const char *, const char *, const char *) {}

TEST_F(TarskDebugTest, FatalEndsTheProcessThroughTheFatalPath)
{
  // In this style the child starts the test program anew and runs this test up to the statement
  // below. Parent and child therefore each work out the log path, and both have to arrive at the
  // same file.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedTestDir dir("tarsk_debug_fatal");
  std::string path = dir.file("log.txt");
  // The log file, the box hook and the interceptor have to be set before the script runs, as fatal
  // does not return. All three change in the child only, so the parent's capture stays in place.
  EXPECT_EXIT(
    {
      start_debug_log(path.c_str());
      set_fatal_message_box_hook(&no_box);
      set_debug_log_interceptor(nullptr); // the fixture's capture: let the lines reach the file
      run("tarsk_debug.fatal(\"x\")");
    },
    testing::ExitedWithCode(1), "");
  // Read in the parent once the child has exited; the file is the only way its log lines get back
  // here.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("prog/gameLibs/nuvel/bindNuvelEx/sqglueTarskDebug,41:\n"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("[SQ]: Fatal error:\nx\n"), std::string::npos) << text.str();
}
} // namespace
