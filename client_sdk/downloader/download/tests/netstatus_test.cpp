// The network-status record and the peer records built from what the engine
// reports (its status and peer structs, filled by hand here).
#include "../../project/tests/projectFixture.h"

#include <kav/kavdDownload.h>
#include <kav/kavdNetStatus.h>

#include <cstring>

namespace
{
// Checks the numbers shown for a running download, with hand-filled engine structs in place of a
// live session. Connection lists and running byte totals go into a rate meter as timed samples.
// The meter splits the bytes between peers and web or HTTP seeds, and the net-status record
// combines its rates with the torrent status to give eta and progress. A meter needs two samples
// far enough apart before it has a rate, so the tests feed samples in time order and read the
// rates afterwards. The peer records are filled from single connections, with texts cut to their
// fixed-size fields.
lt::peer_info peer(lt::connection_type_t type, int down, int up, int port = 6881)
{
  lt::peer_info p{};
  p.connection_type = type;
  p.payload_down_speed = down;
  p.payload_up_speed = up;
  p.ip = lt::tcp::endpoint(lt::make_address("127.0.0.1"), uint16_t(port));
  return p;
}

// A torrent in the downloading state with done of wanted bytes complete. Payload counters, flags
// and active time stay at their defaults, so a test that needs them sets them itself.
lt::torrent_status downloading(int64_t wanted, int64_t done)
{
  lt::torrent_status s;
  s.state = lt::torrent_status::downloading;
  s.total_wanted = wanted;
  s.total_wanted_done = done;
  return s;
}

TEST(NetStatusRecord, CountsMeasuredRatesAndEta)
{
  struct Case
  {
    const char *what;
    std::vector<lt::peer_info> peers;
    // Bytes each connection reports having received one second after the
    // first sample (in the order of `peers`), and the torrent's payload then.
    std::vector<int64_t> received;
    // The torrent's own total can exceed what the listed connections received: in the last case
    // 2500 against 500. The 2000 left over go to the peers, since no sample ever listed a seed.
    int64_t payload;
    int32_t p2p, seeds;
    int64_t upload, p2pRate, seedRate, eta;
  };
  // 10001 bytes still to fetch. The engine's own per-peer speeds (here 999)
  // are no part of the rates: they lag behind the bytes.
  const Case cases[] = {
    {"no peers", {}, {}, 0, 0, 0, 0, 0, 0, -1},
    {"peers that send nothing", {peer(lt::peer_info::standard_bittorrent, 999, 7)}, {0}, 0, 1, 0, 7, 0, 0, -1},
    {"BitTorrent peer and web seed, eta to the nearest second (2.5 s)",
      {peer(lt::peer_info::standard_bittorrent, 999, 5), peer(lt::peer_info::web_seed, 999, 0, 80)}, {1000, 3000}, 4000,
      1, 1, 5, 1000, 3000, 3},
    {"HTTP seed alone", {peer(lt::peer_info::http_seed, 999, 0, 80)}, {10001}, 10001, 0, 1, 0, 0, 10001, 1},
    {"a seed connection gone before the sample: its bytes were the peers'", {peer(lt::peer_info::standard_bittorrent, 0, 0)},
      {500}, 2500, 1, 0, 0, 2500, 0, 4},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    KavdRateMeter meter;
    std::vector<lt::peer_info> later = c.peers;
    for (lt::peer_info &p : later)
      p.total_download = 0;
    // The baseline starts at 20000 bytes, not 0, so a meter that used the total instead of the
    // increase would give far too high a rate.
    meter.sample(5000, 20000, later);
    for (size_t i = 0; i < later.size(); ++i)
      later[i].total_download = c.received[i];
    meter.sample(6000, 20000 + c.payload, later);
    KavdNetStatus record{};
    lt::torrent_status status = downloading(30001, 20000);
    status.num_peers = int(c.peers.size());
    status.total_payload_download = 20000 + c.payload;
    status.total_payload_upload = 12;
    status.active_duration = std::chrono::seconds(9);
    // The original peers go in here, not the sampled copies: they supply the connection counts and
    // the upload rate, and the download rates come from the meter alone.
    kavd_fill_net_status(record, status, 40000, c.peers, 30001, meter);
    EXPECT_EQ(record.p2pPeers, c.p2p);
    EXPECT_EQ(record.seedPeers, c.seeds);
    EXPECT_EQ(record.uploadRate, c.upload);
    EXPECT_EQ(record.p2pDownloadRate, c.p2pRate);
    EXPECT_EQ(record.seedDownloadRate, c.seedRate);
    EXPECT_EQ(record.eta, c.eta);
    EXPECT_EQ(record.toDownload, 10001);
    EXPECT_EQ(record.wanted, 30001);
    EXPECT_EQ(record.projectSize, 40000);
    EXPECT_EQ(record.downloaded, 20000 + c.payload);
    EXPECT_EQ(record.uploaded, 12);
    EXPECT_EQ(record.peersConnected, int32_t(c.peers.size()));
    EXPECT_EQ(record.activeTime, 9);
    // The amount to fetch at the start equals all that is wanted (30001), so progress is simply
    // done over wanted.
    EXPECT_FLOAT_EQ(record.progress, 20000.0f / 30001.0f);
  }
}

TEST(NetStatusRecord, NoRateWithoutTwoSamplesNorOutsideARunningDownload)
{
  const std::vector<lt::peer_info> peers{peer(lt::peer_info::web_seed, 5000, 0, 80)};
  KavdRateMeter one;
  one.sample(0, 0, peers);
  // The copy already holds the first sample, and adding the second to it leaves the other meter
  // with one sample. The cases keep references to both, so both must outlive the loop.
  KavdRateMeter two = one;
  two.sample(1000, 5000, peers);
  lt::torrent_status paused = downloading(10000, 0);
  // The meter still holds a valid rate of 5000 here. Paused and seeding must override it, or the
  // record would go on showing a speed and an eta for a torrent that is not downloading.
  paused.flags = lt::torrent_flags::paused;
  lt::torrent_status seeding = downloading(10000, 10000);
  seeding.state = lt::torrent_status::seeding;
  struct Case
  {
    const char *what;
    const KavdRateMeter &meter;
    lt::torrent_status status;
    int64_t rate, eta;
  } cases[] = {
    {"one sample: no rate yet", one, downloading(10000, 0), 0, -1},
    {"two samples", two, downloading(10000, 0), 5000, 2},
    {"paused", two, paused, 0, -1},
    {"seeding", two, seeding, 0, -1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    KavdNetStatus record{};
    kavd_fill_net_status(record, c.status, 10000, peers, 10000, c.meter);
    // Only the sum is compared, so the split between sources does not matter here. With two
    // samples it is 5000 bytes in one second, and 10000 missing bytes give an eta of 2.
    EXPECT_EQ(record.p2pDownloadRate + record.seedDownloadRate, c.rate);
    EXPECT_EQ(record.eta, c.eta);
  }
}

// The burst case shows the width of the default window. The 8000 bytes that arrive at 4000 ms give
// 2000 a second over four seconds. At 5000 ms the rate is still 2000, as the span now runs from
// 1000 ms; a five-second span would give 1600. At 9000 ms the burst has left the window and the
// rate is 0.
TEST(RateMeter, BytesOverTheSpanOfTheLastSecondsBySource)
{
  // One web seed (port 80) and one peer, sampled once a second.
  struct Step
  {
    uint32_t ms;
    // Running totals, not increases: the torrent's payload and the web seed's share of it. The
    // peer's total is the difference.
    int64_t payload, seedReceived;
    bool hasRate;
    int64_t p2p, seed;
  };
  struct Case
  {
    const char *what;
    std::vector<Step> steps;
  } cases[] = {
    {"steady: every sample the same rate",
      {{0, 0, 0, false, 0, 0}, {1000, 3000, 1000, true, 2000, 1000}, {2000, 6000, 2000, true, 2000, 1000},
        {3000, 9000, 3000, true, 2000, 1000}}},
    {"a burst is spread over the window, not shown alone",
      {{0, 0, 0, false, 0, 0}, {1000, 0, 0, true, 0, 0}, {2000, 0, 0, true, 0, 0}, {3000, 0, 0, true, 0, 0},
        {4000, 8000, 0, true, 2000, 0}, {5000, 8000, 0, true, 2000, 0}, {9000, 8000, 0, true, 0, 0}}},
    {"bytes before the first sample count nowhere", {{0, 100000, 0, false, 0, 0}, {1000, 101000, 0, true, 1000, 0}}},
    {"samples closer than half a second give no rate", {{0, 0, 0, false, 0, 0}, {300, 9000, 0, false, 0, 0}}},
    {"a new seed connection counts from 0", {{0, 0, 0, false, 0, 0}, {1000, 4000, 4000, true, 0, 4000}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    KavdRateMeter meter;
    for (const Step &s : c.steps)
    {
      std::vector<lt::peer_info> peers{peer(lt::peer_info::standard_bittorrent, 0, 0),
        peer(lt::peer_info::web_seed, 0, 0, 80)};
      peers[0].total_download = s.payload - s.seedReceived;
      peers[1].total_download = s.seedReceived;
      meter.sample(s.ms, s.payload, peers);
      KavdRates r;
      // The rates are read after each sample, not only at the end, so the first sample must report
      // no rate and leave both fields at 0.
      EXPECT_EQ(meter.rates(r), s.hasRate) << s.ms;
      EXPECT_EQ(r.p2p, s.p2p) << s.ms;
      EXPECT_EQ(r.seed, s.seed) << s.ms;
    }
    // Clearing drops the earlier samples, so a meter used again needs two new ones before it has a
    // rate.
    meter.clear();
    KavdRates r;
    EXPECT_FALSE(meter.rates(r));
  }
}

// Samples fall at 0, 1 and 2 seconds, so each expected rate is a source's bytes halved. Where a
// seed ended beside a peer, the last second brought 8000 bytes, 2000 of them the peer's. The other
// 6000 join the seed's earlier 2000, giving 4000 a second. Bytes already credited to a source must
// stay there when its connection goes.
TEST(RateMeter, EachSourceKeepsItsBytesAsConnectionsComeAndGo)
{
  // A connection in one sample: its kind, local port (the server is
  // 127.0.0.1:80 for web seeds, :6881 for peers) and bytes received so far.
  struct Link
  {
    lt::connection_type_t type;
    // The remote address is the same for two connections to one server, so the local port is what
    // tells them apart. Without it the drop from 8000 to 4000 in the first case would look like a
    // counter running backwards.
    int localPort;
    int64_t received;
  };
  struct Step
  {
    // The total is the measure when the list disagrees with it. In the last case the list shows
    // 9000 bytes at one second where the total says 6000; by the next sample both say 12000, and
    // each source must come out at 3000 a second.
    int64_t payload;
    std::vector<Link> links;
  };
  struct Case
  {
    const char *what;
    // Samples one second apart; the rates are read after the last.
    std::vector<Step> steps;
    int64_t p2p, seed;
  };
  const lt::connection_type_t web = lt::peer_info::web_seed, bt = lt::peer_info::standard_bittorrent;
  const Case cases[] = {
    {"a web seed's new connection to the same server counts from 0",
      {{0, {{web, 1001, 0}}}, {8000, {{web, 1001, 8000}}}, {12000, {{web, 1002, 4000}}}}, 0, 6000},
    {"a web seed's connection that ended since the last sample, no peer at all",
      {{0, {{web, 1001, 0}}}, {8000, {{web, 1001, 8000}}}, {12000, {}}}, 0, 6000},
    {"a web seed's connection that ended, beside a peer: the rest is the seed's",
      {{0, {{web, 1001, 0}, {bt, 2001, 0}}}, {4000, {{web, 1001, 2000}, {bt, 2001, 2000}}},
        {12000, {{bt, 2001, 4000}}}},
      2000, 4000},
    {"a peer that ended beside a web seed: the rest is the peer's",
      {{0, {{web, 1001, 0}, {bt, 2001, 0}}}, {4000, {{web, 1001, 2000}, {bt, 2001, 2000}}},
        {12000, {{web, 1001, 4000}}}},
      4000, 2000},
    {"two connections to one web seed server",
      {{0, {{web, 1001, 0}, {web, 1002, 0}}}, {6000, {{web, 1001, 1000}, {web, 1002, 5000}}},
        {12000, {{web, 1001, 7000}, {web, 1002, 5000}}}},
      0, 6000},
    {"a peer list read a little after the torrent's total",
      {{0, {{web, 1001, 0}, {bt, 2001, 0}}}, {6000, {{web, 1001, 4500}, {bt, 2001, 4500}}},
        {12000, {{web, 1001, 6000}, {bt, 2001, 6000}}}},
      3000, 3000},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    KavdRateMeter meter;
    uint32_t ms = 0;
    for (const Step &s : c.steps)
    {
      std::vector<lt::peer_info> peers;
      for (const Link &l : s.links)
      {
        peers.push_back(peer(l.type, 0, 0, l.type == web ? 80 : 6881));
        peers.back().local_endpoint = lt::tcp::endpoint(lt::make_address("127.0.0.1"), uint16_t(l.localPort));
        peers.back().total_download = l.received;
      }
      meter.sample(ms, s.payload, peers);
      ms += 1000;
    }
    KavdRates r;
    ASSERT_TRUE(meter.rates(r));
    EXPECT_EQ(r.p2p, c.p2p);
    EXPECT_EQ(r.seed, c.seed);
  }
}

// At nine seconds 6000 bytes have arrived. Over the whole span that is 6000 / 9, cut to 666; from
// the last idle sample, at three seconds, it is 6000 / 6, or 1000.
TEST(RateMeter, TheSpanFromTheFirstByteLeavesOutTheIdleStart)
{
  // Three idle seconds, then 1000 bytes a second until `lastSecond`.
  const std::vector<lt::peer_info> peers{peer(lt::peer_info::standard_bittorrent, 0, 0)};
  struct Case
  {
    const char *what;
    uint32_t lastSecond, span;
    bool fromFirstByte;
    int64_t rate;
  } cases[] = {
    {"the whole long span, idle start included", 9, KavdRateMeter::LONG_WINDOW_MS, false, 666},
    {"the long span from the last idle sample", 9, KavdRateMeter::LONG_WINDOW_MS, true, 1000},
    {"a span within the bytes: the same either way", 9, 2000, true, 1000},
    {"two seconds of bytes: no shorter than the shown span", 5, KavdRateMeter::LONG_WINDOW_MS, true, 500},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    KavdRateMeter meter;
    // The sample at three seconds is still 0, so the first bytes show at four seconds and the span
    // from the first byte starts one sample before them.
    for (uint32_t s = 0; s <= c.lastSecond; ++s)
      meter.sample(s * 1000, s <= 3 ? 0 : (s - 3) * 1000, peers);
    KavdRates r;
    EXPECT_TRUE(meter.rates(r, c.span, c.fromFirstByte));
    EXPECT_EQ(r.total(), c.rate);
    KavdRates shown;
    EXPECT_TRUE(meter.rates(shown));
    // After two seconds of bytes the start may not move up to the third second, which would give
    // 2000 / 2 = 1000. The span stays at the default four seconds, 2000 / 4 = 500, so the long
    // rate agrees with the shown one.
    if (c.lastSecond == 5)
    {
      EXPECT_EQ(shown.total(), c.rate);
    }
  }
  // Nothing yet at all: the last two samples still give a (zero) rate.
  KavdRateMeter idle;
  // With no first byte to start from, the meter must still return true with a zero rate: "known to
  // be idle" differs from "no rate yet".
  idle.sample(0, 0, peers);
  idle.sample(1000, 0, peers);
  idle.sample(2000, 0, peers);
  KavdRates r;
  EXPECT_TRUE(idle.rates(r, KavdRateMeter::LONG_WINDOW_MS, true));
  EXPECT_EQ(r.total(), 0);
}

// While downloading, progress counts from what was missing at the start: (start - wanted + done) /
// start. With 500 missing at the start, 1000 wanted and 600 done, 100 of the 500 have been
// fetched, which is 0.2. A start of -1 means not known yet and shows 0. Finished and seeding pass
// the engine's own value through.
TEST(NetStatusRecord, ProgressByState)
{
  struct Case
  {
    const char *what;
    lt::torrent_status status;
    int64_t toDownloadAtStart;
    float progress;
  };
  lt::torrent_status seeding;
  seeding.state = lt::torrent_status::seeding;
  seeding.progress = 0.25f; // wanted part of a partial torrent
  lt::torrent_status finished = seeding;
  finished.state = lt::torrent_status::finished;
  const Case cases[] = {
    {"downloading, measured from the start", downloading(1000, 600), 500, (500.0f - 1000.0f + 600.0f) / 500.0f},
    {"downloading, the start not seen yet: nothing shown", downloading(1000, 600), -1, 0.0f},
    {"downloading, no byte yet", downloading(1000, 0), 1000, 0.0f},
    {"downloading, all wanted done", downloading(1000, 1000), 800, 1.0f},
    {"finished: the engine's", finished, 800, 0.25f},
    {"seeding: the engine's", seeding, 800, 0.25f},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    KavdNetStatus record{};
    kavd_fill_net_status(record, c.status, 1000, {}, c.toDownloadAtStart, KavdRateMeter());
    EXPECT_FLOAT_EQ(record.progress, c.progress);
  }
  lt::torrent_status paused = downloading(10, 0);
  paused.flags = lt::torrent_flags::paused;
  KavdNetStatus record{};
  kavd_fill_net_status(record, paused, 10, {}, 10, KavdRateMeter());
  EXPECT_EQ(record.paused, 1);
}

// The engine's accurate count includes blocks received but still queued
// for the disk: the shown progress leaves them out, so it never runs ahead
// of the bytes on disk.
TEST(NetStatusRecord, ShownProgressLeavesOutBlocksStillQueuedForTheDisk)
{
  // Only blocks in the writing state count as queued: finished ones are on disk and requested ones
  // have not arrived.
  lt::block_info blocks[4]{};
  blocks[0].state = lt::block_info::finished;
  blocks[0].block_size = 16384;
  blocks[1].state = lt::block_info::writing;
  blocks[1].block_size = 16384;
  blocks[2].state = lt::block_info::requested;
  blocks[2].block_size = 16384;
  blocks[3].state = lt::block_info::writing;
  blocks[3].block_size = 1000; // a file's short last block
  std::vector<lt::partial_piece_info> queue(2);
  queue[0].blocks = blocks;
  queue[0].blocks_in_piece = 3;
  // The queue entries point into the array above rather than own their blocks, so the array must
  // outlive them. The second entry starts at the fourth block, which checks that blocks are summed
  // across pieces with each block's own size.
  queue[1].blocks = blocks + 3;
  queue[1].blocks_in_piece = 1;
  EXPECT_EQ(kavd_bytes_queued_for_disk(queue), 16384 + 1000);
  EXPECT_EQ(kavd_bytes_queued_for_disk({}), 0);

  // The queued bytes come off the done count before the division. With 600 done, 100 queued and
  // 500 missing at the start, 500 - 1000 + 600 - 100 leaves 0. One queued byte is enough to keep a
  // fully received download below 1.
  struct Case
  {
    const char *what;
    int64_t wanted, done, notWritten, toDownload;
    float progress;
  } cases[] = {
    {"nothing queued: the engine's count", 1000, 600, 0, 500, 100.0f / 500.0f},
    {"queued bytes are not yet done", 1000, 600, 100, 500, 0.0f},
    {"all received, part still queued: below 1", 1000, 1000, 1, 1000, 999.0f / 1000.0f},
    {"all written", 1000, 1000, 0, 1000, 1.0f},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(kavd_download_progress(downloading(c.wanted, c.done), c.toDownload, c.notWritten), c.progress);
  }
}

TEST(PeerRecords, FieldsProtocolsAndCutTexts)
{
  struct Case
  {
    const char *what;
    lt::connection_type_t type;
    bool utp;
    int32_t protocol;
  };
  const Case cases[] = {
    {"TCP", lt::peer_info::standard_bittorrent, false, 0},
    {"uTP", lt::peer_info::standard_bittorrent, true, 1},
    {"web seed", lt::peer_info::web_seed, false, 2},
    {"HTTP seed", lt::peer_info::http_seed, false, 3},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    lt::peer_info p = peer(c.type, 100, 200);
    // The uTP flag matters only for a standard connection here; web and HTTP seeds get their
    // protocol number from the connection type.
    if (c.utp)
      p.flags |= lt::peer_info::utp_socket;
    KavdPeerRecord record;
    kavd_fill_peer_record(record, p);
    EXPECT_EQ(record.protocol, c.protocol);
  }

  lt::peer_info p = peer(lt::peer_info::standard_bittorrent, 100, 200);
  // The longest IPv6 text (45 characters) is cut to the 31 that fit.
  p.ip = lt::tcp::endpoint(lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"), 51413);
  p.client = std::string(600, 'c');
  // Larger than 32 bits can hold, so a narrowed total would show.
  p.total_download = 1ll << 40;
  p.total_upload = 77;
  p.source = lt::peer_info::tracker | lt::peer_info::pex;
  p.flags = lt::peer_info::choked | lt::peer_info::seed | lt::peer_info::snubbed | lt::peer_info::local_connection;
  p.failcount = 3;
  p.send_quota = 4096;
  p.download_rate_peak = 9000;
  p.rtt = 12;
  KavdPeerRecord record;
  // Filling the record with junk first proves that the call writes the cleared flags and the text
  // terminators itself, instead of relying on a zeroed record.
  std::memset(&record, 0xAB, sizeof(record));
  kavd_fill_peer_record(record, p);
  EXPECT_EQ(std::strlen(record.address), 31u);
  EXPECT_EQ(std::string(record.address), p.ip.address().to_string().substr(0, 31));
  EXPECT_EQ(std::strlen(record.client), 511u);
  EXPECT_EQ(record.port, 51413u);
  EXPECT_EQ(record.downloadRate, 100);
  EXPECT_EQ(record.uploadRate, 200);
  EXPECT_EQ(record.totalDownloaded, 1ll << 40);
  EXPECT_EQ(record.totalUploaded, 77);
  // In the engine's flags, choked means this side chokes the peer, and local_connection means this
  // side opened the connection. They therefore land in weChoke and outgoing, while peerChokes
  // stays 0.
  const uint8_t flags[] = {record.fromTracker, record.fromDht, record.fromPex, record.fromLsd, record.fromResumeData,
    record.weChoke, record.peerChokes, record.outgoing, record.queued, record.connecting, record.handshake,
    record.onParole, record.snubbed, record.holePunched, record.isSeed, record.zero};
  const uint8_t expected[] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0};
  EXPECT_EQ(std::memcmp(flags, expected, sizeof(flags)), 0);
  EXPECT_EQ(record.failCount, 3);
  EXPECT_EQ(record.sendQuota, 4096);
  EXPECT_EQ(record.downloadRatePeak, 9000);
  EXPECT_EQ(record.rtt, 12);
}

TEST(PeerRecords, SnapshotIndexesStopAtTheCount)
{
  // The list is used through its interface and given back with release(), so neither it nor the
  // records it hands out may be used after that call.
  IKavrel2DownloaderPeers *list =
    new KavdPeersInfo({peer(lt::peer_info::standard_bittorrent, 1, 2), peer(lt::peer_info::web_seed, 3, 4)});
  ASSERT_EQ(list->getCount(), 2u);
  EXPECT_EQ(list->getPeer(1)->protocol, 2);
  EXPECT_STREQ(list->getPeer(0)->address, "127.0.0.1");
  EXPECT_EQ(list->getPeer(2), nullptr);
  // The largest index guards against a bounds check that adds one and wraps round to 0.
  EXPECT_EQ(list->getPeer(UINT32_MAX), nullptr);
  list->release();
}

TEST(NetStatusRecord, DownloadWithoutATorrentHandsOutTheZeroedRecord)
{
  TempFolder dir;
  RecordingCallback cb{false};
  ProjectPtr project = make_project(dir.str(), &cb);
  KavdProject::Download action(project.get(), "Files download", false);
  KavdNetStatus out;
  // Junk in the output shows that the zeros below come from the call. The eta is 0 here too,
  // unlike the -1 of a torrent that has no rate.
  std::memset(&out, 0x5A, sizeof(out));
  ASSERT_TRUE(action.getNetStatus(out));
  EXPECT_EQ(out.progress, 0.0f);
  EXPECT_EQ(out.paused, 0);
  for (int64_t v : {out.projectSize, out.toDownload, out.wanted, out.downloaded, out.uploaded,
         int64_t(out.peersConnected), int64_t(out.p2pPeers), int64_t(out.seedPeers), out.uploadRate,
         out.p2pDownloadRate, out.seedDownloadRate, out.eta, out.activeTime, out.finishedTime, out.seedingTime})
    EXPECT_EQ(v, 0);
  // Without a torrent there is no list at all, not an empty one, so a caller must check for null
  // before using it.
  EXPECT_EQ(action.makePeerList(), nullptr);
}
} // namespace
