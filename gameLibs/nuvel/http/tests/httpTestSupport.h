#pragma once
// A VM with "tarsk.http" (as `http`), "eventbus" (as `eb`), "iostream"
// and a table
// `rec` the scripts write results into, joined to the bus as "ui"; and a
// main-loop pass (client poll, delayed actions, bus delivery) to drive it.
#include "bindingTestSupport.h"

#include <asyncHTTPClient/asyncHttp.h>
#include <eventbus/sqEventBus.h>
#include <http/sqHttpClient.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>

#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>
#include <nuvel/sqasync.h>

#include <testing/logCapture.h>
#include <testing/loopbackServer.h>

#include <functional>
#include <string>

class HttpModuleTest : public BindingTest
{
protected:
  void SetUp() override
  {
    BindingTest::SetUp();
    init_main_thread_id();
    openModules();
  }
  void TearDown() override
  {
    if (v)
      closeModules();
    httprequests::shutdown_async_http();
    BindingTest::TearDown();
  }
  void openModules()
  {
    modules = new SqModules(v, &files);
    modules->registerIoStreamLib(); // blobs
    sqeventbus::bind_eventbus(modules, "ui", false, false);
    bindnuvel::bind_tarsk_http(modules);
    expose("http", *modules->findNativeModule("tarsk.http"));
    expose("eb", *modules->findNativeModule("eventbus"));
    expose("iostream", *modules->findNativeModule("iostream"));
    sq_newtable(v);
    expose("rec", Sqglue::Object::FromStack(v, -1));
    sq_poptop(v);
  }
  // The owner's order at VM close.
  void closeModules()
  {
    sqeventbus::unbind_eventbus(v);
    bindnuvel::shutdown_tarsk_http(v);
    bindings.Release();
    delete modules;
    modules = nullptr;
  }
  // Main-loop passes until the script condition holds (or 10 s passed).
  bool passUntil(const std::string &condition, int limit_ms = 10000)
  {
    const int start = get_time_msec();
    while (get_time_msec() - start < limit_ms)
    {
      mainLoopPass();
      if (run("return (" + condition + ") ? \"yes\" : \"no\"") == "yes")
        return true;
      sleep_msec(2);
    }
    return false;
  }
  void mainLoopPass()
  {
    httprequests::poll();
    perform_delayed_actions();
    if (v)
    {
      sqeventbus::process_events(v);
      sqasync::pump(v, 1024);
    }
  }

  SqModulesNativeOnlyAccess files;
  SqModules *modules = nullptr;
  ErrorLogCapture log;
};
