// One FSB5 sample bank as the data of a "SND " chunk at offset 0, the
// chunk ending with the input.
#include <launcher/soundBankPatch.h>

#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsMemStreams.h>

#include "fuzzQuietLog.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  if (size > (1u << 20))
    return 0;
  InPlaceMemLoadCB in(data, int(size));
  Fsb5Info info;
  try
  {
    parse_fsb5(info, -8, in, int64_t(size));
  }
  catch (const IGenLoad::LoadException &)
  {
    return 0;
  }
  if (info.headerTotal == 0)
  {
    if (!info.sampleOffsets.empty() || !info.sampleNames.empty())
      abort();
    return 0;
  }
  if (info.audioStart > int64_t(size) || info.fsb5Offset < 0 || info.fsb5Offset > FSB5_SEARCH_BYTES - 5)
    abort();
  if (info.sampleOffsets.size() != info.numSamples())
    abort();
  for (const std::string &n : info.sampleNames)
    if (n.size() > size_t(FSB5_MAX_NAME_LENGTH))
      abort();
  return 0;
}
