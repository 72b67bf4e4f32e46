#pragma once
// Synthetic bank files for tests: a RIFF "FEV " file with optional other
// chunks and "SND " chunks, each holding padding and an FSB5 sample bank
// with named samples (optionally extra chunks behind the sample headers).
// Layouts are returned so that tests can find or damage any part.
#include <cstdint>
#include <string>
#include <vector>

namespace test_sound_banks
{
struct Sample
{
  std::string name;
  std::string audio;    // padded with zeros to a multiple of 32 in the bank
  int extraChunks = 0;  // extra chunks of 5 bytes behind the mode word
};

struct Snd
{
  int padding = 0; // bytes before "FSB5"
  std::vector<Sample> samples;
  bool names = true; // without: no name table
};

struct Chunk
{
  std::string id; // "SND " or any other four letters
  Snd snd;        // for "SND "
  std::string data; // for other chunks
};

struct SndLayout
{
  uint32_t chunkOffset = 0, fsb5Offset = 0, audioStart = 0;
  std::vector<uint32_t> sampleOffsets; // relative to the audio start
};

inline void put32(std::string &s, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    s += char(v >> (8 * i));
}
inline void set32(std::string &s, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    s[at + size_t(i)] = char(v >> (8 * i));
}

inline std::string fsb5(const Snd &snd, std::vector<uint32_t> &offsets_out)
{
  std::string headers, names, audio;
  std::vector<uint32_t> name_ofs;
  for (const Sample &smp : snd.samples)
  {
    uint32_t ofs = uint32_t(audio.size());
    offsets_out.push_back(ofs);
    uint64_t mode = (uint64_t(ofs / 32) << 7) | (smp.extraChunks > 0 ? 1 : 0);
    put32(headers, uint32_t(mode));
    put32(headers, uint32_t(mode >> 32));
    for (int c = 0; c < smp.extraChunks; c++)
    {
      put32(headers, (5u << 1) | (c + 1 < smp.extraChunks ? 1u : 0u));
      headers += std::string(5, char(0x40 + c));
    }
    audio += smp.audio;
    audio.resize((audio.size() + 31) & ~size_t(31), '\0');
  }
  std::string table;
  if (snd.names)
  {
    std::string text;
    uint32_t base = uint32_t(4 * snd.samples.size());
    for (const Sample &smp : snd.samples)
    {
      put32(table, base + uint32_t(text.size()));
      text += smp.name;
      text += '\0';
    }
    table += text;
    table.resize((table.size() + 15) & ~size_t(15), '\0');
  }
  std::string h = "FSB5";
  put32(h, 1);
  put32(h, uint32_t(snd.samples.size()));
  put32(h, uint32_t(headers.size()));
  put32(h, uint32_t(table.size()));
  put32(h, uint32_t(audio.size()));
  h.resize(60, '\0');
  return h + headers + table + audio;
}

// The bank's bytes; `layouts` gets one record per "SND " chunk.
inline std::string bank(const std::vector<Chunk> &chunks, std::vector<SndLayout> *layouts = nullptr)
{
  std::string b = "RIFF";
  put32(b, 0);
  b += "FEV ";
  for (const Chunk &c : chunks)
  {
    std::string data;
    SndLayout l;
    l.chunkOffset = uint32_t(b.size());
    if (c.id == "SND ")
    {
      data = std::string(size_t(c.snd.padding), '\0') + fsb5(c.snd, l.sampleOffsets);
      l.fsb5Offset = l.chunkOffset + 8 + uint32_t(c.snd.padding);
      std::string hdr = data.substr(size_t(c.snd.padding), 60);
      uint32_t total = 60 + uint32_t(uint8_t(hdr[12]) | uint8_t(hdr[13]) << 8 | uint8_t(hdr[14]) << 16) +
                       uint32_t(uint8_t(hdr[16]) | uint8_t(hdr[17]) << 8 | uint8_t(hdr[18]) << 16);
      l.audioStart = l.fsb5Offset + total;
      if (layouts)
        layouts->push_back(l);
    }
    else
      data = c.data;
    b += c.id.substr(0, 4);
    put32(b, uint32_t(data.size()));
    b += data;
    if (b.size() & 1)
      b += '\0';
  }
  set32(b, 4, uint32_t(b.size() - 8));
  return b;
}
} // namespace test_sound_banks
