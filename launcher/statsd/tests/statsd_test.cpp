// The statsd client against a real UDP listener on 127.0.0.1: both line
// formats, tags, length limits, prefixes, set-up and shutdown, a refusing or
// unread collector, and the queue while the address resolves.
#include "statsdTestSupport.h"

#include <launcher/resolveAsync.h>
#include <testing/germanLocale.h>
#include <testing/logCapture.h>

#include <clocale>
#include <climits>
#include <functional>

using statsd::Tag;
using statsd::TagSpan;

namespace
{
struct LineCase
{
  const char *what;
  std::function<void()> send;
  std::string expected; // empty: nothing may arrive
};

void expect_lines(UdpListener &listener, const std::vector<LineCase> &cases)
{
  for (const LineCase &c : cases)
  {
    SCOPED_TRACE(c.what);
    c.send();
    if (c.expected.empty())
      EXPECT_TRUE(listener.quiet());
    else
      EXPECT_EQ(listener.receive().value_or("<nothing>"), c.expected);
  }
}

const std::string FIXED_TAGS = ",env=production,circuit=production,application=launcher,project=P,platform=mac,"
                          "host=host_client";
} // namespace

TEST_F(StatsdTest, NewFormatLinesCarryFixedAndCallTags)
{
  ASSERT_TRUE(initNew(listener.port())) << logger.all();
  Tag two[] = {{"a", "1"}, {"b", "2"}};
  Tag seven[] = {{"t1", "1"}, {"t2", "2"}, {"t3", "3"}, {"t4", "4"}, {"t5", "5"}, {"t6", "6"}, {"t7", "7"}};
  Tag skipped[] = {{"a", ""}, {nullptr, "x"}, {"", "y"}, {"b", nullptr}, {"c", "3"}};
  expect_lines(listener, {
    {"no tag", [] { statsd::counter("start", 1); }, "start" + FIXED_TAGS + ":1|c"},
    {"one tag", [] { statsd::counter("error", 1, Tag{"error", "timeout_shutdown"}); },
      "error" + FIXED_TAGS + ",error=timeout_shutdown:1|c"},
    {"empty value", [] { statsd::counter("x", 1, Tag{"error", ""}); }, "x" + FIXED_TAGS + ":1|c"},
    {"list of two", [&] { statsd::counter("x", 2, two, 2); }, "x" + FIXED_TAGS + ",a=1,b=2:2|c"},
    {"list grown past five", [&] { statsd::counter("x", 1, seven, 7); },
      "x" + FIXED_TAGS + ",t1=1,t2=2,t3=3,t4=4,t5=5,t6=6,t7=7:1|c"},
    {"list of none", [&] { statsd::counter("x", 1, two, 0); }, "x" + FIXED_TAGS + ":1|c"},
    {"null list", [&] { statsd::counter("x", 1, nullptr, 3); }, "x" + FIXED_TAGS + ":1|c"},
    {"empty parts skipped", [&] { statsd::counter("x", 1, skipped, 5); }, "x" + FIXED_TAGS + ",c=3:1|c"},
    {"span", [&] { statsd::counter("x", 1, TagSpan{two, 2}); }, "x" + FIXED_TAGS + ",a=1,b=2:1|c"},
  });
  EXPECT_TRUE(logger.errors.empty()) << logger.all();
}

TEST_F(StatsdTest, MissingFixedTags)
{
  // Platform and host drop out; the four leading tags stay with empty values.
  ASSERT_TRUE(statsd::init_impl(&logger, prefixParts, "127.0.0.1", listener.port(), "e", nullptr, nullptr, nullptr,
    nullptr, nullptr));
  statsd::counter("m", 1);
  EXPECT_EQ(listener.receive().value_or(""), "m,env=e,circuit=,application=,project=:1|c");
}

