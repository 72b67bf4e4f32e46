// The speed window and the download statistics, fed tick by tick through a
// test torrent: what reaches the sink, when, and what the windows keep.
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavdTestTorrent.h"

#include <kav/kavdDownloadStats.h>

#include <gtest/gtest.h>

namespace
{
TEST(SpeedWindow, PushAverageAndMaxima)
{
  KavdSpeedWindow w(3);
  EXPECT_EQ(w.average(), (KavdSpeedSample{0, 0}));
  EXPECT_EQ(w.maxByHttp(), (KavdSpeedSample{0, 0}));
  w.push(10, 1);
  w.push(20, 5);
  w.push(30, 5);
  w.push(40, 2); // drops {10, 1}
  EXPECT_EQ(w.count(), 3u);
  EXPECT_TRUE(w.full());
  // The samples left are 20, 30 and 40 for p2p, mean 30, and 5, 5 and 2 for HTTP, where 12 / 3
  // gives 4.
  EXPECT_EQ(w.average(), (KavdSpeedSample{30, 4}));
  // The newest two: (40 + 30) / 2 = 35, and (2 + 5) / 2 = 3 after rounding down.
  EXPECT_EQ(w.average(2), (KavdSpeedSample{35, 3}));
  // Asking for more samples than are held averages those there are, not nine with zeros added.
  EXPECT_EQ(w.average(9), (KavdSpeedSample{30, 4}));
  // Ties: the newest of the equal HTTP values wins.
  EXPECT_EQ(w.maxByHttp(), (KavdSpeedSample{30, 5}));
  EXPECT_EQ(w.maxByP2p(), (KavdSpeedSample{40, 2}));
  EXPECT_EQ(w.maxByHttp(1), (KavdSpeedSample{40, 2}));
  // Integer means.
  KavdSpeedWindow odd(2);
  odd.push(1, 1);
  odd.push(2, 2);
  EXPECT_EQ(odd.average(), (KavdSpeedSample{1, 1}));
  // A capacity of 0 is raised to 1, so the second push replaces the first sample.
  KavdSpeedWindow one(0);
  one.push(1, 1);
  one.push(2, 2);
  EXPECT_EQ(one.count(), 1u);
}

// Ties the statistics to a recording sink and a test torrent. The statistics get the address of
// sinkField, not the sink itself, so a test can connect the sink after construction. sinkField is
// declared before stats and so is constructed before it and destroyed after it.
struct StatsRig
{
  explicit StatsRig(bool withSink = true, std::set<std::string> trackers = {})
    : stats(std::move(trackers), &sinkField)
  {
    if (withSink)
      sinkField = &sink;
  }
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i)
      stats.tick(torrent);
  }

  KavdRecordingStats sink;
  std::atomic<IKavrel2DownloaderStats *> sinkField{nullptr};
  KavdDownloadStatsLt stats;
  KavdTestTorrent torrent;
};

TEST(DownloadStats, StuckBelowOneKilobytePerSecond)
{
  struct Case
  {
    uint64_t p2p, http;
    std::vector<std::string> sent;
  };
  // The rates are in bytes per second, the gauges in whole kilobytes. 1023 rounds down to 0 and
  // counts as stuck, 1024 gives 1 and doesn't. In the last case 3072 + 2048 = 5120 gives a total
  // of 5, and the host gets a gauge of its own.
  const Case cases[] = {
    {1023, 0, {"counter error error=stuck 1", "gauge download_kbs 0", "gauge download_p2p_kbs 0",
                "gauge download_http_kbs 0"}},
    {1024, 0, {"gauge download_kbs 1", "gauge download_p2p_kbs 1", "gauge download_http_kbs 0"}},
    {0, 0, {"counter error error=stuck 1", "gauge download_kbs 0", "gauge download_p2p_kbs 0",
             "gauge download_http_kbs 0"}},
    {3 * 1024, 2048, {"gauge download_kbs 5", "gauge download_p2p_kbs 3", "gauge download_http_kbs 2",
                       "gauge http_cdn 2"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.p2p) + "/" + std::to_string(c.http));
    StatsRig rig;
    if (c.http)
      rig.torrent.seeds = {"http://cdn/game/1"};
    rig.torrent.steady(c.p2p, c.http);
    // One tick short of the report. The same pattern is run again below to show that the next one
    // comes at tick 120.
    rig.ticks(59);
    EXPECT_TRUE(rig.sink.take().empty());
    rig.ticks(1);
    EXPECT_EQ(rig.sink.take(), c.sent);
    rig.ticks(59);
    EXPECT_TRUE(rig.sink.take().empty());
    rig.ticks(1);
    EXPECT_EQ(rig.sink.take(), c.sent);
  }
}

