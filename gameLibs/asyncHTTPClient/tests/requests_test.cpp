// One request against a real server on 127.0.0.1: methods, bodies, request
// and response headers, the user agent and the completion lines.
#include "httpTestSupport.h"
#include "../requestState.h"

#include <testing/logCapture.h>
#include <testing/loopbackServer.h>

using namespace httptest;

namespace
{
// Answers "/code/N" with status N, "/redirect" with a 302 to "/final",
// everything else with 200 and the request's method in the body.
LoopbackServer::Handler echo_server()
{
  // rfind with position 0 is a starts-with test, and substr(6) skips "/code/", so "/code/404"
  // answers 404. The "coded" body is five bytes long, a size the completion line test counts on.
  // HEAD gets an empty body only in the last branch.
  return [](int fd, const SeenRequest &r) {
    if (r.target.rfind("/code/", 0) == 0)
      answer(fd, std::stoi(r.target.substr(6)), "coded");
    else if (r.target == "/redirect")
      answer(fd, 302, "", "Location: /final\r\nX-Redirect: yes\r\n");
    else if (r.target == "/final")
      answer(fd, 200, "final", "X-Final: yes\r\n");
    else
      answer(fd, 200, r.method == "HEAD" ? "" : "method " + r.method);
  };
}
} // namespace

// REQUEST_SUCCESS says that the transfer completed, whatever the server thought of it: a 404
// arrives as success with code 404 and its body. A method value the client does not know is sent
// as GET.
TEST_F(HttpClientTest, MethodsDeliverSuccessWithTheServersCode)
{
  LoopbackServer server(echo_server());
  struct Case
  {
    const char *name;
    int32_t method;
    std::string path;
    const char *sentMethod;
    int code;
    std::string body;
  } cases[] = {
    {"GET", HTTP_GET, "/x", "GET", 200, "method GET"},
    {"POST", HTTP_POST, "/x", "POST", 200, "method POST"},
    {"HEAD", HTTP_HEAD, "/x", "HEAD", 200, ""},
    {"DELETE", HTTP_DELETE, "/x", "DELETE", 200, "method DELETE"},
    {"unknown method is a GET", 77, "/x", "GET", 200, "method GET"},
    {"404 is still a completed transfer", HTTP_GET, "/code/404", "GET", 404, "coded"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Taken before the start, so that the check below can show that this case caused exactly one
    // request and that back() belongs to it.
    const size_t before = server.requests().size();
    const std::string url = server.url(c.path);
    AsyncRequestParams p = get(url);
    p.method = c.method;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    EXPECT_EQ(out.status, REQUEST_SUCCESS);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.body, c.body);
    EXPECT_EQ(out.ip, "127.0.0.1");
    // The callback order is a contract: the address first, then the result, and release last, each
    // exactly once.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"ip", "done", "release"}));
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().method, c.sentMethod);
  }
}

