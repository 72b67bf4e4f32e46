// The launcher's resource mounts: signed archives and folders staged, checked and mounted into the engine's file system.
// Every name from an archive or folder is joined below the mount name; an unsigned archive is mounted only after the question.
#include <launcher/resourceMounts.h>

#include <launcher/signatures.h>
#include <launcher/zipEntryOrder.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsProcess.h>

#include <kav/kavEncoding.h>
#include <kav/kavFiles.h>
#include <kav/kavFind.h>
#include <kav/kavWatchdog.h>

#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

struct ResourceMountsStagedFile
{
  KavPath name;
  std::unique_ptr<MemGeneralLoadCB> stream;
  uint64_t index = 0; // an archive entry's place in its directory
};

namespace
{
const char LINK_PREFIX[] = ".links";
constexpr size_t LINK_PREFIX_SIZE = sizeof(LINK_PREFIX) - 1;
constexpr size_t FIRST_READ_BUFFER = 102400;
// Streams count their bytes in an int.
constexpr uint64_t MAX_FILE_SIZE = uint64_t(INT_MAX);

const char UNSIGNED_TEXT[] =
  "You are going to use unsigned plugin \n%s.\nUnsigned plugins must be used with great care!\nUse this plugin only "
  "if you know its source and purpose.\nAre you really want to use %s?";
const char UNSIGNED_DELETE_TEXT[] =
  "You are going to use unsigned plugin \n%s.\nUnsigned plugins must be used with great care!\nUse this plugin only "
  "if you know its source and purpose.\nIf you don't know what is this file, choose Delete to remove it from "
  "disk.\n\nAre you really want to use %s?";
const char EXTERNAL_TEXT[] =
  "You are going to include some external files from folder\n%s.\nThis is developer only feature and must be used "
  "with great care!\nInclude these files only if you know their source and purpose.\n\nAre you really want to "
  "include external files?";

// One of our question texts with each "%s" replaced by the next path.
std::string format_text(const char *format, std::initializer_list<const char *> paths)
{
  std::string out;
  auto next = paths.begin();
  for (const char *p = format; *p; p++)
  {
    if (p[0] == '%' && p[1] == 's' && next != paths.end())
    {
      out += *next++;
      p++;
    }
    else
      out += *p;
  }
  return out;
}

// Questions are put on the main thread; another thread waits for the
// answer there, but not for a main loop that has stopped: a question it
// does not take up within `wait_ms` gets the empty answer (the mount is
// refused). Before the engine has recorded a main thread (tools, early
// start-up) there is no main loop to wait for: the calling thread asks.
template <typename Ask>
auto on_main_thread(Ask ask, int wait_ms) -> decltype(ask())
{
  if (is_main_thread() || pthread_equal(get_main_thread_id(), pthread_t{}))
    return ask();
  decltype(ask()) answer{};
  if (!execute_delayed_action_on_main_thread_within(make_delayed_action([&answer, &ask] { answer = ask(); }), wait_ms))
    logerr("The main loop did not take up a mount question within %d ms; the mount is refused", wait_ms);
  return answer;
}

// The mounted name of an outside name (archive entry, folder file): inside
// the mount name and never a link.
bool compose_name(const char *mount_name, const char *entry, KavPath &out)
{
  char joined[TARS_MAX_PATH];
  if (!join_confined_path(joined, sizeof(joined), mount_name, entry, strlen(entry)))
    return false;
  out = KavPath(joined);
  return !out.empty() && !ResourceMounts::isLinkName(out);
}

bool refused_mount_name(const char *name) { return !name || ResourceMounts::isLinkName(KavPath(name)); }

struct ZipCloser
{
  void operator()(zip_t *z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// An entry's bytes, inflated straight into the stream that keeps them.
class EntryStream : public MemGeneralLoadCB
{
public:
  uint8_t *bytes() { return dataPtr; }
};

// Reads entry `i` of an open archive into `out`; a bad entry is logged and
// skipped.
void stage_zip_entry(const char *mount_name, zip_t *zip, zip_int64_t i, std::vector<ResourceMountsStagedFile> &out)
{
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
  {
    logdbg("Couldn't retrieve information about file #%d in .zip", i);
    return;
  }
  KavPath name;
  if (!compose_name(mount_name, st.name, name))
  {
    logdbg("Skipped %s in .zip: the name is not allowed", st.name);
    return;
  }
  if (st.size > MAX_FILE_SIZE)
  {
    logdbg("Skipped %s in .zip: %llu bytes is too large", name.c_str(), (unsigned long long)st.size);
    return;
  }
  zip_file_t *file = zip_fopen_index(zip, zip_uint64_t(i), 0);
  if (!file)
  {
    logdbg("Couldn't open %s in .zip", name.c_str());
    logdbg("Couldn't retrieve information about file #%d in .zip", i);
    return;
  }
  // The stream grows with the bytes that really arrive, not with the size
  // the directory claims, and ends at exactly that size.
  auto stream = std::make_unique<EntryStream>();
  const size_t size = size_t(st.size);
  size_t got = 0;
  while (got < size)
  {
    if (size_t(stream->getSize()) <= got)
      stream->resize(int(std::min(size, std::max(FIRST_READ_BUFFER, size_t(stream->getSize()) * 2))));
    zip_int64_t n = zip_fread(file, stream->bytes() + got, size_t(stream->getSize()) - got);
    if (n <= 0)
      break;
    got += size_t(n);
  }
  // libzip checks the entry's CRC at its end: one more read must find the
  // end, else the bytes are damaged (or longer than the directory says).
  uint8_t past_end;
  bool complete = got == size && zip_fread(file, &past_end, 1) == 0;
  zip_fclose(file);
  if (!complete)
  {
    logdbg("Couldn't read %s from .zip", name.c_str());
    logdbg("Couldn't retrieve information about file #%d in .zip", i);
    return;
  }
  out.push_back({std::move(name), std::move(stream), uint64_t(i)});
}

// Reads every entry of an open archive into `out`, in directory order.
// With `release` (the archive's own bytes) the entries are taken in the
// order they lie in and the bytes before the next one are given back as
// each is done, so the archive and its inflated files are never held
// whole at once.
void stage_zip_entries(const char *mount_name, zip_t *zip, std::vector<ResourceMountsStagedFile> &out,
  KavFileBytes *release, int64_t end_record)
{
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  std::vector<zip_int64_t> order(size_t(count > 0 ? count : 0));
  for (size_t k = 0; k < order.size(); k++)
    order[k] = zip_int64_t(k);
  ZipEntryOffsets offsets;
  if (release && !(end_record >= 0 && zip_entry_offsets(release->data(), release->size(), uint64_t(end_record), offsets) &&
                   offsets.localHeaders.size() == order.size()))
    release = nullptr; // a directory this does not read keeps the bytes whole
  if (release)
    std::stable_sort(order.begin(), order.end(),
      [&](zip_int64_t a, zip_int64_t b) { return offsets.localHeaders[size_t(a)] < offsets.localHeaders[size_t(b)]; });
  for (size_t k = 0; k < order.size(); k++)
  {
    stage_zip_entry(mount_name, zip, order[k], out);
    if (release)
      release->releaseBelow(k + 1 < order.size() ? offsets.localHeaders[size_t(order[k + 1])] : offsets.directory);
  }
  if (release)
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
}
} // namespace

ResourceMounts::ResourceMounts(bool require_signatures, bool trust_external_folders) :
  requireSignatures(require_signatures), trustExternalFolders(trust_external_folders)
{}

ResourceMounts::~ResourceMounts()
{
  for (const auto &[name, index] : entries)
    if (!isLinkName(name) && !usedStreams.count(index))
      logdbg("Unused file %s", name.c_str());
}

bool ResourceMounts::isLinkName(const KavPath &name)
{
  const std::string &lower = name.lowerCase();
  return lower.compare(0, LINK_PREFIX_SIZE, LINK_PREFIX) == 0;
}

void ResourceMounts::clear()
{
  std::unique_lock<std::shared_mutex> g(tableLock);
  std::lock_guard<std::mutex> u(usedLock);
  entries.clear();
  streams.clear();
  usedStreams.clear();
}

template <typename Ask>
auto ResourceMounts::askPausingWatchdog(Ask ask)
{
  if (watchdog)
    watchdog->pause();
  auto answer = on_main_thread(ask, mainLoopWaitMs);
  if (watchdog)
  {
    watchdog->ping();
    watchdog->resume();
  }
  return answer;
}

bool ResourceMounts::confirmUnsignedPlugin(const KavPath &path, int mode)
{
  if (mode == MOUNT_TRUSTED)
    return true;
  bool with_delete = mode == MOUNT_ASK_OR_DELETE;
  std::string text =
    format_text(with_delete ? UNSIGNED_DELETE_TEXT : UNSIGNED_TEXT, {path.c_str(), path.fileName().c_str()});
  IResourcePrompt *asked = prompt;
  IResourcePrompt::UnsignedAnswer answer = askPausingWatchdog([asked, &text, with_delete] {
    return asked ? asked->askUnsignedPlugin(text.c_str(), with_delete) : IResourcePrompt::UnsignedAnswer{};
  });
  if (answer.yes)
  {
    logdbg("User chose to mount %s", path.c_str());
    return true;
  }
  if (answer.remove && with_delete)
  {
    logdbg("User chose to delete %s", path.c_str());
    kav_delete_file(path);
    return false;
  }
  logdbg("User chose to do not mount %s", path.c_str());
  return false;
}

bool ResourceMounts::confirmExternalFolder(const KavPath &folder)
{
  std::string text = format_text(EXTERNAL_TEXT, {folder.c_str()});
  IResourcePrompt *asked = prompt;
  return askPausingWatchdog([asked, &text] { return asked ? asked->askExternalFiles(text.c_str()) : false; });
}

bool ResourceMounts::mountFile(const char *name, const KavPath &path, std::set<KavPath> &mounted, int mode)
{
  if (refused_mount_name(name))
    return false;
  KavPath resolved = path.isAbsolute() ? path : kav_module_folder() / path.str();
  if (!kav_path_exists(resolved))
  {
    logdbg("File %s doesn't exist", resolved.c_str());
    return false;
  }
  logdbg("Mounting %s...", resolved.c_str());
  // Read once: the bytes checked are the bytes mounted.
  KavFileBytes bytes;
  if (!bytes.read(resolved))
    return false;
  bool accept = mode == MOUNT_TRUSTED || !requireSignatures ||
                verify_zip_bytes(bytes.data(), bytes.size(), resolved.c_str(),
                  mode == MOUNT_ASK_OR_DELETE ? SignedKind::PLUGIN : SignedKind::RESOURCES) ||
                confirmUnsignedPlugin(resolved, mode);
  if (!accept)
    return false;
  return mountArchiveBytes(name, bytes.data(), bytes.size(), &bytes, &mounted, resolved.c_str(), false);
}

bool ResourceMounts::mount(const char *name, const KavPath &path, int mode)
{
  std::set<KavPath> mounted;
  return mountFile(name, path, mounted, mode);
}

bool ResourceMounts::mountZipBuffer(const char *name, const std::vector<uint8_t> &bytes, std::set<KavPath> &mounted,
  bool check)
{
  if (refused_mount_name(name) || bytes.empty())
    return false;
  return mountArchiveBytes(name, bytes.data(), bytes.size(), nullptr, &mounted, nullptr, check);
}

bool ResourceMounts::mountBuffer(const char *name, const std::vector<uint8_t> &bytes, bool check)
{
  std::set<KavPath> mounted;
  return mountZipBuffer(name, bytes, mounted, check);
}

bool ResourceMounts::mountArchiveBytes(const char *name, const uint8_t *data, size_t size, KavFileBytes *release,
  std::set<KavPath> *mounted, const char *file_path, bool check_signature)
{
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
  if (!source)
  {
    if (file_path)
      logdbg("Couldn't open %s, error %d", file_path, zip_error_code_zip(&error));
    else
      logdbg("Couldn't create %u bytes len zip buffer, error %d (%s)", size, zip_error_code_zip(&error),
        zip_error_strerror(&error));
    zip_error_fini(&error);
    return false;
  }
  zip_t *opened = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!opened)
  {
    if (file_path)
      logdbg("Couldn't open %s, error %d", file_path, zip_error_code_zip(&error));
    else
      logdbg("Couldn't open in-memory %d bytes size .zip file, error %d (%s)", size,
        zip_error_code_zip(&error), zip_error_strerror(&error));
    zip_source_free(source);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  ZipPtr zip(opened);
  if (check_signature && requireSignatures && !verify_zip_buffer(data, size))
    return false;
  int64_t comment_field = -1;
  if (release && !zip_find_comment(data, size, 0, comment_field, nullptr))
    comment_field = -1;
  std::vector<ResourceMountsStagedFile> files;
  stage_zip_entries(name, zip.get(), files, release, comment_field >= 20 ? comment_field - 20 : -1);
  commit(files, mounted);
  return true;
}

bool ResourceMounts::mountFolder(const char *name, const KavPath &folder)
{
  if (refused_mount_name(name))
    return false;
  KavPath resolved = folder.isAbsolute() ? folder : kav_current_folder() / folder.str();
  if (!kav_is_folder(resolved))
  {
    logdbg("Couldn't mount folder %s, it doesn't exist", resolved.c_str());
    return false;
  }
  if (!trustExternalFolders && !confirmExternalFolder(resolved))
    return false;
  std::vector<ResourceMountsStagedFile> files;
  std::vector<uint8_t> bytes;
  for (const KavPath &file : kav_find_files(resolved, "*", true))
  {
    KavPath relative = file.relativeTo(resolved);
    KavPath mounted_name;
    if (!compose_name(name, relative.c_str(), mounted_name))
    {
      logdbg("Skipped %s: the name is not allowed", file.c_str());
      continue;
    }
    // Unreadable files are skipped; the file layer has logged why.
    if (!kav_read_file(file, bytes))
      continue;
    if (bytes.size() > MAX_FILE_SIZE)
    {
      logdbg("Skipped %s: %llu bytes is too large", file.c_str(), (unsigned long long)bytes.size());
      continue;
    }
    files.push_back({std::move(mounted_name), std::make_unique<MemGeneralLoadCB>(bytes.data(), int(bytes.size()))});
  }
  commit(files, nullptr);
  return true;
}

void ResourceMounts::commit(std::vector<ResourceMountsStagedFile> &files, std::set<KavPath> *mounted)
{
  std::unique_lock<std::shared_mutex> g(tableLock);
  for (ResourceMountsStagedFile &file : files)
  {
    uint64_t index = streams.size();
    streams.push_back(std::move(file.stream));
    if (mounted)
      mounted->insert(file.name);
    logdbg("Mounted %s", file.name.c_str());
    auto placed = entries.insert_or_assign(std::move(file.name), index);
    // Readers compare keys under the shared lock; the case-folded form of
    // every key is made here, under the write lock, never by them.
    placed.first->first.lowerCase();
  }
}

MemGeneralLoadCB *ResourceMounts::openFile(const char *name)
{
  if (!name || !*name)
    return nullptr;
  return openPath(KavPath(name));
}

MemGeneralLoadCB *ResourceMounts::openPath(const KavPath &name)
{
  if (name.empty())
    return nullptr;
  std::shared_lock<std::shared_mutex> g(tableLock);
  auto found = entries.find(name);
  if (found == entries.end())
    return nullptr;
  {
    std::lock_guard<std::mutex> u(usedLock);
    usedStreams.insert(found->second);
  }
  MemGeneralLoadCB *stream = streams[found->second].get();
  stream->seekTo(0);
  return stream;
}

KavPath ResourceMounts::linkFile(const KavPath &name)
{
  std::unique_lock<std::shared_mutex> g(tableLock);
  auto found = entries.find(name);
  if (found == entries.end())
    return KavPath();
  uint64_t index = found->second;
  MemGeneralLoadCB *stream = streams[index].get();
  stream->seekTo(0);
  std::string digest = kav_sha1_hex(stream->getData(), size_t(stream->getSize()));
  KavPath link(std::string(LINK_PREFIX) + "/" + name.str() + "." + digest);
  logdbg("%s link to %s", link.c_str(), name.c_str());
  auto placed = entries.insert_or_assign(link, index);
  placed.first->first.lowerCase();
  {
    std::lock_guard<std::mutex> u(usedLock);
    usedStreams.insert(index);
  }
  return link;
}

ResourceMounts &get_resource_mounts()
{
  static ResourceMounts mounts(true, false);
  return mounts;
}
