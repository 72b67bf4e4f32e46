// What a pack's signature checker is fed, and the canonical form of the
// files that the content signing mode covers.
#include "vromfsLayout.h"

#include <ioSys/tarsVromfsFormat.h>
#include <ioSys/tarsVromfsSign.h>
#include <ioSys/tarsZstdIo.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace vromfs_format;

// Failure is latched: after one refused append, or a null checker, later writes do nothing, so a
// caller can feed a whole file and ask failed() once. Sizes of zero or less are ignored and do not
// count as a failure.
void CheckerAdapter::write(const void *ptr, int size)
{
  if (hasFailed || size <= 0)
    return;
  if (!checker || !checker->append(ptr, size_t(size)))
    hasFailed = true;
}

namespace
{
int write_unpacked(const void *data, int size, const ZSTD_DDict *dict, IGenSave &out)
{
  // Decoding errors are soft here: a corrupt block fails the check.
  ZstdDecompressSaveCB dec(out, dict);
  dec.write(data, size);
  return dec.finish() ? VROMFS_CANONICAL_OK : VROMFS_CANONICAL_BAD_DATA;
}

// An empty part succeeds without calling the checker, so an absent extended header or digest adds
// nothing to what is verified.
bool append(VromfsSignatureChecker *checker, tars::Span<const uint8_t> part)
{
  return part.empty() || checker->append(part.data(), part.size());
}

bool ends_with(const char *name, const char *suffix)
{
  size_t n = strlen(name), s = strlen(suffix);
  // The length test comes first because name + n - s would otherwise point before the name.
  return n >= s && memcmp(name + n - s, suffix, s) == 0;
}

// Stands in for a missing kind table. The shared name map is known by name alone, while a ".blk"
// file must also hold two bytes and start with 3, 4 or 5. An "a.blk" whose first byte is 1 is
// therefore plain and is fed whole.
uint8_t kind_by_name(const VromfsDumpLayout &l, uint32_t i)
{
  const char *name = l.name(i);
  if (!name)
    return KIND_PLAIN;
  if (strcmp(name, SHARED_NAME_MAP_NAME) == 0)
    return KIND_NAME_MAP;
  uint32_t size = l.fileSize(i);
  uint8_t first = size ? l.dump[l.fileOffset(i)] : 0;
  return ends_with(name, ".blk") && size >= 2 && first >= 3 && first <= 5 ? KIND_BLK : KIND_PLAIN;
}

// The dump's names as a pack's name table, for its sorted search.
struct NameIndex
{
  // The view's span points into this vector, so the vector must not grow after the constructor. A
  // copied NameIndex would still look into the original's storage.
  std::vector<const char *> names;
  VromfsDump view;

  explicit NameIndex(const VromfsDumpLayout &l)
  {
    // One entry per file in dump order, so an index from find() is also a file index.
    for (uint32_t i = 0; i < l.count; i++)
      names.push_back(l.name(i));
    view.names = tars::Span<const char *const>(names.data(), names.size());
  }
  int find(const char *name) const { return view.findName(name); }
};

// The pack's zstd dictionary, named after the shared name map's digest.
ZSTD_DDict *find_dictionary(const VromfsDumpLayout &l, const uint8_t *kinds)
{
  // With no files, count - 1 would wrap to the largest uint32_t.
  if (l.count == 0)
    return nullptr;
  NameIndex index(l);
  uint32_t last = l.count - 1;
  const char *last_name = l.name(last);
  int map = -1;
  // The last file is tried directly because a map standing there out of name order could be missed
  // by the sorted search. Without a kind table its name decides instead.
  if (kinds ? kinds[last] == KIND_NAME_MAP : (last_name && strcmp(last_name, SHARED_NAME_MAP_NAME) == 0))
    map = int(last);
  else
    map = index.find(SHARED_NAME_MAP_NAME);
  if (map < 0 || l.fileSize(uint32_t(map)) < uint32_t(SHARED_NAME_MAP_HEADER_SIZE))
    return nullptr;
  const uint8_t *digest = l.dump + l.fileOffset(uint32_t(map)) + SHARED_NAME_MAP_DIGEST_OFS;
  static const char hex[] = "0123456789abcdef";
  std::string dict_name;
  for (int i = 0; i < SHARED_NAME_MAP_DIGEST_SIZE; i++)
  {
    // High half first, in lower case: the byte 0xA7 becomes "a7".
    dict_name += hex[digest[i] >> 4];
    dict_name += hex[digest[i] & 15];
  }
  dict_name += DICT_SUFFIX;
  int dict = index.find(dict_name.c_str());
  // A null result is not an error here. Only a block starting with 5 needs the dictionary, and
  // write_vromfs_file_canonical reports VROMFS_CANONICAL_NO_DICT for it.
  if (dict < 0 || l.fileSize(uint32_t(dict)) == 0)
    return nullptr;
  return zstd_create_ddict(l.dump + l.fileOffset(uint32_t(dict)), l.fileSize(uint32_t(dict)), true);
}

bool check_contents(VromfsSignatureChecker *checker, const VromfsImageParts &parts,
  const tars::Span<const uint8_t> *extra, const VromfsExtInfo &ext)
{
  VromfsDumpLayout l;
  // The size is tested before it is narrowed: a body of 4294967296 bytes would otherwise become 0.
  if (parts.body.size() > UINT32_MAX ||
      !parse_vromfs_dump_layout(parts.body.data(), uint32_t(parts.body.size()), uint32_t(parts.body.size()), ext,
        VromfsLayoutUse::READ, l))
    return false;
  std::vector<uint8_t> kinds(l.count);
  for (uint32_t i = 0; i < l.count; i++)
    kinds[i] = l.kinds ? l.kinds[i] : kind_by_name(l, i);

  // Gets the dump's own table, not the filled-in kinds, so that null tells it to compare names.
  // The dictionary belongs to this function, which is why the loop below leaves through `ok` and
  // not by a return.
  ZSTD_DDict *dict = find_dictionary(l, l.kinds);
  CheckerAdapter adapter(checker);
  bool ok = true;
  for (uint32_t i = 0; i < l.count && ok; i++)
  {
    uint32_t size = l.fileSize(i);
    const uint8_t *data = size ? l.dump + l.fileOffset(i) : nullptr;
    // Both tests are needed: a plain file returns OK even when the checker refused its bytes, and
    // only the adapter remembers that.
    ok = write_vromfs_file_canonical(kinds[i], data, int(size), dict, adapter) == VROMFS_CANONICAL_OK &&
         !adapter.failed();
  }
  zstd_destroy_ddict(dict);
  if (!ok)
    return false;
  for (uint32_t i = 0; i < l.count; i++)
  {
    const char *name = l.name(i);
    // The terminator is fed too, which keeps the names "ab", "c" apart from "a", "bc". A file
    // without a name gives a single zero byte.
    if (!checker->append(name ? name : "", name ? strlen(name) + 1 : 1))
      return false;
  }
  // Starts one byte before the kind table, hence count + 1 bytes.
  if (l.kinds && !checker->append(l.kinds - 1, size_t(l.count) + 1))
    return false;
  if (extra && !append(checker, *extra))
    return false;
  return checker->verify(parts.signature.data(), parts.signature.size());
}
} // namespace

