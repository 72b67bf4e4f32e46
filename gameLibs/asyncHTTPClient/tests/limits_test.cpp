// What a request refuses and how transfers fail: the response size limit,
// consumed bodies, schemes and redirects outside http/https, and servers
// that reset, stall or send damaged or oversized compressed bodies.
#include "httpTestSupport.h"

#include <testing/loopbackServer.h>

#include <curl/curl.h>
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/socket.h>
#include <thread>

using namespace httptest;

namespace
{
// Every byte follows from its index, so a lost or shifted piece shows when bodies are compared. i
// * 7 alone would repeat after 26 bytes; the i / 13 term stretches the period to 169. s[0] is 'a',
// s[1] is 'h', and s[13] is 'a' + (91 + 1) % 26 = 'o'. The repetition also makes the text compress
// well.
std::string pattern(size_t n)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = char('a' + (i * 7 + i / 13) % 26);
  return s;
}

// windowBits 15 + 16: gzip, 15: zlib-wrapped deflate, -15: raw deflate.
std::string deflate_as(const std::string &data, int windowBits)
{
  // The zeroed struct matters: deflateInit2 reads the allocator fields, and null there selects
  // zlib's own allocator.
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  // Asked for after deflateInit2, because the bound depends on the wrapper chosen by windowBits. A
  // buffer of this size lets one deflate call take the whole input.
  std::string out(deflateBound(&z, data.size()), 0);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  // With Z_FINISH, all input present and room for the bound, one call must reach the end of the
  // stream. Any other result means the test data is unusable, so the run aborts instead of testing
  // with it.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END)
    std::abort();
  // Without the cut, the unused zero bytes of the buffer would be sent as part of the body, behind
  // the end of the stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string gzip(const std::string &data) { return deflate_as(data, 15 + 16); }

std::string brotli(const std::string &data)
{
  // `size` has two roles: it goes into the encoder as the capacity of `out` and comes back as the
  // encoded length, which the resize below relies on.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, 0);
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(), reinterpret_cast<const uint8_t *>(data.data()),
        &size, reinterpret_cast<uint8_t *>(out.data())))
    std::abort();
  out.resize(size);
  return out;
}

std::string zstd(const std::string &data)
{
  std::string out(ZSTD_compressBound(data.size()), 0);
  // The result is either a length or an error code in the same size_t, so it has to pass
  // ZSTD_isError before it is used as a size. Each call produces one complete frame, which is why
  // two results can be joined into a two-frame body.
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n))
    std::abort();
  out.resize(n);
  return out;
}
} // namespace

// The limit is inclusive: a body of 100000 bytes passes with a limit of 100000 as well as 100001.
// A limit of 0 means unlimited, not that nothing may arrive.
TEST_F(HttpClientTest, SizeLimitAcceptsExactlyTheLimit)
{
  const std::string body = pattern(100000);
  LoopbackServer server([&](int fd, const SeenRequest &) { answer(fd, 200, body); });
  const std::string url = server.url("/big");
  HttpLog log;
  for (uint64_t limit : {uint64_t(100000), uint64_t(100001), uint64_t(0)})
  {
    SCOPED_TRACE(limit);
    AsyncRequestParams p = get(url);
    p.maxResponseSize = limit;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    EXPECT_EQ(out.status, REQUEST_SUCCESS);
    EXPECT_EQ(out.body, body);
  }
}

TEST_F(HttpClientTest, SizeLimitOneByteShortFailsAtTheLastWholeChunk)
{
  const std::string body = pattern(100000);
  LoopbackServer server([&](int fd, const SeenRequest &) { answer(fd, 200, body); });
  const std::string url = server.url("/big");
  HttpLog log;
  // 99999 lets most of the body through before the failure; 1 normally fails on the very first
  // chunk and leaves the body empty.
  for (uint64_t limit : {uint64_t(99999), uint64_t(1)})
  {
    SCOPED_TRACE(limit);
    AsyncRequestParams p = get(url);
    p.maxResponseSize = limit;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    expect_failed_with(log, out, CURLE_FILESIZE_EXCEEDED);
    // Whole chunks only, as many as fitted.
    size_t fitted = 0, i = 0;
    // Replays the client's rule over the recorded chunk sizes: a chunk is kept if the sum stays
    // within the limit, and the first that does not fit ends the body. If chunks were 16384 bytes,
    // six would fit under 99999 (98304 bytes), and the last 1696 would bring the sum to 100000 and
    // be dropped whole.
    while (i < out.chunks.size() && fitted + out.chunks[i] <= limit)
      fitted += out.chunks[i++];
    EXPECT_EQ(out.body.size(), fitted);
    EXPECT_EQ(out.body, body.substr(0, fitted));
    // The limit is part of the text, so the count stays at 1 in the second round although both
    // rounds share one log and one URL.
    EXPECT_EQ(log.count("warning: response from '" + url + "' exceeded maximum limit of " + std::to_string(limit) +
                        " bytes. Request aborted"),
      1u);
  }
}

