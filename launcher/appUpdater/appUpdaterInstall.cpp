// Installing an update archive into a folder, with backups and rollback.
//
// The archive is checked whole before the target folder is touched: its
// signature, then every entry name (joined under the folder, never
// leaving it). Each write goes through the walk below the target folder,
// so no link inside it leads a write elsewhere.
#include <launcher/appUpdater.h>
#include <launcher/signatures.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <kav/kavdHousekeeping.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <zip.h>

#include <map>
#include <string>
#include <vector>
#include <memory>
#include <set>

namespace
{
constexpr const char *ZIP_TYPE = "application/zip";

// `name` joined under `root`; false when it would leave it.
bool join_below(const KavPath &root, const char *name, std::string &out)
{
  char joined[PATH_MAX];
  if (!join_confined_path(joined, sizeof(joined), root.c_str(), name))
    return false;
  out = joined;
  return true;
}

// Folder entries add nothing of their own: folders are made as files
// need them.
bool is_folder_entry(const char *name)
{
  const size_t n = strlen(name);
  return n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\');
}

bool stat_entry(zip_t *archive, zip_uint64_t index, zip_stat_t &st)
{
  zip_stat_init(&st);
  return zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_NAME) && (st.valid & ZIP_STAT_SIZE);
}

struct ZipCloser
{
  void operator()(zip_t *z) const { zip_discard(z); }
};
struct EntryCloser
{
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};

struct Backup
{
  std::string relative;
  KavPath backup;
};

// Exact target text -> its first backup (a name met twice keeps the
// version from before the installation).
using Backups = std::map<std::string, Backup>;

// What an installation changed in the target folder, so a failure puts
// it back as it was: replaced files have a backup, new files and the
// folders made for them are removed (newest first).
struct Changes
{
  Backups backups;
  std::vector<std::string> newFiles;
  std::set<std::string> newTargets;
  std::vector<std::string> newFolders;
  bool obsoleteExisted = false;
};

