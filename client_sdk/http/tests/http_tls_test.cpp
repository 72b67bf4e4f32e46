/*
 * Checks the HTTP manager over TLS and with compressed answers, against local servers with canned
 * replies. The fixture releases the shared manager around each test and writes the test CA to a
 * file, which a test selects through caFiles before its requests. Results are read on both ends:
 * error codes, bodies and log lines on the client's side, and the requests, connections or client
 * names the servers recorded. The encoding test stands outside the fixture, uses plain HTTP and
 * compresses its own answers.
 */
#include <testing/tlsServer.h>
#include "traceCallback.h"
#include <testing/logCapture.h>
#include "../../files/tests/tempFolder.h"

#include <kav/kavHttpManager.h>
#include <kav/kavSystemId.h>

#include <brotli/encode.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// A fresh manager per test, with the test CA on disk for the CA-file
// settings.
class KavHttpTls : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // instance() hands out a shared manager, so without this release caFiles or debug set by an
    // earlier test could still apply here.
    KavHttpManager::release();
    manager = KavHttpManager::instance();
    ASSERT_TRUE(folder.ok());
    caPath = folder / "test-ca.pem";
    std::ofstream(caPath) << TestPki::get().caCert;
  }
  void TearDown() override { KavHttpManager::release(); }

  // One blocking GET; the libcurl or HTTP outcome (0 for status 200).
  int32_t fetch(const std::string &url, std::string *body = nullptr)
  {
    Bytes out;
    int32_t error = 0;
    const bool ok = manager->getSync(url, out, error);
    if (body)
      body->assign(out.begin(), out.end());
    return ok ? 0 : error;
  }

  KavHttpManager *manager = nullptr;
  TempFolder folder;
  std::string caPath;
};

std::string ok_answer(const SeenRequest &r) { return http_answer(200, "secure " + r.target); }

size_t entries_in(const std::string &path)
{
  size_t count = 0;
  if (DIR *dir = opendir(path.c_str()))
  {
    while (dirent *e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        ++count;
    closedir(dir);
  }
  return count;
}
} // namespace

