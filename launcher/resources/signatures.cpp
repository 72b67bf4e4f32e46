// Digests and RSA checks of resource archives and manifests (OpenSSL EVP).
#include <launcher/signatures.h>

#include <launcher/base64.h>
#include <launcher/signKey.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsHash.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <memory>

#include <unistd.h>

namespace
{
constexpr size_t HASH_CHUNK = 65536;

struct PkeyFree
{
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree
{
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The first queued OpenSSL error as code and text; the queue is emptied so
// that a later call on this thread starts clean.
struct OpensslError
{
  unsigned long code = 0;
  char text[256] = "";
  OpensslError()
  {
    // ERR_get_error takes the oldest entry, which is the first cause. It gives 0 on an empty
    // queue, so a failure OpenSSL did not report is logged with code 0.
    code = ERR_get_error();
    ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
  }
};

// Gives null both for text that does not parse as a PEM public key and for a key that is not RSA.
PkeyPtr read_public_key(const std::string &pem)
{
  // The BIO reads straight from the string's memory without copying, so pem must stay alive until
  // BIO_free.
  BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (!bio)
    return nullptr;
  PkeyPtr key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  // Only RSA keys make the signatures this format carries.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    key.reset();
  return key;
}

// PKCS#1 v1.5 context over a SHA-256 digest, the same bytes as the classic
// RSA_sign/RSA_verify with NID_sha256.
PkeyCtxPtr rsa_sha256_ctx(EVP_PKEY *key, bool sign)
{
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx)
    return nullptr;
  // The order matters: padding and digest type can only be set once the context has been
  // initialised for signing or verifying. With the digest type set, OpenSSL expects exactly 32
  // bytes of SHA-256 digest.
  if ((sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0)
    return nullptr;
  return ctx;
}

bool verify_digest(const std::vector<uint8_t> &signature, const std::vector<uint8_t> &digest, const std::string &pem)
{
  // Errors left by earlier calls on this thread are dropped, so the OpensslError a caller builds
  // after a failure tells of this check.
  ERR_clear_error();
  PkeyPtr key = read_public_key(pem);
  if (!key || signature.empty() || digest.empty())
    return false;
  PkeyCtxPtr ctx = rsa_sha256_ctx(key.get(), false);
  // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value for other errors,
  // so a plain truth test would take an error for a match.
  return ctx && EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

bool seek_to(FILE *file, int64_t pos, int whence, const char *path)
{
  if (fseeko(file, off_t(pos), whence) == 0)
    return true;
  logdbg("Couldn't set file pos in %s, error %d", path, errno);
  return false;
}
} // namespace

void sha256_bytes(const void *data, size_t size, std::vector<uint8_t> &digest)
{
  digest.resize(32);
  sha256_digest(data, int64_t(size), digest.data());
}

// Hashes n bytes from the current position and leaves the file just behind them. With n of 0 or
// less nothing is read and the digest is that of empty input.
bool sha256_file_prefix(FILE *file, int64_t n, std::vector<uint8_t> &digest, const char *path)
{
  Sha256Context ctx;
  sha256_init(&ctx);
  std::vector<uint8_t> chunk(HASH_CHUNK);
  for (int64_t left = n; left > 0;)
  {
    // For n = 100000 the loop reads 65536 bytes, then 34464.
    size_t want = left < int64_t(HASH_CHUNK) ? size_t(left) : HASH_CHUNK;
    // A short read, also one at the end of the file, fails the whole hash and leaves digest
    // untouched.
    if (fread(chunk.data(), 1, want, file) != want)
    {
      logdbg("Couldn't read file %s, error %d", path, errno);
      return false;
    }
    sha256_update(&ctx, chunk.data(), int64_t(want));
    left -= int64_t(want);
  }
  digest.resize(32);
  sha256_final(&ctx, digest.data());
  return true;
}

bool sha256_file_from_start(FILE *file, int64_t n, std::vector<uint8_t> &digest, const char *path)
{
  return seek_to(file, 0, SEEK_SET, path) && sha256_file_prefix(file, n, digest, path);
}

bool verify_signature_with_key(const std::vector<uint8_t> &signature, const std::vector<uint8_t> &digest,
  const std::string &key_pem)
{
  if (verify_digest(signature, digest, key_pem))
  {
    logdbg("Sign match");
    return true;
  }
  OpensslError err;
  logdbg("Couldn't verify sign, error %u %s", err.code, err.text);
  return false;
}

// Differs from verify_signature_with_key in where the key comes from: the one set for kind, else
// the RESOURCES key, else the built-in one.
bool verify_signature(const std::vector<uint8_t> &signature, const std::vector<uint8_t> &digest, const char *name,
  SignedKind kind)
{
  if (verify_digest(signature, digest, get_sign_public_key(kind)))
  {
    logdbg("%s sign match", name);
    return true;
  }
  OpensslError err;
  logdbg("Couldn't verify %s, OpenSSL error %u %s", name, err.code, err.text);
  return false;
}

// signature is emptied first and again on failure, so it holds bytes only when the result is true.
bool sign_digest_with_key_file(const std::vector<uint8_t> &digest, const char *key_path,
  std::vector<uint8_t> &signature, const char *name)
{
  signature.clear();
  FILE *key_file = fopen(key_path, "rb");
  if (!key_file)
  {
    logdbg("Couldn't open file %s, error %d", key_path, errno);
    return false;
  }
  ERR_clear_error();
  // With no callback given, OpenSSL's own asks for the passphrase on the terminal if the key is
  // encrypted.
  PkeyPtr key(PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr));
  fclose(key_file);
  bool signed_ok = false;
  if (key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA)
  {
    PkeyCtxPtr ctx = rsa_sha256_ctx(key.get(), true);
    size_t len = 0;
    // Signing takes two calls: with a null buffer the first only reports the largest possible
    // length, the second writes the signature and sets len to its real length.
    if (ctx && EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) == 1)
    {
      signature.resize(len);
      signed_ok = EVP_PKEY_sign(ctx.get(), signature.data(), &len, digest.data(), digest.size()) == 1;
      signature.resize(len);
    }
  }
  if (!signed_ok)
  {
    OpensslError err;
    logdbg("Couldn't verify %s, OpenSSL error %u %s", name, err.code, err.text);
    signature.clear();
  }
  return signed_ok;
}

bool sign_kavp_bytes(const std::vector<uint8_t> &unsigned_bytes, const char *key_path, std::vector<uint8_t> &signature)
{
  std::vector<uint8_t> digest;
  sha256_bytes(unsigned_bytes.data(), unsigned_bytes.size(), digest);
  return sign_digest_with_key_file(digest, key_path, signature, ".kavp");
}

// Hashes the archive up to its comment length field, signs that digest and writes the signature as
// the new archive comment. Returns the comment's size in bytes, or 0 on failure.
int sign_zip_file(const char *archive_path, const char *key_path)
{
  // "r+b" opens an existing file for reading and writing without emptying it.
  FILE *file = fopen(archive_path, "r+b");
  if (!file)
  {
    logdbg("Couldn't open file %s, error %d", archive_path, errno);
    return 0;
  }
  std::unique_ptr<FILE, int (*)(FILE *)> closer(file, fclose);
  int64_t field = 0;
  if (!zip_find_comment_in_file(file, archive_path, field, nullptr))
  {
    logdbg("Couldn't find comment chunk in %s", archive_path);
    return 0;
  }
  std::vector<uint8_t> digest;
  // The digest stops before the length field, so the bytes written below are not part of what is
  // signed and signing again hashes the same bytes.
  if (!sha256_file_from_start(file, field, digest, archive_path))
  {
    logdbg("Couldn't calculate hash from %s\n", archive_path);
    return 0;
  }

  std::vector<uint8_t> signature;
  if (!sign_digest_with_key_file(digest, key_path, signature, archive_path))
    return 0;

  // Hashing has already left the position at field, but C requires a seek between reading from and
  // writing to the same stream.
  if (!seek_to(file, field, SEEK_SET, archive_path))
    return 0;
  std::string comment = "zipsign:";
  size_t text_size = base64_encoded_size(signature.size());
  // The 8 is the length of "zipsign:". A 256-byte signature takes 344 base64 characters, which
  // makes a comment of 352 bytes.
  comment.resize(8 + text_size);
  base64_encode(signature.data(), signature.size(), comment.data() + 8, text_size);
  // The length field has 16 bits. The check comes before the first write, so a refused comment
  // leaves the archive unchanged.
  if (comment.size() > 0xFFFF)
  {
    logdbg("Couldn't write .zip file %s, error %d", archive_path, EFBIG);
    return 0;
  }
  // Low byte first, as zip stores its numbers: 352 is 0x160 and becomes 0x60, 0x01.
  uint8_t length_field[2] = {uint8_t(comment.size()), uint8_t(comment.size() >> 8)};
  // The flush brings write errors out here and puts the bytes in the file before ftruncate works
  // on its descriptor.
  if (fwrite(length_field, 1, 2, file) != 2 || fwrite(comment.data(), 1, comment.size(), file) != comment.size() ||
      fflush(file) != 0)
  {
    logdbg("Couldn't write .zip file %s, error %d", archive_path, errno);
    return 0;
  }
  // An earlier, longer comment would leave its tail behind the new one, and the length field would
  // no longer reach the end of the file.
  off_t end = ftello(file);
  if (end < 0 || ftruncate(fileno(file), end) != 0)
  {
    logdbg("Couldn't truncate %s after comment written", archive_path);
    return 0;
  }
  return int(comment.size());
}
