#pragma once
// Writes below a root folder that never leave it on disk. A name that came
// from outside (manifest, archive entry, script, settings) is walked from the
// root one component at a time with openat and O_NOFOLLOW, so no symbolic
// link met on the way is followed, whatever the folder holds:
// - a link where a folder of the name should be fails the call (errno ELOOP)
//   and logs "Link in the way: <root>/<name up to the link>";
// - a link where the file being written should be is removed (its target is
//   left as it is) and a regular file made in its place, logged as a warning;
// - missing folders are made with mkdirat where the call says so.
// The root itself is opened as given (it is the caller's own folder) and,
// where folders are made, made when missing as an ordinary path. Names
// are relative, '/' or '\' separated; empty and "." components are skipped;
// an empty name, an absolute name or a ".." component is refused (EINVAL).
// Every call answers -1/false with errno set on failure. Reads may follow
// links and do not need these calls.
#include <sys/types.h>

// Opens `name` below `root` for writing: `flags` as for open(2) (O_WRONLY or
// O_RDWR, optionally O_CREAT, O_TRUNC, O_EXCL, O_APPEND; O_NOFOLLOW and
// O_CLOEXEC are added). With O_CREAT missing folders (and the root) are made,
// unless `make_folders` is false: then a missing folder fails the call
// (ENOENT), as open(2) would. The descriptor is the caller's to close.
int rooted_open(const char *root, const char *name, int flags, mode_t mode = 0666, bool make_folders = true);

// Makes every missing folder of `name` below `root` (the whole name is a
// folder path).
bool rooted_make_folders(const char *root, const char *name);
// Makes the root itself when missing (as the calls above make it); true
// when it is a folder now.
bool rooted_make_root(const char *root);

// Renames `from_name` below `from_root` to `to_name` below `to_root` (the
// roots may be the same), making the target's missing folders. A link at
// either end is renamed or replaced itself, never its target.
bool rooted_rename(const char *from_root, const char *from_name, const char *to_root, const char *to_name);

// Removes the file (or link, never its target) `name` below `root`; with
// `folder` an empty folder instead. A missing entry is a failure (ENOENT).
bool rooted_remove(const char *root, const char *name, bool folder = false);

// The part of the full `path` below `root` (a pointer into `path`), for
// callers that joined the two earlier; null when `path` does not start with
// `root` followed by a separator, or nothing follows it.
const char *rooted_name(const char *root, const char *path);

#include <string>
#include <vector>

// An entry below a root reached by the walk, for operations that take a
// path (tree erase, copies, committed saves): the folder holding the last
// component stays open, and `path()` names the entry through that open
// folder ("/proc/self/fd/<n>/<leaf>"), so no link above the entry can be
// followed while the target is held. The entry itself may be a link: the
// caller decides (the tree functions never follow one).
class RootedTarget
{
public:
  RootedTarget() = default;
  ~RootedTarget();
  RootedTarget(const RootedTarget &) = delete;
  RootedTarget &operator=(const RootedTarget &) = delete;

  // Walks to the folder holding `name` below `root`, making missing folders
  // when asked; false with errno set (as the calls above).
  bool open(const char *root, const char *name, bool make_folders);
  const char *path() const { return entryPath.c_str(); }
  const char *leaf() const { return leafName.c_str(); }
  int folder() const { return folderFd; }
  // Whether the entry is a link (not followed).
  bool isLink() const;

private:
  int folderFd = -1;
  std::string leafName, entryPath;
};

// The folders names from scripts may be written below (the launcher's file
// workers' roots: bundle, game folders, log and temporary folders). None
// at start, so every such write is refused until the owner sets them. Set
// and read on the main thread.
void set_script_write_roots(std::vector<std::string> roots);
const std::vector<std::string> &get_script_write_roots();
// The owner's list of roots, asked again before each write is placed, so a
// root that appears later (a new game folder) counts at once. Null: the
// list last set stands.
using ScriptWriteRootsSource = std::vector<std::string> (*)();
void set_script_write_roots_source(ScriptWriteRootsSource source);

// Where a script's name lands for writing: an absolute name as it is, a
// "%mount/" name in its mount's folder, a relative name under the first
// base path holding it (else the first base path). Answers the root (one of
// the write roots) and the name below it; a name outside every root, with a
// ".." component or a NUL byte among its `length` bytes, or the root itself
// is refused, logged as "Write outside the launcher's folders refused: %s".
bool find_script_write_target(const char *path, size_t length, std::string &root, std::string &name);
// A script's name that is one of the write roots itself (a game folder the
// user chose, not made yet): made when missing, its parents as ordinary
// folders as the walk makes a root; true when it is such a root and a
// folder now. False, silently, for any other name, which goes through
// find_script_write_target as ever (a root is never removed).
bool make_script_write_root(const char *path, size_t length);
