#pragma once
// Reading an image's header and body from a file or from memory, shared by
// the pack constructors.
#include "vromfsLayout.h"

#include <ioSys/tarsVromfsFormat.h>

#include <cstdint>
#include <vector>

class IMemAlloc;
using FileHandle = void *;

// Bytes of an image, from the current position on.
class VromfsImageSource
{
public:
  virtual ~VromfsImageSource() = default;
  // The bytes read (fewer at the end).
  virtual int read(void *dst, int size) = 0;
  // Bytes not read yet.
  virtual int64_t left() const = 0;
};

class VromfsFileSource final : public VromfsImageSource
{
public:
  explicit VromfsFileSource(FileHandle fp);
  int read(void *dst, int size) override;
  int64_t left() const override { return length - pos; }

private:
  FileHandle fp;
  int64_t length = 0, pos = 0;
};

class VromfsMemSource final : public VromfsImageSource
{
public:
  VromfsMemSource(const void *data, int64_t size) : data(static_cast<const uint8_t *>(data)), size(size) {}
  int read(void *dst, int n) override;
  int64_t left() const override { return size - pos; }

private:
  const uint8_t *data;
  int64_t size, pos = 0;
};

struct VromfsImageHead
{
  uint8_t header[vromfs_format::HEADER_SIZE] = {};
  uint32_t dumpSize = 0, packing = 0;
  VromfsExtInfo ext;
  std::vector<uint8_t> extBytes; // the extended header as stored

  uint32_t packedSize() const { return packing & vromfs_format::PACKED_SIZE_MASK; }
  bool zstd() const { return packing & vromfs_format::PACKED_ZSTD; }
  uint32_t bodyOffset() const { return vromfs_format::HEADER_SIZE + uint32_t(extBytes.size()); }
};

// The header (known magic and platform) and the extended header (at least
// 8 bytes, 12 with a kind table), read whole.
bool read_vromfs_image_head(VromfsImageSource &src, VromfsImageHead &head);

// A pack under construction: one block of the allocator holding the pack
// header, the dump and `tail` further bytes. Frees what it holds unless
// released.
class VromfsPackBlock
{
public:
  explicit VromfsPackBlock(IMemAlloc *allocator) : allocator(allocator) {}
  ~VromfsPackBlock();
  VromfsPackBlock(const VromfsPackBlock &) = delete;
  VromfsPackBlock &operator=(const VromfsPackBlock &) = delete;

  // False when the allocator has no room (never the fatal path).
  bool allocate(uint32_t dump_size, size_t tail = 0);
  // The body after the head, unpacked into the dump. The stored body of a
  // packed image stays in storedBody (as stored, scrambled).
  bool readBody(VromfsImageSource &src, const VromfsImageHead &head);
  // Layout checks and relocation; the pack then belongs to the caller.
  VromfsDump *finish(const VromfsImageHead &head, int64_t mtime, uintptr_t data_base, bool file_backed);

  VromfsDump *pack = nullptr;
  uint8_t *dump = nullptr;
  uint32_t dumpSize = 0; // as unpacked
  uint32_t held = 0;     // dump bytes held (the table part of a file-backed pack)
  uint8_t *tail = nullptr;
  uint8_t *storedBody = nullptr; // packed images only
  uint32_t storedSize = 0;

private:
  bool unpack(const VromfsImageHead &head);
  IMemAlloc *allocator;
};
