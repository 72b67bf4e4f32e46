#pragma once
// The payload rates of a running download by source, measured from byte
// totals: the bytes that came between the oldest and the newest sample of
// the last few seconds, over the time between them. Nothing is averaged
// over time that holds no sample, and a meter with fewer than two samples
// has no rate at all.
//
// The torrent's payload total counts every source; each source's share is
// what its connections report having received since the previous sample (a
// connection first seen counts from 0). Bytes of a connection that ended
// between two samples go to its source where that is plain, so a source
// with no connection is never given any.
#include <libtorrent/peer_info.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

struct KavdRates
{
  int64_t p2p = 0;
  int64_t seed = 0;
  int64_t total() const { return p2p + seed; }
};

class KavdRateMeter
{
public:
  // The span of samples the shown rates are measured over, and the longer
  // one of the time left: the engine hands bytes out in lumps of a second
  // or two of a limit, which a few seconds of samples still show.
  static constexpr uint32_t WINDOW_MS = 4000;
  static constexpr uint32_t LONG_WINDOW_MS = 10000;

  // A sample at `nowMs` (a monotonic clock): the torrent's payload bytes so
  // far and its connections. The first sample after a clear is the base.
  void sample(uint32_t nowMs, int64_t payloadTotal, const std::vector<lt::peer_info> &peers);
  // Bytes per second from each source over the last `spanMs`; false (and
  // zeros) until two samples lie at least 0.5 s apart. `fromFirstByte`
  // starts the span no earlier than the last sample before any byte came,
  // but no later than the shown span's start (the time left is no slower
  // for the connecting at the start, nor swayed by its first lumps).
  bool rates(KavdRates &out, uint32_t spanMs = WINDOW_MS, bool fromFirstByte = false) const;
  // Forgets every sample (a download that ended, paused or restarted).
  void clear();

private:
  struct Sample
  {
    uint32_t ms;
    int64_t p2p, seed;
  };
  // A connection: its remote and local ends.
  using ConnectionKey = std::pair<lt::tcp::endpoint, lt::tcp::endpoint>;
  struct Connection
  {
    int64_t total;
    bool seed;
  };
  std::deque<Sample> samples;
  // What each connection had received at the previous sample.
  std::map<ConnectionKey, Connection> connections;
  int64_t lastTotal = 0;
  KavdRates received;
};
