// SQFile over a stdio stream with 64-bit positions, the script file modes
// and the C-file wrappers. Files are opened by the engine's file layer on
// disk only, or copied out of a mounted pack into a memory stream, so a
// handle is always a real stdio stream.
#include "streamInternal.h"

#include <nuvel/sqstdIo.h>

#include <osApiWrappers/tarsFileIo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/types.h>
#include <vector>

namespace
{
static_assert(sizeof(off_t) == 8, "files beyond 2 GiB need a 64-bit off_t");

bool fits_int32(SQInteger offset) { return offset >= INT32_MIN && offset <= INT32_MAX; }

int whence_of(SQInteger origin)
{
  switch (origin)
  {
    case SQ_SEEK_CUR: return SEEK_CUR;
    case SQ_SEEK_END: return SEEK_END;
    case SQ_SEEK_SET: return SEEK_SET;
    default: return -1;
  }
}

// The one seek both SQFile and sqstd_fseek answer with.
SQInteger seek_32(FILE *f, SQInteger offset, SQInteger origin)
{
  int whence = whence_of(origin);
  if (!f || whence < 0 || !fits_int32(offset))
    return -1;
  return fseeko(f, off_t(offset), whence);
}

bool is_suffix(const SQChar *s)
{
  static const char *const suffixes[] = {"", "+", "b", "t", "+b", "b+", "+t", "t+"};
  for (const char *x : suffixes)
    if (strcmp(s, x) == 0)
      return true;
  return false;
}
} // namespace

int sqstd_file_mode_flags(const SQChar *mode)
{
  if (!mode || !mode[0] || !is_suffix(mode + 1))
    return -1;
  bool plus = strchr(mode + 1, '+') != nullptr;
  switch (mode[0])
  {
    case 'r': return plus ? DF_RDWR : DF_READ;
    case 'w': return plus ? DF_RDWR | DF_CREATE : DF_WRITE;
    case 'a': return plus ? DF_APPEND | DF_READ : DF_APPEND;
    default: return -1;
  }
}

FILE *sqstd_streams::open_disk_file(const SQChar *path, int flags)
{
  FileHandle fp = file_open(path, flags | DF_DISK_ONLY);
  // Bit 0 marks the layer's in-memory records (such as "b64://" payloads),
  // which are no stdio stream.
  if (fp && (reinterpret_cast<uintptr_t>(fp) & 1))
  {
    file_close(fp);
    return nullptr;
  }
  return static_cast<FILE *>(fp);
}

namespace
{
// The bytes of a pack's file behind a memory stream; freed when it closes.
struct PackBytes
{
  std::vector<char> bytes;
  size_t at = 0;
};

ssize_t pack_read(void *cookie, char *buf, size_t size)
{
  auto *p = static_cast<PackBytes *>(cookie);
  size_t n = std::min(size, p->bytes.size() - std::min(p->at, p->bytes.size()));
  memcpy(buf, p->bytes.data() + p->at, n);
  p->at += n;
  return ssize_t(n);
}

int pack_seek(void *cookie, off64_t *offset, int whence)
{
  auto *p = static_cast<PackBytes *>(cookie);
  const off64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(p->at) : off64_t(p->bytes.size());
  const off64_t to = from + *offset;
  if (to < 0)
    return -1;
  p->at = size_t(to);
  *offset = to;
  return 0;
}

int pack_close(void *cookie)
{
  delete static_cast<PackBytes *>(cookie);
  return 0;
}
} // namespace

FILE *sqstd_streams::open_pack_file(const SQChar *path)
{
  FileHandle record = file_open(path, DF_READ | DF_VROMFS_ONLY | DF_QUIET);
  if (!record)
    return nullptr;
  // A pack's file is at most 2 GiB (its size is a 32-bit count).
  auto *p = new PackBytes;
  const int length = file_length(record);
  bool whole = length >= 0;
  if (whole)
  {
    p->bytes.resize(size_t(length));
    whole = file_read(record, p->bytes.data(), length) == length;
  }
  file_close(record);
  FILE *fp = whole ? fopencookie(p, "rb", cookie_io_functions_t{pack_read, nullptr, pack_seek, pack_close}) : nullptr;
  if (!fp)
    delete p;
  return fp;
}

void SQFile::Close()
{
  if (handle && owned)
    file_close(handle);
  if (owned)
    handle = nullptr;
  owned = false;
}

SQInteger SQFile::Read(void *buffer, SQInteger size)
{
  return size > 0 ? SQInteger(fread(buffer, 1, size_t(size), handle)) : 0;
}

SQInteger SQFile::Write(const void *buffer, SQInteger size)
{
  return size > 0 ? SQInteger(fwrite(buffer, 1, size_t(size), handle)) : 0;
}

SQInteger SQFile::Flush() { return fflush(handle); }

SQInteger SQFile::Tell() { return SQInteger(ftello(handle)); }

SQInteger SQFile::Len()
{
  off_t at = ftello(handle);
  if (at < 0 || fseeko(handle, 0, SEEK_END) != 0)
    return -1;
  off_t end = ftello(handle);
  // Back with the 64-bit call: the script seek's 32-bit limit must not
  // strand a position beyond 2^31 at the end.
  if (fseeko(handle, at, SEEK_SET) != 0)
    return -1;
  return SQInteger(end);
}

SQInteger SQFile::Seek(SQInteger offset, SQInteger origin) { return seek_32(handle, offset, origin); }

FILE *sqstd_fopen(const SQChar *path, const SQChar *mode)
{
  int flags = sqstd_file_mode_flags(mode);
  return flags < 0 || !path ? nullptr : sqstd_streams::open_disk_file(path, flags);
}

SQInteger sqstd_fread(void *buffer, SQInteger size, SQInteger count, FILE *file)
{
  return size > 0 && count > 0 ? SQInteger(fread(buffer, size_t(size), size_t(count), file)) : 0;
}

SQInteger sqstd_fwrite(const void *buffer, SQInteger size, SQInteger count, FILE *file)
{
  return size > 0 && count > 0 ? SQInteger(fwrite(buffer, size_t(size), size_t(count), file)) : 0;
}

SQInteger sqstd_fseek(FILE *file, SQInteger offset, SQInteger origin) { return seek_32(file, offset, origin); }

SQInteger sqstd_ftell(FILE *file) { return SQInteger(ftello(file)); }

SQInteger sqstd_fflush(FILE *file) { return fflush(file); }

SQInteger sqstd_fclose(FILE *file) { return file_close(file); }

SQInteger sqstd_feof(FILE *file) { return feof(file); }
