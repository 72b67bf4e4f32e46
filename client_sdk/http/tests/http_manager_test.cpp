// The SDK's HTTP manager against a server on 127.0.0.1: defaults, the
// factories, one named thread per request, start once, stop and stopAll,
// and its first creation from several threads.
#include <testing/loopbackServer.h>
#include "traceCallback.h"
#include <testing/logCapture.h>
#include <testing/waitUntil.h>

#include <kav/kavHttpManager.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using KavHttp::HttpReqAsync;

// Every test starts from a freshly built manager with its defaults.
class KavHttpManagerTest : public ::testing::Test
{
protected:
  // Releasing before asking makes instance() build a new manager, so fields that an earlier test
  // changed, such as connectTimeout or the user agent suffix, are back at their defaults.
  void SetUp() override
  {
    KavHttpManager::release();
    manager = KavHttpManager::instance();
  }
  // The locals of a test body are destroyed before TearDown runs, so a test has to see its
  // requests complete before it returns. Otherwise a request thread could still call a Trace that
  // no longer exists.
  void TearDown() override { KavHttpManager::release(); }
  KavHttpManager *manager = nullptr;
};

// A server whose /stall answers a head and part of the body, then holds
// the connection until the client gives up.
std::function<void(int, const SeenRequest &)> stall_or_ok()
{
  // Only the start of the target is compared, so "/stall0" to "/stall3" stall as well, and a test
  // can give each request a URL of its own.
  return [](int fd, const SeenRequest &r) {
    if (r.target.rfind("/stall", 0) == 0)
    {
      // The head promises 100000 bytes but only the 7 of "partial" follow, so the client keeps
      // waiting for the rest and the request stays running until it is stopped.
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
      wait_for_close(fd);
    }
    else
      answer(fd, 200, "ok");
  };
}
} // namespace

TEST_F(KavHttpManagerTest, FreshInstanceHasTheDefaults)
{
  EXPECT_TRUE(manager->curlReady);
  EXPECT_EQ(manager->connectTimeout, 15);
  EXPECT_EQ(manager->totalTimeout, 0);
  EXPECT_FALSE(manager->debug);
  EXPECT_TRUE(manager->caFiles.get()->empty());
  EXPECT_TRUE(manager->hostSet.get()->empty());
  EXPECT_EQ(manager->userAgentSuffix, "");
  // A second call hands back the existing manager instead of building another one.
  EXPECT_EQ(KavHttpManager::instance(), manager);
  // The suffix is joined to the fixed library name with " / ", so "9.9" gives "kavrel2 lib / 9.9".
  manager->setUserAgentSuffix("9.9");
  EXPECT_EQ(kav_http_user_agent(), "kavrel2 lib / 9.9");
}

