// Interned strings: the seeded hash of the tables, the stable hash scripts
// see, identity of equal bytes, bucket growth, removal and byte iteration.
#include "vmTestSupport.h"

#include <nuvel/string.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
SQHash fnv_step(SQHash h, SQInteger byte) { return (h ^ SQHash(byte)) * 0x100000001b3ull; }

TEST(StableStringHash, KnownValuesAndSampling)
{
  std::string s64(64, 'x');
  SQHash h64 = 0xcbf29ce484222325ull;
  for (int i = 63; i >= 3; i -= 3) // stride 3 from the end
    h64 = fnv_step(h64, 'x');
  std::string s32(32, 'y');
  SQHash h32 = 0xcbf29ce484222325ull;
  for (int i = 0; i < 16; i++) // every second byte
    h32 = fnv_step(h32, 'y');

  struct Case
  {
    std::string text;
    SQHash hash;
  } cases[] = {
    {"", 0xcbf29ce484222325ull},
    {"abc", 0xf5d902190cdc4623ull},
    // Sign extension: 0xFF hashes as -1 whatever char's signedness.
    {"\xff", fnv_step(0xcbf29ce484222325ull, -1)},
    {"\x80", fnv_step(0xcbf29ce484222325ull, -128)},
    {s64, h64},
    {s32, h32},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sq_string_stable_hash(c.text.data(), c.text.size()), c.hash) << c.text.size() << " bytes";
}

TEST(StableStringHash, ShortStringsHashEveryByteLastFirst)
{
  // Every length below the stride limit, odd and even, with bytes that all
  // differ and some above 0x7F, so order and sign extension both count.
  for (size_t n = 0; n <= 33; n++)
  {
    std::string text;
    for (size_t i = 0; i < n; i++)
      text.push_back(char(i * 37 + 0x61));
    SQHash expected = 0xcbf29ce484222325ull;
    SQUnsignedInteger step = (n >> 5) + 1;
    for (SQUnsignedInteger i = n; i > (n >> 5); i -= step)
      expected = fnv_step(expected, int8_t(text[i - 1]));
    EXPECT_EQ(sq_string_stable_hash(text.data(), n), expected) << n << " bytes";
  }
}

TEST(StableStringHash, LongStringsSampleEveryStrideByte)
{
  std::string a(64, 'q'), b = a, c = a;
  b[62] = 'r'; // skipped by the stride
  c[63] = 'r'; // hashed
  EXPECT_EQ(sq_string_stable_hash(a.data(), 64), sq_string_stable_hash(b.data(), 64));
  EXPECT_NE(sq_string_stable_hash(a.data(), 64), sq_string_stable_hash(c.data(), 64));
}

TEST(StringHash, EveryByteAndTheSeedCount)
{
  // Lengths around every read width, each byte changed in turn: every
  // change moves the hash, and so does another seed.
  const SQHash seeds[] = {0, 1, 0x0123456789abcdefull};
  for (SQHash seed : seeds)
    for (size_t n = 0; n <= 70; n++)
    {
      std::string text;
      for (size_t i = 0; i < n; i++)
        text.push_back(char(i * 37 + 0x61));
      SQHash base = sq_string_hash(text.data(), n, seed);
      EXPECT_NE(base, sq_string_hash(text.data(), n, seed ^ 0x10)) << n << " bytes";
      if (n > 0)
      {
        EXPECT_NE(base, sq_string_hash(text.data(), n - 1, seed)) << n << " bytes, one less";
      }
      for (size_t i = 0; i < n; i++)
      {
        std::string changed = text;
        changed[i] = char(changed[i] ^ 0x01);
        EXPECT_NE(base, sq_string_hash(changed.data(), n, seed)) << n << " bytes, byte " << i;
      }
    }
}

// The hash of text with byte at set to c, minus that with it set to base.
SQHash hash_step(std::string text, size_t at, char c, char base)
{
  text[at] = c;
  SQHash h = sq_string_hash(text.data(), text.size(), 0x5eed);
  text[at] = base;
  return h - sq_string_hash(text.data(), text.size(), 0x5eed);
}

