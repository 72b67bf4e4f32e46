// Action requests over HTTPS to the loopback web API: what is sent, how
// the end is reported, transfer failures, stops.
#include "actionFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int32_t twoStepKind = 29; // plain HTTP on the auth host, id 33
} // namespace

class SessionRequests : public ActionTest
{
};

// The callback notes whether done was already set when it ran, so this test can show the order:
// report first, event second. Once wait_done returns, the record is complete and can be read
// without further waiting.
TEST_F(SessionRequests, CallbackRunsOnceOnTheWorkerBeforeDoneWithTheKindsId)
{
  server.script(twoStepPath, R"({"status":"OK","code":"x"})");
  SessionPtr s = makeTrusted("prod", "mygame", 77, "steam");
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  // The caller's own "game" must lose to the session's common field, so the server sees "mygame".
  // The space and ampersand in "b c&d" would split or alter the field if it were sent without
  // escaping.
  auto build = [](TestHttpAction &a) { return a.build({{"game", "overwritten"}, {"a", "b c&d"}}); };
  ASSERT_EQ(s->callAsync<TestHttpAction>(twoStepKind, &handle, build), 0u);
  ASSERT_TRUE(wait_done(handle));

  const auto calls = cb.records();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].actionId, 33);
  EXPECT_EQ(calls[0].action, handle.action);
  EXPECT_EQ(calls[0].status, 0);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(calls[0].doneWasSet);
  EXPECT_EQ(s->getActionAnswer(handle.action)->isNull(), false);
  EXPECT_EQ(static_cast<KavSession::AsyncHttpAction *>(handle.action)->answer.getText("code"), "x");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "127.0.0.1");
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, twoStepPath);
  // The fields are the caller's "a" plus the session's common ones: app id 77 travels as the text
  // "77", and "meta" is "1" because a new session asks for meta answers until option 37 turns that
  // off.
  const std::map<std::string, std::string> fields = {
      {"a", "b c&d"}, {"game", "mygame"}, {"gapp_id", "77"}, {"distr", "steam"}, {"meta", "1"}};
  EXPECT_EQ(seen[0].fields, fields);
}

TEST_F(SessionRequests, CommonFieldsLeaveOutWhatTheSessionLacks)
{
  server.script(twoStepPath, R"({"status":"OK"})");
  // Both 0 and 0xFFFFFFFF mean that there is no app id, so neither may appear as gapp_id.
  for (uint32_t gapp : {0u, 0xFFFFFFFFu})
  {
    SessionPtr s = makeTrusted("prod", nullptr, gapp, nullptr);
    ASSERT_EQ(s->setIntOption(37, 0), 0u) << "answers without meta";
    auto build = [](TestHttpAction &a) { return a.build(); };
    EXPECT_EQ(s->callBlocking<TestHttpAction>(twoStepKind, build), 0u);
  }
  // With no game, app id, distributor or meta, "game" is still sent with an empty value, while the
  // other three are dropped altogether.
  for (const WebApiRequest &r : server.requests())
    EXPECT_EQ(r.fields, (std::map<std::string, std::string>{{"game", ""}}));
}

TEST_F(SessionRequests, TransferFailuresEndWithTheirStatus)
{
  // Three layers can fail a call. The server's own status text maps to a code (NOMONEY gives 10),
  // a 404 or an unreadable body gives the general 0xFFFF, and a failed transfer gives its own
  // code, 23 for a time-out and 25 for an unverified certificate.
  const struct
  {
    const char *name;
    WebApiAnswer answer;
    bool trusted;
    int32_t totalTimeout;
    uint32_t code;
  } cases[] = {
      {"answer", {R"({"status":"NOMONEY"})", 200, 0}, true, 0, 10},
      {"404", {"gone", 404, 0}, true, 0, 0xFFFF},
      {"not JSON", {"<html>", 200, 0}, true, 0, 0xFFFF},
      {"stall past the total time-out", {R"({"status":"OK"})", 200, 3000}, true, 1, 23},
      {"unknown CA", {R"({"status":"OK"})", 200, 0}, false, 0, 25},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.script(twoStepPath, c.answer);
    // Just the last row uses a plain session, which lacks the server's CA. Its answer would be a
    // good one, so 25 can come only from the certificate check.
    SessionPtr s = c.trusted ? makeTrusted() : make();
    auto build = [&](TestHttpAction &a) { return a.postTimed(s->getUrl(twoStepKind), {}, 5, c.totalTimeout); };
    EXPECT_EQ(s->callBlocking<TestHttpAction>(twoStepKind, build), c.code);
  }
}

