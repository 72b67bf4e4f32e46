#pragma once
// Test helpers of the session's actions: small actions of every base form
// (what the concrete operations will be, minus their own fields), a
// recording callback, and a test deployment served by the loopback web-API
// server: hosts 127.0.0.1 (auth), .2 (login), .3 (API), .4 (manifest
// master), fallback addresses .5 (auth), .6 (manifest master), .7 (API).
#include "../kavSessionCalls.h"
#include "sessionFixture.h"

#include <kav/kavSessionString.h>
#include <testing/webApiServer.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// Destroyed test actions, by kind.
inline std::atomic<int> &destroyed_actions(int32_t kind)
{
  static std::atomic<int> counts[KavSession::kindCount];
  return counts[kind];
}

template <class Base> class Counted : public Base
{
public:
  using Base::Base;
  ~Counted() override { ++destroyed_actions(this->kind); }
};

// A request of the kind's URL: the given fields plus the common ones.
class TestHttpAction final : public Counted<KavSession::AsyncHttpAction>
{
public:
  using Counted::Counted;
  bool build(const KavHttpParams &fields = {})
  {
    KavHttpParams form = fields;
    addCommonFields(form);
    return post(session->getUrl(kind), form);
  }
};

class TestFallbackAction final : public Counted<KavSession::FallbackAction>
{
public:
  using Counted::Counted;
  bool build(const KavHttpParams &fields = {})
  {
    KavHttpParams form = fields;
    addCommonFields(form);
    return post(session->getUrl(kind), form);
  }
  using FallbackAction::fallbackRequest;
};

class TestMasterAction final : public Counted<KavSession::KavpmasterAction>
{
public:
  using Counted::Counted;
  bool build() { return sendToMaster(session->getUrl(kind), {{"proj", "p"}}); }
};

class TestVersionAction final : public Counted<KavSession::CommonVersionAction>
{
public:
  using Counted::Counted;
  void *makeResult(const std::string &version) override
  {
    return static_cast<IKavrel2String *>(new KavSessionString(version));
  }
  bool build() { return get(session->getUrl(kind), {{"proj", "p"}}); }
};

class TestLoginAction final : public Counted<KavSession::CommonLoginAction>
{
public:
  explicit TestLoginAction(const KavSession::ActionInit &init) : Counted(init, false) {}
  uint32_t parseAnswer(const std::vector<uint8_t> &body) override { return mapFailure(parseStatus(body)); }
  bool build() { return post(session->getUrl(kind), {{"login", "user"}}); }
};

// Answers at once, on the caller's thread.
class TestPlainAction final : public Counted<KavSession::AsyncAction>
{
public:
  using Counted::Counted;
  void stop() override {}
  bool build(uint32_t code)
  {
    finish(code, nullptr);
    done.set();
    return true;
  }
};

struct CallbackRecord
{
  int32_t actionId;
  void *action;
  int32_t status;
  void *result;
  std::thread::id thread;
  bool doneWasSet;
};

// Records every onResult; optionally blocks inside it until released.
class RecordingCallback final : public IKavrel2Cb
{
public:
  void onResult(int32_t actionId, void *action, int32_t status, void *result) override
  {
    auto *a = static_cast<KavSession::AsyncAction *>(action);
    {
      std::lock_guard<std::mutex> g(lock);
      calls.push_back({actionId, action, status, result, std::this_thread::get_id(), a && a->done.isSet()});
    }
    if (hold)
      while (hold)
        kav_sleep_ms(5);
    if (result && releaseStrings)
      KavSessionString::release(static_cast<IKavrel2String *>(result));
  }
  std::vector<CallbackRecord> records()
  {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  bool waitCalls(size_t n, uint32_t ms = 10000)
  {
    const uint32_t start = kav_monotonic_ms();
    while (records().size() < n)
    {
      if (kav_monotonic_ms() - start > ms)
        return false;
      kav_sleep_ms(5);
    }
    return true;
  }

  std::atomic<bool> hold{false};
  bool releaseStrings = false;

private:
  std::mutex lock;
  std::vector<CallbackRecord> calls;
};

// Waits (bounded) until the action behind the handle has set `done`.
inline bool wait_done(const KavAsyncHandle &handle, int32_t ms = 10000)
{
  return static_cast<KavSession::AsyncAction *>(handle.action)->done.wait(ms);
}

class ActionTest : public SessionTest
{
protected:
  void SetUp() override
  {
    SessionTest::SetUp();
    server.reset();
    KavSessionSettings &s = kav_session_settings();
    s.authHost = server.host(0);
    s.loginHost = server.host(1);
    s.apiHost = server.host(2);
    s.kavpmasterHost = server.host(3);
    s.authFallbackIp = server.address(4);
    s.kavpmasterFallbackIp = server.address(5);
    s.apiFallbackIp = server.address(6);
    for (int32_t k = 0; k < KavSession::kindCount; ++k)
      destroyed_actions(k) = 0;
  }

  // A session of the test deployment that trusts the server (list option 14).
  SessionPtr makeTrusted(const char *product = "prod", const char *game = "game", uint32_t gappId = 0,
                         const char *distr = nullptr)
  {
    SessionPtr s = make(product, game, gappId, distr);
    const char *ca[] = {"*", server.caFile().c_str()};
    EXPECT_EQ(s->setListOption(14, ca, 2), 0u);
    return s;
  }

  static void logIn(KavSession &s)
  {
    KavSession::LoginState state;
    state.login = "user";
    state.token = "token";
    s.storeLogin(state);
  }

  // One server for the whole program (starting seven listeners per test
  // would cost more than the tests); SetUp resets it.
  static WebApiServer &shared_server()
  {
    static WebApiServer shared{
        {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}};
    return shared;
  }

  WebApiServer &server = shared_server();
};