// Each factory's request as it stands when its thread starts: onStart holds
// it until the test has read it, then declines, so nothing goes out.
TEST_F(KavHttpManagerTest, FactoriesFillTheRequest)
{
  const KavHttpParams params{{"p", "1"}};
  const KavHttpParams headers{{"X-H", "1"}};
  const KavHttpFiles files{{"f", {"a.bin", {1, 2}}}};
  const std::vector<uint8_t> body{'b'};
  const std::string url = "http://127.0.0.1:9/factory";
  using Make = std::function<HttpReqAsync *(KavHttpManager &, IHttpCallback *)>;
  // One row per factory overload: the call, then the values its request must carry. A 0 passed for
  // a time selects the default, so "post files given 0" passes 0 and 0 and expects 15 and 0, and
  // "get low speed 0" expects 10. The four flags tell which containers must equal the inputs
  // above; the others must be empty.
  struct Case
  {
    const char *what;
    Make make;
    KavHttp::Method method;
    int32_t connect, total, lowSpeed;
    bool hasParams, hasHeaders, hasFiles, hasBody;
  } cases[] = {
    {"post", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, cb); }, KavHttp::POST, 15, 0, 10,
     false, false, false, false},
    {"post params", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, params, cb); }, KavHttp::POST,
     15, 0, 10, true, false, false, false},
    {"post files", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, files, cb); }, KavHttp::POST, 15,
     0, 10, false, false, true, false},
    {"post body", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, body, cb); }, KavHttp::POST, 15, 0,
     10, false, false, false, true},
    {"post params headers", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, params, headers, cb); },
     KavHttp::POST, 15, 0, 10, true, true, false, false},
    {"post files headers", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, files, headers, cb); },
     KavHttp::POST, 15, 0, 10, false, true, true, false},
    {"post body headers", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, body, headers, cb); },
     KavHttp::POST, 15, 0, 10, false, true, false, true},
    {"post params given", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, params, 5, 6, cb); },
     KavHttp::POST, 5, 6, 10, true, false, false, false},
    {"post files given 0", [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, files, 0, 0, cb); },
     KavHttp::POST, 15, 0, 10, false, false, true, false},
    {"post params headers given",
     [&](KavHttpManager &m, IHttpCallback *cb) { return m.post(url, params, headers, 3, 4, cb); }, KavHttp::POST, 3,
     4, 10, true, true, false, false},
    {"getAsync", [&](KavHttpManager &m, IHttpCallback *cb) { return m.getAsync(url, cb); }, KavHttp::GET, 15, 0, 10,
     false, false, false, false},
    {"get params", [&](KavHttpManager &m, IHttpCallback *cb) { return m.get(url, params, cb); }, KavHttp::GET, 15, 0,
     10, true, false, false, false},
    {"get params headers", [&](KavHttpManager &m, IHttpCallback *cb) { return m.get(url, params, headers, cb); },
     KavHttp::GET, 15, 0, 10, true, true, false, false},
    {"getWithTimeout 0", [&](KavHttpManager &m, IHttpCallback *cb) { return m.getWithTimeout(url, 0, cb); },
     KavHttp::GET, 15, 0, 10, false, false, false, false},
    {"getWithTimeout 30", [&](KavHttpManager &m, IHttpCallback *cb) { return m.getWithTimeout(url, 30, cb); },
     KavHttp::GET, 15, 30, 10, false, false, false, false},
    {"get given 0 0", [&](KavHttpManager &m, IHttpCallback *cb) { return m.get(url, params, 0, 0, cb); },
     KavHttp::GET, 15, 0, 10, true, false, false, false},
    {"get low speed 0", [&](KavHttpManager &m, IHttpCallback *cb) { return m.get(url, params, 60, 60, 0, cb); },
     KavHttp::GET, 60, 60, 10, true, false, false, false},
    {"get low speed 60", [&](KavHttpManager &m, IHttpCallback *cb) { return m.get(url, params, 60, 60, 60, cb); },
     KavHttp::GET, 60, 60, 60, true, false, false, false},
    {"get headers given", [&](KavHttpManager &m, IHttpCallback *cb) { return m.get(url, params, headers, 2, 0, cb); },
     KavHttp::GET, 2, 0, 10, true, true, false, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Trace trace;
    // The hook captures this event by reference and runs on the request's thread. Event and trace
    // both live until the end of the loop pass, which is why waitDone has to come before it.
    KavEvent release;
    // A declined start is not a failure: the request goes straight to onComplete and onError is
    // not called.
    trace.startAnswer = false;
    trace.onStartHook = [&] { release.wait(20000); };
    HttpReqAsync *req = c.make(*manager, &trace);
    // Once started is set, the request's thread is parked in the hook, so the test can read the
    // request's fields without racing against it.
    ASSERT_TRUE(trace.started.wait(20000));
    EXPECT_EQ(req->url, url);
    // getName gives the whole URL. Only the name of the system thread is cut, as
    // RequestRunsOnItsOwnNamedThread checks.
    EXPECT_EQ(req->getName(), url);
    EXPECT_EQ(req->method, c.method);
    EXPECT_EQ(req->connectTimeout, c.connect);
    EXPECT_EQ(req->totalTimeout, c.total);
    EXPECT_EQ(req->lowSpeedTime, c.lowSpeed);
    EXPECT_EQ(req->params, c.hasParams ? params : KavHttpParams{});
    EXPECT_EQ(req->headers, c.hasHeaders ? headers : KavHttpParams{});
    EXPECT_EQ(req->files.size(), c.hasFiles ? 1u : 0u);
    EXPECT_EQ(req->body, c.hasBody ? body : std::vector<uint8_t>{});
    EXPECT_EQ(req->callback, &trace);
    // This comes after the last read through req: once the thread goes on, the request is no
    // longer held still for the test.
    release.set();
    EXPECT_TRUE(manager->waitDone(req, 20000));
    EXPECT_EQ(trace.snapshot(), (Calls{"start", "complete"}));
  }

  // "Defaults" are the manager's fields at the time of the call.
  manager->connectTimeout = 7;
  manager->totalTimeout = 9;
  // createPost only builds the request. It is never started here, so it stays with the caller and
  // the unique_ptr deletes it.
  std::unique_ptr<HttpReqAsync> created(manager->createPost(url, params, headers, nullptr));
  EXPECT_EQ(created->connectTimeout, 7);
  EXPECT_EQ(created->totalTimeout, 9);
  EXPECT_EQ(created->method, KavHttp::POST);
  EXPECT_EQ(created->headers, headers);
  // reset deletes the POST request and takes over the GET one, which picks up the same changed
  // timeouts.
  created.reset(manager->createGet(url, params, nullptr));
  EXPECT_EQ(created->method, KavHttp::GET);
  EXPECT_EQ(created->params, params);
  EXPECT_EQ(created->totalTimeout, 9);
}

