// The string hash, the interning table and string iteration.
#include <nuvel/sharedState.h>
#include <nuvel/string.h>

#include <cstring>

namespace
{
inline uint64_t fold_multiply(uint64_t a, uint64_t b)
{
  __uint128_t r = __uint128_t(a) * b;
  return uint64_t(r) ^ uint64_t(r >> 64);
}
inline uint64_t read8(const unsigned char *p)
{
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}
inline uint64_t read4(const unsigned char *p)
{
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}
constexpr uint64_t K0 = 0xa0761d6478bd642full, K1 = 0xe7037ed1a0b428dbull, K2 = 0x8ebc6af09c88c6e3ull;
} // namespace

namespace
{
// Every byte counts, 16 at a time through a folded 128-bit multiply. The
// per-system seed is in every round's key, so keys chosen outside (JSON
// answers, settings, file names) cannot be made to collide without it.
SQHash mixed_hash(const SQChar *s, SQUnsignedInteger len, SQHash seed)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  uint64_t key = seed ^ K1;
  uint64_t h = fold_multiply(seed ^ K0, uint64_t(len) ^ K2);
  uint64_t a, b;
  if (len <= 16)
  {
    if (len >= 4)
    {
      // Two overlapping reads from each end cover 4..16 bytes.
      size_t mid = (len >> 3) << 2;
      a = read4(p) << 32 | read4(p + mid);
      b = read4(p + len - 4) << 32 | read4(p + len - 4 - mid);
    }
    else if (len > 0)
    {
      a = uint64_t(p[0]) << 16 | uint64_t(p[len >> 1]) << 8 | p[len - 1];
      b = 0;
    }
    else
      a = b = 0;
  }
  else
  {
    SQUnsignedInteger n = len;
    for (; n > 16; n -= 16, p += 16)
      h = fold_multiply(read8(p) ^ key, read8(p + 8) ^ h);
    // The last 16 bytes, overlapping the rounds before when len is no
    // multiple of 16.
    a = read8(p + n - 16);
    b = read8(p + n - 8);
  }
  return fold_multiply(fold_multiply(a ^ key, b ^ h) ^ K2, uint64_t(len) ^ key);
}

// The last eight bytes of a text (all of a shorter one), the last in the top
// byte; a shorter text's missing bytes read as 0.
uint64_t last8(const unsigned char *p, SQUnsignedInteger len)
{
  if (len >= 8)
    return read8(p + len - 8);
  uint64_t w;
  if (len >= 4)
    w = read4(p) | read4(p + len - 4) << (8 * (len - 4));
  else
    w = uint64_t(p[0]) | uint64_t(p[len >> 1]) << (8 * (len >> 1)) | uint64_t(p[len - 1]) << (8 * (len - 1));
  return w << (8 * (8 - len));
}

// The top bit of each byte of w that is a decimal digit.
uint64_t digit_bytes(uint64_t w)
{
  constexpr uint64_t ONES = 0x0101010101010101ull;
  // 0 in a byte exactly where it is a digit: high nibble 3, low nibble
  // below 10 (adding 6 carries a larger one into bit 4, never further).
  uint64_t off = ((w & 0xF0 * ONES) ^ 0x30 * ONES) | (((w & 0x0F * ONES) + 0x06 * ONES) & 0x10 * ONES);
  uint64_t nonzero = ((off & 0x7F * ONES) + 0x7F * ONES) | off;
  return ~nonzero & 0x80 * ONES;
}

// A text of up to RUN_TEXT bytes whose last eight bytes hold a digit before
// the last byte is hashed around that digit.
constexpr SQUnsignedInteger RUN_TEXT = 32;
} // namespace

SQHash sq_string_hash(const SQChar *s, SQUnsignedInteger len, SQHash seed)
{
  // Texts made one after another (counters, numbered names and keys: "k1",
  // "k2", "41k", "id41.png", "41:ab", "<0x2a>") mostly differ in one byte,
  // the last digit near the end, or for a hexadecimal counter the letter
  // a-f right after it. That byte is added to the mixed hash of the others
  // rather than mixed in, so such texts take neighbouring buckets of the
  // string table and nodes of a table: a run of new strings writes a few
  // cache lines of buckets instead of one far line each, and a doubling,
  // walking the buckets in order, meets strings made together, which lie
  // together in memory. Texts that differ elsewhere still land apart.
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  if (len == 0)
    return mixed_hash(s, 0, seed);
  const unsigned char last = p[len - 1];
  if (unsigned(last - '0') >= 10 && len <= RUN_TEXT)
  {
    const uint64_t tail = last8(p, len);
    if (const uint64_t digits = digit_bytes(tail))
    {
      // The last digit is before the last byte. A hexadecimal counter ends
      // in a letter a-f six times in sixteen, so the varying byte is the
      // last of the letters right after the digit, if any: the bytes after
      // it (at most seven) and their count key the mixed hash of the bytes
      // before it.
      unsigned k = unsigned(63 - __builtin_clzll(digits)) / 8;
      while (k < 7 && unsigned((uint8_t(tail >> (8 * (k + 1))) | 0x20) - 'a') < 6)
        k++;
      // Letters up to the end: the last byte varies, as after a last digit.
      if (k == 7)
        return mixed_hash(s, len - 1, seed) + last;
      const SQUnsignedInteger at = len - 8 + k;
      return mixed_hash(s, at, fold_multiply(seed ^ (tail >> (8 * (k + 1))) ^ K0, uint64_t(len - at) ^ K1)) + p[at];
    }
  }
  return mixed_hash(s, len - 1, seed) + last;
}

