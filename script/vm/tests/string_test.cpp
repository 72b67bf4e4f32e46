// Interned strings: the seeded hash of the tables, the stable hash scripts
// see, identity of equal bytes, bucket growth, removal and byte iteration.
#include "vmTestSupport.h"

#include <nuvel/string.h>

#include <algorithm>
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
  explicit FreshStringTable(SQSharedState *ss) : ss_(ss), saved_(ss->stringTable), table_(ss) { ss->stringTable = &table_; }
  ~FreshStringTable() { ss_->stringTable = saved_; }
  SQStringTable *get() { return &table_; }

private:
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
} // namespace