bool exists_below(const KavPath &folder, const std::string &relative)
{
  struct stat st;
  return fstatat(AT_FDCWD, (std::string(folder.c_str()) + "/" + relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Records the folders of `relative` (a file name) that do not exist yet,
// outermost first: the walk is about to make them.
void note_missing_folders(const KavPath &folder, const std::string &relative, Changes &changes)
{
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
  {
    const std::string part = relative.substr(0, slash);
    if (!part.empty() && !exists_below(folder, part))
      changes.newFolders.push_back(part);
  }
}

void restore(const KavPath &folder, const Changes &changes)
{
  logdbg("Update failed, restoring files from backup");
  for (auto it = changes.newFiles.rbegin(); it != changes.newFiles.rend(); ++it)
    if (!rooted_remove(folder.c_str(), it->c_str()) && errno != ENOENT)
      logdbg("Couldn't remove new file %s/%s, error %d", folder.c_str(), it->c_str(), errno);
  for (const auto &[target, b] : changes.backups)
  {
    RootedTarget place;
    if (place.open(folder.c_str(), b.relative.c_str(), true) && kav_move_file(b.backup, KavPath(place.path()), false))
      logdbg("Restored %s from %s", target.c_str(), b.backup.c_str());
    else
      logdbg("Couldn't rename %s to %s", b.backup.c_str(), target.c_str());
  }
  // Folders only after the backups went back: a restored file may sit in
  // one that an entry needed too (then it was not new and is not listed).
  for (auto it = changes.newFolders.rbegin(); it != changes.newFolders.rend(); ++it)
    if (!rooted_remove(folder.c_str(), it->c_str(), true) && errno != ENOENT)
      logdbg("Couldn't remove new folder %s/%s, error %d", folder.c_str(), it->c_str(), errno);
  if (!changes.obsoleteExisted && exists_below(folder, ".obsolete"))
    rooted_remove(folder.c_str(), ".obsolete", true);
}
} // namespace

bool AppUpdater::installUpdate(const std::vector<uint8_t> &bytes, std::string content_type,
  const KavPath &target_folder, const KavPath &temp_folder)
{
  if (content_type.empty() && bytes.size() >= 5)
  {
    if (bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4)
      content_type = ZIP_TYPE;
    else if (bytes[0] == 'M' && bytes[1] == 'Z')
      content_type = "application/octet-stream";
  }
  if (content_type != ZIP_TYPE)
  {
    logdbg("Unknown update MIME %s", content_type.c_str());
    return false;
  }
  return installZip(bytes, target_folder, temp_folder);
}

bool AppUpdater::installZip(const std::vector<uint8_t> &bytes, const KavPath &target_folder,
  const KavPath &temp_folder)
{
  const std::string item = itemId();
  if (!verify_zip_bytes(bytes.data(), bytes.size(), item.c_str(), SignedKind::PLUGIN))
  {
    logdbg("Update of %s is not signed, not installed", item.c_str());
    return false;
  }
  std::string archive_text;
  if (!join_below(temp_folder, item.c_str(), archive_text))
    return false;
  KavPath archive_path(archive_text);
  archive_path.setExtension(".zip");
  archive_path = kav_unique_file_name(archive_path);
  if (archive_path.empty() || stopRequested() || !kav_write_file(archive_path, bytes) || stopRequested())
    return false;

  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive)
  {
    logdbg("Couldn't open %s, error %d", archive_path.c_str(), error);
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::string target;
  for (zip_int64_t i = 0; i < count; ++i)
  {
    zip_stat_t st;
    if (stat_entry(archive.get(), zip_uint64_t(i), st) && !join_below(target_folder, st.name, target))
    {
      logdbg("Refused entry %s in %s", st.name, archive_path.c_str());
      return false;
    }
  }

  Changes changes;
  changes.obsoleteExisted = exists_below(target_folder, ".obsolete");
  bool ok = true;
  for (zip_int64_t i = 0; i < count && ok; ++i)
  {
    zip_stat_t st;
    if (!stat_entry(archive.get(), zip_uint64_t(i), st) || is_folder_entry(st.name))
      continue;
    ok = false;
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
    if (!entry)
    {
      zip_error_t *e = zip_get_error(archive.get());
      logdbg("Couldn't open file %s in %s. Error %d (%s)", st.name, archive_path.c_str(), zip_error_code_zip(e),
        zip_error_strerror(e));
      break;
    }
    if (stopRequested() || !join_below(target_folder, st.name, target))
      break;
    const KavPath target_path(target);
    if (!acceptTarget(target_path))
    {
      logdbg("Skipped update of %s", target.c_str());
      ok = true;
      continue;
    }
    if (stopRequested())
      break;
    // The relative name as joined (simplified), for the walk.
    const char *relative = rooted_name(target_folder.c_str(), target.c_str());
    if (relative)
      note_missing_folders(target_folder, relative, changes);
    RootedTarget place;
    if (!relative || !place.open(target_folder.c_str(), relative, true))
    {
      logdbg("Couldn't place %s, error %d", target.c_str(), errno);
      break;
    }
    struct stat existing;
    const bool madeHere = changes.newTargets.count(target) != 0;
    if (!madeHere && fstatat(place.folder(), place.leaf(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    {
      KavPath backup;
      if (stopRequested() || !kavd_move_to_obsolete_as(KavPath(place.path()), target_folder, backup))
        break;
      changes.backups.emplace(target, Backup{relative, backup});
    }
    else if (!madeHere && !changes.backups.count(target))
    {
      changes.newFiles.push_back(relative);
      changes.newTargets.insert(target);
    }
    std::vector<uint8_t> data(size_t(st.size));
    if (zip_fread(entry.get(), data.data(), st.size) != zip_int64_t(st.size))
    {
      logdbg("Couldn't unpack file %s from %s", st.name, archive_path.c_str());
      break;
    }
    if (stopRequested())
      break;
    ok = true;
    if (!acceptData(target_path, data))
    {
      logdbg("Skipped update of %s", target.c_str());
      continue;
    }
    if (!kav_write_file(KavPath(place.path()), data))
    {
      ok = false;
      break;
    }
    logdbg("Updated %s", target.c_str());
    if ((st.valid & ZIP_STAT_MTIME) && !kav_set_file_time(KavPath(place.path()), int64_t(st.mtime)))
      logdbg("Couldn't set time of %s", target.c_str());
  }
  if (ok)
    return true;
  restore(target_folder, changes);
  return false;
}
