// The root's HTTP-seed list: groups, in-use marks and the demotion of slow
// seeds behind every group they were added to.
#include <kav/kavLog.h>
#include <kav/kavdHttpSeeds.h>

#include <climits>

namespace
{
// "host/path" has no scheme; "http://host", "https://host:8443/x" have one.
// A bare "host:port/path" is a host too, so the scheme needs its "://".
bool seed_has_scheme(const std::string &url)
{
  size_t at = url.find("://");
  return at != std::string::npos && at > 0 && url.find_first_of("/?#") > at;
}

void append_part(std::string &url, const std::string &part)
{
  if (part.empty())
    return;
  size_t start = part.find_first_not_of('/');
  if (start == std::string::npos)
    return;
  if (url.empty() || url.back() != '/')
    url += '/';
  url.append(part, start, std::string::npos);
}
} // namespace

std::string KavdHttpSeeds::joinParts(const std::string &base, const std::string &projectPart,
  const std::string &versionPart)
{
  std::string url = base;
  append_part(url, projectPart);
  append_part(url, versionPart);
  return url;
}

// The returned index is the seed's position in urls. Entries are only appended there, so the index
// stays good for later calls.
int32_t KavdHttpSeeds::add(const std::string &given, int32_t group)
{
  std::string url = seed_has_scheme(given) ? given : "http://" + given;
  std::lock_guard<std::mutex> guard(lock);
  uint32_t index = 0;
  while (index < urls.size() && urls[index] != url)
    ++index;
  // A known URL keeps its index and is taken out of its old group first, so that it sits in one
  // group at a time.
  if (index == urls.size())
    urls.push_back(url);
  else
    for (auto &[g, members] : groups)
      members.erase(index);
  groups[group].insert(index);
  highestGroup = std::max(highestGroup, group);
  return static_cast<int32_t>(index);
}

// Group 0 is the high-band group, which pickRegular() skips, so weights of 0 and below are raised
// to 1.
int32_t KavdHttpSeeds::addWeighted(const std::string &url, int32_t weight) { return add(url, std::max(weight, 1)); }

int32_t KavdHttpSeeds::addHighband(const std::string &url) { return add(url, 0); }

// The caller must hold the lock. The choice is random among the group's unmarked members, and no
// mark is set here: whoever hands the seed out has to do that.
int32_t KavdHttpSeeds::pickIndexLocked(int32_t group)
{
  auto it = groups.find(group);
  if (it == groups.end())
    return -1;
  std::vector<uint32_t> free;
  // Marks are filed by group, and a group no seed was taken from may have no entry, which means
  // that its members are free.
  auto busy = used.find(group);
  for (uint32_t index : it->second)
    if (busy == used.end() || !busy->second.count(index))
      free.push_back(index);
  if (free.empty())
    return -1;
  return static_cast<int32_t>(free[random() % free.size()]);
}

int32_t KavdHttpSeeds::pickIndex(int32_t group)
{
  std::lock_guard<std::mutex> guard(lock);
  return pickIndexLocked(group);
}

std::string KavdHttpSeeds::pickInGroupLocked(int32_t group, const std::string &projectPart,
  const std::string &versionPart)
{
  int32_t index = pickIndexLocked(group);
  if (index < 0)
    return std::string();
  // Marked under the same lock as the choice, so two threads asking at once are not given the same
  // seed.
  used[group].insert(static_cast<uint32_t>(index));
  return joinParts(urls[static_cast<size_t>(index)], projectPart, versionPart);
}

std::string KavdHttpSeeds::pickInGroup(int32_t group, const std::string &projectPart, const std::string &versionPart)
{
  std::lock_guard<std::mutex> guard(lock);
  return pickInGroupLocked(group, projectPart, versionPart);
}

// One lock spans the walk, hence the Locked helper: a std::mutex can't be taken again by the
// thread that holds it. Lower group numbers come first, so a later group is reached when those
// before it have nothing free.
std::string KavdHttpSeeds::pickRegular(const std::string &projectPart, const std::string &versionPart)
{
  std::lock_guard<std::mutex> guard(lock);
  for (const auto &[group, members] : groups)
  {
    if (group == 0)
      continue;
    std::string url = pickInGroupLocked(group, projectPart, versionPart);
    // Stored URLs carry a scheme, so a joined URL is not empty and an empty one can only mean that
    // the group had no free seed.
    if (!url.empty())
      return url;
  }
  return std::string();
}

