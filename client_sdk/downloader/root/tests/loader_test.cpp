// The root: settings the session starts with and those applied live, the
// project map, the statistics clock and the teardown order.
#include "swarmFixture.h"

#include <libtorrent/settings_pack.hpp>

namespace
{
LoaderPtr make_quiet_loader()
{
  // LoaderPtr's deleter calls release() instead of delete, so wrapping the root at once means it
  // is released even when a failed ASSERT leaves the test early.
  LoaderPtr root(static_cast<KavdLoader *>(createKavdLoader()));
  // Discovery and port mapping off: no traffic beyond the loopback.
  root->setNetworkScope(KavdNetworkScope{false, ""});
  // No store of other game folders under the real home folder.
  root->setStoreHome(KavPath());
  return root;
}

// Needs a session, because getSession() is null until createSession(). The pack comes back by
// value, a snapshot, so a test has to call this again after each live change.
lt::settings_pack live_settings(KavdLoader &root) { return root.getSession()->get_settings(); }
} // namespace

TEST(Loader, SessionStartsWithItsSettings)
{
  LoaderPtr root = make_quiet_loader();
  EXPECT_EQ(root->getSession(), nullptr);
  lt::session *session = root->createSession();
  ASSERT_NE(session, nullptr);
  // A second call hands back the running session, so helpers such as SwarmProject::add can call
  // createSession() without checking first.
  EXPECT_EQ(root->createSession(), session);
  lt::settings_pack s = live_settings(*root);
  EXPECT_EQ(s.get_str(lt::settings_pack::user_agent), "kavload/4.0.1.1");
  EXPECT_EQ(s.get_str(lt::settings_pack::listen_interfaces), "0.0.0.0:27032,[::]:27032");
  EXPECT_EQ(s.get_int(lt::settings_pack::max_retry_port_bind), 10);
  EXPECT_EQ(s.get_int(lt::settings_pack::alert_mask), 0x40025B);
  EXPECT_EQ(s.get_int(lt::settings_pack::connections_limit), 50);
  EXPECT_EQ(s.get_int(lt::settings_pack::file_pool_size), 20);
  EXPECT_EQ(s.get_int(lt::settings_pack::alert_queue_size), 10000);
  EXPECT_EQ(s.get_int(lt::settings_pack::allowed_enc_level), 3);
  EXPECT_EQ(s.get_int(lt::settings_pack::out_enc_policy), lt::settings_pack::pe_enabled);
  EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_dht));
  EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_upnp));
  // Compared with the library's own default, not a literal, so the check holds whichever default
  // the linked libtorrent has.
  EXPECT_EQ(s.get_bool(lt::settings_pack::allow_multiple_connections_per_ip),
    lt::default_settings().get_bool(lt::settings_pack::allow_multiple_connections_per_ip));
}

TEST(Loader, StoredOptionsReachTheNewSession)
{
  LoaderPtr root = make_quiet_loader();
  root->setListenPorts(41000, 41003);
  root->setUploadLimit(2000);
  root->setUtp(false);
  root->setForceOutgoingEncryption(true);
  // The higher bits are dropped on the way to the session: 0x102 arrives as 2, the library's
  // RC4-only level.
  root->setEncryptionLevel(0x102);
  root->setMultipleConnectionsPerIp(true);
  root->createSession();
  lt::settings_pack s = live_settings(*root);
  EXPECT_EQ(s.get_str(lt::settings_pack::listen_interfaces), "0.0.0.0:41000,[::]:41000");
  // The port range becomes a first port and a retry count: 41003 - 41000 = 3 further ports to try.
  EXPECT_EQ(s.get_int(lt::settings_pack::max_retry_port_bind), 3);
  EXPECT_EQ(s.get_int(lt::settings_pack::upload_rate_limit), 2000);
  EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_outgoing_utp));
  EXPECT_EQ(s.get_int(lt::settings_pack::out_enc_policy), lt::settings_pack::pe_forced);
  // Forcing encryption for outgoing connections leaves the incoming policy at its default; the two
  // switches are independent.
  EXPECT_EQ(s.get_int(lt::settings_pack::in_enc_policy), lt::settings_pack::pe_enabled);
  EXPECT_EQ(s.get_int(lt::settings_pack::allowed_enc_level), 2);
  EXPECT_TRUE(s.get_bool(lt::settings_pack::allow_multiple_connections_per_ip));
  // Applied live.
  root->setForceIncomingEncryption(true);
  root->setUtp(true);
  root->setMultipleConnectionsPerIp(false);
  s = live_settings(*root);
  EXPECT_FALSE(s.get_bool(lt::settings_pack::allow_multiple_connections_per_ip));
  EXPECT_EQ(s.get_int(lt::settings_pack::in_enc_policy), lt::settings_pack::pe_forced);
  EXPECT_TRUE(s.get_bool(lt::settings_pack::enable_incoming_utp));
}

