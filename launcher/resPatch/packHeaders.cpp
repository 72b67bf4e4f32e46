// Loading and checking resource (GRP) and texture (DxP) pack headers, and
// the module settings every patch run reads.
#include <launcher/gameResPatch.h>

#include "resPatchUtil.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsGenIo.h>
#include <memory/tarsMemBase.h>

#include <algorithm>
#include <cstring>

using namespace game_pack;
using res_patch::rd16;
using res_patch::rd32;

namespace
{
bool verbose_on = false;
bool skip_missing_on = false;
// Zero means no limit. It is consulted in dump_size_bad when the file length is not known.
int64_t header_size_limit = 0;

// A table {count entries of `entry_size` bytes at dump offset `ofs`} lies in
// a dump of `dump_size` bytes. An empty table is absent and always fits.
bool table_inside(int64_t ofs, uint32_t count, int entry_size, uint32_t dump_size)
{
  // The product is taken in 64 bits: 1073741824 entries of 4 bytes make 4294967296, which would
  // wrap to 0 in 32 bits and pass the check.
  return count == 0 || (ofs >= 0 && ofs + int64_t(count) * entry_size <= int64_t(dump_size));
}

// A NUL-terminated name of at most MAX_NAME_LEN characters at dump offset `ofs`.
const char *name_at(const uint8_t *dump, uint32_t dump_size, int64_t ofs)
{
  if (ofs < 0 || ofs >= int64_t(dump_size))
    return nullptr;
  // One byte more than the longest name leaves room for its NUL, and the search stops at the end
  // of the dump, so an unterminated name yields null.
  size_t room = std::min<size_t>(dump_size - size_t(ofs), MAX_NAME_LEN + 1);
  const void *nul = memchr(dump + ofs, 0, room);
  return nul ? reinterpret_cast<const char *>(dump + ofs) : nullptr;
}

struct TableDesc
{
  uint32_t ofs, count;
};
// Reads a 32-bit offset followed by a 32-bit count. The callers pass 0, 16 and 32, so the last
// descriptor ends at dump byte 40.
TableDesc table_desc(const uint8_t *dump, int at) { return {rd32(dump, size_t(at)), rd32(dump, size_t(at) + 4)}; }

// The path under which the pack is recorded: "res/a.grpcache.bin" becomes "res/a.grp", and other
// names keep their ending. The result is cut to the buffer's length before it is simplified.
std::string record_path(const char *name)
{
  std::string p = name ? name : "";
  static const char suffix[] = "cache.bin";
  const size_t n = sizeof(suffix) - 1;
  if (p.size() >= n && p.compare(p.size() - n, n, suffix) == 0)
    p.resize(p.size() - n);
  char buf[TARS_MAX_PATH];
  snprintf(buf, sizeof(buf), "%s", p.c_str());
  simplify_path(buf);
  return buf;
}

// tryRead takes an int length, so big reads go in parts of at most 1 GiB. False at the first read
// that brings nothing leaves dst partly filled.
bool read_all(IGenLoad &crd, void *dst, int64_t n)
{
  auto *p = static_cast<uint8_t *>(dst);
  while (n > 0)
  {
    int part = int(std::min<int64_t>(n, 1 << 30));
    int got = crd.tryRead(p, part);
    if (got <= 0)
      return false;
    p += got;
    n -= got;
  }
  return true;
}

// Fills the tables of pi from the raw dump and returns 0 or a code for the first table that does
// not hold. The names stay pointers into rawHeader, so they are valid just as long as those bytes
// are kept.
int relocate_grp(GrpPackInfo &pi)
{
  const uint8_t *d = pi.rawHeader.data() + FILE_HEADER_SIZE;
  const uint32_t n = pi.dumpSize;
  // Table offsets of a resource pack are file offsets; the dump starts at 16.
  auto dump_ofs = [](uint32_t file_ofs) { return int64_t(file_ofs) - FILE_HEADER_SIZE; };

  TableDesc names = table_desc(d, 0), ents = table_desc(d, 16), recs = table_desc(d, 32);
  if (!table_inside(dump_ofs(names.ofs), names.count, 4, n))
    return GRP_BAD_NAME_TABLE;
  pi.names.resize(names.count);
  for (uint32_t i = 0; i < names.count; i++)
  {
    // The slot holds a file offset: 100 means dump byte 84, and anything under 16 would lie in the
    // file header.
    uint32_t at = rd32(d, size_t(dump_ofs(names.ofs)) + 4 * size_t(i));
    pi.names[i] = at >= uint32_t(FILE_HEADER_SIZE) ? name_at(d, n, dump_ofs(at)) : nullptr;
    if (!pi.names[i])
      return GRP_BAD_NAME;
  }

  if (!table_inside(dump_ofs(ents.ofs), ents.count, GRP_ENTRY_SIZE, n))
    return GRP_BAD_ENTRY_TABLE;
  pi.entries.resize(ents.count);
  for (uint32_t k = 0; k < ents.count; k++)
  {
    const uint8_t *e = d + dump_ofs(ents.ofs) + int64_t(k) * GRP_ENTRY_SIZE;
    // Read as signed, so 0xFFFF is -1 and means no name, while 0x8000 is -32768 and is refused.
    int32_t name_idx = int16_t(rd16(e, 8));
    if (name_idx < -1 || name_idx >= int64_t(names.count))
      return GRP_BAD_ENTRY_NAME;
    pi.entries[k] = {int64_t(int32_t(rd32(e, 4))), name_idx};
  }

  const int rec_size = pi.revision == 3 ? GRP_RECORD_SIZE_V3 : GRP_RECORD_SIZE_V2;
  if (!table_inside(dump_ofs(recs.ofs), recs.count, rec_size, n))
    return GRP_BAD_RECORD_TABLE;
  pi.records.resize(recs.count);
  for (uint32_t k = 0; k < recs.count; k++)
  {
    const uint8_t *r = d + dump_ofs(recs.ofs) + int64_t(k) * rec_size;
    GrpPackInfo::DataRecord rec;
    if (pi.revision == 3)
      rec = {int16_t(rd16(r, 4)), rd16(r, 6), int32_t(rd32(r, 8))};
    else // the older, wider record in the current form, its count narrowed
      rec = {int16_t(rd16(r, 4)), uint16_t(rd32(r, 12)), int32_t(rd32(r, 8))};
    if (rec.nameIdx < -1 || rec.nameIdx >= int64_t(names.count))
      return GRP_BAD_RECORD_NAME;
    // A record with count 0 and an offset below 1 has no list and passes. Otherwise the list, 2
    // bytes per reference, has to start after the file header and end inside the dump.
    bool has_list = rec.refListOfs >= 1;
    if ((has_list || rec.refCount) && !(rec.refListOfs >= FILE_HEADER_SIZE &&
                                         dump_ofs(uint32_t(rec.refListOfs)) + 2 * int64_t(rec.refCount) <= int64_t(n)))
      return GRP_BAD_REF_LIST;
    pi.records[k] = rec;
  }

  // Resources lie in file order: each one ends where the next begins, the
  // last one at the end of the file.
  pi.sizes.resize(ents.count);
  // Sizes are worked out in a pass of their own, before the next loop clears damaged offsets; a
  // cleared neighbour would falsify the size before it. Offsets 100 and 300 in a file of 1000
  // bytes give 200 and 700.
  for (uint32_t k = 0; k < ents.count; k++)
  {
    int64_t ofs = pi.entries[k].dataOfs;
    int64_t end = k + 1 < ents.count ? pi.entries[k + 1].dataOfs : pi.totalSize;
    pi.sizes[k] = end - ofs;
  }
  for (uint32_t k = 0; k < ents.count; k++)
  {
    int64_t ofs = pi.entries[k].dataOfs, sz = pi.sizes[k];
    // A damaged resource is emptied rather than removed, so indexes into the entries stay valid
    // and the rest of the pack remains usable. One offset out of order can also empty the entry
    // before it, whose size then turns negative.
    if (ofs < int64_t(n) || ofs > pi.totalSize || sz < 0 || ofs + sz > pi.totalSize)
    {
      logwarn("%s: corrupted res %d <%s>  ofs=%d sz=%d", pi.path, int(k), pi.resName(k), ofs, sz);
      pi.entries[k].dataOfs = 0;
      pi.sizes[k] = 0;
    }
  }
  return 0;
}

// Works like relocate_grp, but a file_len of 0 or less means the pack's length is unknown, as when
// just its header is read.
int relocate_dxp(DxpPackInfo &pi, int64_t file_len)
{
  const uint8_t *d = pi.rawHeader.data() + FILE_HEADER_SIZE;
  const uint32_t n = pi.dumpSize;
  // Table offsets of a texture pack count from the start of the dump.
  TableDesc names = table_desc(d, 0), hdrs = table_desc(d, 16), recs = table_desc(d, 32);
  if (!table_inside(names.ofs, names.count, DXP_NAME_SLOT_SIZE, n))
    return DXP_BAD_NAME_TABLE;
  pi.names.resize(names.count);
  for (uint32_t i = 0; i < names.count; i++)
  {
    int32_t at = int32_t(rd32(d, size_t(names.ofs) + DXP_NAME_SLOT_SIZE * size_t(i)));
    // A negative offset is allowed and skips the lookup; findTex compares a null name as an empty
    // string.
    if (at < 0)
      continue; // no name
    pi.names[i] = name_at(d, n, at);
    if (!pi.names[i])
      return DXP_BAD_NAME;
  }
  if (!table_inside(hdrs.ofs, hdrs.count, DXP_TEX_HEADER_SIZE, n))
    return DXP_BAD_HEADER_TABLE;
  const int rec_size = pi.version == 3 ? DXP_RECORD_SIZE_V3 : DXP_RECORD_SIZE_V2;
  if (!table_inside(recs.ofs, recs.count, rec_size, n))
    return pi.version == 3 ? DXP_BAD_RECORD_TABLE : DXP_BAD_RECORD_TABLE_V2;
  // Texture k has name k, header k and record k.
  if (names.count != hdrs.count || names.count != recs.count)
    return DXP_TABLE_COUNTS_DIFFER;

  pi.headers.resize(hdrs.count);
  for (uint32_t k = 0; k < hdrs.count; k++)
  {
    const uint8_t *h = d + hdrs.ofs + int64_t(k) * DXP_TEX_HEADER_SIZE;
    pi.headers[k] = {rd32(h, 4), rd16(h, 12), rd16(h, 14)};
  }
  const bool known = file_len > 0;
  // Stands in for the file length when that is unknown: records at 1000 with 200 bytes and at 1500
  // with 100 bytes give 1600.
  int64_t largest_end = 0;
  pi.records.resize(recs.count);
  for (uint32_t k = 0; k < recs.count; k++)
  {
    const uint8_t *r = d + recs.ofs + int64_t(k) * rec_size;
    // Version 3 keeps offset and size at bytes 4 and 8 of the record, version 2 at 12 and 16.
    int at = pi.version == 3 ? 4 : 12;
    // The offset is read unsigned, so data beyond 2 GiB can be addressed. The size is read signed,
    // so one with its top bit set comes out negative and is refused below.
    int64_t ofs = rd32(r, size_t(at)), sz = int32_t(rd32(r, size_t(at) + 4));
    // Data inside the header or of negative size is damage whether or not
    // the pack's length is known; only the end needs the length.
    if (ofs < int64_t(n) || sz < 0 || (known && ofs + sz > file_len))
    {
      logwarn("%s: corrupted tex %d <%s>  ofs=%d sz=%d", pi.path, int(k), pi.texName(k), ofs, sz);
      ofs = sz = 0;
    }
    pi.records[k] = {ofs, sz};
    largest_end = std::max(largest_end, ofs + sz);
  }
  // Read from a header image, a pack without records (or with only refused
  // ones) still holds its header: counting less would put reuse and
  // progress past their whole.
  pi.totalSize = std::max<int64_t>(known ? file_len : largest_end, int64_t(pi.rawHeader.size()));
  return 0;
}

// The first 16 bytes, or false after the short-read warning.
bool read_file_header(IGenLoad &crd, const char *name, const char *kind, uint8_t *hdr)
{
  if (read_all(crd, hdr, FILE_HEADER_SIZE))
    return true;
  logwarn("resUpd: %s: short header read (%s)", name, kind);
  return false;
}

// The dump after the file header into `raw` (`raw_size` bytes in all).
bool read_dump(IGenLoad &crd, const char *name, const char *kind, const char *size_name, const uint8_t *hdr,
  uint32_t dump_size, size_t raw_size, PackHeaderBytes &raw)
{
  if (!raw.tryAllocate(raw_size))
  {
    logwarn("resUpd: %s: alloc failed (%s) %s=%u", name, kind, size_name, dump_size);
    return false;
  }
  // The file header stays in front of the dump, so an index into raw equals the offset in the
  // file.
  memcpy(raw.data(), hdr, FILE_HEADER_SIZE);
  if (!read_all(crd, raw.data() + FILE_HEADER_SIZE, dump_size))
  {
    logwarn("resUpd: %s: truncated body (%s) %s=%u", name, kind, size_name, dump_size);
    raw.reset();
    return false;
  }
  return true;
}

// A dump length that is refused before anything is allocated.
bool dump_size_bad(uint32_t dump_size, int64_t file_len, int64_t avail)
{
  // The margin of 64 leaves room for later additions: the largest dump, 2147483583 bytes, plus 16
  // for the header and 15 for rounding is still below INT32_MAX.
  if (dump_size < uint32_t(MIN_DUMP_SIZE) || dump_size > uint32_t(INT32_MAX - 64))
    return true;
  // A known file length decides alone. The configured limit and the available byte count matter
  // just for packs of unknown length, where a negative avail means that it is unknown too.
  if (file_len > 0)
    return dump_size + int64_t(FILE_HEADER_SIZE) > file_len;
  if (header_size_limit > 0 && dump_size > header_size_limit)
    return true;
  return avail >= 0 && dump_size + int64_t(FILE_HEADER_SIZE) > avail;
}
} // namespace

