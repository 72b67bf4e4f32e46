// KavdStorage: entry files per game folder under the home folder, the
// "Shared projects loader" that reads them and their manifests into the hash
// index, and findCopy, which the download asks for a local copy of a file.
#include <kav/kavdFolderStore.h>

#include <kav/kavBencode.h>
#include <kav/kavFiles.h>
#include <kav/kavFind.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdManifest.h>

#include <algorithm>
#include <mutex>

namespace
{
// Orders the records of one hash by folder index, then by path: (0, "z") comes before (1, "a").
// findCopy walks this order, so the folder registered earlier is tried first.
bool record_less(uint64_t folderA, const KavPath &pathA, uint64_t folderB, const KavPath &pathB)
{
  if (folderA != folderB)
    return folderA < folderB;
  return pathA < pathB;
}
} // namespace

KavdStorage::KavdStorage() : loader(this)
{
  setUp(kav_home_folder());
}

KavdStorage::KavdStorage(const KavPath &home) : loader(this)
{
  setUp(home);
}

KavdStorage::~KavdStorage() = default;

void KavdStorage::setUp(const KavPath &home)
{
  KavPath store = home;
  // An empty home must stay empty. Appending would turn it into a relative path, and the check
  // below would no longer switch the store off.
  if (!store.empty())
    store.append("My Games");
  if (store.empty())
  {
    kav_log_printf(".kavp DB folder not used");
    return;
  }
  store.append("Norvik");
  store.append("downloads");
  if (!kav_is_folder(store))
    kav_create_folders(store);
  kav_log_printf(".kavp DB folder %s", store.c_str());
  storeFolder = store;
}

// The entry's name is the SHA-1 of the folder's path text, so the same text leads to the same file
// and another spelling to another one. Refused input gives an empty path, which registerFolder
// takes as nothing to do.
KavPath KavdStorage::entryPath(const KavPath &gameFolder, const std::string &projectName) const
{
  KavPath entry;
  // A project name from the application must stay one folder of the store.
  if (storeFolder.empty() || projectName.empty() || gameFolder.empty() ||
      projectName.find('/') != std::string::npos || !kavd_join_inside(storeFolder, projectName, entry))
    return KavPath();
  const std::string &text = gameFolder.str();
  return entry / kavd_sha1_hex(text.data(), text.size());
}

void KavdStorage::addFolder(const std::string &projectName)
{
  if (storeFolder.empty() || projectName.empty())
    return;
  // Queued before the thread is started, so run() finds the name on its first pass. A loader
  // already running is woken by the event push sets.
  loader.push(projectName);
  if (loader.isDone())
    loader.start();
}

void KavdStorage::registerFolder(const KavPath &gameFolder, const std::string &projectName)
{
  const KavPath entry = entryPath(gameFolder, projectName);
  if (entry.empty())
    return;
  // The entry's name and content both come from the folder's path, so an existing one is left as
  // it is.
  if (kav_path_exists(entry))
    return;
  const KavPath projectFolder = entry.parent();
  // On a first run neither the store nor the project's folder need exist
  // yet (the store is made at start, but may have been removed since).
  if (!kav_is_folder(projectFolder) && !kav_create_folders(projectFolder))
  {
    kav_log_printf("Couldn't create folder %s", projectFolder.c_str());
    return;
  }
  KavParserVal record;
  // For the folder "/g/one" the file holds "d6:folder6:/g/onee".
  record["folder"] = gameFolder.str();
  std::string bytes;
  if (KavBencoder::writeBencode(record, bytes))
    kav_write_file(entry, bytes);
}

void KavdStorage::stop()
{
  // Only asks the loader to end and doesn't wait for it; the loader's destructor does the waiting.
  loader.stopEvent.set();
}

size_t KavdStorage::hashCount()
{
  std::lock_guard<KavMutex> g(lock);
  // Counts distinct hashes, not files: the same content in four folders counts once.
  return hashes.size();
}

KavdStorage::ProjectLoader::~ProjectLoader()
{
  // Must come before the wait, because an idle loader sleeps without a time limit. The thread uses
  // the queue and the storage, so it has to end before they go.
  stopEvent.set();
  waitDone(-1);
}

void KavdStorage::ProjectLoader::push(const std::string &name)
{
  std::lock_guard<KavMutex> g(queueLock);
  queue.push_back(name);
  // Set while the lock is held, so run() can't see an empty queue, reset the event after this and
  // then sleep with a name waiting.
  queued.set();
}

void KavdStorage::ProjectLoader::run()
{
  while (!stopEvent.isSet())
  {
    std::string name;
    {
      std::lock_guard<KavMutex> g(queueLock);
      if (!queue.empty())
      {
        name = std::move(queue.front());
        queue.pop_front();
      }
      else
        // Cleared under the queue's lock: a push after this sets it again.
        queued.reset();
    }
    // Empty means nothing was queued, since addFolder refuses empty names. The queue's lock is
    // already released here, so push doesn't wait for a scan.
    if (name.empty())
      kav_wait_either_event(&stopEvent, &queued, UINT32_MAX);
    else
      storage->scanProject(name);
  }
}

