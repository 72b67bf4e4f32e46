#pragma once
// A script system on the counting allocator with "tarsk.math" bound: the
// module's exports (and the blob class of "iostream") are bindings the test
// scripts see by name, and `math` is the exports table itself.
#include "bindingTestSupport.h"
#include "nativeModuleTestSupport.h"

#include <tarskMath/tarskMath.h>

#include <nuvel/sqModules.h>

class MathTest : public BindingTest
{
protected:
  void SetUp() override
  {
    BindingTest::SetUp();
    modules = new SqModules(v, &files);
    modules->registerIoStreamLib();
    bindnuvel::bind_tarsk_math(modules);
    const Sqglue::Object *exports = modules->findNativeModule("tarsk.math");
    ASSERT_NE(exports, nullptr);
    expose("math", *exports);
    Sqglue::Object::Iterator it;
    while (exports->Next(it))
      expose(std::string(it.key.ToStringArg().View()).c_str(), it.value);
    it.Release();
    expose("blob", modules->findNativeModule("iostream")->RawGetSlot("blob"));
  }
  void TearDown() override
  {
    delete modules;
    modules = nullptr;
    BindingTest::TearDown();
  }

  NoFiles files;
  SqModules *modules = nullptr;
};
