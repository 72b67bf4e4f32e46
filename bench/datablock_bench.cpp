// DataBlock: building a wide tree (sub-blocks and buffer headers come from
// the tree's pools) and reading params by name id through the general reader
// and the one bound to the owned form.
#include <ioSys/tarsDataBlock.h>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
void BM_DataBlockBuildTree(benchmark::State &state)
{
  const int children = int(state.range(0));
  for (auto _ : state)
  {
    DataBlock root;
    for (int i = 0; i < children; i++)
    {
      DataBlock *c = root.addNewBlock("entry");
      c->addInt("id", i);
      c->addStr("name", "value");
      c->addPoint3("pos", Point3{1, 2, 3});
    }
    benchmark::DoNotOptimize(root.blockCount());
  }
  state.SetItemsProcessed(state.iterations() * children);
}
BENCHMARK(BM_DataBlockBuildTree)->Arg(1000)->Arg(50000);

struct ReadTree
{
  DataBlock root;
  int ids[32];
  ReadTree()
  {
    char name[16];
    for (int i = 0; i < 32; i++)
    {
      snprintf(name, sizeof(name), "p%d", i);
      root.addInt(name, i);
      ids[i] = root.getNameId(name);
    }
  }
};

void BM_DataBlockGetIntByNameId(benchmark::State &state)
{
  ReadTree t;
  for (auto _ : state)
  {
    int sum = 0;
    for (int id : t.ids)
      sum += t.root.getIntByNameId(id, 0);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DataBlockGetIntByNameId);

void BM_DataBlockGetIntByNameIdOwned(benchmark::State &state)
{
  ReadTree t;
  for (auto _ : state)
  {
    int sum = 0;
    for (int id : t.ids)
      sum += t.root.getIntByNameIdOwned(id, 0);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DataBlockGetIntByNameIdOwned);
} // namespace
