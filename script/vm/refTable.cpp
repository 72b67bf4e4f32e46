// The reference table through which native code keeps script values alive.
#include <nuvel/refTable.h>
#include <nuvel/sharedState.h>
#include <nuvel/table.h>

// Counts native references to script values in a chained hash table, whose nodes hold their value
// while the count is above zero. One block carries the bucket heads and the nodes, and the free
// list runs through the same next field as the bucket chains. AddRef doubles the block when every
// node is in use. The slot count must stay a power of two, since hashes are reduced by a mask.
SQRefTable::SQRefTable(SQAllocContext *ctx) : allocCtx(ctx) { AllocNodes(4); }

SQRefTable::~SQRefTable()
{
  for (SQUnsignedInteger i = 0; i < numOfSlots; i++)
    nodes[i].~RefNode();
  sq_vm_free(allocCtx, buckets, numOfSlots * (sizeof(RefNode *) + sizeof(RefNode)));
}

SQUnsignedInteger SQRefTable::Hash(const SQObject &obj) { return sq_table_key_hash(obj); }

void SQRefTable::AllocNodes(SQUnsignedInteger size)
{
  void *block = sq_vm_malloc(allocCtx, size * (sizeof(RefNode *) + sizeof(RefNode)));
  buckets = static_cast<RefNode **>(block);
  // The nodes follow the heads: for size 4 with 8-byte pointers they begin at byte 32.
  nodes = reinterpret_cast<RefNode *>(buckets + size);
  for (SQUnsignedInteger i = 0; i < size; i++)
  {
    buckets[i] = nullptr;
    new (&nodes[i]) RefNode{SQObjectPtr(), 0, i + 1 < size ? &nodes[i + 1] : nullptr};
  }
  freeList = nodes;
  numOfSlots = size;
}

SQRefTable::RefNode *SQRefTable::Get(const SQObject &obj, SQUnsignedInteger &mainpos) const
{
  mainpos = Hash(obj) & (numOfSlots - 1);
  for (RefNode *n = buckets[mainpos]; n; n = n->next)
    if (sq_table_keys_equal(n->obj, obj))
      return n;
  return nullptr;
}

SQRefTable::RefNode *SQRefTable::Add(SQUnsignedInteger mainpos, const SQObject &obj)
{
  // The caller makes sure that a free node exists, and sets the count, which starts at 0.
  RefNode *t = freeList;
  t->obj = obj;
  t->refs = 0;
  freeList = t->next;
  t->next = buckets[mainpos];
  buckets[mainpos] = t;
  slotsUsed++;
  return t;
}

void SQRefTable::Resize(SQUnsignedInteger size)
{
  RefNode **old_block = buckets;
  RefNode *old_nodes = nodes;
  SQUnsignedInteger old_size = numOfSlots;
  AllocNodes(size);
  slotsUsed = 0;
  for (SQUnsignedInteger i = 0; i < old_size; i++)
  {
    // Nodes in a bucket have a count; free nodes have none (a value that
    // is null itself still moves).
    if (old_nodes[i].refs > 0)
    {
      SQUnsignedInteger mainpos = Hash(old_nodes[i].obj) & (numOfSlots - 1);
      // The new node takes its reference before the old one is destroyed, so a value held only by
      // this table survives the move.
      Add(mainpos, old_nodes[i].obj)->refs = old_nodes[i].refs;
    }
    old_nodes[i].~RefNode();
  }
  sq_vm_free(allocCtx, old_block, old_size * (sizeof(RefNode *) + sizeof(RefNode)));
}

void SQRefTable::AddRef(const SQObject &obj)
{
  SQUnsignedInteger mainpos;
  RefNode *ref = Get(obj, mainpos);
  if (!ref)
  {
    if (slotsUsed == numOfSlots)
    {
      Resize(numOfSlots * 2);
      // The mask has grown: from 4 to 8 slots, a hash of 13 moves from bucket 1 to bucket 5.
      mainpos = Hash(obj) & (numOfSlots - 1);
    }
    ref = Add(mainpos, obj);
  }
  ref->refs++;
}

bool SQRefTable::Release(const SQObject &obj)
{
  SQUnsignedInteger mainpos = Hash(obj) & (numOfSlots - 1);
  RefNode *prev = nullptr;
  RefNode *ref = buckets[mainpos];
  while (ref && !sq_table_keys_equal(ref->obj, obj))
  {
    prev = ref;
    ref = ref->next;
  }
  // False both for an unknown value and for one still referenced; true only when the last
  // reference goes.
  if (!ref || --ref->refs > 0)
    return false;
  // The copy keeps the object alive until the table is consistent again.
  SQObjectPtr keep(ref->obj);
  if (prev)
    prev->next = ref->next;
  else
    buckets[mainpos] = ref->next;
  ref->next = freeList;
  freeList = ref;
  slotsUsed--;
  // May run a release, so it comes after the relinking. The count is already 0, which marks the
  // node as free for Resize.
  ref->obj.Null();
  return true;
}

SQUnsignedInteger SQRefTable::GetRefCount(const SQObject &obj) const
{
  SQUnsignedInteger mainpos;
  RefNode *ref = Get(obj, mainpos);
  return ref ? ref->refs : 0;
}

void SQRefTable::Mark(SQCollectable **chain)
{
  for (SQUnsignedInteger i = 0; i < numOfSlots; i++)
    SQSharedState::MarkObject(nodes[i].obj, chain);
}

void SQRefTable::Finalize()
{
  // Only the values go; counts and chains stay as they were, and the block waits for the
  // destructor.
  for (SQUnsignedInteger i = 0; i < numOfSlots; i++)
    nodes[i].obj.Null();
}
