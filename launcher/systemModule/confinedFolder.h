#pragma once
// A folder a script named for a file worker, placed below one of the
// launcher's file roots (the same roots and rule as every other script
// write), and what lies in it, listed without entering a link.
#include <cstdint>
#include <string>
#include <vector>

namespace launchersystem
{
struct ConfinedFolder
{
  // One of the script file roots, and the folder's name below it ("" for
  // the root itself).
  std::string root, name;

  std::string path() const { return name.empty() ? root : root + "/" + name; }
  // A name below the folder as a name below the root.
  std::string below(const std::string &relative) const
  {
    return name.empty() ? relative : name + "/" + relative;
  }
};

// Script thread (the roots are read there). False when the path lies
// outside every root or names one through "..": logged as a refusal.
bool confine_folder(const char *path, ConfinedFolder &out);

struct FolderEntry
{
  // Below the listed folder, '/'-separated, the names as on disk.
  std::string relative;
  bool folder = false;
  // A symbolic link: listed as itself, never entered or read through.
  bool link = false;
  bool regular = false;
  int64_t size = 0;
  int64_t mtime = 0;
  uint64_t device = 0, inode = 0;
};

// Everything below the folder, reached from the root one component at a
// time without following a link; false (errno set) when the folder itself
// cannot be opened as a folder (missing, a file, a link). Ascending
// case-insensitive path order.
bool list_confined_folder(const ConfinedFolder &folder, std::vector<FolderEntry> &entries);
} // namespace launchersystem
