#pragma once
// Bookkeeping files beside a project's manifest P and its two side folders:
//   P ".resume"            resume data (its content: the download issues)
//   P ".update"            pending-update list, a bencoded list of strings
//   <P without ext>"_old.kavp"   previous manifest; "." + seconds: backups
//   <folder>/.obsolete/    files the package no longer has, "name.<number>"
//   contents cache         a folder mirroring the game folder's relative
//                          paths; a file lies in one of the two
// Relative paths come from the manifest and are joined so that they cannot
// leave their folder.
#include <kav/kavPath.h>
#include <kav/kavStringList.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KavEvent;

KavPath kavd_resume_name(const KavPath &manifest);
KavPath kavd_update_name(const KavPath &manifest);
KavPath kavd_old_kavp_name(const KavPath &manifest);

bool kavd_update_list_exists(const KavPath &manifest);
// An empty list writes nothing and leaves an existing list file.
bool kavd_write_update_list(const KavPath &manifest, const KavdStrings &strings);
// Null when the file is missing or not bencode; the caller releases it.
KavdStrings *kavd_read_update_list(const KavPath &manifest);
// True when no list file remains.
bool kavd_remove_update_list(const KavPath &manifest);

// Stores new manifest bytes at P and keeps the one they replace as the
// previous manifest (an older previous one becomes a timestamped backup).
// The new bytes are complete and synced before anything is moved, so a
// failed write leaves P and the previous manifest as they were.
bool kavd_save_kavp(const KavPath &manifest, const std::vector<uint8_t> &bytes);
// Deletes the timestamped backups of the previous manifest, not the
// previous manifest itself.
void kavd_remove_old_kavp_backups(const KavPath &manifest);

// Moves a file or folder to folder/".obsolete"/<name>.<number>, a new number
// each time.
// Walks every entry below `root` (exact names on disk, no order), handing
// each to `visit` with whether it is a folder. Folders are entered without
// following links (O_NOFOLLOW), so a link is handed on as a non-folder and
// what it points to is never reached, even when a folder is swapped for a
// link after it was listed. Unreadable folders are skipped.
void kavd_walk_tree(const std::string &root, const std::function<void(std::string &&path, bool isFolder)> &visit);

bool kavd_move_to_obsolete(const KavPath &item, const KavPath &folder);
bool kavd_move_to_obsolete_as(const KavPath &item, const KavPath &folder, KavPath &newPath);
// Deletes every file below folder/".obsolete"; folders stay, links are
// deleted as themselves and never entered. Null `stop` never stops.
bool kavd_clear_obsolete(const KavPath &folder, KavEvent *stop);

// True also when the file did not exist.
bool kavd_remove_file(const KavPath &path, bool verbose);
// Some pattern matches the whole path or its last component (letter case
// ignored).
bool kavd_path_matches_any(const KavPath &path, const std::vector<std::string> &patterns);

// Moves game folder/relative into the cache (replacing a cached copy) and
// keeps its time. True with `pushed` false when there was nothing to move.
bool kavd_cache_push(const KavPath &gameFolder, const KavPath &cacheFolder, const KavPath &relative, bool &pushed);
bool kavd_cache_push(const KavPath &gameFolder, const KavPath &cacheFolder, const KavPath &relative);
// Moves the cached copy back into the game folder; without one, corrects the
// game copy's time when it does not match `time`.
bool kavd_cache_pop(const KavPath &gameFolder, const KavPath &cacheFolder, const KavPath &relative, int64_t time,
  bool tolerant);
// The game-folder path, or the cache's when a cache is set and the game copy
// is missing (then `inCache` is set). Empty when the relative path would
// leave the folder.
KavPath kavd_resolve_path(const KavPath &gameFolder, const KavPath &cacheFolder, const KavPath &relative,
  bool *inCache);
