#pragma once
// The binding fixture with a module manager holding "regexp2" and "utf8";
// each class is also visible to the test scripts under its module name.
#include "bindingTestSupport.h"
#include "nativeModuleTestSupport.h"

#include <bindNuvelEx/regexp2Module.h>
#include <bindNuvelEx/utf8String.h>

class TextModuleTest : public BindingTest
{
protected:
  void SetUp() override
  {
    BindingTest::SetUp();
    modules = new SqModules(v, &files);
    bindnuvel::bind_regexp2(modules);
    bindnuvel::bind_utf8(modules);
    for (const char *name : {"regexp2", "utf8"})
    {
      const Sqglue::Object *exports = modules->findNativeModule(name);
      ASSERT_NE(exports, nullptr) << name;
      expose(name, *exports);
    }
  }
  void TearDown() override
  {
    bindings.Release();
    delete modules;
    modules = nullptr;
    BindingTest::TearDown();
  }

  NoFiles files;
  SqModules *modules = nullptr;
  ErrorLogCapture log;
};