TEST(StringHash, TextsOfARunAreNeighbours)
{
  // A run of numbered texts takes neighbouring buckets: the byte the run
  // varies moves the hash by its own difference, for every length of the
  // rest (each read width), while a change elsewhere still moves it far.
  // Without a digit near the end the varying byte is the last one, whatever
  // its value.
  const std::string plain[] = {"", "k", "ab", "key", "item_", "twelve bytes", "a prefix of seventeen",
                               std::string(40, 'p'), std::string(31, 'q') + "7"};
  for (const std::string &prefix : plain)
    for (int c = 1; c < 256; c++)
      EXPECT_EQ(hash_step(prefix + '\0', prefix.size(), char(c), 0), SQHash(c)) << prefix << " + " << c;

  // The last digit of the last eight bytes, in texts up to 32 bytes long,
  // or the last of the letters a-f (either case) right after it: a
  // hexadecimal counter's last place takes all sixteen values there.
  struct Case
  {
    std::string text;
    size_t at; // where the run's varying byte is
    const char *values;
  } runs[] = {
    {"k12345", 5, "123456789"},
    {"12345k", 4, "123456789"},
    {"id41.png", 3, "123456789abcdef"},
    {"41:ab", 1, "123456789abcdef"},
    {"thing_7_tail", 6, "123456789"},
    {"<0010>", 4, "123456789abcdef"},
    {"<f423a>", 5, "123456789abcdefABCDEF"},
    {"9abcdefg", 6, "123456789abcdef"},
    {"x9Fe", 3, "123456789abcdef"},
  };
  for (const Case &c : runs)
  {
    for (const char *v = c.values; *v; v++)
      EXPECT_EQ(hash_step(c.text, c.at, *v, '0'), SQHash(*v - '0')) << c.text << ", byte " << *v;
    for (size_t i = 0; i < c.text.size(); i++)
      if (i != c.at)
      {
        SQHash distance = hash_step(c.text, i, char(c.text[i] ^ 0x40), c.text[i]);
        EXPECT_GT(std::min(distance, -distance), SQHash(1) << 32) << c.text << ", byte " << i;
      }
  }
  // A digit further from the end, or in a longer text, is mixed in: the
  // last byte is the one added.
  const std::string far[] = {"7abcdefgh", std::string(32, 'r') + "7x"};
  for (const std::string &text : far)
  {
    EXPECT_EQ(hash_step(text, text.size() - 1, 'y', 'x'), SQHash(1)) << text;
    SQHash distance = hash_step(text, text.find('7'), '8', '7');
    EXPECT_GT(std::min(distance, -distance), SQHash(1) << 32) << text;
  }
}

TEST(StringHash, KeysDifferingInOneMiddleByteSpreadOverBuckets)
{
  // 100 000 keys of 64 bytes differing only in two middle bytes: a sampled
  // hash put them all in one bucket.
  constexpr unsigned N = 100000, BUCKETS = 1u << 17;
  std::vector<unsigned> load(BUCKETS);
  std::string key(64, 'k');
  unsigned worst = 0;
  for (unsigned i = 0; i < N; i++)
  {
    key[30] = char(i & 0xff);
    key[31] = char((i >> 8) & 0xff);
    key[32] = char(i >> 16);
    worst = std::max(worst, ++load[sq_string_hash(key.data(), key.size(), 0x5eed) & (BUCKETS - 1)]);
  }
  EXPECT_LE(worst, 12u);
}

using StringTest = VmTest;

TEST_F(StringTest, EqualBytesAreOneObject)
{
  SQString *abc = SQString::Create(ss, "abc", 3);
  SQObjectPtr hold(abc);
  EXPECT_EQ(SQString::Create(ss, "abc", -1), abc);
  EXPECT_EQ(SQString::Create(ss, "abcdef", 3), abc);
  EXPECT_EQ(abc->len, 3);
  EXPECT_EQ(abc->hash, sq_string_hash("abc", 3, ss->stringSeed));
  EXPECT_STREQ(abc->Chars(), "abc");
  EXPECT_EQ(abc->refCount, 1u) << "interning adds no reference";

  SQObjectPtr viaText(ss, "abc", -1);
  EXPECT_EQ(viaText.tag, OT_STRING);
  EXPECT_EQ(viaText.val.pString, abc);
  EXPECT_EQ(abc->refCount, 2u);
}

TEST_F(StringTest, BytesAreComparedRaw)
{
  SQObjectPtr anb = str("a\0b", 3);
  SQObjectPtr a = str("a");
  EXPECT_NE(anb.val.pString, a.val.pString);
  EXPECT_EQ(anb.val.pString->len, 3);
  EXPECT_EQ(memcmp(anb.val.pString->Chars(), "a\0b", 4), 0) << "full length plus terminator";
  EXPECT_EQ(str("a\0b", 3).val.pString, anb.val.pString);
}

