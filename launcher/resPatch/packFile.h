#pragma once
// Pack files reached by 64-bit offset: packs may exceed what the engine's
// int-offset file layer can seek to. Writes that fail throw
// IGenSave::SaveException, the stream family's error.
#include <climits>
#include <cstdint>
#include <string>

namespace res_patch
{
class PackFile
{
public:
  PackFile() = default;
  PackFile(const PackFile &) = delete;
  PackFile &operator=(const PackFile &) = delete;
  ~PackFile() { close(); }

  bool openRead(const char *path);
  // Truncates or creates the file `name` below `root` for writing, through
  // the engine's walk below the root (no link in the folder followed).
  bool create(const char *root, const char *name);
  bool isOpen() const { return fd >= 0; }
  // Bytes read; fewer than `n` at the end of the file or on an error.
  int64_t readAt(int64_t ofs, void *buf, int64_t n);
  void writeAt(int64_t ofs, const void *buf, int64_t n);
  void writeZerosAt(int64_t ofs, int64_t n);
  bool sync();
  void close();

private:
  int fd = -1;
};

// A pack being built under a temporary name beside its destination. It
// reaches the destination only through commit (flushed, synced, renamed in
// one step, the folder synced); otherwise it is removed, so the destination
// never holds a half-written pack.
// Called, when set, at each step of a commit-style build: "created",
// "synced" and "renamed". Lets tests stop a process between two steps;
// null in normal runs.
extern void (*temp_pack_step_hook)(const char *step);

class TempPackFile
{
public:
  TempPackFile() = default;
  TempPackFile(const TempPackFile &) = delete;
  TempPackFile &operator=(const TempPackFile &) = delete;
  ~TempPackFile() { discard(); }

  // Both paths lie below `root` (the game or cache folder): the file is
  // made, renamed and removed through the engine's walk below it.
  bool create(const std::string &root, const std::string &temp_path);
  // The same with the temporary file's own folder as the root (only a link
  // in the file's place is met): for paths the caller chose itself.
  bool create(const std::string &temp_path);
  PackFile &file() { return out; }
  bool commit(const std::string &dest_path);
  void discard();

private:
  PackFile out;
  std::string folder;
  std::string tempName;
};

// The largest pack or image a patcher writes: the engine's file layer,
// which reads them later, seeks by int.
constexpr int64_t MAX_PATCHED_FILE_SIZE = INT32_MAX;
// Whether a new file of `bytes` fits the free space (as an unprivileged user
// sees it) of the folder that holds `path`; an unknown answer counts as
// fitting. Patchers ask before they write, since sizes come from outside.
bool room_for(const std::string &path, int64_t bytes);

// Copies `n` bytes from `src` at `src_ofs` to `dst` at `dst_ofs` in pieces of
// at most 32768 bytes; false at the first short read.
bool copy_pack_range(PackFile &src, int64_t src_ofs, PackFile &dst, int64_t dst_ofs, int64_t n);
} // namespace res_patch
