// The dump writer: name-map section, then the body with breadth-first block
// records, the params and one complex area where equal byte runs are stored
// once.
#include "blkBinaryInternal.h"

#include <ioSys/tarsGenIo.h>

#include <cstring>
#include <vector>

namespace
{
using Param = DataBlock::Param;

// Appends by hand: the buffers are reserved up front and the runs are a few
// bytes, where vector::insert's general path costs more than the copy.
template <typename Byte>
void append_bytes(std::vector<Byte> &to, const void *bytes, size_t len)
{
  const size_t at = to.size();
  to.resize(at + len);
  memcpy(to.data() + at, bytes, len);
}

// Never 0: that marks an empty slot. The low bits pick the slot, so they
// must stay as the hash made them.
uint32_t run_hash(const void *bytes, size_t len)
{
  uint32_t h = uint32_t(wyhash64(bytes, len, 0));
  return h ? h : OA_HASH_FOR_ZERO;
}

// Open-addressing index of byte runs stored in a growing buffer; the buffer
// is passed in at each call because it may move. A slot keeps the hash and
// the offset only: a run is found where the stored bytes from that offset
// equal it, which is all a reader of the offset needs.
class RunIndex
{
public:
  // Sized for `expected` distinct runs up front, so a tree whose runs are
  // mostly distinct is indexed without regrowing (and rehashing) on the way.
  explicit RunIndex(size_t expected = 0)
  {
    size_t n = 64;
    while (n * 3 < expected * 4)
      n *= 2;
    if (expected)
      reset(n);
  }
  // The offset of an equal run among the first `limit` bytes, or -1.
  int64_t find(const char *base, size_t limit, const void *bytes, uint32_t len, uint32_t hash) const
  {
    if (slots.empty())
      return -1;
    for (uint32_t i = hash & mask;; i = (i + 1) & mask)
    {
      const Slot &s = slots[i];
      if (!s.hash)
        return -1;
      if (s.hash == hash && s.off + size_t(len) <= limit && memcmp(base + s.off, bytes, len) == 0)
        return s.off;
    }
  }
  // Starts fetching the first slot a lookup of `hash` reads.
  void prefetch(uint32_t hash) const
  {
    if (!slots.empty())
      __builtin_prefetch(&slots[hash & mask]);
  }
  void insert(uint32_t hash, uint32_t off)
  {
    if ((used + 1) * 4 > slots.size() * 3)
      grow();
    uint32_t i = hash & mask;
    while (slots[i].hash)
      i = (i + 1) & mask;
    slots[i] = {hash, off};
    used++;
  }

private:
  struct Slot
  {
    uint32_t hash, off;
  };
  void reset(size_t n)
  {
    slots.assign(n, Slot{0, 0});
    mask = uint32_t(n - 1);
  }
  void grow()
  {
    std::vector<Slot> old;
    old.swap(slots);
    reset(old.empty() ? 64 : old.size() * 2);
    for (const Slot &s : old)
      if (s.hash)
      {
        uint32_t i = s.hash & mask;
        while (slots[i].hash)
          i = (i + 1) & mask;
        slots[i] = s;
      }
  }
  std::vector<Slot> slots;
  uint32_t mask = 0, used = 0;
};

// The complex area under construction.
struct ComplexArea
{
  explicit ComplexArea(size_t expected_runs) : index(expected_runs) {}
  std::vector<char> bytes;
  RunIndex index;

  uint32_t put(const void *run, uint32_t len) { return put(run, len, run_hash(run, len)); }
  uint32_t put(const void *run, uint32_t len, uint32_t h)
  {
    int64_t at = index.find(bytes.data(), bytes.size(), run, len, h);
    if (at >= 0)
      return uint32_t(at);
    uint32_t off = uint32_t(bytes.size());
    append_bytes(bytes, run, len);
    index.insert(h, off);
    return off;
  }
};

// Puts queued a few runs ahead of their lookup: the index is far larger
// than the cache, so the slot of each run is fetched while the runs before
// it are looked up. Runs go in in the order queued, so every offset is the
// one put() in that order gives.
class PutQueue
{
public:
  PutQueue(ComplexArea &a, std::vector<Param> &params) : area(a), out(params) {}
  ~PutQueue() { drain(); }
  PutQueue(const PutQueue &) = delete;
  PutQueue &operator=(const PutQueue &) = delete;

  // The value of `out[param]` becomes the run's offset, at the latest when
  // the queue drains.
  void push(const void *run, uint32_t len, size_t param)
  {
    if (count == DEPTH)
      popOne();
    const uint32_t h = run_hash(run, len);
    ring[(head + count) % DEPTH] = {run, len, h, param};
    count++;
    area.index.prefetch(h);
  }
  void drain()
  {
    while (count)
      popOne();
  }

private:
  static constexpr uint32_t DEPTH = 16;
  struct Pending
  {
    const void *run;
    uint32_t len, hash;
    size_t param;
  };
  void popOne()
  {
    const Pending &p = ring[head];
    out[p.param].value = area.put(p.run, p.len, p.hash);
    head = (head + 1) % DEPTH;
    count--;
  }
  ComplexArea &area;
  std::vector<Param> &out;
  Pending ring[DEPTH];
  uint32_t head = 0, count = 0;
};

// The name space the written ids refer to.
struct TargetNames
{
  bool isTree = false;
  const NameMap *own = nullptr;
  const NameMap *ro = nullptr;
  uint32_t roCount = 0;

