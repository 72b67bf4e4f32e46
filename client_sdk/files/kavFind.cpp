// Pattern search in folders (kav_find_files) over glob.
// The folder's own text is escaped, so only the pattern part acts as a pattern.
#include <kav/kavFind.h>
#include <kav/kavLog.h>

#include "kavFileIo.h"
#include "kavFindInternal.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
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

// One entry found, examined once through links. `type` is the entry type
// the listing gave (DT_UNKNOWN when it came from glob or gave none).
struct Match
{
  KavPath path;
  // The listing's own name (empty for glob matches).
  std::string name;
  bool dotName = false;
  bool examined = false;
  unsigned char type = DT_UNKNOWN;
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
  // The masks look at the type bits only, so a type the listing gave
  // decides them without a stat.
  bool typeMasks;
  // Every folder read with glob (the older path, kept for patterns that
  // hold a folder separator and for comparison in tests).
  bool viaGlob;
};

// The type bits of a listing's entry type that names no link; 0 when the
// entry must be looked at.
uint32_t listed_mode(unsigned char type)
{
  switch (type)
  {
    case DT_REG:
    case DT_DIR:
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK: return uint32_t(DTTOIF(type));
    default: return 0;
  }
}

// Stats a match once, through links (a dangling link fails).
void examine(Match &m)
{
  if (m.examined)
    return;
  m.examined = true;
  if (stat(m.path.c_str(), &m.st) != 0)
    m.statError = errno;
}

void log_stat_failure(const Match &m)
{
  kav_log_printf("Couldn't read FS stat for %s, error = %d", m.path.c_str(), m.statError);
}

void take_match(const FindArgs &a, Match &m)
{
  if (m.dotName)
    return;
  uint32_t mode = a.typeMasks ? listed_mode(m.type) : 0;
  if (!mode)
  {
    examine(m);
    if (m.statError)
      return log_stat_failure(m);
    mode = uint32_t(m.st.st_mode);
  }
  if ((mode & a.excludeMask) != 0 || (mode & a.includeMask) == 0)
    return;
  for (const KavPath &excluded : a.exclusions)
    if (m.path.matches(excluded))
      return;
  // Only folders are looked at again (by the descent).
  if (S_ISDIR(mode))
    a.result.insert(m.path);
  else
    a.result.insert(std::move(m.path));
}

void find_in(const FindArgs &a, const KavPath &folder, bool recursive, KavPathSet *visited);

