#pragma once
// The launcher's update service in tests: the web-API HTTPS stand-in on
// four loopback hosts answering "/launcher/version.php" and
// "/launcher/update.php" (the manifest master's "<md5>\n<url>" form, the
// file itself served from "/files/"), archives made with libzip and signed
// with a key made at run time that is set as the configured key.
#include <launcher/appUpdater.h>
#include <launcher/signKey.h>
#include <launcher/signatures.h>

#include <kav/kavEncoding.h>
#include <kav/kavHttpManager.h>

#include <testing/logCapture.h>
#include <testing/testDir.h>
#include <testing/testSigning.h>
#include <testing/webApiServer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class UpdateService
{
public:
  static constexpr const char *FILE_PATH = "/files/update.zip";

  static WebApiServer &server()
  {
    static WebApiServer s;
    return s;
  }
  static const TestKeyPair &keys() { return test_key_pair(); }

  void startService()
  {
    server().reset();
    KavHttpManager::instance()->caFiles.set({{"*", KavPath(server().caFile())}});
    set_sign_public_key(keys().main.publicPem);
  }
  void stopService()
  {
    KavHttpManager::instance()->stopAll();
    KavHttpManager::instance()->caFiles.set({});
    set_sign_public_key("");
  }

  static std::string baseUrl() { return "https://" + server().host(0); }
  // The other three hosts' addresses: two fallback hosts, then the
  // failback host.
  static std::vector<std::string> fallbackHosts() { return {server().address(1), server().address(2)}; }
  static std::string failbackHost() { return server().address(3); }

  static void serveVersion(const std::string &body) { server().script(AppUpdater::VERSION_PATH, body); }
  // The master's answer names the file on the base host; the file comes
  // with `headers`.
  static void serveUpdate(const std::string &bytes, const std::string &headers = "Content-Type: application/zip\r\n")
  {
    server().script(FILE_PATH, WebApiAnswer{bytes, 200, 0, headers});
    server().script(AppUpdater::UPDATE_PATH,
      kav_md5_hex(bytes.data(), bytes.size()) + "\nhttps://" + server().host(0) + FILE_PATH);
  }

  static std::vector<WebApiRequest> requestsTo(const std::string &path)
  {
    std::vector<WebApiRequest> out;
    for (WebApiRequest &r : server().requests())
      if (r.path == path)
        out.push_back(std::move(r));
    return out;
  }

  // A zip archive's bytes, signed with `key` (none: unsigned).
  static std::string zipBytes(const ZipEntries &entries, const TestKey *key)
  {
    const std::string folder = make_temp_dir();
    const std::string path = folder + "/archive.zip";
    EXPECT_TRUE(write_zip(path, entries));
    if (key)
    {
      EXPECT_GT(sign_zip_file(path.c_str(), key->privatePath.c_str()), 0);
    }
    std::string bytes = read_file(path);
    std::filesystem::remove_all(folder);
    return bytes;
  }
  static std::string signedZip(const ZipEntries &entries) { return zipBytes(entries, &keys().main); }
};

inline std::vector<uint8_t> as_bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }
