#pragma once
// Base paths and named mounts. Relative names are tried under each base path
// in slot order (slot 0 upward, stopping at the first empty slot); a name
// may start with "%name/", standing for the folder registered under `name`.
// A candidate is built as base path, mount folder and rest ("%s%s%s").
//
// The list is changed only at start-up and by the pack registry under its
// write hold, so it has no lock of its own; the named mounts have one
// reader/writer lock.
#include <stdint.h>
#include <type_traits>

constexpr int TARS_MAX_BASE_PATHS = 64;
constexpr int TARS_BASE_PATH_POOL_SIZE = 4096;

// Adds a copy of `path` (a non-empty base path ends in '/') after the last
// used slot, or at slot 0 with `first`. False when null, already listed
// (case-insensitive), the list is full or the pool cannot take the copy.
bool add_base_path(const char *path, bool first = false);
// Takes out the first entry equal to `path`. The removed text stays readable
// until the next compaction of the pool; null when nothing matched.
const char *remove_base_path(const char *path);
void reset_base_paths();
void dump_base_paths();
// The first used slot at or after `index`, with `index` set past it; null and
// `index` 64 when there is none (an index above 63 stays as it is).
const char *next_base_path(unsigned &index);
// The base path of slot `index` or null; for loops that stop at the first gap.
const char *get_base_path(int index);

// One byte per slot: may a mounted pack hold files under this base path.
// Kept by the pack registry; read by every lookup that walks the base paths.
extern uint8_t base_path_vromfs_flags[TARS_MAX_BASE_PATHS];

// Name with or without a leading '%'; a null folder removes the mount. Names
// are up to 63 letters, digits and '_' (others are ignored). "." stores the
// empty folder; trailing separators are dropped.
void set_named_mount(const char *name, const char *folder);
// The folder of the mount named by the first `len` characters of `name` (the
// whole string when `len` < 0), or null. The text is the map's own and stays
// valid while that mount is neither changed nor removed.
const char *get_named_mount_path(const char *name, int len = -1);
bool named_mount_exists_for(const char *path);
// For "%name/rest": `folder` gets the mount's folder (TARS_MAX_PATH bytes)
// and the result is the rest, starting at its '/' (after it when the folder
// is empty). Other names give the empty folder and come back unchanged.
const char *resolve_named_mount(const char *path, char *folder);
// The name of a mount whose folder begins `path`, or null. The text is the
// map's own, as for get_named_mount_path.
const char *find_named_mount_by_path(const char *path);
// Calls `visit(ctx, name, folder)` for every named mount in name order under
// the mounts' read lock; the visitor must not change the mounts.
using named_mount_visit_t = void (*)(void *ctx, const char *name, const char *folder);
void for_each_named_mount(named_mount_visit_t visit, void *ctx);
template <typename F>
void for_each_named_mount(F &&f)
{
  for_each_named_mount(
    [](void *ctx, const char *name, const char *folder) { (*static_cast<std::remove_reference_t<F> *>(ctx))(name, folder); },
    &f);
}
void dump_named_mounts();

// Recomputes base_path_vromfs_flags: 0 for an empty slot, 1 for the empty
// base path and for one that begins a mounted pack's mount folder.
void update_base_path_vromfs_flags();
