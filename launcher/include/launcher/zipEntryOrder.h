#pragma once
// Where each entry of a zip archive held in memory starts, read from its
// central directory, so its entries can be taken in the order they lie in
// and the bytes behind them given back as a mount goes on.
#include <cstddef>
#include <cstdint>
#include <vector>

struct ZipEntryOffsets
{
  std::vector<uint64_t> localHeaders; // in directory order
  uint64_t directory = 0;             // where the central directory starts
};

// `end_record`: the offset of the end-of-central-directory record (the
// comment length field less 20). False for anything this does not read:
// ZIP64 fields, a directory or an entry outside the bytes, a record that
// is not what it should be, an entry whose local header is not where the
// directory says or reaches past the directory.
bool zip_entry_offsets(const uint8_t *data, size_t size, uint64_t end_record, ZipEntryOffsets &out);
