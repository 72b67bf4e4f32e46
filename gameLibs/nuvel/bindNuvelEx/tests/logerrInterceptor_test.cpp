// Log-error interceptors and monitors with the hook installed: which lines
// fire which handlers, with what, the kinds, unregistering and slot reuse,
// clearing per VM, closing a VM, and a logging thread against the script
// thread.
#include "moduleTestSupport.h"

#include <osApiWrappers/tarsDelayedAction.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace
{
// The hook installed before ours: counts the lines it is asked about and
// writes them (or, for a flood, drops them).
std::atomic<int> earlier_hook_lines{0};
std::atomic<int> earlier_hook_answer{1};
int earlier_hook(int, const char *, const SafeArg *, int, const char *, int)
{
  ++earlier_hook_lines;
  return earlier_hook_answer;
}

class LogerrInterceptorTest : public ModuleBindingTest
{
protected:
  void SetUp() override
  {
    ModuleBindingTest::SetUp();
    // The capture stays outside: ours sits on a counting hook of its own.
    captured = set_debug_log_interceptor(&earlier_hook);
    earlier_hook_lines = 0;
    earlier_hook_answer = 1;
    bindnuvel::install_logerr_interceptors();
    ok("::calls <- []; ::handler <- @(tag, text, time) ::calls.append(tag + \"|\" + text + \"|\" + typeof time);"
        "::other <- @(tag, text, time) ::calls.append(\"other:\" + tag)");
  }
  void TearDown() override
  {
    bindnuvel::shutdown_logerr_interceptors();
    set_debug_log_interceptor(captured);
    perform_delayed_actions(); // nothing queued may be left to run
    ModuleBindingTest::TearDown();
  }
  // A script statement that must run (a registration that did not would
  // make every later expectation vacuous).
  void ok(const std::string &src) { EXPECT_EQ(run(src), "null") << src; }
  // The handlers' calls so far, after running the queued ones.
  std::string calls()
  {
    perform_delayed_actions();
    std::string out = run("let c = ::calls; ::calls = []; return \";\".join(c)");
    return out;
  }

  debug_log_interceptor_t captured = nullptr;
};

TEST_F(LogerrInterceptorTest, TagsMatchErrorLinesOnly)
{
  ok("tarsk_debug.register_logerr_monitor([\"\"], ::handler)");
  ok("tarsk_debug.register_logerr_interceptor([], ::other)");
  logerr("first %d", 1);
  logerr("second");
  logwarn("a warning");
  logdbg("a debug line");
  EXPECT_EQ(calls(), "|first 1|integer;|second|integer");

  ok("tarsk_debug.register_logerr_monitor([404, null], ::handler)");
  logerr("got 404 from the server");
  logerr("got 200");
  logwarn("404 but a warning");
  EXPECT_EQ(calls(), "404|got 404 from the server|integer");
  logerr("a null here");
  EXPECT_EQ(calls(), "null|a null here|integer");
}

TEST_F(LogerrInterceptorTest, MonitorsFireEveryTagInterceptorsTheFirstAndStopTheEarlierHook)
{
  ok("tarsk_debug.register_logerr_monitor([\"x\", \"y\"], ::handler)");
  earlier_hook_lines = 0;
  EXPECT_EQ(bindnuvel::on_debug_log(LOGLEVEL_ERR, "y and x", nullptr, 0, nullptr, 0), 1);
  EXPECT_EQ(earlier_hook_lines, 1) << "a monitor leaves the line to the earlier hook";
  EXPECT_EQ(calls(), "x|y and x|integer;y|y and x|integer");

  ok("tarsk_debug.register_logerr_interceptor([\"x\", \"y\"], ::other)");
  earlier_hook_lines = 0;
  EXPECT_EQ(bindnuvel::on_debug_log(LOGLEVEL_ERR, "y and x", nullptr, 0, nullptr, 0), 1) << "still written";
  EXPECT_EQ(earlier_hook_lines, 0) << "an interceptor's match ends the chain";
  EXPECT_EQ(calls(), "x|y and x|integer;y|y and x|integer;other:x");
  EXPECT_EQ(bindnuvel::on_debug_log(LOGLEVEL_WARN, "y and x", nullptr, 0, nullptr, 0), 1);
  EXPECT_EQ(earlier_hook_lines, 1);
  EXPECT_EQ(calls(), "");

  // Registering again changes the tags only: the interceptor stays one.
  ok("tarsk_debug.register_logerr_monitor([\"y\", \"z\"], ::other)");
  earlier_hook_lines = 0;
  logerr("y z");
  EXPECT_EQ(earlier_hook_lines, 0);
  EXPECT_EQ(calls(), "y|y z|integer;other:y");
}

TEST_F(LogerrInterceptorTest, UnregisterDropsQueuedCallsEvenWhenTheSlotIsReused)
{
  ok("tarsk_debug.register_logerr_interceptor([\"boom\"], ::handler)");
  logerr("boom 1");
  ok("tarsk_debug.unregister_logerr_interceptor(::handler)");
  ok("tarsk_debug.register_logerr_interceptor([\"boom\"], ::other)"); // takes the freed slot
  EXPECT_EQ(calls(), "");
  logerr("boom 2");
  EXPECT_EQ(calls(), "other:boom");

  // Tags shortened between queueing and the call: the tag is "".
  ok("tarsk_debug.register_logerr_monitor([\"a\", \"b\"], ::handler)");
  logerr("b only");
  ok("tarsk_debug.register_logerr_monitor([\"a\"], ::handler)");
  EXPECT_EQ(calls(), "|b only|integer");

  // A monitor goes the same way; clearing drops everything of this VM.
  ok("tarsk_debug.unregister_logerr_interceptor(::handler)");
  logerr("boom b");
  EXPECT_EQ(calls(), "other:boom");
  ok("tarsk_debug.clear_logerr_interceptors()");
  logerr("boom b");
  EXPECT_EQ(calls(), "");
}

std::string printed;
void print_to_string(SQVM *, const SQChar *format, ...)
{
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  printed += buf;
}

TEST_F(LogerrInterceptorTest, AFailingHandlerIsReportedAndStaysRegistered)
{
  printed.clear();
  sq_setprintfunc(v, print_to_string, print_to_string);
  ok("::failing <- function failing(tag, text, time) { ::calls.append(text); throw \"handler broke\" }");
  ok("tarsk_debug.register_logerr_monitor([\"oops\"], ::failing)");
  logerr("oops 1");
  logerr("oops 2");
  EXPECT_EQ(calls(), "oops 1;oops 2");
  EXPECT_EQ(printed, "Failed to call script function failing\nFailed to call script function failing\n");
  sq_setprintfunc(v, nullptr, nullptr);
}

TEST_F(LogerrInterceptorTest, ArgumentChecks)
{
  expectResults({
    {"return tarsk_debug.register_logerr_interceptor(null, ::handler)",
     "error: Wrong argument type, expected 'array', got 'null'"},
    {"return tarsk_debug.register_logerr_interceptor(\"x\", ::handler)",
     "error: Wrong argument type, expected 'array', got 'string'"},
    {"return tarsk_debug.register_logerr_monitor([\"x\"], 5)",
     "error: Wrong argument type, expected 'closure', got 'integer'"},
    {"return tarsk_debug.unregister_logerr_interceptor({})",
     "error: Wrong argument type, expected 'closure', got 'table'"},
    {"return tarsk_debug.register_logerr_monitor([\"x\"], null)", "null"},
  });
  EXPECT_EQ(run("return tarsk_debug.register_logerr_monitor([\"x\"])").rfind("error: ", 0), 0u);
  logerr("x");
  EXPECT_EQ(calls(), "") << "nothing registered";
}

// A second script system with the debug module.
struct OtherVm
{
  explicit OtherVm()
  {
    vm = sq_open(1024);
    modules = new SqModules(vm, &files);
    bindnuvel::bind_tarsk_debug(modules, 0);
    sq_pushroottable(vm);
    sq_pushstring(vm, "tarsk_debug", -1);
    modules->findNativeModule("tarsk.debug")->Push();
    sq_newslot(vm, -3, SQBool(0));
    sq_poptop(vm);
  }
  bool run(const std::string &src)
  {
    SQInteger top = sq_gettop(vm);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, src.c_str(), SQInteger(src.size()), "other.nut", SQBool(0), nullptr)) &&
              (sq_pushroottable(vm), SQ_SUCCEEDED(sq_call(vm, 1, SQBool(0), SQBool(0))));
    sq_settop(vm, top);
    return ok;
  }
  void close(bool clear)
  {
    if (clear)
      bindnuvel::clear_logerr_interceptors_of_vm(vm);
    delete modules;
    sq_close(vm);
  }
  SqModulesNativeOnlyAccess files;
  SQVM *vm;
  SqModules *modules;
};

