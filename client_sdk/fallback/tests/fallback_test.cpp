#include <testing/loopbackServer.h>
#include <testing/tlsServer.h>
#include "../../http/tests/traceCallback.h"
#include <testing/logCapture.h>
#include "../../files/tests/tempFolder.h"

#include <kav/kavFallback.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
// Tells when the fallback object is gone.
struct Watched : KavFallbackRequest
{
  Watched(const std::vector<std::string> &hosts, const std::string &extra, KavEvent &goneEvent)
      : KavFallbackRequest(hosts, extra, true), gone(goneEvent)
  {
  }
  ~Watched() override { gone.set(); }
  using KavFallbackRequest::fallbacks;
  KavEvent &gone;
};

// Nothing listens on these (the servers bind 127.0.0.1 or 127.0.0.5), so
// each attempt there is refused at once.
const std::string kDeadA = "127.0.0.2";
const std::string kDeadB = "127.0.0.3";
const std::string kDeadC = "127.0.0.4";

size_t lines_with(const ErrorLogCapture &log, const std::string &text)
{
  size_t n = 0;
  for (const std::string &line : log.appCalls())
    n += line == text;
  return n;
}

std::string on_host(const std::string &host, int port, const std::string &path)
{
  return "http://" + host + ":" + std::to_string(port) + path;
}

// Answers by path; /flaky fails on the address and works on the name.
void by_path(int fd, const SeenRequest &r)
{
  if (r.target.rfind("/flaky", 0) == 0)
    answer(fd, r.header("Host").rfind("localhost", 0) == 0 ? 200 : 404, "flaky");
  else if (r.target.rfind("/stall", 0) == 0)
  {
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
    wait_for_close(fd);
  }
  else
    answer(fd, 200, r.method + " " + r.body);
}

class KavFallback : public ::testing::Test
{
protected:
  void SetUp() override { KavHttpManager::release(); }
  void TearDown() override { KavHttpManager::release(); }

  // Runs one conversation to its end; false when it did not end in time.
  bool finished(Trace &trace, KavEvent &gone)
  {
    return trace.completed.wait(20000) && gone.wait(20000);
  }
};
} // namespace

TEST_F(KavFallback, HostListIsTheNonEmptyEntriesThenTheExtraHost)
{
  KavEvent gone;
  {
    Watched f({"", "a", "", "b"}, "", gone);
    EXPECT_EQ(f.fallbacks, (std::vector<std::string>{"a", "b"}));
  }
  Watched g({"a", "b"}, "c", gone);
  EXPECT_EQ(g.fallbacks, (std::vector<std::string>{"a", "b", "c"}));
  KavFallbackRequest single("", false);
  Trace trace;
  EXPECT_EQ(single.request("http://127.0.0.1:1/", {}, nullptr), nullptr);
  EXPECT_EQ(trace.snapshot(), Calls{});
}

