#pragma once
// The project actions that remove or move files of a game folder:
// - KavdProject::Uninstall deletes what the manifest lists (with the members
//   unpacked from its archives) and the folders left empty;
// - KavdProject::Purify deletes what the package does not own, either
//   everything not kept (the full clean) or what cleanup masks select;
// - KavdProject::KavpCompare moves files whose content now lives under
//   another path and reports the files that still differ from the manifest.
//
// Every path built from a manifest, an archive or the application is joined
// inside the game folder, and a removal or move is refused when a folder on
// the way is a symbolic link, so nothing outside the game folder is touched.
// Walks of the game folder never descend a link: a link is an entry of its
// folder, removed itself, never its target.
//
// Threads: all run on the project's action thread.
#include <kav/kavFind.h>
#include <kav/kavPath.h>
#include <kav/kavStringList.h>
#include <kav/kavdDownload.h>
#include <kav/kavdProject.h>

#include <set>
#include <string>
#include <vector>

// The entries below `folder` with their exact names on disk, without
// following links: `files` gets every non-folder (links included), `folders`
// every real folder. Both ordered as KavPath orders (letter case ignored).
void kavd_list_tree(const KavPath &folder, KavPathSet &files, KavPathSet &folders);

// True when `path` lies below `folder` and no folder between them is a
// symbolic link (lexical check first, then lstat of each folder on the way).
bool kavd_inside_without_links(const KavPath &folder, const KavPath &path);

class KavdProject::Uninstall : public KavdProject::Download
{
public:
  explicit Uninstall(KavdProject *project);
  ~Uninstall() override;

  void run() override;
  bool processArchiveEntry(zip_file *entry, const KavPath &target, const struct zip_stat &info,
    uint32_t unpackType) override;

private:
  // Removes one file below the game folder; a failure lists `listed`.
  void removeListed(const KavPath &path, const std::string &listed);

  KavdStrings *failures;
  KavPathSet folders;
};

class KavdProject::Purify : public KavdProject::Action
{
public:
  // List form ("Purify"): the full clean, keeping `names` (absolute, or
  // relative to the game folder) besides what the package owns.
  Purify(KavdProject *project, const std::vector<std::string> &names);
  // Mask form ("PurifyEx"): deletes what a cleanup mask selects and no
  // ignore mask does; without cleanup masks the full clean.
  Purify(KavdProject *project, const std::vector<std::string> &cleanupMasks,
    const std::vector<std::string> &ignoreMasks);
  ~Purify() override;

  void run() override;
  bool processArchiveEntry(zip_file *entry, const KavPath &target, const struct zip_stat &info,
    uint32_t unpackType) override;

  const KavPathSet &keptFiles() const { return keepFiles; }
  const KavPathSet &keptFolders() const { return keepFolders; }
  const std::set<std::string> &ignored() const { return ignoreMasks; }

private:
  void keep(const KavPath &path);
  KavPath manifestPath(const char *suffix) const;
  // False when stopped.
  bool keepArchiveMembers();
  void fullClean(KavdStrings &failed);
  void maskClean(KavdStrings &failed);
  // Relative paths of the files (or folders) below the game folder that a
  // cleanup mask matches and no ignore mask does.
  KavPathSet collectMatching(bool folders);

  KavPathSet keepFiles;
  KavPathSet keepFolders;
  std::set<std::string> cleanupMasks;
  std::set<std::string> ignoreMasks;
};

class KavdProject::KavpCompare : public KavdProject::Action
{
public:
  explicit KavpCompare(KavdProject *project);
  ~KavpCompare() override;

  void run() override;
};
