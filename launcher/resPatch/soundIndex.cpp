// The "SNDI" sound index entry: written from a bank, read back bounded by
// the stream it comes from.
#include <launcher/soundBankPatch.h>

#include "soundBankInternal.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsZstdIo.h>

#include <algorithm>
#include <cstring>

namespace
{
// The header is five 32-bit fields: header, blob, compressed and bank sizes, then the chunk count.
// A chunk record is four: offset and length in the bank, offset and length in the blob.
constexpr int ENTRY_HEADER_SIZE = 20;
constexpr int CHUNK_RECORD_SIZE = 16;

// Shifting makes the byte order the same on every machine: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t *p, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    p[i] = uint8_t(v >> (8 * i));
}
void write32(IGenSave &s, uint32_t v)
{
  uint8_t b[4];
  put32(b, v);
  s.write(b, 4);
}

// Collects decompressed bytes up to a limit; whatever goes beyond is
// dropped and remembered, so a frame that claims little and yields much
// never grows memory past the entry's blob size.
class BoundedBlobSave : public IGenSave
{
public:
  // Only a reference is kept, so `out` must outlive the sink, and it must not already hold more
  // than `limit` bytes or the subtraction in write() would wrap.
  BoundedBlobSave(std::vector<uint8_t> &out, size_t limit) : out(out), limit(limit) {}
  void write(const void *ptr, int size) override
  {
    if (size <= 0)
      return;
    // With a limit of 10 and 8 bytes held, a write of 5 keeps 2 and sets `overflow`.
    size_t room = limit - out.size();
    size_t take = std::min(room, size_t(size));
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    out.insert(out.end(), p, p + take);
    if (take < size_t(size))
      overflow = true;
  }
  int tell() override { return int(out.size()); }
  // Seeking does nothing and bytes are always appended, so the sink suits only writers that go
  // straight from front to back.
  void seekTo(int) override {}
  void seekToEnd(int = 0) override {}
  const char *getTargetName() override { return "(sound index blob)"; }
  void beginBlock() override {}
  void endBlock(unsigned = 0) override {}
  int getBlockLevel() override { return 0; }
  void flush() override {}
  bool overflow = false;

private:
  std::vector<uint8_t> &out;
  size_t limit;
};

// The bytes of `s` from `pos`, `n` of them, into `dest`; false when short.
bool copy_range(IGenLoad &s, int64_t pos, int64_t n, IGenSave &dest)
{
  char buf[32768];
  s.seekTo(int(pos));
  while (n > 0)
  {
    int part = int(std::min<int64_t>(n, sizeof(buf)));
    // A short read gives false, but the pieces before it are already in `dest`.
    if (s.tryRead(buf, part) != part)
      return false;
    dest.write(buf, part);
    n -= part;
  }
  return true;
}

const char *file_part(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}
} // namespace

