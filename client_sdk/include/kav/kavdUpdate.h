#pragma once
// The fast check and the three Download variants that decide before the
// torrent starts what it must fetch.
//
// KavdProject::CheckFast verifies an installed game folder from directory
// data alone (size and time of every wanted file; size, CRC-32 and time of
// what archives unpacked, unpacked again when they differ) and leaves the
// project's fast-check bits, which the next download trusts.
// KavdProject::Update installs a new manifest version: only files changed
// against the previous manifest or the disk are fetched, from resume data
// prepared here. PartialDownload fetches the files the application named;
// Seed shares an installed folder.
//
// Threads: everything runs on the project's action thread.
#include <kav/kavdDownload.h>

#include <cstdint>
#include <string>
#include <vector>

class KavdProject::CheckFast : public KavdProject::Action
{
public:
  explicit CheckFast(KavdProject *project);

  void run() override;
  bool processArchiveEntry(zip_file *entry, const KavPath &target, const struct zip_stat &info,
    uint32_t unpackType) override;

  // Free bytes of the folder's volume; tests inject a figure.
  virtual uint64_t volumeFreeSpace(const KavPath &folder);

  // The suffix of "Doing fast check%s..." for a stored mode.
  static const char *modeSuffix(uint32_t mode);

private:
  // Request files without their version files: the files of their packs
  // are broken. Empty enabled packs get their version file.
  void checkPackRequests(KavdStrings &broken);
  // The checks of one wanted file; true when it is intact.
  bool checkFile(size_t index, uint32_t mode);

  bool repairing = false;
  KavPath gameFolder;
  bool tolerant = false;
};

class KavdProject::Update : public KavdProject::Download
{
public:
  Update(KavdProject *project, bool confirmationRequired);

  void run() override;
  // The downloading state: the engine starts from prepared resume data.
  int32_t startPreviousState() override { return 3; }

  // Resume data in which the files outside `update` count as complete,
  // into the resume buffer; false on a failure or a stop.
  bool createResumeInfo(const KavdBits &update);
  // Copies what other game folders hold (their bits cleared: nothing to
  // fetch) and writes the files still to fetch as the update list.
  void copyOrListFiles(KavdBits &files, bool &copyingStarted);
  // The files to fetch: the changed ones plus those the disk disagrees
  // with. False when the fast path cannot be trusted and a stop or a file
  // unknown to the previous manifest ends it.
  bool computeUpdatedFiles(const KavdBits &changed, const KavpManifest &previous);

protected:
  Update(KavdProject *project, bool confirmationRequired, const char *name);
  bool loadResumeData(std::string &out) override;

  std::string resumeBuffer;
};

class KavdProject::PartialDownload : public KavdProject::Update
{
public:
  explicit PartialDownload(KavdProject *project);
  void run() override;
};

class KavdProject::Seed : public KavdProject::Update
{
public:
  explicit Seed(KavdProject *project);
  void run() override;
  // What a seed starts from: the installed files as complete.
  bool buildSeedResumeData(std::string &out);
};
