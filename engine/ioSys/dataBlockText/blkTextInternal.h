#pragma once
// What the parser, the loaders and the writer of the text form share.
#include <ioSys/tarsDataBlock.h>

namespace blktext
{
// The tree's file name: a copy, none when `name` is null or empty.
void set_tree_file_name(DataBlock &blk, const char *name);
// The tree's file name as stored (null when none).
const char *tree_file_name(const DataBlock &blk);
// The resolver installed for includes, or null.
DataBlock::IIncludeFileResolver *installed_include_resolver();
} // namespace blktext
