// The manifest master's failover GET against servers on 127.0.0.1: the
// order of targets, the pinned fallback address over HTTPS, a stop, an
// accepted and a refused answer, and exactly one deletion each time.
#include <launcher/kavpmasterFailbackCb.h>

#include <kav/kavHttpManager.h>

#include <testing/logCapture.h>
#include <testing/testDir.h>
#include <testing/tlsServer.h>
#include <testing/waitUntil.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <utility>

namespace
{
// Nothing listens there (the servers bind 127.0.0.1 or 127.0.0.5): each
// attempt is refused at once.
const std::string DEAD_FIRST = "127.0.0.4";
const std::string DEAD_A = "127.0.0.2";
const std::string DEAD_B = "127.0.0.3";

// What the subclass heard; outlives the object, which deletes itself.
struct Heard
{
  std::mutex lock;
  std::vector<std::string> starts;
  std::vector<std::pair<std::string, int32_t>> finalErrors;
  std::vector<std::string> results;
  int judged = 0;
  int deletions = 0;
  KavEvent gone;

  template <typename T> T read(const T &field)
  {
    std::lock_guard<std::mutex> g(lock);
    return field;
  }
};

class RecordingFailback final : public KavpmasterFailbackCb
{
public:
  RecordingFailback(Heard &h, const std::string &url, const std::vector<std::string> &hosts,
    const std::string &address, const std::string &accepted, KavEvent *cancel = nullptr)
      : KavpmasterFailbackCb(url, {{"item", "launcher"}}, hosts, address, cancel), heard(h), acceptedBody(accepted)
  {
  }
  bool onStart(const std::string &url) override
  {
    {
      std::lock_guard<std::mutex> g(heard.lock);
      heard.starts.push_back(url);
    }
    const bool go = KavpmasterFailbackCb::onStart(url);
    // The caller cancels while the first request is under way.
    if (cancelAfterFirstStart)
      std::exchange(cancelAfterFirstStart, nullptr)->set();
    return go;
  }
  KavEvent *cancelAfterFirstStart = nullptr;
  void onFinalError(const std::string &url, int32_t code) override
  {
    std::lock_guard<std::mutex> g(heard.lock);
    heard.finalErrors.emplace_back(url, code);
  }
  bool acceptResult(const std::vector<uint8_t> &body) override
  {
    std::lock_guard<std::mutex> g(heard.lock);
    heard.judged++;
    return std::string(body.begin(), body.end()) == acceptedBody;
  }
  void onResult(const std::vector<uint8_t> &body) override
  {
    std::lock_guard<std::mutex> g(heard.lock);
    heard.results.emplace_back(body.begin(), body.end());
  }

private:
  ~RecordingFailback() override
  {
    {
      std::lock_guard<std::mutex> g(heard.lock);
      heard.deletions++;
    }
    heard.gone.set();
  }
  Heard &heard;
  std::string acceptedBody;
};

std::string at(const std::string &host, int port, const std::string &scheme = "http")
{
  return scheme + "://" + host + ":" + std::to_string(port) + "/version";
}

class PmasterFailback : public ::testing::Test
{
protected:
  void SetUp() override
  {
    KavHttpManager::release();
    kavpmaster_failback_settings() = {3, 20};
  }
  void TearDown() override
  {
    KavHttpManager::release();
    kavpmaster_failback_settings() = {};
  }

  // Sends and waits for the deletion; then every request thread is ended,
  // so a request still holding the object would have shown itself.
  void run(RecordingFailback *cb)
  {
    cb->send();
    ASSERT_TRUE(heard.gone.wait(20000));
    KavHttpManager::release();
    EXPECT_EQ(heard.read(heard.deletions), 1);
  }

  Heard heard;
};
} // namespace

TEST_F(PmasterFailback, HostsInOrderThenOneFinalError)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "unused"); });
  const int port = server.port();
  ErrorLogCapture log;
  run(new RecordingFailback(heard, at(DEAD_FIRST, port), {DEAD_A, DEAD_B}, "", "good"));
  EXPECT_EQ(heard.read(heard.starts),
    (std::vector<std::string>{at(DEAD_FIRST, port), at(DEAD_A, port), at(DEAD_B, port)}));
  const auto finals = heard.read(heard.finalErrors);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].first, at(DEAD_B, port));
  EXPECT_EQ(finals[0].second, 7); // could not connect
  EXPECT_EQ(log.texts("Couldn't work with %s, doing failback call").size(), 2u);
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(PmasterFailback, NoHostsAndNoAddressRepeatOnceWithAnEmptyHost)
{
  run(new RecordingFailback(heard, at(DEAD_FIRST, 9), {}, "", "good"));
  EXPECT_EQ(heard.read(heard.starts), (std::vector<std::string>{at(DEAD_FIRST, 9), "http://:9/version"}));
  EXPECT_EQ(heard.read(heard.finalErrors).size(), 1u);
}

