// HTTPS against the shared loopback TLS server (trust store, host check,
// client certificates, no fall back to plain http) and the verbose log,
// which must show what happens without showing secrets.
#include "httpTestSupport.h"

#include <testing/envScope.h>
#include <testing/loopbackServer.h>
#include <testing/tlsServer.h>

#include <startup/tarsArgv.h>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace httptest;

namespace
{
// The test PKI's files in a folder of their own, removed afterwards.
struct PkiFiles
{
  std::filesystem::path dir;
  std::string ca, cert, key;
  PkiFiles()
  {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    // Each object thus gets a fresh folder, and runs side by side do not share files.
    char tmpl[] = "/tmp/kelvarn-async-http-XXXXXX";
    dir = mkdtemp(tmpl);
    const TestPki &pki = TestPki::get();
    ca = write("ca.pem", pki.caCert);
    cert = write("client.pem", pki.clientCert);
    key = write("client.key", pki.clientKey);
  }
  // Takes everything in the folder along, including what a test adds to it. A PkiFiles object
  // therefore has to live as long as a request may read its paths.
  ~PkiFiles() { std::filesystem::remove_all(dir); }
  std::string write(const char *name, const std::string &text)
  {
    const std::filesystem::path p = dir / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(p) << text;
    return p.string();
  }
};

std::string ok_answer(const SeenRequest &) { return http_answer(200, "secure"); }

// To be called before the first request, which would otherwise initialise the client without a
// bundle. The client gets a plain pointer to the path and the file lies in the folder of `files`,
// so callers keep `files` until their requests are done.
void trust(const PkiFiles &files)
{
  InitParams init;
  init.caBundle = files.ca.c_str();
  init_async_http(init);
}
} // namespace

TEST_F(HttpClientTest, HttpsChecksThePeerAndItsNameWhateverTheFlagsSay)
{
  PkiFiles files;
  TlsServer server(ok_answer);
  TlsServer otherAddress(ok_answer, false, "127.0.0.9"); // not named by the certificate (it names 127.0.0.1-8)
  HttpLog log;
  trust(files);
  EXPECT_EQ(log.count("AsyncHTTPClient ca bundle: '" + files.ca + "'"), 1u);
  struct Case
  {
    const char *name;
    std::string url;
    // Passed to the request unchanged. The last two cases differ only in verifyHost and expect the
    // same error, which shows that the flag cannot loosen the check.
    bool verifyCert, verifyHost;
    CURLcode error;
  } cases[] = {
    {"trusted and named", server.url("/a"), true, true, CURLE_OK},
    {"name not in the certificate", otherAddress.url("/a"), true, true, CURLE_PEER_FAILED_VERIFICATION},
    {"host check cannot be switched off", otherAddress.url("/a"), true, false, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    AsyncRequestParams p = get(c.url);
    p.verifyCert = c.verifyCert;
    p.verifyHost = c.verifyHost;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    if (c.error == CURLE_OK)
    {
      EXPECT_EQ(out.status, REQUEST_SUCCESS);
      EXPECT_EQ(out.body, "secure");
    }
    else
    {
      EXPECT_EQ(out.status, REQUEST_FAILED);
      EXPECT_TRUE(log.anyContains(curl_easy_strerror(c.error)));
    }
  }
}

TEST_F(HttpClientTest, WithoutABundleTheSystemTrustStoreDecides)
{
  TlsServer server(ok_answer);
  HttpLog log;
  const std::string url = server.url("/a");
  // verifyCert = false must not help either: both rounds fail with the same verification error,
  // hence the count of 2 at the end.
  for (bool verify : {true, false})
  {
    SCOPED_TRACE(verify);
    AsyncRequestParams p = get(url);
    p.verifyCert = verify;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    // The test CA is in no system store.
    EXPECT_EQ(out.status, REQUEST_FAILED);
  }
  EXPECT_EQ(log.countContaining(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)), 2u);
}

