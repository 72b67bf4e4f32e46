// The versioned binary body and the pack-bound labels 3-5 from outside: the
// input is read once as a body and once as a block inside a resource pack
// whose shared name map and dictionary are sound. Every load must settle
// (no crash, hang or escaping exception).
#include <ioSys/tarsBlkBinary.h>
#include <ioSys/tarsBlkPacked.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZstdIo.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsVromfsDump.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
struct QuietPipe : DataBlock::IErrorReporterPipe
{
  void reportError(const char *, bool) override {}
};

const std::string DICT(512, 'd');

// A pack of three entries: the block, the dictionary and the shared map.
struct Pack : VromfsDump
{
  // These strings own the bytes that the two tables point into, so they must stay unchanged
  // between bind and the last load.
  std::string dictName, mapEntry, block;
  const char *nameTable[3];
  VromfsFileData dataTable[3];
  Pack()
  {
    uint8_t digest[32];
    memset(digest, 0xAB, 32);
    char hex[65];
    digest_to_hex(hex, digest);
    dictName = std::string(hex) + ".dict";
    NameMap nm;
    nm.addNameId("a");
    nm.addNameId("b");
    DynamicMemGeneralSaveCB sec(engine_allocator);
    save_name_map_binary(sec, nm);
    DynamicMemGeneralSaveCB frame(engine_allocator);
    InPlaceMemLoadCB src(sec.data(), int(sec.size()));
    zstd_stream_compress_data(frame, src, sec.size(), 3);
    // The map entry is 8 bytes, the 32-byte digest and the compressed name map. The digest is the
    // one spelled in hex in the dictionary's name, which ties the two entries together.
    mapEntry = std::string(8, '\x01') + std::string((const char *)digest, 32) +
               std::string((const char *)frame.data(), size_t(frame.size()));
  }
  // The tables are filled after the assignment because it may move the block's storage. They must
  // be rebuilt for each input.
  void bind(const uint8_t *bytes, size_t size)
  {
    block.assign((const char *)bytes, size);
    nameTable[0] = "a.blk";
    nameTable[1] = dictName.c_str();
    nameTable[2] = "\xFF?nm";
    dataTable[0] = {block.empty() ? VROMFS_EMPTY_FILE_DATA : block.data(), int32_t(block.size())};
    dataTable[1] = {DICT.data(), int32_t(DICT.size())};
    dataTable[2] = {mapEntry.data(), int32_t(mapEntry.size())};
    names = tars::Span<const char *const>(nameTable, 3);
    data = tars::Span<const VromfsFileData>(dataTable, 3);
  }
};

class PackLoad : public InPlaceMemLoadCB
{
public:
  PackLoad(VromfsDump &p, const std::string &bytes) : InPlaceMemLoadCB(bytes.data(), int(bytes.size())), pack(p) {}
  // Through this the loader reaches the pack that holds the shared names and dictionary.
  VromfsDump *getTargetVromfs() override { return &pack; }
  VromfsDump &pack;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Built once, so the name map is not compressed again for each input.
  static Pack pack;
  QuietPipe pipe;
  DataBlock::IErrorReporterPipe *prev = nullptr;
  DataBlock::installErrorReporter(&pipe, prev);
  {
    DataBlock blk;
    blk.setFlags(blk.getFlags() | DataBlock::ROBUST_LOAD | DataBlock::ROBUST_OPS);
    InPlaceMemLoadCB crd(data, int(size));
    try
    {
      // The body reader may throw on bad input, which is accepted here. The dispatch call further
      // down has no handler, so an exception from it ends the run.
      datablock_load_bbf3_body(blk, crd, uint32_t(size));
    }
    catch (const IGenLoad::LoadException &)
    {
    }
  }
  if (size)
  {
    pack.bind(data, size);
    for (uint8_t label : {3, 4, 5})
    {
      // The label replaces the first input byte, so the same payload is tried under all three. The
      // size check above keeps substr(1) within range.
      std::string bytes = std::string(1, char(label)) + pack.block.substr(1);
      PackLoad crd(pack, bytes);
      DataBlock blk;
      blk.setFlags(blk.getFlags() | DataBlock::ROBUST_LOAD | DataBlock::ROBUST_OPS);
      BlkStreamHead head;
      bool result = false;
      datablock_load_binary_from_stream(blk, crd, "fuzz.blk", head, result, nullptr, nullptr);
    }
  }
  // The pipe is a local object, so the earlier reporter must be back before this function returns.
  DataBlock::restoreErrorReporter(prev);
  // The blocks are gone by now, so shared maps and dictionaries they used can be dropped and do
  // not carry over to the next input.
  release_unused_shared_name_maps();
  release_unused_shared_dictionaries();
  return 0;
}