// A callback that consumes the chunks itself takes the body out of the client's storage, and the
// limit guards only what is stored. That is why 50000 bytes pass with a limit of 10.
TEST_F(HttpClientTest, ConsumedBodyIsNeitherStoredNorLimited)
{
  const std::string body = pattern(50000);
  LoopbackServer server([&](int fd, const SeenRequest &) { answer(fd, 200, body); });
  const std::string url = server.url("/big");
  AsyncRequestParams p = get(url);
  p.maxResponseSize = 10;
  Outcome out;
  Recorder *r = nullptr;
  start(p, out, &r);
  // Has to be set between start and the polling, before the first chunk is delivered. The checks
  // afterwards read `out` and no longer go through `r`.
  r->consumeData = true;
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_EQ(out.status, REQUEST_SUCCESS);
  EXPECT_TRUE(out.body.empty());
  // The sum of the chunk sizes proves that all 50000 bytes went past the callback, so the empty
  // body is not simply a transfer without data.
  size_t seen = 0;
  for (size_t n : out.chunks)
    seen += n;
  EXPECT_EQ(seen, body.size());
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreReached)
{
  // Each redirect answer points at the next URL; "/loop/N" goes on forever.
  std::atomic<int> hops{0};
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    if (r.target == "/to-file")
      answer(fd, 302, "", "Location: file:///etc/passwd\r\n");
    else if (r.target == "/to-ftp")
      answer(fd, 302, "", "Location: ftp://127.0.0.1/x\r\n");
    else if (r.target.rfind("/loop/", 0) == 0)
    {
      // Counts only "/loop/" requests, so the other redirect cases do not disturb the total
      // checked at the end. It is atomic so that the handler may run on another thread than the
      // test.
      hops++;
      answer(fd, 302, "", "Location: /loop/" + std::to_string(std::stoi(r.target.substr(6)) + 1) + "\r\n");
    }
    else if (r.target.rfind("/hops/", 0) == 0)
    {
      // Counts down: "/hops/10" redirects to "/hops/9" and so on, and "/hops/0" answers 200. The
      // number in the first URL is therefore the number of redirects to follow.
      const int left = std::stoi(r.target.substr(6));
      if (left == 0)
        answer(fd, 200, "arrived");
      else
        answer(fd, 302, "", "Location: /hops/" + std::to_string(left - 1) + "\r\n");
    }
  });
  HttpLog log;
  // The first two URLs are refused as given, the next two only once a redirect leads to them, so
  // the scheme has to be checked on every hop. The last two fix the redirect limit from both
  // sides: ten are followed, an eleventh is an error.
  struct Case
  {
    const char *name;
    std::string url;
    CURLcode error; // CURLE_OK: must arrive
  } cases[] = {
    {"a local file", "file:///etc/passwd", CURLE_UNSUPPORTED_PROTOCOL},
    {"another service", "ftp://127.0.0.1:1/x", CURLE_UNSUPPORTED_PROTOCOL},
    {"redirect to a local file", server.url("/to-file"), CURLE_UNSUPPORTED_PROTOCOL},
    {"redirect to another service", server.url("/to-ftp"), CURLE_UNSUPPORTED_PROTOCOL},
    {"redirects past ten hops", server.url("/loop/0"), CURLE_TOO_MANY_REDIRECTS},
    {"ten hops still arrive", server.url("/hops/10"), CURLE_OK},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    AsyncRequestParams p = get(c.url);
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    if (c.error == CURLE_OK)
    {
      EXPECT_EQ(out.status, REQUEST_SUCCESS);
      EXPECT_EQ(out.body, "arrived");
      continue;
    }
    expect_failed_with(log, out, c.error);
    EXPECT_TRUE(out.body.empty());
    EXPECT_EQ(out.body.find("root:"), std::string::npos);
  }
  EXPECT_EQ(hops.load(), 11); // the first request and ten redirects
}

