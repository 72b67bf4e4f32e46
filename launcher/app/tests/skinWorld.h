#pragma once
// The skin suite's world on 127.0.0.1: the web API's HTTPS stand-in (its
// authority placed as the bundle's "ca-bundle.crt", as an install ships
// it) and "where.nut", the addresses and names a skin is given.
#include "skinSuite.h"

#include <testing/testSigning.h>
#include <testing/webApiServer.h>

#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// A Squirrel string literal of `text`.
inline std::string nut_text(const std::string &text)
{
  std::string out = "\"";
  for (char c : text)
  {
    if (c == '"' || c == '\\')
      out += '\\';
    if (c == '\n')
    {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// "where.nut": the addresses and names a skin is given, as a table.
inline std::string where_nut(const std::vector<std::pair<std::string, std::string>> &fields)
{
  std::string out = "return {\n";
  for (const auto &[name, value] : fields)
    out += "  " + name + " = " + nut_text(value) + "\n";
  return out + "}\n";
}

// The lower-case hex MD5 of `bytes` (how the master names a file).
inline std::string md5_hex(const std::string &bytes)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < size; i++)
  {
    snprintf(two, sizeof(two), "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// A zip of `entries` signed with `key` as the launcher's archives are: the
// signature covers every byte before the comment's length, and the comment
// is "zipsign:" and the signature in base64.
inline std::string signed_zip(const std::string &folder, const ZipEntries &entries, const TestKey &key)
{
  const std::string path = folder + "/signing.zip";
  EXPECT_TRUE(write_zip(path, entries));
  std::string bytes = read_file(path);
  std::filesystem::remove(path);
  // Written without a comment: the archive ends with its zero length.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
  const std::string signature = sign_sha256_of(key.privatePath, bytes.substr(0, bytes.size() - 2));
  std::string text(4 * ((signature.size() + 2) / 3) + 1, '\0');
  text.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
    reinterpret_cast<const unsigned char *>(signature.data()), int(signature.size()))));
  const std::string comment = "zipsign:" + text;
  bytes[bytes.size() - 2] = char(comment.size() & 0xff);
  bytes[bytes.size() - 1] = char(comment.size() >> 8);
  return bytes + comment;
}

// The web API's stand-in on 127.0.0.1 and a skin whose bundle trusts it.
struct SkinAgainstApi
{
  static Skin with_settings(Skin s, const std::string &more)
  {
    s.settings += more;
    return s;
  }
  explicit SkinAgainstApi(const Skin &s, const std::string &more_settings = "") :
    skin(with_settings(s, more_settings))
  {
    write_file(this->skin.bundle.resources + "/ca-bundle.crt", TestPki::get().caCert);
  }
  std::string base() const { return "https://" + api.host(0); }

  WebApiServer api{{"127.0.0.1"}};
  SkinBundle skin;
};
