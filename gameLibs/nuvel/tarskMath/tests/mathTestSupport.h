#pragma once
// A script system on the counting allocator with "tarsk.math" bound: the
// module's exports (and the blob class of "iostream") are bindings the test
// scripts see by name, and `math` is the exports table itself.
#include "bindingTestSupport.h"
#include "nativeModuleTestSupport.h"

#include <tarskMath/tarskMath.h>

#include <nuvel/sqModules.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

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

  // The expression's value (an instance, by its state words, or a number)
  // within 1e-5 of the expected numbers; otherwise the value's text.
  std::string near(const std::string &expr, std::initializer_list<double> expected)
  {
    std::string got = run("let v = " + expr +
                          "\nlet s = typeof v == \"float\" || typeof v == \"integer\" ? [v] : v.__getstate()\n"
                          "return s.reduce(@(a, b) a + \",\" + b)");
    std::vector<double> values;
    for (size_t pos = 0; pos <= got.size();)
    {
      size_t comma = got.find(',', pos);
      if (comma == std::string::npos)
        comma = got.size();
      values.push_back(std::strtod(got.substr(pos, comma - pos).c_str(), nullptr));
      pos = comma + 1;
    }
    bool ok = values.size() == expected.size();
    size_t i = 0;
    for (double e : expected)
      ok = ok && i < values.size() && std::fabs(values[i++] - e) <= 1e-5;
    return ok ? "near" : got;
  }

  SqModulesNativeOnlyAccess files;
  SqModules *modules = nullptr;
};