TEST_F(StatsdTest, EveryKindInTheNewFormat)
{
  ASSERT_TRUE(initNew(listener.port()));
  Tag t{"k", "v"};
  Tag list[] = {{"k", "v"}};
  expect_lines(listener, {
    {"gauge", [] { statsd::gauge("m", int64_t(7)); }, "m" + FIXED_TAGS + ":7|g"},
    {"gauge list", [&] { statsd::gauge("m", int64_t(-7), list, 1); }, "m" + FIXED_TAGS + ",k=v:-7|g"},
    {"gauge_inc", [] { statsd::gauge_inc("m", int64_t(3)); }, "m" + FIXED_TAGS + ":+3|g"},
    {"gauge_dec 5", [] { statsd::gauge_dec("m", int64_t(5)); }, "m" + FIXED_TAGS + ":-5|g"},
    {"gauge_dec -5", [] { statsd::gauge_dec("m", int64_t(-5)); }, "m" + FIXED_TAGS + ":-5|g"},
    {"gauge_dec min", [] { statsd::gauge_dec("m", int64_t(INT64_MIN)); }, "m" + FIXED_TAGS + ":-9223372036854775808|g"},
    {"gauge_dec span", [&] { statsd::gauge_dec("m", int64_t(-2), TagSpan{list, 1}); }, "m" + FIXED_TAGS + ",k=v:-2|g"},
    {"timing int", [&] { statsd::timing("m", int64_t(40), t); }, "m" + FIXED_TAGS + ",k=v:40|ms"},
    {"histogram int", [] { statsd::histogram("m", int64_t(3)); }, "m" + FIXED_TAGS + ":3|h"},
    {"timing float", [] { statsd::timing("m", 12.5f); }, "m" + FIXED_TAGS + ":12.500000|ms"},
    {"histogram float list", [&] { statsd::histogram("m", 0.25f, list, 1); }, "m" + FIXED_TAGS + ",k=v:0.250000|h"},
    {"counter big", [] { statsd::counter("m", int64_t(INT64_MAX)); }, "m" + FIXED_TAGS + ":9223372036854775807|c"},
  });
}

TEST_F(StatsdTest, FloatFormsIgnoreTheProcessLocale)
{
  GERMAN_LOCALE_OR_RETURN(german, LC_ALL);
  ASSERT_TRUE(initNew(listener.port()));
  statsd::timing("m", 12.5f);
  auto got_new = listener.receive();
  statsd::reset_state();
  ASSERT_TRUE(initOld(listener.port()));
  statsd::timing("m", 12.5f);
  auto got_old = listener.receive();
  german.restore();
  EXPECT_EQ(got_new.value_or(""), "m" + FIXED_TAGS + ":12.500000|ms");
  EXPECT_EQ(got_old.value_or(""), "production.launcher.mac.m:12.5|ms");
}

TEST_F(StatsdTest, OldFormatLines)
{
  ASSERT_TRUE(initOld(listener.port())) << logger.all();
  EXPECT_TRUE(logger.hasInfo("set_prefix: setting statsd prefix: 'production.launcher.mac.'")) << logger.all();
  Tag list[] = {{"a", "1"}};
  expect_lines(listener, {
    {"counter", [] { statsd::counter("start", 1); }, "production.launcher.mac.start:1|c"},
    {"one tag ignored", [] { statsd::counter("start", 1, Tag{"a", "b"}); }, "production.launcher.mac.start:1|c"},
    {"list ignored", [&] { statsd::gauge("g", int64_t(4), list, 1); }, "production.launcher.mac.g:4|g"},
    {"timing float", [] { statsd::timing("t", 12.5f); }, "production.launcher.mac.t:12.5|ms"},
    {"histogram float list", [&] { statsd::histogram("h", 0.25f, list, 1); }, "production.launcher.mac.h:0.25|h"},
    {"gauge_dec 5", [] { statsd::gauge_dec("d", int64_t(5)); }, "production.launcher.mac.d:-5|g"},
    {"gauge_dec -5", [] { statsd::gauge_dec("d", int64_t(-5)); }, "production.launcher.mac.d:-5|g"},
    {"gauge_inc", [] { statsd::gauge_inc("i", int64_t(2)); }, "production.launcher.mac.i:+2|g"},
    {"span refused", [&] { statsd::counter("s", 1, TagSpan{list, 1}); }, ""},
  });
  EXPECT_TRUE(logger.hasError("[STATSD] Tags array support only with new metric format, metric=s")) << logger.all();
}

TEST_F(StatsdTest, NotSetUp)
{
  // Old format without a prefix says nothing; the new format names the fault.
  statsd::counter("quiet", 1);
  EXPECT_TRUE(logger.empty());
  ASSERT_TRUE(initNew(listener.port()));
  EXPECT_TRUE(listener.quiet());
  statsd::shutdown();
  // The logger is forgotten at shutdown, so record through a new set-up's
  // failure: a bad address leaves the client down with this logger.
  EXPECT_FALSE(initNew(listener.port(), "P", ""));
  EXPECT_TRUE(logger.hasError("connect: bad statsd address: :")) << logger.all();
  statsd::counter("x", 1);
  EXPECT_TRUE(logger.hasError("send_internal: uninitialized socket, init_statsd isn't called yet?")) << logger.all();
  EXPECT_TRUE(listener.quiet());
}

