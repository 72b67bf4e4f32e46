// The web-seed balancer fed tick by tick through a test torrent: when
// high-band seeds turn on, rotate and drop, how regular seeds grow to 8 and
// the slowest is removed and demoted, and what it leaves alone.
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavdTestTorrent.h"

#include <kav/kavEncoding.h>
#include <kav/kavdLoader.h>
#include <kav/kavdPeerBalancer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{
using Balancer = KavdProject::Download::PeerBalancer;

// Formats as the balancer does, so expected log lines are built from plain numbers.
std::string speed(uint64_t v)
{
  return kav_format_size(int64_t(v), "GB/s", "MB/s", "KB/s", "B/s");
}

// Member order matters: the balancer is declared after the list and the statistics it points to,
// so it is built after them and destroyed before them.
struct BalancerRig
{
  explicit BalancerRig(Balancer::Settings settings) : balancer("game", "1", &seeds, settings, &stats)
  {
    // The statistics hold the address of this field, not its value, so setting it after they are
    // built still works.
    sinkField = &sink;
  }
  // `n` ticks; before each, the connections come from `feed` (when set).
  void ticks(int n)
  {
    for (int i = 0; i < n; ++i)
    {
      // With no feed, the connections a test has put in the torrent stay as they are from tick to
      // tick.
      if (feed)
        feed(torrent);
      balancer.tick(torrent);
    }
  }
  // The start's own picks, as the download adds them.
  void startWith(int regular)
  {
    // Picking through the list marks these seeds as taken, so the balancer will not pick them a
    // second time.
    for (int i = 0; i < regular; ++i)
      torrent.seeds.insert(seeds.pickRegular("game", "1"));
  }

  KavdHttpSeeds seeds;
  KavdRecordingStats sink;
  std::atomic<IKavrel2DownloaderStats *> sinkField{nullptr};
  KavdDownloadStats stats{&sinkField};
  KavdTestTorrent torrent;
  Balancer balancer;
  std::function<void(KavdTestTorrent &)> feed;
};

// The default check period of 60 equals the window and so switches the early check off. The
// time-out comes last here but before the check period in Settings.
Balancer::Settings settings(uint64_t minimal, uint64_t desired, uint64_t checkPeriod = 60, uint64_t timeout = 300)
{
  return Balancer::Settings{minimal, desired, timeout, checkPeriod};
}

// Timeline: below is set at tick 60, the high band comes on at 360, below clears at 420, and the
// seed is dropped at 660, which is 300 ticks after it was picked.
TEST(PeerBalancer, SlowDownloadTurnsHighbandOnAfterTheTimeoutThenDropsIt)
{
  KavdTestLog log;
  BalancerRig rig(settings(1000000, 0));
  rig.seeds.addHighband("http://hb.example/");
  rig.feed = [](KavdTestTorrent &t) { t.steady(800000, 0); };
  // One tick short of a minute, so no average has been judged yet.
  rig.ticks(59);
  EXPECT_FALSE(rig.balancer.isBelow());
  rig.ticks(1);
  EXPECT_TRUE(rig.balancer.isBelow());
  EXPECT_EQ(log.linesStartingWith("Avg speed: ").back(),
    "Avg speed: p2p: " + speed(800000) + "; http: 0B/s; total: " + speed(800000) + ". Desired speed: n/a");
  // Up to tick 359, where 299 slow ticks have been counted, one short of the time-out.
  rig.ticks(299);
  EXPECT_FALSE(rig.balancer.isHighbandOn());
  EXPECT_TRUE(rig.torrent.added.empty());
  rig.ticks(1);
  ASSERT_TRUE(rig.balancer.isHighbandOn());
  EXPECT_EQ(rig.balancer.ticksBelow(), 300u);
  EXPECT_EQ(log.linesStartingWith("Couldn't reach average ").back(),
    "Couldn't reach average " + speed(1000000) + " and turned on highband HTTP seed");
  // Picked and added on the same tick.
  EXPECT_EQ(rig.torrent.added, (std::vector<std::string>{"http://hb.example/game/1"}));
  EXPECT_EQ(rig.balancer.highband(), "http://hb.example/game/1");
  EXPECT_TRUE(rig.seeds.inUse(0));
  EXPECT_EQ(log.linesStartingWith("Current highband HTTP seed changed from  to http://hb.example/game/1").size(), 1u);

  // Recovered: below clears at the next minute, the high-band seed goes at
  // the next 300-tick step.
  rig.feed = [](KavdTestTorrent &t) { t.steady(1200000, 0); };
  rig.ticks(60);
  EXPECT_FALSE(rig.balancer.isBelow());
  EXPECT_EQ(rig.balancer.ticksBelow(), 0u);
  EXPECT_TRUE(rig.balancer.isHighbandOn());
  // Up to tick 659. The download has recovered, but the high band is looked at only on every 300th
  // tick since it came on.
  rig.ticks(239);
  EXPECT_TRUE(rig.balancer.isHighbandOn());
  rig.ticks(1);
  EXPECT_FALSE(rig.balancer.isHighbandOn());
  EXPECT_EQ(rig.torrent.removed, (std::vector<std::string>{"http://hb.example/game/1"}));
  EXPECT_EQ(log.linesStartingWith("Highband HTTP seed http://hb.example/game/1 removed").size(), 1u);
  EXPECT_FALSE(rig.seeds.inUse(0));
  EXPECT_TRUE(rig.balancer.highband().empty());
}

