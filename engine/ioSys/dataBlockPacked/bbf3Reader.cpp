// The older versioned binary body: a hashed name table whose slot numbers the
// params name, a strings table, then the blocks depth first. Only read.
#include "packedInternal.h"

#include "../dataBlockBinary/blkBinaryInternal.h"

#include <ioSys/tarsGenIo.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Loads a tree from one forward-only stream: loadFromBbf3 runs the name, string and block sections
// in that fixed order and stops at the first that returns false. The name section turns each
// stored name into a numbered slot, the string section into offset and length spans, and
// load_bbf3_block resolves its params and sub-blocks through both. No section seeks, so each must
// consume its own padding or the next would start at the wrong byte. Malformed content returns
// false, sometimes with a report, while exceptions from plain stream reads pass through to the
// caller.
const char *const MSG_NAMES = "incompatible namemap params in BBF\\3 format";
const char *const MSG_STRINGS = "bad strings table in BBF\\3 format";
const char *const MSG_EMPTY_NAME = "empty param name in BBF\\3 format";

// Counts and sizes are held to these limits before anything is allocated or looped over on their
// account.
constexpr uint32_t MAX_NAMES = 0x200000;
constexpr uint32_t MAX_STRINGS_SIZE = 0x10000000;
constexpr uint32_t MAX_STRINGS = 0x4000000;

uint32_t read_u16(IGenLoad &crd)
{
  uint8_t b[2];
  crd.read(b, 2);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8;
}
uint32_t read_u32(IGenLoad &crd)
{
  uint32_t v;
  crd.read(&v, 4);
  return v;
}
// Bytes beyond the width stay zero, so a one-byte 07 reads as 7. The width must not exceed 4.
uint32_t read_uint_of_width(IGenLoad &crd, int bytes)
{
  uint8_t b[4] = {};
  crd.read(b, bytes);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// Field widths of the count by its 2-bit code.
const int COUNT_WIDTH[4] = {0, 1, 2, 4};

// Stops at a zero byte even when n is larger, so the hash covers the name as a C string. The
// unsigned cast makes bytes from 0x80 up add positive amounts.
uint32_t djb2(const char *s, size_t n)
{
  uint32_t h = 5381;
  for (size_t i = 0; i < n && s[i]; i++)
    h = h * 33 + uint8_t(s[i]);
  return h;
}

// Reads a 1-3 byte length prefix from the stream; `used` grows by its size.
uint32_t read_prefix(IGenLoad &crd, uint32_t &used)
{
  uint8_t b[3];
  crd.read(b, 1);
  int extra = b[0] < 0x80 ? 0 : (b[0] < 0xC0 ? 1 : 2);
  if (extra)
    crd.read(b + 1, extra);
  used += 1 + extra;
  // Two-byte prefix 81 05: the flag bits are masked off to leave 1, then 1 << 8 | 5 gives 261.
  // Three bytes carry 22 bits, so no length exceeds 0x3FFFFF.
  uint32_t v = b[0] & (extra ? 0x3F : 0x7F);
  for (int i = 1; i <= extra; i++)
    v = v << 8 | b[i];
  return v;
}

// A section of 9 bytes skips 3; the outer remainder makes an aligned one skip 0 instead of 4. The
// padding's content is not looked at.
void skip_padding(IGenLoad &crd, uint32_t section_bytes)
{
  uint8_t pad[3];
  if (uint32_t n = (4 - section_bytes % 4) % 4)
    crd.read(pad, int(n));
}
} // namespace

