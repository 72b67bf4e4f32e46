#pragma once
// The script hash table: a power-of-two node array with collisions chained
// through nodes of the same array, a downward free-node cursor, and a shape
// hash for small string-keyed tables that the member-access cache compares.
#include <nuvel/object.h>
#include <nuvel/string.h>

// Key tag of an empty node (any tag with the sign bit set is empty).
inline constexpr SQUnsignedInteger32 SQ_EMPTY_KEY_TAG = 0x80000000u;

// The 32-bit hash of a key; its main position is hash AND node mask.
SQUnsignedInteger32 sq_table_key_hash(const SQObject &key);
// Same tag (all 32 bits) and same payload; the flag byte is not compared.
inline bool sq_table_keys_equal(const SQObject &a, const SQObject &b)
{
  return a.tag == b.tag && a.val.raw == b.val.raw;
}

struct SQTable final : SQDelegable
{
  // Field order binds: node arrays are compared and hashed as raw bytes.
  struct Node
  {
    SQObjectPtr val;
    SQObjectPtr key;
    Node *next;

    bool Empty() const { return (key.tag & SQ_EMPTY_KEY_TAG) != 0; }
    bool Free() const { return Empty() && next == nullptr; }
  };
  static_assert(sizeof(Node) == 40);

  Node *firstFree; // null once no free node is left, until a resize or clear
  Node *nodes;
  SQUnsignedInteger32 nodeMask;
  SQUnsignedInteger32 usedCount = 0;
  SQHash shapeHash = 0; // 0: no shape known

  SQTable(SQSharedState *ss, SQInteger initial_size);
  ~SQTable() override;
  static SQTable *Create(SQSharedState *ss, SQInteger initial_size);

  // The node array and the table come from the shared state's allocation
  // context (not kept per table: a small table is mostly header).
  SQAllocContext *AllocCtx() const;
  SQUnsignedInteger32 NodeCount() const { return nodeMask + 1; }
  SQInteger CountUsed() const { return usedCount; }

  Node *FindNode(const SQObject &key) const;
  // A weak-reference value reads as its target; out untouched when absent.
  bool Get(const SQObject &key, SQObjectPtr &out) const;
  // The low 32 bits of the payload stored under a string key.
  bool GetStrValue32(SQString *key, SQInt32 &out) const;
  // Replaces an existing key's value; false (nothing inserted) when absent.
  bool Set(const SQObject &key, const SQObject &val);
  // Inserts or replaces.
  void NewSlot(const SQObject &key, const SQObject &val);
  void Remove(const SQObject &key);
  // Walks nodes in array order from a position; returns the next position
  // or -1. Weak values read as their targets unless raw.
  SQInteger Next(bool raw, const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
  SQTable *Clone() const;
  void Clear(bool shrink);
  // Layout identity: equal counts and shape hashes and byte-equal nodes.
  bool EqualNodes(const SQTable *other) const;

  void Release() override;
  SQObjectType GetType() override { return OT_TABLE; }
  void Mark(SQCollectable **chain) override;
  // Empties every node and drops the delegate; used count, first free and
  // shape hash stay as they were.
  void Finalize() override;

private:
  // String keys, the common case, take their stored hash without a call.
  Node *MainPosition(const SQObject &key) const
  {
    SQUnsignedInteger32 h =
      key.tag == OT_STRING ? SQUnsignedInteger32(key.val.pString->hash) : sq_table_key_hash(key);
    return &nodes[h & nodeMask];
  }
  void AllocNodes(SQUnsignedInteger32 count);
  void Rehash(bool force);
  // The node for a key not in the table, linked into its chain (the
  // occupant of the key's main position moves out if it belongs elsewhere);
  // key and value still to be written. Null when the main position is taken
  // and no free node is left: every node may hold a key.
  Node *LinkNode(const SQObject &key);
  // Moves firstFree down to a free node; false (and firstFree null until
  // the next resize or clear) when none is left.
  bool FindFreeNode();
  // Rehash's insertion of an old node's entry, moved rather than copied.
  void MoveIn(Node &from);
  void UpdateShapeHash(const SQObject &key, SQUnsignedInteger32 node_index);
  static void EmptyNode(Node &n);
};
