// What keeps a request's secrets with their host and its memory and time
// bounded: redirects of requests with credentials stay on their origin,
// URLs reach the log with secret query values hidden, stalled servers end
// the transfer, and answers kept in memory stop at the client's limit.
#include "httpTestSupport.h"

#include <testing/loopbackServer.h>

#include <curl/curl.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' own count (their allocator replaces malloc's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

using namespace httptest;

namespace
{
// Heap bytes in use now (the sanitizers' allocators keep their own count).
size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  // glibc reports memory from its arenas in uordblks and separately mapped blocks in hblkhd. Large
  // buffers such as a response body are usually mapped, so leaving out the second number would
  // miss them.
  return m.uordblks + m.hblkhd;
#endif
}

// Records the most heap in use seen during the transfer.
struct PeakRecorder final : IAsyncHTTPCallback
{
  explicit PeakRecorder(Outcome &o, size_t &p) : out(o), peak(p) {}
  Outcome &out;
  size_t &peak;
  void sample() { peak = std::max(peak, heap_in_use()); }
  // Progress calls arrive throughout the transfer, so a buffer that grows and is freed again
  // before the end still shows up in the peak.
  void onTransferProgress(int64_t, int64_t, int64_t, int64_t) override { sample(); }
  void onRequestDone(RequestStatus status, int code, tars::Span<const char> body, const HeaderMap &) override
  {
    sample();
    out.status = status;
    out.code = code;
    // Sixteen bytes are enough for the test. Copying the whole body would add the recorder's own
    // memory to what is being measured.
    out.body.assign(body.data(), std::min<size_t>(body.size(), 16));
  }
  void release() override
  {
    out.done = true;
    delete this;
  }
};

std::string gzip_of_zeros(size_t n)
{
  const std::string zeros(n, '\0');
  z_stream z{};
  // Window bits 15 + 16 make zlib write a gzip header and trailer around the data. Each result is
  // thus a complete gzip member, and members may be joined end to end.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  // Room for the worst case lets one deflate call with Z_FINISH complete the stream; any result
  // but Z_STREAM_END would mean it did not fit. The string is cut to the bytes really written
  // afterwards.
  std::string out(deflateBound(&z, zeros.size()), 0);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
  z.avail_in = uInt(zeros.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END)
    std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
} // namespace