TEST_F(LogerrInterceptorTest, ClearingOneVmKeepsAnothersAndClosingDropsItsQueuedCalls)
{
  OtherVm other;
  ASSERT_TRUE(other.run("::seen <- 0; ::tarsk_debug.register_logerr_monitor([\"shared\"], @(t, x, m) ::seen++)"));
  ok("tarsk_debug.register_logerr_monitor([\"shared\"], ::handler)");
  ok("tarsk_debug.clear_logerr_interceptors()");
  logerr("shared line");
  EXPECT_EQ(calls(), "");
  ASSERT_TRUE(other.run("if (::seen != 1) throw \"the other VM's monitor did not fire\""));
  // A call queued for the other VM, then the VM closes: nothing runs into it.
  logerr("shared again");
  other.close(true);
  EXPECT_EQ(calls(), "");
}

TEST_F(LogerrInterceptorTest, ExitAfterAVmClosedWithRegistrationsTouchesNoFreedVm)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool clear : {true, false})
    EXPECT_EXIT(
        {
          OtherVm other;
          other.run("::tarsk_debug.register_logerr_interceptor([\"x\"], @(t, x, m) null)");
          other.run("::tarsk_debug.register_logerr_monitor([\"y\"], @(t, x, m) null)");
          other.close(clear);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << (clear ? "cleared at close" : "closed without clearing");
}

TEST_F(LogerrInterceptorTest, ALoggingThreadAgainstTheScriptThread)
{
  // Monitored lines go on to the earlier hook, which drops them; the
  // interceptor's tag matches a few lines only (those are written).
  earlier_hook_answer = 0;
  std::atomic<bool> stop{false};
  std::thread logger([&] {
    for (int i = 0; i < 20000 && !stop; ++i)
      logerr("hammer %d", i);
  });
  for (int i = 0; i < 300; ++i)
  {
    ok("tarsk_debug.register_logerr_interceptor([\"hammer 1999\"], ::handler)");
    ok("tarsk_debug.register_logerr_monitor([\"hammer\", \"1\"], ::other)");
    perform_delayed_actions();
    ok("tarsk_debug.unregister_logerr_interceptor(::handler)");
    if (i % 3 == 0)
      ok("tarsk_debug.clear_logerr_interceptors()");
    ok("::calls = []");
  }
  stop = true;
  logger.join();
  ok("tarsk_debug.clear_logerr_interceptors()");
  ok("::calls = []");
  for (int i = 0; i < 50; ++i) // each run stops at its time quota
    perform_delayed_actions();
  EXPECT_EQ(calls(), "") << "every queued call was dropped once the records went";
}
} // namespace
