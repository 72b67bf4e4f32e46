#include "statsdTestSupport.h"

#include <launcher/kavloadStatsd.h>

#include <ioSys/tarsDataBlock.h>
#include <kav/kavLog.h>
#include <testing/logCapture.h>

#include <cstring>

namespace
{
std::mutex sdk_mutex;
std::vector<std::string> sdk_lines;

void keep_sdk_line(const char *line)
{
  std::lock_guard<std::mutex> g(sdk_mutex);
  std::string s(line);
  while (!s.empty() && s.back() == '\n')
    s.pop_back();
  sdk_lines.push_back(s);
}

bool sdk_has(const std::string &line)
{
  std::lock_guard<std::mutex> g(sdk_mutex);
  for (auto &l : sdk_lines)
    if (l == line)
      return true;
  return false;
}

class KavloadStatsdTest : public StatsdTest
{
protected:
  void SetUp() override
  {
    StatsdTest::SetUp();
    sdk_lines.clear();
    prevSink = kav_log_set_sink(keep_sdk_line);
    StatsdCollector c;
    c.port = listener.port();
    stats.setCollector(c);
  }
  void TearDown() override
  {
    stats.shutdown();
    kav_log_set_sink(prevSink);
    StatsdTest::TearDown();
  }
  KavloadStatsd stats;
  KavLogSink prevSink = nullptr;
};

const std::string FIXED = ",env=production,circuit=production,application=launcher,project=P,platform=mac,"
                          "host=host_client";
} // namespace

TEST_F(KavloadStatsdTest, MetricsAndTheirLogLines)
{
  ASSERT_TRUE(stats.init("launcher", "P"));
  KavStatsTag error[] = {{"error", "timeout_shutdown"}};
  KavStatsTag two[] = {{"a", "1"}, {"b", "2"}};
  struct Case
  {
    const char *what;
    std::function<void()> send;
    std::string line;
    std::string log;
  };
  const Case cases[] = {
    {"no tags", [&] { stats.counter("start", 1, nullptr, 0); }, "start" + FIXED + ":1|c", "Stat start=1"},
    {"null tags, count 5", [&] { stats.counter("start", 1, nullptr, 5); }, "start" + FIXED + ":1|c",
      "Stat start=1"},
    {"one tag", [&] { stats.counter("error", 1, error, 1); }, "error" + FIXED + ",error=timeout_shutdown:1|c",
      "Stat error=1, error=timeout_shutdown"},
    {"two tags", [&] { stats.counter("x", 1, two, 2); }, "x" + FIXED + ",a=1,b=2:1|c", "Stat x=1, a=1, b=2"},
    {"gauge increment", [&] { stats.gaugeIncrement("speed", 42, nullptr, 0); }, "speed" + FIXED + ":+42|g",
      "Stat speed=42"},
    {"timing", [&] { stats.timing("load", nullptr, 0, 12.5f); }, "load" + FIXED + ":12.500000|ms",
      "Stat load=12.5"},
    {"timing, two tags", [&] { stats.timing("load", two, 2, 3.0f); }, "load" + FIXED + ",a=1,b=2:3.000000|ms",
      "Stat load=3, a=1, b=2"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    c.send();
    EXPECT_EQ(listener.receive().value_or("<nothing>"), c.line);
    EXPECT_TRUE(sdk_has(c.log)) << c.log;
  }
}

TEST_F(KavloadStatsdTest, SecondInitKeepsTheFirstProject)
{
  ASSERT_TRUE(stats.init("launcher", "P"));
  EXPECT_TRUE(stats.init("launcher", "other"));
  stats.counter("start", 1, nullptr, 0);
  EXPECT_EQ(listener.receive().value_or(""), "start" + FIXED + ":1|c");
}

TEST_F(KavloadStatsdTest, NothingAfterShutdown)
{
  ASSERT_TRUE(stats.init("launcher", "P"));
  stats.shutdown();
  EXPECT_FALSE(stats.isInitialized());
  sdk_lines.clear();
  stats.counter("start_foreground", 1, nullptr, 0);
  stats.timing("t", nullptr, 0, 1.0f);
  statsd::counter("direct", 1); // the client itself has forgotten the logger
  EXPECT_TRUE(listener.quiet());
  EXPECT_TRUE(sdk_lines.empty()) << sdk_lines.front();
}

TEST_F(KavloadStatsdTest, FailedInitDropsMetricsAndSaysWhy)
{
  StatsdCollector bad;
  bad.host = "";
  stats.setCollector(bad);
  EXPECT_FALSE(stats.init("launcher", "P"));
  EXPECT_TRUE(sdk_has("connect: bad statsd address: :20011"));
  sdk_lines.clear();
  stats.counter("start", 1, nullptr, 0);
  EXPECT_TRUE(sdk_lines.empty());
  // A later attempt with a good collector works.
  StatsdCollector good;
  good.port = listener.port();
  stats.setCollector(good);
  ASSERT_TRUE(stats.init("launcher", "P"));
  stats.counter("start", 1, nullptr, 0);
  EXPECT_EQ(listener.receive().value_or(""), "start" + FIXED + ":1|c");
}

TEST(StatsdCollectorSettings, ReadFromSettings)
{
  struct Case
  {
    const char *text;
    const char *host;
    uint16_t port;
  };
  const Case cases[] = {
    {"", "127.0.0.1", 20011},
    {"statsdHost:t=\"127.0.0.5\"\nstatsdPort:i=9125", "127.0.0.5", 9125},
    {"statsdHost:t=\"\"", "127.0.0.1", 20011},
    {"statsdPort:i=0", "127.0.0.1", 20011},
    {"statsdPort:i=70000", "127.0.0.1", 20011},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.text);
    ErrorLogCapture errors;
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(c.text, int(strlen(c.text))));
    StatsdCollector got = read_statsd_collector(blk);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(errors.has("settings: statsdPort %d is not a port, using %d"), strstr(c.text, "statsdPort:i=") &&
                                                                               c.port == 20011);
  }
}

TEST_F(KavloadStatsdTest, ALineMadeAheadIsTheLineTheClientSends)
{
  for (const char *project : {"unknown", "P"})
  {
    char line[statsd::MAX_LINE];
    const size_t n = KavloadStatsd::formatCounterLine(line, sizeof(line), "launcher", project, "crash", 1);
    ASSERT_TRUE(stats.init("launcher", project));
    stats.counter("crash", 1, nullptr, 0);
    stats.shutdown();
    EXPECT_EQ(listener.receive(), std::string(line, n));
  }
  char small[16];
  EXPECT_EQ(KavloadStatsd::formatCounterLine(small, sizeof(small), "launcher", "unknown", "crash", 1), 0u);
}
