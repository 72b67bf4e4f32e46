// Which manifest files a project installs: packs, tags, partial packs,
// priorities and the mode flags, turned into an action's bit set; the
// change marks against the previous manifest; the size queries over packs.
#include <kav/kavStrings.h>
#include <kav/kavFiles.h>
#include <kav/kavFind.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdProject.h>

#include <mutex>

namespace
{

// A file with no tags, or an empty tag set, never matches, so with nothing enabled no file counts
// as tagged.
bool has_any(const KavpFile &file, const std::set<std::string> &tags)
{
  for (const std::string &tag : tags)
    if (file.tags.count(tag))
      return true;
  return false;
}

// A zip section counts with its unpacked size on top of its stored size: size 100 and unpackedSize
// 250 give 350, while the same file without isZipSection gives 100.
uint64_t counted_size(const KavpFile &file)
{
  int64_t size = file.size;
  if (file.isZipSection)
    size += file.unpackedSize;
  return uint64_t(size);
}
} // namespace

void KavdProject::enablePack(const char *pack)
{
  if (!kav_text_given(pack))
    return;
  std::lock_guard<KavMutex> g(lock);
  enabledPacks.insert(pack);
  // isFileWanted looks only at tags, so the pack name alone would select nothing. The plain name
  // is kept for copySettingsFrom and enableManifestPacks, which rebuilds the tags from it.
  enabledTags.insert(kavd_pack_tag(pack));
  // Clearing this flag makes the next selectFiles log its skipped files again, since the selection
  // may now differ.
  selectionLogged = 0;
  kav_log_printf("Enable pack %s", pack);
}

void KavdProject::enableTag(const char *tag)
{
  if (!kav_text_given(tag))
    return;
  std::lock_guard<KavMutex> g(lock);
  enabledTags.insert(tag);
  selectionLogged = 0;
  kav_log_printf("Enable tag %s", tag);
}

void KavdProject::enablePartialPack(const std::string &pack)
{
  if (pack.empty())
    return;
  std::lock_guard<KavMutex> g(lock);
  // The tag goes into partialPacks and not into enabledTags, so files of this pack are wanted only
  // if isFileWanted finds them on disk.
  partialPacks.insert(kavd_pack_tag(pack));
  selectionLogged = 0;
  kav_log_printf("Enable partial pack %s", pack.c_str());
}

void KavdProject::enableAdditionalDownloads()
{
  std::lock_guard<KavMutex> g(lock);
  // From now on loadContentPackRequests only remembers its folder and leaves the enabled packs and
  // tags alone.
  additionalDownloads = 1;
}

void KavdProject::enableSelectedFilesOnly()
{
  std::lock_guard<KavMutex> g(lock);
  selectedFilesOnly = 1;
}

void KavdProject::enablePackPriorities()
{
  std::lock_guard<KavMutex> g(lock);
  // With this set, a file outside all packs is no longer wanted by default and needs an enabled
  // tag as well.
  usePackPriorities = 1;
  selectionLogged = 0;
}

void KavdProject::setPackPriority(const char *pack, uint32_t priority)
{
  if (!kav_text_given(pack))
    return;
  {
    std::lock_guard<KavMutex> g(lock);
    packPriorities[pack] = priority;
  }
  // The inner scope has already released this method's hold on the lock, so the priority is stored
  // first and the manager is called without it.
  manager->setPackPriority(pack, priority);
}

// Takes over the enabled packs and tags only; partial packs, priorities and mode flags stay as
// they are. Null is ignored, and a project of another class, or this project itself, only resets
// the log flag.
void KavdProject::copySettingsFrom(IKavrel2DownloaderProject *other)
{
  if (!other)
    return;
  KavdProject *from = dynamic_cast<KavdProject *>(other);
  std::set<std::string> packs;
  std::set<std::string> tags;
  if (from && from != this)
  {
    // The sets are copied out under the other project's lock, which is released before our own is
    // taken. Two projects copying from each other therefore can't block one another by each
    // holding one lock.
    std::lock_guard<KavMutex> g(from->lock);
    packs = from->enabledPacks;
    tags = from->enabledTags;
  }
  std::lock_guard<KavMutex> g(lock);
  if (from && from != this)
  {
    enabledPacks = std::move(packs);
    enabledTags = std::move(tags);
  }
  selectionLogged = 0;
}

