// Texture pack headers, read as from disk and as from the pack-header
// image; the name search must only report names that begin with the query.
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
    DxpPackInfo pi;
    if (!load_dxp_pack_info(pi, crd, "fuzz.dxp", file_len, int64_t(size)))
      continue;
    if (pi.rawHeader.size() != 16 + size_t(pi.dumpSize) || pi.names.size() != pi.records.size() ||
        pi.headers.size() != pi.records.size())
      abort();
    // A pack holds at least its header, so reuse and progress stay in range.
    if (pi.totalSize < int64_t(pi.rawHeader.size()))
      abort();
    for (size_t k = 0; k < pi.records.size(); k++)
    {
      const DxpPackInfo::TexRecord &r = pi.records[k];
      if (r.packedSize < 0 || r.dataOfs < 0 || r.dataOfs + r.packedSize > pi.totalSize)
        abort();
      const char *name = pi.texName(k);
      int found = pi.findTex(name);
      if (found >= 0 && strncmp(pi.texName(size_t(found)), name, strlen(name)) != 0)
        abort();
    }
  }
  return 0;
}