TEST_F(HttpClientTest, ServerFaultsEndAsFailedWithLibcurlsText)
{
  const std::string plain = pattern(200000);
  const std::string bomb = gzip(std::string(16 << 20, '\0')); // 16 MiB of zeros in a few KiB
  const std::string packed = zstd(plain);
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    if (r.target == "/reset")
    {
      // Written by hand because the header must promise more than is sent; answer() states the
      // length of the body it is given. With 97000 bytes outstanding, the client is still reading
      // when the reset comes.
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + plain.substr(0, 3000));
      // A reset can discard data the peer has not read yet, so the pause lets the client take the
      // header and the first 3000 bytes before it.
      sleep_msec(50);
      linger hard{1, 0}; // closing now sends a reset
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    else if (r.target == "/stall")
    {
      // Three of the promised 100 bytes: the client can neither finish nor see an error, so only
      // its own time-out ends the request.
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
      // Holds the connection open far longer than the 300 ms time-out of this case. Returning
      // early would close it, and the request would fail as a short body instead.
      wait_for_close(fd, std::chrono::seconds(5));
    }
    else if (r.target == "/bomb")
      answer(fd, 200, bomb, "Content-Encoding: gzip\r\n");
    else if (r.target == "/zstd-cut")
    {
      // Announces the whole compressed body, then hangs up half-way.
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: zstd\r\nContent-Length: " + std::to_string(packed.size()) +
                      "\r\nConnection: close\r\n\r\n" + packed.substr(0, packed.size() / 2));
    }
    else if (r.target == "/zstd-damaged")
    {
      // Inverts 64 bytes from one third onwards and leaves the length as it was, so the transfer
      // itself is complete and only the decoder can object. `packed` must have at least 95 bytes
      // for this (i then runs from 31 to 94); keep that in mind when changing `plain`.
      std::string damaged = packed;
      for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64; i++)
        damaged[i] = char(~damaged[i]);
      answer(fd, 200, damaged, "Content-Encoding: zstd\r\n");
    }
  });
  HttpLog log;
  struct Case
  {
    const char *name;
    std::string path;
    CURLcode error;
    // Counts decoded bytes. The bomb is far below 1 << 20 = 1048576 bytes on the wire and passes
    // the limit only while it is unpacked towards its 16777216.
    uint64_t limit;
    int32_t timeoutMs;
  } cases[] = {
    {"reset mid-body", "/reset", CURLE_RECV_ERROR, 0, 0},
    {"stall past the request time-out", "/stall", CURLE_OPERATION_TIMEDOUT, 0, 300},
    {"gzip bomb against a limit", "/bomb", CURLE_FILESIZE_EXCEEDED, 1 << 20, 0},
    {"zstd body cut short", "/zstd-cut", CURLE_PARTIAL_FILE, 0, 0},
    {"damaged zstd body", "/zstd-damaged", CURLE_BAD_CONTENT_ENCODING, 0, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string url = server.url(c.path);
    AsyncRequestParams p = get(url);
    // Needed for the compressed cases: without it an encoded body is passed on undecoded, and
    // neither the bomb nor the damaged data would fail. The uncompressed answers must fail the
    // same way with it on.
    p.compress = true;
    p.maxResponseSize = c.limit;
    p.reqTimeoutMs = c.timeoutMs;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    expect_failed_with(log, out, c.error);
    if (c.limit)
    {
      // An upper bound only, since chunks are kept whole and the last one that fits may end
      // anywhere below the limit.
      EXPECT_LE(out.body.size(), c.limit);
    }
  }
}

