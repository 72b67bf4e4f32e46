#pragma once
// The record every block of one tree points to; a packed area may follow it
// in the same allocation.
#include "fixedBlockPool.h"

#include <ioSys/tarsDataBlock.h>
#include <util/tarsOAHashNameMap.h>

#include <atomic>
#include <cstring>

// Lookup layout of a shared read-only map followed by its reference count.
struct DataBlockRoNameMap
{
  NameMap map;
  std::atomic<uint32_t> refCount{0};
};

struct DataBlockShared
{
  NameMap nameMap;
  DataBlockRoNameMap *roNameMap = nullptr;
  uint32_t packedBlocksCount = 0;
  uint32_t packedBlocksOffset = 0;
  char *fileName = nullptr;
  uint32_t flags = DataBlock::VALID;
  // Sub-block objects and owned buffer headers of the whole tree; the root
  // owns them, every block of the tree takes from and returns to them.
  FixedBlockPool blockPool{sizeof(DataBlock)};
  FixedBlockPool dataPool{sizeof(DataBlock::OwnedData)};

  const char *packedArea() const { return (const char *)(this + 1); }
  uint32_t roCount() const { return roNameMap ? roNameMap->map.nameCount() : 0; }
};

// A fresh record for a new tree (engine allocator).
DataBlockShared *datablock_new_shared();
// A record followed by a zeroed packed area of `area_bytes`.
DataBlockShared *datablock_alloc_packed_shared(uint32_t area_bytes);

// Where things sit in a packed area: the complex area (out-of-line values
// and string texts, no gaps) at offset 0, the param records from `paramsAt`
// (4-aligned), the block array from `blocksAt` (8-aligned) to `bytes`.
struct PackedAreaLayout
{
  uint32_t paramsAt;
  uint32_t blocksAt;
  uint32_t bytes;
};
PackedAreaLayout datablock_packed_layout(uint32_t complex_size, uint32_t params_count, uint32_t blocks_count);

// One block of a packed tree to lay down. Blocks are listed so that the
// children of each block are consecutive (`firstChild`, `childCount`); block 0
// is the root. Values: the text for strings, the bytes for every other type.
struct PackedParamSpec
{
  const char *name;
  int type;
  const void *value;
};
struct PackedBlockSpec
{
  const char *name; // null: unnamed
  const PackedParamSpec *params;
  uint32_t paramCount;
  uint32_t firstChild;
  uint32_t childCount;
};
// Replaces `dst` by a packed tree laid out as above, in one allocation.
void datablock_build_packed(DataBlock &dst, const PackedBlockSpec *blocks, uint32_t count);
void datablock_free_shared(DataBlockShared *s);
// Whether a 64-bit value read from a tree fits the int getters.
inline bool datablock_fits_int(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
struct DataBlockTreeAccess
{
  static void adoptPackedRoot(DataBlock &dst, DataBlockShared *s, uint32_t root_record);
  static void setRoNameMap(DataBlock &dst, DataBlockRoNameMap *m);
  static const DataBlock::OwnedData *ownedData(const DataBlock &b) { return b.data; }

  // Inline reads for a walk over every block (the dump writer): the param
  // records, the base that complex value offsets count from, a string's text
  // and a child, each as the block's storage form gives it.
  static const DataBlock::Param *paramRecords(const DataBlock &b)
  {
    if (!b.paramsCount)
      return nullptr;
    return b.paramsArePacked() ? (const DataBlock::Param *)(b.shared->packedArea() + b.paramsOffset)
                               : (const DataBlock::Param *)b.data->buf;
  }
  static const char *valueBase(const DataBlock &b)
  {
    return b.paramsArePacked() ? b.shared->packedArea() : b.data->buf + b.paramsBytes();
  }
  static const char *stringText(const DataBlock &b, uint32_t value)
  {
    if (value & DataBlock::STRING_IS_NAME)
      return b.getName(int(value & ~DataBlock::STRING_IS_NAME));
    return b.paramsArePacked() ? b.shared->packedArea() + value : b.shared->nameMap.stringPages().getData(value);
  }
  // Where the child list starts (packed blocks or owned pointers), null
  // when there are no children.
  static const void *childList(const DataBlock &b)
  {
    if (!b.blocksCount)
      return nullptr;
    if (b.blocksArePacked())
      return (const DataBlock *)(b.shared->packedArea() + b.shared->packedBlocksOffset) + b.firstBlockId;
    return b.data->buf + b.data->used - b.childBytes();
  }
  static const DataBlock *child(const DataBlock &b, uint32_t idx)
  {
    if (b.blocksArePacked())
      return (const DataBlock *)childList(b) + idx;
    const DataBlock *c;
    memcpy(&c, (const char *)childList(b) + idx * sizeof(c), sizeof(c));
    return c;
  }
  // addParam for a caller that has already refused a type clash with the
  // name's first param: `v` as addParam takes it, `str_len` the length of a
  // string value.
  static int appendCheckedParam(DataBlock &b, int name_id, int type, const void *v, size_t str_len);
  // addNewBlock for a name already in the tree's names (`name_id` as
  // addNameId gives it).
  static DataBlock *addNewBlockById(DataBlock &parent, int name_id);
};
