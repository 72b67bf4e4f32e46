// The module "tarsk.workcycle": deferred calls and timers stepped by the
// host on a fake millisecond clock, registration from another thread, and
// unbinding that runs nothing.
#include "moduleTestSupport.h"

#include <bindNuvelEx/tarskWorkcycle.h>

#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>

#include <thread>

namespace
{
int fake_now = 1000;
int fake_clock() { return fake_now; }

// The scripts log into `out` (an array) and keep functions in `st`.
class WorkcycleTest : public ModuleBindingTest
{
protected:
  void SetUp() override
  {
    ModuleBindingTest::SetUp();
    init_main_thread_id();
    fake_now = 1000;
    bindnuvel::workcycle_msec_clock = &fake_clock;
    bindnuvel::bind_tarsk_workcycle(modules, true, "test_vm");
    exposeModule("tarsk.workcycle");
    out = eval("return []");
    st = Sqglue::Table(v);
    expose("out", out);
    expose("st", st);
    run("st.log <- @(x) out.append(x)");
  }
  void TearDown() override
  {
    bindnuvel::unbind_tarsk_workcycle(v);
    bindnuvel::workcycle_msec_clock = nullptr;
    out.Release();
    st.Release();
    ModuleBindingTest::TearDown();
  }
  // Steps after `ms` milliseconds; the log of the step.
  std::string stepAfter(int ms)
  {
    run("out.clear()");
    fake_now += ms;
    bindnuvel::update_tarsk_workcycle(v);
    return run("return \",\".join(out.map(@(x) x.tostring()))");
  }

