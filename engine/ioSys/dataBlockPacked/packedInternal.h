#pragma once
// Pieces shared by the versioned-body reader, the pack-bound forms and their
// stream dispatch.
#include "../dataBlockBinary/blkBinaryInternal.h"

#include <ioSys/tarsBlkPacked.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace blkpacked
{
// Slot number -> name id of the tree (-1: a name of length 0), holding only
// the slots the name table filled, so its size follows the names read.
struct Bbf3Slots
{
  std::vector<std::pair<uint32_t, int>> entries; // sorted by slot
  uint32_t maxSlot = 0;
  const char *reportName = nullptr;
  // The id of `slot`; `in_range` false when the slot lies beyond the table.
  int find(uint32_t slot, bool &in_range) const;
};
struct Bbf3Strings
{
  blkbin::RawBuffer data;
  std::vector<std::pair<uint32_t, uint32_t>> spans; // offset, length
};
bool read_bbf3_names(DataBlock &blk, IGenLoad &crd, Bbf3Slots &slots);
bool read_bbf3_strings(DataBlock &blk, IGenLoad &crd, Bbf3Strings &strings, const char *report_name);
bool load_bbf3_block(DataBlock &blk, IGenLoad &crd, const Bbf3Slots &slots, const Bbf3Strings &strings, int depth);
} // namespace blkpacked
