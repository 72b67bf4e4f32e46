// The client around the requests: the active cap and start order, abort,
// delivery on the main thread, shutdown and the poll thread.
#include "httpTestSupport.h"

#include <testing/logCapture.h>
#include <testing/loopbackServer.h>

#include <osApiWrappers/tarsDelayedAction.h>

#include <memory>
#include <thread>

using namespace httptest;

namespace
{
// Holds every connection open until the client hangs up.
LoopbackServer::Handler stalling() { return [](int fd, const SeenRequest &) { wait_for_close(fd); }; }

LoopbackServer::Handler quick() { return [](int fd, const SeenRequest &) { answer(fd, 200, "ok"); }; }

} // namespace

// The stalling server never answers, so no transfer can finish by itself and the two counts change
// just through poll, abort and shutdown. Of 40 requests, 33 become active and 40 - 33 = 7 stay
// pending.
TEST_F(HttpClientTest, ABurstWaitsPendingBeyondThirtyThreeActiveAndStartsInOrder)
{
  LoopbackServer server(stalling());
  const std::string url = server.url("/slow");
  constexpr int N = 40;
  // Outcome holds atomics, so it can't be moved when a vector grows, and each Recorder keeps a
  // reference to its Outcome. The unique_ptr gives every Outcome a fixed address.
  std::vector<std::unique_ptr<Outcome>> outs;
  std::vector<RequestState *> handles;
  for (int i = 0; i < N; i++)
  {
    outs.push_back(std::make_unique<Outcome>());
    handles.push_back(start(get(url), *outs.back()));
  }
  // Starting a request just queues it. The move from pending to active happens in poll, which is
  // why all 40 still count as pending here.
  EXPECT_EQ(pending_request_count(), size_t(N));
  EXPECT_EQ(active_request_count(), 0u);
  poll();
  EXPECT_EQ(active_request_count(), 33u);
  EXPECT_EQ(pending_request_count(), 7u);
  for (int i = 0; i < N; i++)
    EXPECT_EQ(request_phase(handles[i]), i < 33 ? RequestPhase::ACTIVE : RequestPhase::PENDING) << i;

  // Each finished one lets the next pending one in, in start order.
  for (int k = 0; k < 3; k++)
  {
    abort_request(handles[k]);
    poll(); // takes the aborted one out
    poll(); // starts the next
    ASSERT_TRUE(outs[k]->done);
    EXPECT_EQ(outs[k]->status, REQUEST_ABORTED);
    // For k = 0 handle 33 has become active and 34 to 39 still wait; for k = 2 handles 33, 34 and
    // 35 are active. A request let in out of start order would fail here.
    for (int i = 33; i < N; i++)
      EXPECT_EQ(request_phase(handles[i]), i <= 33 + k ? RequestPhase::ACTIVE : RequestPhase::PENDING) << k << i;
  }
  EXPECT_EQ(active_request_count(), 33u);

  // At this point 33 requests are active and 36 to 39 are pending, and shutdown has to deliver
  // both kinds before it returns. The loop below begins at 3 because 0 to 2 have already been
  // delivered as aborted.
  shutdown_async_http();
  for (int i = 3; i < N; i++)
  {
    ASSERT_TRUE(outs[i]->done) << i;
    EXPECT_EQ(outs[i]->status, REQUEST_SHUTDOWN);
    EXPECT_EQ(outs[i]->releases.load(), 1);
  }
}