TEST_F(StatsdTest, LineLengthLimits)
{
  struct Case
  {
    bool newFormat;
    size_t length;
    bool sent;
  };
  const std::string fixedTail = FIXED_TAGS + ":1|c";
  const std::string oldHead = "production.launcher.mac.";
  for (Case c : {Case{true, 995, true}, Case{true, 996, false}, Case{true, 1500, false}, Case{false, 995, true},
         Case{false, 996, false}})
  {
    SCOPED_TRACE(std::string(c.newFormat ? "new " : "old ") + std::to_string(c.length));
    statsd::reset_state();
    RecordingLogger log;
    ASSERT_TRUE(c.newFormat ? statsd::init_impl(&log, prefixParts, "127.0.0.1", listener.port(), "production",
                                "production", "launcher", "mac", "P", "host_client")
                            : statsd::init_impl(&log, prefixParts, "127.0.0.1", listener.port(), nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr));
    size_t around = c.newFormat ? fixedTail.size() : oldHead.size() + 4; // ":1|c"
    std::string metric(c.length - around, 'm');
    statsd::counter(metric.c_str(), 1);
    // A short metric after it: the first datagram to come is that one when
    // the long one was not sent (the sends are in order, on one socket).
    statsd::counter("w", 1);
    auto got = listener.receive(2000);
    ASSERT_TRUE(got.has_value());
    if (c.sent)
    {
      EXPECT_EQ(got->size(), c.length);
      EXPECT_TRUE(listener.receive(2000).has_value()) << "the short one follows";
    }
    else
    {
      EXPECT_EQ(got->find(metric), std::string::npos) << "only the short one came";
      EXPECT_TRUE(log.hasError(c.newFormat ? "send_internal: Metric too long for batch, skipping: mmm"
                                           : "statsd_send: failed to format string data for statsd"))
        << log.all();
    }
    statsd::reset_state();
  }
}

TEST_F(StatsdTest, TooLongPrefixDisablesEverySend)
{
  struct Case
  {
    size_t partLength; // one part; the prefix adds a "."
    bool disabled;
  };
  for (Case c : {Case{254, false}, Case{255, true}, Case{400, true}})
  {
    SCOPED_TRACE(c.partLength);
    statsd::reset_state();
    RecordingLogger log;
    std::string part(c.partLength, 'p');
    const char *parts[] = {part.c_str(), nullptr};
    ASSERT_TRUE(statsd::init_impl(&log, parts, "127.0.0.1", listener.port(), "production",
      "production", "launcher", "mac", "P", "host_client"));
    EXPECT_EQ(log.hasError("set_prefix: too long prefix '"), c.disabled) << log.all();
    statsd::counter("start", 1);
    if (c.disabled)
      EXPECT_TRUE(listener.quiet());
    else
      EXPECT_EQ(listener.receive().value_or(""), "start" + FIXED_TAGS + ":1|c");
  }
}

TEST_F(StatsdTest, TooLongPrefixIsCutInItsMessage)
{
  std::string part(300, 'q');
  const char *parts[] = {part.c_str(), nullptr};
  ASSERT_TRUE(initOld(listener.port(), parts));
  ASSERT_EQ(logger.errors.size(), 1u);
  EXPECT_EQ(logger.errors[0], "set_prefix: too long prefix '" + std::string(255, 'q') + "'");
  statsd::counter("x", 1);
  EXPECT_TRUE(listener.quiet());
  statsd::set_enabled(1); // switched back on, the old prefix was never stored
  statsd::counter("x", 1);
  EXPECT_TRUE(listener.quiet());
}

TEST_F(StatsdTest, SecondInitChangesNothing)
{
  UdpListener other;
  ASSERT_TRUE(initNew(listener.port(), "P"));
  EXPECT_TRUE(initNew(other.port(), "Q"));
  statsd::counter("start", 1);
  EXPECT_EQ(listener.receive().value_or(""), "start" + FIXED_TAGS + ":1|c");
  EXPECT_TRUE(other.quiet());
}

TEST_F(StatsdTest, ShutdownKeepsTagsForTheNextInit)
{
  ASSERT_TRUE(initNew(listener.port(), "P"));
  statsd::shutdown();
  statsd::counter("gone", 1);
  EXPECT_TRUE(listener.quiet());
  // An old-format set-up after it keeps the new format and its tags.
  ASSERT_TRUE(initOld(listener.port()));
  statsd::counter("start", 1);
  EXPECT_EQ(listener.receive().value_or(""), "start" + FIXED_TAGS + ":1|c");
}

TEST_F(StatsdTest, RefusingCollectorNeverFailsTheCaller)
{
  uint16_t port = closed_udp_port();
  ASSERT_TRUE(initNew(port)) << logger.all();
  // The first datagram brings back "port unreachable"; a later send reports
  // it and the caller simply carries on.
  for (int i = 0; i < 5000 && !logger.hasInfo("send_internal: failed to send batch to statsd: "); i++)
  {
    statsd::counter("x", 1);
    usleep(1000);
  }
  EXPECT_TRUE(logger.hasInfo("send_internal: failed to send batch to statsd: ")) << logger.all();
  EXPECT_TRUE(logger.errors.empty()) << logger.all();
}

