/*
 * Gives each queue test a fresh script VM and steers the process-wide callback queue around it. A
 * test takes functions from the root table, posts callbacks on them, drains the queue and compares
 * the text they appended. Printed and error output gathers in a string shared by the whole test
 * program, so setup empties both it and the queue.
 */
#pragma once
// A script VM on the test's main thread with a few recording functions in
// its root table; the global `log` collects what the functions saw.
#include <launcher/scriptCallbacks.h>

#include <nuvel/sqglueObject.h>
#include <osApiWrappers/tarsProcess.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

inline std::string &script_cb_test_errors()
{
  static std::string s;
  return s;
}

inline void script_cb_test_print(SQVM *, const SQChar *fmt, ...)
{
  // Longer output is cut to 1023 characters plus the terminator.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  script_cb_test_errors() += buf;
}

class ScriptCbTest : public ::testing::Test
{
protected:
  static constexpr const char *kFunctions = R"(
::log <- ""
::progress <- function progress(x) { ::log += "p" + x + ";" }
::other <- function other(x) { ::log += "o" + x + ";" }
::noargs <- function noargs() { ::log += "v;" }
::fails <- function fails(x) { throw "broken" }
::makeDone <- function(tag) { return function done(x) { ::log += tag + x + ";" } }
::keys <- function keys(t) { local n = 0; foreach (k, v in t) n++; ::log += n + ";"; }
)";

  void SetUp() override
  {
    init_main_thread_id();
    script_cb_queue.activate();
    script_cb_queue.clear();
    script_cb_test_errors().clear();
    v = sq_open(1024);
    sq_setprintfunc(v, script_cb_test_print, script_cb_test_print);
    run(kFunctions);
  }
  void TearDown() override
  {
    // Queued owners hold script references, so they are destroyed while the VM is still open.
    script_cb_queue.clear();
    script_cb_queue.activate();
    if (v)
      closeVm();
  }
  // Retiring follows the close: it raises the generation, so surviving records count as stale, and
  // frees the refused callbacks without touching a VM.
  void closeVm()
  {
    sq_close(v);
    v = nullptr;
    script_cb_queue.retireVm();
  }

  // Runs a script body with the root table as `this`; holds its result.
  Sqglue::Object run(const char *src)
  {
    Sqglue::Object out(v);
    SQInteger top = sq_gettop(v);
    EXPECT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "cb.nut", SQBool(1), nullptr), SQ_OK);
    sq_pushroottable(v);
    EXPECT_EQ(sq_call(v, 1, SQBool(1), SQBool(1)), SQ_OK) << script_cb_test_errors();
    out = Sqglue::Object::FromStack(v, -1);
    // Drops the closure and its result from the stack; `out` keeps its own reference.
    sq_settop(v, top);
    return out;
  }
  // A global of the root table (borrowed: the table keeps it alive).
  HSQOBJECT global(const char *name)
  {
    HSQOBJECT out{};
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    EXPECT_EQ(sq_get(v, -2), SQ_OK) << name;
    sq_getstackobj(v, -1, &out);
    sq_settop(v, top);
    return out;
  }
  ScriptFuncRef ref(const char *name) { return ScriptFuncRef(v, global(name)); }
  std::string log()
  {
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, global("log"));
    const SQChar *s = nullptr;
    // Copied before the pop, since `s` points into the VM's string.
    std::string out = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "<no log>";
    sq_settop(v, top);
    return out;
  }
  SQUnsignedInteger refs(HSQOBJECT o) { return sq_getrefcount(v, &o); }
  void drain()
  {
    // With two callbacks queued, process() returns true, then false, and both have run.
    while (script_cb_queue.process())
    {
    }
  }

  SQVM *v = nullptr;
};