// Each case runs two full minutes at steady speeds, so the second average holds nothing of the
// first.
TEST(PeerBalancer, BelowHoldsUntilTheDesiredSpeed)
{
  struct Case
  {
    uint64_t first, second;
    bool below;
    // Counting starts on the tick after below is set: ticks 61 to 120 give 60, and the minute step
    // at 120 puts it back to 0 if below clears there.
    uint32_t belowTicks;
  };
  // minimal 1000000, desired 2000000.
  const Case cases[] = {
    {800000, 1500000, true, 60},  // between the two while below: stays below
    {800000, 2000000, false, 0},  // at the desired speed: clears
    {800000, 999999, true, 60},
    {1000000, 1000000, true, 60}, // at the minimal speed counts as below
    {1000001, 1999999, false, 0}, // never below: not below either
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    KavdTestLog log;
    BalancerRig rig(settings(1000000, 2000000));
    rig.feed = [&](KavdTestTorrent &t) { t.steady(c.first, 0); };
    rig.ticks(60);
    rig.feed = [&](KavdTestTorrent &t) { t.steady(c.second, 0); };
    rig.ticks(60);
    EXPECT_EQ(rig.balancer.isBelow(), c.below);
    EXPECT_EQ(rig.balancer.ticksBelow(), c.belowTicks);
  }
}

