// The CDN configuration against the HTTPS test server on loopback
// addresses: the order of attempts over dead and refusing hosts, the stop,
// what an answer configures (with and without the script's edit).
#include "netModuleTestSupport.h"

#include <launcher/cdnConfig.h>

#include <testing/loopbackSwarm.h>

namespace
{
// Nothing listens on these addresses.
const char *const CDN_DEAD_PRIMARY = "127.0.0.4";
// Every 127.x.x.x address is loopback, so these hosts fail on the machine itself and the tests
// need no outside network.
const char *const CDN_DEAD_A = "127.0.0.2";
const char *const CDN_DEAD_ADDRESS = "127.0.0.6";

// An HTTPS server whose answer the test sets.
class CdnServer
{
public:
  // The handler asks for the body at each request, so a test can change the answer while the
  // server runs. The status stays fixed for the server's life.
  explicit CdnServer(const char *address, int status = 200)
      : server([this, status](const SeenRequest &) { return http_answer(status, body()); }, false, address)
  {
  }
  void setBody(std::string b)
  {
    // The text is shared between the test, which sets it, and the server's handler, which reads it
    // through body().
    std::lock_guard<std::mutex> g(lock);
    text = std::move(b);
  }
  std::string body()
  {
    std::lock_guard<std::mutex> g(lock);
    return text;
  }
  // Joins the server's port with a host of the test's choice. Naming an address other than the
  // server's own gives a dead primary, while the fallback hosts are still reached on the same
  // port.
  std::string base(const char *host) const { return "https://" + std::string(host) + ":" + std::to_string(server.port()); }

  TlsServer server;

private:
  std::mutex lock;
  std::string text = R"({"status":"OK"})";
};

class CdnConfigTest : public NetModuleTest
{
protected:
  // The switches logged so far.
  size_t switches(const ErrorLogCapture &log) { return log.texts("Couldn't work with %s, doing failback call").size(); }
  // Whether the request logged its end: nothing of it runs after that.
  bool ended(const ErrorLogCapture &log) { return !log.texts("Request of %s ended").empty(); }

  // setupCDN without a script callback; waits for the last downloader call.
  std::vector<std::string> applyWithoutCallback(CdnServer &s, const std::string &answer)
  {
    // A root of its own for each answer, so that calls of an earlier case cannot mix into the list
    // compared.
    CdnRecordingRoot root;
    launcher_state().downloader = &root;
    s.setBody(answer);
    EXPECT_TRUE(setup_cdn("first", "alpha", "", Sqglue::Object()));
    // The "silent:" call closes each expected list, so seeing it last means that the configuration
    // has been applied in full. rfind with position 0 tests for a prefix.
    EXPECT_TRUE(wait_until([&] {
      const auto c = root.calls();
      return !c.empty() && c.back().rfind("silent:", 0) == 0;
    }));
    // The global pointer must leave the local root before that is destroyed at the end of this
    // function.
    launcher_state().downloader = &cdnRoot;
    return root.calls();
  }
};
} // namespace

TEST_F(CdnConfigTest, DeadAndRefusingHostsInOrderThenTheAddressAtMostTheBoundThenNothing)
{
  // It accepts connections but answers 500, which has to count as a failure just as a dead host
  // does.
  CdnServer refusing("127.0.0.3", 500);
  kavpmaster_settings().url = refusing.base(CDN_DEAD_PRIMARY);
  kavpmaster_settings().fallbackHosts = {CDN_DEAD_A, "127.0.0.3"};
  kavpmaster_settings().fallbackAddress = CDN_DEAD_ADDRESS;
  ErrorLogCapture log;
  EXPECT_TRUE(setup_cdn("first", "alpha", "beta", Sqglue::Object()));
  // Running requests keep their copies: these reach later requests only.
  kavpmaster_settings().fallbackHosts = {"127.0.0.1"};
  kavpmaster_settings().fallbackAddress = "";
  // The log is compared after the request has ended; looking earlier could miss the last attempts.
  ASSERT_TRUE(wait_until([&] { return ended(log); }));
  const std::string path = "/launcher/cdn_conf.php";
  std::vector<std::string> expected;
  // The numeric address is reached under the primary's name (pinned), so
  // its failures name the primary.
  for (const char *host : {CDN_DEAD_PRIMARY, CDN_DEAD_A, "127.0.0.3", CDN_DEAD_PRIMARY, CDN_DEAD_PRIMARY})
    expected.push_back("Couldn't work with " + refusing.base(host) + path + ", doing failback call");
  EXPECT_EQ(log.texts("Couldn't work with %s, doing failback call"), expected);
  const auto seen = refusing.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, path + "?proj=alpha&tag=beta");
  EXPECT_EQ(cdnRoot.count(), 0u);
}

