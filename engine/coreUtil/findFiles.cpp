// Recursive collection of file names by suffix.
#include <util/tarsFindFiles.h>

#include <debug/tarsLog.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsFindFile.h>
#include <osApiWrappers/tarsVromfs.h>
#include <util/tarsStrCase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Each entry is its own copy from string_allocator, so whoever drops one has to free it there. An
// empty name goes in as a null pointer, which compare_names reads as an empty text.
void add_name(tars::Vector<char *> &list, const std::string &name)
{
  list.push_back(name.empty() ? nullptr : str_dup(name.c_str(), string_allocator));
}

// "." and ".." have to be here: without them search_disk would walk into the same folder or its
// parent again and again. The compare ignores case, so "CVS" is skipped too.
bool skipped_folder(const char *name)
{
  for (const char *s : {"cvs", ".svn", ".git", ".", ".."})
    if (str_icmp(name, s) == 0)
      return true;
  return false;
}

// Lists the matching files of this folder first, then calls itself for each subfolder. The search
// state is a local, so a nested call does not disturb the loop it came from.
void search_disk(tars::Vector<char *> &list, const std::string &folder, const std::string &suffix, bool recursive)
{
  // An empty folder must not get a slash, or the mask would name the file system root.
  const char *sep = folder.empty() ? "" : "/";
  const std::string shown = folder.empty() ? "." : folder;
  FindFileData fd;
  std::string mask = folder + sep + "*" + suffix;
  for (int ok = find_first_file(mask.c_str(), 0, &fd); ok; ok = find_next_file(&fd))
    add_name(list, shown + "/" + fd.name);
  find_close(&fd);
  if (!recursive)
    return;
  mask = folder + sep + "*";
  for (int ok = find_first_file(mask.c_str(), FF_ATTR_FOLDER, &fd); ok; ok = find_next_file(&fd))
    if ((fd.attr & FF_ATTR_FOLDER) && !skipped_folder(fd.name))
      search_disk(list, shown + "/" + fd.name, suffix, recursive);
  find_close(&fd);
}

// Pack names under `prefix` (simplified, lower case) ending in `suffix`,
// after `head` ("./" when the disk search shows its names so, for the
// current folder: a file in both sources is then one name).
void search_packs_under(tars::Vector<char *> &list, const char *prefix, const char *head, const std::string &suffix,
  bool recursive)
{
  for_each_mounted_vromfs([&](VromfsDump *pack, const char *mount_dir, uint32_t mount_len) {
    const char *part = prefix;
    if (mount_len)
    {
      // This return leaves out just the one pack. With mount "res/" and prefix "res/gui/", the
      // pack is searched for "gui/", since its names do not carry the mount.
      if (strncmp(prefix, mount_dir, mount_len) != 0)
        return;
      part += mount_len;
    }
    size_t part_len = strlen(part);
    // Names are sorted, so the ones under `part` are one run.
    auto first = std::lower_bound(pack->names.begin(), pack->names.end(), part,
      [](const char *name, const char *key) { return strcmp(name ? name : "", key) < 0; });
    for (auto it = first; it != pack->names.end(); ++it)
    {
      const char *name = *it;
      if (!name || strncmp(name, part, part_len) != 0)
        break;
      const char *rest = name + part_len;
      size_t rest_len = strlen(rest);
      if (!recursive && strchr(rest, '/'))
        continue;
      // The suffix is matched against the rest alone, so it cannot reach back into the folder
      // part.
      if (rest_len < suffix.size() || memcmp(rest + rest_len - suffix.size(), suffix.data(), suffix.size()) != 0)
        continue;
      add_name(list, head + std::string(mount_len ? mount_dir : "") + name);
    }
  });
}

void search_packs(tars::Vector<char *> &list, const std::string &folder, const std::string &suffix, bool recursive)
{
  // Pack names are matched byte by byte in lower case; the caller's suffix keeps its spelling for
  // the disk search.
  std::string lower_suffix = suffix;
  str_lower(lower_suffix.data());
  auto under_base = [&](const char *base) {
    char prefix[TARS_MAX_PATH];
    std::string joined = std::string(base) + (folder.empty() ? "." : folder) + "/";
    snprintf(prefix, sizeof(prefix), "%s", joined.c_str());
    simplify_path(prefix);
    str_lower(prefix);
    const bool current = (folder.empty() || folder == ".") && !*base;
    search_packs_under(list, prefix, current ? "./" : "", lower_suffix, recursive);
  };
  under_base("");
  for (int i = 0; const char *base = get_base_path(i); i++)
    if (*base && base_path_vromfs_flags[i])
      under_base(base);
}

int compare_names(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : ""); }

// Sorts the whole list, entries from before the call included, then packs it in place: out is the
// end of the kept part. From a, a, b the second a is freed, b moves to index 1 and the last slot
// is erased.
void sort_and_dedupe(tars::Vector<char *> &list)
{
  std::sort(list.begin(), list.end(), [](const char *a, const char *b) { return compare_names(a, b) < 0; });
  uint32_t out = 0;
  for (uint32_t i = 0; i < list.size(); i++)
    if (out && compare_names(list[out - 1], list[i]) == 0)
      string_allocator->free(list[i]);
    else
      list[out++] = list[i];
  list.erase(out, list.size() - out);
}
} // namespace

int find_files_in_folder(tars::Vector<char *> &list, const char *folder, const char *suffix, bool from_packs,
  bool from_disk, bool recursive)
{
  std::string suf = suffix ? suffix : "";
  // "*" and "*.*" both become an empty suffix, which puts no limit on how a name ends. "*.txt" is
  // cut to ".txt"; "*ab" keeps its star and is refused below.
  if (suf == "*" || suf == "*.*")
    suf.clear();
  else if (suf.size() > 2 && suf[0] == '*' && suf[1] == '.' && suf.find_first_of("*?", 1) == std::string::npos)
    suf.erase(0, 1);
  if (suf.find_first_of("*?") != std::string::npos)
  {
    logerr("%s: bad file_suffix_to_match=\"%s\", no wildcard matching allowed!", "find_files_in_folder", suf.c_str());
    return 0;
  }
  std::string dir = folder ? folder : "";
  if (!dir.empty() && dir[0] == '%' && named_mount_exists_for(dir.c_str()))
  {
    char mount[TARS_MAX_PATH];
    const char *rest = resolve_named_mount(dir.c_str(), mount);
    dir = std::string(mount) + rest;
  }
  uint32_t before = list.size();
  if (from_packs)
    search_packs(list, dir, suf, recursive);
  if (from_disk)
    search_disk(list, dir, suf, recursive);
  if (from_packs && from_disk)
    sort_and_dedupe(list);
  return int(list.size()) - int(before);
}
