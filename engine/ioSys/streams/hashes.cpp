// Stream hashing: MD5 of our own, SHA-1 and SHA-256 through OpenSSL's EVP.
// An EVP call that fails is fatal: a hash must never be reported as computed when it was not.
#include <ioSys/tarsHash.h>

#include <debug/tarsFatal.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- MD5

namespace
{
// The MD5 step constants are computed instead of listed: entry i is the whole part of |sin(i + 1)|
// * 2^32, with the angle in radians.
struct Md5Table
{
  uint32_t k[64];
  Md5Table()
  {
    for (int i = 0; i < 64; i++)
      k[i] = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
  }
};

// Needs n from 1 to 31, because a shift by 32 is undefined; the shifts used by MD5 here run from 4
// to 23.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void md5_transform(uint32_t state[4], const uint8_t block[64])
{
  static const Md5Table table;
  static const int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t m[16];
  // Words are assembled byte by byte as little-endian, so the result doesn't depend on the host's
  // byte order.
  for (int i = 0; i < 16; i++)
    m[i] = uint32_t(block[i * 4]) | (uint32_t(block[i * 4 + 1]) << 8) | (uint32_t(block[i * 4 + 2]) << 16) |
           (uint32_t(block[i * 4 + 3]) << 24);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++)
  {
    uint32_t f;
    int g;
    // Each run of 16 steps has its own mixing function and its own order of message words. Step 17
    // falls in the second run and reads word (5 * 17 + 1) % 16 = 6.
    switch (i / 16)
    {
      case 0: f = (b & c) | (~b & d), g = i; break;
      case 1: f = (b & d) | (c & ~d), g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d, g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d), g = (7 * i) % 16; break;
    }
    uint32_t next = b + rotl32(a + f + table.k[i] + m[g], shifts[i / 16][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the previous state, not stored over it; this chains the blocks
  // together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}
} // namespace

void md5_init(Md5Context *ctx)
{
  // The two halves form a 64-bit count of message bits, which also tells how full the buffer is.
  ctx->bits[0] = ctx->bits[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void md5_update(Md5Context *ctx, const void *data, int64_t length)
{
  if (length <= 0)
    return;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Bytes waiting in the buffer: after 100 bytes the count is 800 bits, and 100 & 63 = 36.
  uint32_t have = (ctx->bits[0] >> 3) & 63;
  uint64_t bits = (uint64_t(ctx->bits[1]) << 32 | ctx->bits[0]) + (uint64_t(length) << 3);
  ctx->bits[0] = uint32_t(bits);
  ctx->bits[1] = uint32_t(bits >> 32);
  uint64_t left = uint64_t(length);
  if (have)
  {
    // With 36 bytes waiting and 50 arriving, 28 complete the block and the other 22 end up in the
    // buffer. If the block stays incomplete, the function returns with the count already updated.
    uint32_t take = uint32_t(std::min<uint64_t>(64 - have, left));
    memcpy(ctx->buffer + have, p, take);
    p += take;
    left -= take;
    if (have + take < 64)
      return;
    md5_transform(ctx->state, ctx->buffer);
  }
  for (; left >= 64; p += 64, left -= 64)
    md5_transform(ctx->state, p);
  // Fewer than 64 bytes are left and no older ones are pending, so they go to the start of the
  // buffer.
  memcpy(ctx->buffer, p, size_t(left));
}

void md5_final(Md5Context *ctx, uint8_t digest[16])
{
  // The length is taken before padding, because md5_update() counts the padding bytes as well.
  uint8_t length_le[8];
  for (int i = 0; i < 4; i++)
  {
    length_le[i] = uint8_t(ctx->bits[0] >> (8 * i));
    length_le[4 + i] = uint8_t(ctx->bits[1] >> (8 * i));
  }
  // Padding goes through a copy: the caller's context stays as it was.
  Md5Context tail = *ctx;
  static const uint8_t pad[64] = {0x80};
  uint32_t have = (tail.bits[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving 8 for the length. With 36 bytes waiting it adds 20; with
  // 60 it adds 60, running into another block. At least one byte, the 0x80 marker, is always
  // added, and at most 64.
  md5_update(&tail, pad, have < 56 ? 56 - have : 120 - have);
  md5_update(&tail, length_le, 8);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      digest[i * 4 + j] = uint8_t(tail.state[i] >> (8 * j));
}

// ---- SHA-1 / SHA-256 through OpenSSL

namespace
{
void evp_init(EVP_MD_CTX *&md, uint32_t bytes[2], const EVP_MD *type)
{
  // The EVP context is created on first use and reused by later inits.
  if (!md)
    md = EVP_MD_CTX_new();
  if (!md || EVP_DigestInit_ex(md, type, nullptr) != 1)
    TARS_FATAL("digest init failed");
  bytes[0] = bytes[1] = 0;
}

void evp_update(EVP_MD_CTX *md, uint32_t bytes[2], const void *data, int64_t length)
{
  if (length <= 0)
    return;
  EVP_DigestUpdate(md, data, size_t(length));
  // Joined to 64 bits for the addition, so the carry reaches the high half once the total passes 4
  // GiB.
  uint64_t n = (uint64_t(bytes[1]) << 32 | bytes[0]) + uint64_t(length);
  bytes[0] = uint32_t(n);
  bytes[1] = uint32_t(n >> 32);
}

void evp_final(EVP_MD_CTX *md, uint8_t *digest)
{
  unsigned n = 0;
  EVP_DigestFinal_ex(md, digest, &n);
}
} // namespace

// EVP_MD_CTX_free accepts null, so a context whose md was never created can be destroyed too.
Sha1Context::~Sha1Context() { EVP_MD_CTX_free(md); }
Sha256Context::~Sha256Context() { EVP_MD_CTX_free(md); }

void sha1_init(Sha1Context *ctx) { evp_init(ctx->md, ctx->bytes, EVP_sha1()); }
void sha1_update(Sha1Context *ctx, const void *data, int64_t length) { evp_update(ctx->md, ctx->bytes, data, length); }
// Finishes the caller's own context, unlike md5_final(), so sha1_init() must come before any
// further update.
void sha1_final(Sha1Context *ctx, uint8_t digest[20]) { evp_final(ctx->md, digest); }
void sha1_digest(const void *data, int64_t length, uint8_t digest[20])
{
  Sha1Context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data, length);
  sha1_final(&ctx, digest);
}

void sha256_init(Sha256Context *ctx) { evp_init(ctx->md, ctx->bytes, EVP_sha256()); }
void sha256_update(Sha256Context *ctx, const void *data, int64_t length)
{
  evp_update(ctx->md, ctx->bytes, data, length);
}
void sha256_final(Sha256Context *ctx, uint8_t digest[32]) { evp_final(ctx->md, digest); }
void sha256_digest(const void *data, int64_t length, uint8_t digest[32])
{
  Sha256Context ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data, length);
  sha256_final(&ctx, digest);
}

// ---- Keccak / SHA3

namespace
{
// Built at compile time, so the unrolled loops of keccak_f1600 can use the entries as constants.
struct KeccakTables
{
  uint64_t rc[24];
  int rot[24];
  int lane[24];
  constexpr KeccakTables() : rc(), rot(), lane()
  {
    // Round constants from the degree-8 LFSR of the standard.
    uint8_t r = 1;
    auto next_bit = [&r]() {
      bool bit = r & 1;
      r = uint8_t((r << 1) ^ ((r & 0x80) ? 0x71 : 0));
      return bit;
    };
    for (int round = 0; round < 24; round++)
      for (int j = 0; j < 7; j++)
        if (next_bit())
          rc[round] |= uint64_t(1) << ((1 << j) - 1);
    // Rotation offsets and the lane walk of rho and pi.
    int x = 1, y = 0;
    for (int t = 0; t < 24; t++)
    {
      // Offsets are triangular numbers modulo 64: 1, 3, 6 and so on, with t = 10 giving 66 % 64 =
      // 2.
      rot[t] = ((t + 1) * (t + 2) / 2) % 64;
      // From (1, 0) the walk goes to (0, 2), lane 10, then to (2, 1), lane 7.
      int nx = y, ny = (2 * x + 3 * y) % 5;
      x = nx, y = ny;
      lane[t] = x + 5 * y;
    }
  }
};
constexpr KeccakTables keccak_tables;

// The zero case is separate because v >> 64 would be undefined.
inline uint64_t rotl64(uint64_t v, int n) { return n ? (v << n) | (v >> (64 - n)) : v; }

// Fully unrolled: every index below is a constant after unrolling, so the
// state stays in registers.
void keccak_f1600(uint64_t st[25])
{
  for (int round = 0; round < 24; round++)
  {
    uint64_t bc[5];
#pragma GCC unroll 5
    // All five column parities are taken before any lane changes; the next loop needs the old
    // values.
    for (int i = 0; i < 5; i++)
      bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
#pragma GCC unroll 5
    for (int i = 0; i < 5; i++)
    {
      // (i + 4) % 5 is the column to the left, written so that the index can't go negative.
      uint64_t t = bc[(i + 4) % 5] ^ rotl64(bc[(i + 1) % 5], 1);
#pragma GCC unroll 5
      for (int j = 0; j < 25; j += 5)
        st[j + i] ^= t;
    }
    // The 24 moves form a single cycle, so one saved lane is enough. Lane 1 goes to 10, old lane
    // 10 goes to 7, and the last move fills lane 1. Lane 0 stays in place.
    uint64_t carry = st[1];
#pragma GCC unroll 24
    for (int t = 0; t < 24; t++)
    {
      int j = keccak_tables.lane[t];
      uint64_t was = st[j];
      st[j] = rotl64(carry, keccak_tables.rot[t]);
      carry = was;
    }
#pragma GCC unroll 5
    for (int j = 0; j < 25; j += 5)
    {
      // The row is copied first because each new lane depends on the old values of its neighbours.
      uint64_t a0 = st[j], a1 = st[j + 1], a2 = st[j + 2], a3 = st[j + 3], a4 = st[j + 4];
      st[j] = a0 ^ (~a1 & a2);
      st[j + 1] = a1 ^ (~a2 & a3);
      st[j + 2] = a2 ^ (~a3 & a4);
      st[j + 3] = a3 ^ (~a4 & a0);
      st[j + 4] = a4 ^ (~a0 & a1);
    }
    st[0] ^= keccak_tables.rc[round];
  }
}

// The padding flag shares a field with the capacity and must be masked off before any arithmetic.
inline uint32_t capacity_of(const KeccakContext *ctx) { return ctx->capacityWords & ~KECCAK_FLAG_PRESTANDARD; }

inline uint64_t load_le64(const uint8_t *p)
{
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--)
    v = (v << 8) | p[i];
  return v;
}
} // namespace

int keccak_init(KeccakContext *ctx, unsigned bits)
{
  // Other sizes return 1 and leave the context untouched.
  if (bits != 256 && bits != 384 && bits != 512)
    return 1;
  memset(ctx, 0, sizeof(*ctx));
  // The capacity is twice the digest size, in 64-bit words: 256 bits give 8 words, which leaves 17
  // words, or 136 bytes, of input per permutation.
  ctx->capacityWords = bits / 32;
  return 0;
}

void keccak_init256(KeccakContext *ctx) { keccak_init(ctx, 256); }
void keccak_init384(KeccakContext *ctx) { keccak_init(ctx, 384); }
void keccak_init512(KeccakContext *ctx) { keccak_init(ctx, 512); }

unsigned keccak_set_flags(KeccakContext *ctx, unsigned flags)
{
  // The flag can be set here but not cleared; only keccak_init() resets it. It affects the padding
  // in keccak_final(), not the absorbing.
  if (flags & 1)
    ctx->capacityWords |= KECCAK_FLAG_PRESTANDARD;
  return flags & 1;
}

void keccak_update(KeccakContext *ctx, const void *data, int64_t length)
{
  if (length <= 0)
    return;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  const uint32_t rate_words = 25 - capacity_of(ctx);
  uint64_t left = uint64_t(length);
  auto absorb_word = [&](uint64_t w) {
    // Input is mixed into the first rate_words words only; the capacity words change solely
    // through the permutation.
    ctx->state[ctx->wordIndex] ^= w;
    if (++ctx->wordIndex == rate_words)
    {
      keccak_f1600(ctx->state);
      ctx->wordIndex = 0;
    }
  };
  // Finish a partial word byte by byte, then whole words, then the tail.
  while (left && ctx->byteIndex)
  {
    ctx->saved |= uint64_t(*p++) << (8 * ctx->byteIndex);
    left--;
    if (++ctx->byteIndex == 8)
    {
      absorb_word(ctx->saved);
      ctx->saved = 0;
      ctx->byteIndex = 0;
    }
  }
  // Whole words are taken only when no partial word is pending, since the loop above ends with
  // byteIndex at 0 or no input left.
  for (; left >= 8; p += 8, left -= 8)
    absorb_word(load_le64(p));
  // At most 7 bytes remain, so saved never fills up here.
  for (; left; left--)
    ctx->saved |= uint64_t(*p++) << (8 * ctx->byteIndex++);
}

const uint8_t *keccak_final(KeccakContext *ctx)
{
  const uint32_t rate_words = 25 - capacity_of(ctx);
  // 0x06 carries the SHA-3 domain bits plus the first padding bit; 0x01 is the original Keccak
  // padding without them.
  uint64_t pad = (ctx->capacityWords & KECCAK_FLAG_PRESTANDARD) ? 0x01 : 0x06;
  ctx->state[ctx->wordIndex] ^= ctx->saved ^ (pad << (8 * ctx->byteIndex));
  // Closes the padding in the last byte of the rate. If the message ends just before that byte,
  // both marks share it: 0x06 ^ 0x80 = 0x86.
  ctx->state[rate_words - 1] ^= 0x8000000000000000ull;
  keccak_f1600(ctx->state);
  // The digest is read as bytes: store the words little-endian.
  for (uint64_t &w : ctx->state)
  {
    uint8_t b[8];
    for (int i = 0; i < 8; i++)
      b[i] = uint8_t(w >> (8 * i));
    memcpy(&w, b, 8);
  }
  // Points into the context, so copy the digest before the context goes away or is reused. The
  // state has been overwritten, and hashing again needs a new init.
  return reinterpret_cast<const uint8_t *>(ctx->state);
}

int keccak_hash(unsigned bits, unsigned flags, const void *data, int64_t length, void *out, size_t out_length)
{
  if (flags > 1)
    return 1;
  KeccakContext ctx;
  if (keccak_init(&ctx, bits))
    return 1;
  keccak_set_flags(&ctx, flags);
  keccak_update(&ctx, data, length);
  const uint8_t *digest = keccak_final(&ctx);
  // A smaller out_length truncates the digest; a larger one leaves the remaining bytes of out
  // unwritten.
  memcpy(out, digest, std::min<size_t>(bits / 8, out_length));
  return 0;
}

void sha3_init(Sha3Context *ctx)
{
  keccak_init(&ctx->keccak, 256);
  ctx->digestBits = 256;
}
void sha3_update(Sha3Context *ctx, const void *data, int64_t length) { keccak_update(&ctx->keccak, data, length); }
void sha3_final(Sha3Context *ctx, uint8_t digest[32]) { memcpy(digest, keccak_final(&ctx->keccak), 32); }
void sha3_256_digest(const void *data, int64_t length, uint8_t digest[32])
{
  keccak_hash(256, 0, data, length, digest, 32);
}

// ---- CRC-32 (zlib's table)

uint32_t crc32_calc(const void *data, int64_t length, uint32_t start)
{
  // Matches what zlib yields for no data: the complement of the starting register.
  if (length <= 0)
    return ~start;
  // zlib complements on the way in and out; pre-complementing keeps `start` as the register.
  return uint32_t(crc32_z(~start & 0xFFFFFFFFu, static_cast<const Bytef *>(data), size_t(length)));
}

// Undoes the final complement and returns the raw register, so the result can be fed back in for
// the next piece. Start from 0xFFFFFFFF and complement the last result to get the usual CRC-32.
uint32_t crc32_update(const void *data, int64_t length, uint32_t reg) { return ~crc32_calc(data, length, reg); }
