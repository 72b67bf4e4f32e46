// The status server against real clients on 127.0.0.1: its pages and paths
// over HTTP, its WebSocket answers, the Origin rule, a stop while a frame
// waits for the main loop, and many frames while projects come and go.
#include "statWebTestSupport.h"

#include <testing/logCapture.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
KavdPeerRecord make_peer(const char *address, uint32_t port)
{
  KavdPeerRecord p{};
  strncpy(p.address, address, sizeof p.address);
  p.port = port;
  return p;
}

// A seeding download with two peers: one from a tracker and the DHT,
// choked both ways, on an outgoing TCP connection; one incoming, unchoked
// both ways, a seed of connection kind 7.
void make_seeding(RecordingSdkProject &sdk)
{
  sdk.state = KAV2_STATE_SEEDING;
  sdk.hasStats = true;
  sdk.stats.progress = 0.5f;
  sdk.stats.projectSize = 1000;
  sdk.stats.toDownload = 400;
  sdk.stats.wanted = 900;
  sdk.stats.downloaded = 500;
  sdk.stats.uploaded = 70;
  sdk.stats.peersConnected = 2;
  sdk.stats.p2pPeers = 3;
  sdk.stats.seedPeers = 1;
  sdk.stats.uploadRate = 11;
  sdk.stats.p2pDownloadRate = 22;
  sdk.stats.seedDownloadRate = 33;
  sdk.stats.eta = 44;
  sdk.stats.activeTime = 55;
  sdk.stats.finishedTime = 66;
  KavdPeerRecord a = make_peer("10.0.0.1", 6881);
  a.downloadRate = 100;
  a.uploadRate = 200;
  a.totalDownloaded = 3000;
  a.totalUploaded = 4000;
  a.fromTracker = a.fromDht = 1;
  a.weChoke = a.peerChokes = 1;
  a.outgoing = 1;
  strcpy(a.client, "Kelvarn 1.0");
  a.protocol = 0;
  a.sendQuota = 5;
  a.downloadRatePeak = 150;
  a.rtt = 25;
  KavdPeerRecord b = make_peer("10.0.0.2", 51413);
  b.downloadRate = 7;
  b.fromPex = b.fromLsd = b.fromResumeData = 1;
  b.isSeed = 1;
  b.failCount = 2;
  b.protocol = 7;
  b.sendQuota = -1;
  sdk.hasPeers = true;
  sdk.peers = {a, b};
}

const std::string SEEDING_JSON =
  "[{\"active_time\":55,\"downloaded\":500,\"eta\":44,\"finished_time\":66,\"http_download_speed\":33,"
  "\"http_peers_available\":1,\"p2p_download_speed\":22,\"p2p_peers_available\":3,\"peers\":["
  "{\"peer_client\":\"Kelvarn 1.0\",\"peer_download_rate_peak\":150,\"peer_download_speed\":100,"
  "\"peer_downloaded\":3000,\"peer_failcount\":0,\"peer_ip\":\"10.0.0.1:6881\",\"peer_protocol\":\"TCP\","
  "\"peer_round_trip_time\":25,\"peer_send_quota\":5,\"peer_source\":\"TRACKER DHT \",\"peer_state\":\"\","
  "\"peer_upload_speed\":200,\"peer_uploaded\":4000},"
  "{\"peer_client\":\"\",\"peer_download_rate_peak\":0,\"peer_download_speed\":7,\"peer_downloaded\":0,"
  "\"peer_failcount\":2,\"peer_ip\":\"10.0.0.2:51413\",\"peer_protocol\":\"\",\"peer_round_trip_time\":\"N/A\","
  "\"peer_send_quota\":-1,\"peer_source\":\"PEX LSD RESUMED \",\"peer_state\":\"UNCHOKED R-UNCHOKED INCOMING SEED \","
  "\"peer_upload_speed\":0,\"peer_uploaded\":0}],"
  "\"progress\":0.5,\"project_size\":1000,\"state\":\"Seeding\",\"to_download\":400,\"total_peers\":2,"
  "\"total_peers_used\":2,\"upload_speed\":11,\"uploaded\":70,\"wanted\":900}]";
} // namespace