  Sqglue::Object out;
  Sqglue::Table st;
};

TEST_F(WorkcycleTest, TimerIdsAndTheirErrors)
{
  expectResults({
    {"st.f <- @() st.log(\"f\"); return tarsk_workcycle.setTimeout(0.5, st.f) == st.f", "true"},
    {"return tarsk_workcycle.hasTimer(st.f)", "true"},
    {"return tarsk_workcycle.setTimeout(1, st.f)", "error: Duplicate timer id"},
    {"return tarsk_workcycle.setTimeout(1, st.f, \"a\")", "a"},
    {"return tarsk_workcycle.setTimeout(2, @() st.log(\"g\"), \"a\")", "error: Duplicate timer id"},
    {"return tarsk_workcycle.setTimeout(1, st.f, null)", "error: Cannot use null as timer id"},
    {"return tarsk_workcycle.setInterval(1, st.f, 1)", "1"},
    {"return tarsk_workcycle.setTimeout(1, st.f, 1.0)", "error: Duplicate timer id"},
    {"return tarsk_workcycle.hasTimer(1.0)", "true"},
    // Two closures of one function are two ids.
    {"let mk = @() @() null; tarsk_workcycle.setTimeout(1, mk()); return tarsk_workcycle.hasTimer(mk())", "false"},
    {"tarsk_workcycle.clearTimer(1.0); return tarsk_workcycle.hasTimer(1)", "false"},
    {"tarsk_workcycle.clearTimer(\"nothing\"); return tarsk_workcycle.hasTimer(\"a\")", "true"},
    {"return tarsk_workcycle.sleep(\"x\")", "error: Wrong argument type, expected 'integer', got 'string'"},
    {"return tarsk_workcycle.defer(@(x) null)", "error: Deferred function must not require arguments"},
  });
}

TEST_F(WorkcycleTest, ResetUpdatesInPlaceOrCreates)
{
  run("tarsk_workcycle.setTimeout(1, @() st.log(\"first\"), \"x\");"
      "tarsk_workcycle.setTimeout(1, @() st.log(\"a\"), \"a\");"
      "tarsk_workcycle.setTimeout(1, @() st.log(\"last\"), \"y\")");
  EXPECT_EQ(stepAfter(0), ""); // the first step only starts the clock
  EXPECT_EQ(run("return tarsk_workcycle.resetTimeout(2, @() st.log(\"g\"), \"a\")"), "a");
  EXPECT_EQ(run("return tarsk_workcycle.resetTimeout(3, @() st.log(\"b\"), \"b\")"), "b");
  EXPECT_EQ(stepAfter(1000), "first,last");
  EXPECT_EQ(stepAfter(1000), "g");
  EXPECT_EQ(stepAfter(1000), "b");
  EXPECT_EQ(run("return tarsk_workcycle.hasTimer(\"a\") || tarsk_workcycle.hasTimer(\"b\")"), "false");
  // A repeating timer reset becomes a one-shot one.
  run("tarsk_workcycle.setInterval(1, @() st.log(\"i\"), \"i\"); tarsk_workcycle.resetTimeout(1, @() st.log(\"o\"), \"i\")");
  EXPECT_EQ(stepAfter(1000), "o");
  EXPECT_EQ(stepAfter(1000), "");
}

TEST_F(WorkcycleTest, CountingAndDueOrder)
{
  run("tarsk_workcycle.setTimeout(0.1, @() st.log(\"early\"))");
  EXPECT_EQ(stepAfter(5000), ""); // not counted in the first step
  EXPECT_EQ(stepAfter(100), "early");

  // A repeating timer stepped 3.5 s late fires once and is due a period later.
  run("tarsk_workcycle.setInterval(1, @() st.log(\"i\"), \"i\")");
  EXPECT_EQ(stepAfter(3500), "i");
  EXPECT_EQ(stepAfter(999), "");
  EXPECT_EQ(stepAfter(1), "i");
  run("tarsk_workcycle.clearTimer(\"i\")");

  // Due together: list order, not due order; deferred calls first.
  run("tarsk_workcycle.setTimeout(0.3, @() st.log(\"A\")); tarsk_workcycle.setTimeout(0.1, @() st.log(\"B\"));"
      "tarsk_workcycle.defer(@() st.log(\"d\"))");
  EXPECT_EQ(stepAfter(500), "d,A,B");

  // 0 seconds is due at the next step without time passing; a zero period
  // runs once and goes.
  run("tarsk_workcycle.setTimeout(0, @() st.log(\"zero\")); tarsk_workcycle.setInterval(0, @() st.log(\"p0\"))");
  EXPECT_EQ(stepAfter(0), "zero,p0");
  EXPECT_EQ(stepAfter(1000), "");
}

TEST_F(WorkcycleTest, DeferredCalls)
{
  run("st.inner <- @() st.log(\"inner\"); tarsk_workcycle.defer(function() { st.log(\"outer\"); "
      "tarsk_workcycle.defer(st.inner) })");
  EXPECT_EQ(stepAfter(0), "outer");
  EXPECT_EQ(stepAfter(0), "inner");
  EXPECT_EQ(stepAfter(0), "");

  run("st.f <- @() st.log(\"f\"); tarsk_workcycle.deferOnce(st.f); tarsk_workcycle.deferOnce(st.f)");
  EXPECT_EQ(stepAfter(0), "f");
  run("tarsk_workcycle.defer(st.f); tarsk_workcycle.deferOnce(st.f)");
  EXPECT_EQ(stepAfter(0), "f");
  run("tarsk_workcycle.deferOnce(st.f); tarsk_workcycle.defer(st.f)");
  EXPECT_EQ(stepAfter(0), "f,f");
}

TEST_F(WorkcycleTest, CallbacksChangingTheirOwnTimers)
{
  stepAfter(0);
  run("tarsk_workcycle.setTimeout(1, function() { st.log(tarsk_workcycle.hasTimer(\"t\"));"
      " tarsk_workcycle.setTimeout(1, @() st.log(\"again\"), \"t\") }, \"t\")");
  EXPECT_EQ(stepAfter(1000), "false");
  EXPECT_EQ(stepAfter(1000), "again");
  run("tarsk_workcycle.setInterval(1, function() { st.log(\"r\"); tarsk_workcycle.clearTimer(\"r\") }, \"r\")");
  EXPECT_EQ(stepAfter(1000), "r");
  EXPECT_EQ(stepAfter(1000), "");
}

TEST_F(WorkcycleTest, AThrowingCallbackDoesNotStopTheOthers)
{
  stepAfter(0);
  run("tarsk_workcycle.setTimeout(1, function() { throw \"boom\" }); tarsk_workcycle.setTimeout(1, @() st.log(\"next\"));"
      "tarsk_workcycle.defer(function() { throw \"early\" }); tarsk_workcycle.defer(@() st.log(\"d\"))");
  EXPECT_EQ(stepAfter(1000), "d,next");
}

TEST_F(WorkcycleTest, UnbindingRunsNothingAndLogsTheCounts)
{
  run("tarsk_workcycle.defer(@() st.log(\"d1\")); tarsk_workcycle.defer(@() st.log(\"d2\"));"
      "for (local i = 0; i < 3; i++) tarsk_workcycle.setTimeout(0, @() st.log(\"t\"), i)");
  bindnuvel::unbind_tarsk_workcycle(v);
  EXPECT_EQ(stepAfter(1000), "");
  auto lines = log.messages();
  bool found = false;
  for (const auto &l : lines)
    if (l.level == LOGLEVEL_DEBUG && l.format == "workcycle VmData::dtor(%p), name = '%s', %d deferred calls, %d timers")
      found = l.text.find("name = 'test_vm', 2 deferred calls, 3 timers") != std::string::npos;
  EXPECT_TRUE(found);
  // Unregistered: the members that need a record refuse, the others answer.
  expectResults({
    {"return tarsk_workcycle.defer(@() null)", "error: VM is not registered"},
    {"return tarsk_workcycle.setTimeout(1, @() null)", "error: VM is not registered"},
    {"return tarsk_workcycle.hasTimer(1)", "false"},
    {"tarsk_workcycle.clearTimer(1); return 1", "1"},
  });
}

TEST_F(WorkcycleTest, AnEmptyNameLogsNothingAndAnExistingRecordKeepsItsWork)
{
  run("tarsk_workcycle.defer(@() st.log(\"kept\"))");
  bindnuvel::bind_tarsk_workcycle(modules, false, nullptr); // the record stays, renamed
  EXPECT_EQ(stepAfter(0), "kept");
  log.clear();
  bindnuvel::unbind_tarsk_workcycle(v);
  EXPECT_EQ(log.count("VmData::dtor"), 1); // "<unknown>" is a name
}

TEST_F(WorkcycleTest, RegistrationFromAnotherThreadWaitsForTheMainThread)
{
  bindnuvel::unbind_tarsk_workcycle(v);
  std::thread t([&] { bindnuvel::bind_tarsk_workcycle(modules, false, "other"); });
  t.join();
  EXPECT_EQ(run("return tarsk_workcycle.defer(@() null)"), "error: VM is not registered");
  // Earlier tests may have left actions queued ahead of it, and a pass runs
  // within a time quota: a few passes at most.
  const char *defer_late = "tarsk_workcycle.defer(@() st.log(\"late\")); return 1";
  std::string answer;
  for (int pass = 0; pass < 50 && (answer = run(defer_late)) != "1"; pass++)
    perform_delayed_actions();
  EXPECT_EQ(answer, "1");
  EXPECT_EQ(stepAfter(0), "late");
}

TEST_F(WorkcycleTest, ACallbackMayUnbindItsOwnVm)
{
  stepAfter(0);
  run("tarsk_workcycle.setTimeout(1, @() st.unbind()); tarsk_workcycle.setTimeout(1, @() st.log(\"after\"))");
  static SQVM *self = nullptr;
  self = v;
  st.BindFunc("unbind", +[]() { bindnuvel::unbind_tarsk_workcycle(self); });
  EXPECT_EQ(stepAfter(1000), "");
  EXPECT_EQ(run("return tarsk_workcycle.hasTimer(1)"), "false");
  // The same from a deferred call: the calls after it do not run either.
  bindnuvel::bind_tarsk_workcycle(modules, true, "again");
  run("tarsk_workcycle.defer(@() st.unbind()); tarsk_workcycle.defer(@() st.log(\"after\"))");
  EXPECT_EQ(stepAfter(0), "");
}

TEST_F(WorkcycleTest, SleepTruncatesAndYields)
{
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run("tarsk_workcycle.sleep(2.9); tarsk_workcycle.sleep(-5); return 1"), "1");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2));
}
} // namespace