TEST_F(PmasterFailback, TheAddressIsTriedLastUnderTheFirstHostNameWithTlsChecked)
{
  TempDir dir;
  const std::string ca = dir.file("ca.pem");
  std::ofstream(ca) << TestPki::get().caCert;
  KavHttpManager::instance()->caFiles.set({{"localhost", KavPath(ca)}, {"*", KavPath(ca)}});
  TlsServer server([](const SeenRequest &r) { return http_answer(200, r.target.find("item=launcher") != std::string::npos ? "good" : "x"); },
    false, "127.0.0.5");
  const int port = server.port();
  // localhost has no listener on this port; the address does.
  const std::string first = at("localhost", port, "https");
  run(new RecordingFailback(heard, first, {DEAD_A, DEAD_B}, "127.0.0.5", "good"));
  EXPECT_EQ(heard.read(heard.starts),
    (std::vector<std::string>{first, at(DEAD_A, port, "https"), at(DEAD_B, port, "https"), first}));
  EXPECT_EQ(heard.read(heard.results), std::vector<std::string>{"good"});
  EXPECT_TRUE(heard.read(heard.finalErrors).empty());
  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].serverName, "localhost");
  EXPECT_EQ(seen[0].header("Host"), "localhost:" + std::to_string(port));
  EXPECT_EQ(seen[0].target, "/version?item=launcher");
}

TEST_F(PmasterFailback, AnAddressWhoseCertificateDoesNotNameTheHostFails)
{
  TempDir dir;
  const std::string ca = dir.file("ca.pem");
  std::ofstream(ca) << TestPki::get().caCert;
  KavHttpManager::instance()->caFiles.set({{"*", KavPath(ca)}});
  TlsServer server([](const SeenRequest &) { return http_answer(200, "good"); }, false, "127.0.0.5");
  // The test certificate names localhost and 127.0.0.x, not this host.
  const std::string first = "https://kelvarn.invalid:" + std::to_string(server.port()) + "/version";
  run(new RecordingFailback(heard, first, {}, "127.0.0.5", "good"));
  // The first URL, then the address as often as the bound allows.
  EXPECT_EQ(heard.read(heard.starts), (std::vector<std::string>{first, first, first, first}));
  EXPECT_TRUE(heard.read(heard.results).empty());
  const auto finals = heard.read(heard.finalErrors);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].second, 60); // peer certificate not accepted
}

TEST_F(PmasterFailback, AnAcceptedAnswerFromTheSecondHostReachesOnResultOnce)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "good"); });
  const int port = server.port();
  run(new RecordingFailback(heard, at(DEAD_FIRST, port), {DEAD_A, "127.0.0.1"}, "127.0.0.5", "good"));
  EXPECT_EQ(heard.read(heard.starts).size(), 3u);
  EXPECT_EQ(heard.read(heard.results), std::vector<std::string>{"good"});
  EXPECT_EQ(heard.read(heard.judged), 1);
  EXPECT_TRUE(heard.read(heard.finalErrors).empty());
}

TEST_F(PmasterFailback, AnswersRefusedEverywhereEndInOneFinalError)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "bad"); });
  const int port = server.port();
  run(new RecordingFailback(heard, at("127.0.0.1", port), {"localhost", "127.0.0.1"}, "127.0.0.1", "good"));
  EXPECT_EQ(heard.read(heard.judged), 6);
  EXPECT_EQ(server.connections(), 6u);
  EXPECT_TRUE(heard.read(heard.results).empty());
  const auto finals = heard.read(heard.finalErrors);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].second, KAV_HTTP_ERR_REFUSED);
}

