#pragma once
// KavdProject::Download: the action that brings a game folder to what its
// manifest describes through one torrent. This header holds what runs
// before the torrent is added (the torrent description, the pack map, the
// folder housekeeping) and the small operations the rest of the action and
// its subclasses share (error report, files marked done, resume file).
//
// Threads: everything runs on the project's action thread, except
// confirm(), which only sets an event.
#include <kav/kavPath.h>
#include <kav/kavSync.h>
#include <kav/kavdProject.h>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KavdProject::Download : public KavdProject::Action
{
public:
  // The pseudo-pack of the files that belong to no pack.
  static constexpr const char *NO_PACK = "-";
  // Highest file priority the engine takes.
  static constexpr uint32_t MAX_PRIORITY = 7;

  // `confirmationRequired` false: the confirmation event is set at once.
  Download(KavdProject *project, const char *name, bool confirmationRequired);
  ~Download() override;

  KavdRtti *cast(int32_t kind) override;
  // Base preparation, then the torrent description and the pack map.
  bool prepare() override;
  void run() override;
  void setPackPriority(const std::string &pack, uint32_t priority) override;
  void confirm() override;
  void stopped() override;

  // The folder new files are written to: the contents cache (made when
  // missing) unless none is set or the action only seeds.
  KavPath storageFolder();
  // Housekeeping before the torrent is added: installed files made
  // writable, files of older manifest versions removed, unwanted files
  // marked not wanted.
  void prepareFolder();
  // Every folder that will hold a manifest file is writable; each that is
  // not is logged.
  bool checkWritePermissions();
  // Sets the project error (reported once per code).
  void reportError(int32_t code);
  // Check status 1 and the application told, once per file.
  void markFileDone(size_t manifestIndex);
  // Deletes the resume file beside the manifest when there is one.
  void removeResumeInfo(bool log);

  // Pack name (no case) -> manifest file indexes; "-" for files in no pack.
  using PackMap = std::map<std::string, std::vector<uint64_t>, KavdNoCaseLess>;
  const PackMap &packs() const { return packFiles; }
  const std::shared_ptr<lt::torrent_info> &torrent() const { return torrentInfo; }
  // Manifest index -> torrent file index (pad files skipped), -1 when the
  // torrent has no such file.
  int32_t torrentFile(size_t manifestIndex) const;

  bool seedOnly = false;
  KavEvent confirmEvent;

protected:
  // Makes one installed file writable, owner first, then group, then others.
  void makeWritable(const KavPath &path);
  void removeOlderVersionFiles();
  void buildPackMap();

  std::shared_ptr<lt::torrent_info> torrentInfo;
  // The torrent's file list as first built.
  lt::file_storage originalFiles;
  std::vector<int32_t> manifestToTorrent;
  lt::torrent_handle handle;
  PackMap packFiles;
};