// The bounds lie on both sides of the minimal speed: a peak of exactly 1000000 still counts as
// below, one byte more does not.
TEST(PeerBalancer, EarlyCheckAgainstTheMinimalSpeed)
{
  struct Case
  {
    uint64_t checkPeriod;
    uint64_t peak;
    const char *line; // null: no early check
    bool on;
  };
  const Case cases[] = {
    {10, 900000, "less than minimal", true},
    {10, 1000000, "less than minimal", true},
    {10, 1000001, "more than minimal", false},
    {60, 900000, nullptr, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.checkPeriod) + " " + std::to_string(c.peak));
    KavdTestLog log;
    BalancerRig rig(settings(1000000, 0, c.checkPeriod));
    rig.seeds.addHighband("http://hb/");
    int tick = 0;
    // One peak second (half p2p, half HTTP) among slower ones.
    rig.torrent.seeds = {"http://cdn/game/1"};
    rig.feed = [&](KavdTestTorrent &t) {
      // The peak lasts one tick. In the 1000001 case the ten ticks average only about 100900, so
      // passing the check shows that the peak second is what counts.
      const bool peak = ++tick == 3;
      // The second half is taken by subtraction so that an odd peak loses no byte: 1000001 gives
      // 500000 p2p and 500001 HTTP.
      t.steady(peak ? c.peak / 2 : 1000, peak ? c.peak - c.peak / 2 : 0);
    };
    rig.ticks(int(c.checkPeriod));
    const std::vector<std::string> lines = log.linesStartingWith("After ");
    if (!c.line)
    {
      // A period as long as the window gets no early check, so no such line is logged.
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "After " + std::to_string(c.checkPeriod) + " sec downloading max p2p: " + speed(c.peak / 2) +
      "; http: " + speed(c.peak - c.peak / 2) + "; total: " + speed(c.peak) + " that is " + c.line + " " +
      speed(1000000));
    EXPECT_EQ(rig.balancer.isHighbandOn(), c.on);
    EXPECT_EQ(rig.balancer.isBelow(), c.on);
    EXPECT_EQ(log.linesStartingWith("Turned on highband HTTP seed usage").size(), c.on ? 1u : 0u);
    // Turned on at the check: the high-band seed comes on that tick.
    EXPECT_EQ(rig.torrent.added.size(), c.on ? 1u : 0u);
  }
}

// Rate of a seed URL: its host's number in thousands of bytes per second.
uint64_t rate_of(const std::string &url)
{
  const size_t at = url.find("://s-") + 5;
  return uint64_t(std::stoi(url.substr(at))) * 1000;
}

// Minutes one to four each add a seed, from 4 to 8. The fifth finds the cap reached and swaps the
// slowest for a new one.
TEST(PeerBalancer, RegularSeedsGrowToEightThenTheSlowestIsRemovedAndDemoted)
{
  KavdTestLog log;
  // A minimal speed of 0 keeps the high band out of it. All twelve seeds together give 78000 bytes
  // per second, far from the desired speed, so the balancer keeps asking for more.
  BalancerRig rig(settings(0, 100000000));
  for (int i = 1; i <= 12; ++i)
    rig.seeds.addWeighted("http://s-" + std::to_string(i) + ".cdn.example/", 1);
  rig.startWith(4);
  rig.feed = [](KavdTestTorrent &t) {
    t.peers.clear();
    // Built anew from the torrent's current seeds, so a seed added at one minute step has a
    // connection from the next tick on.
    for (const std::string &url : t.seeds)
      t.peers.push_back(KavdConnection{true, url, rate_of(url)});
  };
  for (size_t minute = 1; minute <= 4; ++minute)
  {
    rig.ticks(60);
    EXPECT_EQ(rig.torrent.seeds.size(), 4 + minute);
  }
  EXPECT_TRUE(rig.torrent.removed.empty());
  // Nothing has been removed so far, so these lines are the four additions.
  EXPECT_EQ(log.linesStartingWith("HTTP seed ").size(), 4u);
  // Worked out from the torrent itself, because which seeds were picked is up to the list.
  std::string slowest = *rig.torrent.seeds.begin();
  for (const std::string &url : rig.torrent.seeds)
    if (rate_of(url) < rate_of(slowest))
      slowest = url;
  rig.ticks(60);
  ASSERT_EQ(rig.torrent.removed, (std::vector<std::string>{slowest}));
  // Still 8, as the free place was filled in the same minute step.
  EXPECT_EQ(rig.torrent.seeds.size(), 8u);
  EXPECT_EQ(log.linesStartingWith("Slowest HTTP seed ").back(),
    "Slowest HTTP seed " + slowest + " with average speed " + speed(rate_of(slowest)));
  EXPECT_EQ(log.linesStartingWith("HTTP seed " + slowest + " removed").size(), 1u);
  // Demoted behind every group (1 + highest 1) and free again.
  const uint32_t index = uint32_t(rate_of(slowest) / 1000 - 1);
  // Hosts are numbered from 1 and the list from 0, so s-3, at a rate of 3000, has index 2.
  EXPECT_EQ(rig.seeds.groupOf(index), 2);
  EXPECT_FALSE(rig.seeds.inUse(index));
  const std::string host = slowest.substr(7, slowest.find('/', 7) - 7);
  std::string metric = "gauge slowest_" + host + " " + std::to_string(rate_of(slowest) / 1024);
  std::replace(metric.begin(), metric.end(), '.', '_');
  // The host starts at 14, after "gauge slowest_". For s-3 the whole line becomes "gauge
  // slowest_s_3_cdn_example 2", as 3000 / 1024 is 2 in whole numbers.
  std::replace(metric.begin() + 14, metric.end(), '-', '_');
  EXPECT_EQ(rig.sink.take(), (std::vector<std::string>{metric}));

  // At the desired speed the slowest goes each minute and none comes.
  rig.balancer = Balancer("game", "1", &rig.seeds, settings(0, 1000), &rig.stats);
  // The new balancer starts with empty windows and a tick count of 0, so its first minute step
  // comes after these 60 ticks. The list and the torrent carry over.
  rig.ticks(60);
  EXPECT_EQ(rig.torrent.seeds.size(), 7u);
  EXPECT_EQ(rig.torrent.removed.size(), 2u);
}

