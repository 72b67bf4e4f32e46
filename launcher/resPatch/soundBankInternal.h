#pragma once
// Shared by the sound bank readers, the index and the patcher.
#include <launcher/soundBankPatch.h>

#include "resPatchUtil.h"

#include <cstdint>

class IGenLoad;

namespace res_patch
{
// The FSB5 rules with positions of `stream`: the chunk data begins at
// `data_start`, the chunk ends at `chunk_end`, names may be read up to
// `data_size`. chunkDataStart is left to the caller.
bool parse_fsb5_at(Fsb5Info &info, int64_t data_start, IGenLoad &stream, int64_t chunk_end, int64_t data_size);
} // namespace res_patch