TEST(DownloadStats, WithoutSinkNothingIsSentButWindowsFill)
{
  StatsRig rig(false);
  rig.torrent.seeds = {"http://quiet/g/1", "http://busy/g/1"};
  rig.torrent.peers = {{false, "", 5000}, {true, "http://quiet/g/1", 100}, {true, "http://busy/g/1", 100}};
  rig.ticks(10);
  EXPECT_EQ(rig.stats.window.count(), 10u);
  EXPECT_EQ(rig.stats.perHost.size(), 2u);
  rig.torrent.peers = {{false, "", 5000}, {true, "http://busy/g/1", 100}};
  // These 60 samples push out the first 10, so the window of "quiet" holds nothing but zeros,
  // while "busy" still averages 100.
  rig.ticks(60);
  EXPECT_EQ(rig.stats.window.count(), 60u);
  // The silent host's window is full of zeros: pruned.
  EXPECT_EQ(rig.stats.perHost.count("quiet"), 0u);
  EXPECT_EQ(rig.stats.perHost.count("busy"), 1u);
  EXPECT_TRUE(rig.sink.take().empty());
  // A sink set later is used at once.
  rig.sinkField = &rig.sink;
  // 10 + 60 + 50 makes 120 ticks, so a report is due. It has the three torrent gauges and one for
  // "busy", which is sent although 100 bytes per second round down to 0.
  rig.ticks(50);
  EXPECT_EQ(rig.sink.take().size(), 4u);
}

TEST(DownloadStats, PauseRestartsTheMinute)
{
  StatsRig rig;
  rig.torrent.steady(4096, 0);
  rig.ticks(59);
  struct Pause
  {
    int32_t state;
    bool paused;
  };
  // Two ways of not downloading: paused in the downloading state, and checking files without a
  // pause.
  for (Pause p : {Pause{lt::torrent_status::downloading, true}, Pause{lt::torrent_status::checking_files, false}})
  {
    rig.torrent.torrentState = p.state;
    rig.torrent.isPaused = p.paused;
    rig.ticks(3);
    EXPECT_EQ(rig.stats.tickCount, 0);
    rig.torrent.torrentState = lt::torrent_status::downloading;
    rig.torrent.isPaused = false;
    // These 59 ticks start again from 0, so together with those before the pause they still don't
    // make a report.
    rig.ticks(59);
    EXPECT_TRUE(rig.sink.take().empty());
  }
  // The 60th downloading tick in a row since the last pause; 4096 / 1024 gives 4.
  rig.ticks(1);
  EXPECT_EQ(rig.sink.take().front(), "gauge download_kbs 4");
  // The windows kept their samples across the pauses.
  EXPECT_EQ(rig.stats.window.count(), 60u);
}

