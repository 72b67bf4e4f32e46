// Sub-blocks and whole-block operations: children, copies, comparison, compaction.
#include "dataBlockShared.h"

#include <memory/tarsMemBase.h>

#include <cstring>
#include <new>

DataBlock *DataBlock::getBlock(uint32_t idx)
{
  // Only constness is cast away, so both overloads share the range check and the two storage forms
  // of the const version.
  return const_cast<DataBlock *>(static_cast<const DataBlock *>(this)->getBlock(idx));
}

const DataBlock *DataBlock::getBlock(uint32_t idx) const
{
  if (idx >= blocksCount)
    return nullptr;
  // Packed children are DataBlock objects lying in a row, so the index is plain pointer
  // arithmetic; owned children are reached through a list of pointers in the block's buffer.
  if (blocksArePacked())
    return getPackedBlockList() + idx;
  // Child pointers follow the unaligned complex area: read them bytewise.
  const DataBlock *b;
  memcpy(&b, (const char *)getOwnedBlockList() + idx * sizeof(b), sizeof(b));
  return b;
}

// `after` is exclusive and a negative value starts at index 0. Passing the last hit back continues
// the search: after = 2 looks at index 3 first.
int DataBlock::findBlock(int name_id, int after) const
{
  for (uint32_t i = after < 0 ? 0 : uint32_t(after) + 1; i < blocksCount; i++)
    if (getBlock(i)->getBlockNameId() == name_id)
      return int(i);
  return -1;
}

// `before` is exclusive and is cut down to the child count, so before = 100 with 3 children starts
// at index 2. Zero or less finds nothing, which ends a loop that feeds each hit back in.
int DataBlock::findBlockBackward(int name_id, int before) const
{
  if (before <= 0)
    return -1;
  for (int i = (before > blocksCount ? blocksCount : before) - 1; i >= 0; i--)
    if (getBlock(uint32_t(i))->getBlockNameId() == name_id)
      return i;
  return -1;
}

DataBlock *DataBlock::getBlockByName(int name_id, int after)
{
  int i = findBlock(name_id, after);
  return i < 0 ? nullptr : getBlock(uint32_t(i));
}

const DataBlock *DataBlock::getBlockByName(int name_id, int after) const
{
  int i = findBlock(name_id, after);
  return i < 0 ? nullptr : getBlock(uint32_t(i));
}

int DataBlock::blockCountById(int name_id) const
{
  int n = 0;
  for (int i = findBlock(name_id); i >= 0; i = findBlock(name_id, i))
    n++;
  return n;
}

DataBlock *DataBlock::addBlock(const char *name)
{
  DataBlock *b = getBlockByName(getNameId(name));
  return b ? b : addNewBlock(name);
}

// At MAX_COUNT children nothing is added and the existing last child is returned, so a caller that
// must know whether a block was created has to compare blockCount() before and after.
DataBlock *DataBlock::addNewBlock(const char *name)
{
  makeBlocksOwned();
  if (blocksCount >= MAX_COUNT)
    return getBlock(MAX_COUNT - 1);
  DataBlock *b = new (shared->blockPool.allocateOne()) DataBlock(shared, name);
  // The buffer header must exist before data->used is read. Child pointers form the tail of the
  // buffer, so inserting at data->used makes the new child the last one.
  ensureData();
  insertDataAt(data->used, sizeof(b), &b);
  blocksCount++;
  return b;
}

// The id is stored plus one, so that zero can mean "no name": id 0 is kept as 1, and -1 gives an
// unnamed block.
DataBlock *DataBlockTreeAccess::addNewBlockById(DataBlock &parent, int name_id)
{
  const uint32_t before = parent.blockCount();
  DataBlock *b = parent.addNewBlock(nullptr);
  // A full parent answers its last block, which keeps its name.
  if (parent.blockCount() > before)
    b->nameIdAndFlags = uint32_t(name_id + 1) & DataBlock::NAME_ID_MASK;
  return b;
}

