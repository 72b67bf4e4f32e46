// The frame text and the handshake rule as plain functions: the round-trip
// time's cases, state texts past the table, a project without a downloader
// project, and the Origin comparison.
#include <launcher/statWebServer.h>

#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Builds the frame for one downloading project with a single peer whose flags and round-trip time
// the caller picks. A frame that comes back as nullopt turns into the text "none", so a row that
// expects a value fails on its search.
std::string one_peer_json(uint8_t outgoing, uint8_t connecting, int32_t rtt)
{
  StatWebProject p;
  p.hasDownloader = true;
  p.state = KAV2_STATE_DOWNLOADING;
  p.peerCount = 1;
  KavdPeerRecord r{};
  r.outgoing = outgoing;
  r.connecting = connecting;
  r.rtt = rtt;
  // An unset choke flag puts UNCHOKED or R-UNCHOKED into peer_state; both are set so that the
  // search for UNCHOKED in the caller must come up empty.
  r.weChoke = r.peerChokes = 1;
  p.peers.push_back(r);
  return stat_web_status_json({p}).value_or("none");
}
} // namespace

// The rows show three outcomes. An outgoing, connected peer shows its number, even 0. An incoming
// peer with 0 shows "N/A", connecting or not. An outgoing peer still connecting, or an incoming
// one with a non-zero time such as 12, has no such member at all.
TEST(StatWebStatus, RoundTripTimeShowsOnlyWhereItMeansSomething)
{
  struct Case
  {
    uint8_t outgoing, connecting;
    int32_t rtt;
    const char *shown; // null: absent
  } cases[] = {
    {1, 0, 30, "\"peer_round_trip_time\":30"},
    {1, 0, 0, "\"peer_round_trip_time\":0"},
    {1, 1, 30, nullptr},
    {0, 0, 0, "\"peer_round_trip_time\":\"N/A\""},
    {0, 0, 12, nullptr},
    {0, 1, 0, "\"peer_round_trip_time\":\"N/A\""},
  };
  for (const Case &c : cases)
  {
    const std::string text = one_peer_json(c.outgoing, c.connecting, c.rtt);
    SCOPED_TRACE(text);
    // For an absent value the bare member name is searched, so neither a number nor "N/A" would
    // pass.
    if (c.shown)
      EXPECT_NE(text.find(c.shown), std::string::npos);
    else
      EXPECT_EQ(text.find("peer_round_trip_time"), std::string::npos);
    // A peer choked both ways, outgoing or not.
    EXPECT_EQ(text.find("UNCHOKED"), std::string::npos);
  }
}

TEST(StatWebStatus, EveryStateWordInItsOrder)
{
  StatWebProject p;
  p.hasDownloader = true;
  p.state = KAV2_STATE_DOWNLOADING;
  p.peerCount = 1;
  KavdPeerRecord r{};
  // These three add a word when they are 0 (UNCHOKED, R-UNCHOKED, INCOMING), so setting them makes
  // the expected text begin at HANDSHAKE.
  r.weChoke = r.peerChokes = r.outgoing = 1;
  r.handshake = r.connecting = r.queued = r.onParole = r.isSeed = r.snubbed = r.holePunched = 1;
  // LSD is set first here but DHT is expected first: the order of words belongs to the frame, not
  // to the caller.
  r.fromLsd = r.fromDht = 1;
  p.peers.push_back(r);
  const std::string text = stat_web_status_json({p}).value_or("none");
  EXPECT_NE(text.find("\"peer_state\":\"HANDSHAKE CONNECTING QUEUED ON-PAROLE SEED SNUBBED NAT \""),
    std::string::npos) << text;
  // The search includes both quotes, so an extra source word or a lost trailing space would fail
  // it.
  EXPECT_NE(text.find("\"peer_source\":\"DHT LSD \""), std::string::npos) << text;
}

