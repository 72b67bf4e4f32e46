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

bool is_dot_or_empty_name(const KavPath &path)
{
  const KavPath name = path.fileName();
  return name.empty() || name.str() == "." || name.str() == "..";
}

// One glob match, examined once through links.
struct Match
{
  KavPath path;
  bool dotName = false;
  int statError = 0;
  struct stat st{};
};

std::vector<Match> expand(const std::string &text)
{
  std::vector<Match> out;
  glob_t found{};
  if (glob(text.c_str(), GLOB_NOSORT, nullptr, &found) == 0)
  {
    out.resize(found.gl_pathc);
    for (size_t i = 0; i < found.gl_pathc; i++)
    {
      Match &m = out[i];
      m.path = KavPath(found.gl_pathv[i]);
      m.dotName = is_dot_or_empty_name(m.path);
      if (!m.dotName && stat(m.path.c_str(), &m.st) != 0)
        m.statError = errno;
    }
  }
  globfree(&found);
  return out;
}

struct FindArgs
{
  KavPathSet &result;
  std::string_view pattern;
  const KavPathSet &exclusions;
  uint32_t includeMask;
  uint32_t excludeMask;
};

void log_stat_failure(const Match &m)
{
  kav_log_printf("Couldn't read FS stat for %s, error = %d", m.path.c_str(), m.statError);
}

void take_match(const FindArgs &a, Match &m)
{
  if (m.dotName)
    return;
  if (m.statError)
    return log_stat_failure(m);
  const uint32_t mode = uint32_t(m.st.st_mode);
  if ((mode & a.excludeMask) != 0 || (mode & a.includeMask) == 0)
    return;
  for (const KavPath &excluded : a.exclusions)
    if (m.path.matches(excluded))
      return;
  // Only folders are looked at again (by the descent).
  if (S_ISDIR(m.st.st_mode))
    a.result.insert(m.path);
  else
    a.result.insert(std::move(m.path));
}

void find_in(const FindArgs &a, const KavPath &folder, bool recursive, KavPathSet *visited);

void descend(const FindArgs &a, const Match &m, KavPathSet &visited)
{
  if (m.dotName)
    return;
  if (m.statError)
    return log_stat_failure(m);
  if (!S_ISDIR(m.st.st_mode))
    return;
  const KavPath &sub = m.path;
  if (visited.count(sub))
  {
    kav_log_printf("Folder %s was already visited during search", sub.c_str());
    return;
  }
  visited.insert(sub);
  // A link's target is compared as written in the link: an absolute link
  // back up the tree ends when its target path comes round again, a
  // relative one when the same target text is met twice.
  struct stat own;
  if (lstat(sub.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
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
  std::vector<Match> plain = expand(glob_text(folder, a.pattern));
  std::vector<Match> dotted;
  // glob's '*' skips names that start with '.'.
  if (!a.pattern.empty() && a.pattern[0] == '*')
    dotted = expand(glob_text(folder, "." + std::string(a.pattern)));
  for (Match &m : plain)
    take_match(a, m);
  for (Match &m : dotted)
    take_match(a, m);
  if (!recursive)
    return;
  // The descent lists "*" and ".*": for the pattern "*" that is what was
  // just listed and examined.
  if (a.pattern != "*")
  {
    plain = expand(glob_text(folder, "*"));
    dotted = expand(glob_text(folder, ".*"));
  }
  KavPathSet fresh;
  KavPathSet &seen = visited ? *visited : fresh;
  for (const Match &m : plain)
    descend(a, m, seen);
  for (const Match &m : dotted)
    descend(a, m, seen);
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
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
  // The whole folder is read before going deeper, so a deep tree holds one
  // open folder at a time.
  std::vector<std::string> sub_folders;
  while (const dirent *e = readdir(dir))
  {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    std::string child = prefix + e->d_name;
    bool is_folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN)
    {
      struct stat st;
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      {
        kav_log_printf("Couldn't read FS stat for %s, error = %d", child.c_str(), errno);
        continue;
      }
      is_folder = S_ISDIR(st.st_mode);
    }
    KavPath key(child);
    if (is_folder)
    {
      folders.insert(DiskEntry{std::move(key), child});
      sub_folders.push_back(std::move(child));
    }
    else
      files.insert(DiskEntry{std::move(key), std::move(child)});
  }
  closedir(dir);
  for (const std::string &sub : sub_folders)
    list_for_removal(sub, files, folders);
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
