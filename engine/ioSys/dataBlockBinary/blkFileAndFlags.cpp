// Parse flags of a tree, the loads-with-flags wrapper and the binary file save.
#include "blkBinaryInternal.h"

#include <ioSys/tarsFileStreams.h>

namespace
{
constexpr uint32_t ROBUST_BITS = DataBlock::ROBUST_LOAD | DataBlock::ROBUST_OPS;
}

int DataBlock::getParseFlags() const
{
  uint32_t w = getFlags();
  return int((w & ROBUST_LOAD) | ((w & BINARY_ONLY) >> 1));
}

void DataBlock::setParseFlags(int flags)
{
  uint32_t w = getFlags();
  if (flags & 1)
    w |= ROBUST_BITS;
  if (flags & 2)
    w |= BINARY_ONLY;
  setFlags(w);
}

void DataBlock::clearParseFlags(int flags)
{
  uint32_t w = getFlags();
  if (flags & 1)
    w &= ~ROBUST_BITS;
  if (flags & 2)
    w &= ~uint32_t(BINARY_ONLY);
  setFlags(w);
}

namespace blkbin
{
void apply_load_flags(DataBlock &blk, int flags, bool &untyped_switch, uint32_t &saved_word, bool &saved_untyped)
{
  saved_word = blk.getFlags();
  saved_untyped = untyped_switch;
  if (flags & 3)
    blk.setParseFlags(flags & 3);
  if (flags & 8)
    untyped_switch = true;
}

void restore_load_flags(DataBlock &blk, int flags, bool &untyped_switch, uint32_t saved_word, bool saved_untyped)
{
  if (flags & 4)
  {
    // Robust and binary-only come back as they were; ROBUST_OPS follows the
    // saved robust bit. VALID and above stay as the load left them.
    constexpr uint32_t mask = DataBlock::ROBUST_LOAD | DataBlock::ROBUST_OPS | DataBlock::BINARY_ONLY;
    uint32_t w = blk.getFlags() & ~mask;
    w |= saved_word & (DataBlock::ROBUST_LOAD | DataBlock::BINARY_ONLY);
    if (saved_word & DataBlock::ROBUST_LOAD)
      w |= DataBlock::ROBUST_OPS;
    blk.setFlags(w);
  }
  if (flags & 8)
    untyped_switch = saved_untyped;
}
} // namespace blkbin

bool DataBlock::saveToBinaryFile(const char *fname) const
{
  // A stored file: the old one stays until the new one is complete on disk.
  return save_file_committed(fname, [&](IGenSave &cwr) { return saveBinary(cwr); });
}
