// The table: key hashing, in-array chaining, the resize rule, iteration and
// the shape hash.
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <cstring>

namespace
{
// Maps script values to values in one power-of-two array of nodes, with colliding keys chained
// through next pointers inside that array. Lookups go through FindNode; inserts go through
// LinkNode, which takes spare nodes from firstFree, a cursor that moves only down until the array
// is rebuilt or cleared. When the cursor runs out, NewSlot has Rehash build another array and
// MoveIn carry the entries over. shapeHash condenses which string keys sit in which nodes; 0 means
// that no shape is known.
constexpr SQHash FNV_BASIS = 0xcbf29ce484222325ull;
constexpr SQHash FNV_PRIME = 0x100000001b3ull;

// Masking with nodeMask needs a power of two: 5 gives 8, while 0 and negative sizes give 1. The
// cap ends the loop at 2^31, where one more shift would give 0.
SQUnsignedInteger32 pow2_at_least(SQInteger n)
{
  SQUnsignedInteger32 c = 1;
  while (SQInteger(c) < n && c < 0x80000000u)
    c <<= 1;
  return c;
}

void set_empty_key(SQObjectPtr &key)
{
  // Null() has to run first, while the tag still tells which reference to release.
  key.Null();
  key.tag = SQObjectType(SQ_EMPTY_KEY_TAG);
}
} // namespace

SQUnsignedInteger32 sq_table_key_hash(const SQObject &key)
{
  switch (key.tag)
  {
    case OT_BOOL: return SQUnsignedInteger32(key.val.raw);
    case OT_INTEGER:
    {
      SQUnsignedInteger v = key.val.raw;
      SQUnsignedInteger32 x = SQUnsignedInteger32((v >> 31) ^ v);
      x ^= x >> 16;
      x *= 0x45d9f3bu;
      x ^= x >> 16;
      return x;
    }
    case OT_FLOAT:
    {
      SQUnsignedInteger32 x;
      memcpy(&x, &key.val.fFloat, sizeof(x));
      // Round floats have zeros in their low bits, which pick the node, so the exponent is folded
      // in: 1.0f is 0x3f800000 and becomes 0x3f80007f.
      return x ^ (x >> 23);
    }
    case OT_STRING: return SQUnsignedInteger32(key.val.pString->hash);
    default: return SQUnsignedInteger32(SQInteger(key.val.raw) >> 4);
  }
}

void SQTable::EmptyNode(Node &n)
{
  n.val.Null();
  set_empty_key(n.key);
  n.next = nullptr;
}

SQTable::SQTable(SQSharedState *ss, SQInteger initial_size) : SQDelegable(ss)
{
  AllocNodes(pow2_at_least(initial_size));
}

SQAllocContext *SQTable::AllocCtx() const { return sharedState->allocCtx; }

SQTable *SQTable::Create(SQSharedState *ss, SQInteger initial_size)
{
  return sq_new_object<SQTable>(ss->allocCtx, ss, initial_size);
}

void SQTable::AllocNodes(SQUnsignedInteger32 count)
{
  nodes = static_cast<Node *>(sq_vm_malloc(AllocCtx(), SQUnsignedInteger(count) * sizeof(Node)));
  for (SQUnsignedInteger32 i = 0; i < count; i++)
  {
    Node *n = new (&nodes[i]) Node();
    n->key.tag = SQObjectType(SQ_EMPTY_KEY_TAG);
    n->next = nullptr;
  }
  nodeMask = count - 1;
  firstFree = &nodes[nodeMask];
}

SQTable::~SQTable()
{
  DropDelegate();
  UnlinkFromChain();
  SQUnsignedInteger32 count = NodeCount();
  for (SQUnsignedInteger32 i = 0; i < count; i++)
    nodes[i].~Node();
  sq_vm_free(AllocCtx(), nodes, SQUnsignedInteger(count) * sizeof(Node));
}

void SQTable::Release()
{
  sq_release_bounded(this, [this] { sq_delete_object(AllocCtx(), this); });
}