TEST_F(HttpClientTest, BodiesAreSentByPostAndPutOnly)
{
  LoopbackServer server(echo_server());
  // The explicit length is needed: built from the literal alone, the string would end at the zero
  // byte after 6 bytes. With it there are 6 + 1 + 3 = 10, and a client treating the body as text
  // would be caught.
  const std::string payload("a=1&b=\0two", 10); // bytes, not text
  struct Case
  {
    const char *name;
    int32_t method;
    std::string body;
    std::string sentBody;
    std::string contentLength; // "" when the header must be absent
  } cases[] = {
    {"POST with a body", HTTP_POST, payload, payload, "10"},
    // The client adds no line of its own; libcurl states the empty body.
    {"empty POST", HTTP_POST, "", "", "0"},
    {"PUT uploads exactly the body", HTTP_PUT, payload, payload, "10"},
    {"GET copies but does not send", HTTP_GET, payload, "", ""},
    {"DELETE copies but does not send", HTTP_DELETE, payload, "", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string url = server.url("/body");
    AsyncRequestParams p = get(url);
    p.method = c.method;
    // Pointer and length are handed over separately, which is what lets the zero byte inside the
    // payload count. The pointer refers to the case table, which outlives the request.
    p.data = c.body.data();
    p.dataSize = c.body.size();
    // The test server sends no interim 100 answer, so libcurl is not to wait for one.
    p.headers = {{"Expect", ""}};
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    ASSERT_EQ(out.status, REQUEST_SUCCESS);
    const SeenRequest seen = server.requests().back();
    EXPECT_EQ(seen.body, c.sentBody);
    EXPECT_EQ(seen.header("Content-Length"), c.contentLength);
    // The lookup above yields one value and would hide a second Content-Length line, such as one
    // added by the client next to libcurl's own. Each comparison adds 0 or 1, so the sum is the
    // number of such lines.
    size_t lengthLines = 0;
    for (const std::string &l : seen.headerLines)
      lengthLines += l.rfind("Content-Length:", 0) == 0;
    EXPECT_EQ(lengthLines, c.contentLength.empty() ? 0u : 1u);
  }
}

// The order on the wire is checked, not just the presence: the caller's headers in the order
// given, then the length of "k=v", which is 3.
TEST_F(HttpClientTest, PostContentLengthFollowsTheCallersHeaders)
{
  LoopbackServer server(echo_server());
  const std::string url = server.url("/form");
  const std::string body = "k=v";
  AsyncRequestParams p = get(url);
  p.method = HTTP_POST;
  p.data = body.data();
  p.dataSize = body.size();
  p.headers = {{"X-First", "1"}, {"X-Second", "2"}};
  Outcome out;
  start(p, out);
  ASSERT_TRUE(poll_until_done({&out}));
  const std::vector<std::string> lines = server.requests().back().headerLines;
  // Keeps only the lines under test. Others, such as Host, are libcurl's business, and their place
  // must not decide the result.
  std::vector<std::string> ours;
  for (const std::string &l : lines)
    if (l.rfind("X-", 0) == 0 || l.rfind("Content-Length", 0) == 0)
      ours.push_back(l);
  EXPECT_EQ(ours, (std::vector<std::string>{"X-First: 1", "X-Second: 2", "Content-Length: 3"}));
}

TEST_F(HttpClientTest, RequestHeadersWithLineBreaksAreNotSent)
{
  LoopbackServer server(echo_server());
  const std::string url = server.url("/h");
  AsyncRequestParams p = get(url);
  // One clean header, one with a break in the value and one with a break in the name. Sent as it
  // is, the second would reach the server as two headers.
  p.headers = {{"X-Good", "1"}, {"X-Bad", "1\r\nX-Injected: 1"}, {"X-Bad2\n", "v"}};
  Outcome out;
  ErrorLogCapture errors;
  start(p, out);
  ASSERT_TRUE(poll_until_done({&out}));
  // One message for each dropped header. The capture holds the format string, so the URL still
  // shows as '%s'.
  EXPECT_EQ(errors.got, (std::vector<std::string>(2, "HTTP: a header of the request to '%s' holds a line break and is not sent")));
  const SeenRequest seen = server.requests().back();
  // A bad header is left out whole rather than cut at the break, and it costs neither the clean
  // header nor the request.
  EXPECT_EQ(seen.header("X-Good"), "1");
  EXPECT_EQ(seen.header("X-Injected"), "");
  EXPECT_EQ(seen.header("X-Bad"), "");
  EXPECT_EQ(out.status, REQUEST_SUCCESS);
}

TEST_F(HttpClientTest, UserAgentDefaultsToTarsk2)
{
  LoopbackServer server(echo_server());
  const std::string url = server.url("/ua");
  // nullptr means that the caller sets no agent, and the default is expected then; a given string
  // is sent unchanged.
  const char *agents[] = {nullptr, "MyGame/1.0"};
  for (const char *agent : agents)
  {
    AsyncRequestParams p = get(url);
    p.userAgent = agent;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    EXPECT_EQ(server.requests().back().header("User-Agent"), agent ? agent : "tarsk2");
  }
}

TEST_F(HttpClientTest, FirstRequestInitialisesAndLogsTheEmptyCaBundleOnce)
{
  LoopbackServer server(echo_server());
  // Created before the first start, because the bundle line is written while that call initialises
  // the client.
  HttpLog log;
  const std::string url = server.url("/a");
  Outcome first, second;
  start(get(url), first);
  start(get(url), second);
  ASSERT_TRUE(poll_until_done({&first, &second}));
  // The path is empty because nothing called init_async_http. The count of 1 also requires that
  // the client is not yet initialised when the test begins: an earlier initialisation would have
  // written the line before `log` existed.
  EXPECT_EQ(log.count("AsyncHTTPClient ca bundle: ''"), 1u);
  EXPECT_EQ(log.count("send request to '" + url + "'"), 2u);
}

TEST_F(HttpClientTest, RangeIsSentAsTheRangeHeader)
{
  LoopbackServer server(echo_server());
  const std::string url = server.url("/r");
  AsyncRequestParams p = get(url);
  // The caller gives only the bounds, and the "bytes=" unit is added on the way. Both ends are
  // inclusive, so this asks for ten bytes. The server ignores it and answers in full.
  p.range = "10-19";
  Outcome out;
  start(p, out);
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=10-19");
}

TEST_F(HttpClientTest, ResponseHeadersReachTheMapExactlyAndCaseSensitively)
{
  // Each line probes one parsing rule. The repeated X-A must end as "2", so the later line wins
  // and the blanks before a value go. X-Empty and X-Blank have no value and must be missing from
  // the map. x-case and X-Case stay two entries, and X-Tight shows that no space is needed after
  // the colon.
  const std::string extra = "X-A:1\r\n"
                            "X-A:   2\r\n"
                            "X-Empty:\r\n"
                            "X-Blank:    \r\n"
                            "x-case: lower\r\n"
                            "X-Case: upper\r\n"
                            "X-Tight:v\r\n";
  LoopbackServer server([&](int fd, const SeenRequest &) { answer(fd, 200, "ok", extra); });
  const std::string url = server.url("/h");
  AsyncRequestParams p = get(url);
  p.needResponseHeaders = true;
  Outcome out;
  start(p, out);
  ASSERT_TRUE(poll_until_done({&out}));
  // The whole map is compared, so an unexpected entry fails as well. Connection and Content-Length
  // come from answer(), the latter being 2 for "ok".
  EXPECT_EQ(out.headers, (std::map<std::string, std::string>{{"Connection", "close"},
                           {"Content-Length", "2"},
                           {"X-A", "2"},
                           {"X-Case", "upper"},
                           {"X-Tight", "v"},
                           {"x-case", "lower"}}));
  // The headers are handed over once, as a complete block, and not line by line.
  ASSERT_EQ(out.headerBlocks.size(), 1u);
  EXPECT_EQ(out.headerBlocks[0], out.headers);
}

// The server sends X-A, yet without needResponseHeaders there is neither an entry in the map nor a
// header callback.
TEST_F(HttpClientTest, HeadersAreKeptOnlyWhenAskedFor)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "ok", "X-A: 1\r\n"); });
  const std::string url = server.url("/h");
  Outcome out;
  start(get(url), out);
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_TRUE(out.headers.empty());
  EXPECT_TRUE(out.headerBlocks.empty());
}

