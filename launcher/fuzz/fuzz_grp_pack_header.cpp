// Resource pack headers as a pack on disk (length known) and as a header
// from the pack-header image (length unknown, bounded by the entry): a
// loaded record must only describe bytes that exist.
#include <launcher/gameResPatch.h>

#include <ioSys/tarsMemStreams.h>

#include "fuzzQuietLog.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  if (size > (1u << 20))
    return 0;
  for (int64_t file_len : {int64_t(size), int64_t(-1)})
  {
    InPlaceMemLoadCB crd(data, int(size));
    GrpPackInfo pi;
    if (!load_grp_pack_info(pi, crd, "fuzz.grp", file_len, int64_t(size)))
      continue;
    if (pi.rawHeader.size() % 16 || pi.rawHeader.size() < 16 + size_t(pi.dumpSize) || pi.sizes.size() != pi.entries.size())
      abort();
    if (memcmp(pi.rawHeader.data(), data, 16 + size_t(pi.dumpSize)) != 0)
      abort();
    for (size_t k = 0; k < pi.entries.size(); k++)
    {
      if (pi.sizes[k] < 0 || pi.entries[k].dataOfs < 0 || pi.entries[k].dataOfs + pi.sizes[k] > pi.totalSize)
        abort();
      const char *name = pi.resName(k);
      int found = pi.findRes(name);
      if (*name && (found < 0 || strcmp(pi.resName(size_t(found)), name) != 0))
        abort();
    }
  }
  return 0;
}
