// The user-data object.
#include <nuvel/sharedState.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>

// size counts 8 bytes beyond the payload, so Release can free sizeof(SQUserData) + size and match
// what Create requested: a payload of 16 gives size 24.
SQUserData::SQUserData(SQSharedState *ss, SQInteger payload_size) : SQDelegable(ss), size(payload_size + 8) {}

SQUserData *SQUserData::Create(SQSharedState *ss, SQInteger payload_size)
{
  // Clamped before the cast to unsigned, where a negative size would turn into a huge one.
  if (payload_size < 0)
    payload_size = 0;
  void *block = sq_vm_malloc(ss->allocCtx, sizeof(SQUserData) + SQUnsignedInteger(payload_size) + 8);
  return new (block) SQUserData(ss, payload_size);
}

SQUserData::~SQUserData()
{
  UnlinkFromChain();
  DropDelegate();
}

void SQUserData::Release()
{
  sq_release_bounded(this, [this] {
    if (hook)
      hook(sharedState->RootThread(), Payload(), size);
    SQAllocContext *ctx = sharedState->allocCtx;
    sq_delete_object(ctx, this, sizeof(SQUserData) + SQUnsignedInteger(size));
  });
}

void SQUserData::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  // Only the delegate is marked; the payload is not scanned.
  if (delegate)
    SQSharedState::MarkCollectable(delegate, chain);
  EndMark(chain);
}