// Two responses arrive here, the 302 and the final 200. What was gathered from the 302 must be
// gone by the time of the callback, which happens once and carries only the final headers.
TEST_F(HttpClientTest, RedirectHeadersNeverReachTheMap)
{
  LoopbackServer server(echo_server());
  const std::string url = server.url("/redirect");
  AsyncRequestParams p = get(url);
  p.needResponseHeaders = true;
  Outcome out;
  start(p, out);
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_EQ(out.code, 200);
  EXPECT_EQ(out.body, "final");
  EXPECT_EQ(out.headers.count("X-Redirect"), 0u);
  EXPECT_EQ(out.headers["X-Final"], "yes");
  EXPECT_EQ(out.headerBlocks.size(), 1u);
}

// The log line and the status judge differently: from 400 on the line says "failed", while the
// callback still gets REQUEST_SUCCESS because the transfer completed.
TEST_F(HttpClientTest, CompletionLinesJudgeTheHttpCode)
{
  LoopbackServer server(echo_server());
  HttpLog log;
  struct Case
  {
    int code;
    const char *verdict;
  } cases[] = {
    {200, "succeed with code 200"},
    {399, "succeed with code 399"},
    {400, "failed with HTTP status 400"},
    {503, "failed with HTTP status 503"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.code);
    const std::string url = server.url("/code/" + std::to_string(c.code));
    Outcome out;
    start(get(url), out);
    ASSERT_TRUE(poll_until_done({&out}));
    EXPECT_EQ(out.status, REQUEST_SUCCESS);
    EXPECT_EQ(out.code, c.code);
    const std::string prefix = "request to '" + url + "' ip: 127.0.0.1 " + c.verdict + ". times: total ";
    EXPECT_EQ(log.countContaining(prefix), 1u);
    // This text has no URL in it, so the lines of earlier cases count too: 1 in the first round, 4
    // in the last. The 5 is the length of "coded".
    EXPECT_EQ(log.countContaining("ms. size: 5"), &c - cases + 1u);
  }
}

