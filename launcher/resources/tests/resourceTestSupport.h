#pragma once
// Fixtures of the resource tests: the shared test keys and archives
// (testing/testSigning.h), a temporary folder, and a prompt answered from a
// script.
#include <launcher/resourcePrompt.h>
#include <launcher/signKey.h>

#include <kav/kavPath.h>

#include <testing/testSigning.h>

#include <openssl/evp.h>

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

inline TestKey make_test_key(const TempDir &dir, const std::string &name, int bits)
{
  return make_test_key(dir.path, name, bits);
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
