// The downloader's statistics sent to statsd with the launcher's tags (environment, circuit, platform, host).
// The tag values are what the collector's dashboards filter on: keep them as they are.
#include <launcher/kavloadStatsd.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <kav/kavLog.h>

#include <vector>

namespace
{
// Puts one shared object in front of the statsd client: init opens the client with the fixed tags
// below, and the metric calls then go through send_metric, which sends the value and writes the
// same to the log. Metric calls before a successful init or after shutdown do nothing. The client
// holds a plain pointer to the logger owned here, so the logger has to live until the client is
// shut down.
constexpr const char *ENVIRONMENT = "production";
constexpr const char *CIRCUIT = "production";
constexpr const char *PLATFORM = "mac";
constexpr const char *HOST_TAG = "host_client";

const char *or_empty(const char *s) { return s ? s : ""; }

statsd::Tag to_tag(const KavStatsTag &t) { return statsd::Tag{t.key, t.value}; }

// ", a=1, b=2" without the leading separator.
std::string tag_text(const KavStatsTag *tags, uint32_t count)
{
  std::string text;
  text.reserve(256);
  for (uint32_t i = 0; i < count; i++)
  {
    if (i)
      text += ", ";
    text += or_empty(tags[i].key);
    text += '=';
    text += or_empty(tags[i].value);
  }
  return text;
}

// The shape all three metrics share: no tags, one tag, or a list.
template <typename SendOne, typename SendSpan, typename LogValue>
void send_metric(const KavStatsTag *tags, uint32_t count, SendOne send_one, SendSpan send_span,
  LogValue log_value)
{
  // Without a list an empty tag is sent; the client leaves out tags that have no name or value.
  if (!tags)
  {
    send_one(statsd::Tag{});
    log_value("", "");
    return;
  }
  if (count == 1)
  {
    send_one(to_tag(tags[0]));
    std::string one = std::string(or_empty(tags[0].key)) + "=" + or_empty(tags[0].value);
    log_value(", ", one.c_str());
    return;
  }
  // The caller's tags are another type, so they are converted into a vector that lives until
  // send_span returns. A non-null list with count 0 also comes here and gives an empty span.
  std::vector<statsd::Tag> copy(count);
  for (uint32_t i = 0; i < count; i++)
    copy[i] = to_tag(tags[i]);
  send_span(statsd::TagSpan{copy.data(), copy.size()});
  std::string text = tag_text(tags, count);
  log_value(", ", text.c_str());
}
} // namespace

StatsdCollector read_statsd_collector(const DataBlock &settings)
{
  StatsdCollector c;
  const char *host = settings.getStr("statsdHost", nullptr);
  // A missing or empty host keeps the collector's default.
  if (host && *host)
    c.host = host;
  int port = settings.getInt("statsdPort", StatsdCollector::DEFAULT_PORT);
  // Checked before the narrowing: 70000 cast to uint16_t would silently become port 4464. Port 0
  // is refused as well.
  if (port >= 1 && port <= 65535)
    c.port = uint16_t(port);
  else
    logerr("settings: statsdPort %d is not a port, using %d", port, int(StatsdCollector::DEFAULT_PORT));
  return c;
}

void KavloadStatsd::StatsLogger::logError(const char *format, va_list args) { kav_log_vprintf(format, args); }
void KavloadStatsd::StatsLogger::logInfo(const char *format, va_list args) { kav_log_vprintf(format, args); }

// Returns true at once when already set up, ignoring the new arguments. After a failure
// initialised stays false, so a later call tries again.
bool KavloadStatsd::init(const char *application, const char *project)
{
  if (initialised)
    return true;
  logger = std::make_unique<StatsLogger>();
  // The null ends the list for set_prefix, which puts a dot after each part: application
  // "launcher" gives "production.launcher.mac.".
  const char *prefix_parts[] = {"production", application, PLATFORM, nullptr};
  initialised = statsd::init_impl(logger.get(), prefix_parts, collector.host.c_str(), collector.port, ENVIRONMENT,
    CIRCUIT, application, PLATFORM, project, HOST_TAG);
  return initialised;
}

// Needs no init, since it works from the constants and its arguments alone. Returns the line's
// length, or 0 when the line with its terminator does not fit into capacity.
size_t KavloadStatsd::formatCounterLine(char *out, size_t capacity, const char *application, const char *project,
  const char *name, int value)
{
  const statsd::FixedTags fixed{ENVIRONMENT, CIRCUIT, application, PLATFORM, project, HOST_TAG};
  return statsd::format_tagged_line(out, capacity, name, fixed, nullptr, 0, statsd::Kind::Counter, value);
}

void KavloadStatsd::shutdown()
{
  if (!initialised)
    return;
  // The client goes first: it may still log through the logger while closing, and only afterwards
  // drops its pointer to it.
  statsd::shutdown();
  logger.reset();
  initialised = false;
}

void KavloadStatsd::counter(const char *name, int value, const KavStatsTag *tags, uint32_t tag_count)
{
  if (!initialised)
    return;
  send_metric(
    tags, tag_count, [&](statsd::Tag t) { statsd::counter(name, int64_t(value), t); },
    [&](statsd::TagSpan s) { statsd::counter(name, int64_t(value), s); },
    [&](const char *sep, const char *text) { kav_log_printf("Stat %s=%d%s%s", or_empty(name), value, sep, text); });
}

void KavloadStatsd::gaugeIncrement(const char *name, int value, const KavStatsTag *tags, uint32_t tag_count)
{
  if (!initialised)
    return;
  send_metric(
    tags, tag_count, [&](statsd::Tag t) { statsd::gauge_inc(name, int64_t(value), t); },
    [&](statsd::TagSpan s) { statsd::gauge_inc(name, int64_t(value), s); },
    [&](const char *sep, const char *text) { kav_log_printf("Stat %s=%d%s%s", or_empty(name), value, sep, text); });
}

void KavloadStatsd::timing(const char *name, const KavStatsTag *tags, uint32_t tag_count, float msec)
{
  if (!initialised)
    return;
  // The float overloads are chosen here. With tags in use 12.5 is sent as "12.500000|ms", while
  // the log line shows 12.5.
  send_metric(
    tags, tag_count, [&](statsd::Tag t) { statsd::timing(name, msec, t); },
    [&](statsd::TagSpan s) { statsd::timing(name, msec, s); },
    [&](const char *sep, const char *text) {
      kav_log_printf("Stat %s=%g%s%s", or_empty(name), double(msec), sep, text);
    });
}

KavloadStatsd &kavload_statsd()
{
  // Built at the first call and shared by all callers from then on.
  static KavloadStatsd instance;
  return instance;
}