TEST_F(HttpClientTest, ProgressReportsTheDownload)
{
  const std::string big(256 * 1024, 'p');
  LoopbackServer server([&](int fd, const SeenRequest &) { answer(fd, 200, big); });
  // Owns itself: release() deletes it, so nothing may read its fields after the polling. That is
  // why onRequestDone copies the last figures to variables of the test.
  struct Progress final : IAsyncHTTPCallback
  {
    explicit Progress(Outcome &o) : out(o) {}
    Outcome &out;
    int64_t lastNow = 0, total = 0;
    // Have no default and are written through in onRequestDone, so both must be set before the
    // request is started.
    int64_t *reportNow, *reportTotal;
    void onTransferProgress(int64_t dltotal, int64_t dlnow, int64_t, int64_t) override
    {
      // Progress may repeat a value but must not go backwards.
      EXPECT_GE(dlnow, lastNow);
      lastNow = dlnow;
      total = dltotal;
    }
    void onRequestDone(RequestStatus s, int code, tars::Span<const char>, const HeaderMap &) override
    {
      out.status = s;
      out.code = code;
      *reportNow = lastNow;
      *reportTotal = total;
    }
    void release() override
    {
      // Marked here and not in onRequestDone, so the polling ends only after the client's last
      // call into this object.
      out.done = true;
      delete this;
    }
  };
  Outcome out;
  int64_t now = 0, total = 0;
  Progress *cb = new Progress(out);
  cb->reportNow = &now;
  cb->reportTotal = &total;
  const std::string url = server.url("/big");
  AsyncRequestParams p = get(url);
  // Goes to async_request directly, because this test brings a callback of its own in place of the
  // Recorder that start can hand out.
  p.callback = cb;
  async_request(p);
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_EQ(out.code, 200);
  EXPECT_EQ(total, int64_t(big.size()));
  EXPECT_EQ(now, int64_t(big.size()));
}

// Calls the formatting function on its own, so it needs no server and can use codes such as 0 and
// 199. The transfer result is looked at first: a write error is a failure even with code 200. Only
// for CURLE_OK does the code decide, with 200 to 399 as the good range.
TEST(HttpCompletionLine, JudgesTheTransferThenTheCode)
{
  struct Case
  {
    int result;
    long code;
    const char *verdict;
  } cases[] = {
    {CURLE_OK, 199, "failed with HTTP status"}, {CURLE_OK, 200, "succeed with code"},
    {CURLE_OK, 399, "succeed with code"},       {CURLE_OK, 400, "failed with HTTP status"},
    {CURLE_OK, 0, "failed with HTTP status"},   {CURLE_WRITE_ERROR, 200, "failed: %s."},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.code);
    // The function returns a format whose placeholders are still unfilled, so only the wording of
    // the verdict is searched for.
    EXPECT_NE(std::string(completion_line_format(c.result, c.code)).find(c.verdict), std::string::npos);
  }
}
