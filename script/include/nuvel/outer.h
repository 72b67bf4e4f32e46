#pragma once
// A captured variable: points into a thread's stack while open, at its own
// closed value after the thread closes it.
#include <nuvel/object.h>

struct SQOuter final : SQCollectable
{
  SQObjectPtr *valptr;
  SQInteger idx = 0; // stack position while open
  SQObjectPtr value; // null while open
  SQOuter *next = nullptr; // next open cell of the thread

  SQOuter(SQSharedState *ss, SQObjectPtr *outer_val) : SQCollectable(ss), valptr(outer_val) {}
  ~SQOuter() override;
  static SQOuter *Create(SQSharedState *ss, SQObjectPtr *outer_val);
  bool IsClosed() const { return valptr == &value; }

  void Release() override;
  SQObjectType GetType() override { return OT_OUTER; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { value.Null(); }
};