SQTable::Node *SQTable::FindNode(const SQObject &key) const
{
  // Removed nodes stay linked with an empty key that matches nothing, so the walk passes over them
  // to the keys behind.
  for (Node *n = MainPosition(key); n; n = n->next)
    if (sq_table_keys_equal(n->key, key))
      return n;
  return nullptr;
}

bool SQTable::Get(const SQObject &key, SQObjectPtr &out) const
{
  Node *n = FindNode(key);
  if (!n)
    return false;
  out = sq_real_value(n->val);
  return true;
}

bool SQTable::GetStrValue32(SQString *key, SQInt32 &out) const
{
  SQObjectPtr k(key);
  Node *n = FindNode(k);
  if (!n)
    return false;
  // Takes the low 32 bits whatever the value's tag is, so the caller must know that the key maps
  // to an integer.
  out = SQInt32(SQUnsignedInteger32(n->val.val.raw));
  return true;
}

bool SQTable::Set(const SQObject &key, const SQObject &val)
{
  Node *n = FindNode(key);
  if (!n)
    return false;
  n->val = val;
  return true;
}

SQTable::Node *SQTable::LinkNode(const SQObject &key)
{
  Node *mp = MainPosition(key);
  // The node's next is left as it is: a removed key's node may still lead to later keys of the
  // chain.
  if (mp->Empty())
    return mp;
  if (!FindFreeNode())
    return nullptr;
  Node *f = firstFree;
  Node *othern = MainPosition(mp->key);
  // Displaced keys lie only above the cursor, which hands out nodes from the top down and then
  // moves below them. Moving such an occupant lets the new key start its own chain in its main
  // position.
  if (mp > f && othern != mp)
  {
    // The occupant is not in its main position: move it to the free node.
    while (othern->next != mp)
      othern = othern->next;
    othern->next = f;
    f->key = std::move(mp->key);
    f->val = std::move(mp->val);
    f->next = mp->next;
    EmptyNode(*mp);
    return mp;
  }
  f->next = mp->next;
  mp->next = f;
  return f;
}

bool SQTable::FindFreeNode()
{
  if (!firstFree)
    return false;
  for (;;)
  {
    if (firstFree->Free())
      return true;
    if (firstFree == nodes)
    {
      // None left until the next resize. The cursor must not stay on a
      // used node: once that node's key is removed it would pass for free
      // while still linked from its chain, and linking it again would
      // close the chain into a loop.
      firstFree = nullptr;
      return false;
    }
    --firstFree;
  }
}

void SQTable::NewSlot(const SQObject &key, const SQObject &val)
{
  if (Node *found = FindNode(key))
  {
    found->val = val;
    return;
  }
  if (Node *n = LinkNode(key))
  {
    n->key = key;
    n->val = val;
    // Must precede the increment, since usedCount == 0 is how the first key is recognised.
    UpdateShapeHash(key, SQUnsignedInteger32(n - nodes));
    usedCount++;
    // Past the node just used, for the same reason.
    FindFreeNode();
    return;
  }
  // Every node is taken (the last free one too): grow. The arguments may
  // live in the old nodes, so the insertion works on copies.
  SQObjectPtr k(key), v(val);
  // The cursor can run out with few keys left after removals, so this may also shrink the array.
  // Either way a node is free afterwards, and the repeated call does not get here again.
  Rehash(true);
  NewSlot(k, v);
}

void SQTable::MoveIn(Node &from)
{
  // A rehash leaves more nodes than keys, so a node is always found here.
  Node *n = LinkNode(from.key);
  n->key = std::move(from.key);
  n->val = std::move(from.val);
  UpdateShapeHash(n->key, SQUnsignedInteger32(n - nodes));
  usedCount++;
  FindFreeNode();
}

void SQTable::UpdateShapeHash(const SQObject &key, SQUnsignedInteger32 node_index)
{
  if (key.tag != OT_STRING || NodeCount() > 32)
  {
    shapeHash = 0;
    return;
  }
  SQHash h = shapeHash;
  if (h == 0)
  {
    // Keys already present were not hashed in, so a shape can start only with the first key.
    if (usedCount != 0)
      return;
    h = FNV_BASIS;
  }
  h = (h ^ (node_index & 0xFF)) * FNV_PRIME;
  auto p = reinterpret_cast<uintptr_t>(key.val.pString);
  for (int shift : {3, 11, 19, 27})
    h = (h ^ ((p >> shift) & 0xFF)) * FNV_PRIME;
  shapeHash = h;
}

