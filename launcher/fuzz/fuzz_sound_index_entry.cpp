// Sound index entries: a loaded entry's records lie inside its bank and
// blob, and its blob is exactly as long as it says.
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
  while (in.tell() < int(size))
  {
    SoundIndexEntry e;
    bool ok = false;
    try
    {
      ok = load_sound_index_entry(e, in);
    }
    catch (const IGenLoad::LoadException &)
    {
      return 0;
    }
    if (!ok)
      return 0;
    if (e.blob.size() != e.blobSize || e.blobSize > e.bankSize || e.chunks.size() != e.chunkCount)
      abort();
    for (const SoundIndexChunk &c : e.chunks)
      if (uint64_t(c.offset) + c.length > e.bankSize || uint64_t(c.blobOffset) + c.blobLength > e.blobSize ||
          c.blobLength + 8 > c.length)
        abort();
  }
  return 0;
}