// The download is slow throughout and two of the ten seeds are free, so only the missing desired
// speed holds the balancer back.
TEST(PeerBalancer, NoDesiredSpeedLeavesRegularSeedsAlone)
{
  KavdTestLog log;
  BalancerRig rig(settings(1000000, 0));
  for (int i = 1; i <= 10; ++i)
    rig.seeds.addWeighted("http://s-" + std::to_string(i) + ".cdn.example/", 1);
  rig.startWith(8);
  rig.feed = [](KavdTestTorrent &t) { t.steady(1000, 10); };
  // Long enough to pass the time-out at tick 360. The high band comes on there, but the list has
  // no such seed, so nothing is added.
  rig.ticks(600);
  EXPECT_TRUE(rig.torrent.added.empty());
  EXPECT_TRUE(rig.torrent.removed.empty());
  EXPECT_TRUE(log.linesStartingWith("Slowest HTTP seed ").empty());
}

// The only high-band seed is already taken by the start, so the balancer turns the high band on
// but has no seed of its own to rotate or drop.
TEST(PeerBalancer, StartHighbandSeedIsNeverRotatedOrDropped)
{
  KavdTestLog log;
  BalancerRig rig(settings(1000000, 5000000, 10));
  rig.seeds.addHighband("http://hb.example/");
  const std::string start = rig.seeds.pickHighband("game", "1");
  rig.torrent.seeds.insert(start);
  rig.feed = [](KavdTestTorrent &t) { t.steady(1000, 2000); };
  // The early check at tick 10 sees 3000 bytes per second, well under the minimal speed.
  rig.ticks(10);
  ASSERT_TRUE(rig.balancer.isHighbandOn());
  EXPECT_TRUE(rig.balancer.highband().empty());
  // Takes in the high-band steps at ticks 310 and 610, both of which find no free seed.
  rig.ticks(600);
  // Recovered past desired, then the drop at the next 300-tick step.
  rig.feed = [](KavdTestTorrent &t) { t.steady(6000000, 2000); };
  // The high band goes off at tick 910, the first such step after below has cleared.
  rig.ticks(600);
  EXPECT_FALSE(rig.balancer.isHighbandOn());
  // The minute steps above the desired speed remove nothing either, since a high-band seed is not
  // a candidate for the slowest.
  EXPECT_TRUE(rig.torrent.removed.empty());
  EXPECT_TRUE(rig.torrent.seeds.count(start));
  EXPECT_TRUE(rig.seeds.inUse(0));
  // Never measured as a regular seed either.
  EXPECT_TRUE(rig.balancer.seedWindows().empty());
}

