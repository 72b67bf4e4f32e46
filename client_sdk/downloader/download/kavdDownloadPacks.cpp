// Additional downloads: files the application asked for by name join the
// files this action fetches, and the marker files of their packs in the
// pack-request folder say what was asked: "<pack>.rqp" while some files of
// the pack are wanted, "<pack>.rq2" once all of them are.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>

#include <cstdint>
#include <map>
#include <utility>

namespace
{
// The single byte every request marker holds.
constexpr std::string_view kRequestMark = "1";

struct RequestFiles
{
  KavPath request;
  KavPath partial;
};
} // namespace

size_t KavdProject::Download::findManifestFile(const KavPath &path)
{
  std::lock_guard<KavMutex> g(project->lock);
  const KavPath relative = path.isAbsolute() ? path.relativeTo(project->gameFolder) : path;
  for (size_t i = 0; i < project->manifest.files.size(); ++i)
    if (project->manifest.files[i].path == relative)
      return i;
  kav_log_printf("File %s not found in %s", path.c_str(), project->kavpPath.c_str());
  return SIZE_MAX;
}

bool KavdProject::Download::findAdditionalDownloads(KavdBits &bits)
{
  KavPathSet names;
  size_t count;
  {
    std::lock_guard<KavMutex> g(project->lock);
    names = project->partialDownloadNames;
    count = project->manifest.files.size();
  }
  if (bits.count != count)
  {
    // Resized with the bits it had kept.
    KavdBits resized;
    resized.reset(count);
    for (size_t i = 0; i < bits.count && i < count; ++i)
      if (bits.test(i))
        resized.set(i);
    bits = std::move(resized);
  }
  for (const KavPath &name : names)
  {
    const size_t index = findManifestFile(name);
    if (index != SIZE_MAX && !selection.test(index))
      bits.set(index);
  }
  return bits.any();
}

bool KavdProject::Download::addAdditionalDownloads(KavdBits *given)
{
  KavdBits temporary;
  KavdBits &bits = given ? *given : temporary;
  if (!findAdditionalDownloads(bits))
    return false;
  std::lock_guard<KavMutex> g(project->lock);
  const KavPath folder = project->packRequestFolder;
  KavdNoCaseSet tags;
  std::map<std::string, RequestFiles, KavdNoCaseLess> requests;
  for (size_t i = 0; i < bits.count; ++i)
  {
    if (!bits.test(i))
      continue;
    KavpFile &file = project->manifest.files[i];
    bool inCache = false;
    const KavPath stored = kavd_resolve_path(project->gameFolder, project->cacheFolder, file.path, &inCache);
    // A new file's folder is made in the cache; the file itself is left to
    // the engine.
    if (inCache && !stored.empty() && !kav_path_exists(stored) && !kav_is_folder(stored.parent()) &&
        !kav_create_folders(stored.parent()))
      kav_log_printf("Couldn't create folder %s", stored.parent().c_str());
    file.additionalDownload = 2;
    selection.set(i);
    kav_log_printf("Additional download %s", file.path.c_str());
    if (!file.inPack || folder.empty())
      continue;
    for (const std::string &tag : file.tags)
    {
      const char *pack = kavd_pack_name(tag.c_str());
      if (!pack)
        continue;
      tags.insert(tag);
      if (requests.count(tag))
        continue;
      RequestFiles files;
      // Pack names come from the manifest: one that would leave the folder
      // gets no markers.
      if (!kavd_join_inside(folder, std::string(pack) + ".rq2", files.request) ||
          !kavd_join_inside(folder, std::string(pack) + ".rqp", files.partial))
      {
        kav_log_printf("Unsafe pack name %s", pack);
        tags.erase(tag);
        continue;
      }
      if (!kav_path_exists(files.request) && !kav_path_exists(files.partial))
        kav_write_file(files.partial, kRequestMark);
      requests.emplace(tag, std::move(files));
    }
  }
  for (const std::string &tag : tags)
  {
    const RequestFiles &files = requests[tag];
    if (kav_path_exists(files.request))
      continue;
    bool all = true;
    for (size_t i = 0; i < project->manifest.files.size() && all; ++i)
      if (project->manifest.files[i].tags.count(tag) && !selection.test(i))
        all = false;
    if (!all || !kav_write_file(files.request, kRequestMark))
      continue;
    kav_log_printf("%s created because all pack files are requested", files.request.c_str());
    if (kav_path_exists(files.partial))
      kav_delete_file(files.partial);
  }
  return true;
}