// Without a bundle the system trust store is the TLS library's, moved by
// its own variables: a file of authorities, or a folder of them by hash.
TEST_F(HttpClientTest, TheSystemTrustStoreFollowsTheTlsLibrarysVariables)
{
  PkiFiles files;
  const std::string hashed = (files.dir / "hashed").string();
  // A certificate folder is searched by file names made from a hash of the subject, so ca.pem
  // alone would not be found there. The rehash below adds the links with those names.
  std::filesystem::create_directory(hashed);
  std::filesystem::copy_file(files.ca, hashed + "/ca.pem");
  ASSERT_EQ(std::system(("openssl rehash " + hashed + " >/dev/null 2>&1").c_str()), 0) << "openssl (package openssl)";
  // A well-formed certificate that did not issue the server's, so the failure is about trust and
  // not about an unreadable file.
  const std::string unrelated = files.write("unrelated.pem", TestPki::get().clientCert);
  const std::string empty = (files.dir / "empty").string();
  std::filesystem::create_directory(empty);
  TlsServer server(ok_answer);
  struct Case
  {
    const char *name;
    const char *file, *dir;
    RequestStatus status;
  } cases[] = {
    {"the file holds the authority", files.ca.c_str(), nullptr, REQUEST_SUCCESS},
    {"the file holds another certificate", unrelated.c_str(), nullptr, REQUEST_FAILED},
    {"the folder holds the authority", nullptr, hashed.c_str(), REQUEST_SUCCESS},
    {"the folder holds none", nullptr, empty.c_str(), REQUEST_FAILED},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Set anew in each round, before the request starts. The expected results alternate, so the
    // variables have to take effect for each request and not only when the client is first
    // initialised.
    EnvScope file{"SSL_CERT_FILE", c.file};
    EnvScope dir{"SSL_CERT_DIR", c.dir};
    Outcome out;
    start(get(server.url("/a")), out);
    ASSERT_TRUE(poll_until_done({&out}));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.body, c.status == REQUEST_SUCCESS ? "secure" : "");
  }
}

TEST_F(HttpClientTest, HttpsNeverRedirectsToPlainHttp)
{
  PkiFiles files;
  // Would answer 200 if it were reached, so a client following the redirect would visibly succeed.
  // Its empty request list at the end shows that not even a connection attempt got as far as a
  // request.
  LoopbackServer plain([](int fd, const SeenRequest &) { answer(fd, 200, "plain"); });
  const std::string target = plain.url("/p");
  TlsServer server([&](const SeenRequest &) { return http_answer(302, "", "Location: " + target + "\r\n"); });
  HttpLog log;
  trust(files);
  const std::string url = server.url("/r");
  Outcome out;
  start(get(url), out);
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_EQ(out.status, REQUEST_FAILED);
  EXPECT_TRUE(log.anyContains(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
  EXPECT_TRUE(plain.requests().empty());
}

// The server demands a certificate, and the client can present one only with its key. A
// certificate alone fails just like none at all.
TEST_F(HttpClientTest, ClientCertificateIsUsedWhenCertAndKeyAreGiven)
{
  PkiFiles files;
  TlsServer server(ok_answer, /*demandClientCert=*/true);
  trust(files);
  const std::string url = server.url("/c");
  struct Case
  {
    bool cert, key;
    RequestStatus status;
  } cases[] = {{true, true, REQUEST_SUCCESS}, {true, false, REQUEST_FAILED}, {false, false, REQUEST_FAILED}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.cert << c.key);
    AsyncRequestParams p = get(url);
    p.sslCert = c.cert ? files.cert.c_str() : nullptr;
    p.sslKey = c.key ? files.key.c_str() : nullptr;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    EXPECT_EQ(out.status, c.status);
  }
  // Three attempts but one name: only the case with both files got far enough to identify itself.
  EXPECT_EQ(server.clientNames(), std::vector<std::string>{"kelvarn-test-client"});
}

TEST_F(HttpClientTest, VerboseLogShowsTheRequestButNoSecrets)
{
  LoopbackServer server([](int fd, const SeenRequest &) {
    answer(fd, 200, "ok", "Set-Cookie: sid=server-secret\r\nX-Session-Token: tok-777\r\nX-Plain: visible\r\n");
  });
  HttpLog log;
  // Verbose is switched on before the first request, so that the log also covers the creation of
  // the request state.
  InitParams init;
  init.verbose = true;
  init_async_http(init);
  const std::string url = server.url("/login");
  const std::string body = "token=abc";
  AsyncRequestParams p = get(url);
  p.method = HTTP_POST;
  p.data = body.data();
  p.dataSize = body.size();
  p.needResponseHeaders = true;
  // Three headers whose values must be masked and one that must stay readable, so that masking
  // everything would fail the test too.
  p.headers = {{"Cookie", "s=1"}, {"Authorization", "Bearer xyz-secret"}, {"X-Auth-Token", "t0k-secret"},
    {"X-Visible", "shown"}};
  Outcome out;
  start(p, out);
  ASSERT_TRUE(poll_until_done({&out}));
  ASSERT_EQ(out.status, REQUEST_SUCCESS);
  // The server did get them.
  EXPECT_EQ(server.requests().back().header("Cookie"), "s=1");
  // Masking concerns the log alone: the caller still receives the full cookie value, as the server
  // received the real request headers.
  EXPECT_EQ(out.headers["Set-Cookie"], "sid=server-secret");

  // Covers both directions: the request body, the request headers and the response headers.
  for (const char *secret : {"token=abc", "s=1", "xyz-secret", "t0k-secret", "server-secret", "tok-777"})
    EXPECT_FALSE(log.anyContains(secret)) << secret;
  // Header names stay visible with *** for the value, and the body appears only as its size:
  // "token=abc" is 9 bytes.
  for (const char *shown : {"HTTP Request POST. Request data: 9 bytes", "append header:X-Visible: shown",
         "append header:Cookie: ***", "append header:Authorization: ***", "X-Plain: visible",
         "Set-Cookie: ***", "RequestState constructor url:" , "Curl response code: 200", "sendResult result: 0"})
    EXPECT_TRUE(log.anyContains(shown)) << shown;
  // The raw request header block, which would hold the cookie and authorization lines, must not be
  // dumped. Incoming header lines are logged, with the masking checked above.
  EXPECT_FALSE(log.anyContains("[http] CURLINFO_HEADER_OUT POST"));
  EXPECT_TRUE(log.anyContains("[http] CURLINFO_HEADER_IN HTTP/1.1 200"));
}

namespace
{
// Runs in the death test's child, where the stored command line is its own.
void request_with_the_option_stored()
{
  // Static, so the stored pointers remain valid however long the command line is used, and arrays,
  // because argv points to writable characters.
  static char prog[] = "tests", option[] = "-verbose-http-requests";
  static char *argv[] = {prog, option, nullptr};
  // Must come before the first request, since the option has to be known when that request
  // initialises the client.
  store_argv(2, argv);
  HttpLog log;
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "ok"); });
  const std::string url = server.url("/v");
  Outcome out;
  start(get(url), out);
  const bool done = poll_until_done({&out});
  const bool verbose = log.anyContains("RequestState constructor url:" + url);
  // Called by hand because _exit runs neither destructors nor exit handlers.
  shutdown_async_http();
  // The exit code is the only result the parent looks at, so it combines both conditions: the
  // request finished and the verbose line was written.
  _exit(done && verbose ? 0 : 1);
}
} // namespace

TEST(HttpClientCommandLineDeathTest, OptionTurnsVerboseOn)
{
  // Starts the test binary afresh for the child instead of only forking, so the child does not
  // inherit a process in which other threads were running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(request_with_the_option_stored(), testing::ExitedWithCode(0), "");
}
