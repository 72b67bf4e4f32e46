// The captured-variable cell.
#include <nuvel/outer.h>
#include <nuvel/sharedState.h>

SQOuter *SQOuter::Create(SQSharedState *ss, SQObjectPtr *outer_val)
{
  return sq_new_object<SQOuter>(ss->allocCtx, ss, outer_val);
}

SQOuter::~SQOuter()
{
  UnlinkFromChain();
  value.Null();
}

void SQOuter::Release()
{
  sq_release_bounded(this, [this] { sq_delete_object(sharedState->allocCtx, this); });
}

void SQOuter::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  // An open cell points into a thread's stack, which the thread marks.
  if (IsClosed())
    SQSharedState::MarkObject(value, chain);
  EndMark(chain);
}