void descend(const FindArgs &a, Match &m, KavPathSet &visited)
{
  if (m.dotName)
    return;
  const uint32_t listed = listed_mode(m.type);
  if (!listed)
  {
    examine(m);
    if (m.statError)
      return log_stat_failure(m);
  }
  if (!S_ISDIR(listed ? listed : uint32_t(m.st.st_mode)))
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
  // relative one when the same target text is met twice. A listed folder
  // is no link.
  struct stat own;
  if (!listed && lstat(sub.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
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

// The entries of one folder in listing order, split into names without and
// with a leading '.' (the order glob's "*" and ".*" give).
void list_found_folder(const KavPath &folder, std::vector<Match> &plain, std::vector<Match> &dotted)
{
  DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir)
    return;
  const std::string &own = folder.str();
  const std::string prefix = own.empty() || own.back() == '/' ? own : own + '/';
  while (const dirent *e = readdir(dir))
  {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    std::vector<Match> &to = e->d_name[0] == '.' ? dotted : plain;
    Match &m = to.emplace_back();
    m.name = e->d_name;
    m.path = KavPath(folder, m.name);
    m.dotName = is_dot_or_empty_name(m.path);
    // The path's normal form ('\\' becomes '/', a leading '~' the home
    // folder) may no longer name this entry: then its type is looked up
    // through the path, as glob's matches are.
    m.type = m.path.str().size() == prefix.size() + m.name.size() &&
                 m.path.str().compare(prefix.size(), m.name.size(), m.name) == 0 && m.name.find('\\') == std::string::npos
               ? e->d_type
               : static_cast<unsigned char>(DT_UNKNOWN);
  }
  closedir(dir);
}

// A pattern the listing can answer: one name component, read as glob reads
// it. Others (a '/', a '\', a leading '~' the path would expand) go to glob.
bool listing_answers(const KavPath &folder, std::string_view pattern)
{
  if (pattern.empty() || pattern.find_first_of("/\\") != std::string_view::npos)
    return false;
  return !(folder.empty() && pattern[0] == '~');
}

bool has_magic(std::string_view pattern) { return pattern.find_first_of("*?[") != std::string_view::npos; }

// The matches of one folder through its listing: names as glob matches them
// (a leading '.' only by a leading '.'), a '*' pattern also taking the dot
// names its ".pattern" form matches.
void match_listing(std::string_view pattern, std::vector<Match> &plain,
  std::vector<Match> &dotted, std::vector<Match> &found_plain, std::vector<Match> &found_dotted)
{
  const std::string own(pattern);
  const std::string dot_form = pattern[0] == '*' ? "." + own : std::string();
  for (Match &m : plain)
    if (fnmatch(own.c_str(), m.name.c_str(), FNM_PERIOD) == 0)
      found_plain.push_back(m);
  for (Match &m : dotted)
  {
    if (fnmatch(own.c_str(), m.name.c_str(), FNM_PERIOD) == 0)
      found_plain.push_back(m);
    else if (!dot_form.empty() && fnmatch(dot_form.c_str(), m.name.c_str(), FNM_PERIOD) == 0)
      found_dotted.push_back(m);
  }
}

void find_in(const FindArgs &a, const KavPath &folder, bool recursive, KavPathSet *visited)
{
  std::vector<Match> plain, dotted;
  if (a.viaGlob || !listing_answers(folder, a.pattern) || (!recursive && !has_magic(a.pattern)))
  {
    // glob's '*' skips names that start with '.'.
    plain = expand(glob_text(folder, a.pattern));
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
  }
  else
  {
    // One read of the folder serves the matches and the descent.
    list_found_folder(folder, plain, dotted);
    if (a.pattern == "*")
    {
      for (Match &m : plain)
        take_match(a, m);
      for (Match &m : dotted)
        take_match(a, m);
    }
    else
    {
      // A pattern without pattern characters names one entry: glob looks
      // it up directly (found even in a folder that cannot be listed).
      std::vector<Match> found_plain, found_dotted;
      if (has_magic(a.pattern))
        match_listing(a.pattern, plain, dotted, found_plain, found_dotted);
      else
        found_plain = expand(glob_text(folder, a.pattern));
      for (Match &m : found_plain)
        take_match(a, m);
      for (Match &m : found_dotted)
        take_match(a, m);
    }
    if (!recursive)
      return;
  }
  KavPathSet fresh;
  KavPathSet &seen = visited ? *visited : fresh;
  for (Match &m : plain)
    descend(a, m, seen);
  for (Match &m : dotted)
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

namespace
{
void find_with(KavPathSet &result, const KavPath &folder, std::string_view pattern, const KavPathSet &exclusions,
  uint32_t include_mask, uint32_t exclude_mask, bool recursive, KavPathSet *visited, bool via_glob)
{
  constexpr uint32_t type_bits = S_IFMT;
  const bool type_masks = (include_mask == KAV_MODE_ALL || (include_mask & ~type_bits) == 0) &&
                          (exclude_mask & ~type_bits) == 0;
  const FindArgs args{result, pattern, exclusions, include_mask, exclude_mask, type_masks, via_glob};
  find_in(args, folder, recursive, visited);
}
} // namespace

void kav_find(KavPathSet &result, const KavPath &folder, std::string_view pattern, const KavPathSet &exclusions,
  uint32_t include_mask, uint32_t exclude_mask, bool recursive, KavPathSet *visited)
{
  find_with(result, folder, pattern, exclusions, include_mask, exclude_mask, recursive, visited, false);
}

void kav_find_via_glob(KavPathSet &result, const KavPath &folder, std::string_view pattern,
  const KavPathSet &exclusions, uint32_t include_mask, uint32_t exclude_mask, bool recursive, KavPathSet *visited)
{
  find_with(result, folder, pattern, exclusions, include_mask, exclude_mask, recursive, visited, true);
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
