// The file layer: stdio streams on disk and read-only records in memory.
#include <osApiWrappers/tarsFileIo.h>

#include "basePathWalk.h"
#include <debug/tarsLog.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsCritSec.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <osApiWrappers/tarsVromfs.h>
#include <util/tarsSafeArg.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens, reads, seeks, maps and closes files behind one handle type, which is either a plain stdio
// stream or a tagged pointer to a slot in a fixed table of records. An open picks between an
// inline base64 payload, a mounted pack and the disk, and the later calls branch on the tag to
// find out which kind they were given. Records cover a read-only range, held in memory or lying
// inside a pack file on disk. The table is shared by all threads: its lock guards taking and
// releasing a slot, but not the reads and seeks on one handle.
file_opened_hook_t file_opened_hook = nullptr;
file_closed_hook_t file_closed_hook = nullptr;
file_missing_hook_t file_missing_hook = nullptr;
file_eof_hook_t file_eof_hook = nullptr;
file_read_error_hook_t file_read_error_hook = nullptr;

namespace
{
// A record whose buffer is its own (decoded payloads) carries this base.
constexpr int32_t OWNED_BUFFER = int32_t(0xAAAA5555u);

// Describes one open read-only range. With a stream, base is where the range starts in the pack
// file and pos counts from there; without one, data points at the bytes. The alignment keeps the
// lowest address bit clear, which tagged needs for its mark.
struct alignas(8) VirtualFileRecord
{
  const char *data = nullptr;
  int32_t size = -1; // -1: free
  int32_t pos = 0;
  FILE *stream = nullptr;
  int32_t base = 0;
  VromfsDump *owner = nullptr;
};

// Constant-initialised, so every record is free before any start-up code.
VirtualFileRecord records[TARS_MAX_FILE_RECORDS];

CriticalSection &records_lock()
{
  // Built on first use, so a file can be opened from start-up code that runs before this file's
  // own.
  static CriticalSection cs;
  return cs;
}

VirtualFileRecord *as_record(FileHandle fp)
{
  // An odd handle value is a record and an even one is a stream. Null is even too and would pass
  // for a stream, so callers test for it first.
  uintptr_t v = uintptr_t(fp);
  if (!(v & 1))
    return nullptr;
  return reinterpret_cast<VirtualFileRecord *>(v & ~uintptr_t(1));
}
FILE *as_stream(FileHandle fp) { return uintptr_t(fp) & 1 ? nullptr : static_cast<FILE *>(fp); }
FileHandle tagged(VirtualFileRecord *r) { return reinterpret_cast<FileHandle>(uintptr_t(r) | 1); }

bool in_table(const VirtualFileRecord *r) { return r >= records && r < records + TARS_MAX_FILE_RECORDS; }

// Taken records are marked used (size 0) so the lock is not held while they fill.
VirtualFileRecord *take_record()
{
  CriticalSectionLock hold(records_lock());
  for (VirtualFileRecord &r : records)
    if (r.size == -1)
    {
      // Size 0 takes the slot and makes it look like an empty file until the opener fills in the
      // real size.
      r = VirtualFileRecord{nullptr, 0, 0, nullptr, 0, nullptr};
      return &r;
    }
  // Every slot is in use, so the open fails; the table does not grow.
  return nullptr;
}

// The hook and the message get the stream's old address only as a name.
int close_stream(FILE *fp)
{
  volatile uintptr_t id = uintptr_t(fp);
  // The stream is gone after this call whatever it returns, so a failed close must not be
  // repeated.
  int rc = fclose(fp);
  if (rc == 0)
  {
    if (file_closed_hook)
      file_closed_hook(reinterpret_cast<FILE *>(id));
    return 0;
  }
  logerr("fclose(%p) returns error %d. Probably invalid pointer, IO error (disk full?) or file is already closed",
    reinterpret_cast<void *>(id), errno);
  return rc;
}

// Gives the slot back and then frees what it held: its stream, and its buffer if the record owns
// one. Pack data is left alone, as it belongs to the pack. A handle must not be used after this,
// because the slot may already serve another open.
void release_record(VirtualFileRecord *r)
{
  CriticalSectionLock hold(records_lock());
  if (!in_table(r) || r->size == -1)
    return;
  // Copied out first because the reset below wipes the fields that say what has to be released.
  FILE *stream = r->stream;
  bool owned = r->base == OWNED_BUFFER;
  const char *data = r->data;
  *r = VirtualFileRecord{nullptr, -1, 0, nullptr, 0, nullptr};
  if (stream)
    close_stream(stream);
  if (owned)
    tars_free(const_cast<char *>(data));
}

void note_missing(const char *path, int flags)
{
  if (!(flags & DF_QUIET) && file_missing_hook)
    file_missing_hook(path);
}

int base64_value(char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  // Padding and characters outside the alphabet count as 0 bits, so decoding never stops on bad
  // input.
  return c == '+' ? 62 : c == '/' ? 63 : 0;
}

// Padding counts only from the text's own end, so a short text cannot give
// a negative size (which would read as a free record).
int base64_length(const char *start, const char *end)
{
  int n = int(end - start);
  // Whole groups of four give three bytes each, less one for each closing '='. For "QUJDRA==" that
  // is 8 / 4 * 3 = 6, minus 2, so 4 bytes.
  int len = n / 4 * 3;
  if (n >= 1 && end[-1] == '=')
    len -= n >= 2 && end[-2] == '=' ? 2 : 1;
  return std::max(len, 0);
}

const char *payload_end(const char *payload)
{
  const char *dot = strchr(payload, '.');
  return dot ? dot : payload + strlen(payload);
}

FileHandle open_payload(const char *path)
{
  VirtualFileRecord *r = take_record();
  if (!r)
    return nullptr;
  const char *payload = path + 6;
  int len = 0;
  void *data = decode_base64(payload, payload_end(payload), len);
  r->data = static_cast<const char *>(data);
  // A failed decode still yields a valid handle, which reads as an empty file.
  r->size = data ? len : 0;
  // Tells release_record to free the buffer. The mark is negative as an int32_t, which keeps it
  // apart from the pack offsets that otherwise fill this field.
  r->base = OWNED_BUFFER;
  return tagged(r);
}

const char *stdio_mode(int flags)
{
  // Append is tested first, so it wins over the read and write bits below.
  if (flags & DF_APPEND)
    return flags & DF_READ ? "a+b" : "ab";
  switch (flags & 3)
  {
    case 1: return "rb";
    case 2: return "wb";
    // Without DF_CREATE a read-write open needs an existing file and keeps its contents; with it
    // the file is created or emptied.
    case 3: return flags & DF_CREATE ? "w+b" : "r+b";
  }
  // None of the access bits is set; file_open logs this and fails.
  return nullptr;
}

FILE *open_stream(const char *path, const char *mode, int flags)
{
  FILE *fp = fopen(path, mode);
  if (fp && file_opened_hook)
    file_opened_hook(path, fp, flags);
  return fp;
}

bool is_folder_stream(FILE *fp)
{
  // Needed because fopen in "rb" mode succeeds on a folder on Linux, and only the later reads
  // would fail.
  struct stat st;
  return fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode);
}

