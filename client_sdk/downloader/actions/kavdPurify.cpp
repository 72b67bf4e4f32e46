// KavdProject::Purify: deletes the files of the game folder that the package
// does not own. The full clean deletes everything not kept; the mask clean
// only what a cleanup mask selects and no ignore mask does. The walks never
// descend a link: a link is deleted itself when it is not kept.
#include <kav/kavdActions.h>

#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>

namespace
{
// Works out which paths to spare, lists the game folder and deletes the rest, or only what the
// masks pick. run takes the mask clean when cleanupMasks holds something and the full clean
// otherwise. Both take the package's files from selected_files and open the archives among them,
// so that processArchiveEntry adds the members to keepFiles before anything is deleted. The cleans
// return early once stopEvent is set; run then tells a stop from a finish and reports the paths
// that failed.
struct SelectedFile
{
  KavPath path;
  bool special;
  int32_t kind;
};

std::vector<std::string> as_vector(const std::set<std::string> &masks)
{
  return std::vector<std::string>(masks.begin(), masks.end());
}
} // namespace

KavdProject::Purify::Purify(KavdProject *owner, const std::vector<std::string> &names) : Action(owner, "Purify")
{
  for (const std::string &name : names)
  {
    const KavPath path(name);
    // A relative name counts from the game folder: d1/d2/keep.txt spares that file there and,
    // through keep, the folders d1/d2 and d1.
    keep(path.isAbsolute() ? path : project->gameFolder / name);
  }
  keepFiles.insert(manifestPath(""));
  keepFiles.insert(manifestPath("_old"));
}

KavdProject::Purify::Purify(KavdProject *owner, const std::vector<std::string> &cleanup,
  const std::vector<std::string> &ignore)
  : Action(owner, "PurifyEx"), cleanupMasks(cleanup.begin(), cleanup.end()), ignoreMasks(ignore.begin(), ignore.end())
{
  const KavPath &game = project->gameFolder;
  for (const std::string &mask : cleanupMasks)
    for (const char *suffix : {"", "_old"})
      if (manifestPath(suffix).matches(game / mask))
        ignoreMasks.insert(project->name + suffix + ".kavp");
  ignoreMasks.insert(kav_module_path().relativeTo(game).str());
}

KavdProject::Purify::~Purify() = default;

KavPath KavdProject::Purify::manifestPath(const char *suffix) const
{
  return project->gameFolder / (project->name + suffix + ".kavp");
}

void KavdProject::Purify::keep(const KavPath &path)
{
  keepFiles.insert(path);
  for (const KavPath &folder : path.parent().ancestors())
    keepFolders.insert(folder);
}

bool KavdProject::Purify::processArchiveEntry(zip_file *, const KavPath &target, const struct zip_stat &, uint32_t)
{
  keep(target);
  return true;
}

void KavdProject::Purify::run()
{
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->notifyProgress(0);
  KavdStrings *failed = new KavdStrings();
  if (!cleanupMasks.empty())
    maskClean(*failed);
  else
    fullClean(*failed);
  // The file loops end below 100, so a completed clean reports it here. stopEvent is read again
  // afterwards, as a stop may arrive meanwhile.
  if (!stopEvent.isSet())
    project->notifyProgress(100);
  if (stopEvent.isSet())
    stopped();
  else
  {
    if (failed->strings.empty())
      project->notifyPurifyDone();
    else
    {
      project->notifyCheckDone(failed);
      // The list has been handed over; clearing the pointer keeps the release below from touching
      // it.
      failed = nullptr;
    }
    project->resetState();
  }
  kav_release_strings(failed);
}

namespace
{
// The selected manifest files, joined inside the game folder.
std::vector<SelectedFile> selected_files(KavdProject &project, const KavdBits &selection)
{
  std::vector<SelectedFile> out;
  // The lock covers only this copy; archives are read and files deleted later from the copied
  // entries, without holding it.
  std::lock_guard<KavMutex> g(project.lock);
  const std::vector<KavpFile> &files = project.manifest.files;
  for (size_t i = 0; i < files.size(); ++i)
  {
    KavPath path;
    if (selection.test(i) && kavd_join_inside(project.gameFolder, files[i].path.str(), path))
      out.push_back({path, files[i].isZipSection != 0 || files[i].kind != KAVD_KIND_PLAIN, files[i].kind});
  }
  return out;
}
} // namespace

bool KavdProject::Purify::keepArchiveMembers()
{
  for (const SelectedFile &file : selected_files(*project, selection))
    if (file.special)
    {
      if (stopEvent.isSet())
        return false;
      processArchive(file.path, uint32_t(file.kind));
    }
  // A stop raised during the last archive is caught here, so the caller does not delete with a
  // keep set that may lack members.
  return !stopEvent.isSet();
}

