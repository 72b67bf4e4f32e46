#pragma once
// The pack-bound and legacy binary forms of DataBlock: the process caches of
// the shared name maps and zstd dictionaries that resource packs carry, the
// packed writer, the labels 3-5 reader, the versioned (BBF 3) body and the
// read-only block images. The members themselves are in tarsDataBlock.h.
#include <generic/tarsSpan.h>
#include <ioSys/tarsDataBlock.h>

#include <cstdint>

class IGenLoad;
class IGenSave;
class VromfsDump;
struct ZSTD_CDict_s;
struct ZSTD_DDict_s;

// ---- Shared name maps and dictionaries of resource packs ----
// A pack's shared name-map entry is its last entry, named FF 3F 6E 6D: an
// 8-byte identity, the 32-byte digest naming its dictionary
// ("<64 hex digits>.dict"), then one zstd frame holding a name-map section.
constexpr int SHARED_NAME_MAP_HEADER = 40;

// False with the message to report when the pack cannot back labels 3-5.
bool check_pack_shared_name_map(const VromfsDump *pack, const char **out_message);
// One reference taken for the caller; null when the pack has no usable map.
DataBlockRoNameMap *acquire_pack_shared_name_map(const VromfsDump *pack);
// The new count; -1 for null.
int release_shared_name_map(DataBlockRoNameMap *map);
// Frees every unreferenced cached map: the number still cached.
int release_unused_shared_name_maps();

// The pack's dictionary (from the pack itself or any mounted pack), one
// reference taken; null when there is none.
ZSTD_DDict_s *acquire_pack_dictionary(const VromfsDump *pack);
// The new count; -1 for null or a dictionary the cache does not hold.
int release_pack_dictionary(ZSTD_DDict_s *dict);
int release_unused_shared_dictionaries();
// Drops every cached dictionary whose bytes live in `pack` (the unmount hook).
void drop_pack_dictionaries(VromfsDump *pack);
// The digest bytes of a shared name-map entry, empty when it is too short.
tars::Span<const uint8_t> get_shared_name_map_dict_digest(const void *data, int size);
// Made from the pack's own dictionary entry; owned by the caller, not cached.
ZSTD_CDict_s *create_pack_compression_dictionary(const VromfsDump *pack, int level);
// 64 lower-case hex digits and a NUL.
void digest_to_hex(char out[65], const uint8_t digest[32]);

// ---- Packed writes ----
// Label 3 (raw), 4 or 5 (zstd, 5 with a dictionary) and `size` bytes of
// `src`; below 128 bytes a form that compression would enlarge stays raw.
void pack_binary_dump(IGenSave &cwr, IGenLoad &src, int size, int level, const ZSTD_CDict_s *dict);
void pack_binary_dump(IGenSave &cwr, IGenLoad &src, int size, const ZSTD_CDict_s *dict);
constexpr int PACKED_BLK_ZSTD_LEVEL = 18;
// The largest compressed size the label-2 length field holds.
constexpr uint32_t LABEL2_MAX_PACKED = 0xFFFFFF;

// ---- Readers the stream dispatch calls (after the first byte / header) ----
// Labels 3-5: true when loaded; false after reporting.
bool datablock_load_pack_bound(DataBlock &blk, IGenLoad &crd, int label, const char *report_name);
// The versioned body of `body_len` bytes; the body must be consumed exactly.
bool datablock_load_bbf3_body(DataBlock &blk, IGenLoad &crd, uint32_t body_len);

// ---- Read-only block images ----
// A relocated tree in memory; `image` starts with a pointer to the name
// strings, and value offsets count from `image`.
struct RoBlockParam
{
  uint32_t value; // inline value, or a signed offset from the image
  uint16_t nameIdx;
  uint16_t type;
};
static_assert(sizeof(RoBlockParam) == 8);
struct RoBlockNode
{
  const RoBlockParam *params;
  uint32_t paramCount;
  const RoBlockNode *children;
  uint32_t childCount;
  const char *image;
  uint32_t nameIdx;
};
void import_ro_block_params(DataBlock &blk, const RoBlockNode &node);