TEST_F(KavHttpManagerTest, RequestRunsOnItsOwnNamedThread)
{
  LoopbackServer server(stall_or_ok());
  Trace trace;
  // The hook writes threadName and otherThread on the request's thread. They need no lock because
  // the test reads them only after the request has completed.
  std::string threadName;
  pthread_t testThread = pthread_self();
  bool otherThread = false;
  trace.onStartHook = [&] {
    char name[32] = {};
    // The name is read from inside the callback because the thread has to be alive and be the
    // current one for pthread_self() to mean the request's thread.
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadName = name;
    otherThread = !pthread_equal(pthread_self(), testThread);
  };
  // The long path makes the URL longer than a thread name may be, so the comparison below also
  // covers the cutting to POSIX_NAME_MAX characters.
  const std::string url = server.url("/ok/on/a/long/path");
  HttpReqAsync *req = manager->get(url, KavHttpParams{{"q", "1"}}, &trace);
  ASSERT_TRUE(trace.completed.wait(20000));
  EXPECT_TRUE(manager->waitDone(req, 20000));
  // This is the full order of a successful request. The list is read directly, without snapshot(),
  // since the request's thread has finished with it.
  EXPECT_EQ(trace.calls, (Calls{"start", "progress", "headers", "data", "complete"}));
  EXPECT_EQ(trace.data, "ok");
  EXPECT_TRUE(otherThread);
  EXPECT_EQ(threadName, url.substr(0, KavBetterThread::POSIX_NAME_MAX));
  ASSERT_EQ(server.requests().size(), 1u);
  // The URL had no query, so the params are added after a "?".
  EXPECT_EQ(server.requests()[0].target, "/ok/on/a/long/path?q=1");
}

