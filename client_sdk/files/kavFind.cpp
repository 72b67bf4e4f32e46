#include <kav/kavFind.h>
#include <kav/kavLog.h>

#include "kavFileIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The folder's own text must not act as a pattern: "x[1]" is a name, not
// a class matching "x1".
std::string glob_escape(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text)
  {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// folder joined with pattern as KavPath::append joins them, with only the
// folder's part escaped.
std::string glob_text(const KavPath &folder, std::string_view pattern)
{
  const KavPath joined(folder, pattern);
  const std::string &own = folder.str();
  if (own.empty() || joined.str().compare(0, own.size(), own) != 0)
    return joined.str();
  return glob_escape(own) + joined.str().substr(own.size());
}

template <typename Each>
void expand(const std::string &text, Each each)
{
  glob_t found{};
  if (glob(text.c_str(), GLOB_NOSORT, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; i++)
      each(found.gl_pathv[i]);
  globfree(&found);
}

bool is_dot_or_empty_name(const KavPath &path)
{
  const KavPath name = path.fileName();
  return name.empty() || name.str() == "." || name.str() == "..";
}

struct FindArgs
{
  KavPathSet &result;
  std::string_view pattern;
  const KavPathSet &exclusions;
  uint32_t includeMask;
  uint32_t excludeMask;
};

void take_match(const FindArgs &a, const char *text)
{
  KavPath match(text);
  if (is_dot_or_empty_name(match))
    return;
  struct stat st;
  if (stat(match.c_str(), &st) != 0)
  {
    kav_log_printf("Couldn't read FS stat for %s, error = %d", match.c_str(), errno);
    return;
  }
  const uint32_t mode = uint32_t(st.st_mode);
  if ((mode & a.excludeMask) != 0 || (mode & a.includeMask) == 0)
    return;
  for (const KavPath &excluded : a.exclusions)
    if (match.matches(excluded))
      return;
  a.result.insert(std::move(match));
}

void find_in(const FindArgs &a, const KavPath &folder, bool recursive, KavPathSet *visited);

void descend(const FindArgs &a, const char *text, KavPathSet &visited)
{
  KavPath sub(text);
  if (is_dot_or_empty_name(sub))
    return;
  struct stat st;
  if (stat(sub.c_str(), &st) != 0)
  {
    kav_log_printf("Couldn't read FS stat for %s, error = %d", sub.c_str(), errno);
    return;
  }
  if (!S_ISDIR(st.st_mode))
    return;
  if (visited.count(sub))
  {
    kav_log_printf("Folder %s was already visited during search", sub.c_str());
    return;
  }
  visited.insert(sub);
  // A link's target is compared as written in the link: an absolute link
  // back up the tree ends when its target path comes round again, a
  // relative one when the same target text is met twice.
  if (lstat(sub.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
  {
    char target[4096];
    const ssize_t n = readlink(sub.c_str(), target, sizeof(target));
    if (n > 0)
    {
      KavPath pointed(std::string_view(target, size_t(n)));
      if (visited.count(pointed))
      {
        kav_log_printf("Symlink %s pointed to %s was already visited during search", sub.c_str(), pointed.c_str());
        return;
      }
      visited.insert(std::move(pointed));
    }
  }
  find_in(a, sub, true, &visited);
}

void find_in(const FindArgs &a, const KavPath &folder, bool recursive, KavPathSet *visited)
{
  expand(glob_text(folder, a.pattern), [&](const char *m) { take_match(a, m); });
  // glob's '*' skips names that start with '.'.
  if (!a.pattern.empty() && a.pattern[0] == '*')
    expand(glob_text(folder, "." + std::string(a.pattern)), [&](const char *m) { take_match(a, m); });
  if (!recursive)
    return;
  KavPathSet fresh;
  KavPathSet &seen = visited ? *visited : fresh;
  expand(glob_text(folder, "*"), [&](const char *m) { descend(a, m, seen); });
  expand(glob_text(folder, ".*"), [&](const char *m) { descend(a, m, seen); });
}

// Removal keeps the exact text found on disk next to the ordering key, so
// names that differ only in case stay two entries and each is deleted by
// its own name.
struct DiskEntry
{
  KavPath key;
  std::string exact;
};

struct DiskOrder
{
  bool operator()(const DiskEntry &a, const DiskEntry &b) const
  {
    if (a.key < b.key)
      return true;
    if (b.key < a.key)
      return false;
    return a.exact < b.exact;
  }
};

using DiskSet = std::set<DiskEntry, DiskOrder>;

// Lists without following any link: a link is an entry like a file, and a
// folder is opened only when it is still a real folder at that moment.
void list_for_removal(const std::string &folder, DiskSet &files, DiskSet &folders)
{
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return;
  DIR *dir = fdopendir(fd);
  if (!dir)
  {
    close(fd);
    return;
  }
  // Read the whole folder before going deeper, so a deep tree holds one
  // open folder at a time.
  std::vector<std::string> names;
  while (const dirent *e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  closedir(dir);

  const bool has_slash = !folder.empty() && folder.back() == '/';
  for (const std::string &name : names)
  {
    std::string child = folder;
    if (!has_slash && !child.empty())
      child += '/';
    child += name;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0)
    {
      kav_log_printf("Couldn't read FS stat for %s, error = %d", child.c_str(), errno);
      continue;
    }
    KavPath key(child);
    if (S_ISDIR(st.st_mode))
    {
      folders.insert(DiskEntry{std::move(key), child});
      list_for_removal(child, files, folders);
    }
    else
      files.insert(DiskEntry{std::move(key), std::move(child)});
  }
}
} // namespace

void kav_find(KavPathSet &result, const KavPath &folder, std::string_view pattern, const KavPathSet &exclusions,
  uint32_t include_mask, uint32_t exclude_mask, bool recursive, KavPathSet *visited)
{
  const FindArgs args{result, pattern, exclusions, include_mask, exclude_mask};
  find_in(args, folder, recursive, visited);
}

KavPathSet kav_find_files(const KavPath &folder, std::string_view pattern, bool recursive)
{
  return kav_find_files(folder, pattern, recursive, KavPathSet());
}

KavPathSet kav_find_files(const KavPath &folder, std::string_view pattern, bool recursive,
  const KavPathSet &exclusions)
{
  KavPathSet out;
  kav_find(out, folder, pattern, exclusions, KAV_MODE_ALL, KAV_MODE_FOLDER, recursive, nullptr);
  return out;
}

KavPathSet kav_find_folders(const KavPath &folder, std::string_view pattern, bool recursive)
{
  return kav_find_folders(folder, pattern, recursive, KavPathSet());
}

KavPathSet kav_find_folders(const KavPath &folder, std::string_view pattern, bool recursive,
  const KavPathSet &exclusions)
{
  KavPathSet out;
  kav_find(out, folder, pattern, exclusions, KAV_MODE_FOLDER, 0, recursive, nullptr);
  return out;
}

bool kav_folder_is_empty(const KavPath &folder)
{
  KavPathSet out;
  kav_find(out, folder, "*", KavPathSet(), KAV_MODE_ALL, 0, false, nullptr);
  return out.empty();
}

bool kav_remove_tree(const KavPath &folder, bool keep_root)
{
  DiskSet files, folders;
  list_for_removal(folder.str(), files, folders);
  bool ok = true;
  for (const DiskEntry &file : files)
  {
    if (kav_delete_file_text(file.exact.c_str()))
      kav_log_printf("File %s removed", file.exact.c_str());
    else
    {
      kav_log_printf("Couldn't remove file %s", file.exact.c_str());
      ok = false;
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    if (kav_delete_folder_text(it->exact.c_str()))
      kav_log_printf("Folder %s removed", it->exact.c_str());
    else
    {
      kav_log_printf("Couldn't remove folder %s", it->exact.c_str());
      ok = false;
    }
  }
  if (!keep_root && !kav_delete_folder_text(folder.c_str()))
  {
    kav_log_printf("Couldn't remove folder %s", folder.c_str());
    ok = false;
  }
  return ok;
}
