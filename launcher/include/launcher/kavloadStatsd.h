#pragma once
// The launcher's metrics: the downloader's statistics sink on top of the
// statsd client, with the launcher's collector, its fixed tags (new line
// format) and a "Stat ..." line in the SDK log for every metric it sends.
#include <kav/kavDownloaderStats.h>
#include <launcher/statsd.h>

#include <cstdint>
#include <memory>
#include <string>

class DataBlock;

// Where metrics go: "statsdHost" and "statsdPort" of settings.blk.
struct StatsdCollector
{
  static constexpr const char *DEFAULT_HOST = "127.0.0.1";
  static constexpr uint16_t DEFAULT_PORT = 20011;
  std::string host = DEFAULT_HOST;
  uint16_t port = DEFAULT_PORT;
};
// A missing or empty host, or a port outside 1..65535, keeps the default
// (the bad port is logged).
StatsdCollector read_statsd_collector(const DataBlock &settings);

class KavloadStatsd final : public IKavrel2DownloaderStats
{
public:
  // Writes the client's messages into the SDK log, one line each.
  class StatsLogger final : public statsd::ILogger
  {
  public:
    void logError(const char *format, va_list args) override;
    void logInfo(const char *format, va_list args) override;
  };

  // Sets the client up; true at once (changing nothing) when it is already.
  bool init(const char *application, const char *project);
  // Only when set up: the client's shutdown, then the logger goes.
  void shutdown();
  // Marks the wrapper set up without touching the client.
  void setInitialized(bool on) { initialised = on; }
  bool isInitialized() const { return initialised; }

  // Used by the next init.
  void setCollector(const StatsdCollector &c) { collector = c; }
  const StatsdCollector &getCollector() const { return collector; }

  // The counter line that init(application, project) followed by
  // counter(name, value) would send, made without sending; 0 when it does
  // not fit.
  static size_t formatCounterLine(char *out, size_t capacity, const char *application, const char *project,
    const char *name, int value);

  // Dropped without a log line unless set up.
  void counter(const char *name, int value, const KavStatsTag *tags, uint32_t tag_count) override;
  void gaugeIncrement(const char *name, int value, const KavStatsTag *tags, uint32_t tag_count) override;
  void timing(const char *name, const KavStatsTag *tags, uint32_t tag_count, float msec) override;

private:
  bool initialised = false;
  std::unique_ptr<StatsLogger> logger;
  StatsdCollector collector;
};

// The one process-wide instance.
KavloadStatsd &kavload_statsd();