bool PackHeaderBytes::tryAllocate(size_t n)
{
  reset();
  // At least one byte is requested, so an empty buffer still gets a pointer and null can mean
  // failure. The count stays 0 in that case.
  bytes = static_cast<uint8_t *>(default_allocator->tryAlloc(n ? n : 1));
  if (!bytes)
    return false;
  memset(bytes, 0, n);
  count = n;
  return true;
}

void PackHeaderBytes::reset()
{
  if (bytes)
    default_allocator->free(bytes);
  bytes = nullptr;
  count = 0;
}

const char *GrpPackInfo::resName(size_t entry) const
{
  int idx = entry < entries.size() ? entries[entry].nameIdx : -1;
  return idx >= 0 ? names[size_t(idx)] : "";
}

int GrpPackInfo::findRes(const char *name) const
{
  if (!name || !*name)
    return -1;
  // The map is built at the first lookup and not refreshed afterwards, so the entries must not
  // change once findRes has run. Entries without a name are left out.
  if (!nameMap)
  {
    nameMap = std::make_unique<SortedStringMap>(default_allocator);
    nameMap->reserveMore(uint32_t(entries.size()));
    for (size_t k = 0; k < entries.size(); k++)
      if (entries[k].nameIdx >= 0)
        nameMap->add(names[size_t(entries[k].nameIdx)], int(k));
  }
  return nameMap->getValue(name);
}

