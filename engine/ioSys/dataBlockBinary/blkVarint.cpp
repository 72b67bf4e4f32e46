// Varints and the name-map section shared by every binary block form.
#include "blkBinaryInternal.h"

#include <ioSys/tarsGenIo.h>
#include <memory/tarsMemBase.h>

#include <cstring>

int encode_varint_u32(uint8_t *dst, uint32_t v)
{
  int n = 0;
  while (v >= 0x80)
  {
    dst[n++] = uint8_t(v | 0x80);
    v >>= 7;
  }
  dst[n++] = uint8_t(v);
  return n;
}

int encode_varint_u16(uint8_t *dst, uint16_t v) { return encode_varint_u32(dst, v); }

void write_varint_u32(uint32_t value, IGenSave &cwr)
{
  uint8_t buf[5];
  cwr.write(buf, encode_varint_u32(buf, value));
}

void read_varint_u32(uint32_t &out, IGenLoad &crd)
{
  uint32_t v = 0;
  for (int i = 0; i < 4; i++)
  {
    uint8_t b;
    crd.read(&b, 1);
    v |= uint32_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80))
    {
      out = v;
      return;
    }
  }
  uint8_t b;
  crd.read(&b, 1);
  out = v | (uint32_t(b) << 28);
}

namespace blkbin
{
uint16_t read_varint_u16(IGenLoad &crd)
{
  uint8_t b;
  crd.read(&b, 1);
  uint32_t v = b & 0x7F;
  if (b & 0x80)
  {
    crd.read(&b, 1);
    v |= uint32_t(b & 0x7F) << 7;
    if (b & 0x80)
    {
      crd.read(&b, 1);
      v |= uint32_t(b) << 14;
    }
  }
  return uint16_t(v);
}

int64_t stream_bytes_left(IGenLoad &crd)
{
  int64_t total = crd.getTargetDataSize();
  if (total < 0)
    return -1;
  int64_t left = total - crd.tell();
  return left < 0 ? 0 : left;
}

void read_bounded(IGenLoad &crd, RawBuffer &buf, uint32_t at, uint32_t n)
{
  // Memory follows the data that really arrives: a stream that claims more
  // than it holds throws long before the claimed size is allocated.
  constexpr uint32_t PIECE = 1u << 20;
  while (n)
  {
    uint32_t piece = n < PIECE ? n : PIECE;
    buf.ensure(size_t(at) + piece);
    crd.read(buf.data + at, int(piece));
    at += piece;
    n -= piece;
  }
}

void RawBuffer::ensure(size_t need)
{
  if (need <= cap)
    return;
  size_t want = cap * 2;
  if (want < need)
    want = need;
  if (want > limit)
    want = limit > need ? limit : need;
  data = (char *)(data ? engine_allocator->realloc(data, want) : engine_allocator->alloc(want));
  cap = want;
}

RawBuffer::~RawBuffer()
{
  if (data)
    engine_allocator->free(data);
}

char *RawBuffer::release()
{
  char *p = data;
  data = nullptr;
  cap = 0;
  return p;
}

bool inflate_bounded(IGenLoad &src, IGenSave &dst, uint32_t limit)
{
  char piece[16384];
  uint64_t total = 0;
  for (;;)
  {
    int n = src.tryRead(piece, sizeof(piece));
    if (n <= 0)
      return n == 0;
    total += uint64_t(n);
    if (total > limit)
      return false;
    dst.write(piece, n);
  }
}

bool read_name_section(IGenLoad &crd, NameSection &sec)
{
  read_varint_u32(sec.count, crd);
  sec.size = 0;
  if (!sec.count)
    return true;
  read_varint_u32(sec.size, crd);
  // Every name takes at least its NUL (the last one may end at the section's
  // end), so a count above the size can never be met.
  if (!sec.size || sec.size > MAX_NAMES_SIZE || sec.count > sec.size + 1)
    return false;
  int64_t left = stream_bytes_left(crd);
  if (left >= 0 && left < sec.size)
    return false;
  sec.text.limit = size_t(sec.size) + 1;
  if (left >= 0)
    sec.text.ensure(sec.text.limit);
  read_bounded(crd, sec.text, 0, sec.size);
  sec.text.ensure(sec.text.limit);
  sec.text.data[sec.size] = 0;
  // Walk once to check that the text holds `count` names.
  const char *p = sec.text.data, *end = p + sec.size;
  for (uint32_t i = 0; i < sec.count; i++)
  {
    if (p > end)
      return false;
    p += strlen(p) + 1;
  }
  return true;
}

void fill_name_map(const NameSection &sec, NameMap &nm)
{
  nm.clear(false);
  if (!sec.count)
    return;
  uint64_t slots = (uint64_t(sec.count) * 4 + 2) / 3;
  nm.rehash(uint32_t(slots < 4 ? 4 : slots));
  const char *p = sec.text.data;
  for (uint32_t i = 0; i < sec.count; i++)
  {
    size_t len = strlen(p);
    uint32_t h = NameMap::string_hash(p, len);
    // A repeated name still takes its id (ids are positions); lookups by
    // text find the first one.
    if (nm.getNameId(p, len, h) >= 0)
      nm.addString(p, len);
    else
      nm.addNameId(p, len, h);
    p += len + 1;
  }
  nm.shrinkToFit();
}
} // namespace blkbin

bool save_name_map_binary(IGenSave &cwr, const NameMap &nm)
{
  try
  {
    uint32_t n = nm.nameCount();
    write_varint_u32(n, cwr);
    if (!n)
      return true;
    uint32_t size = 0;
    for (uint32_t i = 0; i < n; i++)
    {
      uint32_t len = 0;
      nm.getName(i, &len);
      size += len + 1;
    }
    write_varint_u32(size, cwr);
    for (uint32_t i = 0; i < n; i++)
    {
      uint32_t len = 0;
      const char *name = nm.getName(i, &len);
      cwr.write(name, int(len));
      cwr.write("", 1);
    }
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}

bool load_name_map_binary(IGenLoad &crd, NameMap &nm)
{
  nm.clear(false);
  blkbin::NameSection sec;
  if (!blkbin::read_name_section(crd, sec))
    return false;
  blkbin::fill_name_map(sec, nm);
  return true;
}
