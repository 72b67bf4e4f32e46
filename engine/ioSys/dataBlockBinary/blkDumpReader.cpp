// The dump reader: checks every param and block record and lands the dump
// in the packed form (shared record and packed area in one allocation).
#include "blkBinaryInternal.h"

#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsChunkStreams.h>
#include <ioSys/tarsZstdIo.h>

#include <cstring>
#include <new>

namespace
{
using Param = DataBlock::Param;

const char *const MSG_BAD_PARAM = "BLK binary dump has bad param nameId/type";
const char *const MSG_BAD_LAYOUT = "BLK binary dump has inconsistent block layout";

// Block records through a small buffer. Every record takes at least 3 bytes,
// so reading ahead at most 3 bytes per record still to come never consumes
// anything after the dump.
class RecordReader
{
public:
  explicit RecordReader(IGenLoad &crd) : crd(crd) {}

  void atRecord(uint32_t records_left)
  {
    if (len - pos >= MAX_RECORD)
      return;
    memmove(buf, buf + pos, size_t(len - pos));
    len -= pos;
    pos = 0;
    uint64_t allowed = uint64_t(records_left) * 3;
    if (allowed <= uint64_t(len))
      return;
    uint64_t n = allowed - uint64_t(len);
    if (n > sizeof(buf) - size_t(len))
      n = sizeof(buf) - size_t(len);
    crd.read(buf + len, int(n));
    len += int(n);
  }
  uint32_t u32()
  {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
    {
      uint8_t b = byte();
      v |= uint32_t(b & 0x7F) << (7 * i);
      if (!(b & 0x80))
        return v;
    }
    return v | (uint32_t(byte()) << 28);
  }
  uint16_t u16()
  {
    uint8_t b = byte();
    uint32_t v = b & 0x7F;
    if (b & 0x80)
    {
      b = byte();
      v |= uint32_t(b & 0x7F) << 7;
      if (b & 0x80)
        v |= uint32_t(byte()) << 14;
    }
    return uint16_t(v);
  }

private:
  static constexpr int MAX_RECORD = 21;
  uint8_t byte()
  {
    if (pos < len)
      return buf[pos++];
    uint8_t b;
    crd.read(&b, 1);
    return b;
  }
  IGenLoad &crd;
  uint8_t buf[4096];
  int pos = 0, len = 0;
};

// A block entry while the area may still move; turned into a DataBlock once
// the shared record sits at its final address.
struct PendingEntry
{
  uint32_t name, params, blocks, firstBlock, paramsOffset;
};
static_assert(sizeof(PendingEntry) <= sizeof(DataBlock));

bool param_is_sound(const Param &p, uint32_t total_names, uint32_t complex, int64_t last_nul, bool &bad_id_or_type)
{
  uint32_t id = p.nameIdAndType & 0xFFFFFFu;
  int type = p.type();
  if (id >= total_names || type < DataBlock::TYPE_STRING || type > DataBlock::TYPE_IPOINT4)
  {
    bad_id_or_type = true;
    return false;
  }
  if (type == DataBlock::TYPE_STRING)
  {
    if (p.value & DataBlock::STRING_IS_NAME)
      return (p.value & ~DataBlock::STRING_IS_NAME) < total_names;
    // The text must end inside the area: some NUL at or after its start.
    return p.value < complex && int64_t(p.value) <= last_nul;
  }
  if (DataBlock::isInlineType(type))
    return true;
  return uint64_t(p.value) + DataBlock::typeSize(type) <= complex;
}
} // namespace

