#pragma once
// The HTTP-seed list of the downloader root: CDN base URLs shared by every
// torrent of every project, in groups (-1 forced, 0 high-band, 1 and up
// regular by weight; lower groups are picked first) with in-use marks, so a
// free seed goes to one torrent at a time. A torrent's seed URL is a base
// with the package's project and version appended as path parts.
//
// Threads: the application adds seeds, action threads pick and release
// them; every operation takes the list's own lock.
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

class KavdHttpSeeds
{
public:
  // A URL without a scheme gets "http://". The same string listed again
  // keeps its index and moves to `group`. Returns the index.
  int32_t add(const std::string &url, int32_t group);
  // Weights below 1 count as 1.
  int32_t addWeighted(const std::string &url, int32_t weight);
  int32_t addHighband(const std::string &url);

  // A free index of the group (uniformly drawn), -1 when none.
  int32_t pickIndex(int32_t group);
  // Marks the picked seed in use and returns base/project/version; empty
  // when the group has no free seed.
  std::string pickInGroup(int32_t group, const std::string &projectPart, const std::string &versionPart);
  // Forced seeds first, then the regular groups in ascending order.
  std::string pickRegular(const std::string &projectPart, const std::string &versionPart);
  std::string pickHighband(const std::string &projectPart, const std::string &versionPart);
  // Clears the in-use mark of the first seed whose base starts `url`;
  // its index, or -1.
  int32_t release(const std::string &url);
  void moveToGroup(uint32_t index, int32_t group);
  // Releases the seed and moves it behind every group it was added to
  // (group + maxGroup). High-band and unknown seeds stay as they are.
  void demote(const std::string &url);
  bool isHighband(const std::string &url);

  // Seeds the generator of the picks.
  void seedRandom(uint32_t seed);

  // Inspection.
  size_t size();
  std::string urlAt(uint32_t index);
  // The first group (ascending) holding the index; INT32_MIN when none.
  int32_t groupOf(uint32_t index);
  int32_t maxGroup();
  bool inUse(uint32_t index);

  static std::string joinParts(const std::string &base, const std::string &projectPart, const std::string &versionPart);

private:
  int32_t pickIndexLocked(int32_t group);
  std::string pickInGroupLocked(int32_t group, const std::string &projectPart, const std::string &versionPart);
  int32_t releaseLocked(const std::string &url);
  int32_t groupOfLocked(uint32_t index) const;
  void moveLocked(uint32_t index, int32_t group);

  std::mutex lock;
  std::vector<std::string> urls;
  std::map<int32_t, std::set<uint32_t>> groups;
  std::map<int32_t, std::set<uint32_t>> used;
  int32_t highestGroup = 0;
  std::minstd_rand random;
};
