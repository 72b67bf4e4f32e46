// Bounds of a stored dump's tables, names and files, and their relocation
// into a pack's pointers.
#include "vromfsLayout.h"

#include <ioSys/tarsVromfsFormat.h>

#include <cstring>

using namespace vromfs_format;

namespace
{
// Subtracts instead of adding so that no sum can wrap: offset 90 with length 20 in 100 fails
// because 20 > 10. An empty range at the very end fits.
bool fits(uint64_t ofs, uint64_t len, uint64_t limit) { return ofs <= limit && len <= limit - ofs; }
uint64_t round16(uint64_t v) { return (v + 15) & ~uint64_t(15); }
// Ranges are half open, so 0..8 and 8..16 do not overlap. An empty range strictly inside another
// does count as overlapping.
bool overlaps(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len) { return a < b + b_len && b < a + a_len; }

struct Tables
{
  uint64_t nameOfs, nameLen, dataOfs, dataLen;
  bool touch(uint64_t ofs, uint64_t len) const
  {
    return overlaps(ofs, len, nameOfs, nameLen) || overlaps(ofs, len, dataOfs, dataLen);
  }
};

Tables tables_of(const VromfsDumpLayout &l)
{
  // The count is widened before multiplying; in 32 bits a large count could wrap to a small table
  // length.
  return {l.nameOfs, uint64_t(l.count) * NAME_ENTRY_SIZE, l.dataOfs, uint64_t(l.count) * DATA_ENTRY_SIZE};
}

// Reads the name table without checking its bounds, so the caller must have done that first.
bool names_valid(const VromfsDumpLayout &l, VromfsLayoutUse use)
{
  Tables t = tables_of(l);
  for (uint32_t i = 0; i < l.count; i++)
  {
    uint32_t ofs = read_u32(l.dump + l.nameOfs + uint64_t(i) * NAME_ENTRY_SIZE);
    if (ofs & NO_NAME_BIT)
      continue;
    if (ofs >= l.held)
      return false;
    // The search stops at the held bytes, so in a file-backed pack each name must end within the
    // table part.
    const void *nul = memchr(l.dump + ofs, 0, l.held - ofs);
    if (!nul)
      return false;
    uint64_t len = uint64_t(static_cast<const uint8_t *>(nul) - (l.dump + ofs)) + 1;
    // Relocation writes pointers over the tables, which would destroy a name sharing bytes with
    // them. The length includes the NUL: "ab" takes 3 bytes.
    if (use == VromfsLayoutUse::RELOCATE && t.touch(ofs, len))
      return false;
  }
  return true;
}

bool tables_relocatable(const VromfsDumpLayout &l)
{
  // Without entries nothing is rewritten, so the table offsets need not be aligned.
  if (l.count == 0)
    return true;
  Tables t = tables_of(l);
  bool aligned = (l.nameOfs % alignof(const char *)) == 0 && (l.dataOfs % alignof(VromfsFileData)) == 0;
  return aligned && !overlaps(t.nameOfs, t.nameLen, t.dataOfs, t.dataLen);
}

bool files_valid(const VromfsDumpLayout &l)
{
  for (uint32_t i = 0; i < l.count; i++)
  {
    uint32_t size = l.fileSize(i);
    // Checked against the whole dump, not the held part, since file contents may still be on disk.
    // Sizes above INT32_MAX are refused because relocation stores them as int32_t.
    if (size && (size > uint32_t(INT32_MAX) || !fits(l.fileOffset(i), size, l.size)))
      return false;
  }
  if (l.count == 0)
    return true;
  // The data area follows the tables; an empty first file may sit at its end.
  uint64_t first = l.fileOffset(0);
  if (first < l.dataOfs + uint64_t(l.count) * DATA_ENTRY_SIZE)
    return false;
  if (first > l.size || (first == l.size && l.fileSize(0)))
    return false;
  // With an extended dump header and a nonzero table part size, the first file must start at that
  // size rounded up to 16: 100 requires 112.
  return !(l.extDumpHeader && l.tablePartSize && first != round16(l.tablePartSize));
}

bool attach_kinds(VromfsDumpLayout &l, const VromfsExtInfo &ext)
{
  if (!ext.present || !(ext.flags & EXT_KIND_TABLE))
    return true;
  // The table takes one mark byte plus one kind byte per entry, hence count + 1.
  uint64_t p = ext.kindTableOfs;
  if (ext.size < EXT_HEADER_KIND_TABLE_SIZE || p == 0 || !fits(p, uint64_t(l.count) + 1, l.held))
    return false;
  // Any other leading byte is not an error; the dump is then treated as having no kinds.
  if (l.dump[p] == KIND_TABLE_MARK)
    l.kinds = l.dump + p + 1;
  return true;
}
} // namespace

