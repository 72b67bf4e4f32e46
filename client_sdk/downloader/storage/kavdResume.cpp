// The resume keys the system reads and writes itself: built from a file
// check, saved from the storage state, verified against the folders when
// loaded. Loaded data is outside data: every loop is bounded by the input
// or by the state's own tables.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdStorage.h>
#include <util/tarsAssert.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/error.hpp>
#include <libtorrent/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <mutex>

namespace
{
// Builds, saves, corrects and verifies resume data: which pieces and blocks are held, and each
// file's size and time. kavd_build_resume_data makes it from a file selection,
// LtStorageState::writeResume from the live tables. For loading, kavd_drop_untrue_claims removes
// what the disk does not bear out, kavd_resume_for_engine turns the block masks to the engine's
// bit order, and verifyResume fills the state's tables before it compares files. The per-file
// lists follow the torrent's order, pads included, while paths and expected sizes come from the
// manifest, so the code keeps an index for each.
constexpr int64_t kBlockSize = 16384;

// File -1 stands for an error that belongs to no single file.
void resume_error(lt::storage_error &ec, lt::error_code code, int32_t file)
{
  ec.ec = code;
  ec.file(lt::file_index_t(file));
  ec.operation = lt::operation_t::check_resume;
}

void resume_error(lt::storage_error &ec, lt::errors::error_code_enum code, int32_t file)
{
  resume_error(ec, lt::errors::make_error_code(code), file);
}

bool non_empty_list(const lt::bdecode_node &rd, const char *key)
{
  lt::bdecode_node n = rd.dict_find_list(key);
  return n && n.list_size() > 0;
}

// A missing list, a short list or a value of another type reads as 0, so malformed input needs no
// error path here; for a priority, 0 means the file is not checked.
int64_t int_at(const lt::bdecode_node &list, int index)
{
  if (!list || list.type() != lt::bdecode_node::list_t || index >= list.list_size())
    return 0;
  lt::bdecode_node n = list.list_at(index);
  return n.type() == lt::bdecode_node::int_t ? n.int_value() : 0;
}

// Size and time of a file on disk; 0 and 0 when it does not exist.
std::pair<int64_t, int64_t> size_and_time(const KavPath &path)
{
  // An empty path counts as a missing file and never reaches the disk.
  int64_t size = path.empty() ? -1 : kav_file_size(path);
  if (size < 0)
    return {0, 0};
  return {size, kav_file_time(path)};
}
} // namespace

// Reverses the bits of each mask byte in place. The turn is its own inverse, so the same function
// serves saving and loading, but a second call on the same data undoes the first.
void kavd_turn_block_masks(lt::entry &rd)
{
  if (rd.type() != lt::entry::dictionary_t)
    return;
  lt::entry *unfinished = rd.find_key("unfinished");
  if (!unfinished || unfinished->type() != lt::entry::list_t)
    return;
  for (lt::entry &item : unfinished->list())
  {
    lt::entry *mask = item.type() == lt::entry::dictionary_t ? item.find_key("bitmask") : nullptr;
    if (!mask || mask->type() != lt::entry::string_t)
      continue;
    for (char &byte : mask->string())
    {
      unsigned b = static_cast<unsigned char>(byte), turned = 0;
      // Bit i moves to bit 7 - i: 0x01 becomes 0x80, and 0x06 becomes 0x60.
      for (int i = 0; i < 8; ++i)
        turned |= ((b >> i) & 1u) << (7 - i);
      byte = static_cast<char>(turned);
    }
  }
}

std::string kavd_resume_for_engine(const std::string &resume)
{
  lt::error_code ec;
  lt::bdecode_node node = lt::bdecode(lt::span<const char>(resume.data(), std::ptrdiff_t(resume.size())), ec);
  // Data that does not parse goes back unchanged, which leaves its rejection to whoever reads it
  // next.
  if (ec)
    return resume;
  lt::entry rd;
  rd = node;
  kavd_turn_block_masks(rd);
  std::string out;
  lt::bencode(std::back_inserter(out), rd);
  return out;
}

