// The weak reference's creation and release.
#include <nuvel/weakRef.h>

SQWeakRef::SQWeakRef(SQAllocContext *ctx, SQObjectType type, SQUnsignedInteger32 flags, SQRefCounted *obj) : allocCtx(ctx)
{
  target.tag = type;
  target.flags = sq_flag_byte(flags);
  target.val.raw = 0;
  target.val.pRefCounted = obj;
}

void SQWeakRef::Release()
{
  // A dead target has already cleared this record.
  if (sq_is_ref_counted(target.tag))
    target.val.pRefCounted->weakRef = nullptr;
  sq_delete_object(allocCtx, this);
}
