// The binary side of loading a block from a stream: the first byte picks
// the form; 12-byte headers name the wrapped and the obsolete forms; the
// rest is text for the caller.
#include "blkBinaryInternal.h"

#include <ioSys/tarsBlkPacked.h>
#include <ioSys/tarsChunkStreams.h>
#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZlibIo.h>
#include <ioSys/tarsZstdIo.h>
#include <memory/tarsMemBase.h>

#include <cstring>
#include <string>

namespace blkbin
{
void set_tree_file_name(DataBlock &blk, const char *name)
{
  DataBlockShared *s = blk.getShared();
  if (!s || !name || name == s->fileName)
    return;
  if (name && s->fileName && strcmp(name, s->fileName) == 0)
    return;
  engine_allocator->free(s->fileName);
  s->fileName = name && *name ? str_dup(name, engine_allocator) : nullptr;
}
} // namespace blkbin

namespace
{
thread_local int zlib_nesting = 0;

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool head_is(const uint8_t *h, const char *four) { return memcmp(h, four, 4) == 0; }

const char *name_for_reports(DataBlock &blk, IGenLoad &crd, const char *fname)
{
  if (fname && *fname)
    return fname;
  const char *t = crd.getTargetName();
  return t ? t : blk.resolveFilename();
}

void mark_failed(DataBlock &blk, const char *name)
{
  blk.setFlags(blk.getFlags() & ~DataBlock::VALID);
  dblk::report_read_error(blk, name, nullptr);
}

// The zlib wrapper: inflates the whole content (bounded by what zlib can
// expand its input to and by the largest dump we accept), then loads it as a
// stream of its own.
bool load_zlib_wrapper(DataBlock &blk, IGenLoad &crd, const uint8_t *h, BlkStreamReload reload,
  void *ctx, bool &failed_here)
{
  uint32_t plain = le32(h + 4), packed = le32(h + 8);
  int64_t left = blkbin::stream_bytes_left(crd);
  failed_here = true;
  if (!reload || zlib_nesting >= blkbin::MAX_ZLIB_NESTING || !packed || plain > blkbin::MAX_INFLATED ||
      uint64_t(plain) > uint64_t(packed) * blkbin::ZLIB_MAX_RATIO || packed >= uint32_t(ZlibLoadCB::UNKNOWN_SIZE_LIMIT) ||
      (left >= 0 && left < packed))
    return false;
  MemorySaveCB mem(plain < 65536 ? int(plain) + 16 : 65536);
  {
    ZlibLoadCB zcrd(crd, int(packed));
    if (!blkbin::inflate_bounded(zcrd, mem, plain))
      return false;
  }
  if (mem.getWrittenSize() != plain)
    return false;
  // One contiguous copy: the reload may be the text path, which wants one buffer.
  blkbin::RawBuffer flat;
  flat.ensure(plain ? plain : 1);
  {
    MemoryLoadCB back(mem.getHead(), false);
    back.read(flat.data, int(plain));
  }
  mem.deleteChunks();
  failed_here = false;
  InPlaceMemLoadCB inner(flat.data, int(plain));
  struct Nesting
  {
    Nesting() { zlib_nesting++; }
    ~Nesting() { zlib_nesting--; }
  } nesting;
  return reload(ctx, blk, inner, int(plain));
}

enum class Outcome
{
  LOADED,
  FAILED,        // VALID cleared and "BLK read error" reported
  REFUSED,       // settled as false, VALID cleared, nothing more to report
  UNTOUCHED,     // settled by BINARY_ONLY or an empty stream; VALID stays
  TEXT,
  SETTLED_OTHER, // the result comes from a nested load
};

Outcome dispatch(DataBlock &blk, IGenLoad &crd, const char *name, BlkStreamHead &head,
  bool &nested_result, BlkStreamReload reload, void *ctx)
{
  const bool robust = blk.getFlags() & DataBlock::ROBUST_LOAD;
  const bool binaryOnly = blk.getFlags() & DataBlock::BINARY_ONLY;
  uint8_t *h = head.bytes;
  head.size = crd.tryRead(h, 1) == 1 ? 1 : 0;
  head.ended = false;
  if (!head.size)
    return Outcome::UNTOUCHED;

  switch (h[0])
  {
    case 1: return blk.loadBinaryDump(crd, nullptr, false) ? Outcome::LOADED : Outcome::FAILED;
    case 6: return blk.loadBinaryDump(crd, nullptr, true) ? Outcome::LOADED : Outcome::FAILED;
    case 2:
    {
      uint8_t sz[3];
      crd.read(sz, 3);
      int packed = sz[0] | sz[1] << 8 | sz[2] << 16;
      if (!packed)
        return Outcome::FAILED;
      ZstdLoadCB zcrd(crd, packed);
      uint8_t inner;
      zcrd.read(&inner, 1);
      if (robust && inner != 1)
        return Outcome::FAILED;
      // The dump's end is not the frame's: what follows it up to the frame's
      // end (its checksum) must be there too.
      const bool ok = blk.loadBinaryDump(zcrd, nullptr, false) && zcrd.finishReading();
      return ok ? Outcome::LOADED : Outcome::FAILED;
    }
    case 3:
    case 4:
    case 5:
      return datablock_load_pack_bound(blk, crd, h[0], name) ? Outcome::LOADED : Outcome::FAILED;
    default: break;
  }

  while (head.size < 12)
  {
    int n = crd.tryRead(h + head.size, 12 - head.size);
    if (n <= 0)
      break;
    head.size += n;
  }
  if (head.size < 12)
  {
    head.ended = true;
    return binaryOnly ? Outcome::UNTOUCHED : Outcome::TEXT;
  }
  if (memcmp(h, "blk \0" "1.1", 8) == 0)
  {
    dblk::report_read_error(blk, name, "obsolete binary BLK: format 1.1");
    return Outcome::REFUSED;
  }
  if (head_is(h, "\0\0SB") && head_is(h + 8, "\0blk"))
  {
    dblk::report_read_error(blk, name, "obsolete text BLK in stream");
    return Outcome::REFUSED;
  }
  if (head_is(h, "\0BBz"))
  {
    bool failedHere = false;
    nested_result = load_zlib_wrapper(blk, crd, h, reload, ctx, failedHere);
    return failedHere ? Outcome::FAILED : Outcome::SETTLED_OTHER;
  }
  if (head_is(h, "\0BBF"))
  {
    int version = h[4] | h[5] << 8;
    if (version != 3)
    {
      dblk::report_wrong_format(blk, name, version, 3);
      return Outcome::REFUSED;
    }
    return datablock_load_bbf3_body(blk, crd, le32(h + 8)) ? Outcome::LOADED : Outcome::FAILED;
  }
  return binaryOnly ? Outcome::UNTOUCHED : Outcome::TEXT;
}
} // namespace