// Edits rd in place, file by file, and returns true if a record was replaced. False means that
// nothing changed, which includes data without a pieces string or a file sizes list.
bool kavd_drop_untrue_claims(lt::entry &rd, const lt::torrent_info &info, const std::vector<KavpFile> &manifestFiles,
  const KavPath &gameFolder, const KavPath &cacheFolder, bool tolerant)
{
  lt::entry *piecesEntry = rd.type() == lt::entry::dictionary_t ? rd.find_key("pieces") : nullptr;
  lt::entry *sizesEntry = rd.type() == lt::entry::dictionary_t ? rd.find_key("file sizes") : nullptr;
  if (!piecesEntry || piecesEntry->type() != lt::entry::string_t || !sizesEntry ||
      sizesEntry->type() != lt::entry::list_t)
    return false;
  std::string &bits = piecesEntry->string();
  lt::entry::list_type &sizes = sizesEntry->list();
  lt::entry *unfinished = rd.find_key("unfinished");
  const lt::file_storage &files = info.files();
  const int64_t pieceLength = info.piece_length();
  bool dropped = false;
  // Counts only files that are not pads, so m indexes the manifest while t indexes the torrent and
  // the sizes list.
  int32_t m = -1;
  KavdPieceChecker checker(info, gameFolder, cacheFolder);
  for (int t = 0; t < files.num_files() && pieceLength > 0; ++t)
  {
    const lt::file_index_t ti(t);
    if (files.pad_file_at(ti))
      continue;
    if (static_cast<size_t>(++m) >= manifestFiles.size() || static_cast<size_t>(t) >= sizes.size())
      break;
    const int64_t first = files.file_offset(ti) / pieceLength;
    // The minimum of 1 gives an empty file one piece. With pieces of 16 bytes, a file at offset 32
    // covers piece 2 if empty, and pieces 2 to 3 if 20 bytes long, since (32 + 20 - 1) / 16 is 3.
    const int64_t last = (files.file_offset(ti) + std::max<int64_t>(files.file_size(ti), 1) - 1) / pieceLength;
    bool claimed = false;
    // One piece with bit 0 set is enough to make the file claimed.
    for (int64_t p = first; p <= last && !claimed; ++p)
      claimed = static_cast<size_t>(p) < bits.size() && (bits[static_cast<size_t>(p)] & 1);
    const KavpFile &mf = manifestFiles[static_cast<size_t>(m)];
    const KavPath path = kavd_resolve_path(gameFolder, cacheFolder, mf.path, nullptr);
    const auto [size, time] = size_and_time(path);
    lt::entry &record = sizes[static_cast<size_t>(t)];
    const lt::entry *recordedSize = record.type() == lt::entry::list_t && !record.list().empty()
                                      ? &record.list()[0]
                                      : nullptr;
    const lt::entry *recordedTime = record.type() == lt::entry::list_t && record.list().size() > 1
                                      ? &record.list()[1]
                                      : nullptr;
    const bool timeAsRecorded = recordedTime && recordedTime->type() == lt::entry::int_t &&
                                kavd_times_match(recordedTime->integer(), time, tolerant);
    const bool sizeAsRecorded = recordedSize && recordedSize->type() == lt::entry::int_t &&
                                recordedSize->integer() == size;
    // A claimed file must have the manifest's size, whatever size was recorded; an unclaimed one
    // must have the recorded size. Both must also match the recorded time.
    if (claimed ? size == mf.size && timeAsRecorded : sizeAsRecorded && timeAsRecorded)
      continue;
    if (claimed)
    {
      // A missing or short file holds none of what was claimed; a changed
      // one only what still hashes right.
      int32_t kept = 0;
      for (int64_t p = first; p <= last; ++p)
        if (static_cast<size_t>(p) < bits.size())
        {
          // The whole range is hashed, not just the claimed pieces, so an unclaimed piece that
          // hashes right gains its bits. The size test comes first and spares a missing or short
          // file the reads.
          const bool good = size == mf.size && checker.checkPiece(static_cast<int32_t>(p));
          bits[static_cast<size_t>(p)] = good ? 3 : 0;
          kept += good ? 1 : 0;
        }
      checker.closeFile(-1);
      kav_log_printf("File %s is not as resume info says (size %lld, time %lld): %d of %lld claimed pieces kept",
        path.c_str(), static_cast<long long>(size), static_cast<long long>(time), kept,
        static_cast<long long>(last - first + 1));
    }
    // Blocks of unfinished pieces are trusted by the record alone: gone
    // with it. A file written after the save (or first made then) keeps
    // nothing of them but its record says what is on disk now.
    if (unfinished && unfinished->type() == lt::entry::list_t)
    {
      lt::entry::list_type &list = unfinished->list();
      list.erase(std::remove_if(list.begin(), list.end(),
                   [&](const lt::entry &item) {
                     const lt::entry *piece = item.type() == lt::entry::dictionary_t ? item.find_key("piece") : nullptr;
                     return piece && piece->type() == lt::entry::int_t && piece->integer() >= first &&
                            piece->integer() <= last;
                   }),
        list.end());
    }
    // The record is a reference into rd, so this replaces the saved values with what is on disk
    // now; a missing file becomes (0, 0).
    record = lt::entry::list_type{lt::entry(size), lt::entry(time)};
    dropped = true;
  }
  return dropped;
}

