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

SQHash sq_string_hash(const SQChar *s, SQUnsignedInteger len, SQHash seed)
{
  // Every byte counts, 16 at a time through a folded 128-bit multiply. The
  // per-system seed is in every round's key, so keys chosen outside (JSON
  // answers, settings, file names) cannot be made to collide without it.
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

void SQString::Release() { sharedState->stringTable->Remove(this); }

SQStringTable::SQStringTable(SQSharedState *ss) : numBuckets(4), count(0), sharedState(ss)
{
  buckets = static_cast<SQString **>(sq_vm_malloc(ss->allocCtx, numBuckets * sizeof(SQString *)));
  memset(buckets, 0, numBuckets * sizeof(SQString *));
}

SQStringTable::~SQStringTable() { sq_vm_free(sharedState->allocCtx, buckets, numBuckets * sizeof(SQString *)); }

SQString *SQStringTable::Add(const SQChar *s, SQInteger len)
{
  SQUnsignedInteger n = len < 0 ? strlen(s) : SQUnsignedInteger(len);
  SQHash h = sq_string_hash(s, n, sharedState->stringSeed);
  SQString **bucket = &buckets[h & (numBuckets - 1)];
  // The full hash first: a bucket's other strings rarely share it, so the
  // bytes are compared about once per lookup.
  for (SQString *t = *bucket; t; t = t->next)
    if (t->hash == h && SQUnsignedInteger(t->len) == n && memcmp(t->Chars(), s, n) == 0)
      return t;

  void *block = sq_vm_malloc(sharedState->allocCtx, SQString::BlockSize(n));
  SQString *t = new (block) SQString();
  t->sharedState = sharedState;
  memcpy(t->Chars(), s, n);
  t->Chars()[n] = 0;
  t->len = SQInteger(n);
  t->hash = h;
  t->next = *bucket;
  *bucket = t;
  if (++count > numBuckets)
    Resize(numBuckets * 2);
  return t;
}

void SQStringTable::Resize(SQUnsignedInteger new_size)
{
  auto *fresh = static_cast<SQString **>(sq_vm_malloc(sharedState->allocCtx, new_size * sizeof(SQString *)));
  memset(fresh, 0, new_size * sizeof(SQString *));
  for (SQUnsignedInteger i = 0; i < numBuckets; i++)
  {
    for (SQString *t = buckets[i]; t;)
    {
      SQString *next = t->next;
      SQString **b = &fresh[t->hash & (new_size - 1)];
      t->next = *b;
      *b = t;
      t = next;
    }
  }
  sq_vm_free(sharedState->allocCtx, buckets, numBuckets * sizeof(SQString *));
  buckets = fresh;
  numBuckets = new_size;
}

void SQStringTable::Remove(SQString *s)
{
  for (SQString **link = &buckets[s->hash & (numBuckets - 1)]; *link; link = &(*link)->next)
  {
    if (*link != s)
      continue;
    *link = s->next;
    count--;
    SQUnsignedInteger size = SQString::BlockSize(SQUnsignedInteger(s->len));
    sq_delete_object(sharedState->allocCtx, s, size);
    return;
  }
}
