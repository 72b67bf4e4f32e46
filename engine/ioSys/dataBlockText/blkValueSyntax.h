#pragma once
// Typed values from their text: the one converter behind every typed param
// of the text form (single values, array elements and overrides alike).
#include <ioSys/tarsDataBlock.h>

#include <cstdint>

namespace blktext
{
// The type code of a suffix word ("t", "i", "p3", ...); -1 when unknown.
int type_from_suffix(const char *word);

// The bytes of one converted value, large enough for a matrix.
struct ValueBytes
{
  alignas(8) unsigned char bytes[48];
  const char *text; // strings: the text itself
};

// Converts `text` (zero-terminated, `len` bytes) by type; false when it does
// not fit the type's syntax.
bool parse_value(int type, const char *text, uint32_t len, ValueBytes &out);

// Converts and adds a param `name` (`name_id` in `blk`'s names, as
// addNameId gives it) to `blk` before the param at `insert_pos` (-1: after
// the last one). Reports a type clash, an invalid text or a full block and
// answers -1 then; otherwise the index of the new param.
int add_param_from_text(DataBlock &blk, const char *name, int name_id, int type, const char *text, uint32_t len,
  int line, const char *file_name, int insert_pos);
} // namespace blktext
