// Name search in a pack's sorted name table.
#include <osApiWrappers/tarsVromfsDump.h>

#include <cstring>

namespace
{
// Entries without a name sort as the empty name and are never found.
int compare_entry(const char *entry, const char *name) { return strcmp(entry ? entry : "", name); }
} // namespace

int VromfsDump::findName(const char *name) const
{
  if (!name || !*name || names.empty())
    return -1;
  // The ends first: most misses fall outside the pack's name range.
  int lo = 0, hi = int(names.size()) - 1;
  int c = compare_entry(names[size_t(lo)], name);
  if (c >= 0)
    return c == 0 && names[size_t(lo)] ? lo : -1;
  c = compare_entry(names[size_t(hi)], name);
  if (c <= 0)
    return c == 0 && names[size_t(hi)] ? hi : -1;
  while (hi - lo > 1)
  {
    int mid = lo + (hi - lo) / 2;
    c = compare_entry(names[size_t(mid)], name);
    if (c == 0)
      return names[size_t(mid)] ? mid : -1;
    if (c < 0)
      lo = mid;
    else
      hi = mid;
  }
  return -1;
}
