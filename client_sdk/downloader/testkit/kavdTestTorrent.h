#pragma once
// A torrent of the seed balancer's and the statistics' tests: the tests set
// its state and connections tick by tick and read what was done to its URL
// seeds and trackers. And a metrics sink that records every call.
#include <kav/kavDownloaderStats.h>
#include <kav/kavdTorrentView.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

class KavdTestTorrent : public IKavdTorrentView
{
public:
  int32_t state() override { return torrentState; }
  bool paused() override { return isPaused; }
  const std::vector<KavdConnection> &connections() override { return peers; }
  std::set<std::string> urlSeeds() override { return seeds; }
  void addUrlSeed(const std::string &url) override
  {
    seeds.insert(url);
    added.push_back(url);
  }
  // Its connections go with it.
  void removeUrlSeed(const std::string &url) override
  {
    seeds.erase(url);
    removed.push_back(url);
    std::erase_if(peers, [&](const KavdConnection &c) { return c.webSeed && c.url == url; });
  }
  void addTracker(const std::string &url) override { trackers.push_back(url); }

  // One p2p connection at `p2p` and one connection per URL seed at
  // `httpEach` (high-band ones included).
  void steady(uint64_t p2p, uint64_t httpEach)
  {
    peers.clear();
    if (p2p)
      peers.push_back(KavdConnection{false, "", p2p});
    for (const std::string &url : seeds)
      peers.push_back(KavdConnection{true, url, httpEach});
  }

  int32_t torrentState = lt::torrent_status::downloading;
  bool isPaused = false;
  std::vector<KavdConnection> peers;
  std::set<std::string> seeds;
  std::vector<std::string> added, removed, trackers;
};

class KavdRecordingStats : public IKavrel2DownloaderStats
{
public:
  // "counter error error=stuck 1", "gauge download_kbs 1".
  void counter(const char *name, int value, const KavStatsTag *tags, uint32_t count) override
  {
    record("counter", name, value, tags, count);
  }
  void gaugeIncrement(const char *name, int value, const KavStatsTag *tags, uint32_t count) override
  {
    record("gauge", name, value, tags, count);
  }
  void timing(const char *name, const KavStatsTag *tags, uint32_t count, float) override
  {
    record("timing", name, 0, tags, count);
  }

  std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

private:
  void record(const char *kind, const char *name, int value, const KavStatsTag *tags, uint32_t count)
  {
    std::string line = std::string(kind) + " " + name;
    for (uint32_t i = 0; i < count; ++i)
      line += std::string(" ") + tags[i].key + "=" + tags[i].value;
    line += " " + std::to_string(value);
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(line);
  }

  std::mutex lock;
  std::vector<std::string> calls;
};