TEST_F(KavHttpManagerTest, CreatedRequestsStartOnceAndTakeCertificatesOnlyBefore)
{
  LoopbackServer server(stall_or_ok());
  ErrorLogCapture log;
  Trace trace;
  KavEvent release;
  // Holding the request in onStart keeps it in the running state for as long as the second start
  // and the refused setters are tried.
  trace.onStartHook = [&] { release.wait(20000); };
  HttpReqAsync *req = manager->createGet(server.url("/ok"), &trace);
  // Made, not started: no thread holds it (stop finds none, below), and it
  // has called nothing.
  EXPECT_FALSE(trace.started.isSet());
  EXPECT_TRUE(manager->setClientCert(req, {1, 2, 3}));
  EXPECT_TRUE(manager->setClientKey(req, {4}));
  EXPECT_TRUE(manager->setKeyPassword(req, "pw"));
  EXPECT_EQ(req->clientCert, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(req->clientKey, (std::vector<uint8_t>{4}));
  EXPECT_EQ(req->keyPassword, "pw");
  // stop and waitDone know only requests that have been started, so both answer false for one that
  // was merely created.
  EXPECT_FALSE(manager->stop(req));
  EXPECT_FALSE(manager->waitDone(req, 0));

  // From here on the manager holds the request and deletes it later, so the test must not delete
  // it.
  ASSERT_TRUE(manager->start(req));
  ASSERT_TRUE(trace.started.wait(20000));
  EXPECT_FALSE(manager->start(req));
  EXPECT_TRUE(log.hasLine("Attempt to start already running HTTP request"));
  // Each setter refuses a running request and leaves the old value in place, which the three
  // comparisons after them confirm.
  EXPECT_FALSE(manager->setClientCert(req, {9}));
  EXPECT_FALSE(manager->setClientKey(req, {9}));
  EXPECT_FALSE(manager->setKeyPassword(req, "other"));
  EXPECT_EQ(req->clientCert, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(req->clientKey, (std::vector<uint8_t>{4}));
  EXPECT_EQ(req->keyPassword, "pw");
  // False has another reason here than before the start: the request is known but still running,
  // and a wait of 0 does not give it time to finish.
  EXPECT_FALSE(manager->waitDone(req, 0));
  release.set();
  EXPECT_TRUE(manager->waitDone(req, 20000));

  // A null request is answered with false by each of these calls, and none of them touches it.
  EXPECT_FALSE(manager->start(nullptr));
  EXPECT_FALSE(manager->stop(nullptr));
  EXPECT_FALSE(manager->waitDone(nullptr, 0));
  EXPECT_FALSE(manager->setClientCert(nullptr, {1}));
  EXPECT_FALSE(manager->setClientKey(nullptr, {1}));
  EXPECT_FALSE(manager->setKeyPassword(nullptr, "x"));
}

TEST_F(KavHttpManagerTest, StopEndsARunningRequestAndIgnoresAReapedOne)
{
  LoopbackServer server(stall_or_ok());
  Trace stalled;
  HttpReqAsync *running = manager->getAsync(server.url("/stall"), &stalled);
  // Waiting for the connection makes sure that stop meets a transfer under way and not a request
  // that has yet to reach the server.
  ASSERT_TRUE(wait_until([&] { return server.connections() == 1; }));
  EXPECT_TRUE(manager->stop(running));
  ASSERT_TRUE(manager->waitDone(running, 20000));
  // Only the last call is compared, because how many callbacks came before the stop depends on
  // timing.
  EXPECT_EQ(stalled.snapshot().back(), "complete");
  EXPECT_EQ(stalled.error, KAV_HTTP_ERR_ABORTED);

  // Done requests are deleted at the next start; the old pointer is then
  // only compared, never touched (the sanitizer build would see it). Only
  // `finished` is asked about: `second` may reuse the address of
  // `running`, which was deleted when `first` started.
  Trace first;
  // Declining the start lets this request finish without a transfer, so it is soon a done request
  // that the manager still holds.
  first.startAnswer = false;
  HttpReqAsync *finished = manager->getAsync(server.url("/ok"), &first);
  // waitDone still answers true for a finished request as long as no later start has removed it.
  ASSERT_TRUE(manager->waitDone(finished, 20000));
  Trace second;
  manager->getAsync(server.url("/ok"), &second);
  EXPECT_FALSE(manager->stop(finished));
  EXPECT_FALSE(manager->waitDone(finished, 0));
  // The second request must complete before its Trace goes out of scope.
  ASSERT_TRUE(second.completed.wait(20000));
  EXPECT_EQ(second.data, "ok");
}

// stopAll ends every running request with 42 and onComplete, keeps the
// outcome of one that had already finished, and comes back even while
// callbacks try to start follow-up requests (those never run).
TEST_F(KavHttpManagerTest, StopAllEndsEveryRequest)
{
  LoopbackServer server(stall_or_ok());
  Trace done;
  manager->getAsync(server.url("/ok"), &done);
  ASSERT_TRUE(done.completed.wait(20000));

  constexpr int kStalled = 4;
  Trace stalled[kStalled];
  // The hooks run on several request threads at once, so the counters are atomic.
  std::atomic<int> lateStarts{0}, lateStartsTaken{0};
  for (int i = 0; i < kStalled; ++i)
  {
    stalled[i].onErrorHook = [&, i](int32_t) {
      // Odd requests try a follow-up through getAsync and even ones through createGet and start,
      // so both ways of starting are tried while stopAll is at work. Only start reports whether
      // the request was taken, so only the even ones are counted.
      if (i % 2)
        manager->getAsync(server.url("/followup" + std::to_string(i)), nullptr);
      else
      {
        ++lateStarts;
        lateStartsTaken += manager->start(manager->createGet(server.url("/followup"), nullptr)) ? 1 : 0;
      }
    };
    manager->getAsync(server.url("/stall" + std::to_string(i)), &stalled[i]);
  }
  // The count includes connections that are already closed: 1 for "/ok" and 4 stalled ones make 5.
  ASSERT_TRUE(wait_until([&] { return server.connections() == 1 + kStalled; }));
  manager->stopAll();

  EXPECT_EQ(done.calls, (Calls{"start", "progress", "headers", "data", "complete"}));
  // There is no wait before these checks: stopAll returns only after each request has made its
  // last callback.
  for (Trace &t : stalled)
  {
    EXPECT_TRUE(t.completed.isSet());
    EXPECT_EQ(t.snapshot().back(), "complete");
    EXPECT_EQ(t.error, KAV_HTTP_ERR_ABORTED);
  }
  for (const SeenRequest &r : server.requests())
    EXPECT_EQ(r.target.find("/followup"), std::string::npos);
  // With four requests the hooks of 0 and 2 count, so 2 is expected. This shows that the late
  // starts were really tried, without which the 0 below would prove nothing.
  EXPECT_EQ(lateStarts.load(), kStalled / 2);
  EXPECT_EQ(lateStartsTaken.load(), 0) << "start() tells that the request will never run";

  // The manager takes requests again afterwards.
  Trace after;
  manager->getAsync(server.url("/ok"), &after);
  ASSERT_TRUE(after.completed.wait(20000));
  EXPECT_EQ(after.data, "ok");
}

// Threads that ask for the manager first at the same moment all get the one
// manager (none deletes another's).
TEST(KavHttpManagerFirstUse, ThreadsAskingAtOnceShareOneManager)
{
  // A race in the creation shows only now and then, so the attempt is repeated with a new manager
  // each round.
  for (int round = 0; round < 50; round++)
  {
    KavHttpManager::release();
    constexpr int threads = 4;
    std::atomic<int> ready{0};
    // Each thread writes only its own slot, and the slots are read after the joins, so the vector
    // needs no lock.
    std::vector<KavHttpManager *> got(threads, nullptr);
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; t++)
      askers.emplace_back([&, t] {
        ready++;
        // Spinning until all four threads have arrived lets them leave together, so that their
        // calls to instance() overlap as closely as possible.
        while (ready.load() < threads)
        {
        }
        got[t] = KavHttpManager::instance();
      });
    for (std::thread &a : askers)
      a.join();
    for (int t = 0; t < threads; t++)
      ASSERT_EQ(got[t], KavHttpManager::instance()) << "round " << round << ", thread " << t;
  }
  // The last round leaves a manager behind, which is released so that later tests start without
  // it.
  KavHttpManager::release();
}