TEST_F(PmasterFailback, AStopEndsItAtOnceWhateverHostsRemain)
{
  LoopbackServer server([](int fd, const SeenRequest &) {
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
    wait_for_close(fd);
  });
  RecordingFailback *cb = new RecordingFailback(heard, server.url("/stall"), {"localhost", DEAD_A}, "", "good");
  cb->send();
  // The request has reached the server: stop every request.
  ASSERT_TRUE(wait_until([&] { return server.connections() != 0; }));
  ASSERT_EQ(server.connections(), 1u);
  KavHttpManager::instance()->stopAll();
  ASSERT_TRUE(heard.gone.wait(20000));
  EXPECT_EQ(heard.read(heard.starts).size(), 1u);
  const auto finals = heard.read(heard.finalErrors);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].second, KAV_HTTP_ERR_ABORTED);
  EXPECT_EQ(heard.read(heard.deletions), 1);
}

TEST_F(PmasterFailback, ACancelSkipsTheNextTargetsSilently)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "good"); });
  KavEvent cancel;
  auto *cb = new RecordingFailback(heard, at(DEAD_FIRST, server.port()), {"127.0.0.1"}, "", "good", &cancel);
  cb->cancelAfterFirstStart = &cancel;
  run(cb);
  // The failover to the live host is skipped at its start: nothing more is
  // heard and nothing reaches the server.
  EXPECT_EQ(heard.read(heard.starts).size(), 2u);
  EXPECT_TRUE(heard.read(heard.finalErrors).empty());
  EXPECT_TRUE(heard.read(heard.results).empty());
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(PmasterFailback, ManyOverlappingFailoversDeleteEachObjectOnce)
{
  LoopbackServer server([](int fd, const SeenRequest &) { answer(fd, 200, "bad"); });
  std::vector<std::unique_ptr<Heard>> all;
  for (int i = 0; i < 20; i++)
  {
    all.push_back(std::make_unique<Heard>());
    (new RecordingFailback(*all.back(), server.url("/v"), {"localhost", "127.0.0.1"}, "", "good"))->send();
  }
  for (auto &h : all)
  {
    ASSERT_TRUE(h->gone.wait(20000));
    EXPECT_EQ(h->read(h->judged), 3);
    EXPECT_EQ(h->read(h->finalErrors).size(), 1u);
  }
  // Each object was deleted once, by the request that ended last (a second
  // deletion would be a double free, which the sanitizer build reports).
  for (auto &h : all)
    EXPECT_EQ(h->read(h->deletions), 1);
}

TEST_F(PmasterFailback, TheAddressIsTriedAtMostTheBoundWithGrowingPauses)
{
  kavpmaster_failback_settings() = {4, 60};
  // The numeric address is reached under the first URL (pinned).
  const uint32_t started = kav_monotonic_ms();
  run(new RecordingFailback(heard, at(DEAD_FIRST, 9), {DEAD_A}, DEAD_B, "good"));
  const uint32_t took = kav_monotonic_ms() - started;
  EXPECT_EQ(heard.read(heard.starts),
    (std::vector<std::string>{at(DEAD_FIRST, 9), at(DEAD_A, 9), at(DEAD_FIRST, 9), at(DEAD_FIRST, 9),
      at(DEAD_FIRST, 9), at(DEAD_FIRST, 9)}));
  EXPECT_EQ(heard.read(heard.finalErrors).size(), 1u);
  // Pauses of 60, 120 and 180 ms before the three repeats.
  EXPECT_GE(took, 360u);
}

TEST_F(PmasterFailback, AStopEndsThePauseBeforeTheNextAddressAttempt)
{
  kavpmaster_failback_settings() = {3, 60000};
  KavEvent cancel;
  ErrorLogCapture log;
  const uint32_t started = kav_monotonic_ms();
  auto *cb = new RecordingFailback(heard, at(DEAD_FIRST, 9), {}, DEAD_B, "good", &cancel);
  cb->send();
  // The second attempt failed too: the failover is in its pause.
  ASSERT_TRUE(wait_until([&] { return log.texts("Couldn't work with %s, doing failback call").size() == 2; }));
  cancel.set();
  ASSERT_TRUE(heard.gone.wait(20000));
  EXPECT_LT(kav_monotonic_ms() - started, 30000u);
  // The address is pinned under the first URL.
  EXPECT_EQ(heard.read(heard.starts), (std::vector<std::string>{at(DEAD_FIRST, 9), at(DEAD_FIRST, 9)}));
  EXPECT_TRUE(heard.read(heard.finalErrors).empty());
  EXPECT_EQ(heard.read(heard.deletions), 1);
}