// Searches the whole subtree depth first, by address. A block does not count as its own ancestor,
// so callers test for that case separately.
bool DataBlock::isAncestorOf(const DataBlock *b) const
{
  for (uint32_t i = 0; i < blocksCount; i++)
  {
    const DataBlock *c = getBlock(i);
    if (c == b || c->isAncestorOf(b))
      return true;
  }
  return false;
}

DataBlock *DataBlock::addNewBlockFrom(const DataBlock *src, const char *name)
{
  if (!src)
    return nullptr;
  if (src->shared == shared && (src == this || src->isAncestorOf(this)))
  {
    // The copy would read the source while it grows: copy a snapshot instead.
    DataBlock snapshot(*src);
    // This second call takes the ordinary path below, because the snapshot is neither this block
    // nor above it.
    return addNewBlockFrom(&snapshot, name ? name : src->getBlockName());
  }
  if (!name)
    name = src->getBlockName();
  DataBlock *nb = addNewBlock(name);
  // A fresh child has nothing to clear. This matters when a full parent returned its existing last
  // child, whose parameters are then replaced.
  nb->clearParams();
  nb->appendParamsFrom(src);
  for (uint32_t i = 0; i < src->blocksCount; i++)
    nb->addNewBlockFrom(src->getBlock(i), src->getBlock(i)->getBlockName());
  return nb;
}

bool DataBlock::removeBlockById(uint32_t idx)
{
  if (idx >= blocksCount)
    return false;
  makeBlocksOwned();
  // The child is destroyed first because its address is read from the very list entry that the
  // next line erases. Later children then move down by one index.
  destroyChild(getBlock(idx));
  eraseData(complexDataEnd() + idx * uint32_t(sizeof(DataBlock *)), sizeof(DataBlock *));
  blocksCount--;
  return true;
}

bool DataBlock::removeBlock(const char *name)
{
  int id = getNameId(name);
  // Unnamed children also have id -1, so without this exit an unknown name would remove them.
  if (id < 0)
    return false;
  bool removed = false;
  // Going backwards keeps the indices still to be visited unchanged by a removal. With children x,
  // y, x, removing x takes index 2 and then index 0.
  for (int i = findBlockBackward(id, blocksCount); i >= 0; i = findBlockBackward(id, i))
    removed |= removeBlockById(uint32_t(i));
  return removed;
}

// Just the list entries trade places; the child objects stay at their addresses, so pointers held
// by callers remain valid. Equal indices return before the list is converted.
bool DataBlock::swapBlocks(uint32_t a, uint32_t b)
{
  if (a >= blocksCount || b >= blocksCount)
    return false;
  if (a == b)
    return true;
  // Conversion can change the buffer, so the list address is computed after it.
  makeBlocksOwned();
  char *list = data->buf + complexDataEnd();
  char tmp[sizeof(DataBlock *)];
  memcpy(tmp, list + a * sizeof(tmp), sizeof(tmp));
  memcpy(list + a * sizeof(tmp), list + b * sizeof(tmp), sizeof(tmp));
  memcpy(list + b * sizeof(tmp), tmp, sizeof(tmp));
  return true;
}

// A null or empty name leaves the present name alone. A block without shared data, such as one
// that was moved from, has nowhere to store a name and becomes unnamed.
void DataBlock::changeBlockName(const char *name)
{
  if (!name || !*name)
    return;
  if (!shared)
  {
    nameIdAndFlags &= ~NAME_ID_MASK;
    return;
  }
  uint32_t id = uint32_t(addNameId(name) + 1) & NAME_ID_MASK;
  nameIdAndFlags = (nameIdAndFlags & IS_TOPMOST) | id;
}

// Children go first, while the list and the count that lead to them are intact. The buffer keeps
// its capacity for the next fill.
void DataBlock::clearData()
{
  for (uint32_t i = 0; i < blocksCount; i++)
    destroyChild(getBlock(i));
  if (data)
    data->used = 0;
  paramsCount = blocksCount = 0;
  firstBlockId = paramsOffset = 0;
}

