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
