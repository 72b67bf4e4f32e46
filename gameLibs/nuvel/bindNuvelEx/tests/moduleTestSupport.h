/*
 * Gives each test a script VM with a module manager on top and the engine modules bound into it,
 * ready to be called from scripts. Setup runs the base fixture first, since the manager is built
 * on its VM, then binds the modules and exposes their exports. Teardown goes in the reverse
 * direction, with the base fixture last.
 */
#pragma once
// The binding fixture with a module manager holding the engine modules
// built here; each module's exports are also visible to the test scripts
// under its name with dots as underscores ("tarsk_time").
#include "bindingTestSupport.h"
#include "nativeModuleTestSupport.h"

#include <bindNuvelEx/hashModule.h>
#include <bindNuvelEx/iso8601.h>
#include <bindNuvelEx/regexp2Module.h>
#include <bindNuvelEx/tarskDebug.h>
#include <bindNuvelEx/tarskRandom.h>
#include <bindNuvelEx/tarskShell.h>
#include <bindNuvelEx/tarskTime.h>
#include <bindNuvelEx/utf8String.h>

#include <string>

class ModuleBindingTest : public BindingTest
{
protected:
  void SetUp() override
  {
    BindingTest::SetUp();
    modules = new SqModules(v, &files);
    bindnuvel::bind_regexp2(modules);
    bindnuvel::bind_utf8(modules);
    bindnuvel::bind_tarsk_iso8601(modules);
    bindnuvel::bind_tarsk_time(modules);
    bindnuvel::bind_tarsk_debug(modules, 0);
    bindnuvel::bind_tarsk_random(modules);
    bindnuvel::bind_hash(modules);
    bindnuvel::bind_tarsk_shell(modules);
    for (const char *name : {"regexp2", "utf8", "tarsk.iso8601", "tarsk.time", "tarsk.debug", "tarsk.memtrace",
                             "tarsk.perf", "tarsk.random", "hash", "tarsk.shell"})
      exposeModule(name);
  }
  void TearDown() override
  {
    // Registered handlers and the bindings are let go while the manager and the VM are still
    // there.
    bindnuvel::clear_logerr_interceptors_of_vm(v);
    bindings.Release();
    delete modules;
    modules = nullptr;
    BindingTest::TearDown();
  }
  void exposeModule(const char *name)
  {
    const Sqglue::Object *exports = modules->findNativeModule(name);
    // A failed ASSERT leaves only this method, so the loop in SetUp goes on and reports each
    // missing module by name.
    ASSERT_NE(exports, nullptr) << name;
    std::string script_name = name;
    for (char &c : script_name)
      if (c == '.')
        c = '_';
    expose(script_name.c_str(), *exports);
  }

  SqModulesNativeOnlyAccess files;
  SqModules *modules = nullptr;
  ErrorLogCapture log;
};