// Each session's transfers read its CA table while list options 14 and
// 15 replace the tables (run under the thread sanitizer too).
TEST_F(SessionRequests, ListOptionsChangeWhileTransfersRun)
{
  // The delay of 50 keeps the transfers open for a while, so the table changes below overlap them
  // instead of falling between them.
  server.script(twoStepPath, WebApiAnswer{R"({"status":"OK"})", 200, 50});
  constexpr int kTransfers = 20;
  std::vector<SessionPtr> sessions;
  for (int i = 0; i < kTransfers; ++i)
    sessions.push_back(makeTrusted());
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread changer([&] {
    while (!stop)
    {
      // The name cycles from h0.test to h6.test, so each round installs a table that differs from
      // the one before it.
      const std::string host = "h" + std::to_string(rounds++ % 7) + ".test";
      // The "*" entry with the server's CA is in every round's list. A transfer therefore verifies
      // whichever table it happens to read, and a failure would point to a table seen half
      // replaced.
      const char *ca[] = {host.c_str(), "/no/such.pem", "*", server.caFile().c_str()};
      const char *hosts[] = {host.c_str(), "a.test"};
      for (SessionPtr &s : sessions)
      {
        EXPECT_EQ(s->setListOption(14, ca, 4), 0u);
        EXPECT_EQ(s->setListOption(15, hosts, 2), 0u);
      }
    }
  });
  // Both vectors get their full size up front because running actions hold pointers to their
  // elements; growing a vector would move them.
  std::vector<RecordingCallback> callbacks(kTransfers);
  std::vector<KavAsyncHandle> handles(kTransfers);
  auto build = [](TestHttpAction &a) { return a.build(); };
  for (int i = 0; i < kTransfers; ++i)
  {
    handles[i] = KavAsyncHandle{&callbacks[i], nullptr};
    ASSERT_EQ(sessions[i]->callAsync<TestHttpAction>(twoStepKind, &handles[i], build), 0u);
  }
  for (int i = 0; i < kTransfers; ++i)
  {
    ASSERT_TRUE(wait_done(handles[i]));
    ASSERT_EQ(callbacks[i].records().size(), 1u);
    EXPECT_EQ(callbacks[i].records()[0].status, 0);
  }
  // The flag is raised only after every transfer has ended, so the changes cover the whole run. It
  // must come before join, which would otherwise wait for a loop that has no other exit.
  stop = true;
  changer.join();
  EXPECT_GT(rounds.load(), 1);
}

TEST_F(SessionRequests, StopMidRequestEndsOnceWithErrorThenDone)
{
  // The answers are held back for 5000, longer than the 3000 ms wait below, so an action that ends
  // in time was ended by the stop and not by its answer.
  server.script(twoStepPath, WebApiAnswer{R"({"status":"OK"})", 200, 5000});
  server.script("/login.php", WebApiAnswer{R"({"status":"OK"})", 200, 5000});
  SessionPtr s = makeTrusted();
  struct Case
  {
    const char *name;
    std::function<uint32_t(KavAsyncHandle *)> start;
  };
  RecordingCallback cb;
  const Case cases[] = {
      {"plain HTTP",
       [&](KavAsyncHandle *h) {
         return s->callAsync<TestHttpAction>(twoStepKind, h, [](TestHttpAction &a) { return a.build(); });
       }},
      {"fallback",
       [&](KavAsyncHandle *h) {
         return s->callAsync<TestFallbackAction>(0, h, [](TestFallbackAction &a) { return a.build(); });
       }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The callback and the server are shared by both cases and keep counting, so each case
    // compares against the totals it found at its start.
    const size_t before = cb.records().size();
    const size_t requestsBefore = server.requests().size();
    KavAsyncHandle handle{&cb, nullptr};
    ASSERT_EQ(c.start(&handle), 0u);
    // Stopping only after the server has seen the request makes sure that the stop hits a transfer
    // under way, not an action still waiting to send.
    ASSERT_TRUE(server.waitRequests(requestsBefore + 1));
    auto *action = static_cast<KavSession::AsyncAction *>(handle.action);
    const uint32_t t0 = kav_monotonic_ms();
    action->stop();
    ASSERT_TRUE(action->done.wait(3000));
    EXPECT_LT(kav_monotonic_ms() - t0, 3000u);
    const auto calls = cb.records();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().status, 0xFFFF);
    action->stop(); // an ended action ignores a stop
    EXPECT_EQ(server.requests().size(), requestsBefore + 1) << "a stopped request is not retried";
  }
  // One report per case makes 2. A second report caused by the repeated stop would show up here.
  EXPECT_EQ(cb.records().size(), 2u);
}