TEST_F(KavFallback, AttemptsAcrossTheHosts)
{
  LoopbackServer server(by_path);
  const int port = server.port();
  const std::string deadUrl = on_host(kDeadA, port, "/x");
  struct Case
  {
    const char *what;
    std::vector<std::string> hosts;
    std::string path;
    std::string mainHost;
    bool refuseEveryAnswer;
    Calls outcome;
    int32_t error;
    size_t fallbackLines, noneLeftLines;
  } cases[] = {
    {"no fallback", {}, "/x", kDeadA, false, {"start", "error", "complete"}, CURLE_COULDNT_CONNECT, 0, 1},
    {"dead main and two dead fallbacks", {kDeadB, kDeadC}, "/x", kDeadA, false,
     {"start", "start", "start", "error", "complete"}, CURLE_COULDNT_CONNECT, 2, 1},
    {"404, then 200 on the named fallback", {"localhost"}, "/flaky", "127.0.0.1", false,
     {"start", "start", "data", "complete"}, 0, 1, 0},
    {"every answer refused", {"localhost", "127.0.0.1"}, "/ok", "127.0.0.1", true,
     {"start", "data", "start", "data", "start", "data", "error", "complete"}, KAV_HTTP_ERR_REFUSED, 2, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ErrorLogCapture log;
    KavEvent gone;
    Trace trace;
    auto *f = new Watched(c.hosts, "", gone);
    if (c.refuseEveryAnswer)
      trace.onDataHook = [f] { f->fallbackWanted = true; };
    const std::string url = on_host(c.mainHost, port, c.path);
    ASSERT_NE(f->request(url, {{"k", "v"}}, &trace), nullptr);
    ASSERT_TRUE(finished(trace, gone));
    EXPECT_EQ(trace.outcome(), c.outcome);
    EXPECT_EQ(trace.error, c.error);
    size_t doing = 0, none = 0;
    for (const std::string &line : log.appCalls())
    {
      doing += line.rfind("Couldn't work with ", 0) == 0 && line.find(", doing fallback call") != std::string::npos;
      none += line.rfind("Couldn't work with ", 0) == 0 && line.find(", no fallback left") != std::string::npos;
    }
    EXPECT_EQ(doing, c.fallbackLines);
    EXPECT_EQ(none, c.noneLeftLines);
    // The first line names the URL that failed first.
    if (c.fallbackLines)
    {
      EXPECT_GE(lines_with(log, "Couldn't work with " + url + ", doing fallback call"), 1u);
    }
  }
  // The refused answers came from the address, the name, and the name
  // pinned to the address: an address keeps the URL's host.
  const auto seen = server.requests();
  ASSERT_GE(seen.size(), 3u);
  const std::string p = std::to_string(port);
  EXPECT_EQ(seen[seen.size() - 3].header("Host"), "127.0.0.1:" + p);
  EXPECT_EQ(seen[seen.size() - 2].header("Host"), "localhost:" + p);
  EXPECT_EQ(seen[seen.size() - 1].header("Host"), "localhost:" + p);
  for (const SeenRequest &r : seen)
    EXPECT_NE(r.target.find("?k=v"), std::string::npos) << r.target;
}

// Each attempt sends the whole request again (a transfer consumes its
// request's content).
TEST_F(KavFallback, EveryFormIsSentAgainOnTheFallback)
{
  LoopbackServer server(by_path);
  const std::string url = on_host(kDeadA, server.port(), "/echo");
  using Start = std::function<void(KavFallbackRequest &, IHttpCallback *)>;
  struct Case
  {
    const char *what;
    Start start;
    std::string method, body, header;
  } cases[] = {
    {"GET", [&](KavFallbackRequest &f, IHttpCallback *t) { f.request(url, {{"a", "1"}}, t); }, "GET", "", ""},
    {"GET timed", [&](KavFallbackRequest &f, IHttpCallback *t) { f.request(url, {{"a", "1"}}, 5, 20, t); }, "GET",
     "", ""},
    {"POST", [&](KavFallbackRequest &f, IHttpCallback *t) { f.post(url, KavHttpParams{{"a", "1"}}, t); }, "POST",
     "a=1", ""},
    {"POST timed", [&](KavFallbackRequest &f, IHttpCallback *t) { f.post(url, {{"a", "1"}}, 5, 20, t); }, "POST",
     "a=1", ""},
    {"POST headers",
     [&](KavFallbackRequest &f, IHttpCallback *t) { f.post(url, {{"a", "1"}}, KavHttpParams{{"X-H", "h"}}, t); },
     "POST", "a=1", "h"},
    {"POST body", [&](KavFallbackRequest &f, IHttpCallback *t) { f.post(url, std::vector<uint8_t>{'r'}, t); },
     "POST", "r", ""},
    {"POST files", [&](KavFallbackRequest &f, IHttpCallback *t) { f.post(url, KavHttpFiles{{"f", {"", {'d'}}}}, t); },
     "POST", "\r\nd\r\n", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    KavEvent gone;
    Trace trace;
    auto *f = new Watched({"localhost"}, "", gone);
    const size_t before = server.requests().size();
    c.start(*f, &trace);
    ASSERT_TRUE(finished(trace, gone));
    EXPECT_EQ(trace.outcome(), (Calls{"start", "start", "data", "complete"}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, c.method);
    if (c.method == "GET")
    {
      EXPECT_EQ(seen.back().target, "/echo?a=1");
    }
    EXPECT_NE(seen.back().body.find(c.body), std::string::npos);
    EXPECT_EQ(seen.back().header("X-H"), c.header);
  }
}

// The session's fallback address for an HTTPS host: the attempt goes to
// the address, the certificate is still checked against the host name.
TEST_F(KavFallback, AddressFallbackKeepsTheNameForTls)
{
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string caPath = folder / "ca.pem";
  std::ofstream(caPath) << TestPki::get().caCert;
  TlsServer server([](const SeenRequest &) { return http_answer(200, "over tls"); }, false, "127.0.0.5");
  KavHttpManager::instance()->caFiles.set({{"localhost", KavPath(caPath)}});
  KavEvent gone;
  Trace trace;
  auto *f = new Watched({}, "127.0.0.5", gone);
  // localhost itself has no listener on this port.
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/secure";
  ASSERT_NE(f->request(url, {}, &trace), nullptr);
  ASSERT_TRUE(finished(trace, gone));
  EXPECT_EQ(trace.outcome(), (Calls{"start", "start", "data", "complete"}));
  EXPECT_EQ(trace.data, "over tls");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].serverName, "localhost");
}

TEST_F(KavFallback, AbortMidAttemptIsFinal)
{
  LoopbackServer server(by_path);
  ErrorLogCapture log;
  KavEvent gone;
  Trace trace;
  auto *f = new Watched({"localhost"}, "", gone);
  ASSERT_NE(f->request(server.url("/stall"), {}, &trace), nullptr);
  const uint32_t begin = kav_monotonic_ms();
  while (server.connections() == 0 && kav_monotonic_ms() - begin < 20000)
    kav_sleep_ms(5);
  EXPECT_TRUE(f->abort());
  ASSERT_TRUE(finished(trace, gone));
  EXPECT_EQ(trace.outcome(), (Calls{"start", "error", "complete"}));
  EXPECT_EQ(trace.error, KAV_HTTP_ERR_ABORTED);
  EXPECT_EQ(server.connections(), 1u);
  for (const std::string &line : log.appCalls())
    EXPECT_EQ(line.find("fallback"), std::string::npos) << line;
}

// Aborts at random moments of a chain of refused attempts that ends in a
// stalled one: whatever the moment, the target hears 42 once, at most the
// attempt already under way starts after abort() returns, and the object
// ends (the sanitizer build checks the memory).
TEST_F(KavFallback, AbortRacingTheNextAttemptStopsTheChain)
{
  LoopbackServer server(by_path);
  std::mt19937 random(20261215);
  for (int round = 0; round < 12; ++round)
  {
    SCOPED_TRACE(round);
    std::vector<std::string> hosts(30, kDeadB);
    hosts.push_back("localhost");
    KavEvent gone;
    Trace trace;
    auto *f = new Watched(hosts, "", gone);
    ASSERT_NE(f->request(on_host(kDeadA, server.port(), "/stall"), {}, &trace), nullptr);
    kav_sleep_ms(random() % 40);
    f->abort();
    const size_t startsAtAbort = trace.count("start");
    ASSERT_TRUE(finished(trace, gone));
    EXPECT_LE(trace.count("start"), startsAtAbort + 1);
    EXPECT_EQ(trace.count("error"), 1u);
    EXPECT_EQ(trace.error, KAV_HTTP_ERR_ABORTED);
    EXPECT_EQ(trace.count("complete"), 1u);
  }
}

// A manager that stops all requests refuses the next attempt that a
// callback starts meanwhile: the conversation ends, the target hears 42
// and onComplete, the object goes.
TEST_F(KavFallback, StoppingManagerEndsTheConversation)
{
  LoopbackServer server(by_path);
  KavEvent gone, ready, reached;
  Trace trace;
  auto *f = new Watched({"localhost"}, "", gone);
  KavHttp::HttpReqAsync *first = nullptr;
  // The answer arrives; the target holds it until the stop has begun, then
  // refuses it, which asks for the next attempt.
  trace.onDataHook = [&] {
    ready.wait(20000);
    reached.set();
    const uint32_t begin = kav_monotonic_ms();
    while (!first->stopEvent.isSet() && kav_monotonic_ms() - begin < 20000)
      kav_sleep_ms(5);
    f->fallbackWanted = true;
  };
  first = f->request(server.url("/ok"), {}, &trace);
  ASSERT_NE(first, nullptr);
  ready.set();
  ASSERT_TRUE(reached.wait(20000));
  KavHttpManager::instance()->stopAll();
  ASSERT_TRUE(finished(trace, gone));
  EXPECT_EQ(trace.outcome(), (Calls{"start", "data", "error", "complete"}));
  EXPECT_EQ(trace.error, KAV_HTTP_ERR_ABORTED);
  EXPECT_EQ(server.requests().size(), 1u);
}