namespace blkpacked
{
// Bisection, so entries must already be sorted. With slots 1 and 5 filled, 3 is in range but gives
// -1, just as an empty name does, while 6 is out of range.
int Bbf3Slots::find(uint32_t slot, bool &in_range) const
{
  in_range = !entries.empty() && slot <= maxSlot;
  if (!in_range)
    return -1;
  auto it = std::lower_bound(entries.begin(), entries.end(), slot,
    [](const std::pair<uint32_t, int> &e, uint32_t s) { return e.first < s; });
  return it != entries.end() && it->first == slot ? it->second : -1;
}

// Reads both counts, all param words, all values in the same order, then each sub-block's slot
// followed at once by its body. On failure, whatever was added so far stays in the tree.
bool load_bbf3_block(DataBlock &blk, IGenLoad &crd, const Bbf3Slots &slots, const Bbf3Strings &strings, int depth)
{
  // Bounds the recursion, and with it the stack, whatever nesting the input describes.
  if (depth > int(blkbin::MAX_DEPTH))
    return false;
  uint32_t nParams = read_u16(crd), nBlocks = read_u16(crd);
  if (!nParams && !nBlocks)
    return true;

  std::vector<uint32_t> words(nParams);
  if (nParams)
    crd.read(words.data(), int(nParams * 4));
  // All slots of the block are resolved before its first value is read, so a bad slot fails before
  // this block gains any param.
  std::vector<int> ids(nParams);
  for (uint32_t i = 0; i < nParams; i++)
  {
    bool inRange;
    ids[i] = slots.find(words[i] & 0xFFFFFF, inRange);
    if (!inRange)
      return false;
    if (ids[i] < 0)
    {
      dblk::report_read_error(blk, slots.reportName, MSG_EMPTY_NAME);
      return false;
    }
  }

  for (uint32_t i = 0; i < nParams; i++)
  {
    // Bits 24-30 hold the type, bits 0-23 the slot used above, and bit 31 the value of a bool,
    // which therefore has no bytes in the value data.
    int type = int((words[i] >> 24) & 0x7F);
    int id = ids[i];
    uint32_t v[12];
    switch (type)
    {
      case DataBlock::TYPE_BOOL: blk.addBoolByNameId(id, (words[i] >> 31) != 0); break;
      case DataBlock::TYPE_INT: blk.addIntByNameId(id, int(read_u32(crd))); break;
      case DataBlock::TYPE_REAL:
      {
        uint32_t w = read_u32(crd);
        float f;
        memcpy(&f, &w, 4);
        blk.addRealByNameId(id, f);
        break;
      }
      case DataBlock::TYPE_E3DCOLOR:
      {
        uint32_t w = read_u32(crd);
        // Rotates the word by one byte: file bytes 44 33 22 11 read as 0x11223344 and become
        // 0x44112233.
        blk.addE3dcolorByNameId(id, E3DCOLOR((w >> 8) | (w << 24)));
        break;
      }
      case DataBlock::TYPE_STRING:
      {
        uint32_t idx = read_u32(crd);
        if (idx >= strings.spans.size())
          return false;
        const auto &sp = strings.spans[idx];
        // Strings in the table have no terminator; the next one's prefix may follow directly,
        // hence the copy.
        std::string text(strings.data.data + sp.first, sp.second);
        blk.addStrByNameId(id, text.c_str());
        break;
      }
      case DataBlock::TYPE_INT64:
      {
        int64_t x;
        crd.read(&x, 8);
        blk.addInt64ByNameId(id, x);
        break;
      }
// Twelve words hold the largest of these, a 48-byte matrix; the assertion stops a bigger type from
// overrunning the buffer.
#define TARS_BBF3_PLAIN(CODE, T, V)                  \
  case DataBlock::CODE:                              \
  {                                                  \
    V x;                                             \
    static_assert(sizeof(V) <= sizeof(v));           \
    crd.read(v, int(sizeof(V)));                     \
    memcpy(&x, v, sizeof(V));                        \
    blk.add##T##ByNameId(id, x);                     \
    break;                                           \
  }
        TARS_BBF3_PLAIN(TYPE_POINT2, Point2, Point2)
        TARS_BBF3_PLAIN(TYPE_POINT3, Point3, Point3)
        TARS_BBF3_PLAIN(TYPE_POINT4, Point4, Point4)
        TARS_BBF3_PLAIN(TYPE_IPOINT2, IPoint2, IPoint2)
        TARS_BBF3_PLAIN(TYPE_IPOINT3, IPoint3, IPoint3)
        TARS_BBF3_PLAIN(TYPE_IPOINT4, IPoint4, IPoint4)
        TARS_BBF3_PLAIN(TYPE_MATRIX, Tm, TMatrix)
#undef TARS_BBF3_PLAIN
      default: return false;
    }
  }

  for (uint32_t i = 0; i < nBlocks; i++)
  {
    int32_t slot = int32_t(read_u32(crd));
    bool inRange = false;
    // A negative slot skips the lookup and leaves inRange false, so it is refused below.
    int id = slot < 0 ? -1 : slots.find(uint32_t(slot), inRange);
    if (!inRange)
      return false;
    // Unlike a param, a sub-block may use a slot without a name and is then called "".
    DataBlock *sub = blk.addNewBlock(id < 0 ? "" : blk.getName(id));
    if (!sub || !load_bbf3_block(*sub, crd, slots, strings, depth + 1))
      return false;
  }
  return true;
}

// The low 14 header bits give the bucket count m, the top two the width of the name count: 0x4004
// means 4 buckets and a one-byte count.
bool read_bbf3_names(DataBlock &blk, IGenLoad &crd, Bbf3Slots &slots)
{
  uint32_t header = read_u16(crd);
  uint32_t m = header & 0x3FFF;
  int width = COUNT_WIDTH[header >> 14];
  if (!width)
  {
    // Two more bytes complete a four-byte section. With no entries, every later slot lookup is out
    // of range.
    uint8_t skip[2];
    crd.read(skip, 2);
    return true;
  }
  uint32_t count = read_uint_of_width(crd, width);
  // The mask m - 1 picks a bucket only when m is a power of two; zero would pass that test, so it
  // is checked apart.
  if (count > MAX_NAMES || !m || (m & (m - 1)) || m > 8192)
  {
    dblk::report_read_error(blk, slots.reportName, MSG_NAMES);
    return false;
  }
  uint32_t used = 2 + uint32_t(width);
  // Names per bucket so far: bounded by the buckets, not by the slots.
  std::vector<uint32_t> perBucket(m, 0);
  // Capped, so a large declared count reserves little until names really arrive.
  slots.entries.reserve(std::min<uint32_t>(count, 65536));
  blkbin::RawBuffer name;
  for (uint32_t i = 0; i < count; i++)
  {
    uint32_t len = read_prefix(crd, used);
    name.ensure(len + 1);
    int got = len ? crd.tryRead(name.data, int(len)) : 0;
    while (got >= 0 && uint32_t(got) < len)
    {
      int n = crd.tryRead(name.data + got, int(len) - got);
      if (n <= 0)
        break;
      got += n;
    }
    // A negative result also lands here, since it converts to a huge unsigned number.
    if (uint32_t(got) != len)
    {
      dblk::report_read_error(blk, slots.reportName, MSG_NAMES);
      return false;
    }
    name.data[len] = 0;
    used += len;
    // Slots are rebuilt from arrival order within a bucket: with m = 4, two names hashing to
    // bucket 1 get slots 1 and 5.
    uint32_t bucket = djb2(name.data, len) & (m - 1);
    // At most 0x200000 * 8192: fits easily in 64 bits; slot numbers above
    // 32 bits cannot be named by any param or block and are dropped.
    uint64_t slot = uint64_t(bucket) + uint64_t(m) * perBucket[bucket]++;
    if (slot > 0xFFFFFFFFu)
      continue;
    // An empty name still occupies its slot, or later names of that bucket would shift.
    int id = len ? blk.addNameId(name.data) : -1;
    slots.entries.emplace_back(uint32_t(slot), id);
    slots.maxSlot = std::max(slots.maxSlot, uint32_t(slot));
  }
  std::sort(slots.entries.begin(), slots.entries.end());
  skip_padding(crd, used);
  return true;
}

bool read_bbf3_strings(DataBlock &blk, IGenLoad &crd, Bbf3Strings &strings, const char *report_name)
{
  uint32_t header = read_u32(crd);
  if (!header)
    return true;
  uint32_t size = header & 0x3FFFFFFF;
  int width = COUNT_WIDTH[header >> 30];
  // Without a count the data is still read and skipped, which keeps the blocks aligned.
  uint32_t count = width ? read_uint_of_width(crd, width) : 0;
  if (size > MAX_STRINGS_SIZE || count > MAX_STRINGS)
  {
    dblk::report_read_error(blk, report_name, MSG_STRINGS);
    return false;
  }
  try
  {
    blkbin::read_bounded(crd, strings.data, 0, size);
  }
  catch (const IGenLoad::LoadException &)
  {
    dblk::report_read_error(blk, report_name, MSG_STRINGS);
    return false;
  }
  skip_padding(crd, uint32_t(width) + size);

  const uint8_t *d = (const uint8_t *)strings.data.data;
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; i++)
  {
    // Ending exactly at size is fine after the last string, but not when another is still
    // expected.
    if (at >= size)
      return dblk::report_read_error(blk, report_name, MSG_STRINGS), false;
    int extra = d[at] < 0x80 ? 0 : (d[at] < 0xC0 ? 1 : 2);
    if (at + uint32_t(extra) >= size)
      return dblk::report_read_error(blk, report_name, MSG_STRINGS), false;
    uint32_t len = d[at] & (extra ? 0x3F : 0x7F);
    for (int k = 1; k <= extra; k++)
      len = len << 8 | d[at + k];
    at += 1 + uint32_t(extra);
    // The checks above keep at no greater than size, so the subtraction cannot wrap. A zero length
    // at the very end passes.
    if (len > size - at)
      return dblk::report_read_error(blk, report_name, MSG_STRINGS), false;
    strings.spans.emplace_back(at, len);
    at += len;
  }
  return true;
}
} // namespace blkpacked

bool DataBlock::loadFromBbf3(IGenLoad &crd)
{
  blkpacked::Bbf3Slots slots;
  const char *target = crd.getTargetName();
  slots.reportName = target ? target : resolveFilename();
  if (!blkpacked::read_bbf3_names(*this, crd, slots))
    return false;
  blkpacked::Bbf3Strings strings;
  if (!blkpacked::read_bbf3_strings(*this, crd, strings, slots.reportName))
    return false;
  return blkpacked::load_bbf3_block(*this, crd, slots, strings, 0);
}
