#pragma once
// The weak reference: shared by every weak value of one object, outlives it,
// and reads as null once the target is gone.
#include <nuvel/object.h>

struct SQWeakRef final : SQRefCounted
{
  // Tag, flag byte (the immutable flag is kept) and pointer; owns nothing.
  // Null once the target died.
  SQObject target;
  SQAllocContext *allocCtx;

  SQWeakRef(SQAllocContext *ctx, SQObjectType type, SQUnsignedInteger32 flags, SQRefCounted *obj);
  // Detaches from a live target, then frees through the stored context.
  void Release() override;
};

// The value a holder should see: a weak reference reads as its target.
inline const SQObject &sq_real_value(const SQObject &o)
{
  return o.tag == OT_WEAKREF ? o.val.pWeakRef->target : o;
}