void KavdStorage::scanProject(const std::string &name)
{
  KavPath projectFolder;
  if (!kavd_join_inside(storeFolder, name, projectFolder) || !kav_is_folder(projectFolder))
    return;
  for (const KavPath &entry : kav_find_files(projectFolder, "*", false))
  {
    // Entries are named by a digest; a name with a leading dot is a save's
    // temporary file (registerFolder may be writing one right now), which
    // is neither read nor removed here.
    if (entry.fileName().str().starts_with('.'))
      continue;
    // Stays empty if the entry can't be parsed, isn't a dictionary or has no "folder" string, and
    // such an entry is deleted below.
    std::string folderText;
    KavBencode parser;
    if (parser.parseFile(entry) && parser.value().isDict())
    {
      const KavParserVal &value = parser.value().find("folder");
      if (value.isString())
        folderText = value.toString();
    }
    const KavPath folder(folderText);
    if (!folderText.empty() && kav_is_folder(folder))
    {
      // Project "game" in folder "/g/one" gives "/g/one/game.kavp".
      KavPath manifest = folder / name;
      manifest.setExtension(".kavp");
      bool registered = false;
      if (!loader.stopEvent.isSet() && kav_path_exists(manifest))
        registered = registerManifest(folder, manifest);
      // Must come before the delete below: after a stop, `registered` may be false only because
      // the manifest was not looked at.
      if (loader.stopEvent.isSet())
        return;
      if (registered)
        continue;
    }
    kav_log_printf("Folder %s from %s doesn't exist or have no proper .kavp file", folderText.c_str(), entry.c_str());
    kav_delete_file(entry);
  }
}

// Inserts at the place lower_bound finds, which keeps `hashes` sorted for the binary searches here
// and in findCopy. The caller holds `lock` and should finish with the reference before the next
// call, since an insert may move entries.
KavdStorage::HashEntry &KavdStorage::hashEntry(const std::string &hash)
{
  auto at = std::lower_bound(hashes.begin(), hashes.end(), hash,
    [](const HashEntry &entry, const std::string &key) { return entry.hash < key; });
  if (at == hashes.end() || at->hash != hash)
    at = hashes.insert(at, HashEntry{hash, {}});
  return *at;
}

bool KavdStorage::registerManifest(const KavPath &gameFolder, const KavPath &manifestPath)
{
  KavpManifest manifest;
  if (!kavd_load_kavp(manifestPath, manifest, 0))
    return false;
  // True although nothing was indexed, because the manifest did load and its entry should be kept.
  if (loader.stopEvent.isSet())
    return true;
  // Taken only after the manifest is loaded, so findCopy doesn't wait for the parsing.
  std::lock_guard<KavMutex> g(lock);
  size_t before = 0;
  for (const HashEntry &entry : hashes)
    before += entry.files.size();
  // The position the folder is about to get in `folders`; its records refer to it by this number.
  const uint64_t index = folders.size();
  folders.push_back({gameFolder, kavd_coarse_file_times(gameFolder)});
  for (const KavpFile &file : manifest.files)
  {
    std::vector<FileRecord> &records = hashEntry(file.hash).files;
    auto at = std::lower_bound(records.begin(), records.end(), file.path,
      [index](const FileRecord &r, const KavPath &path) { return record_less(r.folder, r.path, index, path); });
    // A path listed twice with the same hash is stored once, and the logged number, taken from the
    // totals before and after, counts it once.
    if (at == records.end() || at->folder != index || !(at->path == file.path))
      records.insert(at, FileRecord{index, file.path, file.mtime});
  }
  size_t after = 0;
  for (const HashEntry &entry : hashes)
    after += entry.files.size();
  if (after != before)
    kav_log_printf("Registered %zu files from %s", after - before, manifestPath.c_str());
  return true;
}

// Returns the first record that still fits the disk, or an empty path. With copies in folders 0, 1
// and 2, a request from folder 0 skips its own; if the size in folder 1 has changed, the answer is
// the copy in folder 2.
KavPath KavdStorage::findCopy(const std::string &hash, const KavPath &requestingFolder, int64_t size)
{
  std::lock_guard<KavMutex> g(lock);
  auto at = std::lower_bound(hashes.begin(), hashes.end(), hash,
    [](const HashEntry &entry, const std::string &key) { return entry.hash < key; });
  if (at == hashes.end() || at->hash != hash)
    return KavPath();
  for (const FileRecord &record : at->files)
  {
    if (record.folder >= folders.size())
      continue;
    const FolderRecord &owner = folders[record.folder];
    if (owner.folder == requestingFolder)
      continue;
    KavPath path;
    // The index dates from the scan, so the file is looked at again now. Its size is compared with
    // the caller's and its time with the manifest's, allowing for folders with coarse file times;
    // the content is not hashed again here.
    if (!kavd_join_inside(owner.folder, record.path.str(), path) || !kav_path_exists(path) ||
        kav_file_size(path) != size || !kavd_times_match(record.time, kav_file_time(path), owner.coarseTimes))
      continue;
    return path;
  }
  return KavPath();
}