TEST(Loader, SilentModeLimits)
{
  // The first two fields are the silent limits handed to the root, the last two what the session
  // and the torrent must show while silent mode is on.
  struct Case
  {
    uint32_t silentDownload;
    int32_t silentConnections;
    int connections;
    int download;
  };
  // The connection limit in force is the smaller of the usual 50 and the silent one: 80 gives 50,
  // 20 gives 20. A silent download limit of 0 leaves the ordinary 1048576 in force, while 4000
  // takes its place.
  const Case cases[] = {
    {0, 80, 50, 1048576},
    {0, 20, 20, 1048576},
    {4000, 50, 50, 4000},
  };
  SwarmPackage package(swarm_manifest());
  for (const Case &c : cases)
  {
    // Declared before the root and the project, so it is destroyed after them and is still there
    // when the release logs.
    KavdTestLog log;
    LoaderPtr root = make_quiet_loader();
    // Holds references to the root pointer and the package and resets the root in its destructor,
    // so it must be declared after both.
    SwarmProject sp(root, package);
    const lt::torrent_handle download = sp.add(*root, {});
    root->limitDownload(download, true);
    root->setDownloadLimit(1048576);
    root->setSilentModeLimits(c.silentDownload, c.silentConnections);
    root->setSilentMode(true);
    lt::settings_pack s = live_settings(*root);
    EXPECT_EQ(s.get_int(lt::settings_pack::connections_limit), c.connections) << c.silentConnections;
    EXPECT_EQ(download.download_limit(), c.download) << c.silentDownload;
    root->setSilentMode(false);
    s = live_settings(*root);
    EXPECT_EQ(s.get_int(lt::settings_pack::connections_limit), 50);
    EXPECT_EQ(download.download_limit(), 1048576);
    // Never the session's: that would throttle what seeding torrents read.
    EXPECT_EQ(s.get_int(lt::settings_pack::download_rate_limit), 0);
    // One line for the one explicit call: switching silent mode changes the torrent's limit
    // without logging this again.
    EXPECT_EQ(log.linesStartingWith("Set download limit to 1048576 (1.00 MB/sec)").size(), 1u);
    EXPECT_EQ(log.linesStartingWith("Silent mode on").size(), 1u);
    EXPECT_EQ(log.linesStartingWith("Silent mode off").size(), 1u);
  }
  // Silent before the session: the session starts with the silent limits.
  LoaderPtr root = make_quiet_loader();
  root->setSilentModeLimits(0, 7);
  root->setSilentMode(true);
  root->createSession();
  EXPECT_EQ(live_settings(*root).get_int(lt::settings_pack::connections_limit), 7);
}

