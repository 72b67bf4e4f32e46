#pragma once
// Test fixture of the downloader: writes package manifests (".kavp") over
// the SDK's bencode writer, as the manifest master would serve them.
// Format 1 lists the files under "kavp" "files"; format 2 under "info"
// "files" with "sha1", and, when `pads` is on, a padding entry ("attr" "p",
// path ".pad/<size>") after every file whose size is not a multiple of the
// piece length, except the last. The piece hashes cover the contents with the
// padding as zero bytes, so the result is a torrent libtorrent accepts.
// Header only: this folder holds no sources, so nothing here reaches the
// library.
#include <kav/kavBencode.h>
#include <kav/kavEncoding.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct KavpTestFile
{
  KavpTestFile(std::string p, std::string c, int64_t t = 0) : path(std::move(p)), content(std::move(c)), mtime(t) {}

  std::string path; // '/'-separated
  std::string content;
  int64_t mtime = 0;
  // Format 2 zip sections: "zip" and "zipp" (written when set).
  int64_t unpackedSize = 0;
  std::vector<std::string> zipPaths;
};

struct KavpTestManifest
{
  int format = 2;
  std::string project = "game";
  std::string version = "1.0.0";
  std::string folder = "Game";
  std::string name = "game";
  int64_t pieceLength = 16384;
  bool pads = true;
  std::vector<KavpTestFile> files;
  // tag -> platform key -> path patterns ("kavp" "tags", format 2).
  std::map<std::string, std::map<std::string, std::vector<std::string>>> tags;
  // Further top-level byte strings ("sign", embedded archives, ...).
  std::map<std::string, std::string> sections;

  // The whole document; tests change it before encoding to make faults.
  KavParserVal tree() const
  {
    KavParserVal root;
    std::string stream;
    KavParserVal::ArrayElements infoFiles;
    KavParserVal::ArrayElements kavpFiles;
    for (size_t i = 0; i < files.size(); ++i)
    {
      const KavpTestFile &f = files[i];
      stream += f.content;
      infoFiles.push_back(infoEntry(f));
      if (format < 2)
      {
        KavParserVal entry;
        entry["path"] = f.path;
        entry["hash"] = kav_sha1_hex(f.content.data(), f.content.size());
        entry["size"] = int64_t(f.content.size());
        kavpFiles.push_back(entry);
      }
      const int64_t rest = int64_t(f.content.size()) % pieceLength;
      if (format >= 2 && pads && rest && i + 1 < files.size())
      {
        const int64_t padSize = pieceLength - rest;
        KavParserVal pad;
        pad["attr"] = "p";
        pad["length"] = padSize;
        pad["path"] = KavParserVal::ArrayElements{text(".pad"), text(std::to_string(padSize))};
        infoFiles.push_back(pad);
        stream.append(size_t(padSize), '\0');
      }
    }

    KavParserVal &info = root["info"];
    info["name"] = name;
    info["piece length"] = pieceLength;
    info["pieces"] = pieceHashes(stream);
    info["files"] = infoFiles;

    KavParserVal &kavp = root["kavp"];
    kavp["project"] = project;
    kavp["version"] = version;
    kavp["folder"] = folder;
    if (format >= 2)
    {
      kavp["kavp_version"] = int64_t(format);
      KavParserVal &tagDict = kavp["tags"];
      tagDict = KavParserVal::DictEntries{};
      for (const auto &[tag, platforms] : tags)
      {
        KavParserVal &byPlatform = tagDict[tag];
        for (const auto &[platform, patterns] : platforms)
          byPlatform[platform] = texts(patterns);
      }
    }
    else
      kavp["files"] = kavpFiles;

    root["created by"] = "kavp test writer";
    root["creation date"] = int64_t(1700000000);
    for (const auto &[key, value] : sections)
      root[key] = value;
    return root;
  }

  std::string bytes() const { return encode(tree()); }

  static std::string encode(const KavParserVal &value)
  {
    std::string out;
    KavBencoder::writeBencode(value, out);
    return out;
  }
  static std::vector<uint8_t> toVector(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
  static KavParserVal text(const std::string &s)
  {
    KavParserVal v;
    v = s;
    return v;
  }
  static KavParserVal::ArrayElements texts(const std::vector<std::string> &items)
  {
    KavParserVal::ArrayElements out;
    for (const std::string &s : items)
      out.push_back(text(s));
    return out;
  }

private:
  KavParserVal infoEntry(const KavpTestFile &f) const
  {
    KavParserVal entry;
    entry["length"] = int64_t(f.content.size());
    KavParserVal::ArrayElements components;
    size_t start = 0;
    while (start <= f.path.size())
    {
      const size_t slash = f.path.find('/', start);
      const size_t end = slash == std::string::npos ? f.path.size() : slash;
      components.push_back(text(f.path.substr(start, end - start)));
      start = end + 1;
    }
    entry["path"] = components;
    if (format >= 2)
    {
      std::vector<uint8_t> digest;
      kav_sha1(f.content.data(), f.content.size(), digest);
      entry["sha1"] = digest;
      if (f.mtime)
        entry["mtime"] = f.mtime;
      if (f.unpackedSize)
        entry["zip"] = f.unpackedSize;
      if (!f.zipPaths.empty())
        entry["zipp"] = texts(f.zipPaths);
    }
    return entry;
  }

  std::string pieceHashes(const std::string &stream) const
  {
    std::string out;
    for (size_t at = 0; at < stream.size(); at += size_t(pieceLength))
    {
      std::vector<uint8_t> digest;
      kav_sha1(stream.data() + at, std::min(size_t(pieceLength), stream.size() - at), digest);
      out.append(digest.begin(), digest.end());
    }
    return out;
  }
};
