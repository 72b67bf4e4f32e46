#pragma once
// One handle type for every file: a stdio stream (bit 0 clear) or, with bit
// 0 set, a record of the 128-entry table for files held in memory (decoded
// "b64://" payloads, files of mounted packs). Records are read-only.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

struct SafeArg;
class VromfsDump;

using FileHandle = void *;

enum
{
  DF_READ = 1,
  DF_WRITE = 2,
  DF_RDWR = 3,
  DF_CREATE = 4, // with DF_RDWR: "w+" instead of "r+"
  DF_APPEND = 8,
  DF_QUIET = 0x10, // no missing-file hook
  DF_VROMFS_ONLY = 0x20,
  DF_DISK_ONLY = 0x40,
  // The name came from outside (a script, a manifest): a writing open walks
  // below the base path with the engine's walk (tarsRootedFiles.h), so no
  // link in the folder leads the write out of it; an absolute name is
  // refused for writing. Missing folders are not made.
  DF_ROOTED_WRITE = 0x80,
};

struct FileStat
{
  int64_t size, atime, mtime, ctime; // -1 where not known
};

constexpr int TARS_MAX_FILE_RECORDS = 128;

FileHandle file_open(const char *path, int flags);
int file_close(FileHandle fp);
int file_read(FileHandle fp, void *buf, int len);
int file_write(FileHandle fp, const void *buf, int len);
void file_flush(FileHandle fp);
int file_printf(FileHandle fp, const char *format, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  ;
int file_vprintf(FileHandle fp, const char *format, va_list args);
int file_safe_printf(FileHandle fp, const char *format, const SafeArg *args, int count);
char *file_gets(char *buf, int size, FileHandle fp);
int file_seek_to(FileHandle fp, int offset);
int file_seek_rel(FileHandle fp, int offset);
int file_seek_end(FileHandle fp, int offset);
int file_tell(FileHandle fp);
int file_length(FileHandle fp);
VromfsDump *file_get_vromfs_dump(FileHandle fp);
// The bytes of a record held in memory (and its size); null otherwise.
const void *file_get_mem_data(FileHandle fp, int &size);
int file_stat(FileHandle fp, FileStat &st);
// 0, -1 (missing or bad arguments) or 2 for "asset://" names.
int file_stat_by_name(const char *path, FileStat &st);
// mkstemp on `path_template` (rewritten in place), opened "w+b".
FILE *make_temp_file(char *path_template);
// Temporary files of saves: a save holds its own (an advisory lock, gone
// with the process), and the next save of a target removes those that
// killed saves left in the target's folder: regular files whose name is
// `prefix` followed by exactly `random_len` letters or digits and that no
// save holds. Links are never followed, nothing else is touched. Answers how
// many were removed.
bool hold_temp_file(int fd);
int remove_stale_temp_files(const char *target_path, const char *prefix, size_t random_len);
// A read-only view of `length` bytes (0: to the end) from `offset`; records
// held in memory give their own bytes, nothing is mapped for them.
// `total_size` gets the file's size. Null past the end or on failure.
const void *file_mmap(FileHandle fp, int *total_size, int length = 0, int offset = 0);
// Unmaps a view of file_mmap (views into memory records are left alone).
void file_munmap(const void *start, int length);
// The system error number, its text in `buf`.
int get_last_os_error_text(char *buf, int size);
// Whole groups of four characters of the standard alphabet; the buffer comes
// from tars_malloc. `out_len` never goes below 0.
void *decode_base64(const char *start, const char *end, int &out_len);

// Hooks, none installed by the system. Retry hooks answer whether to read
// again from `pos`.
using file_opened_hook_t = void (*)(const char *path, FileHandle fp, int flags);
using file_closed_hook_t = void (*)(FILE *fp);
using file_missing_hook_t = void (*)(const char *path);
using file_eof_hook_t = bool (*)(FILE *fp, int64_t pos, int asked, int got);
using file_read_error_hook_t = bool (*)(FILE *fp, int64_t pos, int asked, bool eof);
extern file_opened_hook_t file_opened_hook;
extern file_closed_hook_t file_closed_hook;
extern file_missing_hook_t file_missing_hook;
extern file_eof_hook_t file_eof_hook;
extern file_read_error_hook_t file_read_error_hook;
