#pragma once
// The reference table: native code's own references to script values, a
// chained hash table from value to count with its own node pool.
#include <nuvel/object.h>

struct SQRefTable
{
  struct RefNode
  {
    SQObjectPtr obj; // holds one reference while the node is in a bucket
    SQUnsignedInteger refs;
    RefNode *next; // bucket chain, or the free list
  };

  SQUnsignedInteger numOfSlots; // buckets and nodes; a power of two, 4 at first
  SQUnsignedInteger slotsUsed = 0;
  RefNode *nodes = nullptr;
  RefNode *freeList = nullptr;
  RefNode **buckets = nullptr; // the block: buckets, then the nodes
  SQAllocContext *allocCtx;

  explicit SQRefTable(SQAllocContext *ctx);
  ~SQRefTable();
  SQRefTable(const SQRefTable &) = delete;
  SQRefTable &operator=(const SQRefTable &) = delete;

  void AddRef(const SQObject &obj);
  // True when that was the last native reference and the value left.
  bool Release(const SQObject &obj);
  SQUnsignedInteger GetRefCount(const SQObject &obj) const;
  // Every node's value, free nodes included.
  void Mark(SQCollectable **chain);
  // Sets every node's value to null (teardown); counts stay.
  void Finalize();

private:
  void AllocNodes(SQUnsignedInteger size);
  void Resize(SQUnsignedInteger size);
  RefNode *Get(const SQObject &obj, SQUnsignedInteger &mainpos) const;
  RefNode *Add(SQUnsignedInteger mainpos, const SQObject &obj);
  static SQUnsignedInteger Hash(const SQObject &obj);
};
