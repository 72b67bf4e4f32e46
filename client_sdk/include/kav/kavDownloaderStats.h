#pragma once
// The metrics sink the application hands to the downloader root. The
// application's implementation sends the metrics on (a statsd client); the
// SDK only calls it. Names and tag texts are NUL-terminated.
#include <cstdint>

struct KavStatsTag
{
  const char *key;
  const char *value;
};

class IKavrel2DownloaderStats
{
public:
  virtual void counter(const char *name, int value, const KavStatsTag *tags, uint32_t tag_count) = 0;
  virtual void gaugeIncrement(const char *name, int value, const KavStatsTag *tags, uint32_t tag_count) = 0;
  virtual void timing(const char *name, const KavStatsTag *tags, uint32_t tag_count, float msec) = 0;

protected:
  ~IKavrel2DownloaderStats() = default;
};