bool DataBlock::loadBinaryDump(IGenLoad &crd, DataBlockRoNameMap *shared_nm, bool shared_params)
{
  if (shared && !isTopMost())
    return false; // only a root can take over a tree
  uint32_t flags = shared ? shared->flags : 0;
  resetAndReleaseRoNameMap();
  const char *target = crd.getTargetName();
  auto fail = [&](const char *msg) {
    if (msg)
      dblk::report_read_error(*this, target, msg);
    return false;
  };

  blkbin::NameSection names;
  if (!blkbin::read_name_section(crd, names))
    return false;
  uint32_t nBlocks, nParams, nComplex;
  read_varint_u32(nBlocks, crd);
  read_varint_u32(nParams, crd);
  read_varint_u32(nComplex, crd);
  // No root record, no tree.
  if (!nBlocks || nBlocks > blkbin::MAX_BLOCKS || nParams > blkbin::MAX_PARAMS || nComplex > blkbin::MAX_COMPLEX)
    return false;

  PackedAreaLayout layout = datablock_packed_layout(nComplex, nParams, nBlocks);
  const size_t head = sizeof(DataBlockShared);
  int64_t left = blkbin::stream_bytes_left(crd);
  if (left >= 0 && uint64_t(left) < uint64_t(nComplex) + uint64_t(nParams) * sizeof(Param) + uint64_t(nBlocks) * 3)
    return false; // truncated: the records alone need 3 bytes each
  blkbin::RawBuffer buf;
  buf.limit = head + layout.bytes;
  if (left >= 0)
    buf.ensure(buf.limit);

  blkbin::read_bounded(crd, buf, uint32_t(head), nComplex);
  buf.ensure(head + layout.paramsAt);
  memset(buf.data + head + nComplex, 0, layout.paramsAt - nComplex);
  blkbin::read_bounded(crd, buf, uint32_t(head + layout.paramsAt), nParams * uint32_t(sizeof(Param)));
  uint32_t paramsEnd = layout.paramsAt + nParams * uint32_t(sizeof(Param));
  buf.ensure(head + layout.blocksAt);
  memset(buf.data + head + paramsEnd, 0, layout.blocksAt - paramsEnd);

  uint32_t roCount = shared_nm ? shared_nm->map.nameCount() : 0;
  uint32_t totalNames = roCount + names.count;
  {
    const char *area = buf.data + head;
    const void *nul = nComplex ? memrchr(area, 0, nComplex) : nullptr;
    int64_t lastNul = nul ? (const char *)nul - area : -1;
    const Param *params = (const Param *)(area + layout.paramsAt);
    for (uint32_t i = 0; i < nParams; i++)
    {
      bool badIdOrType = false;
      if (!param_is_sound(params[i], totalNames, nComplex, lastNul, badIdOrType))
        return fail(badIdOrType ? MSG_BAD_PARAM : nullptr);
    }
  }

  // Records: breadth-first, each block's children the next unused records,
  // so the blocks form a tree that every walk ends on.
  const char *layoutMsg = shared_params ? nullptr : MSG_BAD_LAYOUT;
  RecordReader rr(crd);
  uint32_t nextUnused = 1, levelEnd = 1, depth = 0, runningParams = 0;
  for (uint32_t k = 0; k < nBlocks; k++)
  {
    if (k && k >= nextUnused)
      return fail(layoutMsg); // not a child of any earlier block
    if (k == levelEnd)
    {
      levelEnd = nextUnused;
      if (++depth > blkbin::MAX_DEPTH)
        return fail(layoutMsg);
    }
    rr.atRecord(nBlocks - k);
    PendingEntry e;
    e.name = rr.u32();
    e.params = rr.u16();
    e.blocks = rr.u16();
    e.firstBlock = e.blocks ? rr.u32() : 0;
    if (e.name > totalNames || (e.blocks && (e.firstBlock != nextUnused || e.firstBlock + e.blocks > nBlocks)))
      return fail(layoutMsg);
    nextUnused += e.blocks;
    if (!shared_params)
    {
      if (nParams - runningParams < e.params)
        return fail(layoutMsg);
      e.paramsOffset = layout.paramsAt + runningParams * uint32_t(sizeof(Param));
      runningParams += e.params;
    }
    else
    {
      uint32_t first = e.params ? rr.u32() : 0;
      if (first > nParams || nParams - first < e.params)
        return false;
      e.paramsOffset = layout.paramsAt + first * uint32_t(sizeof(Param));
    }
    size_t at = head + layout.blocksAt + size_t(k) * sizeof(DataBlock);
    buf.ensure(at + sizeof(DataBlock));
    memcpy(buf.data + at, &e, sizeof(e));
  }
  if (nextUnused != nBlocks)
    return fail(layoutMsg);

  DataBlockShared *s = new (buf.release()) DataBlockShared();
  s->packedBlocksCount = nBlocks;
  s->packedBlocksOffset = layout.blocksAt;
  s->flags = flags;
  blkbin::fill_name_map(names, s->nameMap);
  DataBlock *entries = (DataBlock *)(const_cast<char *>(s->packedArea()) + layout.blocksAt);
  for (uint32_t k = 0; k < nBlocks; k++)
  {
    PendingEntry e;
    memcpy(&e, entries + k, sizeof(e));
    new (entries + k) DataBlock(s, int(e.name) - 1, uint16_t(e.params), uint16_t(e.blocks), e.firstBlock,
      e.paramsOffset);
  }
  DataBlockTreeAccess::adoptPackedRoot(*this, s, 0);
  if (shared_nm)
    DataBlockTreeAccess::setRoNameMap(*this, shared_nm);
  return true;
}

bool DataBlock::loadBinaryWithSharedNameMap(IGenLoad &crd, DataBlockRoNameMap *shared_nm, const ZSTD_DDict_s *dict)
{
  uint8_t label;
  crd.read(&label, 1);
  switch (label)
  {
    case 1: return loadBinaryDump(crd, nullptr, false);
    case 3: return loadBinaryDump(crd, shared_nm, false);
    case 6: return loadBinaryDump(crd, nullptr, true);
    case 4:
    case 5:
    {
      int64_t left = blkbin::stream_bytes_left(crd);
      if (left <= 0 || left > INT32_MAX)
        return false;
      // Inflate into chunks, never past the largest dump we accept.
      ZstdLoadCB zcrd(crd, int(left), label == 5 ? dict : nullptr);
      MemorySaveCB mem(16384);
      // A frame cut before its end (its checksum) is damaged, not short.
      if (!blkbin::inflate_bounded(zcrd, mem, blkbin::MAX_INFLATED) || !zcrd.finishReading())
        return false;
      MemoryLoadCB inflated(mem.takeChunks(), true);
      return loadBinaryDump(inflated, shared_nm, false);
    }
    default: return false;
  }
}