// The system's set-up interns its names; growth is watched on a table of
// its own, put in place for the test.
class FreshStringTable
{
public:
  explicit FreshStringTable(SQSharedState *ss) : ss_(ss), saved_(ss->stringTable), table_(ss) { use(&table_); }
  ~FreshStringTable() { use(saved_); }
  SQStringTable *get() { return &table_; }

private:
  // Both places the system's table is named: pooled strings find it
  // through the context.
  void use(SQStringTable *t)
  {
    ss_->stringTable = t;
    ss_->allocCtx->strings = t;
  }

  SQSharedState *ss_;
  SQStringTable *saved_;
  SQStringTable table_;
};

TEST_F(StringTest, SameBucketDifferentBytesStayTwoObjects)
{
  // Two strings of one length in one bucket of a fresh 4-bucket table.
  FreshStringTable fresh(ss);
  std::string x(64, 'k');
  SQObjectPtr sx = str(x.data(), 64);
  std::string y = x;
  for (int c = 0; c < 256; c++)
  {
    y[40] = char(c);
    if (y != x && (sq_string_hash(y.data(), 64, ss->stringSeed) & 3) == (sx.val.pString->hash & 3))
      break;
  }
  SQObjectPtr sy = str(y.data(), 64);
  EXPECT_EQ(sx.val.pString->hash & 3, sy.val.pString->hash & 3);
  EXPECT_NE(sx.val.pString, sy.val.pString);
  EXPECT_EQ(str(y.data(), 64).val.pString, sy.val.pString);
  EXPECT_EQ(str(x.data(), 64).val.pString, sx.val.pString);
}

TEST_F(StringTest, BucketsDoubleWhenStringsOutnumberThem)
{
  FreshStringTable fresh(ss);
  SQStringTable *st = fresh.get();
  ASSERT_EQ(st->numBuckets, 4u);
  std::vector<SQObjectPtr> held;
  const SQUnsignedInteger expected[] = {4, 4, 4, 4, 8, 8, 8, 8, 16, 16};
  for (int i = 0; i < 10; i++)
  {
    held.push_back(str(("s" + std::to_string(i)).c_str()));
    EXPECT_EQ(st->count, SQUnsignedInteger(i + 1));
    EXPECT_EQ(st->numBuckets, expected[i]) << "after string " << i + 1;
  }
  // Every string is still found after the moves.
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(str(("s" + std::to_string(i)).c_str()).val.pString, held[i].val.pString);
  held.clear();
  EXPECT_EQ(st->count, 0u);
  EXPECT_EQ(st->numBuckets, 16u) << "the table never shrinks";
}

TEST_F(StringTest, LastReleaseRemovesTheString)
{
  FreshStringTable fresh(ss);
  SQStringTable *st = fresh.get();
  SQObjectPtr keep = str("keep");
  {
    SQObjectPtr a = str("gone");
    SQObjectPtr b = a;
    EXPECT_EQ(st->count, 2u);
    a.Null();
    EXPECT_EQ(st->count, 2u);
  }
  EXPECT_EQ(st->count, 1u);
  // Its bucket neighbours stay reachable.
  EXPECT_EQ(str("keep").val.pString, keep.val.pString);
  SQObjectPtr again = str("gone");
  EXPECT_EQ(st->count, 2u);
  EXPECT_EQ(again.val.pString->refCount, 1u);
  again.Null();
  keep.Null();
}

// Every string of a chain belongs in its bucket and has its filter bit in
// the bucket word (or a lookup would miss it), an empty chain's word is 0,
// and the chains hold count strings.
void expect_sound(const SQStringTable *st)
{
  SQUnsignedInteger n = 0;
  for (SQUnsignedInteger i = 0; i < st->numBuckets; i++)
  {
    if (!st->Head(i))
    {
      EXPECT_EQ(st->buckets[i], 0u) << "bucket " << i;
    }
    for (const SQString *t = st->Head(i); t; t = t->next, n++)
    {
      EXPECT_EQ(t->hash & (st->numBuckets - 1), i) << t->Chars();
      EXPECT_EQ(st->buckets[i] & st->FilterBit(t->hash), st->FilterBit(t->hash)) << t->Chars();
    }
  }
  EXPECT_EQ(n, st->count);
}

// Holds strings by text; checks that the table finds every held one and
// makes a dropped one anew.
struct HeldStrings
{
  StringTest *test;
  SQStringTable *st;
  std::vector<std::pair<std::string, SQObjectPtr>> held;

