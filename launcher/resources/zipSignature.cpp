// The zip signature: finding the comment of an archive and checking the
// "zipsign:" text in it.
#include <launcher/signatures.h>

#include <launcher/base64.h>

#include <debug/tarsLog.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace
{
constexpr size_t END_RECORD_SIZE = 22;
// The largest end record with its longest comment, and one byte more.
constexpr size_t COMMENT_WINDOW = END_RECORD_SIZE + 65535 + 1;
const char SIGN_PREFIX[] = "zipsign:";
// sizeof counts the closing zero, which is no part of the comment, so this is 8.
constexpr size_t SIGN_PREFIX_SIZE = sizeof(SIGN_PREFIX) - 1;

// Hashes the bytes before the comment length field and checks the signature against that digest.
// Leaving out the length and the comment lets a signature be written into the archive without
// changing what it signs. Parsing comes first, so a malformed comment costs no hashing.
bool check_signed_region(const uint8_t *data, int64_t field, const std::vector<uint8_t> &comment, const char *name,
  SignedKind kind = SignedKind::RESOURCES)
{
  std::vector<uint8_t> signature, digest;
  if (!parse_zip_signature(comment, signature, name))
    return false;
  sha256_bytes(data, size_t(field), digest);
  return verify_signature(signature, digest, name, kind);
}
} // namespace

bool zip_find_comment(const uint8_t *window, size_t size, int64_t offset, int64_t &field_offset,
  std::vector<uint8_t> *comment)
{
  // Guarantees that the scan below starts at 1 or higher; a smaller size would wrap the unsigned
  // subtraction.
  if (!window || size <= END_RECORD_SIZE)
    return false;
  // Runs backwards, so the record nearest the end wins. Stopping at 1 also keeps the unsigned
  // index from wrapping below zero.
  for (size_t at = size - END_RECORD_SIZE; at >= 1; at--)
  {
    const uint8_t *p = window + at;
    if (p[0] != 0x50 || p[1] != 0x4B || p[2] != 0x05 || p[3] != 0x06)
      continue;
    field_offset = offset + int64_t(at) + 20;
    // Takes what follows the record up to the end of the window, not the number of bytes the
    // length field states.
    if (comment)
      comment->assign(p + END_RECORD_SIZE, window + size);
    return true;
  }
  logdbg("Couldn't find comment position in .zip");
  return false;
}

bool zip_find_comment_in_bytes(const uint8_t *data, size_t size, const char *name, int64_t &field_offset,
  std::vector<uint8_t> *comment)
{
  if (size <= END_RECORD_SIZE)
  {
    logdbg("File %s size too small", name);
    return false;
  }
  // In a file of 100000 bytes the window starts at 34442. A record with a 65535-byte comment
  // starts at 34443, index 1 of the window, which is the lowest index the scan tries.
  size_t window = size < COMMENT_WINDOW ? size : COMMENT_WINDOW;
  if (!zip_find_comment(data + (size - window), window, int64_t(size - window), field_offset, comment))
  {
    logdbg(".zip file %s seems invalid", name);
    return false;
  }
  return true;
}

// Does the same search as the bytes form but reads only the tail of the file. The file stays open
// and belongs to the caller, and its position is moved.
bool zip_find_comment_in_file(FILE *file, const char *path, int64_t &field_offset, std::vector<uint8_t> *comment)
{
  if (fseeko(file, 0, SEEK_END) != 0)
  {
    logdbg("Couldn't set file pos in %s, error %d", path, errno);
    return false;
  }
  int64_t size = ftello(file);
  // ftello reports failure as -1, which must be caught here or the next check would log it as a
  // small file.
  if (size < 0)
  {
    logdbg("Couldn't get file %s size, error %d", path, errno);
    return false;
  }
  if (size <= int64_t(END_RECORD_SIZE))
  {
    logdbg("File %s size too small", path);
    return false;
  }
  size_t window = size < int64_t(COMMENT_WINDOW) ? size_t(size) : COMMENT_WINDOW;
  int64_t start = size - int64_t(window);
  if (fseeko(file, off_t(start), SEEK_SET) != 0)
  {
    logdbg("Couldn't set file pos in %s, error %d", path, errno);
    return false;
  }
  std::vector<uint8_t> bytes(window);
  if (fread(bytes.data(), 1, window, file) != window)
  {
    logdbg("Couldn't read file %s, error %d", path, errno);
    return false;
  }
  if (!zip_find_comment(bytes.data(), window, start, field_offset, comment))
  {
    logdbg(".zip file %s seems invalid", path);
    return false;
  }
  return true;
}

bool parse_zip_signature(const std::vector<uint8_t> &comment, std::vector<uint8_t> &signature, const char *name)
{
  // Also ensures that the comparison below has 8 bytes to read and that at least one character of
  // base64 follows.
  if (comment.size() <= SIGN_PREFIX_SIZE)
  {
    logdbg("Couldn't verify %s: sign too short", name);
    return false;
  }
  if (memcmp(comment.data(), SIGN_PREFIX, SIGN_PREFIX_SIZE) != 0)
  {
    logdbg("Couldn't verify %s: unexpected sign form", name);
    return false;
  }
  const char *text = reinterpret_cast<const char *>(comment.data()) + SIGN_PREFIX_SIZE;
  size_t length = comment.size() - SIGN_PREFIX_SIZE;
  if (!base64_is_valid(text, length))
  {
    logdbg("Couldn't verify %s: invalid sign", name);
    return false;
  }
  // The decoder writes into memory of a fixed size, so the vector is sized first, from text
  // already known to be valid.
  signature.resize(base64_decoded_size(text, length));
  base64_decode(text, length, signature.data(), signature.size());
  return true;
}

bool verify_zip_file(const KavPath &path)
{
  FILE *file = fopen(path.c_str(), "rb");
  if (!file)
  {
    logdbg("Couldn't open file %s, error %d", path.c_str(), errno);
    return false;
  }
  // Closes the file on each return below.
  std::unique_ptr<FILE, int (*)(FILE *)> closer(file, fclose);
  int64_t field = 0;
  std::vector<uint8_t> comment, signature, digest;
  if (!zip_find_comment_in_file(file, path.c_str(), field, &comment) ||
      !parse_zip_signature(comment, signature, path.c_str()))
    return false;
  // Hashes through the same open handle, so the digest and the comment come from one file even if
  // the path is replaced meanwhile.
  if (!sha256_file_from_start(file, field, digest, path.c_str()))
    return false;
  return verify_signature(signature, digest, path.c_str());
}

bool verify_zip_bytes(const uint8_t *data, size_t size, const char *name, SignedKind kind)
{
  int64_t field = 0;
  std::vector<uint8_t> comment;
  // The order matters: field and comment have meaning only after the search has succeeded.
  return zip_find_comment_in_bytes(data, size, name, field, &comment) &&
         check_signed_region(data, field, comment, name, kind);
}

bool verify_zip_buffer(const uint8_t *data, size_t size)
{
  // The whole buffer is the window, as the buffer form has always searched.
  int64_t field = 0;
  std::vector<uint8_t> comment;
  // With 70000 bytes after the end record this form still finds it, while verify_zip_bytes looks
  // only at the last 65558 bytes. The name ".zip" serves the log, as no path is known here.
  return zip_find_comment(data, size, 0, field, &comment) && check_signed_region(data, field, comment, ".zip");
}

// An empty vector is refused by the size check, whatever its data pointer is.
bool verify_zip_buffer(const std::vector<uint8_t> &bytes) { return verify_zip_buffer(bytes.data(), bytes.size()); }
