// Tree model: names, storage forms, owned buffers, construction and teardown.
#include "dataBlockShared.h"

#include <memory/tarsMemBase.h>

#include <cstring>
#include <new>
#include <utility>

namespace
{
// Stores a tree of blocks around one shared record that holds the names, the pools and an optional
// packed area. A block reads its params and children straight from that area, or keeps them in its
// own growable buffer, laid out as params, then values that are not inline, then child pointers.
// makeParamsOwned and makeBlocksOwned carry the packed form over to the buffer, where insertDataAt
// and eraseData shift whatever lies behind the edit. The root owns the shared record, so
// destroying or moving a root takes the whole tree along, while a child returns only its own
// storage to the pools.
const char *const TYPE_NAMES[15] = {"none", "string", "int", "real", "point2", "point3", "point4", "ipoint2",
  "ipoint3", "bool", "e3dcolor", "tm", "int64", "ipoint4", "unknown"};
const char *const TYPE_SUFFIXES[15] = {"none", "t", "i", "r", "p2", "p3", "p4", "ip2", "ip3", "b", "c", "m", "i64",
  "ip4", "err"};
const uint32_t TYPE_SIZES[15] = {0, 8, 4, 4, 8, 12, 16, 8, 12, 1, 4, 48, 8, 16, 0};

// Anything outside 0..14 becomes 14, which keeps the table lookups in bounds: types -1 and 20 both
// give "unknown", suffix "err" and size 0.
int clamp_type(int type) { return (type < 0 || type > 14) ? 14 : type; }

} // namespace

DataBlockShared *datablock_new_shared()
{
  void *mem = engine_allocator->alloc(sizeof(DataBlockShared));
  return new (mem) DataBlockShared();
}

const char *DataBlock::typeName(int type) { return TYPE_NAMES[clamp_type(type)]; }
const char *DataBlock::typeSuffix(int type) { return TYPE_SUFFIXES[clamp_type(type)]; }
uint32_t DataBlock::typeSize(int type) { return TYPE_SIZES[clamp_type(type)]; }
bool DataBlock::isInlineType(int type)
{
  // Out-of-range types count as inline too, so makeParamsOwned leaves their value alone instead of
  // following it as an offset.
  return type == TYPE_INT || type == TYPE_REAL || type == TYPE_BOOL || type == TYPE_E3DCOLOR || type == TYPE_NONE ||
         type >= TYPE_COUNT || type < 0;
}

DataBlockShared *datablock_alloc_packed_shared(uint32_t area_bytes)
{
  // The packed area shares one allocation with the record, so datablock_free_shared releases both
  // with a single free.
  size_t bytes = sizeof(DataBlockShared) + area_bytes;
  void *mem = engine_allocator->alloc(bytes);
  memset(mem, 0, bytes);
  return new (mem) DataBlockShared();
}

void datablock_free_shared(DataBlockShared *s)
{
  if (!s)
    return;
  if (s->roNameMap)
    s->roNameMap->refCount.fetch_sub(1);
  engine_allocator->free(s->fileName);
  s->~DataBlockShared(); // frees the pools' pages and the name map's storage
  engine_allocator->free(s);
}

void DataBlockTreeAccess::adoptPackedRoot(DataBlock &dst, DataBlockShared *s, uint32_t root_record)
{
  // The old contents must go while dst still points at its old shared record, which a root frees
  // here. IS_TOPMOST then makes dst the owner of s, and data stays null because params and
  // children are still read from the packed area.
  dst.destroyContents();
  const DataBlock &rec = ((const DataBlock *)(s->packedArea() + s->packedBlocksOffset))[root_record];
  dst.shared = s;
  dst.nameIdAndFlags = (rec.nameIdAndFlags & DataBlock::NAME_ID_MASK) | DataBlock::IS_TOPMOST;
  dst.paramsCount = rec.paramsCount;
  dst.blocksCount = rec.blocksCount;
  dst.firstBlockId = rec.firstBlockId;
  dst.paramsOffset = rec.paramsOffset;
  dst.data = nullptr;
}

