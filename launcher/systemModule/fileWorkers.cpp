// The file workers of launcher.system: zipFolder, removeTree,
// removeEmptySubfolders and cleanupLogs. The native checks its arguments
// and places its folders below the launcher's file roots on the script
// thread, then one worker of the script thread pool does the work and posts
// the callback. Every deletion and the archive go through the walk below a
// root, and a link is removed as itself: what it points to is never read,
// counted or deleted.
#include "callbackPosts.h"
#include "confinedFolder.h"
#include "systemNatives.h"

#include <launcher/scriptCallbacks.h>
#include <launcher/scriptHost.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <kav/kavThread.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <bindNuvelEx/sqglueArgs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace launchersystem
{
namespace
{
constexpr int64_t MIB = 1048576;
constexpr int64_t DAY_SECONDS = 86400;

// A worker's body uses the fields of the class that holds them: that class
// waits for the body to end in its own destructor, before the fields go.
class FileWorker : public KavBetterThread
{
public:
  explicit FileWorker(const char *name) : KavBetterThread(name) {}

protected:
  bool stopping() { return stopEvent.isSet() || scripthost::script_stop_event().isSet(); }
};

void start(FileWorker *worker) { scripthost::script_thread_pool().add(worker); }

bool remove_below(const ConfinedFolder &folder, const FolderEntry &entry)
{
  return rooted_remove(folder.root.c_str(), folder.below(entry.relative).c_str(), entry.folder);
}

std::string full_path(const ConfinedFolder &folder, const FolderEntry &entry)
{
  return folder.path() + "/" + entry.relative;
}

// ---- zipFolder ----

class ZipThread final : public FileWorker
{
public:
  ZipThread(ScriptFuncRef &&fn, ConfinedFolder folder_, ConfinedFolder zip_)
    : FileWorker(KavPath(zip_.path()).fileName().c_str()), callback(std::move(fn)), folder(std::move(folder_)),
      zip(std::move(zip_))
  {}
  ~ZipThread() override { stopAndJoin(-1); }

  void run() override
  {
    if (stopEvent.isSet())
      return;
    std::vector<FolderEntry> files;
    list_confined_folder(folder, files);
    // What a link points to stays out of the archive.
    files.erase(std::remove_if(files.begin(), files.end(), [](const FolderEntry &e) { return !e.regular; }),
      files.end());
    bool done = false;
    if (files.empty())
      logdbg("No files found in %s, nothing to zip", folder.path().c_str());
    else if (!stopping())
      done = write(files);
    if (stopping())
      return;
    post_callback<ScriptCbOwnerBool>(callback, done);
  }

private:
  bool write(const std::vector<FolderEntry> &files)
  {
    const std::string zip_path = zip.path();
    RootedTarget target;
    if (!target.open(zip.root.c_str(), zip.name.c_str(), true))
    {
      logdbg("Couldn't open %s, error %d", zip_path.c_str(), errno);
      return false;
    }
    // A link where the archive goes is replaced, never written through.
    if (target.isLink())
      unlinkat(target.folder(), target.leaf(), 0);
    int error = 0;
    zip_t *archive = zip_open(target.path(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
    {
      logdbg("Couldn't open %s, error %d", zip_path.c_str(), error);
      return false;
    }
    const std::string zip_name = KavPath(zip_path).fileName().str();
    for (const FolderEntry &file : files)
    {
      const std::string path = full_path(folder, file);
      zip_source_t *source = zip_source_file(archive, path.c_str(), 0, -1);
      if (!source)
      {
        logdbg("Couldn't open file %s, error %d", path.c_str(), zip_error_code_zip(zip_get_error(archive)));
        continue;
      }
      const zip_int64_t index =
        zip_file_add(archive, file.relative.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
      if (index < 0)
      {
        zip_source_free(source);
        logdbg("Couldn't zip %s", path.c_str());
        continue;
      }
      logdbg("%s added to %s #%lld", file.relative.c_str(), zip_name.c_str(), (long long)index);
    }
    // The archive is written here: a full disk shows only now. libzip writes
    // a temporary file and renames it, so a failure leaves no partial
    // archive behind.
    if (zip_close(archive) != 0)
    {
      logdbg("Couldn't write %s: %s", zip_path.c_str(), zip_strerror(archive));
      zip_discard(archive);
      return false;
    }
    return true;
  }

  ScriptFuncRef callback;
  ConfinedFolder folder, zip;
};

// ---- removeTree and removeEmptySubfolders ----

// A worker over one folder that calls back without arguments when done.
class FolderWorker : public FileWorker
{
public:
  FolderWorker(const char *name, ScriptFuncRef &&fn, ConfinedFolder folder_)
    : FileWorker(name), callback(std::move(fn)), folder(std::move(folder_))
  {}
  ~FolderWorker() override { stopAndJoin(-1); }

  void run() override
  {
    std::vector<FolderEntry> entries;
    list_confined_folder(folder, entries);
    work(entries);
    if (!scripthost::script_stop_event().isSet())
      post_callback<ScriptCbOwnerVoid>(callback);
  }

protected:
  virtual void work(const std::vector<FolderEntry> &entries) = 0;

  ScriptFuncRef callback;
  ConfinedFolder folder;
};

class RemoveTreeThread final : public FolderWorker
{
public:
  RemoveTreeThread(ScriptFuncRef &&fn, ConfinedFolder folder_)
    : FolderWorker("Async remove tree", std::move(fn), std::move(folder_))
  {}

private:
  // Files (and links) first, then folders deepest first; the folder itself
  // stays.
  void work(const std::vector<FolderEntry> &entries) override
  {
    for (const FolderEntry &e : entries)
      if (!e.folder)
        remove(e, "file");
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->folder)
        remove(*it, "folder");
  }

  void remove(const FolderEntry &e, const char *kind)
  {
    const std::string path = full_path(folder, e);
    if (remove_below(folder, e))
    {
      logdbg(e.folder ? "Folder %s removed" : "File %s removed", path.c_str());
      return;
    }
    logdbg("Couldn't delete %s %s, error %d", kind, path.c_str(), errno);
    logdbg("Couldn't remove %s %s", kind, path.c_str());
  }
};

class RemoveEmptySubfoldersThread final : public FolderWorker
{
public:
  RemoveEmptySubfoldersThread(ScriptFuncRef &&fn, ConfinedFolder folder_)
    : FolderWorker("Async remove empty subfolders", std::move(fn), std::move(folder_))
  {}

private:
  // Deepest first, so a folder left empty by its removed subfolders goes
  // too; removing a folder that still holds something just fails.
  void work(const std::vector<FolderEntry> &entries) override
  {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
      if (!it->folder)
        continue;
      const std::string path = full_path(folder, *it);
      if (remove_below(folder, *it))
        logdbg("Empty folder %s removed", path.c_str());
      else if (errno != ENOTEMPTY && errno != EEXIST)
        logdbg("Couldn't delete folder %s, error %d", path.c_str(), errno);
    }
  }
};

// Refused: nothing to do, as for a missing folder, and the callback comes.
template <class Worker>
void start_folder_worker(const char *path, const Sqglue::Object &callback)
{
  if (!*path)
    return;
  ScriptFuncRef fn = hold_callback(callback);
  ConfinedFolder folder;
  if (!confine_folder(path, folder))
  {
    post_callback<ScriptCbOwnerVoid>(fn);
    return;
  }
  start(new Worker(std::move(fn), std::move(folder)));
}

// ---- cleanupLogs ----

struct CleanupEntry
{
  ConfinedFolder folder;
  int32_t maxAgeDays = 0, maxFiles = 0, maxSizeMiB = 0;
};

class LogCleaner final : public FileWorker
{
public:
  explicit LogCleaner(std::vector<CleanupEntry> entries_) : FileWorker("Obsolete log cleaner"), entries(std::move(entries_))
  {
    // The file the launcher is writing now is never obsolete.
    struct stat st;
    if (const char *live = get_log_filename(); live && *live && stat(live, &st) == 0)
    {
      liveDevice = uint64_t(st.st_dev);
      liveInode = uint64_t(st.st_ino);
      haveLive = true;
    }
  }
  ~LogCleaner() override { stopAndJoin(-1); }

  void run() override
  {
    const int64_t now = int64_t(time(nullptr));
    for (const CleanupEntry &entry : entries)
    {
      if (stopping())
        return;
      if (!clean(entry, now))
        return;
    }
  }

private:
  bool isLive(const FolderEntry &e) const { return haveLive && e.device == liveDevice && e.inode == liveInode; }

  // A limit of 0 (or below) is not applied: the entry test reads 0 as "not
  // given", and a negative size or age would make every log obsolete.
  // False when stopped.
  bool clean(const CleanupEntry &entry, int64_t now)
  {
    logdbg("Looking for obsolete logs in %s...", entry.folder.path().c_str());
    std::vector<FolderEntry> files;
    list_confined_folder(entry.folder, files);
    files.erase(std::remove_if(files.begin(), files.end(),
                  [this](const FolderEntry &e) { return e.folder || isLive(e); }),
      files.end());
    if (stopping())
      return false;
    std::stable_sort(files.begin(), files.end(),
      [](const FolderEntry &a, const FolderEntry &b) { return a.mtime < b.mtime; });

    const int64_t max_size = int64_t(entry.maxSizeMiB) * MIB;
    const int64_t oldest_kept = now - int64_t(entry.maxAgeDays) * DAY_SECONDS;
    std::vector<FolderEntry> left;
    for (const FolderEntry &f : files)
    {
      if (stopping())
        return false;
      const bool too_large = entry.maxSizeMiB > 0 && f.size > max_size;
      const bool too_old = entry.maxAgeDays > 0 && f.mtime < oldest_kept;
      if (too_large || too_old)
        remove(entry.folder, f);
      else
        left.push_back(f);
    }
    if (stopping())
      return false;
    if (entry.maxFiles > 0 && left.size() > size_t(entry.maxFiles))
    {
      const size_t excess = left.size() - size_t(entry.maxFiles);
      for (size_t i = 0; i < excess; i++)
        remove(entry.folder, left[i]);
    }
    return true;
  }

  void remove(const ConfinedFolder &folder, const FolderEntry &f)
  {
    const std::string path = full_path(folder, f);
    if (remove_below(folder, f))
      logdbg("Obsolete file %s removed", path.c_str());
    else
      logdbg("Couldn't delete file %s, error %d", path.c_str(), errno);
  }

  std::vector<CleanupEntry> entries;
  bool haveLive = false;
  uint64_t liveDevice = 0, liveInode = 0;
};

// A limit of an entry: an integer, or a float truncated; anything else 0.
int32_t read_limit(const Sqglue::Object &value)
{
  const SQObjectType t = value.GetType();
  if (t != OT_INTEGER && t != OT_FLOAT)
    return 0;
  value.Push();
  const int32_t v = Sqglue::ReadIntArg(value.GetVM(), -1);
  sq_poptop(value.GetVM());
  return v;
}
} // namespace

void zip_folder(const char *folder, const char *zip_path, const Sqglue::Object &callback)
{
  if (!*folder || !*zip_path)
    return;
  ConfinedFolder source, zip;
  // A folder outside the launcher's folders is reported as a missing one.
  if (!confine_folder(folder, source) || !kav_is_folder(KavPath(source.path())))
  {
    logdbg("Folder %s doesn't exist, nothing to zip", folder);
    return;
  }
  ScriptFuncRef fn = hold_callback(callback);
  if (!find_script_write_target(zip_path, strlen(zip_path), zip.root, zip.name))
  {
    post_callback<ScriptCbOwnerBool>(fn, false);
    return;
  }
  start(new ZipThread(std::move(fn), std::move(source), std::move(zip)));
}

void remove_tree(const char *path, const Sqglue::Object &callback)
{
  start_folder_worker<RemoveTreeThread>(path, callback);
}

void remove_empty_subfolders(const char *path, const Sqglue::Object &callback)
{
  start_folder_worker<RemoveEmptySubfoldersThread>(path, callback);
}

void cleanup_logs(const Sqglue::Object &entries)
{
  if (entries.GetType() != OT_ARRAY)
    return;
  SQVM *vm = entries.GetVM();
  entries.Push();
  const SQInteger count = sq_getsize(vm, -1);
  sq_poptop(vm);
  std::vector<CleanupEntry> kept;
  for (SQInteger i = 0; i < count; i++)
  {
    const Sqglue::Object item = entries.GetSlotByIndex(i);
    const std::string folder = item.GetSlotByIndex(0).ToStringArg().Text();
    if (folder.empty())
      continue;
    CleanupEntry entry;
    entry.maxAgeDays = read_limit(item.GetSlotByIndex(1));
    entry.maxFiles = read_limit(item.GetSlotByIndex(2));
    entry.maxSizeMiB = read_limit(item.GetSlotByIndex(3));
    if (!entry.maxAgeDays && !entry.maxFiles && !entry.maxSizeMiB)
      continue;
    // Refused folders are skipped, as missing ones hold no files.
    if (!confine_folder(folder.c_str(), entry.folder))
      continue;
    kept.push_back(std::move(entry));
  }
  start(new LogCleaner(std::move(kept)));
}
} // namespace launchersystem