  void add(const std::string &text) { held.push_back({text, test->str(text.data(), SQInteger(text.size()))}); }
  void drop(size_t i)
  {
    std::string text = held[i].first;
    held.erase(held.begin() + ptrdiff_t(i));
    SQUnsignedInteger count = st->count;
    SQString *again = SQString::Create(test->ss, text.data(), SQInteger(text.size()));
    EXPECT_EQ(st->count, count + 1) << text << " was still in the table";
    EXPECT_EQ(again->refCount, 0u) << text;
    EXPECT_EQ(std::string(again->Chars(), size_t(again->len)), text);
    SQObjectPtr dropAgain(again);
  }
  void expect_found()
  {
    SQUnsignedInteger count = st->count;
    for (auto &[text, s] : held)
      EXPECT_EQ(SQString::Create(test->ss, text.data(), SQInteger(text.size())), s.val.pString) << text;
    EXPECT_EQ(st->count, count);
    expect_sound(st);
  }
};

TEST_F(StringTest, OneChainOneFilterBitDroppedFromEveryPlace)
{
  // Six texts of one bucket (up to 64 buckets) and one filter bit: each
  // lookup walks the chain and compares bytes. The chain is emptied from
  // its head, from its tail, and from the middle.
  enum Place
  {
    HEAD,
    TAIL,
    MIDDLE
  };
  for (Place place : {HEAD, TAIL, MIDDLE})
  {
    FreshStringTable fresh(ss);
    SQStringTable *st = fresh.get();
    HeldStrings strings{this, st, {}};
    SQHash want = 0;
    for (int i = 0; strings.held.size() < 6; i++)
    {
      std::string text = "c" + std::to_string(i);
      SQHash h = sq_string_hash(text.data(), text.size(), ss->stringSeed);
      SQHash key = (h & 63) | (h >> 60) << 6;
      if (strings.held.empty())
        want = key;
      if (key == want)
        strings.add(text);
    }
    // Neighbours in other chains, so the table grows around the chain.
    for (int i = 0; i < 20; i++)
      strings.add("n" + std::to_string(i));
    ASSERT_EQ(st->numBuckets, 32u);
    strings.expect_found();
    const SQUnsignedInteger bucket = strings.held[0].second.val.pString->hash & 31;
    while (SQString *head = st->Head(bucket))
    {
      std::vector<SQString *> chain;
      for (SQString *t = head; t; t = t->next)
        chain.push_back(t);
      SQString *victim = chain[place == HEAD ? 0 : place == TAIL ? chain.size() - 1 : chain.size() / 2];
      size_t i = 0;
      while (strings.held[i].second.val.pString != victim)
        i++;
      strings.drop(i);
      strings.expect_found();
    }
  }
}

TEST_F(StringTest, LookupsFindTheLiveAfterGrowthReleaseAndFilterOff)
{
  FreshStringTable fresh(ss);
  SQStringTable *st = fresh.get();
  HeldStrings strings{this, st, {}};
  for (int i = 0; i < 3000; i++)
    strings.add("s" + std::to_string(i));
  EXPECT_EQ(st->numBuckets, 4096u);
  strings.expect_found();
  for (size_t i = 0; i < strings.held.size(); i += 2)
    strings.drop(i);
  strings.expect_found();

  st->DropFilter();
  EXPECT_EQ(st->FilterBit(~SQHash(0)), 0u);
  for (SQUnsignedInteger i = 0; i < st->numBuckets; i++)
    EXPECT_EQ(st->buckets[i], reinterpret_cast<uintptr_t>(st->Head(i))) << "bucket " << i;
  strings.expect_found();
  for (int i = 0; i < 3000; i++)
    strings.add("t" + std::to_string(i));
  EXPECT_EQ(st->numBuckets, 8192u);
  for (size_t i = 0; i < strings.held.size(); i += 3)
    strings.drop(i);
  strings.expect_found();
}

