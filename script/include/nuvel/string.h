#pragma once
// Interned strings: one object per distinct byte sequence of a system, so
// equal strings are the same object. SQStringTable owns the buckets.
#include <nuvel/object.h>

// FNV-1a parameters taken from the end of the text; long texts are sampled
// with a stride of (n >> 5) + 1. Bytes are sign-extended.
// The hash the string table and tables use: every byte, keyed by the
// system's seed (SQSharedState::stringSeed), so it differs between systems
// and runs and is never stored. One byte is added to the mixed hash of the
// others rather than mixed in: in a text of up to 32 bytes the last digit
// among its last eight bytes (or the last of the letters a-f right after
// it), else the last byte. Texts of a numbered run ("k1", "k2"; "1k", "2k";
// "<0x19>", "<0x1a>") differ only there and hash to neighbouring values.
SQHash sq_string_hash(const SQChar *s, SQUnsignedInteger len, SQHash seed);
// The hash scripts see (`"text".hash()`, the math library's `hash`): the
// same in every system and run, so a script may keep it. Sampled above 31
// bytes; it decides no table's layout.
SQHash sq_string_stable_hash(const SQChar *s, SQUnsignedInteger len);

// A record of 48 bytes: a text of up to 15 bytes fits a block of 64 with
// its zero byte. The table a string lies in is found, not stored: a string
// in the pool's blocks reaches it through its chunk's context, any other
// keeps it in the 8 bytes before the record (see SQStringTable::Add).
struct SQString : SQRefCounted
{
  SQString *next; // next string of the same bucket
  SQInteger len;
  SQHash hash;
  // The len bytes and a zero byte follow the record in the same block.

  const SQChar *Chars() const { return reinterpret_cast<const SQChar *>(this + 1); }
  SQChar *Chars() { return reinterpret_cast<SQChar *>(this + 1); }
  // Block size of a string of len bytes: record, bytes, terminator.
  static SQUnsignedInteger BlockSize(SQUnsignedInteger len) { return sizeof(SQString) + len + 1; }

  // The interned string for the bytes (len -1: up to the first zero byte).
  static SQString *Create(SQSharedState *ss, const SQChar *s, SQInteger len = -1);
  // Iteration over the bytes: key = position, value = the byte as a signed
  // number; returns the next position or -1.
  SQInteger Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
  // The table the string lies in. Release (of the two kinds of string
  // record in string.cpp) leaves it and frees the block.
  virtual SQStringTable *Table() const = 0;

protected:
  SQString() = default;
};

// The bit of a hash in the filter of a bucket word (see SQStringTable),
// given the filter's bits: bit SQ_STRING_FILTER_SHIFT + the top 4 bits.
inline constexpr unsigned SQ_STRING_FILTER_SHIFT = 48;
inline uintptr_t sq_string_filter_bit(SQHash h, uintptr_t mask)
{
  return (uintptr_t(1) << (SQ_STRING_FILTER_SHIFT + (h >> 60))) & mask;
}

struct SQStringTable
{
  // One word per bucket: the address of the chain's first string, and in
  // the 16 address bits from SQ_STRING_FILTER_SHIFT up a filter of the
  // chain's hashes (the bit of every string of the chain is set, and maybe
  // those of some gone). A string whose bit is clear is not in
  // the chain, so a new string costs the one load of its bucket word.
  uintptr_t *buckets;
  SQUnsignedInteger numBuckets; // a power of two, 4 at creation
  SQUnsignedInteger count;
  SQSharedState *sharedState;
  // The filter bits of the bucket words; 0 once a string's address needed
  // them (no 64-bit system hands such addresses to programs today).
  uintptr_t filterMask;
  void *bucketBlock; // the block the bucket array lies in

  explicit SQStringTable(SQSharedState *ss);
  // Frees the bucket array; strings still alive are not visited.
  ~SQStringTable();
  SQStringTable(const SQStringTable &) = delete;
  SQStringTable &operator=(const SQStringTable &) = delete;

  // Returns the existing string or a new one (count 0); never null.
  SQString *Add(const SQChar *s, SQInteger len);
  // Unlinks the very object, destroys it and frees its block.
  void Remove(SQString *s);

  // The first string of bucket i's chain.
  SQString *Head(SQUnsignedInteger i) const { return reinterpret_cast<SQString *>(buckets[i] & ~filterMask); }
  // The filter bit of a hash (0 with the filter off).
  uintptr_t FilterBit(SQHash h) const { return sq_string_filter_bit(h, filterMask); }
  // Turns the filter off for good, leaving plain addresses in the bucket
  // words (Add does so when a string's address needs the filter's bits).
  void DropFilter();

private:
  // Doubles the bucket count.
  void Grow();
};
