#include "../dataBlockShared.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
uint32_t items_in_use(const FixedBlockPool &pool)
{
  uint32_t n = 0;
  for (uint32_t i = 0; i < pool.pageCount(); i++)
    n += pool.page(i)->used;
  return n;
}
} // namespace

TEST(FixedBlockPool, PagesDoubleUpToTheLimitAndTheNewestIsFirst)
{
  FixedBlockPool pool(16);
  std::vector<void *> items;
  std::set<void *> distinct;
  const uint32_t total = 1 + 2 + 4 + 8 + 16 + 32 + 64 + 128 + 256 + 512 + 1024 + 2048 + 4096 + 8192 + 16384 + 32768;
  for (uint32_t i = 0; i < total + 1; i++)
  {
    items.push_back(pool.allocateOne());
    distinct.insert(items.back());
  }
  EXPECT_EQ(distinct.size(), items.size());
  ASSERT_EQ(pool.pageCount(), 17u);
  // The 17th page stays at the limit instead of doubling again.
  EXPECT_EQ(pool.page(0)->capacity, 32768u);
  EXPECT_EQ(pool.page(0)->used, 1u);
  uint32_t caps = 0;
  for (uint32_t i = 0; i < pool.pageCount(); i++)
    caps += pool.page(i)->capacity;
  EXPECT_EQ(caps, total + 32768);
  for (void *p : items)
    pool.freeOne(p);
  EXPECT_EQ(pool.pageCount(), 0u);
}

TEST(FixedBlockPool, ReleaseReusesItemsAndFreesEmptyPages)
{
  FixedBlockPool pool(32);
  void *a = pool.allocateOne();                       // page of 1
  void *b = pool.allocateOne(), *c = pool.allocateOne(); // page of 2
  ASSERT_EQ(pool.pageCount(), 2u);
  EXPECT_EQ(pool.page(0)->capacity, 2u);

  pool.freeOne(b);
  EXPECT_EQ(pool.allocateOne(), b); // the freed item is the next one taken
  pool.freeOne(a);                   // the one-item page empties and goes
  ASSERT_EQ(pool.pageCount(), 1u);
  EXPECT_EQ(pool.page(0)->capacity, 2u);

  // A later page with room is found and moved first before a new page is made.
  pool.freeOne(c);
  void *d = pool.allocateOne();
  EXPECT_EQ(d, c);
  EXPECT_EQ(pool.pageCount(), 1u);
  void *e = pool.allocateOne(); // both items of the page in use: a page of 4
  EXPECT_EQ(pool.pageCount(), 2u);
  EXPECT_EQ(pool.page(0)->capacity, 4u);
  pool.freeOne(d);
  void *f = pool.allocateOne(), *g = pool.allocateOne(), *h = pool.allocateOne(); // fill the page of 4
  EXPECT_EQ(pool.allocateOne(), d); // then the older page's free item, not a new page
  EXPECT_EQ(pool.pageCount(), 2u);
  EXPECT_EQ(pool.page(0)->capacity, 2u);
  for (void *p : {b, d, e, f, g, h})
    pool.freeOne(p);
  EXPECT_EQ(pool.pageCount(), 0u);
}

TEST(FixedBlockPool, TreeTakesChildrenAndHeadersFromItsPools)
{
  DataBlock root;
  DataBlockShared *s = root.getShared();
  root.addInt("x", 1); // the root's own buffer header
  EXPECT_EQ(items_in_use(s->dataPool), 1u);
  EXPECT_EQ(items_in_use(s->blockPool), 0u);
  for (int i = 0; i < 1000; i++)
    root.addNewBlock("c")->addNewBlock("g");
  EXPECT_EQ(items_in_use(s->blockPool), 2000u);
  EXPECT_EQ(items_in_use(s->dataPool), 2001u);
  // Pages double, so 2000 items need few of them.
  EXPECT_LE(s->blockPool.pageCount(), 11u);

  for (int i = 0; i < 1000; i += 2)
    root.removeBlockById(uint32_t(i / 2));
  EXPECT_EQ(items_in_use(s->blockPool), 1000u);
  EXPECT_EQ(items_in_use(s->dataPool), 1001u);
  root.clearData();
  EXPECT_EQ(s->blockPool.pageCount(), 0u);
  EXPECT_EQ(items_in_use(s->dataPool), 1u);
}
