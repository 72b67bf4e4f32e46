#pragma once
// Pattern search in folders, and tree removal.
#include <kav/kavPath.h>

#include <cstdint>
#include <set>
#include <string_view>

// Ordered by KavPath::operator< (letter case ignored).
using KavPathSet = std::set<KavPath>;

// Masks are tested against the whole mode word (type and permission bits).
constexpr uint32_t KAV_MODE_ALL = ~0u;
// The folder bit. Block devices and sockets share it in their type, so the
// masks count them as folders (the descent still enters real folders only).
constexpr uint32_t KAV_MODE_FOLDER = 0x4000;

// Adds to `result` the entries of `folder` that match the shell wildcard
// `pattern` (the folder's own text is taken literally), whose mode shares a
// bit with `include_mask` and none with `exclude_mask`, and that match no
// pattern in `exclusions`. A pattern starting with '*' also finds names
// starting with '.'. `recursive` descends into every sub-folder, following
// links; a folder or link target met twice is logged and not searched
// again. `visited` may be null (a fresh set is used).
void kav_find(KavPathSet &result, const KavPath &folder, std::string_view pattern, const KavPathSet &exclusions,
  uint32_t include_mask, uint32_t exclude_mask, bool recursive, KavPathSet *visited);

// Everything but folders.
KavPathSet kav_find_files(const KavPath &folder, std::string_view pattern, bool recursive);
KavPathSet kav_find_files(const KavPath &folder, std::string_view pattern, bool recursive,
  const KavPathSet &exclusions);
// Folders only.
KavPathSet kav_find_folders(const KavPath &folder, std::string_view pattern, bool recursive);
KavPathSet kav_find_folders(const KavPath &folder, std::string_view pattern, bool recursive,
  const KavPathSet &exclusions);
// Hidden entries count.
bool kav_folder_is_empty(const KavPath &folder);

// Deletes everything below `folder`, and `folder` itself unless
// `keep_root`: first every non-folder in ascending order, then every folder
// in descending order (children before parents), each success and failure
// logged. Acts on the exact names on disk (two names differing only in
// case are both removed) and never goes through a link: a link is removed
// as itself, what it points to stays. A failure does not stop the rest;
// the answer is true when nothing failed.
bool kav_remove_tree(const KavPath &folder, bool keep_root);
