// Image header and body reading for the pack constructors.
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_decompressBound
#include "vromfsImage.h"

#include <ioSys/tarsZstdIo.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsFileIo.h>

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

using namespace vromfs_format;

namespace
{
// zlib cannot expand data by more than about 1032 times; a dump size
// beyond that is a lie of the header, refused before anything is allocated.
constexpr uint64_t ZLIB_MAX_RATIO = 1032;
// Keeps small bodies from being refused: a stored body of 10 bytes may claim a dump of up to 10 *
// 1032 + 1024 = 11344 bytes.
constexpr uint64_t ZLIB_SLACK = 1024;

// Rounded up to a multiple of 16 (100 would become 112), so the dump keeps the block's alignment
// up to 16 bytes. The table checks in vromfsLayout.cpp test offsets only and so depend on an
// aligned dump.
constexpr size_t PACK_HEADER_SIZE = (sizeof(VromfsDump) + 15) & ~size_t(15);
} // namespace

VromfsFileSource::VromfsFileSource(FileHandle fp) : fp(fp)
{
  // A null handle or a failed length query leaves a source with nothing left. Counting starts at
  // the handle's current position, capped at the length, so left() does not start out negative.
  int len = fp ? file_length(fp) : -1;
  int at = fp ? file_tell(fp) : -1;
  length = len > 0 ? len : 0;
  pos = at > 0 ? std::min<int64_t>(at, length) : 0;
}

int VromfsFileSource::read(void *dst, int size)
{
  if (size <= 0)
    return 0;
  // A short read is passed on as it is and an error becomes 0; callers detect both by comparing
  // the result with the size they asked for.
  int got = file_read(fp, dst, size);
  if (got <= 0)
    return 0;
  pos += got;
  return got;
}

int VromfsMemSource::read(void *dst, int n)
{
  // With size 10 and pos 8, a request for 5 yields 2; a negative request yields 0.
  int64_t got = std::clamp<int64_t>(n, 0, size - pos);
  if (got)
    memcpy(dst, data + pos, size_t(got));
  pos += got;
  return int(got);
}

// On success the source stands at the first byte of the body, which is where readBody() goes on.
// On failure `head` may be partly filled.
bool read_vromfs_image_head(VromfsImageSource &src, VromfsImageHead &head)
{
  if (src.read(head.header, HEADER_SIZE) != HEADER_SIZE)
    return false;
  uint32_t magic = read_u32(head.header);
  if (!is_known_magic(magic) || !is_known_platform(read_u32(head.header + 4)))
    return false;
  head.dumpSize = read_u32(head.header + 8);
  head.packing = read_u32(head.header + 12);
  head.extBytes.clear();
  head.ext = VromfsExtInfo();
  if (magic != MAGIC_EXTENDED)
    return true;
  uint8_t first[EXT_HEADER_MIN_SIZE];
  if (src.read(first, EXT_HEADER_MIN_SIZE) != EXT_HEADER_MIN_SIZE)
    return false;
  uint16_t size = read_u16(first);
  // The stored size counts the 8 bytes already read, so 12 leaves 4 to read. A smaller value would
  // make the rest negative, and one beyond the source is refused before the buffer grows.
  if (size < EXT_HEADER_MIN_SIZE || size - EXT_HEADER_MIN_SIZE > src.left())
    return false;
  head.extBytes.assign(first, first + EXT_HEADER_MIN_SIZE);
  head.extBytes.resize(size);
  int rest = size - EXT_HEADER_MIN_SIZE;
  if (src.read(head.extBytes.data() + EXT_HEADER_MIN_SIZE, rest) != rest)
    return false;
  head.ext.present = true;
  head.ext.size = size;
  head.ext.flags = read_u16(first + 2);
  head.ext.version = read_u32(first + 4);
  if (head.ext.flags & EXT_KIND_TABLE)
  {
    if (size < EXT_HEADER_KIND_TABLE_SIZE)
      return false;
    head.ext.kindTableOfs = read_u32(head.extBytes.data() + 8);
  }
  return true;
}