// The open(2) flags of a writing stdio mode of stdio_mode.
int writing_open_flags(const char *mode)
{
  const bool both = strchr(mode, '+') != nullptr;
  switch (mode[0])
  {
    case 'w': return (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    // This is "r+b", which must not create the file, so O_CREAT is left out. "rb" does not get
    // here, since open_on_disk sends only the other modes.
    default: return O_RDWR;
  }
}

// A write of a name from outside, below each base path in turn as fopen
// would try them, but walked from the base path (and named mount) with
// rooted_open. A link in a folder's place ends the search: that write
// fails (logged by the walk) rather than landing under a later base path.
FILE *open_rooted_on_disk(const char *path, const char *mode, int flags)
{
  // An absolute name has no base path to be held under, so a rooted write refuses it.
  if (is_absolute_name(path))
    return nullptr;
  char folder[TARS_MAX_PATH];
  const char *rest = resolve_named_mount(skip_dot_slash(path), folder);
  const int open_flags = writing_open_flags(mode);
  for (int i = 0; const char *base = get_base_path(i); i++)
  {
    char root[TARS_MAX_PATH];
    join3(root, base, strlen(base), folder, "");
    // The walk names the root in its messages: "<root>/<name>".
    for (size_t n = strlen(root); n > 1 && (root[n - 1] == '/' || root[n - 1] == '\\'); n--)
      root[n - 1] = 0;
    // An empty base path without a named mount means the current folder. The loop above keeps a
    // lone "/", so the file system root does not end up here.
    if (!root[0])
      strcpy(root, ".");
    const int fd = rooted_open(root, rest, open_flags, 0666, false);
    if (fd < 0)
    {
      if (errno == ELOOP)
        return nullptr;
      continue;
    }
    FILE *fp = fdopen(fd, mode);
    // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose on the stream
    // closes it.
    if (!fp)
    {
      ::close(fd);
      return nullptr;
    }
    if (file_opened_hook)
    {
      char shown[TARS_MAX_PATH];
      join3(shown, root, strlen(root), "/", rest);
      file_opened_hook(shown, fp, flags);
    }
    return fp;
  }
  return nullptr;
}

FILE *open_on_disk(const char *path, const char *mode, int flags)
{
  if ((flags & DF_ROOTED_WRITE) && strcmp(mode, "rb") != 0)
    return open_rooted_on_disk(path, mode, flags);
  if (is_absolute_name(path))
  {
    char buf[TARS_MAX_PATH];
    simplify_path(copy_cut(buf, path));
    return open_stream(buf, mode, flags);
  }
  FILE *found = nullptr;
  for_each_base_candidate(path, false, [&](char *candidate, size_t) {
    simplify_path(candidate);
    FILE *fp = fopen(candidate, mode);
    if (!fp)
      return false;
    // A folder of this name under one base path must not hide a file under a later one, so the
    // search goes on.
    if (is_folder_stream(fp))
    {
      fclose(fp);
      return false;
    }
    if (file_opened_hook)
      file_opened_hook(candidate, fp, flags);
    found = fp;
    return true;
  });
  return found;
}

// A record over a file found in a pack; the caller holds the lookup's hold.
FileHandle open_pack_record(VromfsFileData found, VromfsDump *pack)
{
  // On success the record keeps the pack as its owner. On failure the slot is given back, and the
  // stream is closed by hand because the record does not hold it yet.
  VirtualFileRecord *r = take_record();
  if (!r)
    return nullptr;
  r->owner = pack;
  r->size = found.size;
  // A pack held in memory is served straight from its bytes. A file-backed one gets a stream of
  // its own, so handles on the same pack do not disturb each other's position.
  if (!pack->fileBacked)
  {
    r->data = found.data;
    return tagged(r);
  }
  FILE *fp = pack->realPath ? fopen(pack->realPath, "rb") : nullptr;
  long ofs = std::max<intptr_t>(found.offset(), 0);
  if (!fp || fseek(fp, ofs, SEEK_SET) != 0)
  {
    if (fp)
      fclose(fp);
    release_record(r);
    return nullptr;
  }
  if (file_opened_hook)
    file_opened_hook(pack->realPath, fp, DF_READ);
  r->stream = fp;
  r->base = int32_t(ofs);
  return tagged(r);
}

FileHandle open_from_packs(const char *path)
{
  VromfsDump *pack = nullptr;
  VromfsFileData found = vromfs_find_file_data(path, &pack);
  if (!found)
    return nullptr;
  // The lookup's hold is released only after the record is filled in, since open_pack_record still
  // reads the pack.
  FileHandle fp = open_pack_record(found, pack);
  release_vromfs_lookup(found);
  return fp;
}

// Reads up to len bytes and lets a hook ask for another try after a short read. A retry goes back
// to where the read began and fills the buffer from its start again, so nothing is counted twice.
// The loop has no limit of its own: it lasts as long as the hook returns true and the read stays
// short.
int read_stream(FILE *fp, void *buf, int len)
{
  for (;;)
  {
    long start = ftell(fp);
    int got = int(fread(buf, 1, size_t(len), fp));
    // Without a known position a retry could not go back to where this
    // read began (it would read from the start of the file instead).
    if (got == len || start < 0)
      return got;
    bool eof = feof(fp) != 0;
    int64_t pos = int64_t(start);
    bool retry = eof ? (file_eof_hook && file_eof_hook(fp, pos, len, got))
                     : (file_read_error_hook && file_read_error_hook(fp, pos, len, eof));
    if (!retry)
      return got;
    // The end-of-file and error marks would otherwise stick to the stream and decide the next
    // round.
    clearerr(fp);
    fseek(fp, long(pos), SEEK_SET);
  }
}

int seek_record(VirtualFileRecord *r, int64_t target)
{
  // The end itself is a valid position, where reads return 0. Anything beyond is refused and
  // leaves the position unchanged.
  if (target < 0 || target > r->size)
    return -1;
  r->pos = int32_t(target);
  return r->stream ? fseek(r->stream, long(r->base) + long(target), SEEK_SET) : 0;
}
} // namespace

