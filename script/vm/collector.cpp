// The explicit mark-and-sweep collector. Marking follows the depth-first
// order of recursive marking (each object's referents are marked before it
// moves to the marked chain) but keeps its pending work on a heap stack, so
// a chain of a million tables needs no more native stack than one table.
#include <nuvel/array.h>
#include <nuvel/sharedState.h>
#include <nuvel/vm.h>
#include <nuvel/table.h>

#include <algorithm>

struct SQGCMarker
{
  struct Entry
  {
    SQCollectable *obj;
    bool end; // move obj to the marked chain (its referents are done)
  };

  SQGCMarker(SQSharedState *ss, SQCollectable **chain) : stack(ss->allocCtx), chain(chain) {}

  // Marks c and everything it reaches, then returns.
  void Run(SQCollectable *c)
  {
    Visit(c);
    while (!stack.empty())
    {
      Entry e = stack.top();
      stack.pop_back();
      if (e.end)
      {
        SQCollectable::RemoveFromChain(&e.obj->sharedState->gcChain, e.obj);
        SQCollectable::AddToChain(chain, e.obj);
      }
      else
        Visit(e.obj);
    }
  }

  // One object's Mark: its BeginMark pushes the end entry, its referents
  // are pushed after it in order; reversed they pop first-to-last.
  void Visit(SQCollectable *c)
  {
    SQUnsignedInteger32 base = stack.size();
    inMark = true;
    c->Mark(chain);
    inMark = false;
    if (stack.size() > base + 1)
      std::reverse(stack.begin() + base + 1, stack.end());
  }

  SQVector<Entry> stack;
  SQCollectable **chain;
  bool inMark = false;
};

bool SQCollectable::BeginMark()
{
  if (IsMarked())
    return false;
  refCount |= SQ_MARK_FLAG;
  if (SQGCMarker *m = sharedState->gcMarker; m && m->inMark)
    m->stack.push_back({this, true});
  return true;
}

void SQCollectable::EndMark(SQCollectable **marked_chain)
{
  // Under a work list the end entry moves the object once its referents are done.
  if (SQGCMarker *m = sharedState->gcMarker; m && m->inMark)
    return;
  RemoveFromChain(&sharedState->gcChain, this);
  AddToChain(marked_chain, this);
}

void SQSharedState::MarkCollectable(SQCollectable *c, SQCollectable **marked_chain)
{
  if (c->IsMarked())
    return;
  SQSharedState *ss = c->sharedState;
  if (SQGCMarker *m = ss->gcMarker)
  {
    if (m->inMark)
      m->stack.push_back({c, false});
    else
      m->Run(c);
    return;
  }
  SQGCMarker local(ss, marked_chain);
  ss->gcMarker = &local;
  local.Run(c);
  ss->gcMarker = nullptr;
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
    case OT_OUTER: MarkCollectable(o.val.pCollectable, marked_chain); break;
    default: break;
  }
}

void SQSharedState::MarkRoots(SQCollectable **marked_chain)
{
  MarkObject(rootVm, marked_chain);
  refsTable.Mark(marked_chain);
  MarkObject(registry, marked_chain);
  MarkObject(consts, marked_chain);
  MarkObject(metaMethodMap, marked_chain);
  for (const SQObjectPtr &c : typeClasses)
    MarkObject(c, marked_chain);
  MarkObject(docObjects, marked_chain);
}

namespace
{
// Marks the roots into marked_chain under one work list.
void mark_reachable(SQSharedState *ss, SQCollectable **marked_chain)
{
  SQGCMarker marker(ss, marked_chain);
  ss->gcMarker = &marker;
  ss->MarkRoots(marked_chain);
  ss->gcMarker = nullptr;
}

void clear_marks(SQCollectable *chain)
{
  for (SQCollectable *c = chain; c; c = c->next)
    c->refCount &= ~SQ_MARK_FLAG;
}

// Links the list starting at head in front of *chain.
void prepend_chain(SQCollectable **chain, SQCollectable *head)
{
  if (!head)
    return;
  SQCollectable *tail = head;
  while (tail->next)
    tail = tail->next;
  tail->next = *chain;
  if (*chain)
    (*chain)->prev = tail;
  *chain = head;
}
} // namespace

SQInteger SQSharedState::CollectGarbage(SQVM *)
{
  SQCollectable *marked = nullptr;
  mark_reachable(this, &marked);
  // What is left in the shared chain is unreachable: count it, then
  // finalize it in order so that counting frees what falls apart. The next
  // object is pinned before the current one is finalized, so the walk never
  // reaches an object freed under it.
  SQInteger count = 0;
  for (SQCollectable *t = gcChain; t; t = t->next)
    count++;
  if (SQCollectable *t = gcChain)
  {
    ++t->refCount;
    while (t)
    {
      SQCollectable *nx = t->next;
      if (nx)
        ++nx->refCount;
      t->Finalize();
      if (--t->refCount == 0)
        t->Release();
      t = nx;
    }
  }
  clear_marks(marked);
  // Survivors (held from outside the roots) first, then the reachable ones.
  SQCollectable *survivors = gcChain;
  gcChain = marked;
  prepend_chain(&gcChain, survivors);
  return count;
}

SQInteger SQSharedState::ResurrectUnreachable(SQObjectPtr &out)
{
  SQCollectable *marked = nullptr;
  mark_reachable(this, &marked);
  SQCollectable *unreached = gcChain;
  gcChain = marked;
  SQInteger count = 0;
  if (unreached)
  {
    SQArray *arr = SQArray::Create(this, 0);
    out = arr;
    for (SQCollectable *t = unreached; t; t = t->next)
    {
      count++;
      SQObjectType type = t->GetType();
      if (type == OT_FUNCPROTO || type == OT_OUTER)
        continue;
      SQObject o;
      o.tag = type;
      o.flags = 0;
      o.val.raw = 0;
      o.val.pCollectable = t;
      arr->Append(o);
    }
    prepend_chain(&gcChain, unreached);
  }
  else
    out.Null();
  clear_marks(gcChain);
  return count;
}

SQInteger SQSharedState::ResurrectUnreachable(SQVM *v)
{
  SQObjectPtr arr;
  SQInteger count = ResurrectUnreachable(arr);
  v->Push(arr);
  return count;
}
