#pragma once
// Sampling and packing settings of a texture, carried in the texture's name
// as a compact suffix after its last '?' ("rock?AwmQ1-2"), or in a
// configuration block. The resource pack patcher decodes names to find a
// texture's base name; the rest completes the record's interface.
#include <util/tarsMemString.h>

#include <cstdint>

class DataBlock;

struct TextureMetaData
{
  enum
  {
    ADDR_WRAP,
    ADDR_MIRROR,
    ADDR_CLAMP,
    ADDR_BORDER,
    ADDR_MIRRORONCE
  };
  enum
  {
    AFUNC_MIN,
    AFUNC_MUL,
    AFUNC_DIV,
    AFUNC_ABS
  };
  enum
  {
    FILT_DEF,
    FILT_SMOOTH,
    FILT_BEST,
    FILT_NONE,
    FILT_POINT,
    FILT_LINEAR
  };
  // Bits of `flags`.
  enum : uint16_t
  {
    FLG_NONPOW2 = 0x01,
    FLG_OPTIMIZE = 0x02,
    FLG_PACK = 0x04,
    FLG_OVERRIDE = 0x08,
    FLG_D = 0x10,
    FLG_IES_ROTATION = 0x20
  };

  uint16_t addrU : 4 = 0, addrV : 4 = 0, addrW : 4 = 0, hqMip : 4 = 0;
  uint8_t mqMip : 4 = 1, lqMip : 4 = 2;
  uint8_t aniFunc = AFUNC_MUL;
  uint16_t anisotropy = 1;
  uint16_t flags = FLG_OPTIMIZE | FLG_PACK;
  uint32_t borderColor = 0; // E3DCOLOR
  int16_t lodBias = 0;      // thousandths
  uint16_t texFilterMode : 4 = FILT_DEF, mipFilterMode : 4 = FILT_DEF, stubTexIdx : 4 = 0;
  uint16_t lessFlag : 1 = 0, greaterFlag : 1 = 0; // the "<" and ">" suffix characters
  uint16_t iesScale = 0;                          // (scale - 1) * 2048, truncated
  char *baseTex = nullptr;                        // owned; never empty

  TextureMetaData() = default;
  TextureMetaData(const TextureMetaData &other);
  TextureMetaData &operator=(const TextureMetaData &other);
  ~TextureMetaData();

  // The default record, shared.
  static const TextureMetaData &defaults();
  void setDefault();
  bool isValid() const;
  bool operator==(const TextureMetaData &other) const;
  bool operator!=(const TextureMetaData &other) const { return !(*this == other); }

  bool hasFlag(uint16_t f) const { return (flags & f) != 0; }
  void setFlag(uint16_t f, bool on) { flags = uint16_t(on ? (flags | f) : (flags & ~f)); }
  void setBaseTex(const char *name);

  // "base?suffix" in `buf` (a static buffer of this operation when null);
  // the base name itself for the default record; null for an invalid one.
  const char *encode(const char *base_name, MemString *buf = nullptr) const;
  // The text before the last '?' with the record filled from the suffix;
  // the name itself (record reset) without '?'; null on a decoding error.
  const char *decodeFromName(const char *name, MemString *buf = nullptr);
  // `text` starts at the '?'; `keep_name` stores an "S" field's name.
  bool decode(const char *text, bool keep_name);
  // The name after the suffix's "S" letter (inside `name`), or null.
  static const char *getBaseTexName(const char *name);
  // The text before the last '?' in `buf`, or `name` itself without '?'.
  static const char *stripSuffix(const char *name, MemString *buf = nullptr);

  // Keys of the main block, overridden by those of its first sub-block
  // named `sub_name` (when there is one).
  void read(const DataBlock &blk, const char *sub_name);
  // Replaces the block's content with the non-default fields.
  void write(DataBlock &blk) const;

  static int deviceAddrMode(int addr);
  int deviceTexFilter() const;
  int deviceMipFilter() const;
};

// The text as wide characters in a static buffer on the main thread; the
// constant "???" on any other thread. `len` -1: NUL-terminated.
const wchar_t *utf8_to_wide_main(const char *text, int len = -1);
