// The payload tables: byte counts in readable units, the network-status
// table, and the CDN configuration shown to a script and written back.
#include "scriptCbTestSupport.h"

#include <testing/germanLocale.h>

#include <thread>

TEST(ScaleByteCount, UnitsAndTenths)
{
  constexpr int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  const struct
  {
    int64_t n;
    float value;
    int32_t unit;
  } rows[] = {
    {0, 0.0f, 0},
    {1024, 1024.0f, 0},
    {1025, 1.0f, 1},
    {511 * KiB, 511.0f, 1},
    {512 * KiB, 0.5f, 2},
    {300 * MiB, 300.0f, 2},
    {512 * MiB, 0.5f, 3},
    {600 * MiB, 0.5f, 3},
    {GiB + GiB / 2, 1.5f, 3},
    {1536, 1.5f, 1},
    {-5, -5.0f, 0},
  };
  for (const auto &r : rows)
  {
    const ScaledByteCount got = scale_byte_count(r.n);
    EXPECT_FLOAT_EQ(got.value, r.value) << r.n;
    EXPECT_EQ(got.unit, r.unit) << r.n;
  }
}

TEST_F(ScriptCbTest, NetworkTableCarriesEveryField)
{
  run(R"(
::net <- function(t) {
  foreach (k in ["total", "total_m", "downloaded", "downloaded_m", "speed", "speed_m", "uspeed", "uspeed_m",
                 "rest", "rest_m", "p2p", "p2p_m", "http", "http_m", "p2p_seeds", "http_seeds", "eta", "active"])
    ::log += k + "=" + t[k] + ";"
  local n = 0
  foreach (k, v in t) n++
  ::log += "n=" + n
}
)");
  ScriptFuncRef fn = ref("net");
  KavdNetStatus idle{};
  idle.eta = -1;
  idle.wanted = 3 * 1024 * 1024;
  ScriptCbCalleeNetwork still(fn.get(), idle);
  EXPECT_TRUE(call_script_cb(&still));
  EXPECT_EQ(log(), "total=3;total_m=2;downloaded=0;downloaded_m=0;speed=0;speed_m=0;uspeed=0;uspeed_m=0;"
                   "rest=0;rest_m=0;p2p=0;p2p_m=0;http=0;http_m=0;p2p_seeds=0;http_seeds=0;eta=-1;active=0;n=18");

  run("::log = \"\"");
  KavdNetStatus busy{};
  busy.wanted = 2048;
  busy.downloaded = 1025;
  busy.toDownload = 1023;
  busy.p2pDownloadRate = 1024 * 1024;
  busy.seedDownloadRate = 1024 * 1024;
  busy.uploadRate = 100;
  busy.p2pPeers = 3;
  busy.seedPeers = 2;
  busy.eta = (int64_t(1) << 32) + 5;
  busy.activeTime = 42;
  // The snapshot is taken when the callback is made.
  ScriptCbCalleeNetwork report(fn.get(), busy);
  busy.p2pPeers = 99;
  EXPECT_TRUE(call_script_cb(&report));
  EXPECT_EQ(log(), "total=2;total_m=1;downloaded=1;downloaded_m=1;speed=2;speed_m=2;uspeed=100;uspeed_m=0;"
                   "rest=1023;rest_m=0;p2p=1;p2p_m=2;http=1;http_m=2;p2p_seeds=3;http_seeds=2;eta=5;active=42;n=18");
}

TEST_F(ScriptCbTest, CdnAnswersAreWrittenBack)
{
  run(R"(
::answer <- function(t) { ::log += t.a + t.b + ";"; return { min_speed = 200, x = true, [5] = 1, y = null, f = 0.25, big = 4294967303, off = false, s = "txt" } }
::notTable <- function(t) { return [1, 2] }
)");
  TableScriptCbOwnerCdnTable::CdnMap cdn{{"a", "1"}, {"b", "2"}, {"min_speed", "10"}};
  KavEvent done;
  GermanLocaleScope german(LC_ALL);
  TEST_NEEDS(german.ok(), "the de_DE.UTF-8 locale");
  post_script_cb(new TableScriptCbOwnerCdnTable(ref("answer"), &cdn, &done));
  EXPECT_FALSE(done.isSet());
  drain();
  german.restore();
  EXPECT_TRUE(done.isSet());
  EXPECT_EQ(log(), "12;");
  const TableScriptCbOwnerCdnTable::CdnMap expected{{"a", "1"}, {"b", "2"}, {"min_speed", "200"}, {"x", "1"},
    {"y", ""}, {"f", "0.25"}, {"big", "7"}, {"off", "0"}, {"s", "txt"}};
  EXPECT_EQ(cdn, expected);

  // A failing function or an answer that is no table writes nothing; the
  // waiter still wakes.
  for (const char *name : {"fails", "notTable"})
  {
    TableScriptCbOwnerCdnTable::CdnMap untouched{{"a", "1"}};
    KavEvent woke;
    post_script_cb(new TableScriptCbOwnerCdnTable(ref(name), &untouched, &woke));
    drain();
    EXPECT_TRUE(woke.isSet()) << name;
    EXPECT_EQ(untouched.size(), 1u) << name;
  }
}

TEST_F(ScriptCbTest, DetachedCdnCallbackStillRunsButWritesNothing)
{
  TableScriptCbOwnerCdnTable::CdnMap cdn{{"a", "x"}, {"b", "y"}};
  KavEvent done;
  auto *cb = new TableScriptCbOwnerCdnTable(ref("keys"), &cdn, &done);
  // Once posted, the callback belongs to the queue: the waiter detaches
  // through the link.
  const auto link = cb->link();
  post_script_cb(cb);
  link->detach();
  drain();
  EXPECT_EQ(log(), "2;");
  EXPECT_FALSE(done.isSet());
  EXPECT_EQ(cdn.size(), 2u);

  // A waiter that gives up after the queue has destroyed the callback
  // touches nothing of it (the link outlives it).
  KavEvent late;
  auto *ran = new TableScriptCbOwnerCdnTable(ref("keys"), &cdn, &late);
  const auto lateLink = ran->link();
  post_script_cb(ran);
  drain();
  EXPECT_TRUE(late.isSet());
  lateLink->detach();
  EXPECT_EQ(log(), "2;2;");

  // Clearing the queue wakes an attached waiter without a call.
  KavEvent cleared;
  post_script_cb(new TableScriptCbOwnerCdnTable(ref("keys"), &cdn, &cleared));
  script_cb_queue.clear();
  EXPECT_TRUE(cleared.isSet());
  EXPECT_EQ(log(), "2;2;");
}

TEST_F(ScriptCbTest, CdnWaiterOnAnotherThreadGetsTheAnswer)
{
  run("::setMin <- function(t) { return { min_speed = t.min_speed.tointeger() * 2 } }");
  TableScriptCbOwnerCdnTable::CdnMap cdn{{"min_speed", "21"}};
  KavEvent done;
  ScriptFuncRef fn = ref("setMin");
  std::thread requester([&] {
    post_script_cb(new TableScriptCbOwnerCdnTable(std::move(fn), &cdn, &done));
    done.wait(10000);
  });
  // The main loop drains until the requester's callback came and went.
  for (int i = 0; i < 10000 && !done.isSet(); i++)
  {
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  requester.join();
  EXPECT_EQ(cdn.at("min_speed"), "42");
}