TEST(DownloadStats, HostsAreSummedNamedAndDropWhenSilent)
{
  StatsRig rig;
  const std::string a = "http://cdn-1.example.com:8080/base/game/1", b = "https://cdn-1.example.com/other/game/1";
  rig.torrent.seeds = {a, b, "http://slow.example/g/1"};
  // The two URLs share a host and add up to 3072, a gauge of 3. With the unmatched 4096 the total
  // is 7168, a gauge of 7. The slow host has a full window of zeros by the 60th tick and is
  // dropped before the gauges go out.
  rig.torrent.peers = {{true, a, 2048}, {true, b, 1024}, {true, "", 4096}, {true, "http://slow.example/g/1", 0}};
  rig.ticks(60);
  const std::vector<std::string> sent = rig.sink.take();
  // Unmatched web-seed traffic counts for the torrent, not for a host.
  EXPECT_EQ(sent, (std::vector<std::string>{"gauge download_kbs 7", "gauge download_p2p_kbs 0",
                    "gauge download_http_kbs 7", "gauge http_cdn_1_example_com 3"}));
  // One host goes silent: 60 samples later it has left the metrics.
  rig.torrent.peers = {{true, b, 1024}};
  rig.ticks(59);
  EXPECT_EQ(rig.stats.perHost.count("cdn-1.example.com"), 1u);
  rig.sink.take();
  rig.torrent.peers = {};
  // Tick 120 sends a report and is the first without traffic from the host. The next 59 ticks
  // complete its 60 zeros, so it is pruned at tick 179.
  rig.ticks(1);
  rig.ticks(59);
  rig.sink.take();
  rig.ticks(1);
  const std::vector<std::string> later = rig.sink.take();
  // Tick 180 sends the "stuck" counter and the three torrent gauges, with no host left to add a
  // fifth line.
  EXPECT_EQ(later.size(), 4u);
  EXPECT_EQ(std::count(later.begin(), later.end(), "gauge http_cdn_1_example_com 0"), 0);
  EXPECT_TRUE(rig.stats.perHost.empty());
}

TEST(DownloadStats, SeedingAddsTrackersOnceAndCountsMinutes)
{
  KavdTestLog log;
  StatsRig rig(true, {"http://seed-a/announce", "http://seed-b/announce"});
  rig.torrent.torrentState = lt::torrent_status::seeding;
  rig.ticks(299);
  EXPECT_TRUE(rig.torrent.trackers.empty());
  EXPECT_TRUE(rig.sink.take().empty());
  // The 300th seeding tick adds the trackers and, being a multiple of 60, also sends the first
  // "seeder" count.
  rig.ticks(1);
  EXPECT_EQ(rig.torrent.trackers, (std::vector<std::string>{"http://seed-a/announce", "http://seed-b/announce"}));
  EXPECT_EQ(log.linesStartingWith("Using seed tracker ").size(), 2u);
  EXPECT_EQ(rig.sink.take(), (std::vector<std::string>{"counter seeder 1"}));
  rig.ticks(59);
  EXPECT_TRUE(rig.sink.take().empty());
  rig.ticks(1);
  EXPECT_EQ(rig.sink.take(), (std::vector<std::string>{"counter seeder 1"}));
  // Leaving the seeding states restarts the count, trackers stay added.
  rig.torrent.torrentState = lt::torrent_status::downloading;
  rig.torrent.steady(4096, 0);
  // A single downloading tick is enough to zero the seeding count.
  rig.ticks(1);
  EXPECT_EQ(rig.stats.seedingTicks(), 0u);
  // The finished state counts as seeding too, and again needs 300 ticks before the next "seeder"
  // count.
  rig.torrent.torrentState = lt::torrent_status::finished;
  rig.ticks(299);
  EXPECT_TRUE(rig.sink.take().empty());
  rig.ticks(1);
  EXPECT_EQ(rig.sink.take(), (std::vector<std::string>{"counter seeder 1"}));
  // Passing the 300th tick a second time must not add the two trackers again.
  EXPECT_EQ(rig.torrent.trackers.size(), 2u);
  // A seeding torrent sends no download metrics.
  EXPECT_EQ(rig.stats.tickCount, 0);
}

TEST(DownloadStats, CounterTagsAndMetricHosts)
{
  StatsRig rig;
  rig.stats.counter("error", "error", "finish");
  rig.stats.counter("plain");
  rig.stats.gaugeIncrement("g", -3);
  EXPECT_EQ(rig.sink.take(), (std::vector<std::string>{"counter error error=finish 1", "counter plain 1", "gauge g -3"}));
  // Scheme, port and path are left out, and both dots and dashes of the host become underscores.
  EXPECT_EQ(KavdDownloadStats::metricUrlHost("https://a-b.c.d:81/x-y.z"), "a_b_c_d");
  // 2^50 / 1024 is 2^40, too large for an int32_t, so the gauge value stops at the maximum.
  EXPECT_EQ(KavdDownloadStats::kbs(uint64_t(1) << 50), INT32_MAX);
}
} // namespace
