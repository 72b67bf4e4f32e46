// SHA-1 and CRC-32 of files and buffers for the manifest checks.
// A file is read in blocks; a failed open, read or digest step gives no hash (false or an empty digest).
#include <kav/kavEncoding.h>
#include <kav/kavFiles.h>
#include <kav/kavdFiles.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace
{
// Lets the CRC share the block loop of kavd_hash_file with SHA-1.
class CrcHasher final : public FileHasher
{
public:
  void update(const void *data, size_t length) override
  {
    // The CRC so far is the starting value for the next block, so blocks must arrive in file
    // order.
    crc = uint32_t(crc32(crc, static_cast<const Bytef *>(data), uInt(length)));
  }
  uint32_t crc = 0;
};

// One buffer per thread, so no lock is needed. It is only read after growing, which keeps it all
// zeros.
std::vector<uint8_t> &zero_buffer()
{
  thread_local std::vector<uint8_t> zeros;
  return zeros;
}
} // namespace

void KavdSha1Hasher::ContextFree::operator()(evp_md_ctx_st *c) const { EVP_MD_CTX_free(c); }

KavdSha1Hasher::KavdSha1Hasher() : ctx(EVP_MD_CTX_new())
{
  // A failed setup is remembered instead of thrown: update() then does nothing and finish() gives
  // an empty digest.
  failed = !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1;
}

void KavdSha1Hasher::update(const void *data, size_t length)
{
  if (!failed && length && EVP_DigestUpdate(ctx.get(), data, length) != 1)
    failed = true;
}

std::vector<uint8_t> KavdSha1Hasher::finish()
{
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (failed || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1)
    return {};
  // The context is used up by the final step, so a second finish() returns an empty digest.
  failed = true;
  digest.resize(length);
  return digest;
}

bool kavd_hash_file(const KavPath &path, FileHasher &hasher)
{
  const int64_t size = kav_file_size(path);
  if (size < 0)
    return false;
  // An empty file is a success without any update, giving the hash of no bytes.
  if (size == 0)
    return true;
  KavdBlockReader in;
  if (!in.open(path, size, 0))
    return false;
  std::vector<uint8_t> block(size_t(std::min<int64_t>(size, KAVD_BLOCK_SIZE)));
  for (int64_t offset = 0; offset < size;)
  {
    const size_t n = size_t(std::min<int64_t>(size - offset, int64_t(block.size())));
    // The hasher may have taken some blocks by now, so its result must be dropped when this
    // returns false.
    if (!in.read(block.data(), offset, n))
      return false;
    hasher.update(block.data(), n);
    offset += int64_t(n);
  }
  return true;
}

std::string kavd_sha1_file(const KavPath &path)
{
  KavdSha1Hasher hasher;
  if (!kavd_hash_file(path, hasher))
    return std::string();
  return kavd_hex_of(hasher.finish());
}

uint32_t kavd_crc32_file(const KavPath &path)
{
  CrcHasher hasher;
  // 0 is also the CRC of an empty file, so the value alone doesn't tell a failure.
  return kavd_hash_file(path, hasher) ? hasher.crc : 0;
}

std::string kavd_hex_of(const std::vector<uint8_t> &bytes) { return kav_hex_encode(bytes.data(), bytes.size()); }

std::string kavd_sha1_hex(const void *data, size_t length) { return kavd_hex_of(kavd_sha1_bytes(data, length)); }

std::vector<uint8_t> kavd_sha1_bytes(const void *data, size_t length)
{
  KavdSha1Hasher hasher;
  hasher.update(data, length);
  return hasher.finish();
}

// Hashes the data as if zeros followed it up to `totalLength`: 3 bytes with a total of 10 are
// followed by 7 zeros, without copying the data.
std::vector<uint8_t> kavd_sha1_zero_padded(const void *data, size_t length, size_t totalLength)
{
  // Must come before the subtraction, which would wrap around for unsigned sizes.
  if (totalLength < length)
    return {};
  std::vector<uint8_t> &zeros = zero_buffer();
  const size_t padding = totalLength - length;
  if (zeros.size() < padding)
    zeros.resize(padding, 0);
  KavdSha1Hasher hasher;
  hasher.update(data, length);
  hasher.update(zeros.data(), padding);
  return hasher.finish();
}

void kavd_release_zero_buffer()
{
  std::vector<uint8_t> &zeros = zero_buffer();
  // Affects only the calling thread's buffer. clear() alone would keep the memory, and the next
  // padded hash grows the buffer again.
  zeros.clear();
  zeros.shrink_to_fit();
}