std::string KavdHttpSeeds::pickHighband(const std::string &projectPart, const std::string &versionPart)
{
  return pickInGroup(0, projectPart, versionPart);
}

// The caller must hold the lock. Seeds are matched by the stored URL at the start of the given
// one, so a picked URL works as it is, with its project and version parts. The index comes back
// even if the seed had no mark; -1 means that no seed matched.
int32_t KavdHttpSeeds::releaseLocked(const std::string &url)
{
  for (uint32_t index = 0; index < urls.size(); ++index)
  {
    if (url.compare(0, urls[index].size(), urls[index]) != 0)
      continue;
    for (auto &[group, members] : used)
      if (members.erase(index))
        break;
    return static_cast<int32_t>(index);
  }
  return -1;
}

int32_t KavdHttpSeeds::release(const std::string &url)
{
  std::lock_guard<std::mutex> guard(lock);
  return releaseLocked(url);
}

int32_t KavdHttpSeeds::groupOfLocked(uint32_t index) const
{
  for (const auto &[group, members] : groups)
    if (members.count(index))
      return group;
  // Negative groups such as -1 are valid, so "in no group" needs a value of its own.
  return INT32_MIN;
}

void KavdHttpSeeds::moveLocked(uint32_t index, int32_t group)
{
  for (auto &[g, members] : groups)
    if (members.count(index))
    {
      if (g == group)
        return;
      members.erase(index);
      break;
    }
  groups[group].insert(index);
}

void KavdHttpSeeds::moveToGroup(uint32_t index, int32_t group)
{
  std::lock_guard<std::mutex> guard(lock);
  moveLocked(index, group);
}

// Marks are filed by group, so the mark is dropped before the seed moves. With seeds added to
// groups 1 and 3, one from group 1 goes to 1 + 3 = 4 and, demoted again, to 7: the move leaves
// highestGroup at 3.
void KavdHttpSeeds::demote(const std::string &url)
{
  std::lock_guard<std::mutex> guard(lock);
  int32_t index = releaseLocked(url);
  if (index < 0)
  {
    kav_log_printf("Unknown HTTP seed %s", url.c_str());
    return;
  }
  int32_t group = groupOfLocked(static_cast<uint32_t>(index));
  // A high-band seed keeps its group, but its in-use mark has already been cleared by the release
  // above.
  if (group == 0)
  {
    kav_log_printf("Error: try to reall highband seed %s", url.c_str());
    return;
  }
  if (group != INT32_MIN)
    moveLocked(static_cast<uint32_t>(index), group + highestGroup);
}

bool KavdHttpSeeds::isHighband(const std::string &url)
{
  std::lock_guard<std::mutex> guard(lock);
  auto it = groups.find(0);
  if (it == groups.end())
    return false;
  for (uint32_t index : it->second)
    if (url.compare(0, urls[index].size(), urls[index]) == 0)
      return true;
  return false;
}

void KavdHttpSeeds::seedRandom(uint32_t seed)
{
  std::lock_guard<std::mutex> guard(lock);
  random.seed(seed);
}

size_t KavdHttpSeeds::size()
{
  std::lock_guard<std::mutex> guard(lock);
  return urls.size();
}

std::string KavdHttpSeeds::urlAt(uint32_t index)
{
  std::lock_guard<std::mutex> guard(lock);
  return index < urls.size() ? urls[index] : std::string();
}

int32_t KavdHttpSeeds::groupOf(uint32_t index)
{
  std::lock_guard<std::mutex> guard(lock);
  return groupOfLocked(index);
}

// This is the highest group given to add(). Moves and demotions don't raise it.
int32_t KavdHttpSeeds::maxGroup()
{
  std::lock_guard<std::mutex> guard(lock);
  return highestGroup;
}

bool KavdHttpSeeds::inUse(uint32_t index)
{
  std::lock_guard<std::mutex> guard(lock);
  for (const auto &[group, members] : used)
    if (members.count(index))
      return true;
  return false;
}
