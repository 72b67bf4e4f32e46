#pragma once
// The roots a script name may lie under, and the one way a name from a
// script is put under its root. A root is written as a prefix of the names
// inside it:
// - "%name/" for a named mount;
// - "" for names relative to the base paths (or to the current folder while
//   there are none);
// - an absolute folder ending in '/': a base path, a named mount's folder or
//   a pack's mount folder (as given or under an absolute base path), each
//   also in its real-path form.
#include <string>
#include <string_view>

// The root `name` lies under; false when it lies under none (an absolute name
// outside every root, or a "scheme://" name). Of several absolute roots the
// widest wins, so ".." may climb as far as the file system's own roots.
bool find_script_root(const char *name, std::string &root);

// `root` + `rest` simplified, into `out`; false (and `out` empty) when the
// rest climbs above the root, is absolute, names a mount or a scheme, holds
// a NUL byte or does not fit a path buffer.
bool join_in_script_root(const std::string &root, std::string rest, std::string &out);

// False when the disk file a read of `name` would open lies, by its real
// path, outside the real paths of the folders `root` stands for (a link
// leading out of the root). True when no disk file answers `name`.
bool disk_file_stays_in_root(const std::string &root, const char *name);