void *decode_base64(const char *start, const char *end, int &out_len)
{
  out_len = 0;
  if (!start || end < start)
    return nullptr;
  int groups = int(end - start) / 4;
  // The extra byte keeps the request above zero for an empty payload, so a null result means a
  // failed allocation.
  auto *out = static_cast<uint8_t *>(tars_malloc(size_t(groups) * 3 + 1));
  if (!out)
    return nullptr;
  for (int g = 0; g < groups; g++)
  {
    // Four characters of 6 bits make 24 bits, or three bytes. "QUJD" has the values 16, 20, 9 and
    // 3, which combine to 0x414243, the text "ABC".
    const char *s = start + g * 4;
    uint32_t v = uint32_t(base64_value(s[0])) << 18 | uint32_t(base64_value(s[1])) << 12 |
                 uint32_t(base64_value(s[2])) << 6 | uint32_t(base64_value(s[3]));
    out[g * 3] = uint8_t(v >> 16);
    out[g * 3 + 1] = uint8_t(v >> 8);
    out[g * 3 + 2] = uint8_t(v);
  }
  // The loop writes three bytes for each group, padding included; the length given out leaves the
  // padding bytes off.
  out_len = base64_length(start, end);
  return out;
}

// Tries the sources in order: payload, then a pack that is served before the disk or is the only
// one allowed, then the disk, then any other pack holding the name. Returns null when none has it,
// and calls the missing-file hook on most of those ways out unless DF_QUIET is set. Each
// successful open has to be matched by file_close.
FileHandle file_open(const char *path, int flags)
{
  if (!path || !*path)
    return nullptr;
  if ((flags & 7) == DF_READ)
  {
    if (strncmp(path, "b64://", 6) == 0)
      return open_payload(path);
    if (strncmp(path, "asset://", 8) == 0)
      return nullptr;
  }
  // Writing opens (appending ones too) never get a read-only pack record.
  bool pack_read = (flags & (DF_RDWR | DF_CREATE | DF_APPEND | DF_DISK_ONLY)) == DF_READ;
  bool in_pack = false;
  if (pack_read)
  {
    VromfsDump *pack = nullptr;
    VromfsFileData found = vromfs_find_file_data(path, &pack);
    if (found && ((flags & DF_VROMFS_ONLY) || pack->servedBeforeDisk))
    {
      FileHandle fp = open_pack_record(found, pack);
      release_vromfs_lookup(found);
      return fp;
    }
    // The hold is not kept during the disk attempt, so in_pack is only a hint and open_from_packs
    // looks the name up again.
    release_vromfs_lookup(found);
    in_pack = bool(found);
  }
  if (flags & DF_VROMFS_ONLY)
  {
    note_missing(path, flags);
    return nullptr;
  }
  // The filter guards the disk and the pack fallback after it; a record returned above has not
  // passed through it.
  if (file_access_filter && !file_access_filter(path))
  {
    note_missing(path, flags);
    return nullptr;
  }
  const char *mode = stdio_mode(flags);
  if (!mode)
  {
    logerr("cannot open '%s', expected DF_READ or DF_WRITE or DF_RDWR or DF_APPEND in flags", path);
    return nullptr;
  }
  if (FILE *fp = open_on_disk(path, mode, flags))
    return fp;
  if (in_pack)
    if (FileHandle fp = open_from_packs(path))
      return fp;
  note_missing(path, flags);
  return nullptr;
}

