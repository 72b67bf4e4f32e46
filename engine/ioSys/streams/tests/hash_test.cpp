/*
 * Checks the digest functions and CRC-32 in three ways: against published test vectors, against
 * OpenSSL for the project's own MD5 and SHA3, and against themselves when the same input arrives
 * in pieces. The contexts follow one order, init, then updates, then final, and the one-shot calls
 * must give the same results. Digests are compared as lower-case hex so that a failure prints
 * readably.
 */
#include "stream_test_util.h"

#include <ioSys/tarsHash.h>

#include <openssl/evp.h>

static std::string hex(const uint8_t *p, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++)
    s += digits[p[i] >> 4], s += digits[p[i] & 15];
  return s;
}

static std::string md5_hex(const std::string &m)
{
  Md5Context c;
  md5_init(&c);
  md5_update(&c, m.data(), int64_t(m.size()));
  uint8_t d[16];
  md5_final(&c, d);
  return hex(d, 16);
}

// Flags 0 selects standard SHA3 and 1 the earlier Keccak padding. The buffer holds the widest
// digest, 512 bits, and only the first bits / 8 bytes are turned into hex, 32 of them for 256
// bits.
static std::string keccak_hex(unsigned bits, unsigned flags, const std::string &m)
{
  uint8_t d[64];
  EXPECT_EQ(keccak_hash(bits, flags, m.data(), int64_t(m.size()), d, sizeof(d)), 0);
  return hex(d, bits / 8);
}

// 56 bytes, or 448 bits. SHA-1 and SHA-256 append at least 9 more bytes, and 65 no longer fit one
// 64-byte block, so the padding runs into a second block.
static const std::string kAlpha448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Hashes, Md5MatchesRfc1321)
{
  const std::pair<const char *, const char *> cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto &[msg, want] : cases)
    EXPECT_EQ(md5_hex(msg), want) << msg;

  Md5Context c;
  md5_init(&c);
  // A negative length must leave the context as it was, or the digest of "abc" below would differ.
  md5_update(&c, "abc", -1); // nothing
  md5_update(&c, "abc", 3);
  uint8_t d1[16], d2[16];
  md5_final(&c, d1);
  md5_final(&c, d2); // the context survives final
  EXPECT_EQ(hex(d1, 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(d2, 16), hex(d1, 16));
}