void LtStorageState::writeResume(lt::entry &rd)
{
  // The engine writes its block masks highest bit first and no block count;
  // the saved data holds ours (lowest bit first) and the count, so a stop
  // in the middle of a piece resumes from its blocks.
  kavd_turn_block_masks(rd);
  const int64_t pieceLength = manifest->pieceLength;
  // A piece shorter than kBlockSize counts as one block: 65536 gives 4, 8192 gives 1.
  rd["blocks per piece"] = pieceLength > 0 ? pieceLength / std::min(pieceLength, kBlockSize) : 0;
  lt::entry *connections = rd.find_key("max_connections");
  if (!connections || connections->type() != lt::entry::int_t || connections->integer() <= 0)
    rd["max_connections"] = 2147483647;
  // Held to the end, so sizes and pieces describe one state. filePath takes the same lock again,
  // so the mutex has to be recursive.
  std::lock_guard<KavMutex> guard(lock);
  lt::entry::list_type &sizes = rd["file sizes"].list();
  // Pads get (0, 0) to keep the list in step with the torrent's files, as verifyResume reads it by
  // that index. Records are appended, so rd must not arrive with a filled list.
  for (int32_t m : torrentMap)
  {
    std::pair<int64_t, int64_t> st = m < 0 ? std::pair<int64_t, int64_t>{0, 0} : size_and_time(filePath(m));
    sizes.push_back(lt::entry::list_type{lt::entry(st.first), lt::entry(st.second)});
  }
  std::string pieces(pieceTable.size(), '\0');
  for (size_t p = 0; p < pieceTable.size(); ++p)
    if (pieceCompleteLocked(static_cast<int32_t>(p)))
      pieces[p] = 3;
  rd["pieces"] = pieces;
}

// Tells whether a piece in the range is verified or has any bytes counted, so a single block of an
// unfinished piece is a claim too. The caller must hold the lock.
bool LtStorageState::claimsBytesOf(int32_t first, int32_t last) const
{
  TARS_ASSERT(lock.held_by_me());
  for (int32_t p = std::max(first, 0); p <= last && static_cast<size_t>(p) < verified.size(); ++p)
    if (verified[static_cast<size_t>(p)])
      return true;
  // byteCounts is sorted by piece, and INT32_MIN sorts before any real count, so the search lands
  // on the first entry at or after the piece.
  auto it = std::lower_bound(byteCounts.begin(), byteCounts.end(), std::make_pair(first, INT32_MIN));
  for (; it != byteCounts.end() && it->first <= last; ++it)
    if (it->second > 0)
      return true;
  return false;
}