TEST_F(HttpClientTest, AbortDeliversPendingAtOnceAndActiveInTheNextPass)
{
  // Seven bytes of a promised 1000 arrive and then nothing more, which keeps the transfer active
  // with part of its body received.
  LoopbackServer server([](int fd, const SeenRequest &) {
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
    wait_for_close(fd);
  });
  HttpLog log;
  const std::string url = server.url("/part");
  // Abort first starts what may start, so a request stays pending only
  // while the active set is full.
  std::vector<std::unique_ptr<Outcome>> fill;
  for (int i = 0; i < 33; i++)
  {
    fill.push_back(std::make_unique<Outcome>());
    start(get(url), *fill.back());
  }
  // Moves the 33 fillers into the active set. Without this pass they would still be pending, and
  // the next request could be started by its own abort.
  poll();
  ASSERT_EQ(active_request_count(), 33u);

  Outcome pendingOut;
  RequestState *pendingOne = start(get(url), pendingOut);
  abort_request(pendingOne);
  ASSERT_TRUE(pendingOut.done); // before abort_request returned
  EXPECT_EQ(pendingOut.status, REQUEST_ABORTED);
  EXPECT_EQ(pendingOut.code, 0);
  EXPECT_EQ(pendingOut.calls, (std::vector<std::string>{"ip", "done", "release"}));

  // Requests ended this way report REQUEST_SHUTDOWN, unlike the REQUEST_ABORTED of a single abort.
  // Outside a transfer callback they are delivered before the call returns, so the active count is
  // checked without another poll.
  abort_all_requests(); // frees the set for one active request
  ASSERT_EQ(active_request_count(), 0u);
  for (auto &o : fill)
    EXPECT_EQ(o->status, REQUEST_SHUTDOWN);

  Outcome activeOut;
  RequestState *activeOne = start(get(url), activeOut);
  const int end = get_time_msec() + 10000;
  // The abort has to come after the first body bytes, or there would be no partial body to check.
  // The deadline stops the loop if no data comes.
  while (activeOut.chunks.empty() && get_time_msec() < end)
  {
    poll();
    sleep_msec(1);
  }
  ASSERT_FALSE(activeOut.chunks.empty());
  // Aborting an active request leaves its callback untouched until the next poll. The code is then
  // 0 although a 200 status line had already arrived.
  abort_request(activeOne);
  EXPECT_FALSE(activeOut.done);
  poll();
  ASSERT_TRUE(activeOut.done);
  EXPECT_EQ(activeOut.status, REQUEST_ABORTED);
  EXPECT_EQ(activeOut.code, 0);
  EXPECT_EQ(activeOut.body, "partial"); // what had already arrived

  // One line for the pending request and one for the active one. The 33 fillers had the same URL
  // but were ended by abort_all_requests, which must not add this line.
  EXPECT_EQ(log.count("request to '" + url + "' aborted"), 2u);
  // The handles are gone now: aborting again only logs.
  char text[64];
  for (RequestState *stale : {pendingOne, activeOne})
  {
    abort_request(stale);
    snprintf(text, sizeof text, "%p", static_cast<void *>(stale));
    EXPECT_EQ(log.count(std::string("HTTP: trying to abort non-existent http request ") + text), 1u);
  }
  // Still one release each: aborting the stale handles did not reach the callbacks a second time.
  // The recorders deleted themselves in release, so another call would use freed memory.
  EXPECT_EQ(pendingOut.releases.load(), 1);
  EXPECT_EQ(activeOut.releases.load(), 1);
}

TEST_F(HttpClientTest, AbortFromInsideTheBodyCallbackDefersStarting)
{
  const std::string body(200000, 'b');
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    if (r.target == "/hold")
      wait_for_close(fd);
    else
      answer(fd, 200, body);
  });
  const std::string holdUrl = server.url("/hold"), bodyUrl = server.url("/body");
  // The one that aborts itself and 32 held transfers fill the active set
  // (it goes first, so it is among the ten connections libcurl opens); one
  // more waits pending.
  Outcome self, waiting;
  Recorder *rec = nullptr;
  // The recorder pointer is needed to set onData below. That is early enough because no data can
  // arrive before the first poll, but rec must not be used once the request is delivered, since
  // release deletes the recorder.
  RequestState *selfHandle = start(get(bodyUrl), self, &rec);
  std::vector<std::unique_ptr<Outcome>> held;
  for (int i = 0; i < 32; i++)
  {
    held.push_back(std::make_unique<Outcome>());
    start(get(holdUrl), *held.back());
  }
  RequestState *waitingHandle = start(get(bodyUrl), waiting);
  int aborts = 0;
  RequestPhase waitingDuringCallback = RequestPhase::UNKNOWN;
  // onData may run more than once for this body, so the counter limits the abort to the first
  // call. The phase is sampled inside the callback to show that abort_request did not start the
  // waiting request from there; the initial UNKNOWN would remain if the callback never ran.
  rec->onData = [&] {
    if (aborts++ == 0)
    {
      abort_request(selfHandle);
      waitingDuringCallback = request_phase(waitingHandle);
    }
  };
  poll();
  EXPECT_EQ(request_phase(waitingHandle), RequestPhase::PENDING);
  ASSERT_TRUE(poll_until_done({&self}));
  EXPECT_GE(aborts, 1);
  EXPECT_EQ(self.status, REQUEST_ABORTED);
  EXPECT_EQ(waitingDuringCallback, RequestPhase::PENDING);
  // The freed slot goes to the pending request at a later pass.
  poll();
  EXPECT_EQ(request_phase(waitingHandle), RequestPhase::ACTIVE);
  // This also ends the 32 held transfers while their Outcomes still exist. Left to TearDown, their
  // recorders would write through references to locals that are already gone.
  shutdown_async_http();
  EXPECT_EQ(waiting.status, REQUEST_SHUTDOWN);
}

