// Erasing, copying and moving folder trees, and copying single files.
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsFindFile.h>

#include "basePathWalk.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace
{
enum class EntryKind
{
  Folder,
  Link,
  Other
};

// Typed with lstat, so a link to a folder (or a link cycle) is never walked.
EntryKind kind_of(const char *path)
{
  struct stat st;
  if (lstat(path, &st) != 0)
    return EntryKind::Other;
  return S_ISLNK(st.st_mode) ? EntryKind::Link : S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

std::string entry_path(const char *folder, const char *name)
{
  char buf[TARS_MAX_PATH];
  join3(buf, folder, strlen(folder), "/", name);
  simplify_path(buf);
  return buf;
}

// Calls `visit(name)` for every entry of `folder` (folders included) until
// it returns false; returns whether every visit succeeded.
template <typename F>
bool for_each_entry(const char *folder, F &&visit)
{
  char mask[TARS_MAX_PATH];
  join3(mask, folder, strlen(folder), "/*", "");
  FindFileData fd;
  bool all = true;
  for (int ok = find_first_file(mask, FF_ATTR_FOLDER, &fd); ok && all; ok = find_next_file(&fd))
    all = visit(fd.name);
  find_close(&fd);
  return all;
}

bool copy_link(const char *from, const char *to)
{
  char target[TARS_MAX_PATH];
  ssize_t n = readlink(from, target, sizeof(target) - 1);
  if (n < 0)
    return false;
  target[n] = 0;
  return make_dirs_for_file(to) && symlink(target, to) == 0;
}
} // namespace

bool erase_dir_tree(const char *path)
{
  if (!path || !*path)
    return false;
  const char *resolved = resolve_dir_path(path);
  if (!resolved)
    return false;
  std::string folder = resolved; // the resolver's buffer is reused below
  // A link given as the tree itself goes as a link: walking it would empty
  // the folder it points at, wherever that is.
  if (kind_of(folder.c_str()) == EntryKind::Link)
    return unlink(folder.c_str()) == 0;
  for_each_entry(folder.c_str(), [&](const char *name) {
    std::string p = entry_path(folder.c_str(), name);
    return kind_of(p.c_str()) == EntryKind::Folder ? erase_dir_tree(p.c_str()) : file_delete(p.c_str());
  });
  return remove_dir(folder.c_str());
}

bool copy_file(const char *from, const char *to)
{
  if (!from || !to || !file_exists(from) || !make_dirs_for_file(to))
    return false;
  FileHandle src = file_open(from, DF_READ);
  if (!src)
    return false;
  FileHandle dst = file_open(to, DF_WRITE | DF_CREATE);
  if (!dst)
  {
    file_close(src);
    return false;
  }
  // The count comes from the stat size, which is 64-bit: a file beyond the
  // int range of file_length is copied whole, not cut or skipped.
  FileStat st;
  bool have_times = file_stat(src, st) == 0;
  bool ok = have_times && st.size >= 0;
  char piece[4096];
  for (int64_t left = ok ? st.size : 0; ok && left > 0;)
  {
    int got = file_read(src, piece, int(std::min<int64_t>(left, sizeof(piece))));
    ok = got > 0 && file_write(dst, piece, got) == got;
    left -= got;
  }
  file_close(src);
  ok = file_close(dst) == 0 && ok;
  if (ok && have_times && is_absolute_name(to))
  {
    utimbuf times{time_t(st.atime), time_t(st.mtime)};
    utime(to, &times);
  }
  else if (ok && have_times)
    if (const char *real = resolve_real_file_path(to))
    {
      utimbuf times{time_t(st.atime), time_t(st.mtime)};
      utime(real, &times);
    }
  return ok;
}

bool copy_dir_tree(const char *from, const char *to)
{
  if (!from || !to)
    return false;
  if (!dir_exists(to))
    make_dirs(to);
  bool all = true;
  std::string src_root = from, dst_root = to;
  for_each_entry(from, [&](const char *name) {
    std::string src = entry_path(src_root.c_str(), name), dst = entry_path(dst_root.c_str(), name);
    const char *real = resolve_real_file_path(src.c_str());
    const char *real_dir = real ? nullptr : resolve_dir_path(src.c_str());
    std::string real_src = real ? real : real_dir ? real_dir : src;
    // A link already standing in the copy goes first: the copy is written
    // in its place, never through it.
    if (kind_of(dst.c_str()) == EntryKind::Link)
      unlink(dst.c_str());
    bool ok;
    switch (kind_of(real_src.c_str()))
    {
      case EntryKind::Link: ok = copy_link(real_src.c_str(), dst.c_str()); break;
      case EntryKind::Folder: ok = copy_dir_tree(src.c_str(), dst.c_str()); break;
      default: ok = copy_file(src.c_str(), dst.c_str()); break;
    }
    all = all && ok;
    return true; // the copy goes on after a failed entry
  });
  return all;
}

bool move_dir_tree(const char *from, const char *to)
{
  if (!from || !to)
    return false;
  if (file_rename(from, to))
    return true;
  if (!copy_dir_tree(from, to))
    return false;
  // A source that cannot be erased keeps the copy: both may hold data.
  return erase_dir_tree(from);
}