void KavdProject::Purify::fullClean(KavdStrings &failed)
{
  const KavPath &game = project->gameFolder;
  KavPathSet files, folders;
  kavd_list_tree(game, files, folders);
  if (stopEvent.isSet() || !keepArchiveMembers())
    return;
  // Copied only after keepArchiveMembers, which fills keepFiles; an earlier copy would lack the
  // members and they would be deleted.
  KavPathSet keepSet = keepFiles;
  KavPathSet keepDirs = keepFolders;
  // The mask constructor does not put the manifests into keepFiles, so a full clean reached
  // through it needs them here; for the list form this changes nothing.
  keepSet.insert(manifestPath(""));
  keepSet.insert(manifestPath("_old"));
  KavPath requests;
  {
    std::lock_guard<KavMutex> g(project->lock);
    requests = project->packRequestFolder;
  }
  if (!requests.empty())
    for (const KavPath &file : kav_find_files(requests, "*", false))
      if (file.fileNameMatches("*.rq2") || file.fileNameMatches("*.rqp") || file.fileNameMatches("*.ver"))
        keepSet.insert(file);
  for (const SelectedFile &file : selected_files(*project, selection))
  {
    keepSet.insert(file.path);
    for (const KavPath &folder : file.path.parent().ancestors())
      keepDirs.insert(folder);
  }
  if (stopEvent.isSet())
    return;
  size_t examined = 0;
  for (const KavPath &file : files)
  {
    if (stopEvent.isSet())
      return;
    // examined is read before it grows, so four files report 0, 25, 50 and 75; an empty set does
    // not reach the division.
    project->notifyProgress(float(examined++) * 100.0f / float(files.size()));
    if (keepSet.count(file))
      continue;
    kav_log_printf("File to clean: %s", file.c_str());
    if (!kavd_remove_file(file, false))
      failed.strings.push_back(file.str());
  }
  // In reverse order a folder comes after those inside it, so stray/deeper goes before stray. One
  // that still holds a file is not deleted, which is logged and not counted as a failure.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    if (keepDirs.count(*it))
      continue;
    if (stopEvent.isSet())
      return;
    kav_log_printf("Folder to clean: %s", it->c_str());
    if (!kav_delete_folder(*it))
      kav_log_printf("Couldn't remove folder %s", it->c_str());
  }
}

// Returns paths relative to the game folder, the form the masks are matched in; an ignore mask
// wins over a cleanup mask. Each call lists the tree afresh, so the folder pass sees the state
// after the file deletions.
KavPathSet KavdProject::Purify::collectMatching(bool wantFolders)
{
  const KavPath &game = project->gameFolder;
  KavPathSet files, folders;
  kavd_list_tree(game, files, folders);
  const std::vector<std::string> cleanup = as_vector(cleanupMasks);
  const std::vector<std::string> ignore = as_vector(ignoreMasks);
  KavPathSet out;
  for (const KavPath &path : wantFolders ? folders : files)
  {
    const KavPath relative = path.relativeTo(game);
    if (kavd_path_matches_any(relative, cleanup) && !kavd_path_matches_any(relative, ignore))
      out.insert(relative);
  }
  return out;
}

void KavdProject::Purify::maskClean(KavdStrings &failed)
{
  const KavPath &game = project->gameFolder;
  KavPathSet candidates = collectMatching(false);
  kav_log_printf("Found %zu purify candidates", candidates.size());
  // From here keepFiles collects the archive members of this run, which are then struck from the
  // candidates.
  keepFiles.clear();
  for (const SelectedFile &file : selected_files(*project, selection))
  {
    candidates.erase(file.path.relativeTo(game));
    if (file.special)
    {
      if (stopEvent.isSet())
        return;
      processArchive(file.path, uint32_t(file.kind));
    }
  }
  for (const KavPath &member : keepFiles)
    candidates.erase(member.relativeTo(game));
  if (stopEvent.isSet())
    return;
  keepFiles.clear();
  if (candidates.empty())
    kav_log_printf("Nothing to delete");
  else
    kav_log_printf("Will delete %zu files", candidates.size());
  size_t examined = 0;
  for (const KavPath &candidate : candidates)
  {
    if (stopEvent.isSet())
      return;
    project->notifyProgress(float(examined++) * 100.0f / float(candidates.size()));
    if (!kavd_remove_file(game / candidate.str(), true))
      failed.strings.push_back((game / candidate.str()).str());
  }
  const KavPathSet dirs = collectMatching(true);
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
  {
    if (stopEvent.isSet())
      return;
    const KavPath folder = game / it->str();
    // Tested at the moment of the visit, so a folder whose last subfolder was just removed
    // qualifies. Folders with content are passed over, so a deletion that fails below does count
    // as a failure, unlike in the full clean.
    if (!kav_folder_is_empty(folder))
      continue;
    if (kav_delete_folder(folder))
      kav_log_printf("Removed empty folder %s", it->c_str());
    else
    {
      kav_log_printf("Couldn't remove folder %s", folder.c_str());
      failed.strings.push_back(folder.str());
    }
  }
}