// Binary search, so the names have to be sorted in strncmp order. Just the first len characters
// are compared: "ab" also finds a stored "abc", and among several matches the first one probed
// wins.
int DxpPackInfo::findTex(const char *name) const
{
  size_t len = name ? strlen(name) : 0;
  if (!len || names.empty())
    return -1;
  auto cmp = [&](size_t i) { return strncmp(name, names[i] ? names[i] : "", len); };
  size_t lo = 0, hi = names.size() - 1;
  int c = cmp(lo);
  if (c <= 0)
    return c == 0 ? 0 : -1;
  c = cmp(hi);
  if (c >= 0)
    return c == 0 ? int(hi) : -1;
  // The wanted name lies strictly between lo and hi, both already compared. When mid falls on lo
  // they are neighbours and nothing is left between them.
  for (;;)
  {
    size_t mid = (lo + hi) / 2;
    if (mid == lo)
      return -1;
    c = cmp(mid);
    if (c == 0)
      return int(mid);
    (c < 0 ? hi : lo) = mid;
  }
}

// The setters return the previous value, so a caller can put it back afterwards.
bool set_res_patch_verbose(bool on) { return std::exchange(verbose_on, on); }
bool res_patch_verbose() { return verbose_on; }
int set_res_patch_skip_missing(int on) { return std::exchange(skip_missing_on, on != 0) ? 1 : 0; }
bool res_patch_skip_missing() { return skip_missing_on; }
int res_patch_open_flags() { return DF_READ | (skip_missing_on ? DF_QUIET : 0); }
int64_t set_res_patch_header_size_limit(int64_t limit) { return std::exchange(header_size_limit, limit); }