int file_close(FileHandle fp)
{
  if (!fp)
    return -1;
  if (VirtualFileRecord *r = as_record(fp))
  {
    release_record(r);
    return 0;
  }
  // A stream's close can fail, for example when its last buffered bytes cannot be written, so
  // writers should check this result.
  return close_stream(as_stream(fp));
}

int file_read(FileHandle fp, void *buf, int len)
{
  if (!fp)
    return -1;
  VirtualFileRecord *r = as_record(fp);
  if (!r)
    return read_stream(as_stream(fp), buf, len);
  if (len <= 0 || r->pos >= r->size)
    return 0;
  // Capped at the record's end, because in a file-backed pack the stream itself runs on into the
  // next file's bytes.
  int count = std::min(len, r->size - r->pos);
  if (!r->stream)
  {
    memcpy(buf, r->data + r->pos, size_t(count));
    r->pos += count;
    return count;
  }
  int got = read_stream(r->stream, buf, count);
  // Taken from the stream rather than counted, so pos stays right after a short or retried read.
  r->pos = int32_t(ftell(r->stream) - r->base);
  return got;
}

int file_write(FileHandle fp, const void *buf, int len)
{
  if (!fp)
    return -1;
  FILE *s = as_stream(fp);
  // Records are read-only, so writing to one gives 0 and not an error code; the printf calls do
  // the same.
  return s && len > 0 ? int(fwrite(buf, 1, size_t(len), s)) : 0;
}

