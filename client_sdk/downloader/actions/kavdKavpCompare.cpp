// KavdProject::KavpCompare (".kavp diff"): compares the manifest with the
// previous one, moves each file whose content now lives under another path
// so the download need not fetch it again, then reports the files that
// still differ from the manifest. A stopped comparison ends silently.
#include <kav/kavdActions.h>

#include <kav/kavEncoding.h>
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>

#include <map>

KavdProject::KavpCompare::KavpCompare(KavdProject *owner) : Action(owner, ".kavp diff") {}

KavdProject::KavpCompare::~KavpCompare() = default;

namespace
{
// Moves `source` over `target` inside the game folder; both were joined
// inside it, and neither may pass through a link on the way.
bool move_inside(const KavPath &game, const KavPath &source, const KavPath &target)
{
  if (!kavd_inside_without_links(game, source) || !kavd_inside_without_links(game, target))
    return false;
  // Folders the move creates must not be links either: made one by one.
  if (!kav_is_folder(target.parent()) && !kav_create_folders(target.parent()))
    return false;
  return kavd_inside_without_links(game, target) && kav_move_file(source, target, false);
}
} // namespace

void KavdProject::KavpCompare::run()
{
  KavpManifest previous;
  KavdBits changed;
  if (!markChangedFiles(changed, &previous))
  {
    if (!stopEvent.isSet())
      project->notifyChangedFiles(nullptr);
    return;
  }
  const KavPath &game = project->gameFolder;
  // The action thread is the only writer of the manifest while it runs.
  const std::vector<KavpFile> &files = project->manifest.files;
  bool tolerant;
  {
    std::lock_guard<KavMutex> g(project->lock);
    tolerant = project->timeTolerant != 0;
  }
  std::map<std::string, size_t> hashIndex;
  for (size_t i = 0; i < previous.files.size(); ++i)
    hashIndex[previous.files[i].hash] = i;
  std::set<std::string> currentHashes;
  for (const KavpFile &file : files)
    currentHashes.insert(file.hash);
  if (stopEvent.isSet())
    return;

  uint32_t movedCount = 0;
  uint64_t movedBytes = 0;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!changed.test(i))
      continue;
    const auto found = hashIndex.find(files[i].hash);
    if (found == hashIndex.end())
      continue;
    const KavpFile &old = previous.files[found->second];
    if (old.path == files[i].path)
      continue;
    KavPath source, target;
    if (!kavd_join_inside(game, old.path.str(), source) || !kavd_join_inside(game, files[i].path.str(), target))
      continue;
    if (!kav_path_exists(source))
      continue;
    const bool sameTime = kavd_times_match(old.mtime, kav_file_time(source), tolerant);
    if (move_inside(game, source, target))
    {
      kav_log_printf("%s renamed to %s", source.c_str(), target.c_str());
      if (sameTime)
        kavd_set_file_time(target, files[i].mtime, tolerant);
      changed.clear(i);
      ++movedCount;
      const int64_t size = kav_file_size(target);
      if (size > 0)
        movedBytes += uint64_t(size);
    }
    else
      kav_log_printf("Couldn't rename file %s to %s", source.c_str(), target.c_str());
    if (stopEvent.isSet())
      return;
  }
  if (movedCount)
    kav_log_printf("Moved %s of %u files", kav_format_size(int64_t(movedBytes), "GB", "MB", "KB", "B").c_str(),
      movedCount);

  KavPathSet changedList;
  std::map<KavPath, int64_t> previousTimes;
  for (const KavpFile &file : previous.files)
    previousTimes.emplace(file.path, file.mtime);
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!selection.test(i))
      continue;
    if (stopEvent.isSet())
      return;
    if (changed.test(i))
    {
      changedList.insert(files[i].path);
      continue;
    }
    KavPath path;
    if (!kavd_join_inside(game, files[i].path.str(), path))
      continue;
    const int64_t size = kav_file_size(path);
    if (size < 0 || size != files[i].size)
    {
      changedList.insert(files[i].path);
      continue;
    }
    if (stopEvent.isSet())
      return;
    const int64_t time = kav_file_time(path);
    if (kavd_times_match(files[i].mtime, time, tolerant))
      continue;
    // A file as the previous manifest left it is not changed.
    const auto old = previousTimes.find(files[i].path);
    if (old == previousTimes.end() || !kavd_times_match(old->second, time, tolerant))
      changedList.insert(files[i].path);
  }
  if (stopEvent.isSet())
    return;
  for (const KavpFile &file : previous.files)
  {
    KavPath path;
    if (!currentHashes.count(file.hash) && kavd_join_inside(game, file.path.str(), path) && kav_path_exists(path))
      changedList.insert(file.path);
  }
  KavdStrings *list = new KavdStrings();
  for (const KavPath &path : changedList)
    list->strings.push_back(path.str());
  project->notifyChangedFiles(list);
}
