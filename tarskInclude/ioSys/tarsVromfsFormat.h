#pragma once
// The bytes of a resource pack image: its header words, packing bits, flags
// and the scramble applied to zstd bodies. The pack loader and every writer
// of images (tools, test fixtures) share this one definition, so the two
// sides can never disagree on the masks.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vromfs_format
{
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t MAGIC_PLAIN = fourcc('V', 'R', 'F', 's');
constexpr uint32_t MAGIC_EXTENDED = fourcc('V', 'R', 'F', 'x');

constexpr uint32_t PLATFORM_PC = fourcc('\0', '\0', 'P', 'C');
constexpr uint32_t PLATFORM_IOS = fourcc('\0', 'i', 'O', 'S');
constexpr uint32_t PLATFORM_ANDROID = fourcc('\0', 'a', 'n', 'd');

constexpr int HEADER_SIZE = 16;
constexpr int EXT_HEADER_MIN_SIZE = 8;
constexpr int EXT_HEADER_KIND_TABLE_SIZE = 12; // with the kind table offset
constexpr int DIGEST_SIZE = 16;
constexpr int MAX_SIGNATURE_SIZE = 1024;

// Packing word.
constexpr uint32_t PACKED_SIZE_MASK = 0x3FFFFFFFu;
constexpr uint32_t PACKED_ZSTD = 1u << 30;
constexpr uint32_t SIGNED_UNPACKED = 1u << 31; // a signature covers the unpacked dump

// Extended header flags.
constexpr uint16_t EXT_CONTENT_SIGNED = 1; // the signature covers the decoded files
constexpr uint16_t EXT_KIND_TABLE = 2;

// Dump header.
constexpr uint32_t DUMP_HEADER_SIZE = 32;
constexpr uint32_t EXT_DUMP_HEADER_NAME_OFS = 48; // name table right after the extended dump header
constexpr uint32_t NAME_ENTRY_SIZE = 8;
constexpr uint32_t DATA_ENTRY_SIZE = 16;
constexpr uint32_t FILE_DIGEST_SIZE = 20;
constexpr uint32_t NO_NAME_BIT = 1u << 31;

// File kinds of the kind table.
constexpr uint8_t KIND_TABLE_MARK = 1;
constexpr uint8_t KIND_PLAIN = 0;
constexpr uint8_t KIND_BLK = 1;
constexpr uint8_t KIND_NAME_MAP = 2;

// The pack's shared name map: its name, and the size of its header whose
// bytes 8..39 are the digest naming the pack's zstd dictionary file.
inline constexpr char SHARED_NAME_MAP_NAME[] = "\xff?nm";
constexpr int SHARED_NAME_MAP_HEADER_SIZE = 40;
constexpr int SHARED_NAME_MAP_DIGEST_OFS = 8;
constexpr int SHARED_NAME_MAP_DIGEST_SIZE = 32;
inline constexpr char DICT_SUFFIX[] = ".dict";

inline bool is_known_magic(uint32_t magic) { return magic == MAGIC_PLAIN || magic == MAGIC_EXTENDED; }
inline bool is_known_platform(uint32_t p) { return p == PLATFORM_PC || p == PLATFORM_IOS || p == PLATFORM_ANDROID; }

inline uint32_t read_u32(const void *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v; // images are little-endian, as is every host we build for
}
inline uint16_t read_u16(const void *p)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// The two masks hide the zstd frame's magic and its last block from tools
// that scan for compressed data; they are no protection of the contents.
inline constexpr uint8_t SCRAMBLE_HEAD_MASK[16] = {
  0x3b, 0xd5, 0x71, 0x0e, 0x9c, 0x42, 0xe8, 0x27, 0x6a, 0xf1, 0x13, 0xb0, 0x5d, 0x86, 0xc4, 0x29};
inline constexpr uint8_t SCRAMBLE_TAIL_MASK[16] = {
  0xa7, 0x1c, 0x4e, 0xd9, 0x08, 0x63, 0xbf, 0x92, 0x35, 0xea, 0x7d, 0x14, 0xc6, 0x5b, 0x80, 0xf3};

// XORs the masks into a zstd body of `size` bytes; applying it twice gives
// the body back. Under 16 bytes nothing changes; from 16 the first 16 bytes;
// from 32 also the 16 bytes that end at the size rounded down to 4.
inline void scramble_zstd_body(uint8_t *body, size_t size)
{
  if (size >= 16)
    for (int i = 0; i < 16; i++)
      body[i] ^= SCRAMBLE_HEAD_MASK[i];
  if (size >= 32)
  {
    uint8_t *tail = body + (size & ~size_t(3)) - 16;
    for (int i = 0; i < 16; i++)
      tail[i] ^= SCRAMBLE_TAIL_MASK[i];
  }
}
} // namespace vromfs_format
