#pragma once
// The math fixture with the class "DataBlock" bound (file operations on)
// and exposed as `DataBlock`.
#include "mathTestSupport.h"

#include "../blockValues.h"

#include <nuvelDataBlock/nuvelDataBlock.h>

class DataBlockTest : public MathTest
{
protected:
  void SetUp() override
  {
    MathTest::SetUp();
    bindnuvel::bind_datablock(modules, true);
    const Sqglue::Object *cls = modules->findNativeModule("DataBlock");
    ASSERT_NE(cls, nullptr);
    expose("DataBlock", *cls);
  }
};
