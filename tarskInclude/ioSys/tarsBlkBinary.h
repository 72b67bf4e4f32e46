#pragma once
// The binary side of DataBlock: varints, the name-map section, name-map
// helpers, the stream dispatch on the first byte and the parse-flag wrapper.
// The dump writer and reader themselves are DataBlock members
// (tarsDataBlock.h).
#include <ioSys/tarsDataBlock.h>
#include <util/tarsOAHashNameMap.h>

#include <cstdint>

class IGenSave;
class IGenLoad;

// Base-128 varints, least significant group first. The 32-bit reader takes
// at most 5 bytes; the 16-bit one at most 3. Short streams throw the
// stream's LoadException.
void write_varint_u32(uint32_t value, IGenSave &cwr);
void read_varint_u32(uint32_t &out, IGenLoad &crd);
// Encodes into `dst` (room for 5 bytes): the byte count.
int encode_varint_u32(uint8_t *dst, uint32_t value);
int encode_varint_u16(uint8_t *dst, uint16_t value);

// The name-map section: N, S (when N > 0), N NUL-terminated names.
bool save_name_map_binary(IGenSave &cwr, const NameMap &nm);
bool load_name_map_binary(IGenLoad &crd, NameMap &nm);

// Adds `name` (null adds nothing): true when it was new.
bool add_name_report_new(NameMap &nm, const char *name);
// Every name of the tree (read-only names first unless that map is
// `except`, then its own), in id order.
void collect_tree_names(const DataBlock &blk, NameMap &nm, const DataBlockRoNameMap *except);
// The names the tree uses: block name, param names, then sub-blocks, depth
// first, in order of first appearance.
void collect_blk_names(const DataBlock &blk, NameMap &nm);
// Adds the blocks (the block itself included) and params of a tree.
void count_blk_tree(int &blocks, int &params, const DataBlock &blk);

NameMap *new_blk_name_map();
void delete_blk_name_map(NameMap *nm);
uint32_t blk_name_map_count(const NameMap *nm);

struct BlkNameRemapStats
{
  uint32_t added;
  uint32_t dropped;
  uint32_t fillers;
};
// A map holding `current`'s names where every name of `previous` that is
// still current keeps its old id; the caller owns the result
// (delete_blk_name_map).
NameMap *remap_blk_name_map(const NameMap &current, const NameMap &previous, BlkNameRemapStats &stats);

// Limits of the binary forms the readers accept.
namespace blkbin
{
constexpr uint32_t MAX_BLOCKS = 0x800000;
constexpr uint32_t MAX_PARAMS = 0x2000000;
constexpr uint32_t MAX_COMPLEX = 0x10000000;
constexpr uint32_t MAX_NAMES_SIZE = 0x10000000;
// Deeper trees are refused: the tree's own walks recurse per level.
constexpr uint32_t MAX_DEPTH = 1024;
// The largest dump (or text) a compressed wrapper may inflate to.
constexpr uint32_t MAX_INFLATED = 0x40000000;
// zlib cannot expand data by more than this factor.
constexpr uint32_t ZLIB_MAX_RATIO = 1032;
// zlib wrappers inside zlib wrappers.
constexpr int MAX_ZLIB_NESTING = 3;
} // namespace blkbin

// The first bytes of a stream that turned out to be text.
struct BlkStreamHead
{
  uint8_t bytes[12];
  int size;   // bytes read so far (1 to 12)
  bool ended; // the stream ended within them (the short-text path)
};

// Reloads a whole inflated stream (the zlib wrapper's content) the way
// DataBlock::loadFromStream would.
using BlkStreamReload = bool (*)(void *ctx, DataBlock &blk, IGenLoad &crd, int size_hint);

// Everything of DataBlock::loadFromStream except text: resets the block,
// stores the name, reads the first byte and handles the empty stream, the
// labels, the 12-byte headers and BINARY_ONLY. Returns true when it settled
// the load (its outcome in `result`; short reads are caught there: VALID
// cleared, "BLK read error", false); false when the stream is text, whose
// first bytes are in `head` (the stream is positioned after them).
bool datablock_load_binary_from_stream(DataBlock &blk, IGenLoad &crd, const char *fname, BlkStreamHead &head,
  bool &result, BlkStreamReload reload, void *reload_ctx);

// The flag argument of the loads with flags: bit 0 robust, bit 1 binary
// only, bit 2 restore the tree's flags afterwards, bit 3 accept untyped
// params for this load (through `untyped_switch`).
namespace blkbin
{
void apply_load_flags(DataBlock &blk, int flags, bool &untyped_switch, uint32_t &saved_word, bool &saved_untyped);
void restore_load_flags(DataBlock &blk, int flags, bool &untyped_switch, uint32_t saved_word, bool saved_untyped);
} // namespace blkbin

template <typename Load>
bool datablock_load_with_flags(DataBlock &blk, int flags, bool &untyped_switch, Load &&load)
{
  uint32_t word;
  bool untyped;
  blkbin::apply_load_flags(blk, flags, untyped_switch, word, untyped);
  bool ok = load();
  blkbin::restore_load_flags(blk, flags, untyped_switch, word, untyped);
  return ok;
}
