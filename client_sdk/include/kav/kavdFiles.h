#pragma once
// The downloader's file primitives: KavdFile (one open file, created on a
// writable open), KavdBlockReader (read-only, with a cached position),
// truncation, a stoppable copy, the file-time rule, execute bits, whole-file
// hashes, and kavd_unpack_file, which writes one zip entry to disk and
// rewrites only what differs. Each answers a bool and writes its own log
// line; none throws or retries. Whole-file work runs in 1 MiB blocks.
#include <kav/kavPath.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KavEvent;
struct zip_file;

constexpr size_t KAVD_BLOCK_SIZE = 1 << 20;

class FileHasher
{
public:
  virtual ~FileHasher() = default;
  virtual void update(const void *data, size_t length) = 0;
};

class KavdFile
{
public:
  KavdFile() = default;
  ~KavdFile() { (void)close(); }
  KavdFile(const KavdFile &) = delete;
  KavdFile &operator=(const KavdFile &) = delete;

  // Creates the missing parent folders (also when only reading), then opens
  // "rb", or for writing creates the file when missing, keeping its bytes.
  // `path` lies below `root` (the game folder, cache...): the folders made
  // and the writable open go through the engine's walk below it, so no link
  // in the folder is followed. An empty root trusts the file's own folder
  // (only a link in the file's place is replaced). A non-zero offset is
  // sought from the start.
  bool open(const KavPath &root, const KavPath &path, bool writable, int64_t offset);
  // False when buffered writes could not be flushed.
  bool close();
  bool isOpen() const { return handle != nullptr; }

  bool seek(int64_t offset);
  bool truncate(int64_t length);
  bool truncateAtPosition();
  bool write(const void *data, size_t length);
  bool read(size_t count, void *buffer);

private:
  FILE *handle = nullptr;
};

class KavdBlockReader
{
public:
  KavdBlockReader() = default;
  ~KavdBlockReader() { close(); }
  KavdBlockReader(const KavdBlockReader &) = delete;
  KavdBlockReader &operator=(const KavdBlockReader &) = delete;

  // `start` is the position the caller assumes: -1 forces a seek on the
  // first read, 0 reads from the beginning.
  bool open(const KavPath &path, int64_t size, int64_t start);
  // Exactly `length` bytes from `offset`.
  bool read(void *buffer, int64_t offset, size_t length);
  void close();
  bool isOpen() const { return handle != nullptr; }
  const KavPath &path() const { return filePath; }
  int64_t size() const { return fileSize; }

private:
  FILE *handle = nullptr;
  KavPath filePath;
  int64_t fileSize = 0;
  int64_t position = 0;
};

// Joins a name from outside (manifest, archive) under `folder` so that it
// cannot leave it: absolute names, ".." components, NUL bytes, named mounts
// and names too long for a path are refused (false, `out` emptied).
bool kavd_join_inside(const KavPath &folder, std::string_view relative, KavPath &out);

// The name of `path` below `root` (`base` = root) or, with an empty root,
// below the path's own folder (`base` = that folder). False when the path
// does not lie below the root.
bool kavd_name_below(const KavPath &root, const KavPath &path, std::string &name, KavPath &base);

// Writers of a file below `root`, as KavdFile::open.
bool kavd_truncate_file(const KavPath &root, const KavPath &path, int64_t length);
bool kavd_truncate_if_larger(const KavPath &root, const KavPath &path, int64_t length);
// An existing target is updated in place, not shortened: callers remove it
// first. A stop leaves the partial target. `hasher` (may be null) is given
// every byte copied, so a copy can be checked without reading it again.
bool kavd_copy_file(const KavPath &source, const KavPath &root, const KavPath &target, KavEvent *stop,
  bool createFolder, FileHasher *hasher = nullptr);

// With `tolerant` (volumes keeping two-second steps) an odd expected time
// matches only a time one second off either way; else only equal times.
bool kavd_times_match(int64_t expected, int64_t actual, bool tolerant);
bool kavd_set_file_time(const KavPath &path, int64_t time, bool tolerant);
// Adds the execute bits for owner, group and others.
bool kavd_make_executable(const KavPath &path);

struct evp_md_ctx_st;

// A SHA-1 in progress.
class KavdSha1Hasher final : public FileHasher
{
public:
  KavdSha1Hasher();
  void update(const void *data, size_t length) override;
  // The 20 bytes once, or empty when hashing failed (or was finished).
  std::vector<uint8_t> finish();

private:
  struct ContextFree
  {
    void operator()(evp_md_ctx_st *c) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> ctx;
  bool failed = false;
};

bool kavd_hash_file(const KavPath &path, FileHasher &hasher);
// 40 lower-case hex digits, empty when the file cannot be read.
std::string kavd_sha1_file(const KavPath &path);
// zlib's CRC-32, 0 when the file cannot be read.
uint32_t kavd_crc32_file(const KavPath &path);

std::string kavd_hex_of(const std::vector<uint8_t> &bytes);
std::string kavd_sha1_hex(const void *data, size_t length);
std::vector<uint8_t> kavd_sha1_bytes(const void *data, size_t length);
// SHA-1 of the data followed by zero bytes up to `totalLength`, the zeros
// taken from one buffer per thread that only grows until released. An empty
// result when `totalLength` is smaller than `length`.
std::vector<uint8_t> kavd_sha1_zero_padded(const void *data, size_t length, size_t totalLength);
// Frees the calling thread's zero buffer.
void kavd_release_zero_buffer();

// Writes `size` bytes of the open archive entry to `target`, comparing
// block by block first when the target already has that size, so an intact
// target is read but not written. The target lies below `gameFolder` and is
// written through the engine's walk below it.
bool kavd_unpack_file(zip_file *entry, const KavPath &gameFolder, const KavPath &target, int64_t size, int64_t time,
  bool executable, bool tolerant, KavEvent *stop);

// Hook of the block reader for a file it cannot open; nothing to do here.
void kavd_on_open_failed(const KavPath &path);
// Whether the folder's volume keeps modification times in two-second steps;
// no volume of this platform does.
bool kavd_coarse_file_times(const KavPath &folder);