// Writes the label, sizes, records and padded name, then the compressed blob. Three of the sizes
// are known only later, so zeros hold their place and are filled by seeking back; `cwr` must
// therefore be seekable. If compressing fails, an incomplete entry stays in `cwr`.
bool make_sound_index(const char *bank_path, IGenSave &cwr)
{
  FullFileLoadCB bank(bank_path, DF_READ | DF_QUIET);
  if (!bank.getFileHandle())
  {
    logerr("failed to open bank file %s", bank_path ? bank_path : "");
    return false;
  }
  SoundBankInfo info;
  if (!parse_sound_bank(bank, info))
  {
    logerr("failed to parse bank file %s", bank_path);
    return false;
  }
  const int64_t bank_size = bank.getTargetDataSize();
  // Stream positions are int, and copy_range casts to it, so a larger bank could not be addressed.
  if (bank_size < 0 || bank_size > INT32_MAX)
  {
    logerr("failed to parse bank file %s", bank_path);
    return false;
  }
  const size_t n = info.chunks.size();
  std::vector<SoundIndexChunk> records(n);
  // The blob starts with the bank's bytes before the first chunk, then holds the header parts back
  // to back. A first chunk at 64 with parts of 100 and 60 gives blob offsets 64 and 164, and the
  // final blob_at of 224 is the blob size.
  uint32_t blob_at = info.chunks[0].offset;
  for (size_t k = 0; k < n; k++)
  {
    const Fsb5Info &f = info.fsb[k];
    records[k] = {info.chunks[k].offset, info.chunks[k].length, blob_at, uint32_t(f.audioStart - f.chunkDataStart)};
    blob_at += records[k].blobLength;
  }
  const std::string name = file_part(bank_path);
  const uint32_t name_len = uint32_t(name.size());
  // Rounds up to a multiple of four: 6 becomes 8, while 8 stays 8.
  const uint32_t padded = (name_len + 3) & ~3u;

  cwr.beginBlock();
  cwr.write("SNDI", 4);
  const int header_pos = cwr.tell();
  for (int i = 0; i < 3; i++)
    write32(cwr, 0); // header, blob and compressed sizes, filled in below
  write32(cwr, uint32_t(bank_size));
  write32(cwr, uint32_t(n));
  for (const SoundIndexChunk &r : records)
  {
    write32(cwr, r.offset);
    write32(cwr, r.length);
    write32(cwr, r.blobOffset);
    write32(cwr, r.blobLength);
  }
  write32(cwr, name_len);
  cwr.write(name.data(), int(name_len));
  static const char zeros[4] = {};
  cwr.write(zeros, int(padded - name_len));
  const int header_end = cwr.tell();

  cwr.seekTo(header_pos);
  // Counted from just after the label to the end of the padded name, the same span the loader
  // measures. One chunk and a six-byte name give 20 + 16 + 4 + 8 = 48.
  write32(cwr, uint32_t(header_end - header_pos));
  write32(cwr, blob_at);
  cwr.seekTo(header_end);

  ZstdSaveCB z(cwr, SOUND_INDEX_LEVEL);
  // The parts must go in the order in which blobOffset was handed out above, or the records would
  // point at the wrong bytes.
  bool ok = copy_range(bank, 0, info.chunks[0].offset, z);
  for (size_t k = 0; ok && k < n; k++)
    ok = copy_range(bank, info.fsb[k].chunkDataStart, records[k].blobLength, z);
  // The compressor has to hand over its last bytes before tell() below can measure the compressed
  // size.
  z.finish();
  z.flush();
  if (!ok)
  {
    logerr("failed to parse bank file %s", bank_path);
    cwr.endBlock();
    return false;
  }
  const int end = cwr.tell();
  cwr.seekTo(header_pos + 8);
  write32(cwr, uint32_t(end - header_end));
  cwr.seekTo(end);
  cwr.endBlock();
  return true;
}

namespace
{
// Closes the block opened by load_sound_index_entry, so that begin and end stay paired on each
// refusal.
bool entry_fails(IGenLoad &s, const char *message)
{
  logerr(message);
  s.endBlock();
  return false;
}

// Every record inside the bank, its part inside the blob and inside the
// chunk, the blob no larger than the bank: the patcher writes by these
// numbers without further checks.
bool entry_in_bounds(const SoundIndexEntry &e)
{
  if (e.blobSize > e.bankSize)
    return false;
  // patch_bank copies this many bytes from the start of the blob.
  if (!e.chunks.empty() && e.chunks[0].offset > e.blobSize)
    return false;
  for (const SoundIndexChunk &c : e.chunks)
  {
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32
    // bits and pass. Testing the length first also keeps `c.length - 8` below from wrapping.
    if (c.length < 8 || uint64_t(c.offset) + c.length > e.bankSize)
      return false;
    if (uint64_t(c.blobOffset) + c.blobLength > e.blobSize || c.blobLength > c.length - 8)
      return false;
  }
  return true;
}
} // namespace

