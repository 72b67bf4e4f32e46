#pragma once
// User data: a native blob with a delegate, a type tag and a release hook;
// the payload follows the record in the same block.
#include <nuvel/object.h>

struct SQUserData final : SQDelegable
{
  SQInteger size; // payload size asked for plus 8 (alignment reserve)
  SQReleaseHook hook = nullptr;
  SQUserPointer typeTag = nullptr;

  SQUserData(SQSharedState *ss, SQInteger payload_size);
  ~SQUserData() override;
  static SQUserData *Create(SQSharedState *ss, SQInteger payload_size);

  // The first 8-aligned address after the record.
  SQUserPointer Payload()
  {
    auto a = (reinterpret_cast<uintptr_t>(this + 1) + 7) & ~uintptr_t(7);
    return reinterpret_cast<SQUserPointer>(a);
  }

  void Release() override;
  SQObjectType GetType() override { return OT_USERDATA; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { DropDelegate(); }
};
