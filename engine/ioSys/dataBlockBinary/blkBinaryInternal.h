#pragma once
// Pieces shared by the dump writer, the dump reader and the stream dispatch.
#include "../dataBlock/dataBlockShared.h"

#include <ioSys/tarsBlkBinary.h>

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "binary block forms are read and written in place");

namespace blkbin
{
// A growable byte buffer on the engine allocator, never above `limit`.
struct RawBuffer
{
  char *data = nullptr;
  size_t cap = 0;
  size_t limit = SIZE_MAX;

  RawBuffer() = default;
  RawBuffer(const RawBuffer &) = delete;
  RawBuffer &operator=(const RawBuffer &) = delete;
  ~RawBuffer();
  // Capacity for at least `need` bytes (need <= limit), growing by doubling.
  void ensure(size_t need);
  char *release();
};

// Bytes the stream can still give, or -1 when it does not know.
int64_t stream_bytes_left(IGenLoad &crd);
// Reads `n` bytes to `buf.data + at`, growing the buffer in pieces as the
// data arrives.
void read_bounded(IGenLoad &crd, RawBuffer &buf, uint32_t at, uint32_t n);
uint16_t read_varint_u16(IGenLoad &crd);

// A name-map section as read, checked to hold `count` names.
struct NameSection
{
  uint32_t count = 0;
  uint32_t size = 0;
  RawBuffer text; // size bytes and a NUL
};
bool read_name_section(IGenLoad &crd, NameSection &sec);
void fill_name_map(const NameSection &sec, NameMap &nm);

// Copies everything `src` delivers into `dst`: false when it would exceed
// `limit` bytes (it stops reading there).
bool inflate_bounded(IGenLoad &src, IGenSave &dst, uint32_t limit);

// The name of the tree's file, copied (null or "" clears it).
void set_tree_file_name(DataBlock &blk, const char *name);
} // namespace blkbin
