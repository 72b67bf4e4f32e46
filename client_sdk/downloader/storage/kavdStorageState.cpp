// The storage state: tables, positioned reads and writes, piece states and
// the move of completed files from the contents cache into the game folder.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdStorage.h>
#include <util/tarsAssert.h>

#include <libtorrent/error.hpp>
#include <libtorrent/operations.hpp>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace
{
// All bytes or failure; a transfer that ends early is an I/O error. `step`
// is one positioned read or write.
template <typename Buffer, typename Step>
bool transfer_all(Buffer *buffer, size_t count, int64_t offset, Step step)
{
  while (count > 0)
  {
    ssize_t n = step(buffer, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      if (n == 0)
        errno = EIO;
      return false;
    }
    buffer += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool read_all(int fd, char *buffer, size_t count, int64_t offset)
{
  return transfer_all(buffer, count, offset,
    [fd](char *b, size_t c, off_t o) { return kavd_file_ops().pread(fd, b, c, o); });
}

bool write_all(int fd, const char *buffer, size_t count, int64_t offset)
{
  return transfer_all(buffer, count, offset,
    [fd](const char *b, size_t c, off_t o) { return kavd_file_ops().pwrite(fd, b, c, o); });
}

template <typename Span>
int64_t bytes_of(lt::span<const Span> bufs)
{
  int64_t n = 0;
  for (const Span &buf : bufs)
    n += static_cast<int64_t>(buf.size());
  return n;
}
} // namespace

LtStorageState::LtStorageState(const KavpManifest *manifest_, const KavPath *gameFolder_, const KavPath *cacheFolder_,
  const uint8_t *, const uint8_t *timeTolerant_, KavMutex *sourceLock_)
  : sourceManifest(manifest_), sourceGameFolder(gameFolder_), sourceCacheFolder(cacheFolder_),
    sourceTimeTolerant(timeTolerant_), sourceLock(sourceLock_)
{}

void LtStorageState::snapshot()
{
  TARS_ASSERT(!sourceLock || sourceLock->held_by_me());
  std::lock_guard<KavMutex> guard(lock);
  ownManifest = *sourceManifest;
  ownGameFolder = *sourceGameFolder;
  ownCacheFolder = *sourceCacheFolder;
  ownTimeTolerant = sourceTimeTolerant ? *sourceTimeTolerant : 0;
  snapshotTaken = true;
}

LtStorageState::~LtStorageState()
{
  for (Slot &slot : slots)
    closeSlot(slot);
}

bool LtStorageState::attach(int32_t filePoolSize, const lt::file_storage &files, const lt::sha1_hash &infoHash,
  KavdFileCompleteSink sink)
{
  if (!snapshotTaken && sourceLock)
  {
    std::lock_guard<KavMutex> held(*sourceLock);
    snapshot();
  }
  else if (!snapshotTaken)
    snapshot();
  snapshotTaken = false;
  {
    // A torrent added again may meet its old storage's I/O still running.
    std::lock_guard<KavMutex> guard(lock);
    completeSink = std::move(sink);
  }
  if (!torrentMap.empty() && builtFor == infoHash)
    return true;
  if (!build(filePoolSize, files))
    return false;
  builtFor = infoHash;
  return true;
}

bool LtStorageState::build(int32_t filePoolSize, const lt::file_storage &files)
{
  const std::vector<KavpFile> &list = manifest->files;
  const int64_t pieceLength = manifest->pieceLength;
  // A length of 0 would never advance the table walk; another layout than
  // "a pad after each file that does not end on a piece boundary" would put
  // pieces into the wrong files.
  if (pieceLength <= 0 || list.empty())
  {
    return refuse("Torrent refused: piece length %lld, %zu files", static_cast<long long>(pieceLength), list.size());
  }
  std::vector<int32_t> map;
  for (size_t i = 0; i < list.size(); ++i)
  {
    map.push_back(static_cast<int32_t>(i));
    if (i + 1 < list.size() && list[i].size % pieceLength != 0)
      map.push_back(-1);
  }
  if (files.piece_length() != pieceLength || files.num_files() != static_cast<int>(map.size()))
  {
    return refuse("Torrent refused: %d files of piece length %d, the manifest lays out %zu of %lld", files.num_files(),
      files.piece_length(), map.size(), static_cast<long long>(pieceLength));
  }
  for (size_t t = 0; t < map.size(); ++t)
  {
    lt::file_index_t ti(static_cast<int>(t));
    bool pad = files.pad_file_at(ti);
    if (pad != (map[t] < 0) || (!pad && files.file_size(ti) != list[map[t]].size))
    {
      return refuse("Torrent refused: its file #%zu does not match the manifest's layout", t);
    }
  }

  // A piece table as large as the manifest says: bounded by the file sizes
  // the torrent itself holds pieces for.
  std::vector<KavdPieceRecord> table;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (size_t i = 0; i < list.size(); ++i)
  {
    const int32_t first = static_cast<int32_t>(table.size());
    int64_t offset = 0;
    while (offset + pieceLength < list[i].size)
    {
      table.push_back({static_cast<int32_t>(i), offset, static_cast<int32_t>(pieceLength)});
      offset += pieceLength;
    }
    table.push_back({static_cast<int32_t>(i), offset, static_cast<int32_t>(list[i].size - offset)});
    ranges.emplace_back(first, static_cast<int32_t>(table.size()) - 1);
  }
  if (static_cast<int64_t>(table.size()) != files.num_pieces())
  {
    return refuse("Torrent refused: %d pieces, the manifest lays out %zu", files.num_pieces(), table.size());
  }

  bool exists = false;
  for (size_t i = 0; i < list.size() && !exists; ++i)
  {
    KavPath path;
    if (kavd_join_inside(*gameFolder, list[i].path.str(), path) && kav_path_exists(path))
      exists = true;
    else if (!cacheFolder->empty() && kavd_join_inside(*cacheFolder, list[i].path.str(), path) &&
             kav_path_exists(path))
      exists = true;
  }

  std::lock_guard<KavMutex> guard(lock);
  refusal.clear();
  for (Slot &slot : slots)
    closeSlot(slot);
  torrentMap = std::move(map);
  pieceTable = std::move(table);
  fileRanges = std::move(ranges);
  anyExists = exists;
  completeFiles.assign(list.size(), false);
  errorLogged.assign(list.size(), 0);
  verified.assign(pieceTable.size(), false);
  byteCounts.clear();
  slots.assign(static_cast<size_t>(std::max<int32_t>(filePoolSize, 1)), Slot());
  ++generation;
  return true;
}

bool LtStorageState::refuse(const char *format, ...)
{
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  kav_log_printf("%s", text);
  std::lock_guard<KavMutex> guard(lock);
  refusal = text;
  return false;
}

std::string LtStorageState::refusalReason() const
{
  std::lock_guard<KavMutex> guard(lock);
  return refusal;
}

KavdPieceRecord LtStorageState::record(int32_t piece) const
{
  if (piece < 0 || static_cast<size_t>(piece) >= pieceTable.size())
    return KavdPieceRecord();
  return pieceTable[static_cast<size_t>(piece)];
}

int32_t LtStorageState::torrentFileIndex(int32_t manifestIndex) const
{
  auto it = std::find(torrentMap.begin(), torrentMap.end(), manifestIndex);
  return it == torrentMap.end() ? -1 : static_cast<int32_t>(it - torrentMap.begin());
}

const KavPath &LtStorageState::fileRoot(int32_t manifestIndex) const
{
  // Without a cache an incomplete file lives in the game folder too.
  bool inGame = cacheFolder->empty() ||
                (static_cast<size_t>(manifestIndex) < completeFiles.size() && completeFiles[manifestIndex]);
  return inGame ? *gameFolder : *cacheFolder;
}

KavPath LtStorageState::filePath(int32_t manifestIndex) const
{
  std::lock_guard<KavMutex> guard(lock);
  if (manifestIndex < 0 || static_cast<size_t>(manifestIndex) >= manifest->files.size())
    return KavPath();
  KavPath path;
  kavd_join_inside(fileRoot(manifestIndex), manifest->files[manifestIndex].path.str(), path);
  return path;
}

LtStorageState::OpenFile::~OpenFile()
{
  if (fd >= 0)
    kavd_file_ops().close(fd);
}

void LtStorageState::closeSlot(Slot &slot)
{
  slot = Slot();
}

void LtStorageState::fail(lt::storage_error &ec, int error, int32_t manifestFile, bool forRead) const
{
  ec.ec = lt::error_code(error, lt::system_category());
  ec.file(lt::file_index_t(manifestFile < 0 ? -1 : torrentFileIndex(manifestFile)));
  ec.operation = forRead ? lt::operation_t::partfile_read : lt::operation_t::partfile_write;
}

LtStorageState::Slot *LtStorageState::openFile(const KavdPieceRecord &rec, bool forRead, lt::storage_error &ec)
{
  const int32_t f = rec.file;
  const KavpFile &mf = manifest->files[static_cast<size_t>(f)];
  const bool complete = completeFiles[static_cast<size_t>(f)];
  if (!forRead && complete)
  {
    kav_log_printf("Couldn't grant write access to in-game file %s", mf.path.c_str());
    fail(ec, EACCES, f, false);
    return nullptr;
  }
  for (Slot &slot : slots)
    if (slot.file == f)
      return &slot;

  Slot *slot = &slots[0];
  for (Slot &s : slots)
    if (s.opened < slot->opened)
      slot = &s;
  closeSlot(*slot);

  KavPath path = filePath(f);
  if (path.empty())
  {
    kav_log_printf("Unsafe path %s", mf.path.c_str());
    fail(ec, EACCES, f, forRead);
    return nullptr;
  }
  const KavdFileOps &ops = kavd_file_ops();
  // A file still being written is opened through the walk below its folder,
  // so a link planted in the game folder or the cache leads nowhere.
  int fd = ops.open(fileRoot(f).c_str(), mf.path.c_str(), complete ? O_RDONLY : (O_RDWR | O_CREAT), 0666);
  if (fd < 0)
  {
    int error = errno;
    // A folder that cannot be written fails every block of its files alike,
    // as a full disk does: one line per file and error.
    if (errorLogged[static_cast<size_t>(f)] != error)
      kav_log_printf("Couldn't open file %s, error %d", path.c_str(), error);
    errorLogged[static_cast<size_t>(f)] = error;
    fail(ec, error, f, forRead);
    return nullptr;
  }
  if (!forRead)
  {
    struct stat st;
    if (ops.fstat(fd, &st) != 0 || st.st_size != mf.size)
    {
      if (ops.ftruncate(fd, static_cast<off_t>(mf.size)) != 0)
      {
        int error = errno;
        kav_log_printf("Couldn't set file %s size %lld, error %d", path.c_str(), static_cast<long long>(mf.size),
          error);
        ops.close(fd);
        fail(ec, error, f, false);
        return nullptr;
      }
    }
  }
  slot->file = f;
  slot->open = std::make_shared<OpenFile>(fd, std::move(path));
  slot->opened = ++openCounter;
  return slot;
}

bool LtStorageState::beginTransfer(int32_t piece, int32_t offset, int64_t bytes, bool forRead, Transfer &t,
  lt::storage_error &ec)
{
  TARS_ASSERT(lock.held_by_me());
  t.rec = record(piece);
  if (t.rec.file < 0)
  {
    ec.ec = lt::errors::make_error_code(lt::errors::invalid_piece_index);
    ec.file(lt::file_index_t(-1));
    ec.operation = forRead ? lt::operation_t::partfile_read : lt::operation_t::partfile_write;
    return false;
  }
  TARS_ASSERT(offset >= 0 && bytes >= 0 && offset + bytes <= manifest->pieceLength);
  t.fileSize = manifest->files[static_cast<size_t>(t.rec.file)].size;
  t.generation = generation;
  // A write wholly past the file's end is padding: nothing to open.
  if (!forRead && t.rec.offset + offset >= t.fileSize)
    return true;
  Slot *slot = openFile(t.rec, forRead, ec);
  if (!slot)
    return false;
  t.file = slot->open;
  return true;
}

// The positioned transfers run outside the state's lock, so the disk
// threads read and write different pieces at once; the lock covers the
// tables and the slots only.
int32_t LtStorageState::readv(lt::span<const lt::span<char>> bufs, int32_t piece, int32_t offset,
  lt::storage_error &ec)
{
  Transfer t;
  {
    std::lock_guard<KavMutex> guard(lock);
    if (!beginTransfer(piece, offset, bytes_of(bufs), true, t, ec))
      return -1;
  }
  int64_t position = t.rec.offset + offset;
  int64_t total = 0;
  for (const lt::span<char> &buf : bufs)
  {
    const int64_t length = static_cast<int64_t>(buf.size());
    const int64_t remaining = t.fileSize - position;
    int64_t count = remaining <= 0 ? 0 : std::min(length, remaining);
    if (count > 0 && !read_all(t.file->fd, buf.data(), static_cast<size_t>(count), position))
    {
      int error = errno;
      kav_log_printf("Couldn't read file %s, error %d", t.file->path.c_str(), error);
      std::lock_guard<KavMutex> guard(lock);
      fail(ec, error, t.rec.file, true);
      return -1;
    }
    std::memset(buf.data() + count, 0, static_cast<size_t>(length - count));
    position += length;
    total += length;
  }
  return static_cast<int32_t>(total);
}

int32_t LtStorageState::writev(lt::span<const lt::span<char const>> bufs, int32_t piece, int32_t offset,
  lt::storage_error &ec)
{
  Transfer t;
  {
    std::lock_guard<KavMutex> guard(lock);
    if (!beginTransfer(piece, offset, bytes_of(bufs), false, t, ec))
      return -1;
  }
  int64_t position = t.rec.offset + offset;
  int64_t remaining = t.fileSize - position;
  const bool wrote = remaining > 0;
  int64_t total = 0, written = 0;
  for (const lt::span<char const> &buf : bufs)
  {
    const int64_t length = static_cast<int64_t>(buf.size());
    if (remaining > 0)
    {
      // Bytes past the file's end are padding: counted, not written.
      int64_t count = std::min(length, remaining);
      if (!write_all(t.file->fd, buf.data(), static_cast<size_t>(count), position))
      {
        int error = errno;
        std::lock_guard<KavMutex> guard(lock);
        // On a full disk every block the engine writes fails alike: one line
        // per file and error says it.
        const bool current = t.generation == generation;
        if (!current || errorLogged[static_cast<size_t>(t.rec.file)] != error)
          kav_log_printf("Couldn't write file %s, error %d", t.file->path.c_str(), error);
        if (current)
        {
          errorLogged[static_cast<size_t>(t.rec.file)] = error;
          addBytes(piece, static_cast<int32_t>(written));
        }
        fail(ec, error, t.rec.file, false);
        return -1;
      }
      written += count;
      remaining -= count;
      position += count;
    }
    total += length;
  }
  if (wrote)
  {
    std::lock_guard<KavMutex> guard(lock);
    if (t.generation == generation)
    {
      addBytes(piece, static_cast<int32_t>(written));
      // A file completes only with this piece: the scan of its pieces (a
      // few hundred for a big file, under the lock) waits until the piece
      // is verified and whole, usually at its check, not at every block.
      if (pieceCompleteLocked(piece))
        (void)checkFileComplete(t.rec);
    }
  }
  return static_cast<int32_t>(total);
}

void LtStorageState::addBytes(int32_t piece, int32_t bytes)
{
  auto it = std::lower_bound(byteCounts.begin(), byteCounts.end(), std::make_pair(piece, INT32_MIN));
  if (it == byteCounts.end() || it->first != piece)
    it = byteCounts.insert(it, {piece, 0});
  // Rewrites and repeated resume entries add again; the count saturates
  // instead of overflowing (complete only asks for "at least the size").
  it->second = static_cast<int32_t>(std::min<int64_t>(int64_t(it->second) + bytes, INT32_MAX));
}

int32_t LtStorageState::pieceBytes(int32_t piece)
{
  std::lock_guard<KavMutex> guard(lock);
  auto it = std::lower_bound(byteCounts.begin(), byteCounts.end(), std::make_pair(piece, INT32_MIN));
  return it == byteCounts.end() || it->first != piece ? 0 : it->second;
}

bool LtStorageState::pieceCompleteLocked(int32_t piece) const
{
  TARS_ASSERT(lock.held_by_me());
  if (piece < 0 || static_cast<size_t>(piece) >= pieceTable.size() || !verified[static_cast<size_t>(piece)])
    return false;
  auto it = std::lower_bound(byteCounts.begin(), byteCounts.end(), std::make_pair(piece, INT32_MIN));
  int32_t bytes = it == byteCounts.end() || it->first != piece ? 0 : it->second;
  return bytes >= pieceTable[static_cast<size_t>(piece)].size;
}

bool LtStorageState::checkFileComplete(const KavdPieceRecord &rec)
{
  if (rec.file < 0 || static_cast<size_t>(rec.file) >= fileRanges.size())
    return false;
  auto [first, last] = fileRanges[static_cast<size_t>(rec.file)];
  for (int32_t p = first; p <= last; ++p)
    if (!pieceCompleteLocked(p))
      return false;
  if (cacheFolder->empty())
  {
    // Without a cache the file is already where it belongs; it takes the
    // manifest's time as a file moved out of the cache does, so a fast
    // check right after the download finds it intact.
    completeFiles[static_cast<size_t>(rec.file)] = true;
    const KavpFile &mf = manifest->files[static_cast<size_t>(rec.file)];
    if (mf.mtime > 0)
      (void)kavd_set_file_time(filePath(rec.file), mf.mtime, timeTolerant && *timeTolerant);
    return true;
  }
  if (!completeFile(rec.file))
    return false;
  return true;
}

bool LtStorageState::completeFile(int32_t f)
{
  std::lock_guard<KavMutex> guard(lock);
  if (completeFiles[static_cast<size_t>(f)])
    return true;
  for (Slot &slot : slots)
    if (slot.file == f)
      closeSlot(slot);
  const KavpFile &mf = manifest->files[static_cast<size_t>(f)];
  if (!kavd_cache_pop(*gameFolder, *cacheFolder, mf.path, mf.mtime, timeTolerant && *timeTolerant))
    return false;
  completeFiles[static_cast<size_t>(f)] = true;
  if (completeSink)
    completeSink(torrentFileIndex(f));
  return true;
}

bool LtStorageState::pieceFinished(int32_t piece)
{
  std::lock_guard<KavMutex> guard(lock);
  if (pieceCompleteLocked(piece))
    return true;
  if (piece >= 0 && static_cast<size_t>(piece) < pieceTable.size())
    verified[static_cast<size_t>(piece)] = true;
  return checkFileComplete(record(piece));
}

void LtStorageState::pieceFailed(int32_t piece)
{
  std::lock_guard<KavMutex> guard(lock);
  if (piece >= 0 && static_cast<size_t>(piece) < pieceTable.size())
    verified[static_cast<size_t>(piece)] = false;
}

bool LtStorageState::isFileComplete(int32_t manifestIndex)
{
  std::lock_guard<KavMutex> guard(lock);
  return manifestIndex >= 0 && static_cast<size_t>(manifestIndex) < completeFiles.size() &&
         completeFiles[static_cast<size_t>(manifestIndex)];
}

int64_t LtStorageState::missingBytes(int32_t manifestIndex)
{
  std::lock_guard<KavMutex> guard(lock);
  if (manifestIndex < 0 || static_cast<size_t>(manifestIndex) >= manifest->files.size())
    return 0;
  const size_t i = static_cast<size_t>(manifestIndex);
  if (i >= fileRanges.size())
    return manifest->files[i].size; // no tables yet: nothing is known to be there
  if (completeFiles[i])
    return 0;
  int64_t missing = 0;
  for (int32_t p = fileRanges[i].first; p <= fileRanges[i].second; ++p)
    if (!pieceCompleteLocked(p))
      missing += pieceTable[static_cast<size_t>(p)].size;
  return missing;
}

bool LtStorageState::isPieceComplete(int32_t piece)
{
  std::lock_guard<KavMutex> guard(lock);
  return pieceCompleteLocked(piece);
}

void LtStorageState::releaseFiles()
{
  std::lock_guard<KavMutex> guard(lock);
  for (Slot &slot : slots)
    closeSlot(slot);
}