// Owned records and complex values lie ahead of the child pointers, so erasing up to
// complexDataEnd() slides the children to the front. Packed parameters are not in this buffer, and
// forgetting their offset is enough.
void DataBlock::clearParams()
{
  if (!paramsArePacked())
    eraseData(0, complexDataEnd());
  else
    paramsOffset = 0;
  paramsCount = 0;
}

void DataBlock::setFrom(const DataBlock *src, const char *file_name)
{
  if (src == this)
    return;
  // A source inside this block's own subtree would be destroyed by clearData() below, so it is
  // copied out first. A null source simply empties the block.
  if (src && src->shared == shared && isAncestorOf(src))
  {
    DataBlock snapshot(*src);
    setFrom(&snapshot, file_name);
    return;
  }
  clearData();
  if (!src)
    return;
  // Null keeps the current file name and an empty string removes it. The pointer comparison
  // protects a caller that passes the stored name itself, which would otherwise be freed before
  // being duplicated.
  if (file_name && file_name != shared->fileName)
  {
    engine_allocator->free(shared->fileName);
    shared->fileName = *file_name ? str_dup(file_name, engine_allocator) : nullptr;
  }
  appendParamsFrom(src);
  for (uint32_t i = 0; i < src->blocksCount; i++)
    addNewBlockFrom(src->getBlock(i), src->getBlock(i)->getBlockName());
}

// Names are carried over as text, because the two blocks may number them differently. Refused
// parameters are skipped and left out of the returned count.
int DataBlock::appendParamsFrom(const DataBlock *src)
{
  if (!src || !src->paramsCount)
    return 0;
  makeParamsOwned();
  uint32_t n = src->paramsCount; // what the source held at the start
  int appended = 0;
  for (uint32_t i = 0; i < n; i++)
  {
    // The record is copied out because the source may be this same block, whose buffer can move
    // while it grows.
    Param p = *src->paramAt(i);
    int id = addNameId(src->getName(p.nameId()));
    if (id < 0 || !canAddParam(id))
      continue;
    int type = p.type();
    // A clash with the first parameter of that name is only reported; the parameter is appended
    // all the same.
    if (!(shared->flags & ROBUST_OPS))
    {
      int first = findParam(id);
      if (first >= 0 && getParamType(uint32_t(first)) != type)
        dblk::report_type_clash_by_id(*this, id, type, getParamType(uint32_t(first)));
    }
    if (type == TYPE_STRING)
    {
      const char *text = src->getStrByIndex(i);
      appendStoredParam(id, type, &text);
    }
    else if (isInlineType(type))
      appendStoredParam(id, type, &p.value);
    else
    {
      // A local copy again guards against the buffer moving. The largest value is a matrix of 12
      // floats, 48 bytes.
      char value[48];
      memcpy(value, src->getParamData(p), typeSize(type));
      appendStoredParam(id, type, value);
    }
    appended++;
  }
  return appended;
}

bool DataBlock::isEqual(const DataBlock &o) const
{
  if (&o == this)
    return true;
  if (paramsCount != o.paramsCount || blocksCount != o.blocksCount)
    return false;
  const char *a = getBlockName(), *b = o.getBlockName();
  if (!a != !b || (a && strcmp(a, b) != 0))
    return false;
  for (uint32_t i = 0; i < paramsCount; i++)
  {
    const Param &p = *paramAt(i), &q = *o.paramAt(i);
    if (p.type() != q.type())
      return false;
    const char *pn = getName(p.nameId()), *qn = o.getName(q.nameId());
    if (!pn || !qn || strcmp(pn, qn) != 0)
      return false;
    if (p.type() == TYPE_STRING)
    {
      if (strcmp(getStrByIndex(i), o.getStrByIndex(i)) != 0)
        return false;
    }
    else if (memcmp(getParamData(p), o.getParamData(q), typeSize(p.type())) != 0)
      return false;
  }
  for (uint32_t i = 0; i < blocksCount; i++)
    if (!getBlock(i)->isEqual(*o.getBlock(i)))
      return false;
  return true;
}

