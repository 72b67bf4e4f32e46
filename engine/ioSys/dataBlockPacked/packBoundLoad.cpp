// Labels 3-5: dumps written against the shared name map of the pack they
// are read from (4 and 5 zstd-compressed, 5 with the pack's dictionary).
#include "packedInternal.h"

#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsZstdIo.h>
#include <util/tarsSafeArg.h>

namespace
{
// Gives the load's references back however the load ends.
struct PackRefs
{
  DataBlockRoNameMap *map = nullptr;
  ZSTD_DDict *dict = nullptr;
  ~PackRefs()
  {
    release_pack_dictionary(dict);
    release_shared_name_map(map);
  }
};
} // namespace

// The map and, for label 5, the dictionary are acquired before decoding starts.
bool datablock_load_pack_bound(DataBlock &blk, IGenLoad &crd, int label, const char *report_name)
{
  const char *msg = nullptr;
  VromfsDump *pack = crd.getTargetVromfs();
  if (!check_pack_shared_name_map(pack, &msg))
  {
    dblk::report_read_error(blk, report_name, msg);
    return false;
  }
  tars::Span<const uint8_t> mem = crd.getTargetMemData();
  int pos = crd.tell();
  // A position equal to the size passes and leaves zero bytes to read.
  if (mem.empty() || pos < 0 || size_t(pos) > mem.size())
  {
    char text[160];
    SafeArg args[] = {(const void *)mem.data(), int(mem.size()), pos};
    safe_snprintf(text, sizeof(text), "bad ROM data for file: rom=(%p,%d) crd.tell()=%d)", args, 3);
    dblk::report_read_error(blk, report_name, text);
    return false;
  }
  // Declared before the decompressing stream, so it is destroyed after it and the dictionary
  // outlives its use.
  PackRefs refs;
  // Can still be null after the check above: for a file-backed pack, an entry shorter than the
  // header, or a map that fails to decode.
  refs.map = acquire_pack_shared_name_map(pack);
  if (!refs.map)
  {
    dblk::report_read_error(blk, report_name, "failed to load shared namemap for binary format (\\3, \\4, \\5)");
    return false;
  }
  // A missing dictionary fails without a report.
  if (label == 5 && !(refs.dict = acquire_pack_dictionary(pack)))
    return false;
  if (label == 3)
    return blk.loadBinaryDump(crd, refs.map, false);
  // The dump must parse and the compressed stream must also finish properly; either failure fails
  // the load.
  ZstdLoadFromMemCB zcrd(mem.data() + pos, int(mem.size() - size_t(pos)), refs.dict);
  return blk.loadBinaryDump(zcrd, refs.map, false) && zcrd.finishReading();
}