void DataBlockTreeAccess::setRoNameMap(DataBlock &dst, DataBlockRoNameMap *m)
{
  if (dst.shared->roNameMap)
    dst.shared->roNameMap->refCount.fetch_sub(1);
  dst.shared->roNameMap = m;
  if (m)
    m->refCount.fetch_add(1);
}

DataBlock::DataBlock() : shared(datablock_new_shared()), nameIdAndFlags(IS_TOPMOST) {}

DataBlock::DataBlock(DataBlockShared *s, const char *name) : shared(s)
{
  ensureData();
  // Ids are stored plus one, so zero in the masked bits means no name: id 0 is kept as 1, and -1
  // as 0.
  if (name)
    nameIdAndFlags = uint32_t(addNameId(name) + 1) & NAME_ID_MASK;
}

DataBlock::DataBlock(DataBlockShared *s, int name_id, uint16_t params_count, uint16_t blocks_count,
  uint32_t first_block_id, uint32_t params_offset) :
  shared(s),
  nameIdAndFlags(uint32_t(name_id + 1) & NAME_ID_MASK),
  paramsCount(params_count),
  blocksCount(blocks_count),
  firstBlockId(first_block_id),
  paramsOffset(params_offset)
{}

DataBlock::DataBlock(const DataBlock &from) : DataBlock()
{
  const char *name = from.getBlockName();
  if (name && *name)
    changeBlockName(name);
  setFrom(&from);
}

DataBlock::DataBlock(DataBlock &&from)
{
  // A root can be taken over whole. It is left with null shared and data, so its destructor
  // returns at once. A child's storage belongs to the pools of its tree, so a child is copied
  // instead.
  if (from.shared && from.isTopMost())
  {
    shared = std::exchange(from.shared, nullptr);
    nameIdAndFlags = std::exchange(from.nameIdAndFlags, 0);
    paramsCount = std::exchange(from.paramsCount, 0);
    blocksCount = std::exchange(from.blocksCount, 0);
    firstBlockId = from.firstBlockId;
    paramsOffset = from.paramsOffset;
    data = std::exchange(from.data, nullptr);
    return;
  }
  shared = datablock_new_shared();
  nameIdAndFlags = IS_TOPMOST;
  setFrom(&from);
}

DataBlock &DataBlock::operator=(const DataBlock &from)
{
  setFrom(&from);
  return *this;
}

DataBlock &DataBlock::operator=(DataBlock &&from)
{
  if (&from == this)
    return *this;
  if (from.shared && from.isTopMost())
  {
    std::swap(shared, from.shared);
    std::swap(nameIdAndFlags, from.nameIdAndFlags);
    std::swap(paramsCount, from.paramsCount);
    std::swap(blocksCount, from.blocksCount);
    std::swap(firstBlockId, from.firstBlockId);
    std::swap(paramsOffset, from.paramsOffset);
    std::swap(data, from.data);
    return *this;
  }
  reset();
  setFrom(&from);
  return *this;
}

DataBlock::~DataBlock() { destroyContents(); }

bool DataBlock::childIsPacked(const DataBlock *b) const
{
  if (!shared || !shared->packedBlocksCount)
    return false;
  const DataBlock *first = (const DataBlock *)(shared->packedArea() + shared->packedBlocksOffset);
  return b >= first && b < first + shared->packedBlocksCount;
}

void DataBlock::destroyChild(DataBlock *b)
{
  // A packed record lies inside the shared allocation and did not come from blockPool, so it is
  // emptied in place and must not be handed to the pool.
  if (childIsPacked(b))
    b->destroyContents();
  else
  {
    b->~DataBlock();
    shared->blockPool.freeOne(b);
  }
}

void DataBlock::freeOwnedBuffers()
{
  // Children come first because the list of owned child pointers lies in data->buf, and getBlock
  // needs it until the loop ends.
  for (uint32_t i = 0; i < blocksCount; i++)
    getBlock(i)->freeOwnedBuffers();
  if (data)
    engine_allocator->free(data->buf);
}

