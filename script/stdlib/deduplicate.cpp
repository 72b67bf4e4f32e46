// Object de-duplication: small flat arrays and tables met twice in one walk
// come to share one object, and every container reference the walk visits
// becomes immutable so that the shared objects cannot change.
#include "baseInternal.h"

#include <nuvel/array.h>
#include <nuvel/table.h>

#include <cstring>
#include <unordered_set>

namespace
{
constexpr SQInteger MAX_SHARED_SIZE = 20;
constexpr SQUnsignedInteger32 CACHE_SIZE = 4096;

SQUnsignedInteger32 cache_index(const void *block, size_t bytes)
{
  SQUnsignedInteger32 h = 0x811c9dc5u;
  const unsigned char *p = static_cast<const unsigned char *>(block);
  for (size_t i = 0; i + 4 <= bytes; i += 4)
  {
    SQUnsignedInteger32 w;
    std::memcpy(&w, p + i, 4);
    h = (h ^ w) * 0x01193193u;
  }
  return (h ^ (h >> 19)) & (CACHE_SIZE - 1);
}

bool plain_value(const SQObject &o)
{
  switch (o.tag)
  {
  case OT_NULL:
  case OT_BOOL:
  case OT_INTEGER:
  case OT_FLOAT:
  case OT_STRING:
    return true;
  default:
    return false;
  }
}

// The walk keeps its own stack of the containers being visited, so deep data
// costs heap, not native stack; the containers on that stack (a cycle
// returns to one of them) are found through a hash set.
class Deduplicator
{
public:
  explicit Deduplicator(SQSharedState *ss) : arrays(ss->allocCtx), tables(ss->allocCtx), path(ss->allocCtx)
  {
    arrays.resize(CACHE_SIZE);
    tables.resize(CACHE_SIZE);
  }

  void Visit(SQObjectPtr &root)
  {
    Enter(root);
    while (!path.empty())
    {
      SQObjectPtr *child = NextChild(path.top());
      if (child)
        Enter(*child);
      else
        Leave();
    }
  }

private:
  struct Walking
  {
    SQObjectPtr *slot;
    SQUnsignedInteger32 cacheIdx;
    SQUnsignedInteger32 next; // the element or node to look at next
    bool flat;
    bool cacheable;
  };

  // Marks the reference immutable and shares an equal cached container, or
  // starts walking the container (unless it is already being walked).
  void Enter(SQObjectPtr &slot)
  {
    if (slot.tag != OT_ARRAY && slot.tag != OT_TABLE)
      return;
    slot.setFlags(slot.flags | SQOBJ_FLAG_IMMUTABLE);
    SQUnsignedInteger32 idx = 0;
    bool cacheable;
    if (slot.tag == OT_ARRAY)
    {
      SQArray *a = slot.val.pArray;
      SQUnsignedInteger32 len = a->values.size();
      if (len > 4 && len <= a->values.capacity() / 4)
        a->values.shrinktofit();
      cacheable = SQInteger(len) <= MAX_SHARED_SIZE;
      if (cacheable)
      {
        idx = cache_index(len ? &a->values[0] : nullptr, len * sizeof(SQObject));
        const SQObjectPtr &hit = arrays[idx];
        if (hit.tag == OT_ARRAY && SQArray::RawEqual(hit.val.pArray, a))
        {
          slot = hit;
          return;
        }
      }
    }
    else
    {
      SQTable *t = slot.val.pTable;
      cacheable = t->CountUsed() <= MAX_SHARED_SIZE;
      if (cacheable)
      {
        idx = cache_index(t->nodes, t->NodeCount() * sizeof(SQTable::Node));
        const SQObjectPtr &hit = tables[idx];
        if (hit.tag == OT_TABLE && hit.val.pTable->EqualNodes(t))
        {
          slot = hit;
          return;
        }
      }
    }
    if (!onPath.insert(slot.val.pRefCounted).second)
      return;
    path.push_back(Walking{&slot, idx, 0, true, cacheable});
  }

  // The next child container of the visit (null when done); notes on the
  // way whether the container holds only plain values.
  SQObjectPtr *NextChild(Walking &w)
  {
    if (w.slot->tag == OT_ARRAY)
    {
      SQArray *a = w.slot->val.pArray;
      while (w.next < a->values.size())
      {
        SQObjectPtr &e = a->values[w.next++];
        if (e.tag == OT_ARRAY || e.tag == OT_TABLE)
        {
          w.flat = false;
          return &e;
        }
        if (!plain_value(e))
          w.flat = false;
      }
      return nullptr;
    }
    SQTable *t = w.slot->val.pTable;
    while (w.next < t->NodeCount())
    {
      SQTable::Node &n = t->nodes[w.next++];
      if (n.Empty())
        continue;
      if (n.key.tag != OT_STRING || !plain_value(n.val))
        w.flat = false;
      if (n.val.tag == OT_ARRAY || n.val.tag == OT_TABLE)
        return &n.val;
    }
    return nullptr;
  }

  void Leave()
  {
    Walking w = path.top();
    path.pop_back();
    onPath.erase(w.slot->val.pRefCounted);
    if (w.flat && w.cacheable)
      (w.slot->tag == OT_ARRAY ? arrays : tables)[w.cacheIdx] = *w.slot;
  }

  SQObjectPtrVec arrays, tables;
  SQVector<Walking> path;
  std::unordered_set<const void *> onPath;
};
} // namespace

SQInteger sq_deduplicate_object(SQVM *v)
{
  Deduplicator d(v->sharedState);
  d.Visit(sq_base_arg(v, 2));
  return 0;
}
