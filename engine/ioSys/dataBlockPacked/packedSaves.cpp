// The compressed and pack-bound binary forms: label 2 (the label-1 form in
// one zstd frame behind a 24-bit length), label 3 (a dump against a shared
// name map) and labels 4/5 (that dump compressed, 5 with a dictionary).
#include "packedInternal.h"

#include <ioSys/tarsChunkStreams.h>
#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZstdIo.h>

namespace
{
// Compressed forms below this are built in memory first, so one that
// compression would enlarge can be stored raw.
constexpr int SMALL_DUMP = 128;

void compress_into(IGenSave &cwr, IGenLoad &src, int size, int level, const ZSTD_CDict *dict)
{
  int64_t n = dict ? zstd_stream_compress_data_with_dict(cwr, src, size, level, dict)
                   : zstd_stream_compress_data(cwr, src, size, level);
  if (n < 0)
    throw IGenSave::SaveException("zstd compression failed", cwr.tell());
}
} // namespace

void pack_binary_dump(IGenSave &cwr, IGenLoad &src, int size, int level, const ZSTD_CDict_s *dict)
{
  const uint8_t label = dict ? 5 : 4;
  if (size >= SMALL_DUMP)
  {
    cwr.write(&label, 1);
    compress_into(cwr, src, size, level, dict);
    return;
  }
  int start = src.tell();
  DynamicMemGeneralSaveCB packed(engine_allocator, 256);
  compress_into(packed, src, size, level, dict);
  if (packed.size() > size)
  {
    const uint8_t raw = 3;
    cwr.write(&raw, 1);
    src.seekTo(start);
    copy_stream_to_stream(src, cwr, size);
    return;
  }
  cwr.write(&label, 1);
  cwr.write(packed.data(), int(packed.size()));
}

void pack_binary_dump(IGenSave &cwr, IGenLoad &src, int size, const ZSTD_CDict_s *dict)
{
  pack_binary_dump(cwr, src, size, PACKED_BLK_ZSTD_LEVEL, dict);
}

bool DataBlock::saveBinaryCompressed(IGenSave &cwr, int chunk_size) const
{
  DynamicMemGeneralSaveCB plain(engine_allocator, chunk_size > 0 ? chunk_size : 16384);
  if (!saveBinary(plain))
    return false;
  DynamicMemGeneralSaveCB packed(engine_allocator, plain.size() / 2 + 64);
  {
    InPlaceMemLoadCB src(plain.data(), int(plain.size()));
    compress_into(packed, src, int(plain.size()), PACKED_BLK_ZSTD_LEVEL, nullptr);
  }
  // The 24-bit length cannot describe a larger frame: refuse it rather than
  // write a length that cuts the data.
  if (packed.size() > int64_t(LABEL2_MAX_PACKED))
    return false;
  uint32_t head = uint32_t(packed.size()) << 8 | 2u;
  cwr.write(&head, 4);
  cwr.write(packed.data(), int(packed.size()));
  return true;
}

bool DataBlock::saveToBinaryFileCompressed(const char *fname, int chunk_size) const
{
  return save_file_committed(fname, [&](IGenSave &cwr) { return saveBinaryCompressed(cwr, chunk_size); });
}

bool DataBlock::saveBinaryWithSharedNameMap(IGenSave &cwr, const DataBlockRoNameMap *shared_nm,
  const VromfsDump *pack, const ZSTD_CDict_s *dict) const
{
  if (!pack)
  {
    const uint8_t label = 3;
    cwr.write(&label, 1);
    return saveBinaryDump(cwr, shared_nm, false);
  }
  DynamicMemGeneralSaveCB dump(engine_allocator, 128 << 10);
  if (!saveBinaryDump(dump, shared_nm, false))
    return false;
  InPlaceMemLoadCB src(dump.data(), int(dump.size()));
  pack_binary_dump(cwr, src, int(dump.size()), PACKED_BLK_ZSTD_LEVEL, dict);
  return true;
}
