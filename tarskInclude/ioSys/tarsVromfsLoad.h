#pragma once
// Making a VromfsDump from a resource pack image: the whole image loaded
// into memory (from a file, optionally signature-checked, or from memory),
// or opened in place so that only the tables are held and the files are
// read from the pack file.
//
// Images are outside data: every constructor checks the header, the
// tables, the names and the data ranges against what was read and gives
// null for anything broken; nothing is allocated beyond what the image's
// own size can justify.
#include <ioSys/tarsVromfsSign.h>
#include <osApiWrappers/tarsVromfsDump.h>

#include <generic/tarsSpan.h>

class IMemAlloc;

// The pack is one block of `allocator`; the caller frees it there after
// unmounting it. `extra` is signed data the caller adds after the image's
// own bytes. `open_flags` are added to DF_READ (an image may lie in a
// mounted pack).
VromfsDump *load_vromfs_dump(const char *path, IMemAlloc *allocator, const VromfsCheckerFactory *factory = nullptr,
  const tars::Span<const uint8_t> *extra = nullptr, int open_flags = 0);
// No digest or signature test: the caller vouches for the bytes.
VromfsDump *load_vromfs_dump_from_mem(const void *image, int64_t image_size, IMemAlloc *allocator);
// A stored image with the extended dump header, file-backed; free it with
// free_vromfs_dump. Failure is logged unless DF_QUIET is in `open_flags`.
VromfsDump *open_vromfs_pack(const char *path, IMemAlloc *allocator, int open_flags = 0);
// Frees file-backed packs only; loaded packs belong to their caller.
void free_vromfs_dump(VromfsDump *pack, IMemAlloc *allocator);
// The extended header's version of a "VRFx" image, or 0.
uint32_t read_vromfs_dump_version(const char *path);