// Six kinds of request meet five redirect codes and three destinations, 90 transfers in all. Those
// with keepsHome set must fail on a redirect to another port or host, and the other server must
// not even see a connection.
TEST_F(HttpClientTest, RedirectsOfRequestsWithCredentialsStayOnTheirOrigin)
{
  LoopbackServer otherPort([](int fd, const SeenRequest &) { answer(fd, 200, "landed"); });
  LoopbackServer otherHost([](int fd, const SeenRequest &) { answer(fd, 200, "landed"); }, "127.0.0.2");
  LoopbackServer home([&](int fd, const SeenRequest &r) {
    // The path tells the server what to answer: "/302/port?page=2" loses its query here, then
    // characters 1 to 3 give the code 302 and the text from index 5 gives "port". "/landed" is
    // handled first because it has no code to parse.
    const std::string target = r.target.substr(0, r.target.find('?'));
    if (target == "/landed")
      return answer(fd, 200, "home " + r.method + " " + r.body);
    const std::string where = target.substr(5);
    const std::string location = where == "same"   ? "/landed"
                                 : where == "port" ? otherPort.url("/landed")
                                                   : otherHost.url("/landed");
    answer(fd, std::stoi(target.substr(1, 3)), "", "Location: " + location + "\r\n");
  });
  const std::string body = "login=user&password=hunter2";
  struct Request
  {
    const char *label;
    int32_t method;
    const char *query;
    std::vector<std::pair<const char *, const char *>> headers;
    bool keepsHome;
  } requests[] = {
    {"login POST", HTTP_POST, "", {}, true},
    {"token in the query", HTTP_GET, "?token=t0k3n", {}, true},
    {"authorization header", HTTP_GET, "", {{"Authorization", "Bearer t0k3n"}}, true},
    {"cookie header", HTTP_GET, "", {{"Cookie", "sid=s3ss10n"}}, true},
    {"token header", HTTP_GET, "", {{"X-Session-Token", "t0k3n"}}, true},
    {"plain GET", HTTP_GET, "?page=2", {}, false},
  };
  HttpLog log;
  for (const Request &request : requests)
    for (const char *code : {"301", "302", "303", "307", "308"})
      for (const char *where : {"same", "port", "host"})
      {
        SCOPED_TRACE(std::string(request.label) + " " + code + " " + where);
        // The connection counters run on across all cases, so the earlier total is subtracted to
        // get what this one request reached.
        const size_t elsewhere = otherPort.connections() + otherHost.connections();
        const std::string url = home.url("/" + std::string(code) + "/" + where + request.query);
        AsyncRequestParams p = get(url);
        p.method = request.method;
        p.headers = request.headers;
        if (request.method == HTTP_POST)
        {
          p.data = body.data();
          p.dataSize = body.size();
        }
        Outcome out;
        start(p, out);
        ASSERT_TRUE(poll_until_done({&out}));
        const size_t reached = otherPort.connections() + otherHost.connections() - elsewhere;
        if (std::string(where) == "same" || !request.keepsHome)
        {
          EXPECT_EQ(out.status, REQUEST_SUCCESS);
          // The first four letters tell who answered: "home" from the first server, "land" from
          // the "landed" of the other two.
          EXPECT_EQ(out.body.substr(0, 4), std::string(where) == "same" ? "home" : "land");
          EXPECT_EQ(reached, std::string(where) == "same" ? 0u : 1u);
        }
        else
        {
          // A refused redirect ends the transfer as a failure with libcurl's unsupported protocol
          // error; the 3xx answer is not passed on as a success.
          expect_failed_with(log, out, CURLE_UNSUPPORTED_PROTOCOL);
          EXPECT_EQ(reached, 0u);
        }
      }
  // Only the plain GET reached the other servers: one per code and place.
  EXPECT_EQ(otherPort.connections() + otherHost.connections(), 10u);
  // A same-origin 307 keeps the method and body, as the server asked.
  const std::string url = home.url("/307/same");
  AsyncRequestParams p = get(url);
  p.method = HTTP_POST;
  p.data = body.data();
  p.dataSize = body.size();
  Outcome out;
  start(p, out);
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_EQ(out.body, "home POST " + body);
}

TEST_F(HttpClientTest, SecretQueryValuesNeverReachTheLog)
{
  LoopbackServer server([](int fd, const SeenRequest &r) {
    // rfind with position 0 is a prefix test, so "/next" matches whatever query follows it.
    if (r.target.rfind("/next", 0) == 0)
      answer(fd, 200, "ok");
    else
      answer(fd, 302, "", "Location: /next?stoken=redirect-SECRET-2&lang=de\r\n");
  });
  HttpLog log;
  InitParams init;
  // Verbose mode logs more, such as the result line in sendResult, and so gives a secret more
  // places to show up.
  init.verbose = true;
  init_async_http(init);
  const std::string url = server.url("/start?token=query-SECRET-1&lang=en");
  Outcome out;
  start(get(url), out);
  // The abort path writes the URL to the log in a message of its own, so it needs its own secret
  // to look for.
  const std::string abortedUrl = server.url("/never?jwt=abort-SECRET-3");
  Outcome abortedOut;
  abort_request(start(get(abortedUrl), abortedOut));
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_EQ(out.body, "ok");
  size_t lines = 0;
  for (const std::string &line : log.snapshot())
  {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    // Counts the lines with a masked URL from before or after the redirect. The lang value must
    // still be readable, which shows that just the secret value is replaced and not the whole
    // query.
    lines += line.find("token=***&lang=en") != std::string::npos || line.find("stoken=***&lang=de") != std::string::npos;
  }
  EXPECT_GE(lines, 2u); // the request line and the completion line name the URLs
}