TEST_F(StatWebTest, PagesComeFromTheMountsAndEveryOtherPathIs404)
{
  start(&mounts);
  ASSERT_TRUE(stat_web_server_listening());
  // The pages are copies made at start: a change of the mounts later does
  // not reach a worker thread.
  write_file(pages.file("webui.html"), "changed");
  mounts.clear();
  struct Case
  {
    const char *path;
    int status;
    std::string type, body;
  } cases[] = {
    {"/", 200, "text/html", WEBUI},
    {"/launcher-status", 200, "text/html", STATUS_PAGE},
    {"/launcher-status?any=1", 200, "text/html", STATUS_PAGE},
    {"/launcher-ui", 200, "text/plain; charset=UTF-8", "Windows only"},
    {"/?x=1", 404, "", ""},
    {"/x", 404, "", ""},
    {"/webui.html", 404, "", ""},
    {"/launcher-ui/more", 404, "", ""},
    {"/../../etc/passwd", 404, "", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.path);
    const StatWebAnswer a = stat_web_get(port, c.path);
    EXPECT_EQ(a.status, c.status);
    if (c.status != 200)
      continue;
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.length, std::to_string(c.body.size()));
    EXPECT_EQ(a.body, std::string(c.body.begin(), c.body.end()));
  }
  EXPECT_EQ(stat_web_get(port, "/launcher-ui").length, "12");
}

TEST_F(StatWebTest, ASecondStartDoesNothingUntilAStop)
{
  start(&mounts);
  const int first = port;
  port = stat_web_free_port();
  start(nullptr);
  EXPECT_EQ(stat_web_get(first, "/").body, WEBUI);
  // Nothing listens on the second port.
  const int probe = LoopbackListener::bind_loopback("127.0.0.1", port);
  EXPECT_GE(probe, 0);
  ::close(probe);
  stop_stat_web_server();
  EXPECT_FALSE(stat_web_server_listening());
  // After a stop a start listens again, here without pages.
  ErrorLogCapture log;
  start(nullptr);
  EXPECT_TRUE(log.hasLine("StatWebServer warning: FileManager was not provided"));
  EXPECT_EQ(stat_web_get(port, "/").status, 404);
  EXPECT_EQ(stat_web_get(port, "/launcher-ui").body, "Windows only");
}

TEST_F(StatWebTest, APortInUseLeavesTheServerMarkedRunning)
{
  const int fd = LoopbackListener::bind_loopback("127.0.0.1", 0);
  port = LoopbackListener::bound_port(fd);
  ErrorLogCapture log;
  start(&mounts);
  EXPECT_FALSE(stat_web_server_listening());
  ::close(fd);
  // Still "running": the next start does nothing until a stop.
  start(&mounts);
  EXPECT_FALSE(stat_web_server_listening());
  stop_stat_web_server();
  start(&mounts);
  EXPECT_TRUE(stat_web_server_listening());
}

TEST_F(StatWebTest, FramesAreAnsweredWithEveryProjectsState)
{
  start(&mounts);
  EXPECT_EQ(frames(2), std::vector<std::string>(2, "null"));
  RecordingSdkProject &checking = addProject("alpha");
  checking.state = KAV2_STATE_CHECKING;
  // Figures are not shown while checking, even when there are some.
  checking.hasStats = true;
  checking.stats.downloaded = 5;
  EXPECT_EQ(frames(1), std::vector<std::string>{"[{\"state\":\"Checking\"}]"});
  release_downloader_projects();
  make_seeding(addProject("beta"));
  EXPECT_EQ(frames(1, sameOrigin()), std::vector<std::string>{SEEDING_JSON});
}

