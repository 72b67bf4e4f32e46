#pragma once
// Resource pack images built in a test: a list of {name, bytes} becomes a
// dump and then an image, with every option the pack loader knows (plain or
// extended header, platform, stored, zlib or scrambled zstd body, signing
// bits, kind table, extended dump header with a per-file digest table,
// signature bytes). Parts stay separate so that tests can sign, cut or
// damage any of them.
#include <ioSys/tarsHash.h>
#include <ioSys/tarsVromfsFormat.h>

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class TestVromfsImage
{
public:
  struct File
  {
    std::string name;
    std::string bytes;
    bool noName = false; // the name entry has the no-name bit
  };
  enum class Packing
  {
    STORED,
    ZLIB,
    ZSTD
  };
  struct Options
  {
    bool extended = false; // "VRFx"
    uint32_t platform = vromfs_format::PLATFORM_PC;
    Packing packing = Packing::STORED;
    bool scramble = true;       // zstd bodies
    bool signUnpacked = false;  // packing word bit 31
    bool contentSigned = false; // extended flags bit 0
    uint32_t version = 0;
    uint16_t extPadding = 0; // bytes after the known extended header fields
    bool kindTable = false;
    uint8_t kindMark = vromfs_format::KIND_TABLE_MARK;
    std::vector<uint8_t> kinds; // empty: 0 for every file
    int64_t kindTableOfs = -1;  // -1: where the writer put it
    bool extDumpHeader = false;
    bool fileDigests = false;
    int zstdLevel = 3;
  };

  struct Image
  {
    std::string header, ext, dump, body, digest, signature;
    std::string bytes() const { return header + ext + body + digest + signature; }
    // What a checker sees of a stored-mode signature.
    std::string signedStored() const { return header + ext + body + digest; }
  };

  static std::string md5(const std::string &data)
  {
    Md5Context ctx;
    uint8_t out[16];
    md5_init(&ctx);
    md5_update(&ctx, data.data(), int64_t(data.size()));
    md5_final(&ctx, out);
    return std::string(reinterpret_cast<char *>(out), 16);
  }
  static std::string hex_upper(const std::string &bytes)
  {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes)
    {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
  static void put32(std::string &s, size_t at, uint32_t v)
  {
    for (int i = 0; i < 4; i++)
      s[at + size_t(i)] = char(v >> (8 * i));
  }
  static std::string u32(uint32_t v)
  {
    std::string s(4, '\0');
    put32(s, 0, v);
    return s;
  }
  static uint32_t get32(const std::string &s, size_t at)
  {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
      v |= uint32_t(uint8_t(s[at + size_t(i)])) << (8 * i);
    return v;
  }

  // Offsets of the dump's parts, for tests that damage them.
  struct DumpLayout
  {
    uint32_t nameOfs = 0, dataOfs = 0, digestOfs = 0, kindOfs = 0, namesStart = 0, tablePart = 0;
    std::vector<uint32_t> fileOfs;
  };

  static std::string dump(std::vector<File> files, const Options &o, DumpLayout *layout_out = nullptr)
  {
    using namespace vromfs_format;
    std::stable_sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.name < b.name; });
    uint32_t n = uint32_t(files.size());
    DumpLayout l;
    l.nameOfs = o.extDumpHeader ? EXT_DUMP_HEADER_NAME_OFS : DUMP_HEADER_SIZE;
    l.dataOfs = round16(l.nameOfs + n * NAME_ENTRY_SIZE);
    uint32_t at = l.dataOfs + n * DATA_ENTRY_SIZE;
    if (o.fileDigests)
    {
      l.digestOfs = at;
      at += n * FILE_DIGEST_SIZE;
    }
    if (o.kindTable)
    {
      l.kindOfs = at;
      at += n + 1;
    }
    // Tables and names each round up on their own, as the images the game
    // ships do (the resource image patch lays its header region out so).
    at = round16(at);
    l.namesStart = at;
    for (const File &f : files)
      at += f.noName ? 0 : uint32_t(f.name.size()) + 1;
    l.tablePart = at;

    std::string d(round16(at), '\0');
    put32(d, 0, l.nameOfs);
    put32(d, 4, n);
    put32(d, 16, l.dataOfs);
    put32(d, 20, n);
    if (o.extDumpHeader)
    {
      put32(d, 32, l.tablePart);
      put32(d, 40, l.digestOfs);
    }
    uint32_t name_at = l.namesStart;
    for (uint32_t i = 0; i < n; i++)
    {
      const File &f = files[i];
      put32(d, l.nameOfs + i * NAME_ENTRY_SIZE, f.noName ? NO_NAME_BIT : name_at);
      if (!f.noName)
      {
        d.replace(name_at, f.name.size() + 1, f.name.c_str(), f.name.size() + 1);
        name_at += uint32_t(f.name.size()) + 1;
      }
      if (o.fileDigests)
        for (uint32_t k = 0; k < FILE_DIGEST_SIZE; k++)
          d[l.digestOfs + i * FILE_DIGEST_SIZE + k] = char(i * 31 + k);
    }
    if (o.kindTable)
    {
      d[l.kindOfs] = char(o.kindMark);
      for (uint32_t i = 0; i < n; i++)
        d[l.kindOfs + 1 + i] = char(i < o.kinds.size() ? o.kinds[i] : 0);
    }
    for (uint32_t i = 0; i < n; i++)
    {
      uint32_t ofs = uint32_t(d.size());
      l.fileOfs.push_back(ofs);
      put32(d, l.dataOfs + i * DATA_ENTRY_SIZE, ofs);
      put32(d, l.dataOfs + i * DATA_ENTRY_SIZE + 4, uint32_t(files[i].bytes.size()));
      d += files[i].bytes;
      d.resize(round16(uint32_t(d.size())), '\0');
    }
    if (layout_out)
      *layout_out = l;
    return d;
  }

  // An image around a dump made by dump() (or damaged by the test).
  static Image image_of_dump(const std::string &d, const Options &o, uint32_t kind_ofs = 0)
  {
    using namespace vromfs_format;
    Image img;
    img.dump = d;
    if (o.packing == Packing::ZLIB)
    {
      uLongf len = compressBound(uLong(d.size()));
      img.body.resize(len);
      compress2(reinterpret_cast<Bytef *>(img.body.data()), &len, reinterpret_cast<const Bytef *>(d.data()),
        uLong(d.size()), 9);
      img.body.resize(len);
    }
    else if (o.packing == Packing::ZSTD)
    {
      img.body.resize(ZSTD_compressBound(d.size()));
      size_t len = ZSTD_compress(img.body.data(), img.body.size(), d.data(), d.size(), o.zstdLevel);
      img.body.resize(len);
      if (o.scramble)
        scramble_zstd_body(reinterpret_cast<uint8_t *>(img.body.data()), img.body.size());
    }
    else
      img.body = d;

    uint32_t packing = o.packing == Packing::STORED ? 0 : uint32_t(img.body.size());
    if (o.packing == Packing::ZSTD)
      packing |= PACKED_ZSTD;
    if (o.signUnpacked)
      packing |= SIGNED_UNPACKED;
    img.header =
      u32(o.extended ? MAGIC_EXTENDED : MAGIC_PLAIN) + u32(o.platform) + u32(uint32_t(d.size())) + u32(packing);
    if (o.extended)
    {
      uint16_t flags = uint16_t((o.contentSigned ? EXT_CONTENT_SIGNED : 0) | (o.kindTable ? EXT_KIND_TABLE : 0));
      uint16_t size = uint16_t(EXT_HEADER_MIN_SIZE + (o.kindTable ? 4 : 0) + o.extPadding);
      img.ext = std::string(1, char(size & 0xFF)) + char(size >> 8) + char(flags & 0xFF) + char(flags >> 8);
      img.ext += u32(o.version);
      if (o.kindTable)
        img.ext += u32(o.kindTableOfs >= 0 ? uint32_t(o.kindTableOfs) : kind_ofs);
      img.ext += std::string(o.extPadding, '\x5c');
    }
    img.digest = md5(d);
    return img;
  }

  static Image build(const std::vector<File> &files, const Options &o)
  {
    DumpLayout l;
    std::string d = dump(files, o, &l);
    return image_of_dump(d, o, l.kindOfs);
  }

private:
  static uint32_t round16(uint32_t v) { return (v + 15) & ~uint32_t(15); }
};
