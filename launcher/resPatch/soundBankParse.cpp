// Readers of bank files and of the FSB5 sample banks in their "SND " chunks.
#include <launcher/soundBankPatch.h>

#include "soundBankInternal.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsGenIo.h>

#include <algorithm>
#include <climits>
#include <cstring>

// Reads RIFF bank files and the FSB5 sample bank in each of their SND chunks, checking sizes
// against the enclosing chunk or file. parse_sound_bank walks the chunks and calls parse_fsb5,
// which leaves the work to parse_fsb5_at: find the magic, check the header, then collect sample
// offsets and names. A failed parse leaves the info reset, and parse_sound_bank recognises this by
// a zero headerTotal.
uint32_t Fsb5Info::numSamples() const { return res_patch::rd32(header, 8); }
int32_t Fsb5Info::dataSize() const { return int32_t(res_patch::rd32(header, 20)); }

void reset_fsb5_info(Fsb5Info &info) { info = Fsb5Info(); }

namespace res_patch
{
namespace
{
const char *name_of(IGenLoad &s)
{
  const char *n = s.getTargetName();
  return n ? n : "";
}

// Bytes read at `pos`; fewer at the end of the stream.
int read_at(IGenLoad &s, int64_t pos, void *buf, int n)
{
  // seekTo takes an int. A position outside its range reads as zero bytes, which callers treat
  // like the end of the stream.
  if (pos < 0 || pos > INT32_MAX)
    return 0;
  s.seekTo(int(pos));
  return s.tryRead(buf, n);
}

bool read_exact(IGenLoad &s, int64_t pos, void *buf, int n) { return read_at(s, pos, buf, n) == n; }

// Drops whatever was filled in so far, so no caller sees half a result.
bool fail(Fsb5Info &info)
{
  reset_fsb5_info(info);
  return false;
}

// Collects a zero-terminated name in pieces of up to 256 bytes. Reaching data_size or the end of
// the stream before the zero is an error.
bool read_name(IGenLoad &s, int64_t pos, int64_t data_size, int sample, Fsb5Info &info, std::string &name)
{
  char buf[256];
  name.clear();
  for (;;)
  {
    if (pos >= data_size)
    {
      logerr("ERR: not enough data while reading FSB5 sample name for sample %d at offset %d in %s", sample,
        int(info.fsb5Offset), name_of(s));
      return false;
    }
    int want = int(std::min<int64_t>(sizeof(buf), data_size - pos));
    int got = read_at(s, pos, buf, want);
    if (got <= 0)
    {
      logerr("ERR: not enough data while reading FSB5 sample name for sample %d at offset %d in %s", sample,
        int(info.fsb5Offset), name_of(s));
      return false;
    }
    const char *nul = static_cast<const char *>(memchr(buf, 0, size_t(got)));
    name.append(buf, nul ? size_t(nul - buf) : size_t(got));
    // Tested after every piece, so data without a zero cannot make the string grow on and on.
    if (name.size() > size_t(FSB5_MAX_NAME_LENGTH))
    {
      logerr("ERR: invalid sample name length %d for sample %d in FSB5 chunk at offset %d\n", int(name.size()), sample,
        int(info.fsb5Offset));
      return false;
    }
    if (nul)
      return true;
    pos += got;
  }
}
} // namespace

bool parse_fsb5_at(Fsb5Info &info, int64_t data_start, IGenLoad &s, int64_t chunk_end, int64_t data_size)
{
  reset_fsb5_info(info);
  uint8_t head[FSB5_SEARCH_BYTES];
  int n = read_at(s, data_start, head, FSB5_SEARCH_BYTES);
  int64_t at = -1;
  // The magic need not be the first thing in the chunk data; the first match in the searched bytes
  // sets the start of the bank.
  for (int p = 0; p <= n - 5; p++)
    if (memcmp(head + p, "FSB5", 4) == 0)
    {
      at = p;
      break;
    }
  if (at < 0)
    return fail(info);
  info.fsb5Offset = data_start + at;
  if (info.fsb5Offset + FSB5_HEADER_SIZE > chunk_end)
  {
    logerr("ERR: not enough data for FSB5 header at offset %d in %s", int(info.fsb5Offset), name_of(s));
    return fail(info);
  }
  if (!read_exact(s, info.fsb5Offset, info.header, FSB5_HEADER_SIZE))
  {
    logerr("ERR: not enough data for FSB5 header at offset %d in %s", int(info.fsb5Offset), name_of(s));
    return fail(info);
  }
  const uint32_t samples = info.numSamples();
  const int32_t hdr_size = int32_t(rd32(info.header, 12)), names_size = int32_t(rd32(info.header, 16));
  // The sizes are read as signed, so values from 2147483648 up turn negative and are refused here.
  // The sample limit also bounds the reserve calls below.
  if (samples > uint32_t(FSB5_MAX_SAMPLES) || hdr_size < 0 || names_size < 0 || info.dataSize() < 0)
  {
    logerr("ERR: invalid FSB5 header values (samples=%d, sampleHdrSz=%d, nameTblSz=%d, audioDataSz=%d) at offset %d "
           "in %s",
      int(samples), hdr_size, names_size, info.dataSize(), int(info.fsb5Offset), name_of(s));
    return fail(info);
  }
  // Summed in 64 bits, as two sizes close to the 32-bit limit would overflow an int. The audio
  // data is not part of it.
  const int64_t total = int64_t(FSB5_HEADER_SIZE) + hdr_size + names_size;
  if (info.fsb5Offset + total > chunk_end)
  {
    logerr("ERR: FSB5 data (size=%d) exceeds SND chunk boundary at offset %d in %s", int(total), int(info.fsb5Offset),
      name_of(s));
    return fail(info);
  }
  const int64_t fsb5 = info.fsb5Offset;

  const int64_t hdr_end = fsb5 + FSB5_HEADER_SIZE + hdr_size;
  int64_t pos = fsb5 + FSB5_HEADER_SIZE;
  info.sampleOffsets.reserve(samples);
  for (uint32_t k = 0; k < samples; k++)
  {
    uint8_t mode[8];
    if (pos + 8 > hdr_end || !read_exact(s, pos, mode, 8))
    {
      logerr("ERR: not enough data for FSB5 sample header %d at offset %d in %s", int(k), int(pos), name_of(s));
      return fail(info);
    }
    uint64_t m = uint64_t(rd32(mode, 0)) | uint64_t(rd32(mode, 4)) << 32;
    // Bits 7 to 33 hold the offset in units of 32 bytes: a mode of 0x80 shifts to 0x20, which is
    // offset 32.
    info.sampleOffsets.push_back(uint32_t(m >> 2) & 0xFFFFFFE0u);
    pos += 8;
    bool more = m & 1;
    // Extra blocks follow while bit 0 is set, and must be stepped over to reach the next sample.
    while (more && pos + 4 <= hdr_end)
    {
      uint8_t w[4];
      if (!read_exact(s, pos, w, 4))
        break;
      uint32_t word = rd32(w, 0);
      more = word & 1;
      // Bits 1 to 24 give the block's length without its own 4 bytes: the word 0x21 means 16 bytes
      // and one more block, so pos moves by 20.
      pos += 4 + ((word >> 1) & 0xFFFFFF);
    }
  }

  // A bank without a name table is valid and leaves sampleNames empty.
  if (names_size > 0)
  {
    const int64_t table = hdr_end, table_end = hdr_end + names_size;
    info.sampleNames.reserve(samples);
    std::string name;
    for (uint32_t k = 0; k < samples; k++)
    {
      int64_t at_ofs = table + 4 * int64_t(k);
      uint8_t w[4];
      if (at_ofs + 4 > table_end || !read_exact(s, at_ofs, w, 4))
      {
        logerr("ERR: not enough data for FSB5 name offset %d in %s", int(k), name_of(s));
        return fail(info);
      }
      int32_t ofs = int32_t(rd32(w, 0));
      // Name offsets count from the start of the table, which begins with one 4-byte offset for
      // each sample.
      if (ofs < 0 || table + ofs >= chunk_end)
      {
        logerr("ERR: invalid FSB5 name offset %d for sample %d at offset %d in %s", ofs, int(k), int(fsb5), name_of(s));
        return fail(info);
      }
      if (!read_name(s, table + ofs, data_size, int(k), info, name))
        return fail(info);
      info.sampleNames.push_back(name);
    }
  }
  // Set only after every check has passed, so a nonzero total marks a complete parse.
  info.headerTotal = total;
  info.audioStart = fsb5 + total;
  return true;
}
} // namespace res_patch

