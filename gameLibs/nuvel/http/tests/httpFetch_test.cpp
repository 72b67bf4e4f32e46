// httpFetch against a server on 127.0.0.1: the Future of the VM's async
// runtime, its abort at VM close, and a VM without a runtime.
#include "httpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

// Fixture for fetches. It does not bind the async runtime itself: tests that need one call
// sqasync::bind first, and the last test relies on its absence.
class HttpFetchTest : public HttpModuleTest
{
protected:
  std::atomic<bool> release{false};
  LoopbackServer server{[this](int fd, const SeenRequest &r) {
    if (r.target == "/hold")
    {
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 2000 && !release; ++i)
        sleep_msec(5);
      send_text(fd, "late!");
      return;
    }
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\n\r\nfetched");
  }};
  void TearDown() override
  {
    // Ends a handler looping in /hold before the base class tears down.
    release = true;
    HttpModuleTest::TearDown();
  }
  // Starts a fetch and an async task storing its outcome in rec.res.
  std::string startFetch(const std::string &path)
  {
    // Returns the type of the Future at once, while the async task stays suspended in await until
    // the fetch resolves.
    return run("let f = http.httpFetch({url = \"" + server.url(path) +
               "\", method = \"GET\"})\n"
               "let t = async function() { rec.res <- await f }\n"
               "t()\nreturn typeof f");
  }
};

TEST_F(HttpFetchTest, ResolvesWithTheResultTable)
{
  ASSERT_EQ(sqasync::bind(v), SQ_OK);
  ASSERT_EQ(startFetch("/ok"), "instance");
  ASSERT_TRUE(passUntil("\"res\" in rec"));
  EXPECT_EQ(run("let r = rec.res; return r.status + \" \" + r.http_code + \" \" + r.body.as_string()"),
            "0 200 fetched");
  // The two headers are Content-Type and X-A. httpFetch passes no context, so the slot is missing
  // rather than null.
  EXPECT_EQ(run("return rec.res.headers.len() + \" \" + rec.res.headers[\"X-A\"] + \" \" + (\"context\" in rec.res)"),
            "2 1 false");
  EXPECT_EQ(run("try { rec.res.status = 5; return \"changed\" } catch (e) { return \"refused\" }"), "refused");
  EXPECT_FALSE(bindnuvel::has_in_flight_http_fetches());
}

TEST_F(HttpFetchTest, ClosingTheVmAbortsAnInFlightFetchAndTheWaitEnds)
{
  ASSERT_EQ(sqasync::bind(v), SQ_OK);
  ASSERT_EQ(startFetch("/hold"), "instance");
  const int start = get_time_msec();
  // Waits until the server has seen the request, so that closing meets a fetch truly in flight and
  // not one still queued.
  while (server.requests().empty() && get_time_msec() - start < 5000)
    mainLoopPass();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(bindnuvel::has_in_flight_http_fetches());
  const int closing = get_time_msec();
  // The server would hold the body for up to 10 s, so a quick return here can come only from the
  // abort.
  closeModules();
  EXPECT_LT(get_time_msec() - closing, 2000) << "the abort ended the fetch, not the 5000 ms bound";
  EXPECT_FALSE(bindnuvel::has_in_flight_http_fetches());
  EXPECT_FALSE(log.has("[httpFetch] vm shutdown timed out waiting for in-flight fetches; ctxs leak until process exit"));
  closeVm();
}

// future_create fails before the request is handed to the client. The extra passes would send
// anything queued by mistake.
TEST_F(HttpFetchTest, WithoutARuntimeNothingStarts)
{
  EXPECT_EQ(startFetch("/ok"), "error: sqasync::future_create: runtime not bound");
  EXPECT_EQ(httprequests::pending_request_count(), 0u);
  for (int i = 0; i < 5; ++i)
    mainLoopPass();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(bindnuvel::has_in_flight_http_fetches());
}
