#pragma once
// The project's storage state: the piece table of a game folder's torrent
// over the manifest's files (padding excluded), reads and writes of pieces
// into the game folder or the contents cache, verified pieces and byte
// counts, and the move of a completed file from the cache into the game
// folder. It uses libtorrent's types but no session: the engine's disk
// threads call it through the disk I/O adapter, the download reads it.
#include <kav/kavLog.h>
#include <kav/kavPath.h>
#include <kav/kavSync.h>
#include <kav/kavdFiles.h>
#include <kav/kavdManifest.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/span.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The file layer the storage reads and writes through (descriptors,
// positioned I/O, no stdio buffer). Tests install one that fails. `open`
// takes a folder and a name below it: the system layer opens a writable
// file through the engine's walk below that folder (no link on the way
// followed, missing folders made with O_CREAT), a read-only one as joined.
struct KavdFileOps
{
  int (*open)(const char *root, const char *name, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void *buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void *buffer, size_t count, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat *st);
  int (*close)(int fd);
};
const KavdFileOps &kavd_system_file_ops();
// nullptr restores the system layer. Not for use while I/O runs.
void kavd_set_file_ops(const KavdFileOps *ops);
const KavdFileOps &kavd_file_ops();

// The event type of a completed file (the engine's alert number for it).
constexpr int KAVD_FILE_COMPLETE_EVENT = 10001;
// Called with the torrent file index of a file that completed, once per
// file, under the state's lock.
using KavdFileCompleteSink = std::function<void(int32_t torrentFileIndex)>;

// Torrent file index -> manifest index: the number of non-padding files
// before it. Out of range: logged, 0.
int32_t kavd_manifest_file_index(int32_t torrentIndex, const lt::file_storage &files);
// The same for every torrent file at once, in one pass (a pad gets the
// index of the file after it).
std::vector<int32_t> kavd_manifest_file_indices(const lt::file_storage &files);
// Manifest index -> torrent file index of that non-padding file. Out of
// range or not found: logged, 0.
int32_t kavd_torrent_file_index(int32_t manifestIndex, const std::vector<KavpFile> &manifestFiles,
  const lt::file_storage &files);

// Fills the empty dictionary `rd` with resume data for a torrent whose
// present pieces are known (`presentPieces`, per piece) or, when that is
// empty, taken to be all pieces of the selected manifest files. False when
// `stop` was seen set.
bool kavd_build_resume_data(lt::entry &rd, const KavPath &gameFolder, const lt::torrent_info &torrentInfo,
  const lt::file_storage &torrentFiles, const std::vector<bool> &selectedFiles,
  const std::vector<bool> &presentPieces, KavEvent *stopEvent, const KavPath &cacheFolder);

// Reverses the bit order of each byte of every "unfinished" block mask: the
// engine's masks are highest bit first, the saved data's lowest bit first;
// the same turn goes either way.
void kavd_turn_block_masks(lt::entry &rd);
// Encoded saved resume data as the engine reads it (masks turned); data
// that does not decode is handed on as it is.
std::string kavd_resume_for_engine(const std::string &resume);
// Resume data claims pieces of a file only while the file is on disk with
// the manifest's size and the recorded time: for any other claimed file the
// claimed pieces are hashed again (none kept when the size differs), the
// ones that fail unclaimed in "pieces", its "unfinished" entries dropped and
// its record set to what is on disk. A file with no claimed piece whose
// record is not what is on disk (made or written after the save) loses its
// "unfinished" entries and gets the record of what is there, so the
// storage's check of the records holds. True when anything was dropped,
// checked or recorded anew.
bool kavd_drop_untrue_claims(lt::entry &rd, const lt::torrent_info &info, const std::vector<KavpFile> &manifestFiles,
  const KavPath &gameFolder, const KavPath &cacheFolder, bool tolerant);

struct KavdPieceRecord
{
  int32_t file = -1;
  int64_t offset = -1;
  int32_t size = -1;
};