void parse_fsb5(Fsb5Info &info, int64_t chunk_ofs, IGenLoad &stream, int64_t chunk_end)
{
  // A stream of unknown size reports a negative value; names are then bounded by the chunk's end.
  int64_t size = stream.getTargetDataSize();
  if (!res_patch::parse_fsb5_at(info, chunk_ofs + 8, stream, chunk_end, size < 0 ? chunk_end : size))
    return;
  info.chunkDataStart = chunk_ofs + 8;
}

bool parse_sound_bank(IGenLoad &s, SoundBankInfo &out)
{
  using res_patch::rd32;
  out = SoundBankInfo();
  const char *name = s.getTargetName() ? s.getTargetName() : "";
  s.seekTo(0);
  if (s.tryRead(out.riffHead, 12) != 12)
  {
    logerr("ERR: failed to read bank file %s\n", name);
    return false;
  }
  if (memcmp(out.riffHead, "RIFF", 4) != 0 || memcmp(out.riffHead + 8, "FEV ", 4) != 0)
  {
    logerr("ERR: file %s is not a valid bank file (missing RIFF or FEV magic)\n", name);
    return false;
  }
  // The RIFF size leaves out the first 8 bytes: a field of 92 means the data ends at 100. A
  // negative size ends the walk before it starts, and the file fails for lack of an SND chunk.
  const int64_t riff_end = int64_t(int32_t(rd32(out.riffHead, 4))) + 8;
  const int64_t data_size = s.getTargetDataSize();
  if (data_size >= 0 && riff_end > data_size)
  {
    logerr("ERR: data size in header exceeds file size for bank file %s\n", name);
    return false;
  }
  int64_t pos = 12;
  while (pos + 8 <= riff_end)
  {
    uint8_t hdr[8];
    s.seekTo(int(pos));
    s.read(hdr, 8);
    const int32_t size = int32_t(rd32(hdr, 4));
    // Refusing negative sizes also guarantees that pos moves forward on each pass.
    if (size < 0 || pos + 8 + size > riff_end)
    {
      logerr("ERR: invalid chunk data size %d at offset %d in bank file %s", size, int(pos), name);
      return false;
    }
    if (memcmp(hdr, "SND ", 4) == 0)
    {
      out.chunks.push_back({rd32(hdr, 0), size, uint32_t(pos), uint32_t(size) + 8});
      // Added right after its chunk, so chunks and fsb share the same index.
      out.fsb.emplace_back();
      parse_fsb5(out.fsb.back(), pos, s, pos + 8 + size);
      if (out.fsb.back().headerTotal == 0)
      {
        logerr("ERR: failed to parse FSB5 data in SND chunk at offset %d in bank file %s", int(pos), name);
        return false;
      }
    }
    // Chunks start at even offsets: one at 12 with 5 bytes of data ends at 25, and the next is
    // read at 26.
    pos += 8 + size;
    if (pos & 1)
      pos++;
  }
  if (out.chunks.empty())
  {
    logerr("ERR: failed to find SND chunk in bank file %s\n", name);
    return false;
  }
  return true;
}
