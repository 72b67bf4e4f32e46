#pragma once
// A resource pack (vromfs image) as held in memory once loaded: lower-case
// '/'-separated names sorted by byte comparison, and one data entry per name.
// The pack loader fills it; the mount registry and the file layer read it.
// A pack is immutable after construction.
#include <generic/tarsSpan.h>

#include <stdint.h>

// Where a file's bytes are. For a pack in memory `data` points at them; for
// a file-backed pack the pointer's value is the file's offset inside the
// pack file. An empty file has the pointer value 1 and size 0, so that a
// found empty file differs from a miss ({null, 0}).
struct VromfsFileData
{
  const char *data = nullptr;
  int32_t size = 0;

  explicit operator bool() const { return data != nullptr; }
  intptr_t offset() const { return reinterpret_cast<intptr_t>(data); }
};

inline const char *const VROMFS_EMPTY_FILE_DATA = reinterpret_cast<const char *>(uintptr_t(1));

class VromfsDump
{
public:
  const uint8_t *kindTable = nullptr; // one byte per file, or null
  uint8_t hasKindTable = 0;
  int64_t mtime = -1; // seconds, -1 when unknown
  uint32_t version = 0;
  uint16_t flags = 0;
  uint8_t servedBeforeDisk = 0; // set to 1 by every pack constructor
  uint8_t fileBacked = 0;
  // Entries without a name are null. data.size() may be below names.size()
  // (a dump that stores no data count); such names have no data to find.
  tars::Span<const char *const> names;
  tars::Span<const VromfsFileData> data;
  const char *realPath = nullptr; // the pack file of a file-backed pack
  // The dump's per-file digest table (20 bytes per file, in file order), or null.
  const uint8_t *fileDigests = nullptr;

  // Index of `name` in the sorted name table, or -1.
  int findName(const char *name) const;
};
