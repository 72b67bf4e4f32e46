// Type names, the reference-counted base, the collector chain links and
// delegation.
#include <nuvel/object.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

// Names the value types and carries the base behaviour of heap objects: a weak reference made on
// demand, membership of the shared state's collector chain, and a counted delegate table asked for
// metamethods. A collectable links itself into the chain when constructed and out when destroyed,
// so the chain head and the prev and next links must change together.
const SQChar *IdType2Name(SQUnsignedInteger32 tag)
{
  switch (tag & SQ_RAW_TYPE_MASK)
  {
    case 0:
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_USERDATA:
    case _RT_USERPOINTER: return "userdata";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE:
    case _RT_FUNCPROTO: return "function";
    case _RT_GENERATOR: return "generator";
    case _RT_THREAD: return "thread";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
    case _RT_OUTER: return "outer";
    default: return nullptr;
  }
}

const SQChar *GetTypeName(const SQObject &o) { return IdType2Name(o.tag); }

SQRefCounted::~SQRefCounted()
{
  if (weakRef)
  {
    weakRef->target.tag = OT_NULL;
    weakRef->target.val.raw = 0;
  }
}

SQWeakRef *SQRefCounted::GetWeakRef(SQAllocContext *ctx, SQObjectType type, SQUnsignedInteger32 flags)
{
  // Made on the first request and shared afterwards: type and flags matter only on the call that
  // makes it.
  if (!weakRef)
    weakRef = sq_new_object<SQWeakRef>(ctx, ctx, type, flags, this);
  return weakRef;
}

SQObjectPtr::SQObjectPtr(SQSharedState *ss, const SQChar *text, SQInteger len) : SQObjectPtr(SQString::Create(ss, text, len))
{
}

SQCollectable::SQCollectable(SQSharedState *ss) : sharedState(ss) { AddToChain(&ss->gcChain, this); }

SQCollectable::~SQCollectable() { UnlinkFromChain(); }

void SQCollectable::AddToChain(SQCollectable **chain, SQCollectable *c)
{
  c->prev = nullptr;
  c->next = *chain;
  if (*chain)
    (*chain)->prev = c;
  *chain = c;
}

void SQCollectable::RemoveFromChain(SQCollectable **chain, SQCollectable *c)
{
  if (c->prev)
    c->prev->next = c->next;
  else
    *chain = c->next;
  if (c->next)
    c->next->prev = c->prev;
  c->next = nullptr;
  c->prev = nullptr;
}

void SQCollectable::UnlinkFromChain()
{
  if (IsMarked())
    return;
  // No prev means either the head or in no chain. Without the head test, unlinking twice would set
  // gcChain to this object's null next and lose the chain.
  if (prev || sharedState->gcChain == this)
    RemoveFromChain(&sharedState->gcChain, this);
}

// BeginMark and EndMark live with the collector, which owns the work list.

bool SQDelegable::SetDelegate(SQTable *mt)
{
  // Refuses a loop: if a delegates to b, b.SetDelegate(a) meets b on the second step and fails
  // with nothing changed.
  for (SQDelegable *d = mt; d; d = d->delegate)
    if (d == this)
      return false;
  // Counted before the old one is released, so setting the same delegate again cannot free it.
  if (mt)
    ++mt->refCount;
  SQTable *old = delegate;
  delegate = mt;
  if (old)
    sq_release_ref(OT_TABLE, old);
  return true;
}

void SQDelegable::DropDelegate()
{
  SQTable *old = delegate;
  delegate = nullptr;
  if (old)
    sq_release_ref(OT_TABLE, old);
}

bool SQDelegable::GetMetaMethod(SQVM *, SQMetaMethod mm, SQObjectPtr &res)
{
  // The bound also covers teardown, when the name list is resized to 0.
  if (!delegate || SQUnsignedInteger32(mm) >= sharedState->metaMethodNames.size())
    return false;
  return delegate->Get(sharedState->metaMethodNames[SQUnsignedInteger32(mm)], res);
}