TEST_F(HttpClientTest, StalledServersEndTheTransferWithoutATotalLimit)
{
  LoopbackServer server([](int fd, const SeenRequest &r) {
    if (r.target == "/silent")
      return wait_for_close(fd);
    if (r.target == "/drip")
    {
      const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
      // One byte every 5 s is 0.2 bytes/s, below the limit of 1. The 49 bytes would take about 245
      // s, so data keeps trickling in and still the transfer has to be ended as too slow.
      for (char c : text)
      {
        if (!send_text(fd, std::string_view(&c, 1)))
          return;
        pollfd p{fd, POLLIN, 0};
        // The client sends nothing more after its request, so a readable socket here means it has
        // hung up. The :: picks the system call over the client's own poll.
        if (::poll(&p, 1, 5000) > 0)
          return; // the client closed
      }
      return;
    }
    // 100 KiB/s for 4 s.
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 409600\r\n\r\n");
    const std::string piece(10240, 'x');
    // 40 pieces of 10240 bytes make the promised 409600. Their 4 s are twice the 2 s bound set
    // below, so success shows that the bound measures low speed and not total time.
    for (int i = 0; i < 40 && send_text(fd, piece); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  EXPECT_EQ(InitParams{}.lowSpeedLimit, 1);
  EXPECT_EQ(InitParams{}.lowSpeedTime, 60);
  // The client's bound holds for requests that give none; a request's own
  // bound replaces it.
  InitParams init;
  init.lowSpeedTime = 2;
  init_async_http(init);
  HttpLog log;
  struct Case
  {
    const char *path;
    int32_t ownLowSpeedTime;
    bool ends;
  } cases[] = {{"/silent", 0, true}, {"/drip", 0, true}, {"/silent", 1, true}, {"/steady", 0, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.path);
    const std::string url = server.url(c.path);
    AsyncRequestParams p = get(url);
    // Zero in both fields means the request gives no bound and the client's 2 s apply. The third
    // case sets 1 s at 1 byte/s for itself.
    p.lowSpeedTime = c.ownLowSpeedTime;
    p.lowSpeedLimit = c.ownLowSpeedTime ? 1 : 0;
    Outcome out;
    start(p, out);
    while (!out.done)
    {
      poll();
      sleep_msec(1);
    }
    if (c.ends)
      expect_failed_with(log, out, CURLE_OPERATION_TIMEDOUT);
    else
    {
      EXPECT_EQ(out.status, REQUEST_SUCCESS);
      EXPECT_EQ(out.body.size(), 409600u);
    }
  }
}

TEST_F(HttpClientTest, AnswersKeptInMemoryStopAtTheClientsLimit)
{
  EXPECT_EQ(InitParams{}.maxResponseSize, uint64_t(64) << 20);
  const uint64_t limit = InitParams{}.maxResponseSize;
  // 100 MiB from a small buffer, so only the client can hold it whole.
  const uint64_t big = uint64_t(100) << 20;
  // About 10 MB of gzip members, each 64 MiB of zeros when inflated.
  const std::string member = gzip_of_zeros(size_t(64) << 20);
  std::string bomb;
  // Compressed, the answer is far below the 64 MiB limit, and its Content-Length gives no hint of
  // the real size. It can be stopped just by counting inflated bytes, and the second member
  // already goes past the limit.
  while (bomb.size() < 10000000)
    bomb += member;
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    if (r.target == "/bomb")
    {
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                      "\r\n\r\n");
      send_text(fd, bomb);
      return;
    }
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big) + "\r\n\r\n");
    const std::string piece(65536, 'b');
    // 1600 pieces of 65536 bytes would make the full 100 MiB. The loop normally ends sooner,
    // because sending fails once the client has given up and closed the connection.
    for (uint64_t sent = 0; sent < big && send_text(fd, piece); sent += piece.size())
    {
    }
  });
  HttpLog log;
  for (const char *path : {"/big", "/bomb"})
  {
    SCOPED_TRACE(path);
    const std::string url = server.url(path);
    AsyncRequestParams p = get(url);
    p.compress = true;
    Outcome out;
    size_t peak = 0;
    // Taken after the compressed answer has been built, so the test's own 10 MB belong to the
    // baseline and do not count against the client.
    const size_t before = heap_in_use();
    p.callback = new PeakRecorder(out, peak);
    async_request(p);
    while (!out.done)
    {
      poll();
      sleep_msec(1);
    }
    expect_failed_with(log, out, CURLE_FILESIZE_EXCEEDED);
    // The inner min keeps the unsigned subtraction from wrapping if the peak lies below the
    // baseline. The bound is 64 + 16 = 80 MiB, which leaves room for buffers yet is less than the
    // 100 MiB that holding the whole answer would take.
    EXPECT_LT(peak - std::min(peak, before), limit + (uint64_t(16) << 20));
  }
}