SQHash sq_string_stable_hash(const SQChar *s, SQUnsignedInteger len)
{
  SQHash h = 0xcbf29ce484222325ull;
  const SQHash prime = 0x100000001b3ull;
  // int8_t: char's signedness differs between targets; the hash must not.
  auto mix = [&](SQChar c) { h = (h ^ SQHash(SQInteger(int8_t(c)))) * prime; };
  if (len < 32)
  {
    // Every byte (the stride is 1): two per round, last byte first.
    const SQChar *p = s + len;
    if (len & 1)
      mix(*--p);
    while (p != s)
    {
      mix(p[-1]);
      mix(p[-2]);
      p -= 2;
    }
    return h;
  }
  SQUnsignedInteger step = (len >> 5) + 1;
  for (SQUnsignedInteger i = len; i > (len >> 5); i -= step)
    mix(s[i - 1]);
  return h;
}

SQString *SQString::Create(SQSharedState *ss, const SQChar *s, SQInteger len)
{
  return ss->stringTable->Add(s, len);
}

SQInteger SQString::Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const
{
  SQInteger idx = refpos.tag == OT_INTEGER ? refpos.val.nInteger : 0;
  if (idx < 0 || idx >= len)
    return -1;
  outkey = idx;
  outval = SQInteger(int8_t(Chars()[idx]));
  return idx + 1;
}

namespace
{
// The two places a string's table is kept; the record is the same.
struct PooledString final : SQString
{
  SQStringTable *Table() const override { return sq_vm_pool_context(this)->strings; }
  void Release() override { Table()->Remove(this); }
};

// Where no pool serves the block (a system without one, a text too long
// for it) the table's address lies in the block just before the record.
constexpr SQUnsignedInteger TABLE_PREFIX = sizeof(SQStringTable *);
struct PrefixedString final : SQString
{
  SQStringTable *Table() const override
  {
    SQStringTable *t;
    memcpy(&t, reinterpret_cast<const char *>(this) - TABLE_PREFIX, sizeof t);
    return t;
  }
  void Release() override { Table()->Remove(this); }
};
} // namespace

static_assert(sizeof(uintptr_t) == 8, "the bucket words keep their filter above the address bits");

namespace
{
constexpr uintptr_t FILTER_BITS = ~uintptr_t(0) << SQ_STRING_FILTER_SHIFT;

// A bucket array of megabytes is loaded from at random, once per string
// made or dropped: it lies on huge pages.
SQUnsignedInteger bucket_block_size(SQUnsignedInteger n)
{
  SQUnsignedInteger bytes = n * sizeof(uintptr_t);
  return SQ_HUGE_PAGE && bytes >= SQ_HUGE_PAGE ? bytes + SQ_HUGE_PAGE : bytes;
}

uintptr_t *new_buckets(SQAllocContext *ctx, SQUnsignedInteger n, void *&block)
{
  SQUnsignedInteger bytes = n * sizeof(uintptr_t), size = bucket_block_size(n);
  block = sq_vm_malloc(ctx, size);
  return static_cast<uintptr_t *>(size == bytes ? block : sq_huge_page_span(block, bytes));
}
} // namespace

SQStringTable::SQStringTable(SQSharedState *ss) : numBuckets(4), count(0), sharedState(ss), filterMask(FILTER_BITS)
{
  buckets = new_buckets(ss->allocCtx, numBuckets, bucketBlock);
  memset(buckets, 0, numBuckets * sizeof(uintptr_t));
}

SQStringTable::~SQStringTable() { sq_vm_free(sharedState->allocCtx, bucketBlock, bucket_block_size(numBuckets)); }