void KavdProject::enableManifestPacks()
{
  std::lock_guard<KavMutex> g(lock);
  // Without priorities the manifest's packs replace the enabled set. With priorities they are
  // added to it, except those set to 0: for packs hd and voice with voice at 0, only hd is added,
  // but a voice enabled earlier stays.
  if (packPriorities.empty())
    enabledPacks = std::set<std::string>(manifest.packs.begin(), manifest.packs.end());
  else
    for (const std::string &pack : manifest.packs)
    {
      const auto found = packPriorities.find(pack);
      if (found == packPriorities.end() || found->second != 0)
        enabledPacks.insert(pack);
    }
  // The tags are rebuilt from the packs alone, so a tag that came from enableTag is dropped here.
  enabledTags.clear();
  for (const std::string &pack : enabledPacks)
  {
    enabledTags.insert(kavd_pack_tag(pack));
    kav_log_printf("Enable pack %s", pack.c_str());
  }
  selectionLogged = 0;
}

void KavdProject::loadContentPackRequests(const char *folder)
{
  std::lock_guard<KavMutex> g(lock);
  // Without a folder only the remembered folder is cleared; the packs and tags enabled so far
  // stay.
  if (!kav_text_given(folder))
  {
    packRequestFolder = KavPath();
    kav_log_printf("Content packs list clear");
    return;
  }
  packRequestFolder = KavPath(folder);
  if (additionalDownloads)
    return;
  enabledPacks.clear();
  enabledTags.clear();
  selectionLogged = 0;
  kav_log_printf("Looking for content pack requests in %s", packRequestFolder.c_str());
  for (const KavPath &request : kav_find_files(packRequestFolder, "*.rq2", false))
  {
    kav_log_printf("Found pack request %s", request.c_str());
    // The file name without its extension is the pack name, so hd.rq2 enables hd. enablePack takes
    // the lock again while it is held here, so KavMutex has to allow that on one thread.
    enablePack(request.fileName().withoutExtension().c_str());
  }
  for (const KavPath &request : kav_find_files(packRequestFolder, "*.rqp", false))
  {
    kav_log_printf("Found partial pack request %s", request.c_str());
    enablePartialPack(request.fileName().withoutExtension().str());
  }
}

// Decides in order: an index past the manifest is not wanted; a file outside packs is wanted
// unless priorities are on and it has no enabled tag; a pack file needs an enabled tag, or a
// partial pack's tag and a copy already on disk.
bool KavdProject::isFileWanted(size_t index)
{
  std::lock_guard<KavMutex> g(lock);
  if (index >= manifest.files.size())
    return false;
  KavpFile &file = manifest.files[index];
  const bool tagged = has_any(file, enabledTags);
  if (!file.inPack)
    return tagged || !usePackPriorities;
  if (tagged)
    return true;
  if (!has_any(file, partialPacks))
    return false;
  // The disk is asked once per manifest entry: 0 means not looked up yet, 1 not found, 2 found.
  // Keeping the answer means a file that appears or goes later doesn't change the selection
  // halfway.
  if (file.additionalDownload == 0)
  {
    const KavPath found = kavd_resolve_path(gameFolder, cacheFolder, file.path, nullptr);
    if (!found.empty() && kav_path_exists(found))
    {
      file.additionalDownload = 2;
      kav_log_printf("Additional download %s", file.path.c_str());
    }
    else
      file.additionalDownload = 1;
  }
  return file.additionalDownload == 2;
}

