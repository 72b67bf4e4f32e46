// KavdProject::Uninstall: deletes every file the manifest lists, with the
// members unpacked from its archives, then the folders left empty, deepest
// first. Files that cannot be deleted come back as a failed check.
#include <kav/kavdActions.h>

#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>

#include <sys/stat.h>

namespace
{
bool entry_exists(const KavPath &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct ListedFile
{
  KavPath path;
  bool archive;
  int32_t kind;
};
} // namespace

KavdProject::Uninstall::Uninstall(KavdProject *owner)
  : Download(owner, "Files download", true), failures(new KavdStrings())
{
}

KavdProject::Uninstall::~Uninstall()
{
  kav_release_strings(failures);
}

void KavdProject::Uninstall::removeListed(const KavPath &path, const std::string &listed)
{
  // A folder on the way that is a link would take the removal outside.
  if (!kavd_inside_without_links(project->gameFolder, path))
  {
    kav_log_printf("Unsafe path %s", path.c_str());
    failures->strings.push_back(listed);
    return;
  }
  if (kav_delete_file(path))
    kav_log_printf("Removed file %s", path.c_str());
  else
    failures->strings.push_back(listed);
}

void KavdProject::Uninstall::run()
{
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->notifyProgress(0);
  std::vector<ListedFile> files;
  {
    std::lock_guard<KavMutex> g(project->lock);
    for (const KavpFile &file : project->manifest.files)
      files.push_back({file.path, file.isZipSection != 0, file.kind});
  }
  const KavPath &game = project->gameFolder;
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (stopEvent.isSet())
    {
      stopped();
      return;
    }
    KavPath path;
    if (!kavd_join_inside(game, files[i].path.str(), path))
      kav_log_printf("Unsafe path %s", files[i].path.c_str());
    else
    {
      for (const KavPath &folder : path.parent().ancestors())
        if (game.isAncestorOf(folder.str()))
          folders.insert(folder);
      if (entry_exists(path))
      {
        if (files[i].archive && kavd_inside_without_links(game, path))
          processArchive(path, uint32_t(files[i].kind));
        removeListed(path, files[i].path.str());
      }
    }
    project->notifyProgress(float(i) * 100.0f / float(files.size()));
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (!kavd_inside_without_links(game, *it) || !kav_delete_folder(*it))
      kav_log_printf("Couldn't remove folder %s", it->c_str());
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->notifyProgress(100);
  if (failures->strings.empty())
    project->notifyUninstallDone();
  else
  {
    project->notifyCheckDone(failures);
    failures = nullptr;
  }
  project->resetState();
}

bool KavdProject::Uninstall::processArchiveEntry(zip_file *, const KavPath &target, const struct zip_stat &,
  uint32_t)
{
  const KavPath &game = project->gameFolder;
  // The application may have redirected the member: only members inside
  // the game folder are removed.
  if (!kavd_inside_without_links(game, target))
  {
    kav_log_printf("Unsafe path %s", target.c_str());
    return true;
  }
  if (!entry_exists(target))
  {
    kav_log_printf("File %s already gone", target.c_str());
    return true;
  }
  if (kav_delete_file(target))
    kav_log_printf("Removed file %s", target.c_str());
  else
    failures->strings.push_back(target.relativeTo(game).str());
  return true;
}