// finish() clears `pack` when it hands the pack over, so only an unfinished one is freed here. The
// stored body goes in either case.
VromfsPackBlock::~VromfsPackBlock()
{
  if (storedBody)
    allocator->free(storedBody);
  if (pack)
    allocator->free(pack);
}

// Call once per object, since the pointers are overwritten without freeing an earlier block.
bool VromfsPackBlock::allocate(uint32_t dump_size, size_t tail_size)
{
  void *block = allocator->tryAlloc(PACK_HEADER_SIZE + dump_size + tail_size);
  if (!block)
    return false;
  pack = new (block) VromfsDump();
  dump = static_cast<uint8_t *>(block) + PACK_HEADER_SIZE;
  tail = dump + dump_size;
  dumpSize = held = dump_size;
  return true;
}

bool VromfsPackBlock::readBody(VromfsImageSource &src, const VromfsImageHead &head)
{
  uint32_t packed = head.packedSize();
  if (!packed)
  {
    // A stored dump must be in the image before its room is taken.
    if (head.dumpSize > src.left() || !allocate(head.dumpSize))
      return false;
    // A dump size above INT32_MAX turns negative in the cast; the sources return 0 for that, so
    // the comparison fails.
    return src.read(dump, int(head.dumpSize)) == int(head.dumpSize);
  }
  if (packed > src.left())
    return false;
  storedBody = static_cast<uint8_t *>(allocator->tryAlloc(packed));
  if (!storedBody)
    return false;
  storedSize = packed;
  if (src.read(storedBody, int(packed)) != int(packed))
    return false;
  return unpack(head);
}

bool VromfsPackBlock::unpack(const VromfsImageHead &head)
{
  if (!head.zstd())
  {
    if (head.dumpSize > uint64_t(storedSize) * ZLIB_MAX_RATIO + ZLIB_SLACK || !allocate(head.dumpSize))
      return false;
    uLongf out_len = head.dumpSize;
    if (uncompress(dump, &out_len, storedBody, storedSize) != Z_OK)
      return false;
    // uncompress() takes the room in out_len and returns the bytes written. If 1000 were declared
    // and 900 came out, the layout checks must see 900.
    dumpSize = held = uint32_t(out_len);
    return true;
  }
  // The second call below has to restore these same bytes, so failures are carried in `ok` instead
  // of returning early.
  scramble_zstd_body(storedBody, storedSize);
  unsigned long long bound = ZSTD_decompressBound(storedBody, storedSize);
  bool ok = bound != ZSTD_CONTENTSIZE_ERROR && head.dumpSize <= bound && allocate(head.dumpSize);
  if (ok)
  {
    size_t r = zstd_decompress(dump, head.dumpSize, storedBody, storedSize);
    // Unlike the zlib branch, a dump shorter than declared is refused.
    ok = !ZSTD_isError(r) && r == head.dumpSize;
  }
  // What a signature covers is the body as stored.
  scramble_zstd_body(storedBody, storedSize);
  return ok;
}

VromfsDump *VromfsPackBlock::finish(const VromfsImageHead &head, int64_t mtime, uintptr_t data_base, bool file_backed)
{
  VromfsDumpLayout layout;
  if (!pack || !parse_vromfs_dump_layout(dump, held, dumpSize, head.ext, VromfsLayoutUse::RELOCATE, layout,
                 file_backed))
    return nullptr;
  pack->mtime = mtime;
  pack->version = head.ext.version;
  pack->flags = head.ext.flags;
  pack->servedBeforeDisk = 1;
  pack->fileBacked = file_backed;
  // A base of 0 selects the dump's own address. A file-backed pack passes its body offset, which
  // includes the header and so is not 0.
  relocate_vromfs_dump(*pack, layout, data_base ? data_base : reinterpret_cast<uintptr_t>(dump));
  VromfsDump *done = pack;
  pack = nullptr;
  return done;
}