// Loads the claims into verified and byteCounts, then checks each wanted file against its record
// and finishes interrupted moves between cache and game folder. The lists are checked for presence
// and length first, so data that lacks them is refused before a table changes. On false, ec holds
// the reason and, where one file is the cause, its torrent index.
bool LtStorageState::verifyResume(const lt::bdecode_node &rd, lt::storage_error &ec)
{
  if (rd.type() != lt::bdecode_node::dict_t)
  {
    kav_log_printf("No files in resume info");
    resume_error(ec, lt::errors::no_files_in_resume_data, -1);
    return false;
  }
  static const std::pair<const char *, const char *> required[] = {
    {"mapped_files", "No files in resume info"},
    {"file_priority", "No file priorities in resume info"},
    {"file sizes", "No file sizes in resume info"}};
  for (const auto &[key, message] : required)
    if (!non_empty_list(rd, key))
    {
      kav_log_printf("%s", message);
      resume_error(ec, lt::errors::no_files_in_resume_data, -1);
      return false;
    }
  const lt::bdecode_node priorities = rd.dict_find_list("file_priority");
  const lt::bdecode_node sizes = rd.dict_find_list("file sizes");
  const int count = rd.dict_find_list("mapped_files").list_size();
  // The lists are read with one shared index, so their lengths must agree.
  if (priorities.list_size() != count || sizes.list_size() != count)
  {
    resume_error(ec, lt::errors::mismatching_number_of_files, -1);
    return false;
  }

  const auto started = std::chrono::steady_clock::now();
  std::lock_guard<KavMutex> guard(lock);
  const int64_t pieceLength = manifest->pieceLength;
  // Claims from before are discarded, so that the tables rest on this record alone.
  verified.assign(pieceTable.size(), false);
  byteCounts.clear();

  lt::bdecode_node pieces = rd.dict_find_string("pieces");
  if (pieces)
  {
    lt::string_view bits = pieces.string_value();
    // Surplus bytes are ignored, and pieces beyond a short string stay unverified.
    const size_t n = std::min(bits.size(), pieceTable.size());
    for (size_t i = 0; i < n; ++i)
      if (bits[i] & 1)
      {
        verified[i] = true;
        // Pieces come in rising order, which keeps byteCounts sorted for its binary searches. A
        // full piece length is credited even to a shorter piece, since completeness asks only for
        // at least its size.
        byteCounts.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(pieceLength));
      }
  }
  else
    kav_log_printf("Resume info with no piece status");

  if (lt::bdecode_node unfinished = rd.dict_find_list("unfinished"))
  {
    // More blocks than bytes would make the block size 0.
    const int64_t perPiece = rd.dict_find_int_value("blocks per piece", -1);
    if (perPiece <= 0 || perPiece > pieceLength)
    {
      kav_log_printf("Block per piece not found in resume");
      resume_error(ec, lt::errors::invalid_blocks_per_piece, -1);
      return false;
    }
    // A piece length of 262144 with 16 blocks gives blocks of 16384 bytes and a mask of 2 bytes; 8
    // blocks or fewer take 1 byte.
    const int64_t blockSize = pieceLength / perPiece;
    const size_t maskLength = perPiece > 8 ? static_cast<size_t>(perPiece / 8) : 1;
    for (int e = 0; e < unfinished.list_size(); ++e)
    {
      lt::bdecode_node item = unfinished.list_at(e);
      const bool isDict = item.type() == lt::bdecode_node::dict_t;
      // An item that is not a dictionary gets -1 and so fails the range test below, which refuses
      // the whole record.
      const int64_t piece = isDict ? item.dict_find_int_value("piece", -1) : -1;
      if (piece < 0 || piece >= static_cast<int64_t>(pieceTable.size()))
      {
        resume_error(ec, lt::errors::invalid_piece_index, -1);
        return false;
      }
      lt::string_view mask = item.dict_find_string_value("bitmask");
      // A mask of the wrong length costs only this piece its blocks; the rest of the record still
      // counts.
      if (mask.size() != maskLength)
        continue;
      const int64_t s = pieceTable[static_cast<size_t>(piece)].size;
      int64_t credited = 0;
      // Stops at the piece's size and credits the last block only with the bytes it really has.
      // For a piece of 20000 bytes and blocks of 16384, two set bits give 16384 + 3616 = 20000.
      for (size_t b = 0; b < maskLength * 8 && static_cast<int64_t>(b) * blockSize < s; ++b)
        if (static_cast<unsigned char>(mask[b / 8]) & (1u << (b % 8)))
          credited += std::min(blockSize, s - static_cast<int64_t>(b) * blockSize);
      // Only bytes are credited: the piece stays unverified, so even a full mask does not make it
      // complete before its check.
      if (credited > 0)
        addBytes(static_cast<int32_t>(piece), static_cast<int32_t>(credited));
    }
  }

  for (size_t t = 0; t < torrentMap.size(); ++t)
  {
    const int32_t m = torrentMap[t];
    const int ti = static_cast<int>(t);
    // Pads and files of priority 0 are not compared with the disk, so their records cannot cause a
    // refusal.
    if (m < 0 || int_at(priorities, ti) == 0)
      continue;
    lt::bdecode_node entry = ti < sizes.list_size() ? sizes.list_at(ti) : lt::bdecode_node();
    const int64_t expectedSize = int_at(entry, 0);
    const int64_t expectedTime = int_at(entry, 1);
    const KavpFile &mf = manifest->files[static_cast<size_t>(m)];
    auto [first, last] = fileRanges[static_cast<size_t>(m)];
    bool allVerified = true;
    for (int32_t p = first; p <= last && allVerified; ++p)
      allVerified = verified[static_cast<size_t>(p)];
    bool skipTime = false;
    // Set before any call of filePath: fileRoot chooses the game folder or the cache by this flag.
    completeFiles[static_cast<size_t>(m)] = allVerified;
    if (allVerified && !cacheFolder->empty())
    {
      // Whole in the cache, never moved: the process ended between the
      // write of the file's last piece and its move. The move ends now.
      KavPath inGame, inCache;
      if (kavd_join_inside(*gameFolder, mf.path.str(), inGame) && !kav_path_exists(inGame) &&
          kavd_join_inside(*cacheFolder, mf.path.str(), inCache) && kav_path_exists(inCache))
      {
        // A slot may still hold the cache copy open, so it is dropped before the move.
        for (Slot &slot : slots)
          if (slot.file == m)
            closeSlot(slot);
        if (!kavd_cache_pop(*gameFolder, *cacheFolder, mf.path, mf.mtime, timeTolerant && *timeTolerant))
        {
          // An errno of 0 would read as success in ec, so EIO takes its place.
          resume_error(ec, lt::error_code(errno ? errno : EIO, lt::system_category()), ti);
          return false;
        }
        // After a move the recorded time is no longer compared; the size still is.
        skipTime = true;
      }
    }
    // The opposite case: an incomplete file found in the game folder goes to the cache, because
    // filePath and openFile look for it there while its flag is false.
    if (!allVerified && !cacheFolder->empty())
    {
      KavPath inGame;
      if (kavd_join_inside(*gameFolder, mf.path.str(), inGame) && kav_path_exists(inGame))
      {
        // Its slot may hold the game-folder copy.
        for (Slot &slot : slots)
          if (slot.file == m)
            closeSlot(slot);
        if (!kavd_cache_push(*gameFolder, *cacheFolder, mf.path))
        {
          resume_error(ec, lt::error_code(errno ? errno : EIO, lt::system_category()), ti);
          return false;
        }
        skipTime = true;
      }
    }
    const KavPath path = filePath(m);
    // Read after the moves, so the values belong to the place where the file now stands.
    auto [size, time] = size_and_time(path);
    if (size != expectedSize)
    {
      kav_log_printf("File %s size %lld mismatch with resume info size %lld", path.c_str(),
        static_cast<long long>(size), static_cast<long long>(expectedSize));
      resume_error(ec, lt::errors::mismatching_file_size, ti);
      return false;
    }
    // Whatever the record says, a file holding a claimed piece or block was
    // written, so it stands at the manifest's size: a missing or short one
    // (read as its record may say, (0, 0) or its short size) holds none of
    // the claims, and the engine checks the files itself.
    if (size != mf.size && claimsBytesOf(first, last))
    {
      kav_log_printf("File %s size %lld is not the manifest's %lld, but resume info claims its pieces", path.c_str(),
        static_cast<long long>(size), static_cast<long long>(mf.size));
      resume_error(ec, lt::errors::mismatching_file_size, ti);
      return false;
    }
    if (!skipTime && time != expectedTime)
    {
      kav_log_printf("File %s time %lld mismatch with resume info time %lld", path.c_str(),
        static_cast<long long>(time), static_cast<long long>(expectedTime));
      resume_error(ec, lt::errors::mismatching_file_timestamp, ti);
      return false;
    }
    // Comes after the time comparison, which needs the time as it was found. A failure here is
    // ignored and does not refuse the record.
    if (allVerified && time >= 0)
      (void)kavd_set_file_time(path, mf.mtime, timeTolerant && *timeTolerant);
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  kav_log_printf("Inited LT-storage from resume for %u.%03u seconds", static_cast<unsigned>(ms.count() / 1000),
    static_cast<unsigned>(ms.count() % 1000));
  return true;
}