TEST_F(StatsdTest, FloodOfAnUnreadCollectorIsQuiet)
{
  // Nobody reads: the system drops what does not fit, the client never
  // blocks and reports nothing.
  ASSERT_TRUE(initNew(listener.port()));
  std::string metric(800, 'f');
  for (int i = 0; i < 3000; i++)
    statsd::counter(metric.c_str(), i);
  EXPECT_TRUE(logger.errors.empty()) << logger.all();
  EXPECT_FALSE(logger.hasInfo("failed to send batch")) << logger.all();
}

TEST_F(StatsdTest, AsyncConnectQueuesUntilTheAnswer)
{
  ASSERT_TRUE(statsd::connect_async(&logger, prefixParts, "localhost", listener.port(), "production", "production",
    "launcher", "mac", "P", "host_client"))
    << logger.all();
  EXPECT_TRUE(logger.hasInfo("connect_async: statsd server: localhost:")) << logger.all();
  for (int i = 0; i < 65; i++)
    statsd::counter("q", i);
  EXPECT_EQ(statsd::queued_count(), 64u);
  EXPECT_EQ(logger.infoCount("[STATSD] schedule message for send after resolve"), 65);
  EXPECT_EQ(logger.infoCount("send_internal: [STATSD] send queue is full, dropping message"), 1);
  EXPECT_TRUE(listener.quiet()); // nothing leaves before the answer

  ASSERT_TRUE(pumpUntil([] { return statsd::queued_count() == 0; }));
  EXPECT_TRUE(logger.hasInfo("on_resolved: [STATSD] flush message queue after resolve: 64")) << logger.all();
  for (int i = 0; i < 64; i++)
    ASSERT_EQ(listener.receive().value_or(""), "q" + FIXED_TAGS + ":" + std::to_string(i) + "|c");
  EXPECT_TRUE(listener.quiet());
  statsd::counter("after", 1);
  EXPECT_EQ(listener.receive().value_or(""), "after" + FIXED_TAGS + ":1|c");
}

TEST_F(StatsdTest, AsyncConnectToABadNameKeepsTheQueue)
{
  ErrorLogCapture log;
  // An empty name fails without asking any name server.
  ASSERT_TRUE(statsd::connect_async(&logger, prefixParts, "", listener.port(), "production", "production",
    "launcher", "mac", "P", "host_client"));
  for (int i = 0; i < 3; i++)
    statsd::counter("q", i);
  ASSERT_TRUE(pumpUntil([&] { return log.hasText("on_resolved: bad statsd address"); }));
  EXPECT_EQ(statsd::queued_count(), 3u);
  statsd::counter("later", 1); // down now: not queued
  EXPECT_EQ(statsd::queued_count(), 3u);
  EXPECT_TRUE(logger.hasError("send_internal: uninitialized socket, init_statsd isn't called yet?"));
  EXPECT_TRUE(listener.quiet());
}

TEST_F(StatsdTest, AnswerAfterShutdownIsIgnored)
{
  ASSERT_TRUE(statsd::connect_async(&logger, prefixParts, "localhost", listener.port(), "production", "production",
    "launcher", "mac", "P", "host_client"));
  statsd::counter("q", 1);
  statsd::shutdown();
  EXPECT_TRUE(sockets::wait_async_resolves(5000));
  for (int i = 0; i < 20; i++)
    perform_delayed_actions();
  EXPECT_TRUE(listener.quiet());
  // Set up again: the line queued before the shutdown still waits (it goes
  // only with a successful flush).
  ASSERT_TRUE(initNew(listener.port()));
  statsd::counter("start", 1);
  EXPECT_EQ(listener.receive().value_or(""), "start" + FIXED_TAGS + ":1|c");
}

TEST_F(StatsdTest, RepeatedCyclesLeaveNothingBehind)
{
  // Run under the sanitizer build: queued lines, prefixes and tags of every
  // cycle are freed.
  for (int cycle = 0; cycle < 5; cycle++)
  {
    std::string project = "P" + std::to_string(cycle);
    ASSERT_TRUE(statsd::connect_async(&logger, prefixParts, "", listener.port(), "production", "production",
      "launcher", "mac", project.c_str(), "host_client"));
    for (int i = 0; i < 10; i++)
      statsd::counter("q", i);
    statsd::shutdown();
    EXPECT_TRUE(sockets::wait_async_resolves(5000));
    perform_delayed_actions();
    statsd::reset_state();
  }
  EXPECT_EQ(statsd::queued_count(), 0u);
}
