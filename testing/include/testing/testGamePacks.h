#pragma once
// Game resource packs built in a test: resource packs (GRP2/GRP3), texture
// packs (DxP2, versions 2 and 3), the pack list and the pack-header image
// that ships with a game version (TestVromfsImage), and a whole game version
// written into a folder. Layouts are reported so tests can damage any
// table; the packs are real files a patch run reads and rebuilds.
#include <testing/testVromfsImage.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

namespace test_game_packs
{
inline void put16(std::string &s, size_t at, uint16_t v)
{
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
inline void put32(std::string &s, size_t at, uint32_t v) { TestVromfsImage::put32(s, at, v); }
inline uint32_t get32(const std::string &s, size_t at) { return TestVromfsImage::get32(s, at); }
inline size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

struct Res
{
  std::string name;
  std::string data;
  bool noName = false; // name index -1
};
struct GrpPackDesc
{
  int revision = 3;
  std::vector<Res> res;
  uint16_t refCount = 2; // u16 values in each data record's reference list
};
// Offsets inside the dump (add 16 for file offsets), for damaging tests.
struct GrpLayout
{
  uint32_t dumpSize = 0;
  uint32_t nameTable = 0, entries = 0, records = 0, refLists = 0, nameText = 0;
  int recordSize = 0;
  std::vector<uint32_t> dataOfs; // file offsets
};

inline std::string write_grp(const GrpPackDesc &desc, GrpLayout *layout_out = nullptr)
{
  GrpLayout l;
  const uint32_t n = uint32_t(desc.res.size());
  std::vector<uint32_t> name_idx(n);
  uint32_t names = 0;
  for (uint32_t k = 0; k < n; k++)
    name_idx[k] = desc.res[k].noName ? 0xFFFFFFFFu : names++;
  l.recordSize = desc.revision == 3 ? 16 : 24;
  l.nameTable = 48;
  l.entries = l.nameTable + 4 * names;
  l.records = l.entries + 12 * n;
  l.refLists = l.records + uint32_t(l.recordSize) * n;
  l.nameText = l.refLists + 2u * desc.refCount * n;
  std::string dump(l.nameText, '\0');
  for (uint32_t k = 0; k < n; k++)
    if (!desc.res[k].noName)
    {
      put32(dump, l.nameTable + 4 * name_idx[k], uint32_t(16 + dump.size()));
      dump += desc.res[k].name;
      dump += '\0';
    }
  l.dumpSize = uint32_t(dump.size());

  // Data after the header padded to 16 bytes, resources back to back.
  uint32_t at = uint32_t(round_up(16 + dump.size(), 16));
  std::string data;
  for (uint32_t k = 0; k < n; k++)
  {
    l.dataOfs.push_back(at + uint32_t(data.size()));
    data += desc.res[k].data;
  }
  put32(dump, 0, 16 + l.nameTable);
  put32(dump, 4, names);
  put32(dump, 16, 16 + l.entries);
  put32(dump, 20, n);
  put32(dump, 32, 16 + l.records);
  put32(dump, 36, n);
  for (uint32_t k = 0; k < n; k++)
  {
    size_t e = l.entries + 12 * k;
    put32(dump, e, 0xE0E0E0E0u ^ k); // not read by the patcher
    put32(dump, e + 4, l.dataOfs[k]);
    put16(dump, e + 8, uint16_t(name_idx[k]));
    size_t r = l.records + size_t(l.recordSize) * k;
    uint32_t list = 16 + l.refLists + 2u * desc.refCount * k;
    if (desc.revision == 3)
    {
      put16(dump, r + 4, uint16_t(name_idx[k]));
      put16(dump, r + 6, desc.refCount);
      put32(dump, r + 8, desc.refCount ? list : 0);
    }
    else
    {
      put16(dump, r + 4, uint16_t(name_idx[k]));
      put32(dump, r + 8, desc.refCount ? list : 0);
      put32(dump, r + 12, desc.refCount);
    }
    for (uint16_t v = 0; v < desc.refCount; v++)
      put16(dump, l.refLists + 2u * desc.refCount * k + 2u * v, uint16_t(k + v));
  }
  std::string file(16, '\0');
  file.replace(0, 4, desc.revision == 3 ? "GRP3" : "GRP2");
  put32(file, 4, 0x12345678u);
  put32(file, 8, uint32_t(dump.size()));
  file += dump;
  file.resize(at, '\0');
  file += data;
  put32(file, 12, uint32_t(file.size() - 16));
  if (layout_out)
    *layout_out = l;
  return file;
}

struct Tex
{
  std::string name;
  std::string data;
  uint32_t format = 0x31545844; // "DXT1"
  uint16_t width = 64, height = 64;
  bool noName = false; // name slot -1
};
struct DxpPackDesc
{
  int version = 3;
  std::vector<Tex> tex; // sorted by name by the writer
};
// Offsets inside the dump (they are the table offsets of a texture pack).
struct DxpLayout
{
  uint32_t dumpSize = 0;
  uint32_t nameSlots = 0, headers = 0, records = 0, nameText = 0;
  int recordSize = 0;
  std::vector<Tex> sorted;
  std::vector<uint32_t> dataOfs; // file offsets, in table order
};

inline std::string write_dxp(const DxpPackDesc &desc, DxpLayout *layout_out = nullptr)
{
  DxpLayout l;
  l.sorted = desc.tex;
  std::stable_sort(l.sorted.begin(), l.sorted.end(), [](const Tex &a, const Tex &b) {
    return (a.noName ? std::string() : a.name) < (b.noName ? std::string() : b.name);
  });
  const uint32_t n = uint32_t(l.sorted.size());
  l.recordSize = desc.version == 3 ? 12 : 24;
  l.nameSlots = 48;
  l.headers = l.nameSlots + 8 * n;
  l.records = l.headers + 32 * n;
  l.nameText = l.records + uint32_t(l.recordSize) * n;
  std::string dump(l.nameText, '\0');
  for (uint32_t k = 0; k < n; k++)
  {
    size_t slot = l.nameSlots + 8 * k;
    put32(dump, slot + 4, 0xA5A5A5A5u); // upper half, not read
    if (l.sorted[k].noName)
      put32(dump, slot, 0xFFFFFFFFu);
    else
    {
      put32(dump, slot, uint32_t(dump.size()));
      dump += l.sorted[k].name;
      dump += '\0';
    }
  }
  l.dumpSize = uint32_t(dump.size());
  put32(dump, 0, l.nameSlots);
  put32(dump, 4, n);
  put32(dump, 16, l.headers);
  put32(dump, 20, n);
  put32(dump, 32, l.records);
  put32(dump, 36, n);

  // Each texture starts on 8 bytes; the last one ends the file.
  std::string file(16, '\0');
  file.replace(0, 4, "DxP2");
  put32(file, 4, uint32_t(desc.version));
  put32(file, 8, 0x0BADF00Du);
  put32(file, 12, uint32_t(dump.size()));
  std::string body;
  size_t at = 16 + dump.size();
  for (uint32_t k = 0; k < n; k++)
  {
    size_t ofs = round_up(at, 8);
    body.resize(ofs - 16 - dump.size(), '\0');
    l.dataOfs.push_back(uint32_t(ofs));
    body += l.sorted[k].data;
    at = ofs + l.sorted[k].data.size();
    size_t h = l.headers + 32 * k;
    put32(dump, h, 0x11111111u * (k + 1)); // fields the patcher does not read
    put32(dump, h + 4, l.sorted[k].format);
    put16(dump, h + 12, l.sorted[k].width);
    put16(dump, h + 14, l.sorted[k].height);
    size_t r = l.records + size_t(l.recordSize) * k;
    size_t f = desc.version == 3 ? 4 : 12;
    put32(dump, r + f, uint32_t(ofs));
    put32(dump, r + f + 4, uint32_t(l.sorted[k].data.size()));
  }
  file += dump;
  file += body;
  if (layout_out)
    *layout_out = l;
  return file;
}

// The bytes a pack-header image holds for a pack: its file header and dump.
inline std::string header_part(const std::string &pack)
{
  bool grp = pack.compare(0, 3, "GRP") == 0;
  return pack.substr(0, 16 + get32(pack, grp ? 8 : 12));
}

struct Pack
{
  std::string entry; // as named in the pack list, relative to the pack folder
  std::string bytes;
  bool texture = false;
};

inline std::string pack_list_text(const std::vector<Pack> &packs)
{
  std::string grp = "gameResPacks{\n", dxp = "ddsxTexPacks{\n";
  for (const Pack &p : packs)
    (p.texture ? dxp : grp) += "  pack:t=\"" + p.entry + "\"\n";
  return dxp + "}\n" + grp + "}\n";
}

inline std::string lower(std::string s)
{
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The pack-header image of a version: the list at `prefix` + list_fn and each
// pack's header at `prefix` + entry + "cache.bin" (image names are lower
// case). `prefix` is "res/" for the mount "res", whose image is mounted at
// the game folder itself, else "".
inline std::string header_image(const std::vector<Pack> &packs, const std::string &prefix,
  const std::string &list_fn = "resPacks.blk", const std::string &list_text = "")
{
  std::vector<TestVromfsImage::File> files;
  files.push_back({lower(prefix + list_fn), list_text.empty() ? pack_list_text(packs) : list_text});
  for (const Pack &p : packs)
    files.push_back({lower(prefix + p.entry + "cache.bin"), header_part(p.bytes)});
  return TestVromfsImage::build(files, TestVromfsImage::Options{}).bytes();
}

inline void write_file(const std::filesystem::path &path, const std::string &bytes)
{
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string read_file(const std::filesystem::path &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One game version: its packs and its pack-header image. `install` puts the
// packs under `root`/`mount` and the image there as `cache_fn`.
struct GameVersion
{
  std::vector<Pack> packs;
  std::string mount = "res";

  std::string image(const std::string &list_fn = "resPacks.blk") const
  {
    return header_image(packs, mount == "res" ? "res/" : "", list_fn);
  }
  void install(const std::filesystem::path &root, const std::string &cache_fn = "grp_hdr.vromfs.bin") const
  {
    for (const Pack &p : packs)
      write_file(root / mount / p.entry, p.bytes);
    write_file(root / mount / cache_fn, image());
  }
  const Pack *find(const std::string &entry) const
  {
    for (const Pack &p : packs)
      if (p.entry == entry)
        return &p;
    return nullptr;
  }
};
} // namespace test_game_packs
