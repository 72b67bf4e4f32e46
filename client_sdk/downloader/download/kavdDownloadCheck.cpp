// Resume data built by the Download action itself when none was stored:
// the wanted files hashed piece by piece before the torrent is added.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdLoader.h>
#include <kav/kavdStorage.h>

#include <libtorrent/bencode.hpp>

#include <iterator>

// Works out which torrent pieces can count as present on disk and encodes the answer for
// libtorrent. checkFilesForResume creates one flag per torrent piece and picks the files to hash,
// manualCheckFiles fills in the flags by hashing, setWantedPieces adds files that need no hashing,
// and buildResumeData writes the result. They share the inclusive piece range found here from a
// manifest index, which does not exist for an empty file or one without a torrent index. The flag
// vector must already have its full size when the helpers index it.
bool KavdProject::Download::pieceRange(size_t manifestIndex, int32_t &first, int32_t &last) const
{
  const int32_t torrentIndex = torrentFile(manifestIndex);
  if (torrentIndex < 0)
    return false;
  const lt::file_index_t index(torrentIndex);
  const int64_t size = originalFiles.file_size(index);
  if (size <= 0)
    return false;
  // Both ends are inclusive: with 16-byte pieces, a file of 20 bytes starting at offset 32 ends at
  // byte 51, so it covers pieces 2 and 3. On the false returns above, first and last stay unset.
  first = static_cast<int32_t>(originalFiles.map_file(index, 0, 1).piece);
  last = static_cast<int32_t>(originalFiles.map_file(index, size - 1, 1).piece);
  return true;
}

void KavdProject::Download::setWantedPieces(std::vector<bool> &pieces, const KavdBits *skip) const
{
  // Flags are only set here, not cleared, and the disk is not read. A null skip means that each
  // selected file counts.
  for (size_t m = 0; m < selection.count; ++m)
  {
    int32_t first, last;
    if (selection.test(m) && !(skip && skip->test(m)) && pieceRange(m, first, last))
      for (int32_t p = first; p <= last; ++p)
        pieces[size_t(p)] = true;
  }
}

bool KavdProject::Download::manualCheckFiles(const std::vector<size_t> &toCheck, std::vector<bool> &pieces)
{
  KavPath gameFolder, cacheFolder;
  std::vector<KavpFile> files;
  bool tolerant;
  {
    std::lock_guard<KavMutex> g(project->lock);
    gameFolder = project->gameFolder;
    cacheFolder = project->cacheFolder;
    files = project->manifest.files;
    tolerant = project->timeTolerant != 0;
  }
  // Progress is the share of the checked files' bytes found intact, so a
  // check of files that are not there yet stays at 0.
  int64_t total = 0;
  // Whole pieces are summed, in the same unit as intact below, so the ratio reaches 100 when they
  // all match. With 400 bytes in total, 100 intact bytes report 25.
  for (size_t m : toCheck)
  {
    int32_t first, last;
    if (pieceRange(m, first, last))
      for (int32_t p = first; p <= last; ++p)
        total += torrentInfo->piece_size(lt::piece_index_t(p));
  }
  kav_log_printf("Checking %zu of %zu files...", toCheck.size(), selection.count);
  const uint32_t start = kav_monotonic_ms();
  KavdPieceChecker checker(*torrentInfo, gameFolder, cacheFolder);
  int64_t intact = 0;
  const auto report = [&] {
    if (total > 0)
      project->notifyProgress(float(double(intact) * 100.0 / double(total)));
  };
  report();
  for (size_t m : toCheck)
  {
    int32_t first, last;
    if (!pieceRange(m, first, last))
      continue;
    bool inCache = false;
    const KavPath path = kavd_resolve_path(gameFolder, cacheFolder, files[m].path, &inCache);
    if (path.empty() || !kav_path_exists(path))
    {
      for (int32_t p = first; p <= last; ++p)
        pieces[size_t(p)] = false;
      continue;
    }
    bool all = true;
    for (int32_t p = first; p <= last; ++p)
    {
      // A stop leaves the flags half filled, so the caller must drop them when this returns false.
      if (stopEvent.isSet())
        return false;
      const bool ok = checker.checkPiece(p);
      pieces[size_t(p)] = ok;
      all = all && ok;
      if (ok)
      {
        intact += torrentInfo->piece_size(lt::piece_index_t(p));
        report();
      }
    }
    checker.closeFile(-1);
    const bool cut = kavd_truncate_if_larger(inCache ? cacheFolder : gameFolder, path, files[m].size);
    // The cache step needs matching pieces and a successful cut. When the pieces match but the cut
    // fails, the last piece is cleared so that the file does not pass as complete.
    if (all && cut && inCache)
      kavd_cache_pop(gameFolder, cacheFolder, files[m].path, files[m].mtime, tolerant);
    else if (all && !cut)
      pieces[size_t(last)] = false;
  }
  // The unsigned difference stays right if the 32-bit counter wraps once. 12345 ms is logged as
  // 12.345 seconds.
  const uint32_t took = kav_monotonic_ms() - start;
  kav_log_printf("Files checked for %u.%03u seconds", took / 1000, took % 1000);
  return true;
}

bool KavdProject::Download::checkFilesForResume(std::string &out)
{
  project->setState(KAV2_STATE_CHECKING, false);
  const size_t count = selection.count;
  std::vector<bool> pieces(size_t(torrentInfo->num_pieces()), false);
  std::vector<size_t> toCheck;
  KavdBits flagged;
  {
    std::lock_guard<KavMutex> g(project->lock);
    flagged = project->fastCheckResult;
  }
  // A fast check result of another size cannot be matched to these indexes, so it is ignored and
  // the selected files are all hashed.
  const bool useFastCheck = flagged.count == count;
  for (size_t m = 0; m < count; ++m)
    if (selection.test(m) && (!useFastCheck || flagged.test(m)))
      toCheck.push_back(m);
  // With a usable fast check that flagged nothing, hashing is skipped altogether and the flags
  // come from setWantedPieces alone.
  if ((!useFastCheck || flagged.any()) && !manualCheckFiles(toCheck, pieces))
  {
    kav_log_printf("Couldn't check files");
    return false;
  }
  // Flagged files are passed as the skip set, so their range is not simply marked present after
  // hashing.
  if (useFastCheck)
    setWantedPieces(pieces, &flagged);
  if (!buildResumeData(out, pieces))
    return false;
  kav_log_printf("Resume info with %zu manually checked files used", useFastCheck && !flagged.any() ? size_t(0)
                                                                                                     : toCheck.size());
  return true;
}

bool KavdProject::Download::buildResumeData(std::string &out, const std::vector<bool> &pieces)
{
  const size_t count = selection.count;
  std::vector<bool> wanted(count);
  for (size_t m = 0; m < count; ++m)
    wanted[m] = selection.test(m);
  KavPath gameFolder, cacheFolder;
  {
    std::lock_guard<KavMutex> g(project->lock);
    gameFolder = project->gameFolder;
    cacheFolder = project->cacheFolder;
  }
  lt::entry rd(lt::entry::dictionary_t);
  if (!kavd_build_resume_data(rd, gameFolder, *torrentInfo, originalFiles, wanted, pieces, &stopEvent, cacheFolder))
    return false;
  rd["upload_rate_limit"] = int64_t(project->root->uploadLimit());
  rd["download_rate_limit"] = int64_t(project->root->downloadLimit());
  out.clear();
  lt::bencode(std::back_inserter(out), rd);
  // A stop that comes this late still counts as failure, although out is already filled.
  return !stopEvent.isSet();
}
