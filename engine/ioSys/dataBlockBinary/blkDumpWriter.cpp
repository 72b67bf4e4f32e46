// The dump writer: name-map section, then the body with breadth-first block
// records, the params and one complex area where equal byte runs are stored
// once.
#include "blkBinaryInternal.h"
#include "blkRunIndex.h"

#include <ioSys/tarsGenIo.h>

#include <cstring>
#include <vector>

namespace
{
using Param = DataBlock::Param;
using blkbin::ComplexArea;
using blkbin::FillBuffer;
using blkbin::PutQueue;
using blkbin::RunIndex;

// A string's text hashed as run_hash hashes the text with its zero.
uint32_t text_hash(const char *text, size_t len) { return NameMap::string_hash(text, len); }

// The name space the written ids refer to.
struct TargetNames
{
  bool isTree = false;
  const NameMap *own = nullptr;
  const NameMap *ro = nullptr;
  uint32_t roCount = 0;

  int lookup(const char *text) const { return text ? lookup(text, strlen(text)) : -1; }
  int lookup(const char *text, size_t len) const { return lookup(text, len, text_hash(text, len)); }
  // `h` as text_hash gives it.
  int lookup(const char *text, size_t len, uint32_t h) const
  {
    int id = own->nameCount() ? own->getNameId(text, len, h) : -1;
    if (id >= 0)
      return int(roCount) + id;
    return ro ? ro->getNameId(text, len, h) : -1;
  }
};

// Per type: the byte count of a value kept in the area, 0 for strings and
// values kept in the record. Read once, as every param of the walk asks.
struct ComplexSizes
{
  uint8_t size[256] = {};
  ComplexSizes()
  {
    for (int t = DataBlock::TYPE_STRING; t < DataBlock::TYPE_COUNT; t++)
      if (t != DataBlock::TYPE_STRING && !DataBlock::isInlineType(t))
        size[t] = uint8_t(DataBlock::typeSize(t));
  }
};

// A complex value seen on the walk, put into the area after the strings:
// its bytes copied aside (`at` in the copy), so they are not fetched from
// their block a second time.
struct ComplexRun
{
  uint32_t at, len, param;
};

void write_body(const DataBlock &root, const TargetNames &target, IGenSave &cwr, bool shared_params)
{
  using Access = DataBlockTreeAccess;
  // Breadth-first list of the blocks, with the params counted on the way.
  // The tree's blocks and param lists lie scattered on the heap and most of
  // the save's time is spent waiting for them, so the tree is walked twice
  // only (this and the walk below), each block fetched ahead of its turn.
  // This walk does little per block, so it fetches further ahead.
  constexpr size_t ahead = 8, listAhead = 32;
  size_t params = 0;
  std::vector<const DataBlock *> list;
  list.push_back(&root);
  for (size_t i = 0; i < list.size(); i++)
  {
    if (i + 2 * listAhead < list.size())
      __builtin_prefetch(list[i + 2 * listAhead]);
    if (i + listAhead < list.size())
      __builtin_prefetch(Access::childList(*list[i + listAhead]));
    const DataBlock *b = list[i];
    params += b->paramCount();
    for (uint32_t c = 0; c < b->blockCount(); c++)
      list.push_back(Access::child(*b, c));
  }

  std::vector<Param> out;
  out.reserve(params);
  ComplexArea area(params / 2);
  area.bytes.room(params * 12);
  PutQueue puts(area, out);

  // A block record: name, counts, the first child when it has children and,
  // with shared param lists, its first param index when it has params.
  auto encode_record = [&](const DataBlock *b, uint32_t first_child, const uint32_t *first_param, uint8_t *rec) {
    uint32_t name = uint32_t(b->getBlockNameId() + 1);
    if (!target.isTree && name)
      name = uint32_t(target.lookup(b->getBlockName()) + 1);
    int n = encode_varint_u32(rec, name);
    n += encode_varint_u16(rec + n, uint16_t(b->paramCount()));
    n += encode_varint_u16(rec + n, uint16_t(b->blockCount()));
    if (b->blockCount())
      n += encode_varint_u32(rec + n, first_child);
    if (first_param && b->paramCount())
      n += encode_varint_u32(rec + n, *first_param);
    return n;
  };
  constexpr size_t MAX_RECORD = 24;
  constexpr size_t MAX_VALUE = sizeof(TMatrix);

  // One walk: the params (strings put into the area as met), the records,
  // and the non-string values, which go into the area after the strings
  // (4-aligned once).
  static const ComplexSizes complexSizes;
  std::vector<ComplexRun> complexRuns;
  complexRuns.reserve(params / 2);
  FillBuffer complexBytes;
  complexBytes.room(params * 6);
  FillBuffer records;
  records.room(list.size() * 4);
  std::vector<uint32_t> firstParam(list.size(), 0);
  uint32_t nextChild = 1;
  for (size_t k = 0; k < list.size(); k++)
  {
    if (k + 2 * ahead < list.size())
      __builtin_prefetch(list[k + 2 * ahead]);
    if (k + ahead < list.size())
      if (const char *next = reinterpret_cast<const char *>(Access::paramRecords(*list[k + ahead])))
      {
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
      }
    const DataBlock *b = list[k];
    const uint32_t count = b->paramCount();
    records.room(MAX_RECORD);
    uint8_t rec[MAX_RECORD];
    int n = encode_record(b, nextChild, nullptr, rec);
    nextChild += b->blockCount();
    records.put(rec, size_t(n));
    firstParam[k] = uint32_t(out.size());
    if (!count)
      continue;

    const Param *recs = Access::paramRecords(*b);
    const char *values = Access::valueBase(*b);
    complexBytes.room(count * MAX_VALUE);
    for (uint32_t i = 0; i < count; i++)
    {
      Param o = recs[i];
      int type = o.type();
      if (const uint32_t len = complexSizes.size[uint8_t(type)])
      {
        complexRuns.push_back({uint32_t(complexBytes.size), len, uint32_t(out.size())});
        blkbin::copy_run(complexBytes.buf.data + complexBytes.size, values + o.value, len);
        complexBytes.size += len;
      }
      if (!target.isTree)
        o.nameIdAndType = (uint32_t(target.lookup(b->getName(o.nameId()))) & 0xFFFFFFu) | (uint32_t(type) << 24);
      if (type == DataBlock::TYPE_STRING && !(target.isTree && (o.value & DataBlock::STRING_IS_NAME)))
      {
        const char *text = Access::stringText(*b, recs[i].value);
        if (!text)
          text = "";
        const size_t len = strlen(text);
        const uint32_t h = text_hash(text, len);
        int id = target.lookup(text, len, h);
        if (id >= 0)
          o.value = uint32_t(id) | DataBlock::STRING_IS_NAME;
        else
        {
          out.push_back(o);
          puts.push(text, uint32_t(len) + 1, h, out.size() - 1);
          continue;
        }
      }
      out.push_back(o);
    }
  }
  puts.drain();
  if (!complexRuns.empty())
  {
    const size_t aligned = (area.bytes.size + 3) & ~size_t(3);
    area.bytes.room(aligned - area.bytes.size);
    memset(area.bytes.buf.data + area.bytes.size, 0, aligned - area.bytes.size);
    area.bytes.size = aligned;
  }
  for (const ComplexRun &run : complexRuns)
  {
    const char *bytes = complexBytes.data() + run.at;
    puts.push(bytes, run.len, blkbin::run_hash(bytes, run.len), run.param);
  }
  puts.drain();

  uint32_t keptCount = uint32_t(out.size());
  if (shared_params)
  {
    // Equal param lists (count and bytes) are kept once, in order of first
    // appearance; the kept runs are compacted to the front of `out`.
    RunIndex lists;
    uint32_t kept = 0;
    for (size_t k = 0; k < list.size(); k++)
    {
      uint32_t count = list[k]->paramCount();
      if (!count)
        continue;
      const Param *mine = out.data() + firstParam[k];
      uint32_t len = count * uint32_t(sizeof(Param));
      uint32_t h = blkbin::run_hash(mine, len);
      int64_t found = lists.find((const char *)out.data(), kept * sizeof(Param), mine, len, h);
      if (found >= 0)
      {
        firstParam[k] = uint32_t(found) / uint32_t(sizeof(Param));
        continue;
      }
      if (kept != firstParam[k])
        memmove(out.data() + kept, mine, len);
      lists.insert(h, kept * uint32_t(sizeof(Param)));
      firstParam[k] = kept;
      kept += count;
    }
    keptCount = kept;
  }

  write_varint_u32(uint32_t(list.size()), cwr);
  write_varint_u32(keptCount, cwr);
  write_varint_u32(uint32_t(area.bytes.size), cwr);
  if (area.bytes.size)
    cwr.write(area.bytes.data(), int(area.bytes.size));
  if (keptCount)
    cwr.write(out.data(), int(keptCount * sizeof(Param)));
  if (!shared_params)
  {
    cwr.write(records.data(), int(records.size));
    return;
  }
  // Each record gets its first param index when it has params: re-encode.
  std::vector<uint8_t> withFirst;
  withFirst.reserve(records.size + list.size() * 3);
  nextChild = 1;
  for (size_t k = 0; k < list.size(); k++)
  {
    const DataBlock *b = list[k];
    uint8_t rec[24];
    int n = encode_record(b, nextChild, &firstParam[k], rec);
    nextChild += b->blockCount();
    withFirst.insert(withFirst.end(), rec, rec + n);
  }
  cwr.write(withFirst.data(), int(withFirst.size()));
}
} // namespace