TEST_F(HttpClientTest, MainThreadDeliveryFromAWorkerWaitsForDelayedActions)
{
  LoopbackServer server(quick());
  const std::string url = server.url("/a");
  AsyncRequestParams p = get(url);
  p.callbackOnMainThread = true;
  p.needResponseHeaders = true;
  Outcome viaWorker, direct;
  start(p, viaWorker);
  AsyncRequestParams q = get(url);
  q.callbackOnMainThread = true;
  // The worker does all the polling, so the request finishes off the main thread and sendResult
  // has to queue a delayed action. Both counts reach zero once the result is queued, before the
  // callback has run.
  std::thread worker([] {
    const int end = get_time_msec() + 10000;
    while ((pending_request_count() || active_request_count()) && get_time_msec() < end)
    {
      poll();
      sleep_msec(1);
    }
  });
  worker.join();
  EXPECT_FALSE(viaWorker.done);
  // Runs the queued action on this thread, and just here do the callback's three calls happen.
  perform_delayed_actions();
  ASSERT_TRUE(viaWorker.done);
  EXPECT_TRUE(viaWorker.doneOnMainThread);
  EXPECT_EQ(viaWorker.status, REQUEST_SUCCESS);
  EXPECT_EQ(viaWorker.body, "ok");
  EXPECT_EQ(viaWorker.ip, "127.0.0.1");
  // The queued action carries the header texts as its own strings and rebuilds the map from them,
  // because the request they came from may be gone by now. They are copied when
  // needResponseHeaders asks for them.
  EXPECT_EQ(viaWorker.headers["Content-Length"], "2");
  EXPECT_EQ(viaWorker.calls, (std::vector<std::string>{"ip", "done", "release"}));

  // Polled on the main thread, the same request is delivered inside the pass.
  start(q, direct);
  ASSERT_TRUE(poll_until_done({&direct}));
  EXPECT_TRUE(direct.doneOnMainThread);
}

TEST_F(HttpClientTest, ShutdownDeliversEveryOutstandingRequestOnce)
{
  LoopbackServer server(stalling());
  const std::string url = server.url("/slow");
  Outcome active1, active2, pending1;
  start(get(url), active1);
  start(get(url), active2);
  poll();
  // Started after the poll, so it stays pending although the active set has plenty of room. That
  // gives shutdown two active requests and one pending one to deliver.
  start(get(url), pending1);
  ASSERT_EQ(active_request_count(), 2u);
  ASSERT_EQ(pending_request_count(), 1u);
  shutdown_async_http();
  for (Outcome *o : {&active1, &active2, &pending1})
  {
    ASSERT_TRUE(o->done);
    EXPECT_EQ(o->status, REQUEST_SHUTDOWN);
    EXPECT_EQ(o->releases.load(), 1);
  }
  EXPECT_EQ(active_request_count(), 0u);
  // The client starts afresh on the next request.
  LoopbackServer other(quick());
  const std::string again = other.url("/b");
  Outcome later;
  start(get(again), later);
  ASSERT_TRUE(poll_until_done({&later}));
  EXPECT_EQ(later.status, REQUEST_SUCCESS);
}

TEST_F(HttpClientTest, CallbacksMayStartAndAbortRequests)
{
  LoopbackServer server(quick());
  const std::string url = server.url("/chain");
  Outcome second, third;
  RequestState *thirdHandle = nullptr;
  struct Chain final : IAsyncHTTPCallback
  {
    std::function<void()> then;
    Outcome *out;
    void onRequestDone(RequestStatus s, int code, tars::Span<const char>, const HeaderMap &) override
    {
      out->status = s;
      out->code = code;
      then();
    }
    // Setting done here, after onRequestDone has returned, keeps the test from leaving its loop
    // while the callback is still in use. It must come before the delete because out is a member.
    void release() override
    {
      out->done = true;
      delete this;
    }
  };
  Outcome first;
  Chain *chain = new Chain;
  chain->out = &first;
  // Runs inside the delivery of the first request, so the client must accept a start and an abort
  // while it is handing over a result. The lambda captures the test's locals by reference, and
  // they outlive the callback because the test waits for all three outcomes.
  chain->then = [&] {
    start(get(url), second);
    thirdHandle = start(get(url), third);
    abort_request(thirdHandle);
  };
  AsyncRequestParams p = get(url);
  p.callback = chain;
  async_request(p);
  ASSERT_TRUE(poll_until_done({&first, &second, &third}));
  EXPECT_EQ(first.status, REQUEST_SUCCESS);
  EXPECT_EQ(second.status, REQUEST_SUCCESS);
  EXPECT_EQ(third.status, REQUEST_ABORTED);
}