uint64_t KavdProject::getPackFilesSize(const char *pack)
{
  if (!pack)
    return 0;
  // Works on the manifest as it is now and doesn't load it, unlike getPacksFilesSize.
  const std::string tag = kavd_pack_tag(pack);
  std::lock_guard<KavMutex> g(lock);
  uint64_t total = 0;
  for (const KavpFile &file : manifest.files)
    if (file.inPack && file.tags.count(tag))
      total += counted_size(file);
  return total;
}

uint64_t KavdProject::getPacksFilesSize(const char **packs, uint32_t count)
{
  std::lock_guard<KavMutex> g(lock);
  loadKavp(0);
  // Set by the entry "-", which asks for the files that belong to no pack. It has nothing to do
  // with unpacked sizes.
  bool withUnpacked = false;
  std::set<std::string> tags;
  for (uint32_t i = 0; packs && i < count; ++i)
  {
    if (!packs[i])
      continue;
    if (std::string_view(packs[i]) == "-")
      withUnpacked = true;
    else
      tags.insert(kavd_pack_tag(packs[i]));
  }
  uint64_t total = 0;
  // A file is counted once however many listed packs it belongs to. A 100 byte file in both hd and
  // voice adds 100 here, but 200 when two getPackFilesSize results are summed.
  for (const KavpFile &file : manifest.files)
    if (file.inPack ? has_any(file, tags) : withUnpacked)
      total += counted_size(file);
  return total;
}

// ---- the selection step of every action

bool KavdProject::Action::selectFiles()
{
  // Held to the end, because the bits are indexes into manifest.files and mean nothing if the list
  // changes meanwhile. isFileWanted locks again inside.
  std::lock_guard<KavMutex> g(project->lock);
  const std::vector<KavpFile> &files = project->manifest.files;
  selection.reset(files.size());
  if (project->selectedFilesOnly)
  {
    if (!markChangedFiles(selection, nullptr) || stopEvent.isSet())
      return false;
    // In this mode the log also names wanted files whose hash is unchanged, not just files of
    // packs that are off.
    if (!project->selectionLogged)
      for (size_t i = 0; i < files.size(); ++i)
        if (!selection.test(i))
          kav_log_printf("Skipped file %s", files[i].path.c_str());
  }
  else
    for (size_t i = 0; i < files.size(); ++i)
    {
      if (project->isFileWanted(i))
        selection.set(i);
      else if (!project->selectionLogged)
        kav_log_printf("Skipped file %s", files[i].path.c_str());
    }
  project->selectionLogged = 1;
  return true;
}

// Sets the bit of each wanted file that is new or whose hash differs from the previous manifest.
// With a:1, b:2, c:3 now and a:1, b:9 before, b and c are marked. Files found only in the old
// manifest are ignored.
bool KavdProject::Action::markChangedFiles(KavdBits &bits, KavpManifest *previous)
{
  std::lock_guard<KavMutex> g(project->lock);
  const std::vector<KavpFile> &files = project->manifest.files;
  bits.reset(files.size());
  KavpManifest local;
  // A caller that passes a manifest gets the old one loaded into it and can go on using it;
  // otherwise it lives only for this call.
  KavpManifest &old = previous ? *previous : local;
  if (!project->loadPreviousKavp(old) || stopEvent.isSet())
    return false;
  // Keyed by path, so if the manifest lists a path twice, only the later index can be marked.
  std::map<KavPath, size_t> wanted;
  for (size_t i = 0; i < files.size(); ++i)
    if (project->isFileWanted(i))
      wanted[files[i].path] = i;
  if (stopEvent.isSet())
    return false;
  for (const KavpFile &file : old.files)
  {
    const auto found = wanted.find(file.path);
    if (found != wanted.end() && files[found->second].hash == file.hash)
      wanted.erase(found);
  }
  for (const auto &[path, index] : wanted)
    bits.set(index);
  return true;
}
