#pragma once
// A script VM with a module manager (and the iostream library) for tests of
// native modules: functions are fetched from the manager's registry and
// called as a script would call them.
#include <nuvel/nuvel.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>
#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class NativeModuleTest : public ::testing::Test
{
protected:
  SQVM *v = sq_open(1024);
  // The native modules need no script files.
  SqModulesNativeOnlyAccess files;
  SqModules *modules = nullptr;
  ErrorLogCapture log;

  void SetUp() override
  {
    modules = new SqModules(v, &files);
    modules->registerIoStreamLib();
  }
  void TearDown() override
  {
    delete modules;
    sq_close(v);
  }

  // Calls <module>.<name> with the arguments that push_args pushes; leaves the
  // result on the stack and answers "" or "error: <text>".
  std::string call(const char *module, const char *name, int nargs, const std::function<void()> &push_args)
  {
    const Sqglue::Object *exports = modules->findNativeModule(module);
    EXPECT_NE(exports, nullptr);
    exports->Push();
    sq_pushstring(v, name, -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << name;
    sq_remove(v, -2);
    sq_pushroottable(v);
    push_args();
    if (SQ_SUCCEEDED(sq_call(v, nargs + 1, SQBool(1), SQBool(0))))
    {
      sq_remove(v, -2);
      return "";
    }
    sq_pop(v, 1);
    sq_getlasterror(v);
    const SQChar *s = "";
    sq_getstring(v, -1, &s);
    std::string out = std::string("error: ") + s;
    sq_pop(v, 1);
    sq_pushnull(v);
    return out;
  }
};
