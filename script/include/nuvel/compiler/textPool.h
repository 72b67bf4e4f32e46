#pragma once
// One copy per distinct text: the parser keeps names and string literals
// through it, so equal texts of a tree share one address (which the code
// generator's interned-name cache is keyed by). A copy is an arena copy,
// or, for a tree that only the code generator reads while the file is
// compiled, the bytes of the VM's interned string itself (`keepStrings`),
// so that the generator finds a text's string from its address and the
// text is not kept twice.
#include <nuvel/compiler/arena.h>
#include <nuvel/compiler/podVector.h>
#include <nuvel/string.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace SQCompilation
{

// The string whose bytes a text kept by a pool in `keepStrings` mode is:
// the inverse of SQString::Chars, whose bytes follow the record.
inline SQString *pooled_string(const char *text)
{
  return reinterpret_cast<SQString *>(const_cast<char *>(text)) - 1;
}

class TextPool
{
public:
  // texts: where the copies go (they live as long as that arena); the
  // pool's own table is VM memory of the same allocator, freed with the pool.
  // seed: the system's random string seed, so that a source cannot aim its
  // names at one slot.
  TextPool(Arena *texts, uint64_t seed);
  ~TextPool();
  TextPool(const TextPool &) = delete;
  TextPool &operator=(const TextPool &) = delete;

  // From now on (the pool still empty) a text is kept as an interned string
  // of the system, one reference held by the pool until it is destroyed;
  // `pooled_string` gives the string of such a text, all its bytes (a
  // string literal may hold zero bytes; the tree's readers that take a
  // text as a C string see it up to the first).
  void keepStrings(SQSharedState *ss);

  // A zero-terminated copy of len bytes, the same one for equal bytes.
  const char *keep(const char *s, size_t len)
  {
    // The lexer's name is asked for again by the parser: no second lookup.
    if (s == last_ && len == lastLength_)
      return last_;
    uint64_t h = seed_ ^ len;
    size_t i = 0;
    for (; i + 8 <= len; i += 8)
      h = mixWord(h, load(s + i));
    if (i < len)
    {
      uint64_t tail = 0;
      for (size_t k = 0; i + k < len; k++)
        tail |= uint64_t(uint8_t(s[i + k])) << (8 * k);
      h = mixWord(h, tail);
    }
    return find(s, len, finish(h));
  }
  const char *keep(const char *s) { return s == last_ ? last_ : keep(s, strlen(s)); }

  // keep for a text of at most 16 bytes whose first two little-endian words
  // are given with the bytes past len already zero (the lexer loads a name
  // in two words while it is hot): no byte is read twice for the hash.
  const char *keepShort(const char *s, size_t len, uint64_t w0, uint64_t w1)
  {
    uint64_t h = mixWord(seed_ ^ len, w0);
    if (len > 8)
      h = mixWord(h, w1);
    return find(s, len, finish(h));
  }

  // The word of 8 bytes at p as keepShort wants it (host order is checked
  // to be little-endian where the pool is built).
  static uint64_t load(const char *p)
  {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
  }

private:
  static_assert(std::endian::native == std::endian::little, "the pool's hash reads little-endian words");

  // Two words of 32 bits: a file of many distinct texts keeps a slot or
  // two for each, and the table is doubled several times. A text's length
  // is its string's, or, for an arena copy, the word before it.
  struct Slot
  {
    uint32_t hash;
    uint32_t number; // the text's index in texts_ + 1, 0: empty
  };

  static uint64_t mixWord(uint64_t h, uint64_t w) { return (h ^ w) * 0x9E3779B97F4A7C15ull; }
  static uint32_t finish(uint64_t h)
  {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return uint32_t(h ^ (h >> 32));
  }

  const char *find(const char *s, size_t len, uint32_t h)
  {
    for (uint32_t i = h & mask_;; i = (i + 1) & mask_)
    {
      Slot &slot = table_[i];
      if (!slot.number)
        return add(slot, s, len, h);
      if (slot.hash != h)
        continue;
      const char *text = texts_[slot.number - 1];
      if (lengthOf(text) == len && memcmp(text, s, len) == 0)
        return remember(text, len);
    }
  }
  size_t lengthOf(const char *text) const
  {
    if (strings_)
      return size_t(pooled_string(text)->len);
    uint32_t n;
    memcpy(&n, text - sizeof n, sizeof n);
    return n;
  }
  const char *remember(const char *text, size_t len)
  {
    last_ = text;
    lastLength_ = len;
    return text;
  }
  const char *add(Slot &slot, const char *s, size_t len, uint32_t h);
  const char *copy(const char *s, size_t len);
  void grow();

  Arena *arena_;
  SQSharedState *strings_ = nullptr;
  // the texts in the order they were first kept
  PodVector<const char *> texts_;
  Slot *table_;
  uint32_t mask_;
  uint64_t seed_;
  const char *last_ = nullptr;
  size_t lastLength_ = 0;
};


} // namespace SQCompilation