TEST_F(CdnConfigTest, AStopEndsTheAttemptsAtOnce)
{
  // 60000 is the wait in milliseconds before the next address attempt, long enough for the stop to
  // fall inside it.
  kavpmaster_failback_settings() = {3, 60000};
  kavpmaster_settings().url = "https://127.0.0.4:9";
  kavpmaster_settings().fallbackHosts = {};
  kavpmaster_settings().fallbackAddress = CDN_DEAD_ADDRESS;
  ErrorLogCapture log;
  const uint32_t started = kav_monotonic_ms();
  EXPECT_TRUE(setup_cdn("first", "alpha", "", Sqglue::Object()));
  // The first address attempt failed: the next waits a minute.
  ASSERT_TRUE(wait_until([&] { return switches(log) == 2; }));
  scripthost::script_stop_event().set();
  ASSERT_TRUE(wait_until([&] { return ended(log); }));
  // Still two: the stop ended the wait without a further attempt.
  EXPECT_EQ(switches(log), 2u);
  // Far below the minute's wait, so a request that slept through it after the stop would fail
  // here.
  EXPECT_LT(kav_monotonic_ms() - started, 20000u);
  EXPECT_EQ(cdnRoot.count(), 0u);
}

TEST_F(CdnConfigTest, EmptyFirstOrProjectMakesNoRequest)
{
  CdnServer s("127.0.0.5");
  kavpmaster_settings().url = s.base("127.0.0.5");
  EXPECT_FALSE(setup_cdn("", "alpha", "", Sqglue::Object()));
  EXPECT_FALSE(setup_cdn("first", "", "", Sqglue::Object()));
  EXPECT_EQ(kd("return kd.setupCDN(\"first\", \"\", \"\", null)"), "false");
  // A wrong type is a script error, unlike the empty project above, which is a plain false.
  EXPECT_NE(kd("return kd.setupCDN(\"first\", 5, \"\", null)").find("Wrong argument type, expected 'string', got 'integer'"),
    std::string::npos);
  // The callback may be null but not left out: three arguments are an error.
  EXPECT_EQ(kd("return kd.setupCDN(\"first\", \"alpha\", \"\")").rfind("error: ", 0), 0u);
  // Refused before any request was made: none can come later.
  EXPECT_EQ(s.server.connections(), 0u);
}

TEST_F(CdnConfigTest, AnswersWithoutACallbackReachTheDownloaderAsRead)
{
  CdnServer s("127.0.0.5");
  // The primary and the first fallback host are dead, so each answer below comes from the third
  // host tried. That shows that an answer is read the same way after switches.
  kavpmaster_settings().url = s.base("127.0.0.4");
  kavpmaster_settings().fallbackHosts = {CDN_DEAD_A, "127.0.0.5"};
  // The second answer covers the seeds: tiers 0 and -3 are raised to 1 and 4 is kept, while an
  // empty url and an element that is no object are skipped. An "https" of 1 is not true, so no
  // https form is added.
  struct Case
  {
    const char *answer;
    // In the third answer the trackers t2, t1, t2 and "" come out sorted, without the repeat and
    // the empty one, while the equal seeds both stay. A speed_min of -7 passes as an unsigned
    // 32-bit number: 4294967296 - 7 = 4294967289.
    std::vector<std::string> calls;
  } cases[] = {
    {R"({"status":"OK"})", {"speeds:0,0", "period:0", "silent:0,0"}},
    {R"({"status":"OK","seeds":[{"url":"http://a/","tier":0},{"url":"http://b/","tier":1},{"url":"http://c/","tier":-3},
        {"url":"","tier":5},"http://notobject/",{"url":"http://d/","tier":4,"https":1}]})",
      {"seed:http://a/@1", "seed:http://b/@1", "seed:http://c/@1", "seed:http://d/@4", "speeds:0,0", "period:0",
        "silent:0,0"}},
    {R"({"status":"OK","trackers":["http://t2/","http://t1/","http://t2/",""],"seeds":[{"url":"http://s/","tier":2},
        {"url":"http://s/","tier":2}],"local_trackers":["udp://l/"],"seed_trackers":["udp://x/"],
        "high_seeds":["http://h/"],"force_seeds":["http://f/"],"speed_min":-7,"speed_good":900,"hb_check":30,
        "silent":{"conn":12}})",
      {"global:http://t1/,http://t2/", "local:udp://l/", "seeder:udp://x/", "seed:http://s/@2", "seed:http://s/@2",
        "high:http://h/", "force:http://f/", "speeds:4294967289,900", "period:30", "silent:0,12"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(applyWithoutCallback(s, c.answer), c.calls) << c.answer;
}

