#pragma once
#include <testing/logCapture.h>
// Test helpers of the asynchronous HTTP client: a callback that records
// what it is told, a capture of the client's formatted log lines, polling
// until requests are delivered, and a fixture that leaves the client torn
// down after every test.
#include <asyncHTTPClient/asyncHttp.h>
#include <debug/tarsLog.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsSafeArg.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace httptest
{
using namespace httprequests;

struct Outcome
{
  std::atomic<bool> done{false};
  std::atomic<int> releases{0};
  RequestStatus status = REQUEST_SUCCESS;
  int code = -1;
  std::string body;
  std::map<std::string, std::string> headers; // as the done call saw them
  std::string ip;
  std::vector<std::string> calls;            // call names in order
  std::vector<size_t> chunks;                // sizes seen by onResponseData
  std::vector<std::map<std::string, std::string>> headerBlocks;
  bool doneOnMainThread = false;
};

inline std::map<std::string, std::string> to_map(const HeaderMap &headers)
{
  std::map<std::string, std::string> out;
  for (const HeaderMap::Entry &e : headers)
    out.emplace(std::string(e.name), std::string(e.value));
  return out;
}

// Owned by the client; reports into an Outcome the test keeps.
struct Recorder final : IAsyncHTTPCallback
{
  explicit Recorder(Outcome &o) : out(o) {}
  Outcome &out;
  bool consumeData = false;
  std::function<void()> onData; // runs inside onResponseData

  void onRequestDone(RequestStatus status, int code, tars::Span<const char> body, const HeaderMap &h) override
  {
    out.calls.push_back("done");
    out.status = status;
    out.code = code;
    out.body.assign(body.data(), body.size());
    out.headers = to_map(h);
    out.doneOnMainThread = is_main_thread();
  }
  void onPrimaryIp(const char *ip) override
  {
    out.calls.push_back("ip");
    out.ip = ip;
  }
  void onHttpHeadersResponse(const HeaderMap &h) override { out.headerBlocks.push_back(to_map(h)); }
  bool onResponseData(tars::Span<const char> chunk) override
  {
    out.chunks.push_back(chunk.size());
    if (onData)
      onData();
    return consumeData;
  }
  void release() override
  {
    out.calls.push_back("release");
    out.releases++;
    out.done = true;
    delete this;
  }
};

// Formatted lines the client logs under its channel, collected while alive
// from any thread (and kept out of the real log).
struct HttpLog : ErrorLogCapture
{
  std::vector<std::string> snapshot() const
  {
    std::vector<std::string> out;
    for (const Line &l : messages())
      if (l.level == make_log_channel('H', 'T', 'T', 'P'))
        out.push_back(l.text);
    return out;
  }
  size_t count(const std::string &exact) const
  {
    size_t n = 0;
    for (const std::string &l : snapshot())
      n += l == exact;
    return n;
  }
  size_t countContaining(const std::string &part) const
  {
    size_t n = 0;
    for (const std::string &l : snapshot())
      n += l.find(part) != std::string::npos;
    return n;
  }
  bool anyContains(const std::string &part) const { return countContaining(part) > 0; }
};

// Polls until every outcome is delivered or 15 s have passed.
inline bool poll_until_done(std::initializer_list<Outcome *> outcomes)
{
  const int end = get_time_msec() + 15000;
  while (get_time_msec() < end)
  {
    bool all = true;
    for (Outcome *o : outcomes)
      all = all && o->done;
    if (all)
      return true;
    poll();
    sleep_msec(1);
  }
  return false;
}

// The completion line of a failed transfer names libcurl's own text.
inline void expect_failed_with(const HttpLog &log, const Outcome &out, CURLcode code)
{
  EXPECT_EQ(out.status, REQUEST_FAILED);
  EXPECT_TRUE(log.anyContains(std::string(" failed: ") + curl_easy_strerror(code) + ". times: total "))
    << curl_easy_strerror(code);
}

inline RequestState *start(AsyncRequestParams params, Outcome &out, Recorder **recorder = nullptr)
{
  Recorder *r = new Recorder(out);
  if (recorder)
    *recorder = r;
  params.callback = r;
  return async_request(params);
}

inline AsyncRequestParams get(const std::string &url)
{
  AsyncRequestParams p;
  p.url = url.c_str(); // the caller keeps `url` alive across async_request
  return p;
}

class HttpClientTest : public ::testing::Test
{
protected:
  void SetUp() override { init_main_thread_id(); }
  void TearDown() override { shutdown_async_http(); }
};
} // namespace httptest