class LtStorageState
{
public:
  // The pointers name the project's own values (changed by its other
  // threads under the project lock, `sourceLock`; null when no other thread
  // changes them); the state works on a copy of them, so its disk threads
  // never read what another thread may be changing.
  LtStorageState(const KavpManifest *manifest, const KavPath *gameFolder, const KavPath *cacheFolder,
    const uint8_t *keepFlag, const uint8_t *timeTolerant, KavMutex *sourceLock = nullptr);
  ~LtStorageState();
  LtStorageState(const LtStorageState &) = delete;
  LtStorageState &operator=(const LtStorageState &) = delete;

  // Copies the manifest, folders and time mode the next torrent works with;
  // the caller holds `sourceLock` (asserted). `attach` uses the copy taken
  // since the last attach, or takes one itself under `sourceLock`.
  void snapshot();

  // Builds the tables when there are none or the torrent's info-hash
  // differs from theirs; refuses (logged, false) a torrent whose file list
  // is not the manifest's files with one pad after each file that is not a
  // multiple of the piece length (none after the last), or whose piece
  // length is not positive. Not locked: runs before any I/O on the torrent.
  bool attach(int32_t filePoolSize, const lt::file_storage &files, const lt::sha1_hash &infoHash,
    KavdFileCompleteSink sink);
  // Why the last build refused its torrent (the logged line); empty once a
  // torrent was taken. The download reports it as the manifest's error.
  std::string refusalReason() const;

  // Sum of the buffer lengths, or -1 with `ec` filled. The engine's blocks
  // lie inside their piece (`offset` and the buffers together): bytes past
  // it would land in the next piece's place in the file.
  int32_t readv(lt::span<const lt::span<char>> bufs, int32_t piece, int32_t offset, lt::storage_error &ec);
  int32_t writev(lt::span<const lt::span<char const>> bufs, int32_t piece, int32_t offset, lt::storage_error &ec);

  bool pieceFinished(int32_t piece);
  void pieceFailed(int32_t piece);
  bool isFileComplete(int32_t manifestIndex);
  bool isPieceComplete(int32_t piece);
  // Bytes of a manifest file in its pieces that are not complete yet.
  int64_t missingBytes(int32_t manifestIndex);
  void releaseFiles();
  KavPath filePath(int32_t manifestIndex) const;

  // Resume data (the engine's fast-resume dictionary). `writeResume` adds
  // "file sizes" and "pieces"; `verifyResume` replaces the verified bits and
  // byte counts from loaded data and checks the files on disk against it
  // (false with `ec` filled: the engine checks the files itself).
  void writeResume(lt::entry &rd);
  bool verifyResume(const lt::bdecode_node &rd, lt::storage_error &ec);

  bool anyFileExists() const { return anyExists; }
  const std::vector<int32_t> &torrentToManifest() const { return torrentMap; }
  const std::vector<KavdPieceRecord> &pieces() const { return pieceTable; }
  // {first piece, last piece} per manifest file.
  const std::vector<std::pair<int32_t, int32_t>> &filePieces() const { return fileRanges; }
  int32_t pieceBytes(int32_t piece);
  int32_t torrentFileIndex(int32_t manifestIndex) const;

private:
  // An open descriptor, shared by its slot and the reads and writes going
  // through it: closed when the last of them lets go, so a slot reused or
  // closed on one disk thread never takes the descriptor from under the
  // I/O another thread runs outside the lock.
  struct OpenFile
  {
    OpenFile(int fd_, KavPath path_) : fd(fd_), path(std::move(path_)) {}
    ~OpenFile();
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    const int fd;
    const KavPath path;
  };
  struct Slot
  {
    int32_t file = -1;
    std::shared_ptr<OpenFile> open;
    // Open order (0 when free): the slot opened longest ago is reused first,
    // later use does not refresh it.
    uint64_t opened = 0;
  };
  // What one read or write needs of the tables, taken under the lock; the
  // transfer itself runs without it.
  struct Transfer
  {
    KavdPieceRecord rec;
    int64_t fileSize = 0;
    std::shared_ptr<OpenFile> file;
    uint64_t generation = 0;
  };