bool DataBlock::saveBinaryDump(IGenSave &cwr, const DataBlockRoNameMap *shared_nm, bool shared_params) const
{
  if (!shared)
    return false;
  NameMap holder;
  TargetNames target;
  if (shared_nm == shared->roNameMap)
  {
    target.isTree = true;
    target.own = &shared->nameMap;
    target.ro = shared->roNameMap ? &shared->roNameMap->map : nullptr;
    target.roCount = shared->roCount();
  }
  else
  {
    if (!shared_nm)
      collect_blk_names(*this, holder);
    else
    {
      // Every name of the tree that the given map lacks, read-only names first.
      NameMap all;
      collect_tree_names(*this, all, nullptr);
      for (uint32_t i = 0; i < all.nameCount(); i++)
      {
        uint32_t len = 0;
        const char *name = all.getName(i, &len);
        if (shared_nm->map.getNameId(name, len) < 0)
          holder.addNameId(name, len);
      }
    }
    target.own = &holder;
    target.ro = shared_nm ? &shared_nm->map : nullptr;
    target.roCount = shared_nm ? shared_nm->map.nameCount() : 0;
  }
  try
  {
    save_name_map_binary(cwr, *target.own);
    write_body(*this, target, cwr, shared_params);
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}

bool DataBlock::saveBinary(IGenSave &cwr) const
{
  cwr.write("\x01", 1);
  return saveBinaryDump(cwr, nullptr, false);
}

bool DataBlock::saveBinarySharedParams(IGenSave &cwr) const
{
  cwr.write("\x06", 1);
  return saveBinaryDump(cwr, nullptr, true);
}