void DataBlock::destroyContents()
{
  if (!shared && !data)
    return;
  if (isTopMost())
  {
    // The whole tree goes: its blocks and buffer headers are items of the
    // pools freed with the shared record, so only the buffers are freed one
    // by one.
    freeOwnedBuffers();
    blocksCount = 0;
    paramsCount = 0;
    data = nullptr;
    datablock_free_shared(shared);
    shared = nullptr;
    return;
  }
  for (uint32_t i = 0; i < blocksCount; i++)
    destroyChild(getBlock(i));
  blocksCount = 0;
  paramsCount = 0;
  if (data)
  {
    engine_allocator->free(data->buf);
    shared->dataPool.freeOne(data);
    data = nullptr;
  }
  if (isTopMost())
    datablock_free_shared(shared);
  if (nameIdAndFlags & IS_TOPMOST)
    shared = nullptr;
}

int DataBlock::getNameId(const char *name) const
{
  if (!name || !shared)
    return -1;
  // Ids form one range: the read-only names come first and the tree's own names follow. With 100
  // read-only names, own id 3 is seen outside as 103, and getName subtracts the 100 again.
  uint32_t ro = shared->roCount();
  if (shared->nameMap.nameCount())
  {
    int id = shared->nameMap.getNameId(name);
    if (id >= 0)
      return int(ro) + id;
  }
  if (ro)
    return shared->roNameMap->map.getNameId(name);
  return -1;
}

int DataBlock::addNameId(const char *name)
{
  if (!name || !shared)
    return -1;
  uint32_t ro = shared->roCount();
  if (ro)
  {
    // A name the read-only map already holds keeps that id and is not added a second time to the
    // tree's own map.
    int id = shared->roNameMap->map.getNameId(name);
    if (id >= 0)
      return id;
  }
  return int(ro) + shared->nameMap.addNameId(name);
}

const char *DataBlock::getName(int name_id) const
{
  if (name_id < 0 || !shared)
    return nullptr;
  uint32_t ro = shared->roCount();
  if (uint32_t(name_id) < ro)
    return shared->roNameMap->map.getName(uint32_t(name_id));
  uint32_t own = uint32_t(name_id) - ro;
  return own < shared->nameMap.nameCount() ? shared->nameMap.getName(own) : nullptr;
}

uint32_t DataBlock::nameCount() const { return shared ? shared->roCount() + shared->nameMap.nameCount() : 0; }

bool DataBlock::isValid() const { return shared && (shared->flags & VALID); }
uint32_t DataBlock::getFlags() const { return shared ? shared->flags : 0; }
void DataBlock::setFlags(uint32_t flags)
{
  if (shared)
    shared->flags = flags;
}

const char *DataBlock::resolveFilename() const
{
  if (shared && shared->fileName && *shared->fileName)
    return shared->fileName;
  return this == &emptyBlock ? "empty" : "unknown";
}

uint32_t DataBlock::complexDataEnd() const { return data ? data->used - childBytes() : 0; }

uint32_t DataBlock::complexDataSize() const
{
  // Packed params keep their larger values in the packed area, so the buffer holds none of them
  // yet.
  if (!data || paramsArePacked())
    return 0;
  return complexDataEnd() - paramsBytes();
}

const char *DataBlock::packedDataAt(uint32_t offset) const { return shared->packedArea() + offset; }

void DataBlock::ensureData()
{
  if (data)
    return;
  data = new (shared->dataPool.allocateOne()) OwnedData{nullptr, 0, 0};
}

// Opens a gap of n bytes at offset at, which must not exceed data->used, and returns its start.
// The gap is not filled in. The buffer may move, so pointers into it taken before the call are no
// longer valid.
char *DataBlock::insertDataAt(uint32_t at, uint32_t n)
{
  ensureData();
  if (!n)
    return data->buf + at;
  uint32_t need = data->used + n;
  if (need > data->cap)
  {
    // Growth goes by bytes used, not by the old capacity: 100 used plus 8 gives 200, 8192 plus 8
    // gives 12288, and 10 plus 8 gives 20, raised to 32.
    uint32_t cap = data->used < 4096 ? data->used * 2 : data->used + data->used / 2;
    if (cap < need)
      cap = need;
    // A block of a few params fits its first buffer.
    if (cap < 32)
      cap = 32;
    if (!data->buf || !engine_allocator->resizeInplace(data->buf, cap))
    {
      // A fresh buffer gets the bytes on both sides of the gap in one copy each.
      char *fresh = (char *)engine_allocator->alloc(cap);
      if (data->buf)
      {
        memcpy(fresh, data->buf, at);
        memcpy(fresh + at + n, data->buf + at, data->used - at);
        engine_allocator->free(data->buf);
      }
      data->buf = fresh;
      data->cap = cap;
      data->used = need;
      return fresh + at;
    }
    data->cap = cap;
  }
  memmove(data->buf + at + n, data->buf + at, data->used - at);
  data->used = need;
  return data->buf + at;
}