// The limit is split evenly among the torrents downloading under it, live;
// one let go keeps its last share until its owner lifts it.
TEST(Loader, TheDownloadLimitIsSharedByTheDownloadingTorrents)
{
  KavpTestManifest other = swarm_manifest();
  // Same size but other bytes (seed 7 instead of 1), so the piece hashes and with them the
  // info-hash differ. A session holds one torrent per info-hash, and the split needs two.
  other.files[0].content = pattern_bytes(40000, 7);
  SwarmPackage first(swarm_manifest()), second(other);
  LoaderPtr root = make_quiet_loader();
  root->setDownloadLimit(300000);
  // Both projects share one root. The one destroyed first, b, releases it while a's callback still
  // exists; a's own reset then finds a null pointer and does nothing.
  SwarmProject a(root, first), b(root, second);
  const lt::torrent_handle ha = a.add(*root, {}), hb = b.add(*root, {});
  // The engine tells no limit as 0 or -1.
  EXPECT_LE(ha.download_limit(), 0);
  root->limitDownload(ha, true);
  EXPECT_EQ(ha.download_limit(), 300000);
  root->limitDownload(hb, true);
  // Enrolling a torrent again must not count it twice: the shares stay 300000 / 2 = 150000, not
  // 300000 / 3 = 100000.
  root->limitDownload(hb, true);
  EXPECT_EQ(ha.download_limit(), 150000);
  EXPECT_EQ(hb.download_limit(), 150000);
  // Integer division drops the odd byte: 100001 / 2 = 50000 each.
  root->setDownloadLimit(100001);
  EXPECT_EQ(ha.download_limit(), 50000);
  EXPECT_EQ(hb.download_limit(), 50000);
  root->limitDownload(hb, false);
  EXPECT_EQ(ha.download_limit(), 100001);
  EXPECT_EQ(hb.download_limit(), 50000);
  root->setDownloadLimit(0);
  EXPECT_LE(ha.download_limit(), 0);
  EXPECT_EQ(live_settings(*root).get_int(lt::settings_pack::download_rate_limit), 0);
}

TEST(Loader, SettingsStoredForTheDownload)
{
  LoaderPtr root = make_quiet_loader();
  EXPECT_EQ(root->checkPeriod(), 60u);
  root->setHttpSeedCheckPeriod(0);
  EXPECT_EQ(root->checkPeriod(), 60u);
  root->setHttpSeedCheckPeriod(12);
  EXPECT_EQ(root->checkPeriod(), 12u);
  EXPECT_EQ(root->foreignCdnTimeout(), 300);
  root->setHttpSeedBalancerSpeeds(100, 200);
  EXPECT_EQ(root->minSpeed(), 100u);
  EXPECT_EQ(root->desiredSpeed(), 200u);

  // The null entry is skipped and does not end the list, as the address after it is still taken;
  // the repeated one is kept once. Four entries leave two.
  const char *trackers[] = {"http://t1/announce", nullptr, "http://t1/announce", "http://t2/announce"};
  root->addGlobalTrackers(trackers, 4);
  // With a null array the count of 3 must be ignored, or the root would read through the null
  // pointer.
  root->addSeederTrackers(nullptr, 3);
  EXPECT_EQ(root->globalTrackers(), (std::set<std::string>{"http://t1/announce", "http://t2/announce"}));
  EXPECT_TRUE(root->seederTrackers().empty());

  root->addHttpSeed("", 3);
  root->addHttpSeed(nullptr, 3);
  root->addHttpSeed("cdn.example/a", 0);
  root->forceHttpSeed("http://forced");
  // The empty and the null address are dropped; the one added with 0 still counts, next to the
  // forced one.
  EXPECT_EQ(root->httpSeeds().size(), 2u);
  EXPECT_EQ(root->httpSeeds().pickRegular("game", "1"), "http://forced/game/1");

  root->forceAddPeer("127.0.0.1", 6000);
  root->forceAddPeer("127.0.0.1", 6000);
  root->forceAddPeer("127.0.0.1", 5000);
  root->forceAddPeer("name.invalid", 5000);
  std::vector<lt::tcp::endpoint> peers = root->forcedPeers();
  // Four calls leave two endpoints: the repeat is merged and the host name, not being a numeric
  // address, gives none. They come back ordered, so port 5000 is first although it was added last.
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].port(), 5000);
  EXPECT_EQ(peers[1].port(), 6000);
}

