#pragma once
// ResourceMounts: the table of mounted UI resources. Pages, styles, images,
// the skin, settings, scripts and localization files are served from it.
// Files of zip archives (on disk or in memory) and of folders are read into
// memory when mounted, so a lookup never touches the disk. Names are paths
// compared without regard to case; a later mount of a name replaces the
// earlier one (the older copy stays in memory until clear()).
//
// Names from archives and folders are joined to the mount name through
// join_confined_path: absolute names, ".." components and NUL bytes are
// refused, and so is every name beginning with ".links", the reserved
// prefix of script module links. A refused entry is logged and skipped.
//
// An archive is read once; the bytes that were checked against the
// signature are the bytes that get mounted. A file's bytes are given back
// as its entries are read, so a mount holds little more than the files it
// mounts. Every mount builds its files
// aside and enters them under the write lock at the end, so a failed or
// refused mount leaves the table as it was, and lookups on the main thread
// go on while another thread reads and checks an archive.
//
// A stream handed out by openFile/openPath stays valid until clear() or
// destruction; streams of one name are shared, so one name should be read
// by one thread at a time.
#include <launcher/resourcePrompt.h>

#include <kav/kavPath.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

class KavFileBytes;
class KavWatchdog;
class MemGeneralLoadCB;
struct ResourceMountsStagedFile;

class ResourceMounts
{
public:
  // How mountFile treats an archive without a valid signature.
  enum
  {
    MOUNT_ASK = 0,          // ask Yes/No (with requireSignatures)
    MOUNT_ASK_OR_DELETE = 1, // the plugin form: Yes/No/Delete
    MOUNT_TRUSTED = 2,      // no check, no question
  };

  ResourceMounts(bool require_signatures, bool trust_external_folders);
  // Reports every non-link file that was never read ("Unused file %s").
  ~ResourceMounts();
  ResourceMounts(const ResourceMounts &) = delete;
  ResourceMounts &operator=(const ResourceMounts &) = delete;

  // Frees every stream; no report.
  void clear();

  // A relative path is taken from the executable's folder.
  bool mountFile(const char *name, const KavPath &path, std::set<KavPath> &mounted, int mode);
  bool mount(const char *name, const KavPath &path, int mode);
  // The bytes are neither copied as a whole nor kept. With `check` (and
  // requireSignatures) an archive without a valid signature is refused; no
  // question is asked for archives in memory.
  bool mountZipBuffer(const char *name, const std::vector<uint8_t> &bytes, std::set<KavPath> &mounted, bool check);
  bool mountBuffer(const char *name, const std::vector<uint8_t> &bytes, bool check);
  // A relative folder is taken from the current folder.
  bool mountFolder(const char *name, const KavPath &folder);

  // Borrowed, at offset 0, or null.
  MemGeneralLoadCB *openFile(const char *name);
  MemGeneralLoadCB *openPath(const KavPath &name);
  // ".links/<name>.<sha-1 of the bytes>" naming the same bytes, or an empty
  // path for a name that is not mounted.
  KavPath linkFile(const KavPath &name);

  // Not owned; both may be null. The watchdog is paused while a question
  // is on screen; without a prompt every question is answered "No".
  void setWatchdog(KavWatchdog *dog) { watchdog = dog; }
  void setPrompt(IResourcePrompt *p) { prompt = p; }
  // How long a mount on another thread waits for the main loop to take up
  // its question (10 s by default): past that the main loop counts as
  // stopped and the mount fails.
  void setMainLoopWait(int ms) { mainLoopWaitMs = ms; }

  // True for names under the reserved link prefix (letter case ignored).
  static bool isLinkName(const KavPath &name);

private:
  bool confirmUnsignedPlugin(const KavPath &path, int mode);
  bool confirmExternalFolder(const KavPath &folder);
  template <typename Ask>
  auto askPausingWatchdog(Ask ask);
  // `file_path`: the archive's file, for the file form's lines; null for
  // the in-memory form, which also checks the signature when asked.
  // `release`: the archive's own bytes (the file form), given back behind
  // the entries as they are read; null for a caller's buffer.
  bool mountArchiveBytes(const char *name, const uint8_t *data, size_t size, KavFileBytes *release,
    std::set<KavPath> *mounted, const char *file_path, bool check_signature);
  // Enters staged files under the write lock.
  void commit(std::vector<ResourceMountsStagedFile> &files, std::set<KavPath> *mounted);

  const bool requireSignatures;
  const bool trustExternalFolders;
  std::map<KavPath, uint64_t> entries;
  std::vector<std::unique_ptr<MemGeneralLoadCB>> streams;
  std::set<uint64_t> usedStreams;
  KavWatchdog *watchdog = nullptr;
  IResourcePrompt *prompt = nullptr;
  int mainLoopWaitMs = 10000;

  // Writers: mounts, links, clear. Readers: lookups, which also take
  // usedLock for the one set they change.
  mutable std::shared_mutex tableLock;
  std::mutex usedLock;
};

// The process-wide table (signatures required, external folders asked
// about), made on first use.
ResourceMounts &get_resource_mounts();