const char *VromfsDumpLayout::name(uint32_t i) const
{
  uint32_t ofs = read_u32(dump + nameOfs + uint64_t(i) * NAME_ENTRY_SIZE);
  return (ofs & NO_NAME_BIT) ? nullptr : reinterpret_cast<const char *>(dump + ofs);
}
uint32_t VromfsDumpLayout::fileOffset(uint32_t i) const
{
  return read_u32(dump + dataOfs + uint64_t(i) * DATA_ENTRY_SIZE);
}
uint32_t VromfsDumpLayout::fileSize(uint32_t i) const
{
  return read_u32(dump + dataOfs + uint64_t(i) * DATA_ENTRY_SIZE + 4);
}

// Table bounds come first because the later checks read entries through them. `out` is reset at
// the start and filled only on success, so a failed parse leaves it empty.
bool parse_vromfs_dump_layout(const uint8_t *dump, uint32_t held, uint32_t size, const VromfsExtInfo &ext,
  VromfsLayoutUse use, VromfsDumpLayout &out, bool ext_dump_header)
{
  out = VromfsDumpLayout();
  if (!dump || held > size || held < DUMP_HEADER_SIZE)
    return false;
  VromfsDumpLayout l;
  l.dump = dump;
  l.held = held;
  l.size = size;
  l.nameOfs = read_u32(dump);
  l.count = read_u32(dump + 4);
  l.dataOfs = read_u32(dump + 16);
  // The name and data tables each store a count; they must agree because one index walks both.
  if (read_u32(dump + 20) != l.count)
    return false;
  if (!fits(l.nameOfs, uint64_t(l.count) * NAME_ENTRY_SIZE, held) ||
      !fits(l.dataOfs, uint64_t(l.count) * DATA_ENTRY_SIZE, held))
    return false;
  l.extDumpHeader = ext_dump_header || l.nameOfs == EXT_DUMP_HEADER_NAME_OFS;
  if (l.extDumpHeader)
  {
    if (held < EXT_DUMP_HEADER_NAME_OFS)
      return false;
    l.tablePartSize = read_u32(dump + 32);
    l.digestOfs = read_u32(dump + 40);
    // Digests are optional: offset 0 means none. Otherwise there must be room for one per entry in
    // the held bytes.
    if (l.count && l.digestOfs && !fits(l.digestOfs, uint64_t(l.count) * FILE_DIGEST_SIZE, held))
      return false;
  }
  if (use == VromfsLayoutUse::RELOCATE && !tables_relocatable(l))
    return false;
  if (!names_valid(l, use) || !files_valid(l) || !attach_kinds(l, ext))
    return false;
  out = l;
  return true;
}

void relocate_vromfs_dump(VromfsDump &pack, const VromfsDumpLayout &l, uintptr_t data_base)
{
  // Each entry is read whole before its slot is overwritten; the checks of
  // RELOCATE keep the two tables and the names apart.
  uint8_t *dump = const_cast<uint8_t *>(l.dump);
  auto *names = reinterpret_cast<const char **>(dump + l.nameOfs);
  auto *data = reinterpret_cast<VromfsFileData *>(dump + l.dataOfs);
  static_assert(sizeof(const char *) == NAME_ENTRY_SIZE && sizeof(VromfsFileData) == DATA_ENTRY_SIZE,
    "pack tables are relocated in place");
  for (uint32_t i = 0; i < l.count; i++)
  {
    // The slot read by name() is the one overwritten two lines below, so this must come first. A
    // second relocation would take pointers for offsets.
    const char *name = l.name(i);
    uint32_t ofs = l.fileOffset(i), size = l.fileSize(i);
    names[i] = name;
    VromfsFileData d;
    d.size = int32_t(size);
    // The offset of an empty file is not bounds-checked in general, so it gets the shared empty
    // data instead of an address built from it.
    d.data = size ? reinterpret_cast<const char *>(data_base + ofs) : VROMFS_EMPTY_FILE_DATA;
    memcpy(static_cast<void *>(&data[i]), &d, sizeof(d));
  }
  pack.names = tars::Span<const char *const>(l.count ? names : nullptr, l.count);
  pack.data = tars::Span<const VromfsFileData>(l.count ? data : nullptr, l.count);
  pack.kindTable = l.kinds;
  pack.hasKindTable = l.kinds != nullptr;
  // Like the names and kinds, digests stay in the dump, whose memory must live as long as the
  // pack.
  pack.fileDigests = (l.extDumpHeader && l.digestOfs && l.count) ? l.dump + l.digestOfs : nullptr;
}
