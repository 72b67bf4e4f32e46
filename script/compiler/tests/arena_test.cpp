// Compile arenas and arena vectors: chunking, alignment, in-place growth,
// recycled blocks and release (the fixture checks every block came back).
#include "compilerTestSupport.h"

#include <nuvel/compiler/arena.h>
#include <nuvel/compiler/textPool.h>
#include <nuvel/string.h>

#include <cstring>
#include <string>
#include <vector>

using namespace SQCompilation;

namespace
{
using ArenaTest = VmTest;

TEST_F(ArenaTest, AllocationsAreAlignedAndChunked)
{
  Arena arena(ss->allocCtx, "tmp", 256);
  auto *a = static_cast<char *>(arena.allocate(3));
  auto *b = static_cast<char *>(arena.allocate(8));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  EXPECT_EQ(b, a + 8);
  ArenaChunk *first = arena.current();
  EXPECT_EQ(first->capacity, 256u);
  // Too big for the room left: a chunk of the request's size, made current.
  arena.allocate(1000);
  ASSERT_NE(arena.current(), first);
  EXPECT_EQ(arena.current()->next, first);
  EXPECT_GE(arena.current()->capacity, 1000u);
  arena.release();
  EXPECT_EQ(arena.current(), nullptr);
  // Usable again after release.
  EXPECT_NE(arena.allocate(16), nullptr);
}

// What follows a mark is handed back: the marked chunk goes on from the
// marked point, chunks opened since are reused (the large one only for a
// request it fits), and release frees the spare ones too (the fixture's
// count).
TEST_F(ArenaTest, RewindHandsBackWhatFollowsTheMark)
{
  Arena arena(ss->allocCtx, "tmp", 256);
  arena.allocate(16);
  const Arena::Mark m = arena.mark();
  auto *next = static_cast<uint8_t *>(arena.allocate(8));
  arena.allocate(240);
  ArenaChunk *small = arena.current();
  arena.allocate(1000);
  ArenaChunk *large = arena.current();
  ASSERT_NE(small, m.chunk);
  ASSERT_NE(large, small);
  arena.rewind(m);
  EXPECT_EQ(arena.current(), m.chunk);
  EXPECT_EQ(arena.allocate(8), next);
  arena.allocate(240); // does not fit: the small spare chunk
  EXPECT_EQ(arena.current(), small);
  arena.allocate(900); // the large one
  EXPECT_EQ(arena.current(), large);
  EXPECT_EQ(arena.current()->next, small);
  arena.allocate(2000); // fits no spare chunk
  EXPECT_NE(arena.current(), large);
  EXPECT_EQ(arena.spare, nullptr);
  // A mark on an empty arena hands back every chunk.
  Arena empty(ss->allocCtx, "empty", 256);
  const Arena::Mark none = empty.mark();
  empty.allocate(100);
  empty.rewind(none);
  EXPECT_EQ(empty.current(), nullptr);
  EXPECT_NE(empty.spare, nullptr);
  empty.allocate(8);
  EXPECT_EQ(empty.spare, nullptr);
}

// A block handed back serves the next request of its 8-byte size class
// only; sizes past the recycled range and zero are never kept; a rewind or
// a release forgets what was handed back (it lies in chunks given away).
TEST_F(ArenaTest, RecycledBlocksServeTheirSizeClassUntilRewindOrRelease)
{
  struct Case
  {
    size_t given, asked;
    bool reused;
  };
  const Case cases[] = {
    {40, 40, true},
    {40, 33, true},
    {40, 41, false},
    {40, 32, false},
    {8, 1, true},
    {Arena::RECYCLED_MAX, Arena::RECYCLED_MAX, true},
    {Arena::RECYCLED_MAX + 8, Arena::RECYCLED_MAX + 8, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.given << " given, " << c.asked << " asked");
    Arena arena(ss->allocCtx, "tmp", 4096);
    void *p = arena.allocateRecyclable(c.given);
    arena.allocate(8); // p no longer ends the chunk
    arena.recycle(p, c.given);
    void *q = arena.allocateRecyclable(c.asked);
    EXPECT_EQ(q == p, c.reused);
  }
  Arena arena(ss->allocCtx, "tmp", 4096);
  arena.allocate(8);
  const Arena::Mark m = arena.mark();
  void *a = arena.allocateRecyclable(24), *b = arena.allocateRecyclable(24);
  arena.recycle(a, 24);
  arena.recycle(b, 24);
  // Newest first, each once.
  EXPECT_EQ(arena.allocateRecyclable(24), b);
  EXPECT_EQ(arena.allocateRecyclable(24), a);
  EXPECT_NE(arena.allocateRecyclable(24), a);
  arena.recycle(a, 24);
  arena.rewind(m);
  EXPECT_EQ(arena.allocateRecyclable(24), a); // the rewound free pointer, not the list
  EXPECT_NE(arena.allocateRecyclable(24), a);
  arena.recycle(a, 24);
  arena.release();
  auto *fresh = static_cast<uint8_t *>(arena.allocateRecyclable(24));
  ASSERT_NE(arena.current(), nullptr);
  EXPECT_EQ(fresh, arena.current()->data); // not the freed block
}

#if KELVARN_ARENA_POISONS
// Under the address sanitizer a recycled block cannot be read until it is
// handed out again, and a rewind leaves no poisoned byte behind.
TEST_F(ArenaTest, ARecycledBlockIsPoisonedUntilItIsReused)
{
  Arena arena(ss->allocCtx, "poison");
  const Arena::Mark start = arena.mark();
  auto *block = static_cast<char *>(arena.allocateRecyclable(56));
  arena.recycle(block, 56);
  EXPECT_FALSE(__asan_address_is_poisoned(block)) << "the free-list link";
  EXPECT_TRUE(__asan_address_is_poisoned(block + 8));
  EXPECT_TRUE(__asan_address_is_poisoned(block + 55));
  EXPECT_EQ(arena.allocateRecyclable(56), block);
  EXPECT_EQ(__asan_region_is_poisoned(block, 56), nullptr);
  arena.recycle(block, 56);
  arena.rewind(start);
  auto *again = static_cast<char *>(arena.allocate(56));
  EXPECT_EQ(__asan_region_is_poisoned(again, 56), nullptr);
}
#endif

// An arena that grows large keeps small chunks until it holds
// LARGE_CHUNK_SIZE, then takes chunks of that size (on Linux one huge page
// longer, the whole block usable and that size on huge pages in it); one
// that does not keeps small chunks however much it holds. Release frees the
// whole blocks (the fixture's count) and starts small again.
TEST_F(ArenaTest, AGrowingArenaMovesToLargeChunksOnceItHoldsOne)
{
  for (bool grows : {false, true})
  {
    SCOPED_TRACE(grows ? "grows large" : "stays small");
    Arena arena(ss->allocCtx, "tmp");
    arena.growsLarge = grows;
    for (int round = 0; round < 2; round++)
    {
      size_t small_chunks = 0;
      while (arena.heldBytes < Arena::LARGE_CHUNK_SIZE)
      {
        arena.allocate(Arena::DEFAULT_CHUNK_SIZE / 2);
        ASSERT_LT(arena.current()->capacity, Arena::LARGE_CHUNK_SIZE);
        small_chunks++;
      }
      EXPECT_GE(small_chunks, Arena::LARGE_CHUNK_SIZE / Arena::DEFAULT_CHUNK_SIZE);
      ArenaChunk *last_small = arena.current();
      arena.allocate(last_small->room() + 8); // past the current chunk
      ArenaChunk *next = arena.current();
      ASSERT_NE(next, last_small);
      const auto *block = reinterpret_cast<const uint8_t *>(next);
      EXPECT_GE(next->data, block + sizeof(ArenaChunk));
      EXPECT_LE(next->data + next->capacity, block + next->allocSize);
      if (!grows)
      {
        EXPECT_LT(next->capacity, Arena::LARGE_CHUNK_SIZE);
        break;
      }
      // The whole block is capacity: the stretch before the first huge-page
      // boundary is used too, and the size asked for still lies on huge pages
      // after it.
      EXPECT_EQ(next->data + next->capacity, block + next->allocSize);
      EXPECT_EQ(next->capacity, Arena::LARGE_CHUNK_SIZE + SQ_HUGE_PAGE);
#if defined(__linux__)
      const uintptr_t aligned = (reinterpret_cast<uintptr_t>(next->data) + SQ_HUGE_PAGE - 1) & ~(SQ_HUGE_PAGE - 1);
      EXPECT_LE(aligned + Arena::LARGE_CHUNK_SIZE, reinterpret_cast<uintptr_t>(next->data + next->capacity));
#endif
      // Every byte of the chunk is usable.
      memset(next->top, 0xA5, next->room());
      arena.release();
      EXPECT_EQ(arena.heldBytes, 0u);
    }
  }
}

TEST_F(ArenaTest, ATextPoolKeepsOneCopyPerText)
{
  Arena texts(ss->allocCtx, "texts");
  TextPool pool(&texts, ss->stringSeed);
  char buf[] = "name";
  const char *a = pool.keep(buf);
  EXPECT_STREQ(a, "name");
  EXPECT_NE(a, buf) << "a copy, not the caller's buffer";
  buf[0] = 'g';
  EXPECT_STREQ(a, "name");
  EXPECT_EQ(pool.keep("name"), a);
  EXPECT_NE(pool.keep("game"), a);
  // bytes after a zero count: a shorter text is another text
  const char zero[] = {'n', 'a', 0, 'm'};
  const char *z = pool.keep(zero, 4);
  EXPECT_NE(z, pool.keep("na"));
  EXPECT_EQ(pool.keep(zero, 4), z);
  EXPECT_EQ(z[4], 0);
  // thousands of texts: the table grows and every address stays
  std::vector<const char *> kept;
  for (int i = 0; i < 5000; i++)
    kept.push_back(pool.keep(("n" + std::to_string(i)).c_str()));
  for (int i = 0; i < 5000; i++)
    ASSERT_EQ(pool.keep(("n" + std::to_string(i)).c_str()), kept[size_t(i)]) << i;
  EXPECT_EQ(pool.keep("name"), a);
}

TEST_F(ArenaTest, ATextPoolOfStringsKeepsTheInternedStrings)
{
  Arena texts(ss->allocCtx, "texts");
  SQObjectPtr before(SQString::Create(ss, "held", -1));
  const SQUnsignedInteger heldBefore = before.val.pString->refCount;
  std::vector<const char *> kept;
  {
    TextPool pool(&texts, ss->stringSeed);
    pool.keepStrings(ss);
    const char *a = pool.keep("held");
    // the text is the string's bytes, one reference held by the pool
    EXPECT_EQ(pooled_string(a), before.val.pString);
    EXPECT_EQ(a, before.val.pString->Chars());
    EXPECT_EQ(before.val.pString->refCount, heldBefore + 1);
    EXPECT_EQ(pool.keep("held", 4), a);
    EXPECT_EQ(before.val.pString->refCount, heldBefore + 1) << "one reference per text, not per keep";
    // a zero byte is one of the text's bytes (string literals hold them):
    // its own string, of every byte, not the text cut there
    const char zero[] = {'h', 'e', 'l', 'd', 0, 'x'};
    const char *z = pool.keep(zero, 6);
    EXPECT_NE(z, a);
    EXPECT_EQ(pooled_string(z)->len, 6);
    EXPECT_EQ(memcmp(z, zero, 6), 0);
    EXPECT_EQ(pool.keep(zero, 6), z);
    const char *t = pool.keep("tail", 4);
    EXPECT_EQ(pooled_string(t)->len, 4);
    EXPECT_STREQ(t, "tail");
    // thousands of texts through the table's growth, each its own string
    for (int i = 0; i < 5000; i++)
      kept.push_back(pool.keep(("s" + std::to_string(i)).c_str()));
    for (int i = 0; i < 5000; i++)
    {
      const std::string text = "s" + std::to_string(i);
      ASSERT_EQ(pool.keep(text.c_str()), kept[size_t(i)]) << i;
      ASSERT_EQ(pooled_string(kept[size_t(i)]), SQString::Create(ss, text.c_str(), -1)) << i;
    }
    EXPECT_EQ(pool.keep("held"), a);
  }
  // the pool's references went with it
  EXPECT_EQ(before.val.pString->refCount, heldBefore);
  EXPECT_EQ(texts.heldBytes, 0u) << "no arena copies";
}

TEST_F(ArenaTest, StringsAreCopiedWithATerminator)
{
  Arena arena(ss->allocCtx, "tmp");
  const char src[] = "hello world";
  char *s = arena.copyString(src, 5);
  EXPECT_STREQ(s, "hello");
  EXPECT_NE(s, src);
}

TEST_F(ArenaTest, VectorGrowsInPlaceAtTheChunkEnd)
{
  Arena arena(ss->allocCtx, "tmp");
  ArenaVector<void *> v(&arena);
  v.push_back(nullptr);
  void **first = v.data();
  EXPECT_EQ(v.capacity(), 4u);
  for (int i = 0; i < 20; i++)
    v.push_back(reinterpret_cast<void *>(uintptr_t(i + 1)));
  EXPECT_EQ(v.data(), first) << "nothing else was allocated, so the list extends where it is";
  EXPECT_EQ(v.capacity(), 32u);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(v.data() + v.capacity()), arena.current()->top);
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(v[SQUnsignedInteger32(i + 1)], reinterpret_cast<void *>(uintptr_t(i + 1)));
}