void DataBlock::compact()
{
  if (!data)
    return;
  if (!paramsArePacked())
  {
    // The owned buffer is rebuilt by appending every parameter to a new one, so complex bytes that
    // no record refers to are not carried over.
    OwnedData old = *data;
    uint32_t children = childBytes();
    *data = OwnedData{old.used ? (char *)engine_allocator->alloc(old.used) : nullptr, 0, old.used};
    // Children are put in while the new buffer is empty, and the parameters then go in ahead of
    // them. With 100 bytes used and 16 of them child pointers, the copy starts at byte 84 of the
    // old buffer.
    if (children)
      insertDataAt(0, children, old.buf + old.used - children);
    uint32_t n = paramsCount;
    // Restarted from zero because appendStoredParam counts each record again. `n` keeps the old
    // count, which also locates the old complex area right after the n records.
    paramsCount = 0;
    const Param *oldParams = (const Param *)old.buf;
    for (uint32_t i = 0; i < n; i++)
    {
      Param p = oldParams[i];
      int type = p.type();
      if (type == TYPE_STRING)
      {
        const char *text = strText(p.value, false);
        appendStoredParam(p.nameId(), type, &text);
      }
      else if (isInlineType(type))
        appendStoredParam(p.nameId(), type, &p.value);
      else
        appendStoredParam(p.nameId(), type, old.buf + n * sizeof(Param) + p.value);
    }
    // Complex values were read straight from the old buffer, so it can be freed only after the
    // loop.
    engine_allocator->free(old.buf);
    if (!data->used)
    {
      engine_allocator->free(data->buf);
      data->buf = nullptr;
      data->cap = 0;
    }
    else if (data->cap > data->used)
    {
      if (!engine_allocator->resizeInplace(data->buf, data->used))
        data->buf = (char *)engine_allocator->realloc(data->buf, data->used);
      data->cap = data->used;
    }
  }
  for (uint32_t i = 0; i < blocksCount; i++)
    getBlock(i)->compact();
  // The shared names are trimmed by the root alone, and last, because compacting the children
  // stores strings again.
  if (isTopMost())
    shared->nameMap.shrinkToFit();
}

size_t DataBlock::estimateMemory() const
{
  size_t n = 0;
  if (data)
    n += sizeof(OwnedData) + data->cap;
  for (uint32_t i = 0; i < blocksCount; i++)
  {
    const DataBlock *c = getBlock(i);
    // Packed child objects are left out here because the root adds them all at once through
    // packedBlocksCount; counting them in both places would double them.
    n += c->estimateMemory() + (childIsPacked(c) ? 0 : sizeof(DataBlock));
  }
  if (isTopMost())
    n += sizeof(DataBlockShared) + shared->packedBlocksOffset + shared->packedBlocksCount * sizeof(DataBlock);
  return n;
}

// A named block is left untouched. Otherwise the block is emptied and either joins the name space
// of `other`, giving up its root flag, or, with null, becomes a root with a new one.
void DataBlock::shareNameMapFrom(const DataBlock *other)
{
  if (getBlockNameId() >= 0)
    return;
  reset();
  if (other && other->shared == shared && isTopMost())
    return; // a root already holds its own name space
  if (other)
  {
    destroyContents();
    shared = other->shared;
    nameIdAndFlags &= ~IS_TOPMOST;
    paramsCount = blocksCount = 0;
    firstBlockId = paramsOffset = 0;
    return;
  }
  if (isTopMost())
    return;
  destroyContents();
  shared = datablock_new_shared();
  nameIdAndFlags |= IS_TOPMOST;
  firstBlockId = paramsOffset = 0;
}
