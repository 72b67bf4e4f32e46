// Name maps around the binary forms: collecting a tree's names, counting a
// tree, and a map that keeps the ids of an older one.
#include "blkBinaryInternal.h"

#include <cstring>
#include <string>
#include <vector>

// The test works because ids are positions: a name not yet held gets the id equal to the count
// before the call, while a known one returns a smaller id. A null name adds nothing and reports
// false.
bool add_name_report_new(NameMap &nm, const char *name)
{
  if (!name)
    return false;
  uint32_t before = nm.nameCount();
  return uint32_t(nm.addNameId(name)) == before;
}

// Takes whole name maps, so names that no block or param uses any more come along too. The names
// get new ids in `nm`, which need not match the tree's own.
void collect_tree_names(const DataBlock &blk, NameMap &nm, const DataBlockRoNameMap *except)
{
  const DataBlockShared *s = blk.getShared();
  if (!s)
    return;
  auto add_all = [&nm](const NameMap &from) {
    for (uint32_t i = 0; i < from.nameCount(); i++)
    {
      uint32_t len = 0;
      const char *name = from.getName(i, &len);
      nm.addNameId(name, len);
    }
  };
  // Compared by address: a different map object with the same names is still added.
  if (s->roNameMap && s->roNameMap != except)
    add_all(s->roNameMap->map);
  add_all(s->nameMap);
}

namespace
{
// Pre-order walk without recursion: a tree read from outside may be deep.
template <typename Visit>
void walk_tree(const DataBlock &root, Visit &&visit)
{
  struct Frame
  {
    const DataBlock *b;
    uint32_t next;
  };
  std::vector<Frame> stack;
  visit(root);
  stack.push_back({&root, 0});
  while (!stack.empty())
  {
    // This reference dies at the push_back below, so `next` is advanced before the push and `f` is
    // not touched after it.
    Frame &f = stack.back();
    if (f.next == f.b->blockCount())
    {
      stack.pop_back();
      continue;
    }
    const DataBlock *c = f.b->getBlock(f.next++);
    visit(*c);
    stack.push_back({c, 0});
  }
}
} // namespace

// Unlike collect_tree_names, adds only names in use, in walk order: a block's own name, then its
// params' names, then its children. String values are not collected.
void collect_blk_names(const DataBlock &blk, NameMap &nm)
{
  walk_tree(blk, [&nm](const DataBlock &b) {
    if (const char *name = b.getBlockName())
      nm.addNameId(name);
    const DataBlock::Param *recs = b.getParamRecords();
    for (uint32_t i = 0; i < b.paramCount(); i++)
      if (const char *name = b.getName(recs[i].nameId()))
        nm.addNameId(name);
  });
}

// Adds to the counters without zeroing them, and counts the root as a block.
void count_blk_tree(int &blocks, int &params, const DataBlock &blk)
{
  walk_tree(blk, [&](const DataBlock &b) {
    blocks++;
    params += int(b.paramCount());
  });
}

NameMap *new_blk_name_map() { return new NameMap(); }

void delete_blk_name_map(NameMap *nm)
{
  if (!nm)
    return;
  nm->clear(false);
  delete nm;
}

uint32_t blk_name_map_count(const NameMap *nm) { return nm ? nm->nameCount() : 0; }

namespace
{
bool holds(const NameMap &nm, const char *name, uint32_t len) { return nm.getNameId(name, len) >= 0; }

// Writes the counter in base 64, lowest digit first: 0 gives "A", 64 gives "AB". Different
// counters give different names.
std::string filler_name(uint32_t counter)
{
  static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  do
  {
    s += DIGITS[counter & 63];
    counter >>= 6;
  } while (counter);
  return s;
}
} // namespace

// With previous {a, b, c} and current {c, d}, slot 0 goes to d, slot 1 to the filler "A", and c
// keeps id 2. Stats are added to, not reset. The caller frees the result with delete_blk_name_map.
NameMap *remap_blk_name_map(const NameMap &current, const NameMap &previous, BlkNameRemapStats &stats)
{
  NameMap *m = new_blk_name_map();
  uint32_t larger = current.nameCount() > previous.nameCount() ? current.nameCount() : previous.nameCount();
  // Rounds up 4/3 of the count, so 10 names ask for 14 slots; 64 bits keep the product from
  // overflowing.
  uint64_t slots = (uint64_t(larger) * 4 + 2) / 3;
  m->rehash(uint32_t(slots < 4 ? 4 : slots));
  m->reserve(larger);

  uint32_t cursor = 0, counter = 0;
  // The next current name that the previous map lacks, or null.
  auto next_new = [&](uint32_t &len) -> const char * {
    for (; cursor < current.nameCount(); cursor++)
    {
      const char *name = current.getName(cursor, &len);
      if (!holds(previous, name, len))
      {
        // The return skips the loop's own increment; without this step the same name would be
        // handed out again.
        cursor++;
        return name;
      }
    }
    return nullptr;
  };
  for (uint32_t i = 0; i < previous.nameCount(); i++)
  {
    uint32_t len = 0;
    const char *name = previous.getName(i, &len);
    if (holds(current, name, len))
    {
      m->addNameId(name, len);
      continue;
    }
    stats.dropped++;
    if (const char *moved = next_new(len))
    {
      m->addNameId(moved, len);
      stats.added++;
      continue;
    }
    std::string filler;
    // Checking `current` is enough: a previous name missing from it never enters the new map.
    do
      filler = filler_name(counter++);
    while (holds(current, filler.c_str(), uint32_t(filler.size())));
    m->addNameId(filler.c_str(), filler.size());
    stats.fillers++;
  }
  uint32_t len = 0;
  // Names left over go after the previous map's range, so they shift no older id.
  while (const char *rest = next_new(len))
  {
    m->addNameId(rest, len);
    stats.added++;
  }
  return m;
}
