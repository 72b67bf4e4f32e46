#pragma once
// Signing for tests, made independently of the code under test: RSA keys
// made at run time (never stored in the tree), RSA PKCS#1 v1.5 signatures
// over SHA-256 with OpenSSL, and zip archives written with libzip. Tests
// including it link OpenSSL's Crypto library and libzip.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// An RSA key pair: the private key in a PEM file, the public key as PEM text.
struct TestKey
{
  std::string privatePath;
  std::string publicPem;
};

// The private key goes to `folder`/`name`.pem.
inline TestKey make_test_key(const std::string &folder, const std::string &name, int bits)
{
  TestKey key;
  EVP_PKEY *pkey = EVP_RSA_gen(unsigned(bits));
  if (!pkey)
    return key;
  key.privatePath = folder + "/" + name + ".pem";
  if (FILE *f = fopen(key.privatePath.c_str(), "wb"))
  {
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
  }
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, pkey);
  char *data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  key.publicPem.assign(data, size_t(n));
  BIO_free(bio);
  EVP_PKEY_free(pkey);
  return key;
}

// Two 2048-bit keys made once per test program, in a folder of their own
// outside every test's folder (make them before a fixture points TMPDIR
// into its own): "main" is the one tests set as the configured key, "other"
// signs what must be refused.
struct TestKeyPair
{
  std::string folder = [] {
    std::string t = (std::filesystem::temp_directory_path() / "kelvarn_keys_XXXXXX").string();
    if (!mkdtemp(t.data()))
      throw std::runtime_error("no folder for the test keys: " + t);
    return t;
  }();
  TestKey main = make_test_key(folder, "main", 2048);
  TestKey other = make_test_key(folder, "other", 2048);
  ~TestKeyPair() { std::filesystem::remove_all(folder); }
};

inline const TestKeyPair &test_key_pair()
{
  static TestKeyPair keys;
  return keys;
}

// RSA PKCS#1 v1.5 signature of a SHA-256 digest with a private key file.
inline std::string sign_sha256_of(const std::string &key_path, const std::string &data)
{
  std::string sig;
  FILE *f = fopen(key_path.c_str(), "rb");
  if (!f)
    return sig;
  EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  size_t len = 0;
  if (key && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1)
  {
    sig.resize(len);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
          reinterpret_cast<const unsigned char *>(data.data()), data.size()) != 1)
      len = 0;
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return sig;
}

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// A name ending in '/' becomes a folder entry. False when libzip refuses.
// `stored`: no compression, so the entries' bytes appear in the file as
// they are.
inline bool write_zip(const std::string &path, const ZipEntries &entries, bool stored = false)
{
  int err = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z)
    return false;
  for (const auto &[name, bytes] : entries)
  {
    if (!name.empty() && name.back() == '/')
    {
      if (zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        return zip_discard(z), false;
      continue;
    }
    zip_source_t *src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (index < 0)
    {
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
    if (stored)
      zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
  }
  return zip_close(z) == 0;
}