void file_flush(FileHandle fp)
{
  if (FILE *s = fp ? as_stream(fp) : nullptr)
    fflush(s);
}

int file_vprintf(FileHandle fp, const char *format, va_list args)
{
  if (!fp)
    return -1;
  FILE *s = as_stream(fp);
  return s ? vfprintf(s, format, args) : 0;
}

int file_printf(FileHandle fp, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  int n = file_vprintf(fp, format, args);
  va_end(args);
  return n;
}

int file_safe_printf(FileHandle fp, const char *format, const SafeArg *args, int count)
{
  if (!fp)
    return -1;
  FILE *s = as_stream(fp);
  return s ? safe_fprintf(s, format, args, count) : 0;
}

// Reads one line. Streams and file-backed records keep the newline as fgets does, while records in
// memory drop it, so callers must cope with both.
char *file_gets(char *buf, int size, FileHandle fp)
{
  if (!fp || !buf || size <= 0)
    return nullptr;
  VirtualFileRecord *r = as_record(fp);
  if (!r)
    return fgets(buf, size, as_stream(fp));
  if (r->pos >= r->size)
    return nullptr;
  if (r->stream)
  {
    if (!fgets(buf, size, r->stream))
      return nullptr;
    long end = long(r->base) + r->size, at = ftell(r->stream);
    // fgets knows nothing of the record's end. With the end at 110 and a read of 5 characters from
    // 108 to 113, 3 are too many: the text is cut to 2 and the stream goes back to 110.
    if (at > end)
    {
      long len = long(strlen(buf)) - (at - end);
      buf[std::max(len, 0L)] = 0;
      fseek(r->stream, end, SEEK_SET);
      at = end;
    }
    r->pos = int32_t(at - r->base);
    return buf;
  }
  // One byte is reserved for the closing zero, so a buffer of size 1 has room for no text and
  // returns null.
  int window = std::min(r->size - r->pos, size - 1);
  if (window <= 0)
    return nullptr;
  const char *from = r->data + r->pos;
  const char *nl = static_cast<const char *>(memchr(from, '\n', size_t(window)));
  int line = nl ? int(nl - from) : window;
  memcpy(buf, from, size_t(line));
  buf[line] = 0;
  // Steps over the newline although it was not copied, or the next call would return an empty
  // line.
  r->pos += nl ? line + 1 : line;
  return buf;
}