// The accepted bodies may consist of several gzip members or zstd frames in a row, while a cut
// anywhere is an error. Dropping the last 4 bytes removes just the length field that closes a gzip
// member: all the text can be decoded by then, and the request must still fail.
TEST_F(HttpClientTest, CompressedAnswersAreDecodedAndMustBeComplete)
{
  const std::string plain = pattern(100000);
  const std::string gz = gzip(plain), zs = zstd(plain), br = brotli(plain);
  struct Case
  {
    const char *name;
    // `encoding` goes out as the Content-Encoding value exactly as written, and `sent` is the raw
    // body, so the two can be made to disagree.
    std::string encoding, sent;
    CURLcode error; // CURLE_OK: arrives as `plain`
  } cases[] = {
    {"gzip", "gzip", gz, CURLE_OK},
    {"x-gzip in capitals", "X-GZIP", gz, CURLE_OK},
    {"two gzip members", "gzip", gzip(plain.substr(0, 40000)) + gzip(plain.substr(40000)), CURLE_OK},
    {"zlib deflate", "deflate", deflate_as(plain, 15), CURLE_OK},
    {"raw deflate", "deflate", deflate_as(plain, -15), CURLE_OK},
    {"zstd", "zstd", zs, CURLE_OK},
    {"two zstd frames", "zstd", zstd(plain.substr(0, 30000)) + zstd(plain.substr(30000)), CURLE_OK},
    {"brotli", "br", br, CURLE_OK},
    {"identity", "identity", plain, CURLE_OK},
    // Cut at a Content-Length that matches what is sent: libcurl alone
    // would call these complete.
    {"gzip cut short", "gzip", gz.substr(0, gz.size() / 2), CURLE_BAD_CONTENT_ENCODING},
    {"zstd cut short", "zstd", zs.substr(0, zs.size() / 2), CURLE_BAD_CONTENT_ENCODING},
    {"brotli cut short", "br", br.substr(0, br.size() / 2), CURLE_BAD_CONTENT_ENCODING},
    {"gzip without its trailer", "gzip", gz.substr(0, gz.size() - 4), CURLE_BAD_CONTENT_ENCODING},
    {"not gzip at all", "gzip", "plain text", CURLE_BAD_CONTENT_ENCODING},
    {"unknown encoding", "compress", "abc", CURLE_BAD_CONTENT_ENCODING},
    {"two encodings", "gzip, br", gz, CURLE_BAD_CONTENT_ENCODING},
    {"brotli with bytes after its end", "br", br + "xx", CURLE_BAD_CONTENT_ENCODING},
  };
  // Steps along with the loop and becomes the path, which is how the handler finds the case to
  // serve: "/3" selects cases[3], the zlib deflate.
  size_t at = 0;
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    const Case &c = cases[std::stoul(r.target.substr(1))];
    answer(fd, 200, c.sent, "Content-Encoding: " + c.encoding + "\r\n");
  });
  HttpLog log;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string url = server.url("/" + std::to_string(at++));
    AsyncRequestParams p = get(url);
    p.compress = true;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    if (c.error == CURLE_OK)
    {
      EXPECT_EQ(out.status, REQUEST_SUCCESS);
      EXPECT_EQ(out.body, plain);
    }
    else
      expect_failed_with(log, out, c.error);
  }
  EXPECT_NE(server.requests().back().header("Accept-Encoding").find("zstd"), std::string::npos);
}

// Decoding is tied to `compress`: without it the caller gets the gzip bytes as sent. An answer to
// HEAD announces gzip but carries no body, and that must not count as a stream cut short.
TEST_F(HttpClientTest, EncodedAnswersPassUndecodedWithoutCompressAndHeadHasNoBody)
{
  const std::string packed = gzip(pattern(5000));
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    answer(fd, 200, r.method == "HEAD" ? "" : packed, "Content-Encoding: gzip\r\n");
  });
  const std::string url = server.url("/g");
  struct Case
  {
    int32_t method;
    bool compress;
    std::string body;
  } cases[] = {{HTTP_GET, false, packed}, {HTTP_HEAD, true, ""}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.method);
    AsyncRequestParams p = get(url);
    p.method = c.method;
    p.compress = c.compress;
    Outcome out;
    start(p, out);
    ASSERT_TRUE(poll_until_done({&out}));
    EXPECT_EQ(out.status, REQUEST_SUCCESS);
    EXPECT_EQ(out.body, c.body);
    // The header is offered exactly when the client is prepared to decode.
    EXPECT_EQ(server.requests().back().header("Accept-Encoding").empty(), !c.compress);
  }
}

TEST_F(HttpClientTest, ConnectionRefusedFails)
{
  int port = 0;
  {
    // Exists only to obtain a port number. It is destroyed at the end of this block, so nothing
    // listens there when the request is made.
    LoopbackServer gone([](int, const SeenRequest &) {});
    port = gone.port();
  }
  HttpLog log;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  Outcome out;
  start(get(url), out);
  ASSERT_TRUE(poll_until_done({&out}));
  expect_failed_with(log, out, CURLE_COULDNT_CONNECT);
  // No response arrived, so there is no HTTP code to report.
  EXPECT_EQ(out.code, 0);
}