TEST(Loader, ProjectsByNameAndFolder)
{
  TempDir dir;
  LoaderPtr root = make_quiet_loader();
  RecordingCallback polled(true);
  RecordingCallback plain(false);
  const std::string folder = dir.path + "/Game";
  const std::string upper = dir.path + "/GAME";
  IKavrel2DownloaderProject *first = root->createProject("game", folder.c_str(), &polled);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<KavdProjectPoll *>(first), nullptr);
  // Folders are matched without regard to case, so the existing project comes back, and the
  // callback passed here does not make a new one.
  EXPECT_EQ(root->createProject("game", upper.c_str(), &plain), first);
  IKavrel2DownloaderProject *other = root->createProject("other", folder.c_str(), &plain);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(dynamic_cast<KavdProjectPoll *>(other), nullptr);

  struct Bad
  {
    const char *name;
    const char *folder;
    IKavrel2DownloaderProjectCB *cb;
  };
  // Each entry has a single bad argument among good ones, so a failure points at one check.
  for (Bad b : {Bad{nullptr, folder.c_str(), &plain}, Bad{"", folder.c_str(), &plain}, Bad{"x", nullptr, &plain},
         Bad{"x", "", &plain}, Bad{"x", folder.c_str(), nullptr}})
    EXPECT_EQ(root->createProject(b.name, b.folder, b.cb), nullptr);
  // The callbacks were declared after the root and would be destroyed before it, while its
  // projects still hold them; releasing here keeps the order right.
  root.reset();
}

TEST(Loader, StatsSecondsFromTheSessionStart)
{
  struct Case
  {
    uint32_t start;
    uint32_t later;
    // Whole seconds, rounded down: 71900 - 1000 = 70900 ms gives 70, and 999 ms gives 0. In the
    // wrapping case `later` is 70900 - 4096 = 66804, yet unsigned 32-bit subtraction still yields
    // 70900.
    uint64_t seconds;
  };
  // The last start is just before the millisecond counter wraps.
  for (Case c : {Case{1000, 71900, 70}, Case{5, 5 + 999, 0}, Case{0xFFFFF000u, 0xFFFFF000u + 70900u, 70}})
  {
    LoaderPtr root = make_quiet_loader();
    uint32_t now = c.start;
    // Set before createSession(), since the seconds count from there. The lambda refers to the
    // local `now`, which is why the root is reset before the loop body ends.
    root->setClock([&now] { return now; });
    KavdLoaderStats stats;
    EXPECT_FALSE(root->getStats(&stats));
    root->createSession();
    EXPECT_FALSE(root->getStats(nullptr));
    now = c.later;
    ASSERT_TRUE(root->getStats(&stats));
    EXPECT_EQ(stats.seconds, c.seconds) << c.start;
    EXPECT_EQ(stats.downloaded, 0);
    root.reset();
  }
}

TEST(Loader, ReleaseMidTransferStopsProjectsThenTheSession)
{
  SwarmPackage package(swarm_manifest());
  PythonSeeder seeder;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
  KavdTestLog log;
  LoaderPtr root = make_loopback_loader();
  // The rate limit keeps the transfer going when the root is released; the
  // loopback seeder is a local peer, so the limit must cover local peers.
  lt::session *session = root->createSession();
  {
    lt::settings_pack pack;
    // The three files hold 126385 bytes, over six seconds at this rate, so the first payload bytes
    // are seen long before the end.
    pack.set_int(lt::settings_pack::download_rate_limit, 20000);
    session->apply_settings(pack);
    lt::ip_filter classes;
    // The filter's value is a bit mask of peer classes; this rule puts each IPv4 address in the
    // global class alone, the one the session's rate limit governs.
    classes.add_rule(lt::make_address_v4("0.0.0.0"), lt::make_address_v4("255.255.255.255"),
      1u << static_cast<uint32_t>(lt::session::global_peer_class_id));
    session->set_peer_class_filter(classes);
  }
  {
    SwarmProject sp(root, package);
    lt::torrent_handle h = sp.add(*root, {});
    // No tracker is given, so the seeder has to be named directly.
    h.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), uint16_t(seeder.port)));
    ASSERT_TRUE(wait_until([&] { return h.status().total_payload_download > 0; }));
    EXPECT_LT(h.status().progress, 1.0f);
    // ~SwarmProject releases the root here.
  }
  EXPECT_EQ(root, nullptr);
  std::vector<std::string> lines = log.appCalls();
  // Index of the first line that begins with `text`, or -1; rfind with position 0 tests the start
  // of the line alone.
  auto at = [&](const std::string &text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(text, 0) == 0)
        return int(i);
    return -1;
  };
  // Asserted first: were this line absent, its -1 would let the order check below pass for a
  // deletion found anywhere.
  ASSERT_GE(at("Releasing LT session..."), 0);
  EXPECT_GT(at("LT session deleted"), at("Releasing LT session..."));
}