TEST_F(SessionRequests, EverySendFormReachesTheServerAsItsForm)
{
  using Form = KavSessionRequest::Form;
  server.script(twoStepPath, R"({"status":"OK"})");
  SessionPtr s = makeTrusted();
  const std::string url = s->getUrl(twoStepKind);
  // The space in "1 2" has to survive escaping both in a POST body and in a GET query.
  const KavHttpParams fields = {{"f", "1 2"}};
  const struct
  {
    Form form;
    const char *method;
  } forms[] = {
      {Form::post, "POST"},     {Form::postWithHeaders, "POST"}, {Form::postMultipart, "POST"},
      {Form::postBody, "POST"}, {Form::postTimed, "POST"},       {Form::get, "GET"},
      {Form::getTimed, "GET"},
  };
  // Taking the common base lets the plain and the fallback action run the same seven forms.
  auto sendForm = [&](KavSession::AsyncHttpAction &a, Form form) {
    switch (form)
    {
    case Form::post:
      return a.post(url, fields);
    case Form::postWithHeaders:
      return a.postWithHeaders(url, fields, {{"X-Test", "yes"}});
    case Form::postMultipart:
      return a.postMultipart(url, {{"part", KavHttpFile{"", {'p', 'v'}}}});
    case Form::postBody:
      return a.postBody(url, {'r', 'a', 'w'});
    case Form::postTimed:
      return a.postTimed(url, fields, 5, 5);
    case Form::get:
      return a.get(url, fields);
    case Form::getTimed:
      return a.getTimed(url, fields, 5, 5);
    }
    // Each case above returns, so this is reached only by a Form value without a case.
    return false;
  };
  for (bool fallback : {false, true})
    for (const auto &f : forms)
    {
      SCOPED_TRACE(std::string(fallback ? "fallback " : "plain ") + std::to_string(int(f.form)));
      const size_t before = server.requests().size();
      const uint32_t code =
          fallback ? s->callBlocking<TestFallbackAction>(0, [&](TestFallbackAction &a) { return sendForm(a, f.form); })
                   : s->callBlocking<TestHttpAction>(twoStepKind,
                                                     [&](TestHttpAction &a) { return sendForm(a, f.form); });
      EXPECT_EQ(code, 0u);
      const auto seen = server.requests();
      // Exactly one new request per call also shows that the fallback action does not try again
      // once its first attempt is answered.
      ASSERT_EQ(seen.size(), before + 1);
      const WebApiRequest &r = seen.back();
      EXPECT_EQ(r.method, f.method);
      EXPECT_EQ(r.path, twoStepPath);
      // A multipart body arrives as parts and a raw body stays unparsed. The other forms, GET
      // included, must yield the same field map, whether it came from the body or the query.
      switch (f.form)
      {
      case Form::postMultipart:
        EXPECT_EQ(r.parts, (std::map<std::string, std::string>{{"part", "pv"}}));
        break;
      case Form::postBody:
        EXPECT_EQ(r.raw.body, "raw");
        break;
      default:
        EXPECT_EQ(r.fields, (std::map<std::string, std::string>{{"f", "1 2"}}));
      }
      // An absent header reads as an empty string, so this also proves that X-Test does not leak
      // into the other forms.
      EXPECT_EQ(r.header("X-Test"), f.form == Form::postWithHeaders ? "yes" : "");
    }
}
