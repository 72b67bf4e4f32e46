#pragma once
// The SDK's layer over the POSIX file system. Paths are used as their text
// (relative ones against the current folder). Failures answer false, -1, 0
// or an empty path, with at most one kav_log_printf line carrying errno;
// nothing throws.
//
// Whole-file writes and copies never touch the old file until the new
// content is complete: they write a temporary file beside the target,
// fsync it and rename it over the target, so a failure (a full disk, a
// size limit, an IO error) leaves the old file as it was.
#include <kav/kavPath.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The vector ends with exactly the file's size (also after a short read,
// which answers false).
bool kav_read_file(const KavPath &path, std::vector<uint8_t> &data);

// A whole file read once into memory of its own (an anonymous mapping of
// large pages where the system has them, not the heap), so that whole
// pages a reader no longer needs can be given back while the rest is still
// in use. Bytes of a given-back page read as zero afterwards.
class KavFileBytes
{
public:
  KavFileBytes() = default;
  ~KavFileBytes();
  KavFileBytes(const KavFileBytes &) = delete;
  KavFileBytes &operator=(const KavFileBytes &) = delete;

  // False (logged as kav_read_file logs) when the file cannot be read whole.
  bool read(const KavPath &path);
  const uint8_t *data() const { return bytes; }
  size_t size() const { return length; }
  // Gives back the whole 2 MiB units that lie below `offset` (the last,
  // partial one with them when `offset` is the size); each once.
  void releaseBelow(size_t offset);

private:
  uint8_t *bytes = nullptr;
  size_t length = 0;
  size_t mapped = 0;
  size_t released = 0;
};
bool kav_write_file(const KavPath &path, const std::vector<uint8_t> &data);
bool kav_write_file(const KavPath &path, std::string_view data);

// $TMPDIR when set and not empty, else "/var/tmp/".
std::string kav_temp_folder();
KavPath kav_temp_path(std::string_view name);
// The temporary folder and 8 random lower-case letters, not existing at the
// moment of the check (nothing is created).
KavPath kav_temp_unique_path();
// `path` + "." + a random decimal number, not existing at the moment of the
// check; the empty path when no number is free.
KavPath kav_unique_file_name(const KavPath &path);

// "." when the working folder cannot be read.
KavPath kav_current_folder();
bool kav_set_current_folder(const KavPath &path);
// The running executable (empty when it cannot be read) and its folder.
KavPath kav_module_path();
KavPath kav_module_folder();

bool kav_path_exists(const KavPath &path);
// Follows links.
bool kav_is_folder(const KavPath &path);
bool kav_is_writable(const KavPath &path);
// -1 when the path cannot be examined.
int64_t kav_file_size(const KavPath &path);
// Modification time in seconds since the epoch; 0 when it cannot be read.
int64_t kav_file_time(const KavPath &path);
// Modification time `seconds`, access time the epoch.
bool kav_set_file_time(const KavPath &path, int64_t seconds);
// Bytes available to the process on the volume of `path`; 0 on failure.
uint64_t kav_free_space(const KavPath &path);

// With `create_folder` the target's missing folders are made first;
// without it a missing target folder fails (silently). Copying onto the
// source itself keeps it intact.
bool kav_copy_file(const KavPath &from, const KavPath &to, bool create_folder);
// One rename, replacing an existing target; fails across volumes.
bool kav_move_file(const KavPath &from, const KavPath &to, bool create_folder);
bool kav_delete_file(const KavPath &path);
// The folder must be empty.
bool kav_delete_folder(const KavPath &path);
// Mode 0777 before the process's umask.
bool kav_create_folder(const KavPath &path);
// The folder and each missing ancestor; false for the empty path, and at
// the first ancestor that cannot be made (logged with that prefix).
bool kav_create_folders(const KavPath &path);

// A file in the temporary folder that lives as long as its holder. The
// file is made new (never an existing name or a link), readable only by
// the user.
class KavTempHolder
{
public:
  KavTempHolder() = default;
  // Deletes the file when one was made.
  ~KavTempHolder();
  KavTempHolder(const KavTempHolder &) = delete;
  KavTempHolder &operator=(const KavTempHolder &) = delete;

  // Once per holder. The path stays set when the file was made but the
  // write failed, so the destructor still deletes it.
  bool create(const std::vector<uint8_t> &data);
  const KavPath &path() const { return filePath; }

private:
  KavPath filePath;
};