int file_seek_to(FileHandle fp, int offset)
{
  if (!fp)
    return -1;
  if (VirtualFileRecord *r = as_record(fp))
    return seek_record(r, offset);
  return fseek(as_stream(fp), offset, SEEK_SET);
}

int file_seek_rel(FileHandle fp, int offset)
{
  if (!fp)
    return -1;
  // Added in 64 bits: position 2147483000 plus 1000 would overflow an int, but here it is simply
  // past the end and refused.
  if (VirtualFileRecord *r = as_record(fp))
    return seek_record(r, int64_t(r->pos) + offset);
  return fseek(as_stream(fp), offset, SEEK_CUR);
}

int file_seek_end(FileHandle fp, int offset)
{
  if (!fp)
    return -1;
  if (VirtualFileRecord *r = as_record(fp))
    return offset > 0 ? -1 : seek_record(r, int64_t(r->size) + offset);
  return fseek(as_stream(fp), offset, SEEK_END);
}

int file_tell(FileHandle fp)
{
  if (!fp)
    return -1;
  if (VirtualFileRecord *r = as_record(fp))
    return r->pos;
  return int(ftell(as_stream(fp)));
}

int file_length(FileHandle fp)
{
  if (!fp)
    return -1;
  if (VirtualFileRecord *r = as_record(fp))
    return r->size;
  FILE *s = as_stream(fp);
  // A stream's size is found by seeking to its end, so the old position is saved and put back.
  long at = ftell(s);
  fseek(s, 0, SEEK_END);
  long len = ftell(s);
  fseek(s, at, SEEK_SET);
  // A length that does not fit the answer is an error, not a truncated size:
  // callers read or map that many bytes and would take a wrong part for all.
  return len > long(INT_MAX) ? -1 : int(len);
}

VromfsDump *file_get_vromfs_dump(FileHandle fp)
{
  VirtualFileRecord *r = fp ? as_record(fp) : nullptr;
  return r ? r->owner : nullptr;
}

const void *file_get_mem_data(FileHandle fp, int &size)
{
  VirtualFileRecord *r = fp ? as_record(fp) : nullptr;
  if (!r)
    return nullptr;
  // The size is set for a file-backed record too, although the null result says there are no bytes
  // in memory.
  size = r->size;
  return r->stream ? nullptr : r->data;
}

int file_stat(FileHandle fp, FileStat &st)
{
  if (!fp)
    return -1;
  if (VirtualFileRecord *r = as_record(fp))
  {
    st = FileStat{r->size, -1, -1, -1};
    return 0;
  }
  struct stat s;
  if (fstat(fileno(as_stream(fp)), &s) != 0)
    return -1;
  st = FileStat{int64_t(s.st_size), int64_t(s.st_atime), int64_t(s.st_mtime), int64_t(s.st_ctime)};
  return 0;
}

int file_stat_by_name(const char *path, FileStat &st)
{
  if (!path)
    return -1;
  if (strncmp(path, "b64://", 6) == 0)
  {
    // Worked out from the text's length and padding, without decoding it.
    st = FileStat{base64_length(path + 6, payload_end(path + 6)), -1, -1, -1};
    return 0;
  }
  if (strncmp(path, "asset://", 8) == 0)
  {
    st = FileStat{-1, -1, -1, -1};
    return 2;
  }
  VromfsDump *pack = nullptr;
  if (VromfsFileData found = vromfs_find_file_data(path, &pack))
  {
    // Files in a pack have no times of their own, so the pack's modification time stands in.
    st = FileStat{found.size, -1, pack->mtime, -1};
    release_vromfs_lookup(found);
    return 0;
  }
  struct stat s;
  auto fill = [&](const char *name) {
    if (stat(name, &s) != 0)
      return false;
    st = FileStat{int64_t(s.st_size), int64_t(s.st_atime), int64_t(s.st_mtime), int64_t(s.st_ctime)};
    return true;
  };
  if (is_absolute_name(path))
  {
    char buf[TARS_MAX_PATH];
    simplify_path(copy_cut(buf, path));
    return fill(buf) ? 0 : -1;
  }
  return for_each_base_candidate(path, false, [&](char *candidate, size_t) {
    simplify_path(candidate);
    return fill(candidate);
  }) ? 0 : -1;
}