  bool build(int32_t filePoolSize, const lt::file_storage &files);
  // Logs the reason and keeps it for `refusalReason`; always false.
  bool refuse(const char *format, ...) KAV_PRINTF_LIKE(2, 3);
  KavdPieceRecord record(int32_t piece) const;
  // The folder a manifest file is read and written below now.
  const KavPath &fileRoot(int32_t manifestIndex) const;
  bool pieceCompleteLocked(int32_t piece) const;
  Slot *openFile(const KavdPieceRecord &rec, bool forRead, lt::storage_error &ec);
  // Under the lock: the piece's record and its open file (for a write only
  // when it has bytes inside the file) for `bytes` from `offset` on. False
  // with `ec` filled.
  bool beginTransfer(int32_t piece, int32_t offset, int64_t bytes, bool forRead, Transfer &t, lt::storage_error &ec);
  void closeSlot(Slot &slot);
  void fail(lt::storage_error &ec, int error, int32_t manifestFile, bool forRead) const;
  void addBytes(int32_t piece, int32_t bytes);
  // Under the lock: whether loaded resume data claims a piece or a block of
  // one in [first, last].
  bool claimsBytesOf(int32_t first, int32_t last) const;
  bool checkFileComplete(const KavdPieceRecord &rec);
  bool completeFile(int32_t file);

  // The project's values, read only by `snapshot`.
  const KavpManifest *sourceManifest;
  const KavPath *sourceGameFolder;
  const KavPath *sourceCacheFolder;
  const uint8_t *sourceTimeTolerant;
  KavMutex *sourceLock;
  // The copy the state works with, and the pointers every use goes through.
  KavpManifest ownManifest;
  KavPath ownGameFolder, ownCacheFolder;
  uint8_t ownTimeTolerant = 0;
  // A copy was taken since the last attach.
  bool snapshotTaken = false;
  const KavpManifest *manifest = &ownManifest;
  const KavPath *gameFolder = &ownGameFolder;
  const KavPath *cacheFolder = &ownCacheFolder;
  const uint8_t *timeTolerant = &ownTimeTolerant;
  bool anyExists = false;
  std::string refusal;
  KavdFileCompleteSink completeSink;
  lt::sha1_hash builtFor;
  std::vector<Slot> slots;
  uint64_t openCounter = 0;
  // Counts table builds: a write that ran while the tables were rebuilt for
  // another torrent counts its bytes nowhere.
  uint64_t generation = 0;
  std::vector<int32_t> torrentMap;
  std::vector<bool> completeFiles;
  // Per manifest file: the open or write error last logged for it (0: none).
  std::vector<int> errorLogged;
  std::vector<KavdPieceRecord> pieceTable;
  std::vector<std::pair<int32_t, int32_t>> fileRanges;
  std::vector<bool> verified;
  std::vector<std::pair<int32_t, int32_t>> byteCounts;
  mutable KavMutex lock;
};

// Reads a piece's bytes back from the game folder (or the contents cache)
// and compares their SHA-1 with the torrent's piece hash: the manual check
// before a torrent starts without resume data. One thread, one file open
// at a time, reused for consecutive pieces of the same file.
class KavdPieceChecker
{
public:
  KavdPieceChecker(const lt::torrent_info &torrent, const KavPath &gameFolder, const KavPath &cacheFolder);
  ~KavdPieceChecker();
  KavdPieceChecker(const KavdPieceChecker &) = delete;
  KavdPieceChecker &operator=(const KavdPieceChecker &) = delete;

  bool checkPiece(int32_t piece);
  // -1 closes whatever is open.
  void closeFile(int32_t torrentFileIndex);

private:
  bool openFile(int32_t torrentFileIndex);
  bool compare(int32_t piece, int64_t bytes, int64_t pieceSize);

  const lt::torrent_info &torrent;
  KavPath gameFolder;
  KavPath cacheFolder;
  KavdBlockReader reader;
  int32_t currentFile = -1;
  std::vector<char> buffer;
};
