// The part of the shared state that values and objects need: the context,
// the string table, the collector chain and its teardown walk.
#include <nuvel/sharedState.h>
#include <nuvel/string.h>

SQSharedState::SQSharedState(SQAllocContext *ctx) : allocCtx(ctx), metaMethodNames(ctx) {}

void SQSharedState::Init()
{
  gcChain = nullptr;
  stringTable = sq_new_object<SQStringTable>(allocCtx, this);
}

SQSharedState::~SQSharedState()
{
  rootVm.Null();
  // Finalize every object, pinned while its turn lasts, so that cycles fall
  // apart and what nobody else holds is freed.
  if (gcChain)
  {
    SQCollectable *t = gcChain;
    ++t->refCount;
    while (t)
    {
      t->Finalize();
      SQCollectable *nx = t->next;
      if (nx)
        ++nx->refCount;
      if (--t->refCount == 0)
        t->Release();
      t = nx;
    }
  }
  // What something outside still holds goes now, whatever its count.
  while (gcChain)
  {
    SQCollectable *t = gcChain;
    ++t->refCount;
    t->Release();
  }
  metaMethodNames.resize(0);
  metaMethodNames.shrinktofit();
  if (stringTable)
    sq_delete_object(allocCtx, stringTable);
  stringTable = nullptr;
}

void SQSharedState::MarkObject(const SQObject &o, SQCollectable **marked_chain)
{
  switch (o.tag)
  {
    case OT_ARRAY:
    case OT_TABLE:
    case OT_USERDATA:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_FUNCPROTO:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_OUTER: o.val.pCollectable->Mark(marked_chain); break;
    default: break;
  }
}

SQSharedState *sq_new_shared_state()
{
  SQAllocContext *ctx = nullptr;
  sq_vm_init_alloc_context(&ctx);
  SQSharedState *ss = sq_new_object<SQSharedState>(ctx, ctx);
  ss->Init();
  return ss;
}

void sq_delete_shared_state(SQSharedState *ss)
{
  if (!ss)
    return;
  SQAllocContext *ctx = ss->allocCtx;
  sq_delete_object(ctx, ss);
  sq_vm_destroy_alloc_context(&ctx);
}
