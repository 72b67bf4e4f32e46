// The name index of the binary configuration form: a block's names hashed once into an open-addressing table.
// A hash of 0 is stored as its stand-in, since 0 marks an empty slot.
#include "blkRunIndex.h"

#include <util/tarsOAHashNameMap.h>

#include <cstring>

namespace blkbin
{
namespace
{
bool has_zero_byte(uint64_t v) { return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0; }

uint32_t not_zero(uint32_t h) { return h ? h : OA_HASH_FOR_ZERO; }

// Two multiplications over the (overlapping) first and last words.
uint32_t mix_words(uint64_t a, uint64_t b, size_t len)
{
  uint64_t h = (a ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull ^ (b + len) * 0x94D049BB133111EBull;
  return not_zero(uint32_t(h ^ (h >> 32)));
}

uint32_t text_run_hash(const uint8_t *p, size_t len) { return NameMap::string_hash((const char *)p, len - 1); }
} // namespace

uint32_t run_hash(const void *bytes, size_t len)
{
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  if (len >= 8 && len <= 16)
  {
    // The usual values: the text test and the hash from the same two words.
    uint64_t a, b;
    memcpy(&a, p, 8);
    memcpy(&b, p + len - 8, 8);
    // The last byte is b's top one (and a's too when len is 8).
    const uint64_t last = 0xFF00000000000000ull;
    if (!(b >> 56) && !has_zero_byte(len == 8 ? a | last : a) && !has_zero_byte(b | last))
      return text_run_hash(p, len);
    return mix_words(a, b, len);
  }
  if (len && !p[len - 1] && !memchr(p, 0, len - 1))
    return text_run_hash(p, len);
  if (len >= 4 && len < 8)
  {
    uint32_t x, y;
    memcpy(&x, p, 4);
    memcpy(&y, p + len - 4, 4);
    return mix_words(x, y, len);
  }
  if (len < 4)
    return mix_words(len ? uint64_t(p[0]) | uint64_t(p[len / 2]) << 8 | uint64_t(p[len - 1]) << 16 : 0, 0, len);
  return not_zero(uint32_t(wyhash64(bytes, len, 0)));
}
} // namespace blkbin