TEST_F(CdnConfigTest, AStatusOtherThanOkLogsOneErrorAndAppliesNothing)
{
  CdnServer s("127.0.0.5");
  // The tracker is there to be ignored: with a status other than OK, nothing of the answer may
  // reach the downloader.
  s.setBody(R"({"status":"X","error":"no such project","trackers":["http://t/"]})");
  kavpmaster_settings().url = s.base("127.0.0.5");
  ErrorLogCapture log;
  EXPECT_TRUE(setup_cdn("first", "alpha", "", Sqglue::Object()));
  ASSERT_TRUE(wait_until([&] { return ended(log); }));
  EXPECT_EQ(log.texts("CDN config error: %s (%s)"), std::vector<std::string>{"CDN config error: X (no such project)"});
  EXPECT_EQ(cdnRoot.count(), 0u);
}

TEST_F(CdnConfigTest, AnUnparsableOrStatuslessAnswerMovesOnToTheNextHost)
{
  CdnServer bad("127.0.0.3");
  // Valid JSON, but without a status. Unlike the refusal in the test above, this counts as a
  // failure of the host, so the request looks for another one.
  bad.setBody(R"({"trackers":["http://t/"]})");
  kavpmaster_settings().url = bad.base("127.0.0.3");
  kavpmaster_settings().fallbackHosts = {};
  kavpmaster_settings().fallbackAddress = "";
  ErrorLogCapture log;
  EXPECT_TRUE(setup_cdn("first", "alpha", "", Sqglue::Object()));
  ASSERT_TRUE(wait_until([&] { return ended(log); }));
  // The switch is logged although neither a fallback host nor an address is left to try.
  EXPECT_EQ(switches(log), 1u);
  EXPECT_EQ(log.texts("Wrong CDN config").size(), 1u);
  EXPECT_EQ(cdnRoot.count(), 0u);
}

TEST_F(CdnConfigTest, TheErrorFunctionHearsWhyNothingWasAppliedAndNothingOnSuccess)
{
  CdnServer s("127.0.0.5");
  // Nobody listens there: the web API is down.
  const std::string down = "https://127.0.0.1:" + std::to_string(loopback_free_port());
  // In the first case the answer is never served, as its base has no listener. The last one
  // applies 3 calls, the speeds, the period and the silent pair, which come even when the answer
  // holds nothing but its status.
  struct Case
  {
    std::string base;
    const char *answer;
    const char *heard;
    size_t applied;
  } cases[] = {
    {down, R"({"status":"OK"})", "error:Couldn't connect to server;", 0},
    {s.base("127.0.0.5"), R"({"status":"X","error":"no such project"})",
      "error:The server refused the CDN configuration: X (no such project);", 0},
    {s.base("127.0.0.5"), R"({"trackers":["http://t/"]})", "error:No server gave an acceptable answer;", 0},
    {s.base("127.0.0.5"), R"({"status":"OK"})", "", 3},
  };
  for (const Case &c : cases)
  {
    // A new root and a new log per case: the counts start at zero, and ended() cannot be satisfied
    // by the request before.
    CdnRecordingRoot root;
    ErrorLogCapture log;
    launcher_state().downloader = &root;
    kavpmaster_settings().url = c.base;
    kavpmaster_settings().fallbackHosts = {};
    kavpmaster_settings().fallbackAddress = "";
    s.setBody(c.answer);
    // With null for the table callback the request does not wait for the script, so the test can
    // wait for its end without running the queue. The fifth argument is the error function.
    EXPECT_EQ(kd(R"(::log = ""
return kd.setupCDN("first", "alpha", "", null, function(r) { ::log += "error:" + r + ";" }))"),
      "true");
    // Whatever the request tells the script is queued before it ends.
    ASSERT_TRUE(wait_until([&] { return ended(log); })) << c.answer;
    // Runs the queued script calls until none is left; before that, an empty log would not prove
    // that the error function stayed silent.
    while (script_cb_queue.process())
    {
    }
    EXPECT_EQ(global("log"), c.heard) << c.base << " " << c.answer;
    EXPECT_EQ(root.count(), c.applied) << c.answer;
    launcher_state().downloader = &cdnRoot;
  }
}

TEST_F(CdnConfigTest, TheScriptSeesTheTableAndItsSeedsComeBackInKeyOrder)
{
  CdnServer s("127.0.0.5");
  std::string seeds;
  // Twelve seeds take the indexes 0 to 11, as two-digit ones are needed to tell bytewise order
  // from numeric order.
  for (int i = 0; i < 12; i++)
    seeds += (i ? "," : "") + std::string(R"({"url":"http://s)") + std::to_string(i) + R"(/","tier":2})";
  // This seed has index 12 and tier 3, hence the key http_seed_12_3. Its "https":true adds an
  // https form under the next index, http_seed_13_3.
  seeds += R"(,{"url":"http://h/","tier":3,"https":true})";
  s.setBody(R"({"status":"OK","country":"DE","speed_min":5,"trackers":["http://t0/"],"seeds":[)" + seeds + "]}");
  kavpmaster_settings().url = s.base("127.0.0.5");
  EXPECT_EQ(kd(R"(::shown <- null
return kd.setupCDN("first", "alpha", "", function(t) {
  ::shown = "" + t.country + "," + t.min_speed + "," + t.good_speed + "," + t.tracker_0 + "," + t.http_seed_12_3 + "," + t.http_seed_13_3
  return t
}))"),
    "true");
  // The request waits for the script's table, so the queue has to be run while waiting; a plain
  // wait_until would not get there.
  ASSERT_TRUE(pumpUntil([&] { return cdnRoot.count() > 0; }));
  EXPECT_EQ(global("shown"), "DE,5,0,http://t0/,http://h/,https://h/");
  // Keys sort bytewise: http_seed_10_…, 11, 12 and 13 (the https seed and
  // its https form) come between 0 and 1.
  std::vector<std::string> expected{"global:http://t0/"};
  // "http_seed_10_2" sorts before "http_seed_1_2" because after the common "http_seed_1" the byte
  // '0' is lower than '_'.
  for (int i : {0, 10, 11})
    expected.push_back("seed:http://s" + std::to_string(i) + "/@2");
  expected.insert(expected.end(), {"seed:http://h/@3", "seed:https://h/@3"});
  for (int i = 1; i <= 9; i++)
    expected.push_back("seed:http://s" + std::to_string(i) + "/@2");
  expected.insert(expected.end(), {"speeds:5,0", "period:0", "silent:0,0"});
  EXPECT_EQ(cdnRoot.calls(), expected);
}

TEST_F(CdnConfigTest, TheScriptsAnswerRemovesAddsAndClamps)
{
  CdnServer s("127.0.0.5");
  s.setBody(R"({"status":"OK","speed_min":50,"speed_good":80,"trackers":["http://t0/","http://t1/"],
    "seeds":[{"url":"http://s/","tier":2}]})");
  kavpmaster_settings().url = s.base("127.0.0.5");
  // The returned table is laid over the configuration: keys it leaves out, such as tracker_1 and
  // good_speed, keep their values. An empty text removes the entry, and a new key adds one, with
  // the tier 7 read from the end of its name.
  EXPECT_EQ(kd(R"(return kd.setupCDN("first", "alpha", "", function(t) {
  return {tracker_0 = "", min_speed = -5, http_seed_99_7 = "http://added/"}
}))"),
    "true");
  ASSERT_TRUE(pumpUntil([&] { return cdnRoot.count() > 0; }));
  // A min_speed of -5 from the script becomes 0, while a negative speed_min applied without a
  // callback is passed on wrapped.
  EXPECT_EQ(cdnRoot.calls(), (std::vector<std::string>{"global:http://t1/", "seed:http://s/@2", "seed:http://added/@7",
    "speeds:0,80", "period:0", "silent:0,0"}));
}

TEST_F(CdnConfigTest, AStopWhileTheScriptHasNotAnsweredAppliesNothing)
{
  CdnServer s("127.0.0.5");
  kavpmaster_settings().url = s.base("127.0.0.5");
  ErrorLogCapture log;
  EXPECT_EQ(kd(R"(return kd.setupCDN("first", "alpha", "", function(t) { ::log += "called;"; return t }))"), "true");
  // The table callback is queued and the request thread waits for it.
  ASSERT_TRUE(wait_until([] { return script_cb_queue.size() > 0; }));
  scripthost::script_stop_event().set();
  ASSERT_TRUE(wait_until([&] { return ended(log); }));
  EXPECT_EQ(log.texts("CDN config terminated due to application stop").size(), 1u);
  // The late script call changes nothing any more.
  while (script_cb_queue.process())
  {
  }
  EXPECT_EQ(cdnRoot.count(), 0u);
}