int write_vromfs_file_canonical(int kind, const void *data, int size, const ZSTD_DDict *dict, IGenSave &out)
{
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (size < 0 || (size > 0 && !data))
    size = 0;
  // Only the two low bits choose the case, so kinds 1 and 5 are treated alike.
  switch (kind & 3)
  {
    case KIND_PLAIN:
      if (size)
        out.write(bytes, size);
      return VROMFS_CANONICAL_OK;
    case KIND_BLK:
      if (size < 2)
        return VROMFS_CANONICAL_OK;
      // The leading byte tells the storage form and is not fed: a block stored raw (3) and the
      // same block compressed (4) give the checker the same bytes.
      switch (bytes[0])
      {
        case 3: out.write(bytes + 1, size - 1); return VROMFS_CANONICAL_OK;
        case 4: return write_unpacked(bytes + 1, size - 1, nullptr, out);
        case 5: return dict ? write_unpacked(bytes + 1, size - 1, dict, out) : VROMFS_CANONICAL_NO_DICT;
        default: return VROMFS_CANONICAL_OK;
      }
    case KIND_NAME_MAP:
      if (size < SHARED_NAME_MAP_HEADER_SIZE)
        return VROMFS_CANONICAL_SHORT_NAMEMAP;
      // The header goes out as stored; only what follows it is unpacked.
      out.write(bytes, SHARED_NAME_MAP_HEADER_SIZE);
      return write_unpacked(bytes + SHARED_NAME_MAP_HEADER_SIZE, size - SHARED_NAME_MAP_HEADER_SIZE, nullptr, out);
    default: return VROMFS_CANONICAL_BAD_KIND;
  }
}

bool check_vromfs_signature(VromfsSignatureChecker *checker, const VromfsImageParts &parts,
  const tars::Span<const uint8_t> *extra)
{
  if (!checker || parts.signature.empty() || parts.header.size() < size_t(HEADER_SIZE))
    return false;
  VromfsExtInfo ext;
  if (read_u32(parts.header.data()) == MAGIC_EXTENDED)
  {
    if (parts.extHeader.size() < size_t(EXT_HEADER_MIN_SIZE))
      return false;
    ext.present = true;
    // Clamped because the field has 16 bits: a 70000-byte header is recorded as 65535.
    ext.size = uint16_t(std::min<size_t>(parts.extHeader.size(), UINT16_MAX));
    ext.flags = read_u16(parts.extHeader.data() + 2);
    ext.version = read_u32(parts.extHeader.data() + 4);
    // A shorter extended header is accepted and leaves kindTableOfs at its default.
    if (parts.extHeader.size() >= size_t(EXT_HEADER_KIND_TABLE_SIZE))
      ext.kindTableOfs = read_u32(parts.extHeader.data() + 8);
  }
  uint32_t packing = read_u32(parts.header.data() + 12);
  // Without this flag the stored bytes are checked as they are. The order header, extended header,
  // body, digest, extra is part of what is signed.
  if (!(packing & SIGNED_UNPACKED))
  {
    if (!append(checker, parts.header) || !append(checker, parts.extHeader) || !append(checker, parts.body) ||
        !append(checker, parts.digest) || (extra && !append(checker, *extra)))
      return false;
    return checker->verify(parts.signature.data(), parts.signature.size());
  }
  // Here the checker gets the body and the extra part, but neither the headers nor the digest.
  if (!(ext.flags & EXT_CONTENT_SIGNED))
  {
    if (!append(checker, parts.body) || (extra && !append(checker, *extra)))
      return false;
    return checker->verify(parts.signature.data(), parts.signature.size());
  }
  return check_contents(checker, parts, extra, ext);
}
