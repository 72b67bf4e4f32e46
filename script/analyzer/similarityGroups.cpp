// The groups of similarityGroups. Trees of one shape at most k leaves apart
// agree on at least one of k + 1 parts of the leaf positions, so a group of
// trees is split by each part's leaves in turn and every pair worth a
// comparison stays together in one of the subgroups; each subgroup is split again
// by the positions its part left open. Keys of one split alone would put
// trees that differ in a few fixed places (generated units numbered in two
// or three literals) all into one group, and their comparison would cost
// the square of their number.
#include <nuvel/analyzer/treeMeasures.h>

#include "nodeKinds.h"

#include <algorithm>
#include <utility>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// Splits that fan out into several subgroups before a group is left whole:
// each tree goes into up to k + 1 subgroups per split, and trees that resist
// this many splits are so alike that most of their pairs are reported.
constexpr int kMaxFanOuts = 4;

class Splitter
{
public:
  Splitter(const std::vector<DifferenceLeaves> &trees, int parts) : trees_(trees), parts_(parts) {}

  std::vector<std::vector<uint32_t>> groups;

  void split(std::vector<uint32_t> members, const std::vector<uint32_t> &positions, int fanOuts)
  {
    if (members.size() < 2)
      return;
    if (members.size() == 2 || positions.size() < size_t(parts_) || fanOuts >= kMaxFanOuts)
    {
      groups.push_back(std::move(members));
      return;
    }
    auto subgroups = std::vector<std::vector<std::vector<uint32_t>>>(size_t(parts_));
    for (int part = 0; part < parts_; part++)
    {
      subgroups[size_t(part)] = subgroupsBy(members, positions, part);
      // All agree on this part: every pair lies in the one subgroup, so the
      // other parts' subgroups would only repeat its pairs.
      if (subgroups[size_t(part)].size() == 1 && subgroups[size_t(part)][0].size() == members.size())
      {
        split(std::move(members), openPositions(positions, part), fanOuts);
        return;
      }
    }
    for (int part = 0; part < parts_; part++)
    {
      const std::vector<uint32_t> open = openPositions(positions, part);
      for (std::vector<uint32_t> &subgroup : subgroups[size_t(part)])
        split(std::move(subgroup), open, fanOuts + 1);
    }
  }

private:
  const std::vector<DifferenceLeaves> &trees_;
  int parts_;

  uint64_t leafAt(uint32_t tree, uint32_t position) const
  {
    const std::vector<uint64_t> &leaves = trees_[tree].leaves;
    return position < leaves.size() ? leaves[position] : ~uint64_t(0);
  }

  // The runs of two or more members with equal leaves in this part, each in
  // ascending order.
  std::vector<std::vector<uint32_t>> subgroupsBy(const std::vector<uint32_t> &members,
                                              const std::vector<uint32_t> &positions, int part) const
  {
    std::vector<std::pair<uint64_t, uint32_t>> hashed;
    hashed.reserve(members.size());
    for (uint32_t m : members)
    {
      uint64_t h = 0;
      for (size_t k = size_t(part); k < positions.size(); k += size_t(parts_))
        h = hash_mix(h, leafAt(m, positions[k]));
      hashed.emplace_back(h, m);
    }
    std::sort(hashed.begin(), hashed.end());
    std::vector<std::vector<uint32_t>> runs;
    for (size_t from = 0; from < hashed.size();)
    {
      size_t to = from + 1;
      while (to < hashed.size() && hashed[to].first == hashed[from].first)
        to++;
      if (to - from >= 2)
      {
        runs.emplace_back();
        for (size_t k = from; k < to; k++)
          runs.back().push_back(hashed[k].second);
      }
      from = to;
    }
    return runs;
  }

  std::vector<uint32_t> openPositions(const std::vector<uint32_t> &positions, int part) const
  {
    std::vector<uint32_t> open;
    for (size_t k = 0; k < positions.size(); k++)
      if (k % size_t(parts_) != size_t(part))
        open.push_back(positions[k]);
    return open;
  }
};

} // namespace

std::vector<std::vector<uint32_t>> similarityGroups(const std::vector<DifferenceLeaves> &trees, int maxDiffering)
{
  Splitter splitter(trees, maxDiffering + 1);
  std::vector<std::pair<std::pair<uint64_t, size_t>, uint32_t>> byShape;
  byShape.reserve(trees.size());
  for (uint32_t i = 0; i < trees.size(); i++)
    byShape.push_back({{trees[i].shape, trees[i].leaves.size()}, i});
  std::sort(byShape.begin(), byShape.end());
  for (size_t from = 0; from < byShape.size();)
  {
    size_t to = from + 1;
    while (to < byShape.size() && byShape[to].first == byShape[from].first)
      to++;
    if (to - from >= 2)
    {
      std::vector<uint32_t> members, positions(byShape[from].first.second);
      for (size_t k = from; k < to; k++)
        members.push_back(byShape[k].second);
      for (uint32_t p = 0; p < positions.size(); p++)
        positions[p] = p;
      splitter.split(std::move(members), positions, 0);
    }
    from = to;
  }
  return std::move(splitter.groups);
}

} // namespace SQCompilation
