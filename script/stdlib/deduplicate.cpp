// Object de-duplication: small flat arrays and tables met twice in one walk
// come to share one object, and every container reference the walk visits
// becomes immutable so that the shared objects cannot change.
#include "baseInternal.h"

#include <nuvel/array.h>
#include <nuvel/table.h>

#include <cstring>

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

class Deduplicator
{
public:
  explicit Deduplicator(SQSharedState *ss)
      : arrays(ss->allocCtx), tables(ss->allocCtx), visitingArrays(ss->allocCtx), visitingTables(ss->allocCtx)
  {
    arrays.resize(CACHE_SIZE);
    tables.resize(CACHE_SIZE);
  }

  void Visit(SQObjectPtr &slot)
  {
    if (slot.tag == OT_ARRAY)
      VisitArray(slot);
    else if (slot.tag == OT_TABLE)
      VisitTable(slot);
  }

private:
  static bool Visiting(const SQVector<const void *> &list, const void *p)
  {
    for (SQUnsignedInteger32 i = 0; i < list.size(); i++)
      if (list[i] == p)
        return true;
    return false;
  }

  void VisitArray(SQObjectPtr &slot)
  {
    SQArray *a = slot.val.pArray;
    SQUnsignedInteger32 len = a->values.size();
    if (len > 4 && len <= a->values.capacity() / 4)
      a->values.shrinktofit();
    slot.setFlags(slot.flags | SQOBJ_FLAG_IMMUTABLE);
    SQUnsignedInteger32 idx = 0;
    if (SQInteger(len) <= MAX_SHARED_SIZE)
    {
      idx = cache_index(len ? &a->values[0] : nullptr, len * sizeof(SQObject));
      const SQObjectPtr &hit = arrays[idx];
      if (hit.tag == OT_ARRAY && SQArray::RawEqual(hit.val.pArray, a))
      {
        slot = hit;
        return;
      }
    }
    if (Visiting(visitingArrays, a))
      return;
    visitingArrays.push_back(a);
    bool flat = true;
    for (SQUnsignedInteger32 i = 0; i < a->values.size(); i++)
    {
      SQObjectPtr &e = a->values[i];
      if (e.tag == OT_ARRAY || e.tag == OT_TABLE)
      {
        Visit(e);
        flat = false;
      }
      else if (!plain_value(e))
        flat = false;
    }
    visitingArrays.pop_back();
    if (flat && SQInteger(len) <= MAX_SHARED_SIZE)
      arrays[idx] = slot;
  }

  void VisitTable(SQObjectPtr &slot)
  {
    SQTable *t = slot.val.pTable;
    slot.setFlags(slot.flags | SQOBJ_FLAG_IMMUTABLE);
    SQUnsignedInteger32 idx = 0;
    bool small = t->CountUsed() <= MAX_SHARED_SIZE;
    if (small)
    {
      idx = cache_index(t->nodes, t->NodeCount() * sizeof(SQTable::Node));
      const SQObjectPtr &hit = tables[idx];
      if (hit.tag == OT_TABLE && hit.val.pTable->EqualNodes(t))
      {
        slot = hit;
        return;
      }
    }
    if (Visiting(visitingTables, t))
      return;
    visitingTables.push_back(t);
    bool flat = true;
    for (SQUnsignedInteger32 i = 0; i < t->NodeCount(); i++)
    {
      SQTable::Node &n = t->nodes[i];
      if (n.Empty())
        continue;
      if (n.key.tag != OT_STRING || !plain_value(n.val))
        flat = false;
      if (n.val.tag == OT_ARRAY || n.val.tag == OT_TABLE)
        Visit(n.val);
    }
    visitingTables.pop_back();
    if (flat && small)
      tables[idx] = slot;
  }

  SQObjectPtrVec arrays, tables;
  SQVector<const void *> visitingArrays, visitingTables;
};
} // namespace

SQInteger sq_deduplicate_object(SQVM *v)
{
  Deduplicator d(v->sharedState);
  d.Visit(sq_base_arg(v, 2));
  return 0;
}