TEST_F(ArenaTest, VectorIsCopiedWhenSomethingFollowsIt)
{
  Arena arena(ss->allocCtx, "tmp");
  ArenaVector<SQInteger> v(&arena);
  for (SQInteger i = 0; i < 4; i++)
    v.push_back(i);
  SQInteger *old = v.data();
  arena.allocate(8); // now the list no longer ends at the free pointer
  v.push_back(4);
  EXPECT_NE(v.data(), old);
  EXPECT_EQ(v.capacity(), 8u);
  for (SQInteger i = 0; i < 5; i++)
    EXPECT_EQ(v[SQUnsignedInteger32(i)], i);
  EXPECT_EQ(old[3], 3) << "old storage stays valid until release";
}

TEST_F(ArenaTest, VectorMovesToANewChunkWhenTheCurrentIsFull)
{
  Arena arena(ss->allocCtx, "tmp", 64);
  ArenaVector<SQInteger> v(&arena);
  for (SQInteger i = 0; i < 8; i++) // 64 bytes: fills the first chunk
    v.push_back(i);
  ArenaChunk *first = arena.current();
  v.push_back(8);
  EXPECT_NE(arena.current(), first);
  EXPECT_GE(arena.current()->capacity, 16 * sizeof(SQInteger));
  for (SQInteger i = 0; i < 9; i++)
    EXPECT_EQ(v[SQUnsignedInteger32(i)], i);
}

TEST_F(ArenaTest, RecordVectors)
{
  struct Rec
  {
    const char *name;
    SQInt32 line, column;
  };
  Arena arena(ss->allocCtx, "tmp", 128);
  ArenaVector<Rec> v(&arena);
  for (SQInt32 i = 0; i < 100; i++)
    v.push_back({"n", i, -i});
  ASSERT_EQ(v.size(), 100u);
  for (SQInt32 i = 0; i < 100; i++)
    EXPECT_EQ(v[SQUnsignedInteger32(i)].line + v[SQUnsignedInteger32(i)].column, 0);
}
} // namespace
