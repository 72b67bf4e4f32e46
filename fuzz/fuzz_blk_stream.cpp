// Configuration blocks from outside through the stream dispatch and the
// dump reader: any input must end in a settled load (no crash, hang or
// escaping exception), and a loaded tree must write a dump that loads back
// equal.
#include <ioSys/tarsBlkBinary.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <memory/tarsMemBase.h>

#include <cstdint>

namespace
{
void check(bool ok)
{
  if (!ok)
    __builtin_trap();
}

struct QuietPipe : DataBlock::IErrorReporterPipe
{
  void reportError(const char *, bool) override {}
};

// Memory that hides its size, as compressed streams do: the reader must bound
// its allocations by the data that really arrives.
class SizelessLoad : public InPlaceMemLoadCB
{
public:
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  int64_t getTargetDataSize() override { return -1; }
};

bool reload(void *, DataBlock &blk, IGenLoad &crd, int)
{
  BlkStreamHead head;
  bool result = false;
  return datablock_load_binary_from_stream(blk, crd, "fuzz.blk", head, result, reload, nullptr) && result;
}

void walk(const DataBlock &b, int depth)
{
  check(depth <= 1100);
  for (uint32_t i = 0; i < b.paramCount(); i++)
    if (b.getParamType(i) == DataBlock::TYPE_STRING)
      check(b.getStrByIndex(i) != nullptr);
  for (uint32_t i = 0; i < b.blockCount(); i++)
    walk(*b.getBlock(i), depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static QuietPipe pipe;
  DataBlock::IErrorReporterPipe *prev = nullptr;
  DataBlock::installErrorReporter(&pipe, prev);
  for (int sized = 0; sized < 2; sized++)
  {
    DataBlock blk;
    BlkStreamHead head;
    bool result = false;
    bool settled;
    if (sized)
    {
      InPlaceMemLoadCB crd(data, int(size));
      settled = datablock_load_binary_from_stream(blk, crd, "fuzz.blk", head, result, reload, nullptr);
    }
    else
    {
      SizelessLoad crd(data, int(size));
      settled = datablock_load_binary_from_stream(blk, crd, "fuzz.blk", head, result, reload, nullptr);
    }
    if (!settled || !result)
      continue;
    walk(blk, 0);
    DynamicMemGeneralSaveCB cwr(engine_allocator);
    check(blk.saveBinary(cwr));
    DataBlock back;
    InPlaceMemLoadCB again(cwr.data(), int(cwr.size()));
    check(reload(nullptr, back, again, 0));
    check(back.isEqual(blk));
  }
  DataBlock::restoreErrorReporter(prev);
  return 0;
}
