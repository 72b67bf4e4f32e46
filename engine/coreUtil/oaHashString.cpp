// The 64-bit string hash behind the name maps (a wyhash variant).
// Its constants are those of an earlier release on purpose: hashes written into binary files depend on them.
#include <util/tarsOAHashNameMap.h>
#include <util/tarsStrCase.h>

#include <cstring>

namespace
{
// The constants of the algorithm's earlier releases, not those of its final
// version: name hashes written into binary files depend on them.
constexpr uint64_t wyp[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull,
  0x589965cc75374cc3ull};

inline void wymum(uint64_t &a, uint64_t &b)
{
  unsigned __int128 r = (unsigned __int128)a * b;
  a = uint64_t(r);
  b = uint64_t(r >> 64);
}
inline uint64_t wymix(uint64_t a, uint64_t b)
{
  wymum(a, b);
  return a ^ b;
}
// Little-endian reads, as on every platform the engine runs on.
inline uint64_t rd8(const uint8_t *p)
{
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline uint64_t rd4(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint64_t rd3(const uint8_t *p, size_t k) { return (uint64_t(p[0]) << 16) | (uint64_t(p[k >> 1]) << 8) | p[k - 1]; }

constexpr uint32_t FNV_OFFSET = 0x811c9dc5u;
constexpr uint32_t FNV_PRIME = 16777619u;

inline uint32_t not_zero(uint32_t h) { return h ? h : OA_HASH_FOR_ZERO; }
} // namespace

uint64_t wyhash64(const void *data, size_t len, uint64_t seed)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  seed ^= wymix(seed ^ wyp[0], wyp[1]);
  uint64_t a, b;
  if (len <= 16)
  {
    if (len >= 4)
    {
      size_t mid = (len >> 3) << 2;
      a = (rd4(p) << 32) | rd4(p + mid);
      b = (rd4(p + len - 4) << 32) | rd4(p + len - 4 - mid);
    }
    else if (len > 0)
    {
      a = rd3(p, len);
      b = 0;
    }
    else
      a = b = 0;
  }
  else
  {
    size_t i = len;
    if (i > 48)
    {
      uint64_t see1 = seed, see2 = seed;
      do
      {
        seed = wymix(rd8(p) ^ wyp[1], rd8(p + 8) ^ seed);
        see1 = wymix(rd8(p + 16) ^ wyp[2], rd8(p + 24) ^ see1);
        see2 = wymix(rd8(p + 32) ^ wyp[3], rd8(p + 40) ^ see2);
        p += 48;
        i -= 48;
      } while (i > 48);
      seed ^= see1 ^ see2;
    }
    while (i > 16)
    {
      seed = wymix(rd8(p) ^ wyp[1], rd8(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    a = rd8(p + i - 16);
    b = rd8(p + i - 8);
  }
  a ^= wyp[1];
  b ^= seed;
  wymum(a, b);
  return wymix(a ^ wyp[0] ^ len, b ^ wyp[1]);
}

uint32_t oa_hash_string(const char *name, size_t len) { return not_zero(uint32_t(wyhash64(name, len, 1))); }
uint32_t oa_hash_string(const char *name) { return oa_hash_string(name, strlen(name)); }

uint32_t fnv1a_hash_string(const char *name, size_t len)
{
  uint32_t h = FNV_OFFSET;
  for (size_t i = 0; i < len; i++)
    h = (h ^ uint8_t(name[i])) * FNV_PRIME;
  return not_zero(h);
}

uint32_t fnv1a_hash_string_lower(const char *name, size_t len)
{
  uint32_t h = FNV_OFFSET;
  for (size_t i = 0; i < len; i++)
    h = (h ^ name_map_fold_table[uint8_t(name[i])]) * FNV_PRIME;
  return not_zero(h);
}