// An empty presentPieces means that all pieces of the selected files are taken as present;
// otherwise the given list decides. Nothing is hashed here. False is returned only when stopEvent
// is set, and rd is then partly filled.
bool kavd_build_resume_data(lt::entry &rd, const KavPath &gameFolder, const lt::torrent_info &torrentInfo,
  const lt::file_storage &torrentFiles, const std::vector<bool> &selectedFiles,
  const std::vector<bool> &presentPieces, KavEvent *stopEvent, const KavPath &cacheFolder)
{
  const int64_t pieceLength = torrentInfo.piece_length();
  const int numPieces = torrentInfo.num_pieces();
  rd["file-format"] = "libtorrent resume file";
  rd["file-version"] = 1;
  rd["info-hash"] = torrentInfo.info_hashes().v1.to_string();
  rd["libtorrent-version"] = "1.1.13.0";
  for (const char *key : {"total_uploaded", "total_downloaded", "active_time", "finished_time", "seeding_time",
         "num_seeds", "num_downloaders", "upload_rate_limit", "download_rate_limit", "sequential_download", "paused",
         "auto_managed", "seed_mode", "super_seeding"})
    rd[key] = 0;
  rd["max_connections"] = 2147483647;
  rd["max_uploads"] = 2147483647;
  rd["blocks per piece"] = pieceLength > 0 ? pieceLength / std::min(pieceLength, kBlockSize) : 0;
  rd["trackers"] = lt::entry::list_type();

  const bool given = !presentPieces.empty();
  std::vector<bool> internal;
  if (!given)
    internal.assign(static_cast<size_t>(std::max(numPieces, 0)), false);
  // A reference, so the marks that the file loop makes in internal are seen when the piece bits
  // are written at the end.
  const std::vector<bool> &present = given ? presentPieces : internal;
  if (stopEvent && stopEvent->isSet())
    return false;

  const lt::file_storage &files = torrentInfo.files();
  lt::entry::list_type &mapped = rd["mapped_files"].list();
  lt::entry::list_type &priorities = rd["file_priority"].list();
  lt::entry::list_type &sizes = rd["file sizes"].list();
  const std::vector<int32_t> manifestIndex = kavd_manifest_file_indices(torrentFiles);
  for (int t = 0; t < files.num_files(); ++t)
  {
    const lt::file_index_t ti(t);
    // An index without an entry gets -1, which leaves the file unselected.
    const int32_t m = static_cast<size_t>(t) < manifestIndex.size() ? manifestIndex[static_cast<size_t>(t)] : -1;
    mapped.emplace_back(files.file_path(ti));
    const bool pad = files.pad_file_at(ti);
    const bool selected = !pad && m >= 0 && static_cast<size_t>(m) < selectedFiles.size() && selectedFiles[m];
    // Starts as complete if selected; a single piece missing from the given list clears it.
    int complete = selected ? 1 : 0;
    if (selected && pieceLength > 0)
    {
      const int64_t offset = files.file_offset(ti);
      const int64_t size = files.file_size(ti);
      // Both ends are held to the last piece. With no pieces they become -1, and the loop's p >= 0
      // test keeps that from being used as an index.
      const int64_t first = std::min<int64_t>(offset / pieceLength, numPieces - 1);
      const int64_t last = std::min<int64_t>((offset + std::max<int64_t>(size, 1) - 1) / pieceLength, numPieces - 1);
      for (int64_t p = first; p <= last && p >= 0; ++p)
      {
        if (!given)
          internal[static_cast<size_t>(p)] = true;
        else if (static_cast<size_t>(p) >= present.size() || !present[static_cast<size_t>(p)])
          complete = 0;
      }
    }
    priorities.emplace_back(selected ? 1 : 0);

    int64_t size = 0, time = 0;
    if (pad)
    {
      // Pads are not looked up on disk; their values come from the torrent.
      size = files.file_size(ti);
      time = files.mtime(ti);
    }
    else
    {
      KavPath inside = KavPath(files.file_path(ti)).withoutTopFolder();
      KavPath path;
      // A complete file is looked for in the game folder alone, as is every file when there is no
      // cache; an incomplete one may be in either folder.
      if (cacheFolder.empty() || complete)
        (void)kavd_join_inside(gameFolder, inside.str(), path);
      else
        path = kavd_resolve_path(gameFolder, cacheFolder, inside, nullptr);
      std::tie(size, time) = size_and_time(path);
    }
    if (stopEvent && stopEvent->isSet())
      return false;
    // The third value is the completeness flag. verifyResume reads only the first two, and
    // writeResume saves just those.
    sizes.push_back(lt::entry::list_type{lt::entry(size), lt::entry(time), lt::entry(complete)});
  }

  std::string bits(static_cast<size_t>(std::max(numPieces, 0)), '\0');
  // The string's length follows the torrent's piece count, so a given list that is too short
  // leaves the remaining pieces absent.
  for (size_t p = 0; p < bits.size(); ++p)
    if (p < present.size() && present[p])
      bits[p] = 3;
  rd["pieces"] = bits;
  return true;
}
