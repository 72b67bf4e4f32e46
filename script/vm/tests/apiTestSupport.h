#pragma once
// A script system opened through the public API on a counting
// script_allocator; closing it checks that every block came back.
#include "vmTestSupport.h"

#include <nuvel/closure.h>
#include <nuvel/funcProto.h>
#include <nuvel/nuvel.h>
#include <nuvel/string.h>

#include <string>

class ApiTest : public ::testing::Test
{
protected:
  void SetUp() override { v = sq_open(0); }
  void TearDown() override
  {
    if (v)
      Close(v);
  }
  // Closes the system through any of its threads and checks the blocks.
  void Close(SQVM *thread)
  {
    sq_close(thread);
    v = nullptr;
    EXPECT_EQ(alloc.counter.liveBlocks(), 0u) << "blocks not given back";
    EXPECT_EQ(alloc.counter.unknownFrees, 0u) << "blocks freed that were not live";
  }

public:
  std::string lastError() const
  {
    return v->lastError.tag == OT_STRING ? std::string(v->lastError.val.pString->Chars()) : std::string("<not a string>");
  }
  SQObjectPtr str(const char *s) { return SQObjectPtr(v, s, -1); }
  // The value an API index names (the rule the entries use).
  const SQObjectPtr &at(SQInteger idx) { return idx < 0 ? v->GetUp(idx) : v->GetAt(v->stackBase + idx - 1); }
  // A script closure whose prototype runs nothing here; outer i is named "o<i>".
  SQObjectPtr scriptClosure(SQInteger nouters = 0, bool generator = false)
  {
    SQFunctionProto *f = SQFunctionProto::Create(v->sharedState, 0x14, 2, 1, 1, 0, nouters, 1, true, 0, 0, 0);
    SQObjectPtr hold(f);
    f->isGenerator = generator;
    f->SetName(str("scripted"));
    f->sourceName = str("test.nut");
    for (SQInteger i = 0; i < nouters; i++)
      f->outerValues[i].name = str(("o" + std::to_string(i)).c_str());
    return SQObjectPtr(SQClosure::Create(v->sharedState, f));
  }

  ScriptAllocatorScope alloc;
  SQVM *v = nullptr;
};
