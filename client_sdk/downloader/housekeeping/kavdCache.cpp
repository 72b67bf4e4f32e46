// The contents cache: files moved out of the game folder during a download
// and back, under the same relative path.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>

#include <osApiWrappers/tarsRootedFiles.h>

#include <cerrno>

namespace
{
// Both ends of a move between game folder and cache; false (logged) when
// the relative path would leave either folder.
bool join_both(const KavPath &first, const KavPath &second, const KavPath &relative, KavPath &a, KavPath &b)
{
  if (kavd_join_inside(first, relative.str(), a) && kavd_join_inside(second, relative.str(), b))
    return true;
  kav_log_printf("Unsafe path %s", relative.c_str());
  return false;
}

// Replaces the file `relative` below `toRoot` (`to`) with the one below
// `fromRoot` (`from`), folders made as needed, through the engine's walk: a
// link in either folder is moved or replaced itself, never followed.
bool replace_with(const KavPath &fromRoot, const KavPath &toRoot, const KavPath &relative, const KavPath &from,
  const KavPath &to)
{
  if (rooted_rename(fromRoot.c_str(), relative.c_str(), toRoot.c_str(), relative.c_str()))
    return true;
  kav_log_printf("Couldn't rename %s to %s, error %d", from.c_str(), to.c_str(), errno);
  return false;
}
} // namespace

bool kavd_cache_push(const KavPath &gameFolder, const KavPath &cacheFolder, const KavPath &relative, bool &pushed)
{
  pushed = false;
  KavPath source, target;
  if (!join_both(gameFolder, cacheFolder, relative, source, target))
    return false;
  if (!kav_path_exists(source))
    return true;
  const int64_t time = kav_file_time(source);
  if (!replace_with(gameFolder, cacheFolder, relative, source, target))
    return false;
  pushed = true;
  kav_set_file_time(target, time);
  kav_log_printf(".kavp cache push %s to %s", source.c_str(), target.c_str());
  return true;
}

bool kavd_cache_push(const KavPath &gameFolder, const KavPath &cacheFolder, const KavPath &relative)
{
  bool pushed = false;
  return kavd_cache_push(gameFolder, cacheFolder, relative, pushed);
}

bool kavd_cache_pop(const KavPath &gameFolder, const KavPath &cacheFolder, const KavPath &relative, int64_t time,
  bool tolerant)
{
  KavPath source, target;
  if (!join_both(cacheFolder, gameFolder, relative, source, target))
    return false;
  if (kav_path_exists(source))
  {
    if (!replace_with(cacheFolder, gameFolder, relative, source, target))
      return false;
    kav_log_printf(".kavp cache pop %s to %s", source.c_str(), target.c_str());
    if (time > 0)
      kavd_set_file_time(target, time, tolerant);
    return true;
  }
  if (time > 0 && kav_path_exists(target) && !kavd_times_match(time, kav_file_time(target), tolerant))
    kavd_set_file_time(target, time, tolerant);
  return true;
}

KavPath kavd_resolve_path(const KavPath &gameFolder, const KavPath &cacheFolder, const KavPath &relative,
  bool *inCache)
{
  if (inCache)
    *inCache = false;
  KavPath path;
  if (!kavd_join_inside(gameFolder, relative.str(), path))
  {
    kav_log_printf("Unsafe path %s", relative.c_str());
    return KavPath();
  }
  if (cacheFolder.empty() || kav_path_exists(path))
    return path;
  KavPath cached;
  if (!kavd_join_inside(cacheFolder, relative.str(), cached))
    return KavPath();
  if (inCache)
    *inCache = true;
  return cached;
}
