#pragma once
// Internal to the SDK's file layer: descriptor loops, random names and the
// replace-by-rename writer behind whole-file writes and copies.
#include <kav/kavPath.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Each answers 0 or the errno of the failing call; EINTR is retried.
int kav_fd_write_all(int fd, const void *data, size_t size);
// `got` is the count read before the end, an error or `size`.
int kav_fd_read_all(int fd, void *data, size_t size, size_t &got);

// unlink / rmdir of an exact text, logging a failure with errno.
bool kav_delete_file_text(const char *path);
bool kav_delete_folder_text(const char *path);

// Random text from a per-thread generator seeded from the system.
std::string kav_random_letters(size_t count);
// 0 .. INT32_MAX.
int32_t kav_random_int();

// New content for one file, written beside it and renamed over it on
// commit(). Until then the old file is untouched; a writer that is never
// committed removes its temporary file. A target that is a link has the
// file it names replaced, the link stays.
class KavReplacingWriter
{
public:
  KavReplacingWriter() = default;
  ~KavReplacingWriter();
  KavReplacingWriter(const KavReplacingWriter &) = delete;
  KavReplacingWriter &operator=(const KavReplacingWriter &) = delete;

  // Makes the temporary file: a new name in the target's folder, with the
  // target's permission bits when it exists (else 0666 less the umask).
  int open(const KavPath &target);
  int write(const void *data, size_t size);
  // fsync, close, rename. The temporary file is gone afterwards either way.
  int commit();

private:
  void discard();

  std::string target;
  std::string temp;
  int fd = -1;
};
