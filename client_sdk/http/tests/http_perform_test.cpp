/*
 * Runs single requests against a loopback server and compares both ends: what the server received,
 * and which callbacks the request made with which error code. The requests are built on the stack
 * and run() does the whole transfer on the test's own thread, so results can be read as soon as it
 * returns. Log captures are set up before run() in order to see its lines. The user agent suffix
 * and the answer size limit belong to the shared manager, so a test that changes them puts them
 * back for the tests after it.
 */
#include <testing/loopbackServer.h>
#include "traceCallback.h"
#include <testing/logCapture.h>

#include <kav/kavHttp.h>
#include <kav/kavHttpManager.h>
#include <kav/kavSystemId.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{
// A request whose transfer can be ended from outside: run() consults isAborted(), and a true
// answer ends it with KAV_HTTP_ERR_ABORTED. The flag is atomic, so it may also be set from another
// thread.
struct StoppableReq : KavHttp::HttpReq
{
  using KavHttp::HttpReq::HttpReq;
  std::atomic<bool> stop{false};
  bool isAborted() const override { return stop.load(); }
};
} // namespace

TEST(KavHttpPerform, RequestAsTheServerSawIt)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "ok"); });
  const std::string clientId = "X-Client-Id: " + kav_system_id();

  // The params are given out of order and with characters that need encoding. The lower-case
  // content-type is there to show that a form post replaces the caller's type whatever its case.
  KavHttp::HttpReq post(server.url("/form"), KavHttpParams{{"b", "x y"}, {"a", "1/2"}, {"k[0]", "\xc3\xa9"}},
                        KavHttpParams{{"X-A", "1"}, {"content-type", "text/plain"}}, KavHttp::POST, 5, 20, nullptr);
  post.run();
  KavHttp::HttpReq get(server.url("/q?x=1"), KavHttpParams{{"a", "b"}}, KavHttpParams{{"X-A", "2"}},
                       KavHttp::GET, 5, 20, nullptr);
  // On a GET the caller's Content-Type is kept, as there is no body whose type it could
  // contradict.
  get.headers["Content-Type"] = "text/plain";
  get.headers["X-Client-Id"] = kav_system_id();
  get.run();
  KavHttp::HttpReq raw(server.url("/raw"), std::vector<uint8_t>{'r'}, KavHttpParams{{"content-type", "text/x"}},
                       5, 20, nullptr);
  // The suffix is set after the request was built and still shows up in its User-Agent, so it is
  // read when the request runs.
  KavHttpManager::instance()->setUserAgentSuffix("1.2.3");
  raw.run();
  // The manager outlives this test, so the suffix is cleared again. The empty suffix also drops
  // the " / ".
  KavHttpManager::instance()->setUserAgentSuffix("");
  KavHttp::HttpReq empty(server.url("/empty"), KavHttp::POST, 5, 20, nullptr);
  empty.run();

  const auto seen = server.requests();
  // The requests ran one after the other, so the index in seen follows the order of the run()
  // calls.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  // Pairs are sorted by key, a space becomes "+", other bytes become lower-case hex such as "/" to
  // "%2f", and the brackets in a key stay as they are.
  EXPECT_EQ(seen[0].body, "a=1%2f2&b=x+y&k[0]=%c3%a9");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("User-Agent"), "kavrel2 lib");
  EXPECT_EQ(seen[0].header("X-A"), "1");

  EXPECT_EQ(seen[1].method, "GET");
  // The URL already had a query, so the param is joined with "&" instead of a second "?".
  EXPECT_EQ(seen[1].target, "/q?x=1&a=b");
  std::vector<std::string> custom;
  // Collects just the type and the X- lines in the order they arrived, leaving out those curl adds
  // itself, such as Host.
  for (const std::string &line : seen[1].headerLines)
    if (line.rfind("Content-Type", 0) == 0 || line.rfind("X-", 0) == 0)
      custom.push_back(line);
  // Comparing the whole list also catches a line sent twice, which a lookup by name could hide.
  EXPECT_EQ(custom, (std::vector<std::string>{"Content-Type: text/plain", "X-A: 2", clientId}));

  EXPECT_EQ(seen[2].body, "r");
  EXPECT_EQ(seen[2].header("content-type"), "text/x");
  EXPECT_EQ(seen[2].header("User-Agent"), "kavrel2 lib / 1.2.3");
  // The default type for raw bodies must not be sent next to the one the caller gave.
  for (const std::string &line : seen[2].headerLines)
    EXPECT_EQ(line.find("octet-stream"), std::string::npos);

  EXPECT_EQ(seen[3].body, "");
  // A POST without any content still counts as a form, with an empty body.
  EXPECT_EQ(seen[3].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(KavHttpPerform, LineBreakInAHeaderSendsNothing)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "ok"); });
  ErrorLogCapture log;
  Trace trace;
  // Sent as it is, the CR LF would end the X-Token line and make "X-B: 1" a header of its own.
  KavHttp::HttpReq req(server.url("/"), KavHttpParams{}, KavHttpParams{{"X-Token", "secret\r\nX-B: 1"}},
                       KavHttp::GET, 5, 20, &trace);
  req.run();
  // There is no "progress" because the request fails before the transfer begins, which the
  // connection count of 0 confirms.
  EXPECT_EQ(trace.calls, (Calls{"start", "error", "complete"}));
  EXPECT_EQ(trace.error, CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(server.connections(), 0u);
  bool named = false;
  // The log has to name the header at fault, yet its value must not appear in any line, since
  // headers can carry secrets.
  for (const std::string &line : log.appCalls())
  {
    EXPECT_EQ(line.find("secret"), std::string::npos);
    named = named || line.find("X-Token") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST(KavHttpPerform, CallbackTraces)
{
  // Each path stands for one kind of answer. "/moved" sends X-H and X-First so that the test can
  // tell which headers survive the redirect, and "/nosize" gives no Content-Length, so its body
  // ends when the connection closes.
  LoopbackServer server([](int fd, const SeenRequest &r) {
    if (r.target == "/ok")
      answer(fd, 200, "hello", "X-H: final\r\n");
    else if (r.target == "/missing")
      answer(fd, 404, "gone");
    else if (r.target == "/moved")
      answer(fd, 302, "", "Location: /ok\r\nX-H: first\r\nX-First: 1\r\n");
    else if (r.target == "/loop")
      answer(fd, 302, "", "Location: /loop\r\n");
    else if (r.target == "/ftp")
      answer(fd, 302, "", "Location: ftp://127.0.0.1/x\r\n");
    else if (r.target == "/nosize")
      send_text(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nunsized body");
  });
  // A false from onStart skips the transfer and a false from onHeaders skips the data; neither is
  // an error. A 404, an endless redirect and a redirect to a protocol that is not allowed each
  // lead to onError in place of the headers and data.
  struct Case
  {
    const char *path;
    bool startAnswer;
    bool headersAnswer;
    Calls calls;
    int32_t error;
  } cases[] = {
    {"/ok", true, true, {"start", "progress", "headers", "data", "complete"}, 0},
    {"/ok", true, false, {"start", "progress", "headers", "complete"}, 0},
    {"/ok", false, true, {"start", "complete"}, 0},
    {"/missing", true, true, {"start", "progress", "error", "complete"}, KAV_HTTP_ERR_STATUS},
    {"/moved", true, true, {"start", "progress", "headers", "data", "complete"}, 0},
    {"/loop", true, true, {"start", "progress", "error", "complete"}, CURLE_TOO_MANY_REDIRECTS},
    {"/ftp", true, true, {"start", "progress", "error", "complete"}, CURLE_UNSUPPORTED_PROTOCOL},
    {"/nosize", true, true, {"start", "progress", "headers", "data", "complete"}, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.path);
    Trace trace;
    trace.startAnswer = c.startAnswer;
    trace.headersAnswer = c.headersAnswer;
    KavHttp::HttpReq req(server.url(c.path), KavHttp::GET, 5, 20, &trace);
    req.run();
    EXPECT_EQ(trace.calls, c.calls);
    EXPECT_EQ(trace.error, c.error);
    // Data, if expected, is the fourth call. The size is checked first because a declined start
    // has only two entries.
    if (c.calls.size() > 3 && c.calls[3] == "data")
    {
      EXPECT_EQ(trace.data, std::string(c.path) == "/nosize" ? "unsized body" : "hello");
    }
    if (std::string(c.path) == "/moved")
    {
      // The headers of all answers in a redirect chain are merged: the final X-H replaces the
      // first one, while X-First, sent only with the redirect, is kept.
      EXPECT_EQ(trace.headers["X-H"], "final");
      EXPECT_EQ(trace.headers["X-First"], "1");
    }
    if (std::string(c.path) == "/nosize")
    {
      // Without a Content-Length there is no total to work out a percentage from, so 0 is reported
      // throughout.
      for (int32_t percent : trace.percents)
        EXPECT_EQ(percent, 0);
    }
  }
}

TEST(KavHttpPerform, StopsAndSlowTransfers)
{
  LoopbackServer server([](int fd, const SeenRequest &r) {
    if (r.target == "/stall")
    {
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
      wait_for_close(fd);
    }
    else if (r.target == "/trickle")
    {
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
      // Sends one byte every 100 ms, about 10 bytes a second for at most 20 seconds, and stops
      // early once the client has gone and the send fails.
      for (int i = 0; i < 200 && send_text(fd, "x"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  Trace before;
  StoppableReq early(server.url("/stall"), KavHttp::GET, 5, 20, &before);
  // With the flag set before run(), onStart is still called, but the request then fails without
  // connecting.
  early.stop = true;
  early.run();
  EXPECT_EQ(before.calls, (Calls{"start", "error", "complete"}));
  EXPECT_EQ(before.error, KAV_HTTP_ERR_ABORTED);
  EXPECT_EQ(server.connections(), 0u);

  Trace mid;
  StoppableReq stalled(server.url("/stall"), KavHttp::GET, 5, 60, &mid);
  // Waiting for a non-empty response makes the stop fall in the middle of the body, after
  // "partial" has arrived.
  mid.onEachProgress = [&] {
    if (!stalled.response.empty())
      stalled.stop = true;
  };
  stalled.run();
  // The head had arrived, yet there is no "headers" call: headers and data are handed over only
  // once the transfer has succeeded.
  EXPECT_EQ(mid.calls, (Calls{"start", "progress", "error", "complete"}));
  EXPECT_EQ(mid.error, KAV_HTTP_ERR_ABORTED);

  Trace slow;
  // The 1 is the low speed time. The total timeout of 60 lies far beyond the 20 seconds the server
  // can trickle, so a timeout here can only come from the low speed rule.
  KavHttp::HttpReq trickle(server.url("/trickle"), KavHttpParams{}, KavHttp::GET, 5, 60, 1, &slow);
  trickle.run();
  EXPECT_EQ(slow.error, CURLE_OPERATION_TIMEDOUT);
}

TEST(KavHttpPerform, BodyDumps)
{
  // Long enough to pass the length at which a dump is cut: the text answer has 17 + 3000 = 3017
  // characters.
  const std::string longText(3000, 'a');
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    if (r.target == "/json")
      answer(fd, 200, R"({"token":"abcdefgh","name":"n"})", "Content-Type: application/json; charset=utf-8\r\n");
    else
      answer(fd, 200, "{\"token\":\"plain\"}" + longText, "Content-Type: text/plain\r\n");
  });
  {
    ErrorLogCapture log;
    KavHttp::HttpReq req(server.url("/json"), KavHttp::GET, 5, 20, nullptr);
    req.run();
    // The lines are joined so that a token split over two of them would still be found.
    std::string all;
    for (const std::string &line : log.appCalls())
      all += line;
    // Looks for the first four letters only, so a token that is shown in part fails as well.
    EXPECT_EQ(all.find("abcd"), std::string::npos);
    EXPECT_NE(all.find("\"name\":\"n\""), std::string::npos);
  }
  {
    ErrorLogCapture log;
    KavHttp::HttpReq req(server.url("/text"), KavHttp::GET, 5, 20, nullptr);
    req.run();
    // Not JSON, yet masked alike; the rest is dumped as it came, cut.
    bool dumpSeen = false;
    for (const std::string &line : log.appCalls())
    {
      EXPECT_EQ(line.find("\"plain\""), std::string::npos);
      if (line.find("{\"token\":\"***\"}aaa") != std::string::npos)
      {
        dumpSeen = true;
        EXPECT_LE(line.size(), 1024u + 1);
      }
    }
    // Without this flag the loop would also pass if no body had been dumped at all.
    EXPECT_TRUE(dumpSeen);
  }
}

TEST(KavHttpPerform, HeaderLinesParse)
{
  // Each line is split at its first colon, so the time in Date stays whole, and spaces around name
  // and value are trimmed. Names keep their case, so "X-A" and "x-a" are two entries, and the
  // later "X-A" replaces "v". The status line has no colon and becomes a name with an empty value.
  // That makes four entries; the blank line adds none.
  const KavHttpParams h = kav_http_parse_headers(
    "HTTP/1.1 200 OK\r\nDate: Mon, 14 Dec 2026 03:47:20 GMT\r\n  X-A :  v  \r\nx-a: lower\r\nX-A: last\r\n\r\n");
  EXPECT_EQ(h.at("Date"), "Mon, 14 Dec 2026 03:47:20 GMT");
  EXPECT_EQ(h.at("X-A"), "last");
  EXPECT_EQ(h.at("x-a"), "lower");
  EXPECT_EQ(h.at("HTTP/1.1 200 OK"), "");
  EXPECT_EQ(h.size(), 4u);
}

TEST(KavHttpPerform, PinnedAddressKeepsTheHostName)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "ok"); });
  Trace trace;
  const std::string port = std::to_string(server.port());
  // Names under .invalid are reserved and never resolve, so the request can reach the server only
  // through the pinned address.
  KavHttp::HttpReq req("http://pinned.invalid:" + port + "/p", KavHttp::GET, 5, 20, &trace);
  req.pinnedAddress = "127.0.0.1";
  req.run();
  EXPECT_EQ(trace.data, "ok");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Pinning changes where the request connects, not what it asks for: the Host header keeps the
  // name and port of the URL.
  EXPECT_EQ(seen[0].header("Host"), "pinned.invalid:" + port);
}

TEST(KavHttpPerform, AnswersPastTheInMemoryLimitFailWithTheirOwnCode)
{
  // 64ull << 20 is 64 MiB, or 67108864 bytes.
  EXPECT_EQ(KavHttpManager::instance()->maxAnswerBytes, 64ull << 20);
  const std::string big(300000, 'b');
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    if (r.target == "/big")
      answer(fd, 200, big);
    else if (r.target == "/small")
      answer(fd, 200, "small");
    else if (r.target == "/unsized")
      send_text(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big);
    else if (r.target == "/headers")
    {
      // The headers alone pass the limit; the body is tiny.
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n";
      // 120 lines of more than 1000 characters each come to over 120000 bytes, past the limit of
      // 100000 set below, so header bytes count towards it too.
      for (int i = 0; i < 120; i++)
        head += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
      send_text(fd, head + "\r\ntiny");
    }
  });
  struct Case
  {
    const char *path;
    int32_t error;
  } cases[] = {{"/big", KAV_HTTP_ERR_TOO_LARGE}, {"/unsized", KAV_HTTP_ERR_TOO_LARGE},
    {"/headers", KAV_HTTP_ERR_TOO_LARGE}, {"/small", 0}};
  // Lowered so that an answer of 300000 bytes is already too large and the test need not send more
  // than 64 MiB.
  KavHttpManager::instance()->maxAnswerBytes = 100000;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.path);
    ErrorLogCapture log({.appNewline = false});
    Trace trace;
    KavHttp::HttpReq req(server.url(c.path), KavHttp::GET, 5, 20, &trace);
    req.run();
    EXPECT_EQ(trace.error, c.error);
    const std::string line =
      "Answer from " + server.url(c.path) + " is larger than 100000 bytes; request failed with error 103";
    // The line must be there exactly when the request failed, so "/small" also checks that it is
    // not logged without cause.
    EXPECT_EQ(log.hasLine(line), c.error != 0);
    // A failed request keeps no part of the answer, so nobody can take a cut body for a whole one.
    if (c.error)
      EXPECT_TRUE(req.response.empty());
    else
      EXPECT_EQ(trace.data, "small");
  }
  // No fixture renews the manager here, so the limit is put back by hand. The loop uses only
  // EXPECT checks, which do not return early, so a failed check cannot skip this line.
  KavHttpManager::instance()->maxAnswerBytes = KavHttpManager::DEFAULT_MAX_ANSWER_BYTES;
}