  int lookup(const char *text) const { return text ? lookup(text, strlen(text)) : -1; }
  int lookup(const char *text, size_t len) const
  {
    uint32_t h = NameMap::string_hash(text, len);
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
  // Breadth-first list of the blocks, with the params counted on the way.
  // The tree's blocks and param lists lie scattered on the heap and most of
  // the save's time is spent waiting for them, so the tree is walked twice
  // only (this and the walk below), each block fetched ahead of its turn.
  constexpr size_t ahead = 8;
  size_t params = 0;
  std::vector<const DataBlock *> list;
  list.push_back(&root);
  for (size_t i = 0; i < list.size(); i++)
  {
    if (i + 2 * ahead < list.size())
      __builtin_prefetch(list[i + 2 * ahead]);
    if (i + ahead < list.size())
      __builtin_prefetch(list[i + ahead]->getOwnedBlockList());
    const DataBlock *b = list[i];
    params += b->paramCount();
    for (uint32_t c = 0; c < b->blockCount(); c++)
      list.push_back(b->getBlock(c));
  }

  std::vector<Param> out;
  out.reserve(params);
  // Most params of a tree carry a value in the area, many of them distinct;
  // sizing the bytes and the index for them saves regrowing.
  ComplexArea area(params / 2);
  area.bytes.reserve(params * 12);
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

  // One walk: the params (strings put into the area as met), the records,
  // and the non-string values, which go into the area after the strings
  // (4-aligned once).
  static const ComplexSizes complexSizes;
  std::vector<ComplexRun> complexRuns;
  complexRuns.reserve(params / 2);
  std::vector<char> complexBytes;
  complexBytes.reserve(params * 6);
  std::vector<uint8_t> records;
  records.reserve(list.size() * 4);
  std::vector<uint32_t> firstParam(list.size(), 0);
  uint32_t nextChild = 1;
  for (size_t k = 0; k < list.size(); k++)
  {
    if (k + 2 * ahead < list.size())
      __builtin_prefetch(list[k + 2 * ahead]);
    if (k + ahead < list.size())
      if (const char *next = reinterpret_cast<const char *>(list[k + ahead]->getParamRecords()))
      {
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
      }
    const DataBlock *b = list[k];
    uint8_t rec[24];
    int n = encode_record(b, nextChild, nullptr, rec);
    nextChild += b->blockCount();
    append_bytes(records, rec, size_t(n));
    firstParam[k] = uint32_t(out.size());

    const Param *recs = b->getParamRecords();
    for (uint32_t i = 0; i < b->paramCount(); i++)
    {
      Param o = recs[i];
      int type = o.type();
      if (const uint32_t len = complexSizes.size[uint8_t(type)])
      {
        complexRuns.push_back({uint32_t(complexBytes.size()), len, uint32_t(out.size())});
        append_bytes(complexBytes, b->getParamData(recs[i]), len);
      }
      if (!target.isTree)
        o.nameIdAndType = (uint32_t(target.lookup(b->getName(o.nameId()))) & 0xFFFFFFu) | (uint32_t(type) << 24);
      if (type == DataBlock::TYPE_STRING && !(target.isTree && (o.value & DataBlock::STRING_IS_NAME)))
      {
        const char *text = (const char *)b->getParamData(recs[i]);
        if (!text)
          text = "";
        const size_t len = strlen(text);
        int id = target.lookup(text, len);
        if (id >= 0)
          o.value = uint32_t(id) | DataBlock::STRING_IS_NAME;
        else
        {
          out.push_back(o);
          puts.push(text, uint32_t(len) + 1, out.size() - 1);
          continue;
        }
      }
      out.push_back(o);
    }
  }
  puts.drain();
  if (!complexRuns.empty())
    area.bytes.resize((area.bytes.size() + 3) & ~size_t(3), 0);
  for (const ComplexRun &run : complexRuns)
    puts.push(complexBytes.data() + run.at, run.len, run.param);
  puts.drain();

  uint32_t keptCount = uint32_t(out.size());
  std::vector<uint32_t> recordEnds; // byte end of each record in `records`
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
      uint32_t h = run_hash(mine, len);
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
  write_varint_u32(uint32_t(area.bytes.size()), cwr);
  if (!area.bytes.empty())
    cwr.write(area.bytes.data(), int(area.bytes.size()));
  if (keptCount)
    cwr.write(out.data(), int(keptCount * sizeof(Param)));
  if (!shared_params)
  {
    cwr.write(records.data(), int(records.size()));
    return;
  }
  // Each record gets its first param index when it has params: re-encode.
  std::vector<uint8_t> withFirst;
  withFirst.reserve(records.size() + list.size() * 3);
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