bool load_grp_pack_info(GrpPackInfo &out, IGenLoad &crd, const char *name, int64_t file_len, int64_t avail)
{
  uint8_t hdr[FILE_HEADER_SIZE];
  if (!read_file_header(crd, name, "grp", hdr))
    return false;
  uint32_t label = rd32(hdr, 0);
  if (label != GRP2_LABEL && label != GRP3_LABEL)
    return false;
  uint32_t dump_size = rd32(hdr, 8), rest = rd32(hdr, 12);
  // The field counts what follows the 16-byte header, so a 1000-byte file must say 984. A mismatch
  // is refused without a log line, as is a foreign label.
  if (file_len > 0 && int64_t(rest) + FILE_HEADER_SIZE != file_len)
    return false;
  if (dump_size_bad(dump_size, file_len, avail) || dump_size > rest)
  {
    logwarn("resUpd: %s: bad size (grp) fullDataSize=%u file_size=%d", name, dump_size, file_len);
    return false;
  }
  // Rounds up to a multiple of 16: a dump of 100 bytes needs 116 and gets 128. tryAllocate has
  // zeroed the padding.
  size_t raw_size = (size_t(FILE_HEADER_SIZE) + dump_size + 15) & ~size_t(15);
  if (!read_dump(crd, name, "grp", "fullDataSize", hdr, dump_size, raw_size, out.rawHeader))
    return false;
  out.revision = label == GRP3_LABEL ? 3 : 2;
  out.dumpSize = dump_size;
  out.totalSize = int64_t(rest) + FILE_HEADER_SIZE;
  // Set before the tables are checked, because relocate_grp prints the path in its warnings.
  out.path = record_path(name);
  if (int code = relocate_grp(out))
  {
    logerr("file is corrupted: %s (%d)", out.path, code);
    out.rawHeader.reset();
    return false;
  }
  return true;
}

