// Bank files: a parsed bank must only describe bytes of the input.
#include <launcher/soundBankPatch.h>

#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsMemStreams.h>

#include "fuzzQuietLog.h"

#include <cstdlib>

// Parses the input as an in-memory sound bank and aborts if an accepted bank's chunk records
// contradict the input size or each other; rejected input ends the run quietly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  // The 1 MiB cap also keeps int(size) below from overflowing.
  if (size > (1u << 20))
    return 0;
  InPlaceMemLoadCB in(data, int(size));
  SoundBankInfo info;
  bool ok = false;
  try
  {
    ok = parse_sound_bank(in, info);
  }
  catch (const IGenLoad::LoadException &)
  {
    return 0;
  }
  if (!ok)
    return 0;
  if (info.chunks.empty() || info.chunks.size() != info.fsb.size())
    abort();
  for (size_t k = 0; k < info.chunks.size(); k++)
  {
    const SoundBankChunk &c = info.chunks[k];
    const Fsb5Info &f = info.fsb[k];
    if (uint64_t(c.offset) + c.length > size)
      abort();
    // For a chunk at offset 100, chunkDataStart must be exactly 108 and fsb5Offset at least 108;
    // audioStart may equal the chunk's end.
    if (f.headerTotal < FSB5_HEADER_SIZE || f.fsb5Offset < int64_t(c.offset) + 8 ||
        f.audioStart > int64_t(c.offset) + c.length || f.chunkDataStart != int64_t(c.offset) + 8)
      abort();
    // Names are all or nothing: none, or one per sample.
    if (f.sampleOffsets.size() != f.numSamples() || (!f.sampleNames.empty() && f.sampleNames.size() != f.numSamples()))
      abort();
  }
  return 0;
}
