#pragma once
// The skin suite's world on 127.0.0.1: the web API's HTTPS stand-in (its
// authority placed as the bundle's "ca-bundle.crt", as an install ships
// it) and "where.nut", the addresses and names a skin is given.
#include "skinSuite.h"

#include <testing/loopbackNginx.h>
#include <testing/loopbackSwarm.h>
#include <testing/testSigning.h>
#include <testing/webApiServer.h>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

// A script string literal of `text`.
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

// The standard output of a command (empty when it failed).
inline std::string output_of(const std::string &command)
{
  std::string out;
  if (FILE *p = popen(command.c_str(), "r"))
  {
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
      out.append(buf, n);
    if (pclose(p) != 0)
      out.clear();
  }
  return out;
}

// A game folder of files, its signed manifest (by the demo world's
// manifest writer) and its info-hash.
struct GamePackage
{
  GamePackage(const std::string &key_path, const std::string &key_name)
  {
    files["data/a.bin"] = std::string(2500000, '\0');
    for (size_t i = 0; i < files["data/a.bin"].size(); i++)
      files["data/a.bin"][i] = char((i * 131 + (i >> 9)) & 0xff);
    files["readme.txt"] = "the skin suite's game\n";
    for (const auto &[path, content] : files)
    {
      std::filesystem::create_directories(std::filesystem::path(seedFiles() + "/" + path).parent_path());
      write_file(seedFiles() + "/" + path, content);
    }
    manifest = dir.file(key_name + ".kavp");
    ok = output_of(std::string(KELVARN_DEMO_KAVP_EXE) + " " + seedFiles() + " game 1.0 Game " + key_path + " " +
                   manifest + " >/dev/null && echo written") == "written\n";
    // Debian's python3 carries the libtorrent module, as for the seeder.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string hash = output_of(python + " -c 'import libtorrent as lt, sys; "
                                                "print(lt.torrent_info(sys.argv[1]).info_hash())' " + manifest);
    infoHash = hash.substr(0, hash.find('\n'));
  }
  std::string seedRoot() const { return dir.path + "/seed"; }
  std::string seedFiles() const { return seedRoot() + "/Game"; }
  size_t size() const
  {
    size_t n = 0;
    for (const auto &[path, content] : files)
      n += content.size();
    return n;
  }

  TempDir dir;
  std::map<std::string, std::string> files;
  std::string manifest, infoHash;
  bool ok = false;
};

// nginx on 127.0.0.1 as a package's web seed: it serves
// <root>/<project>/<version>/<torrent name>/<path>.
struct GameWebSeed
{
  bool start(const GamePackage &package, const std::string &project, const std::string &version)
  {
    std::filesystem::create_directories(web.path + "/" + project + "/" + version);
    std::filesystem::create_directory_symlink(package.seedFiles(), web.path + "/" + project + "/" + version + "/Game");
    return nginx.start(web.path);
  }
  TempDir web;
  LoopbackNginx nginx;
};

// A game "game" of version 1.0 signed with the main test key, the tracker
// that tracks it and nginx as its web seed, all on 127.0.0.1.
struct GameServers
{
  GameServers() : package(test_key_pair().main.privatePath, "game") {}
  // Starts the servers; "" when all run, else what is missing.
  std::string start()
  {
    if (!package.ok || package.infoHash.size() != 40)
      return "python3-libtorrent";
    if (!tracker.start({package.infoHash}))
      return "opentracker";
    if (!seed.start(package, "game", "1.0"))
      return "nginx";
    return "";
  }
  GamePackage package;
  LoopbackTracker tracker;
  GameWebSeed seed;
};

// The settings of a skin that downloads a game: the manifests' key, and
// the downloader on 127.0.0.1 without discovery, where every peer shares
// the one address.
inline std::string game_settings(const TestKeyPair &keys)
{
  return "signPublicKey:t=\"" + settings_key(keys.main.publicPem) +
         "\"\ndownloaderNetwork {\n  listenHost:t=\"127.0.0.1\"\n  discovery:b=no\n  multipleConnectionsPerIp:b=yes\n}\n";
}

// The web API's answers for one game below `prefix`: the news (whose
// host then has the bundle's authority), the CDN configuration (`tracker`,
// the web seeds as a JSON array) and the manifest by its digest.
inline void serve_game(SkinAgainstApi &world, const std::string &manifest, const std::string &tracker,
  const std::string &seeds_json)
{
  world.api.script("/news.html", WebApiAnswer{"<html><body>news</body></html>", 200, 0, "Content-Type: text/html\r\n"});
  world.api.script("/launcher/cdn_conf.php",
    R"({"status": "OK", "ip": "127.0.0.1", "country": "ZZ", "trackers": [")" + tracker +
      R"("], "local_trackers": [], "seed_trackers": [], "seeds": )" + seeds_json +
      R"(, "high_seeds": [], "force_seeds": [], "speed_min": 0, "speed_good": 0})");
  world.api.script("/kavitem/get_kavp.php", md5_hex(manifest) + "\n" + world.base() + "/files/game.kavp\n");
  world.api.script("/files/game.kavp", WebApiAnswer{manifest, 200, 0, "Content-Type: application/octet-stream\r\n"});
}
