#pragma once
// The mount registry of resource packs. Up to 64 packs are mounted, each
// optionally under a mount folder, and searched in slot order; the first
// pack holding a name wins. Names are looked up lower-cased, so lookups
// ignore case.
//
// A successful lookup (data not null) leaves one read hold on the registry:
// the pack cannot be unmounted until the caller gives the hold back with
// release_vromfs_lookup. A miss leaves no hold.
#include <osApiWrappers/tarsVromfsDump.h>

#include <stdint.h>
#include <type_traits>

class ReentrantRWLock;

constexpr int TARS_MAX_VROMFS = 64;
constexpr int TARS_MAX_VROMFS_STRIP_PREFIXES = 16;
constexpr int TARS_VROMFS_PREFIX_POOL_SIZE = 1024;

// `mount_dir` stays the caller's: it is simplified and lower-cased in place,
// kept until the pack is unmounted and handed back then. A full table
// ignores the call; `first` puts the pack ahead of every mounted one.
void add_vromfs(VromfsDump *pack, bool first = false, char *mount_dir = nullptr);
// The pack's mount folder, or null when it was not mounted.
char *remove_vromfs(VromfsDump *pack);
// The pack that was in `slot` (and is now replaced), or null for an empty
// slot, a slot above 63 or a null pack.
VromfsDump *replace_vromfs(unsigned slot, VromfsDump *pack);
char *get_vromfs_mount_dir(VromfsDump *pack);
// The previous folder, or null when the pack is not mounted.
char *set_vromfs_mount_dir(VromfsDump *pack, char *mount_dir);
// "a/;b/": up to 16 lower-case prefixes, one of which (the first that
// matches) is cut from a name before it is searched in the pack.
bool set_vromfs_strip_prefixes(VromfsDump *pack, const char *prefixes);
// The slot array and the number of mounted packs; read without a hold.
VromfsDump *const *get_mounted_vromfs_list(int &count);

// A name in the mounted packs, without the base paths. Files of file-backed
// packs are found only when `pack_out` is given (their data is an offset).
VromfsFileData vromfs_get_file_data(const char *path, VromfsDump **pack_out = nullptr);
// As vromfs_get_file_data, trying the name under every flagged base path
// first.
VromfsFileData vromfs_find_file_data(const char *path, VromfsDump **pack_out = nullptr);
void release_vromfs_lookup(VromfsFileData data);

// Calls `visit(ctx, pack, mount_dir, mount_dir_len)` for every mounted pack
// in slot order, under one read hold. `mount_dir` is null without a folder.
using vromfs_visit_t = void (*)(void *ctx, VromfsDump *pack, const char *mount_dir, uint32_t mount_dir_len);
void for_each_mounted_vromfs(vromfs_visit_t visit, void *ctx);

template <typename F>
void for_each_mounted_vromfs(F &&f)
{
  for_each_mounted_vromfs(
    [](void *ctx, VromfsDump *pack, const char *dir, uint32_t len) { (*static_cast<std::remove_reference_t<F> *>(ctx))(pack, dir, len); },
    &f);
}

// Called under the write hold with every pack remove_vromfs or
// replace_vromfs takes out; lookups made inside it do not block.
using vromfs_unmount_hook_t = void (*)(VromfsDump *pack);
extern vromfs_unmount_hook_t vromfs_unmount_hook;

// The registry's lock, for tables of other subsystems that must change
// together with the mounts.
ReentrantRWLock &vromfs_get_lock();