TEST(Hashes, ShaMatchesFips180)
{
  uint8_t d1[20], d2[32];
  sha1_digest("abc", 3, d1);
  EXPECT_EQ(hex(d1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  sha1_digest(kAlpha448.data(), int64_t(kAlpha448.size()), d1);
  EXPECT_EQ(hex(d1, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  sha256_digest("abc", 3, d2);
  EXPECT_EQ(hex(d2, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  sha256_digest(kAlpha448.data(), int64_t(kAlpha448.size()), d2);
  EXPECT_EQ(hex(d2, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

  Sha256Context c;
  sha256_init(&c);
  sha256_update(&c, kAlpha448.data(), 10);
  sha256_update(&c, kAlpha448.data() + 10, int64_t(kAlpha448.size()) - 10);
  // Both updates are counted in bytes, 10 + 46, and the new init further down sets the count back
  // to 0.
  EXPECT_EQ(c.bytes[0], kAlpha448.size());
  sha256_final(&c, d2);
  EXPECT_EQ(hex(d2, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  sha256_init(&c); // a context is reusable
  EXPECT_EQ(c.bytes[0], 0u);
}

TEST(Hashes, Sha3AndKeccakMatchPublishedVectors)
{
  EXPECT_EQ(keccak_hex(256, 0, ""), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(keccak_hex(256, 0, "abc"), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(keccak_hex(256, 0, kAlpha448), "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376");
  // 200 bytes are more than the 136 that SHA3-256 absorbs at a time, so this input takes more than
  // one permutation.
  EXPECT_EQ(keccak_hex(256, 0, std::string(200, '\xa3')),
    "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787");
  EXPECT_EQ(keccak_hex(384, 0, "abc"),
    "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25");
  EXPECT_EQ(keccak_hex(512, 0, "abc"), "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
                                       "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
  // Pre-standard padding.
  EXPECT_EQ(keccak_hex(256, 1, ""), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(keccak_hex(256, 1, "abc"), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(keccak_hex(512, 1, ""), "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
                                    "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");

  uint8_t d[32];
  // A width of 224 and a flags value of 2 are both refused with result 1.
  EXPECT_EQ(keccak_hash(224, 0, "abc", 3, d, 32), 1);
  EXPECT_EQ(keccak_hash(256, 2, "abc", 3, d, 32), 1);
  KeccakContext k;
  // A marker value that shows whether the refused init below wrote to the context.
  k.capacityWords = 77;
  EXPECT_EQ(keccak_init(&k, 128), 1);
  EXPECT_EQ(k.capacityWords, 77u); // unchanged
  // An output buffer smaller than the digest is no error: it receives the leading bytes, here the
  // first 4 of the SHA3-256 of "abc".
  uint8_t shortOut[4];
  EXPECT_EQ(keccak_hash(256, 0, "abc", 3, shortOut, 4), 0);
  EXPECT_EQ(hex(shortOut, 4), "3a985da7");

  Sha3Context s;
  sha3_init(&s);
  sha3_update(&s, "a", 1);
  sha3_update(&s, "bc", 2);
  sha3_final(&s, d);
  EXPECT_EQ(hex(d, 32), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
}

// Our own MD5 and SHA3 against OpenSSL's, over lengths around every block
// edge and split into odd pieces.
TEST(Hashes, OwnDigestsAgreeWithOpenSslInAnyPieces)
{
  auto data = pattern_bytes(700);
  // Steps by one through 300, which covers the edges of MD5's 64-byte blocks up to 256 and of
  // SHA3-256's 136-byte blocks at 136 and 272. Longer inputs are then sampled every 37 bytes up to
  // 670.
  for (size_t len = 0; len <= data.size(); len += (len < 300 ? 1 : 37))
  {
    uint8_t want_md5[16], want_sha3[32], got[32];
    unsigned n;
    EVP_Digest(data.data(), len, want_md5, &n, EVP_md5(), nullptr);
    EVP_Digest(data.data(), len, want_sha3, &n, EVP_sha3_256(), nullptr);

    Md5Context m;
    md5_init(&m);
    Sha3Context s;
    sha3_init(&s);
    // The pieces run 1, 4, 13, 40, 50, 9 and so on, never above 71, so updates begin and end at
    // uneven places within a block. The position advances by the old piece before the next one is
    // computed.
    for (size_t at = 0, piece = 1; at < len; at += piece, piece = piece * 3 % 71 + 1)
    {
      // Cuts the last piece to what is left of the input.
      size_t k = std::min(piece, len - at);
      md5_update(&m, data.data() + at, int64_t(k));
      sha3_update(&s, data.data() + at, int64_t(k));
    }
    md5_final(&m, got);
    ASSERT_EQ(hex(got, 16), hex(want_md5, 16)) << len;
    sha3_final(&s, got);
    ASSERT_EQ(hex(got, 32), hex(want_sha3, 32)) << len;
  }
}

TEST(Hashes, Crc32StartValueAndChaining)
{
  EXPECT_EQ(crc32_calc("123456789", 9, 0xFFFFFFFFu), 0xCBF43926u);
  EXPECT_EQ(crc32_calc("", 0, 0xFFFFFFFFu), 0u);
  // With no bytes the register keeps its start value and the result is its complement; the null
  // pointer goes with a length of zero.
  EXPECT_EQ(crc32_calc(nullptr, 0, 0x12345678u), ~0x12345678u);
  // crc32_update() returns the register without complementing it, so it can be passed on as the
  // next start value. The caller complements once at the end and gets the same value as the single
  // call over all nine digits.
  uint32_t reg = crc32_update("1234", 4, 0xFFFFFFFFu);
  reg = crc32_update("56789", 5, reg);
  EXPECT_EQ(~reg, 0xCBF43926u);
  // Calls do not chain through their complemented results.
  EXPECT_NE(crc32_calc("56789", 5, crc32_calc("1234", 4, 0xFFFFFFFFu)), 0xCBF43926u);
}
