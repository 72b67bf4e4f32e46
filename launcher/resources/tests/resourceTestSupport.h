#pragma once
// Fixtures of the resource tests: RSA keys made at run time (never stored
// in the tree), zip archives written with libzip, a temporary folder, and a
// prompt answered from a script.
#include <launcher/resourcePrompt.h>
#include <launcher/signKey.h>

#include <kav/kavPath.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// gtest shows paths as their text.
inline void PrintTo(const KavPath &p, std::ostream *os) { *os << '"' << p.str() << '"'; }

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir
{
public:
  TempDir()
  {
    char tmpl[] = "/tmp/kelvarn_res_XXXXXX";
    const char *made = mkdtemp(tmpl);
    path = made ? made : "";
  }
  ~TempDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string file(const std::string &name) const { return path + "/" + name; }
  std::string write(const std::string &name, const std::string &bytes) const
  {
    std::string p = file(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  std::string path;
};

inline std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline std::vector<uint8_t> to_bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// An RSA key pair: the private key in a PEM file, the public key as PEM text.
struct TestKey
{
  std::string privatePath;
  std::string publicPem;
};

inline TestKey make_test_key(const TempDir &dir, const std::string &name, int bits)
{
  TestKey key;
  EVP_PKEY *pkey = EVP_RSA_gen(unsigned(bits));
  if (!pkey)
    return key;
  key.privatePath = dir.file(name + ".pem");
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

// Keys made once per test program: making a 4096-bit key takes a while.
struct TestKeys
{
  TempDir dir;
  TestKey main = make_test_key(dir, "main", 4096);
  TestKey other = make_test_key(dir, "other", 2048);
};
inline const TestKeys &test_keys()
{
  static TestKeys keys;
  return keys;
}

// The signature key setting pointed at a key for one scope.
class SignKeyScope
{
public:
  explicit SignKeyScope(const std::string &pem) { set_sign_public_key(pem); }
  ~SignKeyScope() { set_sign_public_key(""); }
};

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

// Bytes of an archive made through a file in `dir`.
inline std::vector<uint8_t> zip_bytes(const TempDir &dir, const ZipEntries &entries)
{
  std::string p = dir.file("buffer.zip");
  if (!write_zip(p, entries))
    return {};
  return to_bytes(read_file(p));
}

// Answers questions in order from a list; with the list empty, "No".
class ScriptedPrompt : public IResourcePrompt
{
public:
  struct Asked
  {
    std::string text;
    bool withDelete;
    bool external;
  };
  std::deque<UnsignedAnswer> unsignedAnswers;
  std::deque<bool> externalAnswers;
  std::vector<Asked> asked;

  UnsignedAnswer askUnsignedPlugin(const char *text, bool with_delete) override
  {
    asked.push_back({text, with_delete, false});
    if (unsignedAnswers.empty())
      return {};
    UnsignedAnswer a = unsignedAnswers.front();
    unsignedAnswers.pop_front();
    return a;
  }
  bool askExternalFiles(const char *text) override
  {
    asked.push_back({text, false, true});
    if (externalAnswers.empty())
      return false;
    bool a = externalAnswers.front();
    externalAnswers.pop_front();
    return a;
  }
};

// RSA PKCS#1 v1.5 signature of a SHA-256 digest with a private key file,
// made independently of the code under test.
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

// Lower-case hex SHA-1, made independently of the code under test.
inline std::string sha1_hex(const std::string &data)
{
  unsigned char md[20];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++)
  {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}