// The source must not lie in this block's own buffer, since opening the gap can shift or free it
// before the copy. With n zero, bytes may be null.
char *DataBlock::insertDataAt(uint32_t at, uint32_t n, const void *bytes)
{
  char *p = insertDataAt(at, n);
  if (n)
    memcpy(p, bytes, n);
  return p;
}

void DataBlock::eraseData(uint32_t at, uint32_t n)
{
  if (!n)
    return;
  memmove(data->buf + at, data->buf + at + n, data->used - at - n);
  data->used -= n;
}

// Copies the param array to the front of the buffer, then brings over the data each param points
// to and rewrites its offset. Strings flagged as names hold no text offset and stay as they are.
void DataBlock::makeParamsOwned()
{
  if (!paramsArePacked())
    return;
  ensureData();
  const Param *src = (const Param *)packedDataAt(paramsOffset);
  insertDataAt(0, paramsBytes(), paramsCount ? src : nullptr);
  // Offset of the next value within the complex area, counted by hand because complexDataSize
  // gives 0 until paramsOffset is switched. A point3 followed by a point2 get offsets 0 and 12,
  // leaving 20.
  uint32_t running = 0;
  for (uint32_t i = 0; i < paramsCount; i++)
  {
    Param &p = ownedParams()[i];
    int type = p.type();
    if (type == TYPE_STRING)
    {
      if (!(p.value & STRING_IS_NAME))
      {
        const char *text = packedDataAt(p.value);
        p.value = storeStrValueAsText(text, strlen(text));
      }
    }
    else if (!isInlineType(type))
    {
      uint32_t size = typeSize(type);
      uint32_t from = p.value;
      insertDataAt(complexDataEnd(), size, packedDataAt(from));
      // The insert may have moved the buffer, so the param is looked up again rather than written
      // through p.
      ownedParams()[i].value = running;
      running += size;
    }
  }
  paramsOffset = OWNED;
}

DataBlock *const *DataBlock::getOwnedBlockList() const
{
  if (blocksArePacked() || !blocksCount)
    return nullptr;
  return (DataBlock *const *)(data->buf + complexDataEnd());
}

const DataBlock *DataBlock::getPackedBlockList() const
{
  if (!blocksArePacked() || !blocksCount)
    return nullptr;
  return (const DataBlock *)(shared->packedArea() + shared->packedBlocksOffset) + firstBlockId;
}

void DataBlock::makeBlocksOwned()
{
  if (!blocksArePacked())
    return;
  ensureData();
  DataBlock *first = blocksCount ? const_cast<DataBlock *>(getPackedBlockList()) : nullptr;
  for (uint32_t i = 0; i < blocksCount; i++)
  {
    // Only the address is stored. The child records stay in the packed area, which is why
    // destroyChild has to tell the two kinds apart.
    DataBlock *ptr = first + i;
    insertDataAt(data->used, sizeof(ptr), &ptr);
  }
  firstBlockId = OWNED;
}

void DataBlock::reset()
{
  if (!shared)
    return;
  if (isTopMost())
  {
    nameIdAndFlags &= ~NAME_ID_MASK;
    clearData();
    shared->nameMap.clear(true);
    return;
  }
  if (getBlockNameId() < 0)
    clearData();
}

void DataBlock::resetAndReleaseRoNameMap()
{
  // The tree's own names are cleared before the map is let go, since their ids start after its
  // names: without a map of 100 names, id 103 would turn into 3.
  reset();
  if (shared && shared->roNameMap && isTopMost())
  {
    shared->roNameMap->refCount.fetch_sub(1);
    shared->roNameMap = nullptr;
  }
}

DataBlock DataBlock::emptyBlock;