bool load_dxp_pack_info(DxpPackInfo &out, IGenLoad &crd, const char *name, int64_t file_len, int64_t avail)
{
  uint8_t hdr[FILE_HEADER_SIZE];
  if (!read_file_header(crd, name, "dxp", hdr))
    return false;
  uint32_t version = rd32(hdr, 4);
  if (rd32(hdr, 0) != DXP2_LABEL || (version != 2 && version != 3))
    return false;
  // Texture packs keep the dump size at byte 12, where resource packs keep the length of the rest
  // of the file.
  uint32_t dump_size = rd32(hdr, 12);
  if (dump_size_bad(dump_size, file_len, avail))
  {
    logwarn("resUpd: %s: bad size (dxp) sz=%u file_size=%d", name, dump_size, file_len);
    return false;
  }
  if (!read_dump(crd, name, "dxp", "sz", hdr, dump_size, size_t(FILE_HEADER_SIZE) + dump_size, out.rawHeader))
    return false;
  out.version = int(version);
  out.dumpSize = dump_size;
  out.path = record_path(name);
  // A nonzero code drops the raw bytes and fails the load, whereas single damaged textures are
  // merely emptied and the load still succeeds.
  if (int code = relocate_dxp(out, file_len))
  {
    logerr("file is corrupted: %s (%d)", out.path, code);
    out.rawHeader.reset();
    return false;
  }
  return true;
}