bool datablock_bytes_are_binary(const void *data, size_t len)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  return (len > 1 && p[0] >= 1 && p[0] <= 6) || (len > 3 && head_is(p, "\0BBF"));
}

bool datablock_load_binary_from_stream(DataBlock &blk, IGenLoad &crd, const char *fname, BlkStreamHead &head,
  bool &result, BlkStreamReload reload, void *reload_ctx)
{
  blk.reset();
  blkbin::set_tree_file_name(blk, fname);
  // A dump brings a new shared record: the file name moves over to it.
  const DataBlockShared *s = blk.getShared();
  std::string keptName = s && s->fileName ? s->fileName : "";
  // A copy: the tree's own name goes with its old record.
  std::string reportName = name_for_reports(blk, crd, fname);
  const char *name = reportName.c_str();
  Outcome out;
  bool nested = false;
  try
  {
    out = dispatch(blk, crd, name, head, nested, reload, reload_ctx);
  }
  catch (const IGenLoad::LoadException &)
  {
    out = Outcome::FAILED;
  }
  switch (out)
  {
    case Outcome::TEXT: return false;
    case Outcome::LOADED:
      blkbin::set_tree_file_name(blk, keptName.empty() ? nullptr : keptName.c_str());
      blk.setFlags(blk.getFlags() | DataBlock::VALID);
      blk.compact();
      result = true;
      return true;
    case Outcome::FAILED: mark_failed(blk, name); break;
    case Outcome::REFUSED: blk.setFlags(blk.getFlags() & ~DataBlock::VALID); break;
    case Outcome::SETTLED_OTHER: result = nested; return true;
    case Outcome::UNTOUCHED:
      // An empty stream is an empty block, unless only binary forms count.
      result = head.size == 0 && !(blk.getFlags() & DataBlock::BINARY_ONLY);
      return true;
  }
  // A failed dump leaves an empty tree with its flags.
  blk.resetAndReleaseRoNameMap();
  result = false;
  return true;
}