bool load_sound_index_entry(SoundIndexEntry &e, IGenLoad &s)
{
  using res_patch::rd32;
  e = SoundIndexEntry();
  s.beginBlock();
  char label[4];
  if (s.tryRead(label, 4) != 4 || memcmp(label, "SNDI", 4) != 0)
    return entry_fails(s, "file is not a valid sound index (missing SNDI block)");
  const int start = s.tell();
  uint8_t h[ENTRY_HEADER_SIZE];
  if (s.tryRead(h, ENTRY_HEADER_SIZE) != ENTRY_HEADER_SIZE)
    return entry_fails(s, "file is not a valid sound index");
  e.headerSize = rd32(h, 0);
  e.blobSize = rd32(h, 4);
  e.compressedSize = rd32(h, 8);
  e.bankSize = rd32(h, 12);
  e.chunkCount = rd32(h, 16);
  const int64_t data_size = s.getTargetDataSize();
  // A stream may report a negative total size; the rest of the current block is then the bound.
  const int64_t rest = data_size >= 0 ? data_size - s.tell() : int64_t(s.getBlockRest());
  // The records must be in the stream before room is made for them.
  if (int64_t(e.chunkCount) * CHUNK_RECORD_SIZE > rest)
    return entry_fails(s, "failed to read blob data for index file");
  e.chunks.resize(e.chunkCount);
  for (SoundIndexChunk &c : e.chunks)
  {
    uint8_t r[CHUNK_RECORD_SIZE];
    if (s.tryRead(r, CHUNK_RECORD_SIZE) != CHUNK_RECORD_SIZE)
      return entry_fails(s, "failed to read blob data for index file");
    c = {rd32(r, 0), rd32(r, 4), rd32(r, 8), rd32(r, 12)};
  }
  uint8_t lb[4];
  if (s.tryRead(lb, 4) != 4)
    return entry_fails(s, "file is not a valid sound index");
  const uint32_t name_len = rd32(lb, 0);
  const uint32_t padded = (name_len + 3) & ~3u;
  const int64_t name_rest = data_size >= 0 ? data_size - s.tell() : int64_t(s.getBlockRest());
  // A length close to the 32-bit limit wraps when rounded up: 0xFFFFFFFE gives a padded length of
  // 0, which the first test catches.
  if (padded < name_len || int64_t(padded) > name_rest)
    return entry_fails(s, "file is not a valid sound index");
  std::string name(padded, '\0');
  if (s.tryRead(name.data(), int(padded)) != int(padded))
    return entry_fails(s, "file is not a valid sound index");
  name.resize(name_len);
  e.bankName = name;
  const int read = s.tell() - start;
  if (uint32_t(read) != e.headerSize)
  {
    logerr("index header size mismatch for index file: %d read, %d expected", read, int(e.headerSize));
    s.endBlock();
    return false;
  }
  const int64_t left = data_size >= 0 ? data_size - s.tell() : int64_t(s.getBlockRest());
  if (int64_t(e.compressedSize) > left)
    return entry_fails(s, "compressed data size exceeds file size for index file");
  if (!entry_in_bounds(e))
    return entry_fails(s, "index entry has chunk records outside its bank or blob");
  if (e.blobSize > 0)
  {
    if (e.compressedSize == 0)
      return entry_fails(s, "failed to read compressed data for index file");
    BoundedBlobSave sink(e.blob, e.blobSize);
    int64_t got = zstd_stream_decompress_data(sink, s, e.compressedSize);
    // An error, surplus output and short output all fail, so an accepted blob has exactly the
    // stated size and the record checks made against that size hold for it.
    if (got < 0 || sink.overflow || e.blob.size() != e.blobSize)
      return entry_fails(s, "failed to read compressed data for index file");
  }
  s.endBlock();
  // An entry without a blob or without chunks is refused too, because patch_bank uses chunks[0]
  // without asking.
  return !e.blob.empty() && !e.chunks.empty();
}
