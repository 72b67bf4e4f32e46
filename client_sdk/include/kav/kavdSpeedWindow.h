#pragma once
// The per-second speed window of a torrent: samples {p2p, HTTP} in bytes
// per second, newest first, the oldest dropped once the capacity is
// reached. The seed balancer and the download statistics keep one per
// torrent, per web seed and per web-seed host.
#include <cstddef>
#include <cstdint>
#include <deque>

struct KavdSpeedSample
{
  uint64_t p2p = 0;
  uint64_t http = 0;
  uint64_t total() const { return p2p + http; }
  bool operator==(const KavdSpeedSample &other) const = default;
};

class KavdSpeedWindow
{
public:
  // A capacity below 1 keeps one sample.
  explicit KavdSpeedWindow(int32_t capacity);

  void push(uint64_t p2p, uint64_t http);
  // Integer means over the newest n samples (0: all); {0, 0} when empty.
  KavdSpeedSample average(size_t n = 0) const;
  // The sample with the strictly highest HTTP (resp. p2p) value among the
  // newest n (0: all), the newest winning ties; {0, 0} when empty.
  KavdSpeedSample maxByHttp(size_t n = 0) const;
  KavdSpeedSample maxByP2p(size_t n = 0) const;

  size_t count() const { return samples.size(); }
  int32_t capacity() const { return limit; }
  bool full() const { return samples.size() >= size_t(limit); }

private:
  size_t span(size_t n) const { return n == 0 || n > samples.size() ? samples.size() : n; }

  std::deque<KavdSpeedSample> samples;
  int32_t limit;
};