TEST_F(KavHttpTls, CaFileChosenByHostOrStar)
{
  TlsServer server(ok_answer);
  const std::string url = server.url("/ca");
  struct Case
  {
    const char *what;
    std::map<std::string, KavPath> caFiles;
    int32_t outcome;
  } cases[] = {
    {"no entry: default trust store", {}, CURLE_PEER_FAILED_VERIFICATION},
    {"another host only", {{"example.invalid", KavPath(caPath)}}, CURLE_PEER_FAILED_VERIFICATION},
    {"the host", {{"127.0.0.1", KavPath(caPath)}}, 0},
    {"star", {{"*", KavPath(caPath)}}, 0},
    // The host's own entry wins over "*"; its empty path means the default
    // trust store.
    {"empty host entry before star", {{"127.0.0.1", KavPath()}, {"*", KavPath(caPath)}},
     CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    manager->caFiles.set(c.caFiles);
    std::string body;
    EXPECT_EQ(fetch(url, &body), c.outcome);
    if (c.outcome == 0)
    {
      EXPECT_EQ(body, "secure /ca");
    }
  }
  // The CA is trusted, but the name the request asks for is not on the
  // certificate: host-name verification is on as well.
  manager->caFiles.set({{"*", KavPath(caPath)}});
  Trace trace;
  KavHttp::HttpReq pinned("https://wrong-name.invalid:" + std::to_string(server.port()) + "/", KavHttp::GET, 5, 20,
                          &trace);
  // Sends the connection to the local server while the URL keeps the other name, so
  // wrong-name.invalid needs no DNS lookup and the name is what fails to match.
  pinned.pinnedAddress = "127.0.0.1";
  pinned.run();
  EXPECT_EQ(trace.error, CURLE_PEER_FAILED_VERIFICATION);
  // Only "the host" and "star" got past the handshake. The other three cases and the pinned
  // request failed before any HTTP was sent, so the server counts 2.
  EXPECT_EQ(server.requests().size(), 2u);
}

// The certificate and key go to libcurl from memory: nothing lands in
// TMPDIR, also for the pass-phrase protected key.
TEST_F(KavHttpTls, ClientCertificateFromMemory)
{
  TempFolder tmp;
  ASSERT_TRUE(tmp.ok());
  EnvScope tmpdir("TMPDIR", tmp.str().c_str());
  // Looked at while the transfer is under way, when a file would exist.
  std::atomic<size_t> tmpEntriesMidTransfer{0};
  TlsServer server(
    [&](const SeenRequest &r) {
      // Added up rather than stored, so a file seen during one transfer is not wiped out by a
      // later count of 0.
      tmpEntriesMidTransfer += entries_in(tmp.str());
      return ok_answer(r);
    },
    true);
  manager->caFiles.set({{"127.0.0.1", KavPath(caPath)}});
  const TestPki &pki = TestPki::get();

  // The fetch without a client certificate must fail, and the empty request list shows that it
  // failed before the server read a request.
  EXPECT_NE(fetch(server.url("/none")), 0);
  EXPECT_TRUE(server.requests().empty());

  struct Case
  {
    const char *what;
    std::string key;
    std::string password;
    bool accepted;
  } cases[] = {
    {"plain key", pki.clientKey, "", true},
    {"encrypted key", pki.clientKeyEncrypted, pki.clientKeyPassword, true},
    {"encrypted key, wrong pass phrase", pki.clientKeyEncrypted, "wrong", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Trace trace;
    KavHttp::HttpReqAsync *req = manager->createGet(server.url("/cert"), &trace);
    ASSERT_TRUE(manager->setClientCert(req, TestPki::bytes(pki.clientCert)));
    ASSERT_TRUE(manager->setClientKey(req, TestPki::bytes(c.key)));
    ASSERT_TRUE(manager->setKeyPassword(req, c.password));
    ASSERT_TRUE(manager->start(req));
    // Until completed is set, the request's thread may still be writing to trace, so its fields
    // must not be read earlier.
    ASSERT_TRUE(trace.completed.wait(20000));
    if (c.accepted)
    {
      EXPECT_EQ(trace.error, 0);
      EXPECT_EQ(trace.data, "secure /cert");
    }
    else
      EXPECT_NE(trace.error, 0);
  }
  // One name for each accepted case; the fetch without a certificate and the wrong pass phrase add
  // none.
  EXPECT_EQ(server.clientNames(), (std::vector<std::string>{"kelvarn-test-client", "kelvarn-test-client"}));
  manager->stopAll();
  // The first count covers files that existed only during a transfer, the second those left behind
  // after it.
  EXPECT_EQ(tmpEntriesMidTransfer.load(), 0u);
  EXPECT_EQ(entries_in(tmp.str()), 0u);
}

TEST_F(KavHttpTls, RedirectsNeverLeaveHttps)
{
  LoopbackServer plain([](int fd, const SeenRequest &) { answer(fd, 200, "plain"); });
  // The TLS handler captures this string by reference, so it is declared before that server and
  // destroyed after it.
  const std::string plainUrl = plain.url("/downgraded");
  TlsServer server([&](const SeenRequest &r) {
    if (r.target == "/to-http")
      return http_answer(302, "", "Location: " + plainUrl + "\r\n");
    if (r.target == "/to-https")
      return http_answer(302, "", "Location: /landed\r\n");
    return ok_answer(r);
  });
  manager->caFiles.set({{"*", KavPath(caPath)}});
  std::string body;
  EXPECT_EQ(fetch(server.url("/to-https"), &body), 0);
  EXPECT_EQ(body, "secure /landed");
  EXPECT_EQ(fetch(server.url("/to-http")), CURLE_UNSUPPORTED_PROTOCOL);
  // A login's 307 would carry its password to the plain server.
  std::vector<uint8_t> out;
  int32_t error = 0;
  EXPECT_FALSE(manager->postSync(server.url("/to-http"), KavHttpParams{{"password", "hunter2"}}, out, error));
  EXPECT_EQ(error, CURLE_UNSUPPORTED_PROTOCOL);
  // connections() counts accepted sockets, not parsed requests, so 0 means that the refused
  // redirects did not even connect.
  EXPECT_EQ(plain.connections(), 0u);
}

// The trace carries libcurl's own account of the connection, never the
// header or body bytes (they hold the client ID, tokens, answers).
TEST_F(KavHttpTls, DebugTraceKeepsToConnectionText)
{
  TlsServer server([](const SeenRequest &) { return http_answer(200, "body-secret-text"); });
  manager->caFiles.set({{"*", KavPath(caPath)}});
  {
    // The inner block ends this capture before the second one starts. It is the baseline: with
    // debug off, no line may hold the TLS text that the traced request must produce.
    ErrorLogCapture log;
    Bytes out;
    ASSERT_TRUE(manager->getSync(server.url("/quiet"), out));
    for (const std::string &line : log.appCalls())
      EXPECT_EQ(line.find("SSL connection using"), std::string::npos) << line;
  }
  manager->debug = true;
  ErrorLogCapture log;
  Bytes out;
  ASSERT_TRUE(manager->postSync(server.url("/traced"), KavHttpParams{{"token", "form-secret"}},
                                KavHttpParams{{"X-Token", "header-secret"}}, out));
  // Collected over all lines, because the two texts need not share one, while the secrets are
  // checked on each line.
  bool connection = false, tls = false;
  for (const std::string &line : log.appCalls())
  {
    connection = connection || line.find("Connected to 127.0.0.1") != std::string::npos;
    tls = tls || line.find("SSL connection using") != std::string::npos;
    EXPECT_EQ(line.find("header-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("form-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find(kav_system_id()), std::string::npos) << line;
  }
  EXPECT_TRUE(connection);
  EXPECT_TRUE(tls);
}

namespace
{
std::string gzip(const std::string &in)
{
  z_stream z{};
  // 15 is the largest window (32 KB), and the added 16 asks zlib for a gzip header and trailer
  // instead of its own format.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The buffer must hold the whole result, since deflate() is called just once with Z_FINISH;
  // total_out then gives the length to cut it to.
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli(const std::string &in)
{
  // size goes in as the buffer's capacity and comes back as the number of bytes written, to which
  // the string is then cut.
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                        reinterpret_cast<const uint8_t *>(in.data()), &size, reinterpret_cast<uint8_t *>(out.data()));
  out.resize(size);
  return out;
}

std::string zstd(const std::string &in)
{
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // The compression runs first, on the full-size buffer, and the length it returns becomes the
  // string's new size.
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}
} // namespace

// Every encoding is offered, and each answer arrives decoded.
TEST(KavHttpEncodings, AnswersArriveDecoded)
{
  std::string original;
  for (int i = 0; i < 400; ++i)
    original += "line " + std::to_string(i) + " of a compressible answer\n";
  struct Encoding
  {
    // Serves as the request path, the Content-Encoding value and the word looked for in
    // Accept-Encoding.
    const char *name;
    std::function<std::string(const std::string &)> encode;
  } encodings[] = {{"gzip", gzip}, {"br", brotli}, {"zstd", zstd}};
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    for (const Encoding &e : encodings)
      if (r.target == std::string("/") + e.name)
      {
        answer(fd, 200, e.encode(original), std::string("Content-Encoding: ") + e.name + "\r\n");
        return;
      }
  });
  for (const Encoding &e : encodings)
  {
    SCOPED_TRACE(e.name);
    // Shows that the encoder really shrank the text, so a body equal to original must have been
    // decoded.
    ASSERT_LT(e.encode(original).size(), original.size() / 2);
    std::string body;
    EXPECT_TRUE(KavHttpManager::instance()->getSync(server.url(std::string("/") + e.name), body));
    EXPECT_EQ(body, original);
  }
  const auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  // The first request asked for gzip, yet it must offer all three encodings, not just the one
  // behind its path.
  const std::string offered = seen[0].header("Accept-Encoding");
  for (const Encoding &e : encodings)
    EXPECT_NE(offered.find(e.name), std::string::npos) << offered;
}