// States 0 to 7 have a text; 8 and -1, just outside on either side, give an empty one.
TEST(StatWebStatus, StateTextsAndTheFrameAProjectWithoutDownloaderSuppresses)
{
  EXPECT_STREQ(stat_web_state_text(0), "Idle");
  EXPECT_STREQ(stat_web_state_text(6), "Seeding");
  EXPECT_STREQ(stat_web_state_text(7), "Other");
  EXPECT_STREQ(stat_web_state_text(8), "");
  EXPECT_STREQ(stat_web_state_text(-1), "");
  StatWebProject ok;
  ok.hasDownloader = true;
  // A state past the table does not suppress the frame: the project is still written, with an
  // empty state.
  ok.state = 9;
  EXPECT_EQ(stat_web_status_json({ok}).value_or("none").substr(0, 2), "[{");
  EXPECT_NE(stat_web_status_json({ok})->find("\"state\":\"\""), std::string::npos);
  // No peers member without peers; no line feed at the end.
  EXPECT_EQ(stat_web_status_json({ok})->find("peers\":["), std::string::npos);
  EXPECT_EQ(stat_web_status_json({ok})->back(), ']');
  // No projects gives the text "null", not "[]". That is still a frame to send, unlike the nullopt
  // below.
  EXPECT_EQ(stat_web_status_json({}), "null");
  ErrorLogCapture log;
  // One project without a downloader drops the whole frame, even though the valid project comes
  // before it.
  EXPECT_EQ(stat_web_status_json({ok, StatWebProject{}}), std::nullopt);
  EXPECT_TRUE(log.hasLine("StatWebServer: Couldn't get project info"));
}

TEST(StatWebStatus, OriginMustNameTheRequestsHostAndPort)
{
  struct Case
  {
    // Null means the header was not sent; an empty string is a header without a value, and is
    // refused.
    const char *origin, *host;
    bool allowed;
  } cases[] = {
    {nullptr, "127.0.0.1:55444", true},
    {nullptr, nullptr, true},
    {"http://127.0.0.1:55444", "127.0.0.1:55444", true},
    {"HTTP://LocalHost:55444", "localhost:55444", true},
    {"http://127.0.0.1", "127.0.0.1:80", true},
    {"http://127.0.0.1:80", "127.0.0.1", true},
    {"http://[::1]:55444", "[::1]:55444", true},
    {"http://127.0.0.1:55444", "127.0.0.1:55445", false},
    {"http://127.0.0.1:055444", "127.0.0.1:55444", false},
    {"http://localhost:55444", "127.0.0.1:55444", false},
    {"https://127.0.0.1:55444", "127.0.0.1:55444", false},
    {"http://evil.example", "127.0.0.1:55444", false},
    {"null", "127.0.0.1:55444", false},
    {"", "127.0.0.1:55444", false},
    {"http://", "127.0.0.1:55444", false},
    {"http://127.0.0.1:55444/", "127.0.0.1:55444", false},
    {"http://user@127.0.0.1:55444", "127.0.0.1:55444", false},
    {"http://127.0.0.1:55444", nullptr, false},
    {"http://127.0.0.1:55444", "", false},
    {"http://127.0.0.1:", "127.0.0.1:", false},
    {"http://127.0.0.1:99999", "127.0.0.1:99999", false},
    {"http://127.0.0.1:1:2", "127.0.0.1:1:2", false},
    {"http://[::1", "[::1", false},
    {"http://[::1]x", "[::1]x", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(stat_web_origin_allowed(c.origin, c.host), c.allowed)
      << (c.origin ? c.origin : "(none)") << " / " << (c.host ? c.host : "(none)");
}

TEST(StatWebStatus, HostMustBeThisMachineOnTheServersPort)
{
  struct Case
  {
    const char *host;
    // The port the server listens on, which the one in the Host text has to equal.
    uint32_t port;
    bool allowed;
  } cases[] = {
    {"127.0.0.1:55444", 55444, true},
    {"localhost:55444", 55444, true},
    {"LocalHost:55444", 55444, true},
    {"[::1]:55444", 55444, true},
    {"127.0.0.1", 80, true},
    {"localhost", 80, true},
    {"127.0.0.1", 55444, false},
    {"127.0.0.1:55445", 55444, false},
    {"rebind.example:55444", 55444, false},
    {"localhost.rebind.example:55444", 55444, false},
    {"127.0.0.1.rebind.example:55444", 55444, false},
    {"127.0.0.2:55444", 55444, false},
    {"0.0.0.0:55444", 55444, false},
    {"[::ffff:127.0.0.1]:55444", 55444, false},
    {"::1:55444", 55444, false},
    {"[::1]", 55444, false},
    {"127.0.0.1:055444", 55444, false},
    {"user@127.0.0.1:55444", 55444, false},
    {"127.0.0.1:55444/", 55444, false},
    {"", 55444, false},
    {nullptr, 55444, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(stat_web_host_allowed(c.host, c.port), c.allowed) << (c.host ? c.host : "(none)") << " " << c.port;
}