void SQTable::Rehash(bool force)
{
  // With 8 nodes, 6 or more keys double the array to 16 and fewer than 2 halve it to 4; from 2 to
  // 5 it changes only when forced, and then doubles.
  SQUnsignedInteger32 n = NodeCount(), u = usedCount, fresh;
  if (u >= n - n / 4)
    fresh = n * 2;
  else if (u < n / 4 && n >= 2)
    fresh = n / 2;
  else if (force)
    fresh = n * 2;
  else
    return;

  Node *old = nodes;
  AllocNodes(fresh);
  usedCount = 0;
  // The entries move: no reference counts change and no key is looked up.
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    if (!old[i].Empty())
      MoveIn(old[i]);
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    old[i].~Node();
  sq_vm_free(AllocCtx(), old, SQUnsignedInteger(n) * sizeof(Node));
}

void SQTable::Remove(const SQObject &key)
{
  Node *n = FindNode(key);
  if (!n)
    return;
  // The node stays linked in its chain; it is not free while it links one.
  n->val.Null();
  set_empty_key(n->key);
  usedCount--;
  Rehash(false);
  // Zeroed after Rehash, because MoveIn may have just set a hash again.
  shapeHash = 0;
}

SQInteger SQTable::Next(bool raw, const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const
{
  // The position is the index to look at next. With keys in nodes 0 and 3 of 4, the calls return
  // 1, 4 and then -1; a non-integer position starts over.
  SQUnsignedInteger32 i = refpos.tag == OT_INTEGER ? SQUnsignedInteger32(refpos.val.raw) : 0;
  for (; i <= nodeMask; i++)
  {
    const Node &n = nodes[i];
    if (n.Empty())
      continue;
    outkey = n.key;
    outval = raw ? static_cast<const SQObject &>(n.val) : sq_real_value(n.val);
    return SQInteger(i) + 1;
  }
  return -1;
}

SQTable *SQTable::Clone() const
{
  SQTable *t = Create(sharedState, NodeCount());
  for (SQUnsignedInteger32 i = 0; i <= nodeMask; i++)
  {
    t->nodes[i].key = nodes[i].key;
    t->nodes[i].val = nodes[i].val;
    // Links are rebased by index into the copy's own array; equal node counts keep each key in a
    // valid place.
    t->nodes[i].next = nodes[i].next ? t->nodes + (nodes[i].next - nodes) : nullptr;
  }
  t->firstFree = firstFree ? t->nodes + (firstFree - nodes) : nullptr;
  t->usedCount = usedCount;
  t->shapeHash = shapeHash;
  t->SetDelegate(delegate);
  return t;
}

void SQTable::Clear(bool shrink)
{
  for (SQUnsignedInteger32 i = 0; i <= nodeMask; i++)
    EmptyNode(nodes[i]);
  usedCount = 0;
  shapeHash = 0;
  if (shrink)
    Rehash(true);
  else
    firstFree = &nodes[nodeMask];
}

bool SQTable::EqualNodes(const SQTable *other) const
{
  if (usedCount != other->usedCount || shapeHash != other->shapeHash || nodeMask != other->nodeMask)
    return false;
  if (this == other || usedCount == 0)
    return true;
  // Bytes are compared, next pointers included, so false does not prove that the contents differ.
  return memcmp(nodes, other->nodes, SQUnsignedInteger(NodeCount()) * sizeof(Node)) == 0;
}

void SQTable::Finalize()
{
  for (SQUnsignedInteger32 i = 0; i <= nodeMask; i++)
    EmptyNode(nodes[i]);
  DropDelegate();
}

void SQTable::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  if (delegate)
    SQSharedState::MarkCollectable(delegate, chain);
  for (SQUnsignedInteger32 i = 0; i <= nodeMask; i++)
  {
    SQSharedState::MarkObject(nodes[i].key, chain);
    SQSharedState::MarkObject(nodes[i].val, chain);
  }
  EndMark(chain);
}