FILE *make_temp_file(char *path_template)
{
  // mkstemp writes the chosen name into the template, so it must be a writable buffer ending in
  // XXXXXX. The hook below then sees the real name.
  int fd = path_template ? mkstemp(path_template) : -1;
  if (fd < 0)
    return nullptr;
  FILE *fp = fdopen(fd, "w+b");
  if (!fp)
  {
    close(fd);
    return nullptr;
  }
  if (file_opened_hook)
    file_opened_hook(path_template, fp, DF_WRITE);
  return fp;
}

int get_last_os_error_text(char *buf, int size)
{
  // Read before anything else, since a later library call could change errno.
  int err = errno;
  if (!buf || size <= 0)
    return err;
  buf[0] = 0;
  if (!err)
    return 0;
  char tmp[256];
  // The GNU form may return a static text instead of filling the buffer.
  const char *text = strerror_r(err, tmp, sizeof(tmp));
  if (text && *text)
    snprintf(buf, size_t(size), "%s", text);
  else
  {
    SafeArgArray<int> a(err);
    safe_snprintf(buf, size, "Unknown error %d", a.data(), a.count());
  }
  return err;
}

// Returns a read-only view that starts at offset. A record in memory hands out a pointer into its
// own data, usable only while that data lives; the rest goes through mmap. A length of 0 or less,
// or one past the end, means everything up to the end.
const void *file_mmap(FileHandle fp, int *total_size, int length, int offset)
{
  if (!fp)
    return nullptr;
  VirtualFileRecord *r = as_record(fp);
  int total = r ? r->size : file_length(fp);
  if (total_size)
    *total_size = total;
  if (r && !r->stream)
    return offset >= 0 && offset < r->size ? r->data + offset : nullptr;
  if (total <= 0 || offset < 0 || offset >= total)
    return nullptr;
  int view = length <= 0 || length > total - offset ? total - offset : length;
  int64_t file_ofs = (r ? int64_t(r->base) : 0) + offset;
  int64_t page = sysconf(_SC_PAGESIZE);
  // mmap takes only page-aligned offsets. With 4096-byte pages, offset 5000 maps from 4096, and
  // the pointer returned is 904 bytes into the mapping.
  int64_t start = file_ofs / page * page;
  FILE *stream = r ? r->stream : as_stream(fp);
  void *map = mmap(nullptr, size_t(view + (file_ofs - start)), PROT_READ, MAP_SHARED, fileno(stream), off_t(start));
  return map == MAP_FAILED ? nullptr : static_cast<const char *>(map) + (file_ofs - start);
}

// Undoes file_mmap. The length must be that of the view itself; rounding the pointer down to its
// page recovers the lead-in that file_mmap added.
void file_munmap(const void *start, int length)
{
  if (!start)
    return;
  {
    CriticalSectionLock hold(records_lock());
    // A pointer into a record's memory was never mapped, so it must not reach munmap. It is
    // recognised only while the record is open, so release such a view before closing the file.
    for (const VirtualFileRecord &r : records)
      if (r.size > 0 && !r.stream && r.data && static_cast<const char *>(start) >= r.data &&
          static_cast<const char *>(start) < r.data + r.size)
        return;
  }
  uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t at = uintptr_t(start), base = at / page * page;
  munmap(reinterpret_cast<void *>(base), size_t(length) + (at - base));
}
