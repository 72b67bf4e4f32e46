#pragma once
// Digests and checksums: MD5 (RFC 1321), SHA-1 and SHA-256 (through
// OpenSSL), SHA3 and pre-standard Keccak in 256/384/512 bits, CRC-32 (the
// reflected 0xEDB88320 table of zlib and IEEE 802.3). Contexts belong to
// the caller and to one thread at a time; no function keeps global state.
// Lengths of 0 or less hash nothing.
#include <cstddef>
#include <cstdint>

struct Md5Context
{
  uint32_t bits[2]; // message length in bits, low word first
  uint32_t state[4];
  uint8_t buffer[64];
};
void md5_init(Md5Context *ctx);
void md5_update(Md5Context *ctx, const void *data, int64_t length);
// The context is left as it is (not cleared).
void md5_final(Md5Context *ctx, uint8_t digest[16]);

typedef struct evp_md_ctx_st EVP_MD_CTX;

// Owns the library's digest state; freed with the context.
struct Sha1Context
{
  EVP_MD_CTX *md = nullptr;
  uint32_t bytes[2] = {0, 0}; // bytes hashed, low word first
  Sha1Context() = default;
  ~Sha1Context();
  Sha1Context(const Sha1Context &) = delete;
  Sha1Context &operator=(const Sha1Context &) = delete;
};
void sha1_init(Sha1Context *ctx);
void sha1_update(Sha1Context *ctx, const void *data, int64_t length);
void sha1_final(Sha1Context *ctx, uint8_t digest[20]);
void sha1_digest(const void *data, int64_t length, uint8_t digest[20]);

struct Sha256Context
{
  EVP_MD_CTX *md = nullptr;
  uint32_t bytes[2] = {0, 0};
  Sha256Context() = default;
  ~Sha256Context();
  Sha256Context(const Sha256Context &) = delete;
  Sha256Context &operator=(const Sha256Context &) = delete;
};
void sha256_init(Sha256Context *ctx);
void sha256_update(Sha256Context *ctx, const void *data, int64_t length);
void sha256_final(Sha256Context *ctx, uint8_t digest[32]);
void sha256_digest(const void *data, int64_t length, uint8_t digest[32]);

struct KeccakContext
{
  uint64_t saved;     // bytes not yet absorbed, lowest first
  uint64_t state[25]; // the sponge
  uint32_t byteIndex; // bytes in `saved`
  uint32_t wordIndex; // state word `saved` goes into
  // Capacity in 64-bit words (output bits / 32) in bits 0-30; bit 31 set
  // selects the pre-standard Keccak padding.
  uint32_t capacityWords;
};
enum : uint32_t
{
  KECCAK_FLAG_PRESTANDARD = 0x80000000u,
};
// 256, 384 or 512 bits: 0; any other size: 1 and nothing changes.
int keccak_init(KeccakContext *ctx, unsigned bits);
void keccak_init256(KeccakContext *ctx);
void keccak_init384(KeccakContext *ctx);
void keccak_init512(KeccakContext *ctx);
// Flag 1: pre-standard Keccak. Returns flags & 1.
unsigned keccak_set_flags(KeccakContext *ctx, unsigned flags);
void keccak_update(KeccakContext *ctx, const void *data, int64_t length);
// Pads and permutes; the digest is the first output-size bytes of the result.
const uint8_t *keccak_final(KeccakContext *ctx);
// One shot: 1 for a bad size or flags other than 0 and 1; copies
// min(bits / 8, out_length) bytes.
int keccak_hash(unsigned bits, unsigned flags, const void *data, int64_t length, void *out, size_t out_length);

struct Sha3Context
{
  KeccakContext keccak;
  uint32_t digestBits;
};
void sha3_init(Sha3Context *ctx);
void sha3_update(Sha3Context *ctx, const void *data, int64_t length);
void sha3_final(Sha3Context *ctx, uint8_t digest[32]);
void sha3_256_digest(const void *data, int64_t length, uint8_t digest[32]);

// The register starts at `start` as given and is complemented at the end:
// start 0xFFFFFFFF gives the standard CRC-32. Two calls do not chain; chain
// raw registers through crc32_update and complement once at the end.
uint32_t crc32_calc(const void *data, int64_t length, uint32_t start);
uint32_t crc32_update(const void *data, int64_t length, uint32_t reg);