TEST_F(HttpClientTest, PollThreadDrivesTransfersWithoutCallers)
{
  LoopbackServer server(quick());
  InitParams init;
  init.usePollThread = true;
  init_async_http(init);
  const std::string url = server.url("/t");
  Outcome out;
  start(get(url), out);
  const int end = get_time_msec() + 10000;
  // poll_until_done would not do here: it calls poll itself and so would drive the transfer from
  // this thread. Sleeping leaves all the work to the poll thread.
  while (!out.done && get_time_msec() < end)
    sleep_msec(2);
  // The recorder sets the atomic done flag last, after writing status and doneOnMainThread on the
  // poll thread. Once done is seen as true, those plain fields can be read here.
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.status, REQUEST_SUCCESS);
  EXPECT_FALSE(out.doneOnMainThread);
}

TEST_F(HttpClientTest, UnknownHandlesAreOnlyLogged)
{
  HttpLog log;
  int dummy = 0;
  // The address belongs to a live int, so no request can have it. abort_request has to look the
  // handle up by its address alone, as reading it as a RequestState would run past the int.
  RequestState *never = reinterpret_cast<RequestState *>(&dummy);
  abort_request(never); // before the client exists
  LoopbackServer server(quick());
  const std::string url = server.url("/x");
  Outcome out;
  start(get(url), out);
  // The same unknown handle again, this time with a real request in the client. That request must
  // still succeed, and together with the first call the log line appears twice.
  abort_request(never);
  ASSERT_TRUE(poll_until_done({&out}));
  EXPECT_EQ(out.status, REQUEST_SUCCESS);
  char text[64];
  snprintf(text, sizeof text, "HTTP: trying to abort non-existent http request %p", static_cast<void *>(&dummy));
  EXPECT_EQ(log.count(text), 2u);
}

TEST_F(HttpClientTest, RequestsStartedByShutdownDeliveriesAreShutDownToo)
{
  LoopbackServer server(stalling());
  const std::string url = server.url("/slow");
  struct Restart final : IAsyncHTTPCallback
  {
    const std::string *url;
    Outcome *out, *follow;
    RequestState *followHandle = nullptr;
    void onRequestDone(RequestStatus s, int, tars::Span<const char>, const HeaderMap &) override
    {
      out->status = s;
      // A request started while shutdown is delivering is ended on the spot: its callback runs
      // inside async_request and the returned handle is null. Were it queued instead, it would
      // outlive the client that is being torn down.
      followHandle = start(get(*url), *follow);
      EXPECT_EQ(followHandle, nullptr);
      EXPECT_TRUE(follow->done); // delivered before async_request returned
    }
    void release() override
    {
      out->done = true;
      delete this;
    }
  };
  Outcome first, follow;
  Restart *cb = new Restart;
  cb->url = &url;
  cb->out = &first;
  cb->follow = &follow;
  AsyncRequestParams p = get(url);
  p.callback = cb;
  async_request(p);
  // Makes the request active, so the shutdown below delivers it from the active set.
  poll();
  shutdown_async_http();
  ASSERT_TRUE(first.done);
  EXPECT_EQ(first.status, REQUEST_SHUTDOWN);
  ASSERT_TRUE(follow.done);
  EXPECT_EQ(follow.status, REQUEST_SHUTDOWN);
  EXPECT_EQ(follow.releases.load(), 1);
  EXPECT_EQ(pending_request_count(), 0u);
}

TEST_F(HttpClientTest, ShutdownFromInsideATransferCallbackIsDeliveredByThatPass)
{
  const std::string body(100000, 's');
  LoopbackServer server([&](int fd, const SeenRequest &r) {
    if (r.target == "/hold")
      wait_for_close(fd);
    else
      answer(fd, 200, body);
  });
  const std::string holdUrl = server.url("/hold"), bodyUrl = server.url("/body");
  Outcome self, held;
  Recorder *rec = nullptr;
  start(get(bodyUrl), self, &rec);
  start(get(holdUrl), held);
  int calls = 0;
  // Shutdown can't tear the client down while one of its transfers is on the call stack, so it
  // logs one error, which the capture collects, and the requests alone are ended. The polling
  // below delivers both, and TearDown shuts the client down later from outside a callback.
  rec->onData = [&] {
    if (calls++ == 0)
    {
      ErrorLogCapture errors;
      abort_all_requests();
      shutdown_async_http(); // refused here: only the requests end
      EXPECT_EQ(errors.got.size(), 1u);
    }
  };
  ASSERT_TRUE(poll_until_done({&self, &held}));
  EXPECT_EQ(self.status, REQUEST_SHUTDOWN);
  EXPECT_EQ(held.status, REQUEST_SHUTDOWN);
  EXPECT_EQ(active_request_count(), 0u);
}
