// The manual piece check: a piece's slices are read into one piece-sized
// buffer (pads stay zero) and hashed.
#include <kav/kavLog.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdStorage.h>

#include <algorithm>
#include <cstring>

// Checks pieces on disk against the torrent's SHA-1 hashes: checkPiece maps a piece to file
// slices, openFile puts each file behind the one reader, and compare hashes the buffer. The buffer
// is one piece long and reused, so bytes left from an earlier piece must be cleared before
// hashing. The last file stays open between calls, so neighbouring pieces of one file need no
// reopening, until closeFile drops it. Reader and buffer are shared by all calls, so one checker
// cannot run two checks at once.
KavdPieceChecker::KavdPieceChecker(const lt::torrent_info &torrent_, const KavPath &gameFolder_,
  const KavPath &cacheFolder_)
  : torrent(torrent_), gameFolder(gameFolder_), cacheFolder(cacheFolder_),
    buffer(static_cast<size_t>(std::max(torrent_.piece_length(), 0)), '\0')
{}

KavdPieceChecker::~KavdPieceChecker()
{
  kavd_release_zero_buffer();
}

void KavdPieceChecker::closeFile(int32_t torrentFileIndex)
{
  // Index -1 closes whatever is open; another index closes the reader only if that file is the
  // current one.
  if (torrentFileIndex == -1 || torrentFileIndex == currentFile)
  {
    reader.close();
    currentFile = -1;
  }
}

bool KavdPieceChecker::openFile(int32_t t)
{
  if (t == currentFile && reader.isOpen())
    return true;
  const lt::file_storage &files = torrent.files();
  const lt::file_index_t ti(t);
  // The torrent's paths begin with its name; the game folder holds the rest.
  KavPath relative = KavPath(files.file_path(ti)).withoutTopFolder();
  KavPath path = kavd_resolve_path(gameFolder, cacheFolder, relative, nullptr);
  // Cleared before the open, so a failed attempt leaves no index that claims an open file.
  currentFile = -1;
  if (path.empty())
  {
    kav_log_printf("Unsafe path %s", relative.c_str());
    reader.close();
    return false;
  }
  if (!reader.open(path, files.file_size(ti), -1))
    return false;
  currentFile = t;
  return true;
}

bool KavdPieceChecker::checkPiece(int32_t piece)
{
  std::vector<lt::file_slice> slices;
  int64_t size = 0;
  if (piece >= 0 && piece < torrent.num_pieces())
  {
    size = torrent.piece_size(lt::piece_index_t(piece));
    slices = torrent.files().map_block(lt::piece_index_t(piece), 0, static_cast<int>(size));
  }
  if (slices.empty())
  {
    kav_log_printf("Wrong piece id %u", static_cast<unsigned>(piece));
    return false;
  }
  const lt::file_storage &files = torrent.files();
  const auto isPad = [&](const lt::file_slice &s) { return files.pad_file_at(s.file_index); };
  const auto zeroFrom = [&](int64_t from) {
    if (from < static_cast<int64_t>(buffer.size()))
      std::memset(buffer.data() + from, 0, buffer.size() - static_cast<size_t>(from));
  };

  // One file, perhaps followed by a pad, takes a single read. With a piece of 16 bytes, 10 from
  // the file and 6 of pad, bytes 10 to 15 are zeroed and compare gets 10 of 16.
  if (slices.size() == 1 || (slices.size() == 2 && isPad(slices[1])))
  {
    const lt::file_slice &s = slices[0];
    if (!openFile(static_cast<int32_t>(s.file_index)))
      return false;
    if (s.size > static_cast<int64_t>(buffer.size()))
      return false;
    zeroFrom(s.size);
    if (!reader.read(buffer.data(), s.offset, static_cast<size_t>(s.size)))
      return false;
    return compare(piece, s.size, size);
  }

  int64_t position = 0;
  for (const lt::file_slice &s : slices)
  {
    // Checked before the read or memset, since either would otherwise run past the buffer.
    if (position + s.size > static_cast<int64_t>(buffer.size()))
      return false;
    if (!isPad(s))
    {
      if (!openFile(static_cast<int32_t>(s.file_index)))
        return false;
      // Clearing the tail once is enough: each later slice fills its own range, by a read or with
      // zeros.
      if (position == 0)
        zeroFrom(s.size);
      if (!reader.read(buffer.data() + position, s.offset, static_cast<size_t>(s.size)))
        return false;
    }
    else
      std::memset(buffer.data() + position, 0, static_cast<size_t>(s.size));
    position += s.size;
  }
  return compare(piece, position, size);
}

bool KavdPieceChecker::compare(int32_t piece, int64_t bytes, int64_t pieceSize)
{
  if (pieceSize < bytes)
  {
    kav_log_printf("Attempt to check %zd bytes of piece #%u only %u bytes length", static_cast<ssize_t>(bytes),
      static_cast<unsigned>(piece), static_cast<unsigned>(pieceSize));
    return false;
  }
  const size_t hashBytes = static_cast<size_t>(torrent.num_pieces()) * 20;
  if (piece < 0 || piece >= torrent.num_pieces())
  {
    kav_log_printf("Piece #%u lays out of %zu bytes piece hash", static_cast<unsigned>(piece), hashBytes);
    return false;
  }
  // Fewer bytes than the piece come from the single-file path when a pad follows the file.
  std::vector<uint8_t> digest = bytes == pieceSize
                                  ? kavd_sha1_bytes(buffer.data(), static_cast<size_t>(bytes))
                                  : kavd_sha1_zero_padded(buffer.data(), static_cast<size_t>(bytes),
                                      static_cast<size_t>(pieceSize));
  const lt::sha1_hash expected = torrent.hash_for_piece(lt::piece_index_t(piece));
  return digest.size() == 20 && std::memcmp(digest.data(), expected.data(), 20) == 0;
}