SQString *SQStringTable::Add(const SQChar *s, SQInteger len)
{
  SQUnsignedInteger n = len < 0 ? strlen(s) : SQUnsignedInteger(len);
  SQHash h = sq_string_hash(s, n, sharedState->stringSeed);
  uintptr_t mask = filterMask;
  uintptr_t *bucket = &buckets[h & (numBuckets - 1)];
  uintptr_t word = *bucket, bit = sq_string_filter_bit(h, mask);
  if ((word & bit) == bit)
  {
    // The full hash first: a chain's other strings rarely share it, so the
    // bytes are compared about once per lookup.
    auto *head = reinterpret_cast<SQString *>(word & ~mask);
    for (SQString *t = head; t; t = t->next)
      if (t->hash == h && SQUnsignedInteger(t->len) == n && memcmp(t->Chars(), s, n) == 0)
        return t;
    // Not there although the filter let it by: the filter had bits of
    // strings gone. The chain, in the cache now, gives the exact filter.
    word = reinterpret_cast<uintptr_t>(head);
    for (SQString *t = head; t; t = t->next)
      word |= sq_string_filter_bit(t->hash, mask);
  }

  SQAllocContext *ctx = sharedState->allocCtx;
  const SQUnsignedInteger size = SQString::BlockSize(n);
  SQString *t;
  if (sq_vm_pools(ctx, size))
    t = new (sq_vm_malloc(ctx, size)) PooledString();
  else
  {
    char *block = static_cast<char *>(sq_vm_malloc(ctx, TABLE_PREFIX + size));
    SQStringTable *self = this;
    memcpy(block, &self, sizeof self);
    t = new (block + TABLE_PREFIX) PrefixedString();
  }
  if (reinterpret_cast<uintptr_t>(t) & mask) [[unlikely]]
  {
    DropFilter();
    word = *bucket;
    mask = bit = 0;
  }
  memcpy(t->Chars(), s, n);
  t->Chars()[n] = 0;
  t->len = SQInteger(n);
  t->hash = h;
  t->next = reinterpret_cast<SQString *>(word & ~mask);
  *bucket = reinterpret_cast<uintptr_t>(t) | (word & mask) | bit;
  if (++count > numBuckets)
    Grow();
  return t;
}

void SQStringTable::Grow()
{
  // Doubling splits bucket i between new buckets i and i + old: each new
  // bucket is written once, from its old one, so the new array needs no
  // clearing first.
  const SQUnsignedInteger old = numBuckets;
  const uintptr_t mask = filterMask;
  void *block;
  uintptr_t *fresh = new_buckets(sharedState->allocCtx, old * 2, block);
  // Every string is touched, in bucket order, which is no order in memory:
  // chain heads some buckets on are asked for ahead, and the strings after
  // the heads of nearer ones.
  constexpr SQUnsignedInteger AHEAD = 16;
  for (SQUnsignedInteger i = 0; i < old; i++)
  {
    if (i + AHEAD < old)
    {
      __builtin_prefetch(reinterpret_cast<SQString *>(buckets[i + AHEAD] & ~mask));
      if (SQString *near = reinterpret_cast<SQString *>(buckets[i + AHEAD / 2] & ~mask))
        __builtin_prefetch(near->next);
    }
    // Each half keeps the chain's order, and a link is stored only where it
    // changes: a string whose chain stays whole is read, not written.
    SQString *heads[2] = {nullptr, nullptr}, **ends[2] = {&heads[0], &heads[1]};
    uintptr_t bits[2] = {0, 0};
    for (SQString *t = reinterpret_cast<SQString *>(buckets[i] & ~mask); t; t = t->next)
    {
      int half = (t->hash & old) != 0;
      if (*ends[half] != t)
        *ends[half] = t;
      ends[half] = &t->next;
      bits[half] |= sq_string_filter_bit(t->hash, mask);
    }
    for (int half = 0; half < 2; half++)
    {
      if (*ends[half])
        *ends[half] = nullptr;
      fresh[i + half * old] = reinterpret_cast<uintptr_t>(heads[half]) | bits[half];
    }
  }
  sq_vm_free(sharedState->allocCtx, bucketBlock, bucket_block_size(old));
  buckets = fresh;
  bucketBlock = block;
  numBuckets = old * 2;
}

void SQStringTable::DropFilter()
{
  for (SQUnsignedInteger i = 0; i < numBuckets; i++)
    buckets[i] &= ~filterMask;
  filterMask = 0;
}

void sq_prefetch_string_bucket(const SQString *s)
{
  const SQStringTable *st = s->Table();
  __builtin_prefetch(&st->buckets[s->hash & (st->numBuckets - 1)]);
}

void SQStringTable::Remove(SQString *s)
{
  const uintptr_t mask = filterMask;
  uintptr_t *bucket = &buckets[s->hash & (numBuckets - 1)];
  uintptr_t word = *bucket;
  auto *head = reinterpret_cast<SQString *>(word & ~mask);
  if (head == s)
    // A chain left empty has an empty filter; otherwise s's bit may stay.
    *bucket = s->next ? reinterpret_cast<uintptr_t>(s->next) | (word & mask) : 0;
  else
  {
    // The strings before s are seen on the way: when s was the last, their
    // bits are the whole filter.
    uintptr_t seen = 0;
    SQString *prev = head;
    for (; prev && prev->next != s; prev = prev->next)
      seen |= sq_string_filter_bit(prev->hash, mask);
    if (!prev)
      return;
    prev->next = s->next;
    if (!s->next)
      *bucket = reinterpret_cast<uintptr_t>(head) | seen | sq_string_filter_bit(prev->hash, mask);
  }
  count--;
  // Add chose the block by the same test.
  SQAllocContext *ctx = sharedState->allocCtx;
  const SQUnsignedInteger size = SQString::BlockSize(SQUnsignedInteger(s->len));
  if (sq_vm_pools(ctx, size))
    sq_delete_object(ctx, static_cast<PooledString *>(s), size);
  else
  {
    static_cast<PrefixedString *>(s)->~PrefixedString();
    sq_vm_free(ctx, reinterpret_cast<char *>(s) - TABLE_PREFIX, TABLE_PREFIX + size);
  }
}