TEST(PeerBalancer, SeedWithoutConnectionKeepsItsLastSample)
{
  KavdTestLog log;
  BalancerRig rig(settings(0, 1000));
  rig.seeds.addWeighted("http://a.example/", 1);
  rig.seeds.addWeighted("http://b.example/", 1);
  rig.torrent.seeds = {"http://a.example/game/1", "http://b.example/game/1"};
  // One sample each, so that b has a rate on record before its connection goes.
  rig.torrent.peers = {{true, "http://a.example/game/1", 5000}, {true, "http://b.example/game/1", 100}};
  rig.ticks(1);
  // There is no feed in this test, so these connections stay for all the ticks that follow. The
  // p2p peer has no address and gets no seed window.
  rig.torrent.peers = {{true, "http://a.example/game/1", 5000}, {false, "", 9000}};
  rig.ticks(58);
  ASSERT_EQ(rig.balancer.seedWindows().count("http://b.example/game/1"), 1u);
  EXPECT_EQ(rig.balancer.seedWindows().at("http://b.example/game/1").average().http, 100u);
  EXPECT_TRUE(rig.torrent.removed.empty());
  // Tick 60: the average is far above the desired 1000, so the slowest goes, and b's old 100 is
  // lower than a's 5000.
  rig.ticks(1);
  EXPECT_EQ(rig.torrent.removed, (std::vector<std::string>{"http://b.example/game/1"}));
  EXPECT_EQ(log.linesStartingWith("Slowest HTTP seed ").back(),
    "Slowest HTTP seed http://b.example/game/1 with average speed 100B/s");
  // The window goes with the seed, or b would be named the slowest again a minute later.
  EXPECT_EQ(rig.balancer.seedWindows().count("http://b.example/game/1"), 0u);
}

// A tick outside downloading returns before it counts or samples anything, so time spent checking,
// seeding or paused does not bring a time-out closer.
TEST(PeerBalancer, NothingCountsWhileNotDownloading)
{
  BalancerRig rig(settings(1000000, 0));
  rig.feed = [](KavdTestTorrent &t) { t.steady(10, 0); };
  for (int32_t state : {int32_t(lt::torrent_status::checking_files), int32_t(lt::torrent_status::seeding)})
  {
    rig.torrent.torrentState = state;
    // Two minutes' worth, enough for below to be set if these ticks counted.
    rig.ticks(120);
  }
  rig.torrent.torrentState = lt::torrent_status::downloading;
  // The state says downloading here, so the pause alone has to stop the count.
  rig.torrent.isPaused = true;
  rig.ticks(120);
  EXPECT_EQ(rig.balancer.ticks(), 0u);
  EXPECT_FALSE(rig.balancer.isBelow());
}

// A download limit caps both speeds, as the balancer could otherwise wait for a speed the limit
// rules out: 3000 lowers only the desired 5000, 500 lowers both. A limit of 0 means none, and a
// speed of 0 stays 0, so it remains switched off.
TEST(PeerBalancer, SettingsFromTheRoot)
{
  struct Case
  {
    uint32_t minimal, desired, limit;
    uint64_t wantMinimal, wantDesired;
  };
  for (const Case &c : {Case{1000, 5000, 0, 1000, 5000}, Case{1000, 5000, 3000, 1000, 3000},
                        Case{1000, 5000, 500, 500, 500}, Case{0, 0, 500, 0, 0}})
  {
    KavdLoader *root = static_cast<KavdLoader *>(createKavdLoader());
    root->setHttpSeedBalancerSpeeds(c.minimal, c.desired);
    root->setDownloadLimit(c.limit);
    root->setHttpSeedCheckPeriod(15);
    const Balancer::Settings s = KavdDownloadExtensions::balancerSettings(*root);
    EXPECT_EQ(s.minimal, c.wantMinimal) << c.limit;
    EXPECT_EQ(s.desired, c.wantDesired) << c.limit;
    EXPECT_EQ(s.checkPeriod, 15u);
    // Not set by this test, so this is the root's default.
    EXPECT_EQ(s.foreignCdnTimeout, 300u);
    // The checks above don't end the test when they fail, so the root is released in every case.
    root->release();
  }
}
} // namespace