TEST_F(StringTest, LargeBucketArraysComeBackWhole)
{
  // Past a huge page of bucket words the array lies in a longer block, from
  // a huge-page boundary; the fixture checks that the block comes back.
  FreshStringTable fresh(ss);
  SQStringTable *st = fresh.get();
  const SQUnsignedInteger large = (SQ_HUGE_PAGE ? SQ_HUGE_PAGE : 2u << 20) / sizeof(uintptr_t);
  std::vector<SQObjectPtr> held;
  char text[24];
  for (SQUnsignedInteger i = 0; i <= large; i++)
    held.push_back(str(text, snprintf(text, sizeof text, "h%llu", (unsigned long long)i)));
  ASSERT_EQ(st->numBuckets, 2 * large);
  if (SQ_HUGE_PAGE)
  {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st->buckets) % SQ_HUGE_PAGE, 0u);
  }
  EXPECT_EQ(str("h7").val.pString, held[7].val.pString);
  EXPECT_EQ(str(text).val.pString, held.back().val.pString);
  held.clear();
  EXPECT_EQ(st->count, 0u);
}

TEST_F(StringTest, NextYieldsSignedBytes)
{
  SQObjectPtr s = str("a\xff\x80z");
  SQObjectPtr key, value;
  std::vector<std::pair<SQInteger, SQInteger>> seen;
  SQObjectPtr pos; // null starts at 0
  for (SQInteger next; (next = s.val.pString->Next(pos, key, value)) != -1; pos = next)
  {
    ASSERT_EQ(key.tag, OT_INTEGER);
    ASSERT_EQ(value.tag, OT_INTEGER);
    seen.push_back({key.val.nInteger, value.val.nInteger});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<SQInteger, SQInteger>>{{0, 97}, {1, -1}, {2, -128}, {3, 122}}));

  struct Case
  {
    SQObjectPtr pos;
    SQInteger next;
  } cases[] = {{SQObjectPtr(4), -1}, {SQObjectPtr(100), -1}, {SQObjectPtr(-1), -1}, {str("x"), 1}, {SQObjectPtr(2.0f), 1}};
  for (const Case &c : cases)
    EXPECT_EQ(s.val.pString->Next(c.pos, key, value), c.next) << GetTypeName(c.pos);
  EXPECT_EQ(str("").val.pString->Next(SQObjectPtr(), key, value), -1);
}
// Strings short enough for the pool find their table through its chunk,
// longer ones (and all of a system without a pool) keep it before the
// record. Both kinds must name the system's table, be found again by their
// bytes, and give back exactly the block they took (the pool checks each
// chunk's sizes and bits at close; the counting allocator each free).
class StringRecordTest : public VmTest, public ::testing::WithParamInterface<bool>
{
protected:
  StringRecordTest() : VmTest(GetParam()) {}
};

TEST_P(StringRecordTest, BothKindsNameTheirTableAndGiveTheirBlocksBack)
{
  static_assert(sizeof(SQString) == 48, "a text of up to 15 bytes and its zero byte fit a 64-byte block");
  // Texts no system holds yet, two of each length, up to the pool's last
  // class (207 bytes and the zero after the record) and beyond.
  const size_t lengths[] = {1, 8, 9, 15, 16, 100, 206, 207, 208, 209, 300, 5000};
  std::vector<std::pair<std::string, SQObjectPtr>> held;
  for (size_t n : lengths)
    for (char c : {'q', 'w'})
    {
      std::string text(n, c);
      held.push_back({text, str(text.data(), SQInteger(text.size()))});
    }
  const SQUnsignedInteger count = ss->stringTable->count;
  for (auto &[text, s] : held)
  {
    const bool pooled = sq_vm_pools(ss->allocCtx, SQString::BlockSize(text.size()));
    EXPECT_EQ(pooled, GetParam() && text.size() <= 207) << text.size();
    EXPECT_EQ(s.val.pString->Table(), ss->stringTable) << text.size();
    if (pooled)
    {
      EXPECT_FALSE(pool_block_is_free(s.val.pString)) << text.size();
    }
    EXPECT_EQ(str(text.data(), SQInteger(text.size())).val.pString, s.val.pString) << text.size();
    EXPECT_EQ(std::string(s.val.pString->Chars(), size_t(s.val.pString->len)), text);
    EXPECT_EQ(s.val.pString->Chars()[text.size()], '\0');
  }
  EXPECT_EQ(ss->stringTable->count, count);
  // Released out of order: each one leaves the table it named.
  for (size_t i = 0; i < held.size(); i += 2)
    held[i].second.Null();
  EXPECT_EQ(ss->stringTable->count, count - held.size() / 2);
  held.clear();
  EXPECT_EQ(ss->stringTable->count, count - 2 * std::size(lengths));
}

INSTANTIATE_TEST_SUITE_P(PooledOrNot, StringRecordTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Pooled" : "Unpooled"; });
} // namespace