TEST_F(StatWebTest, AForeignOriginIsRefusedAtTheHandshake)
{
  start(&mounts);
  const std::string other_port = "http://127.0.0.1:" + std::to_string(port + 1);
  for (const std::string &origin : {std::string("http://evil.example"), other_port, std::string("null"),
         "https://127.0.0.1:" + std::to_string(port)})
  {
    SCOPED_TRACE(origin);
    EXPECT_EQ(frames(1, origin), std::vector<std::string>{"REFUSED"});
  }
  EXPECT_EQ(frames(1, "http://LOCALHOST:" + std::to_string(port)), std::vector<std::string>{"REFUSED"});
  EXPECT_EQ(frames(1, sameOrigin()), std::vector<std::string>{"null"});
}

TEST_F(StatWebTest, OnlyAHostNamingThisMachineIsAnswered)
{
  start(&mounts);
  const std::string p = ":" + std::to_string(port);
  for (const std::string &host : {"127.0.0.1" + p, "localhost" + p, "[::1]" + p})
  {
    SCOPED_TRACE(host);
    const StatWebAnswer a = stat_web_get(port, "/", host);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, WEBUI);
    EXPECT_EQ(frames(1, "-", 1, host), std::vector<std::string>{"null"});
    EXPECT_EQ(frames(1, "http://" + host, 1, host), std::vector<std::string>{"null"});
  }
  // A page of another site whose name resolves to 127.0.0.1 sends its own
  // name, with its own Origin or none; another port is another server.
  for (const std::string &host : {"rebind.example" + p, "127.0.0.1:" + std::to_string(port + 1), std::string("127.0.0.1")})
  {
    SCOPED_TRACE(host);
    for (const char *path : {"/", "/launcher-status", "/launcher-ui", "/nothing"})
    {
      const StatWebAnswer a = stat_web_get(port, path, host);
      EXPECT_EQ(a.status, 421) << path;
      EXPECT_EQ(a.body, "Misdirected Request") << path;
    }
    EXPECT_EQ(frames(1, "-", 1, host), std::vector<std::string>{"STATUS 421"});
    EXPECT_EQ(frames(1, "http://" + host, 1, host), std::vector<std::string>{"STATUS 421"});
  }
}

static std::atomic<bool> stat_web_task_queued{false};

TEST_F(StatWebTest, AStopEndsAFramesWaitForTheMainLoop)
{
  start(&mounts);
  stat_web_task_queued = false;
  const main_thread_wake_t previous = set_main_thread_wake([] { stat_web_task_queued = true; });
  std::chrono::steady_clock::time_point stopped_at{};
  // The "main loop" never runs the snapshot task; it stops the server
  // once a frame has queued it and waits.
  std::vector<std::string> lines = run_stat_web_client("ws '" + wsUrl() + "' - 1", [&] {
    if (stat_web_task_queued && stopped_at == std::chrono::steady_clock::time_point{})
    {
      stop_stat_web_server();
      stopped_at = std::chrono::steady_clock::now();
    }
  });
  set_main_thread_wake(previous);
  ASSERT_NE(stopped_at, std::chrono::steady_clock::time_point{});
  // The server closed the connection without an answer; the stop did not
  // sit out the snapshot wait.
  EXPECT_EQ(lines, std::vector<std::string>{"CLOSED"});
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(STAT_WEB_SNAPSHOT_WAIT_MS));
  run_main_thread_calls();
}

TEST_F(StatWebTest, ManyFramesWhileProjectsComeAndGo)
{
  start(&mounts);
  int round = 0;
  const std::vector<std::string> lines = run_stat_web_client("ws '" + wsUrl() + "' - 40 4", [&] {
    // Between two drains of the queue the table changes.
    if (++round % 3 == 0)
      release_downloader_projects();
    else
      make_seeding(addProject(round % 2 ? "gamma" : "delta"));
    run_main_thread_calls();
  });
  ASSERT_EQ(lines.size(), 160u);
  for (const std::string &line : lines)
  {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::istringstream in(line);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << line;
    ASSERT_TRUE(v.isNull() || v.isArray()) << line;
    for (const Json::Value &p : v)
      EXPECT_EQ(p["state"].asString(), "Seeding");
  }
}
