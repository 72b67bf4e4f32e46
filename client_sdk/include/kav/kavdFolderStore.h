#pragma once
// KavdStorage: the downloader root's store of other game folders. Several
// installations of one game (game folders of one project name) can share
// file content: a download copies a file another installation already holds
// instead of fetching it.
//
// On disk the store keeps one entry file per (project name, game folder)
// under <home>/My Games/Norvik/downloads/<project>/<SHA-1 of the folder
// path>, a bencoded dictionary {"folder": path}. In memory it keeps an index
// from file content hash to the places (folder, path, manifest time) that
// held it when their manifest was read. The "Shared projects loader" thread
// fills the index from the entries of each project name it is given, and
// deletes entries whose folder or manifest is gone.
//
// Stored entries are outside input: a folder path read from one is only
// used as a game folder to read a manifest from and to copy files out of;
// file paths from those manifests are joined inside their folder.
//
// Threads: addFolder / registerFolder on the thread that creates projects,
// findCopy on the action threads, the loader fills the index; one lock
// guards the tables, the loader's queue has its own.
#include <kav/kavPath.h>
#include <kav/kavSync.h>
#include <kav/kavThread.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class KavdStorage
{
public:
  // The store under the user's home folder.
  KavdStorage();
  // The store under `home` (tests); an empty path disables the store.
  explicit KavdStorage(const KavPath &home);
  ~KavdStorage();
  KavdStorage(const KavdStorage &) = delete;
  KavdStorage &operator=(const KavdStorage &) = delete;

  // Queues the project name for scanning and starts the loader when it is
  // not running.
  void addFolder(const std::string &projectName);
  // Writes the folder's entry file when there is none.
  void registerFolder(const KavPath &gameFolder, const std::string &projectName);
  // A registered file with that hash in another game folder whose size and
  // time still match; empty when there is none.
  KavPath findCopy(const std::string &hash, const KavPath &requestingFolder, int64_t size);
  void stop();

  const KavPath &folder() const { return storeFolder; }
  // The entry file of a game folder (empty when the store is off).
  KavPath entryPath(const KavPath &gameFolder, const std::string &projectName) const;
  bool loaderRunning() { return !loader.isDone(); }
  // Number of hash entries (tests).
  size_t hashCount();

private:
  struct FolderRecord
  {
    KavPath folder;
    bool coarseTimes;
  };
  struct FileRecord
  {
    uint64_t folder;
    KavPath path;
    int64_t time;
  };
  struct HashEntry
  {
    std::string hash;
    std::vector<FileRecord> files;
  };

  class ProjectLoader : public KavBetterThread
  {
  public:
    explicit ProjectLoader(KavdStorage *storage) : KavBetterThread("Shared projects loader"), storage(storage) {}
    // run() uses the queue: stop and wait here.
    ~ProjectLoader() override;
    void run() override;
    void push(const std::string &name);

  private:
    KavdStorage *const storage;
    KavMutex queueLock;
    std::deque<std::string> queue;
    // Set while the queue holds names: the loader sleeps on it and the stop
    // event, without a time-out.
    KavEvent queued;
  };

  void setUp(const KavPath &home);
  void scanProject(const std::string &name);
  bool registerManifest(const KavPath &gameFolder, const KavPath &manifestPath);
  HashEntry &hashEntry(const std::string &hash);

  KavPath storeFolder;
  std::vector<FolderRecord> folders;
  std::vector<HashEntry> hashes;
  KavMutex lock;
  ProjectLoader loader;
};
