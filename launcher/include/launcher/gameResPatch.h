#pragma once
// Game resource pack patching. Before a new game version is downloaded, the
// patcher builds each new resource pack (GRP) and texture pack (DxP) of a
// game folder locally: the new pack's header from a small pack-header image
// of the new version, every resource or texture an old pack already holds
// under the same name copied to its new offset, the rest left zero, so the
// piece-verified download only fetches what differs.
//
// Packs are outside data: every header is checked against the bytes that
// are really there before anything is allocated or used, and a damaged pack
// is left out of its list with a clear message.
#include <util/tarsSortedStringMap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IGenLoad;

// What the caller of a patch run is told and asked. Stages: 0 run started,
// 1 headers loaded, 2 resource packs done, 3 texture packs done.
class IGameResPatchProgressBar
{
public:
  virtual void setStage(int stage) = 0;
  // Per-mille of the current phase.
  virtual void setProgress(int per_mille) = 0;
  virtual bool isCancelled() = 0;
  // True leaves the pack (its full path as opened) out of loading.
  virtual bool skipPack(const char *pack_path) = 0;

protected:
  ~IGameResPatchProgressBar() = default;
};

// Why a pack header dump was refused ("file is corrupted: %s (%d)").
enum : int
{
  GRP_BAD_NAME_TABLE = 267,
  GRP_BAD_NAME = 270,
  GRP_BAD_ENTRY_TABLE = 273,
  GRP_BAD_ENTRY_NAME = 276,
  GRP_BAD_RECORD_TABLE = 280,
  GRP_BAD_RECORD_NAME = 286,
  GRP_BAD_REF_LIST = 289,
  DXP_BAD_NAME_TABLE = 461,
  DXP_BAD_NAME = 464,
  DXP_BAD_HEADER_TABLE = 468,
  DXP_BAD_RECORD_TABLE = 471,
  DXP_BAD_RECORD_TABLE_V2 = 474,
  DXP_TABLE_COUNTS_DIFFER = 477,
};

// On-disk layout constants.
namespace game_pack
{
constexpr int FILE_HEADER_SIZE = 16;
constexpr int MIN_DUMP_SIZE = 48;  // three table descriptors of 16 bytes
constexpr int MAX_NAME_LEN = 2047; // longer names count as unterminated
constexpr uint32_t GRP2_LABEL = 0x32505247u; // "GRP2"
constexpr uint32_t GRP3_LABEL = 0x33505247u; // "GRP3"
constexpr uint32_t DXP2_LABEL = 0x32507844u; // "DxP2"
constexpr int GRP_ENTRY_SIZE = 12;
constexpr int GRP_RECORD_SIZE_V3 = 16, GRP_RECORD_SIZE_V2 = 24;
constexpr int DXP_NAME_SLOT_SIZE = 8, DXP_TEX_HEADER_SIZE = 32;
constexpr int DXP_RECORD_SIZE_V3 = 12, DXP_RECORD_SIZE_V2 = 24;
} // namespace game_pack

// A block of the default allocator taken with its try-allocation, so that a
// header too large for the memory left is refused instead of ending the
// program.
class PackHeaderBytes
{
public:
  PackHeaderBytes() = default;
  PackHeaderBytes(const PackHeaderBytes &) = delete;
  PackHeaderBytes &operator=(const PackHeaderBytes &) = delete;
  ~PackHeaderBytes() { reset(); }
  // Zero-filled; false (and empty) when memory is short.
  bool tryAllocate(size_t n);
  void reset();
  uint8_t *data() { return bytes; }
  const uint8_t *data() const { return bytes; }
  size_t size() const { return count; }

private:
  uint8_t *bytes = nullptr;
  size_t count = 0;
};

// One loaded resource pack header. The tables are decoded out of the dump;
// names point into `rawHeader`, so a record is never copied.
struct GrpPackInfo
{
  struct Entry
  {
    int64_t dataOfs; // file offset; 0 for a corrupt entry
    int32_t nameIdx; // -1: no name
  };
  struct DataRecord
  {
    int16_t nameIdx;
    uint16_t refCount;
    int32_t refListOfs;
  };

  int revision = 3;
  // The 16-byte file header and the dump, zero-padded to a multiple of 16:
  // what a new pack starts with.
  PackHeaderBytes rawHeader;
  uint32_t dumpSize = 0;
  int64_t totalSize = 0; // restFileSize + 16
  std::string path;
  std::vector<const char *> names;
  std::vector<Entry> entries;
  std::vector<DataRecord> records;
  std::vector<int64_t> sizes; // per entry; 0 for a corrupt one

  GrpPackInfo() = default;
  GrpPackInfo(const GrpPackInfo &) = delete;
  GrpPackInfo &operator=(const GrpPackInfo &) = delete;

  // "" for an entry without a name.
  const char *resName(size_t entry) const;
  // Index of the first entry named `name` (case-sensitive), or -1. Entries
  // without a name are never found.
  int findRes(const char *name) const;

private:
  mutable std::unique_ptr<SortedStringMap> nameMap;
};

// One loaded texture pack header.
struct DxpPackInfo
{
  struct TexHeader
  {
    uint32_t format;
    uint16_t width, height;
  };
  struct TexRecord
  {
    int64_t dataOfs;    // file offset; 0 for a corrupt texture
    int64_t packedSize; // 0 for a corrupt texture
  };

  int version = 3;
  PackHeaderBytes rawHeader; // 16-byte file header and the dump
  uint32_t dumpSize = 0;
  int64_t totalSize = 0;
  std::string path;
  std::vector<const char *> names; // sorted; null for a texture without a name
  std::vector<TexHeader> headers;
  std::vector<TexRecord> records;

  DxpPackInfo() = default;
  DxpPackInfo(const DxpPackInfo &) = delete;
  DxpPackInfo &operator=(const DxpPackInfo &) = delete;

  const char *texName(size_t tex) const { return names[tex] ? names[tex] : ""; }
  // Binary search of the sorted names, comparing over the length of `name`
  // only: a table name that begins with `name` matches. -1 when absent.
  int findTex(const char *name) const;
};

using GrpPackList = std::vector<std::unique_ptr<GrpPackInfo>>;
using DxpPackList = std::vector<std::unique_ptr<DxpPackInfo>>;

// Module settings, shared by every run (plain state, not locked).
// Each setter returns the previous value.
bool set_res_patch_verbose(bool on);
bool res_patch_verbose();
int set_res_patch_skip_missing(int on);
bool res_patch_skip_missing();
// DF_READ, plus DF_QUIET while missing packs are skipped.
int res_patch_open_flags();
// 0: none. A header read from the image with a longer dump is refused.
int64_t set_res_patch_header_size_limit(int64_t limit);

// Reads one pack header from the start of `crd` (named `name`) and checks
// it. `file_len` is the pack's length, or 0 or less when it is unknown (a
// header taken from the image); `avail` bounds what the stream can give
// (-1: no bound). False, with the reason logged, for a pack to leave out.
bool load_grp_pack_info(GrpPackInfo &out, IGenLoad &crd, const char *name, int64_t file_len, int64_t avail);
bool load_dxp_pack_info(DxpPackInfo &out, IGenLoad &crd, const char *name, int64_t file_len, int64_t avail);

// Loads the pack list at `list_path` and every pack header it names (texture
// packs first). `pack_folder` null: the list's own folder. With output-path
// lists, each loaded pack adds `out_folder` joined with its list entry.
// False when the list cannot be loaded or the run is cancelled.
bool resUpd(const char *list_path, const char *pack_folder, const char *out_folder, GrpPackList &grp, DxpPackList &dxp,
  std::vector<std::string> *grp_out, std::vector<std::string> *dxp_out, bool from_image,
  IGameResPatchProgressBar *pbar, bool is_old);

// The old resource with `name`, searched in the preferred pack first; true
// when its size equals `new_size`.
bool find_res(const GrpPackList &old, int preferred, const char *name, int64_t new_size, int &pack_out,
  int &entry_out);
// The old texture whose name begins with `name`; true when its width,
// height and format equal those of `hdr`.
bool find_tex(const DxpPackList &old, int preferred, const char *name, const DxpPackInfo::TexHeader &hdr,
  int64_t new_size, int &pack_out, int &tex_out);

// Byte counters of one run, per kind.
struct ResPatchStats
{
  int64_t grpTotal = 0, grpReused = 0, grpIdentical = 0;
  int64_t dxpTotal = 0, dxpReused = 0, dxpIdentical = 0;
};

// Rebuilds the packs of `root`/`mount` from the new pack-header image
// (`new_image`, `new_image_size` bytes). Returns the reuse percentage
// 0..100 (100 when nothing was counted), 0 when the old image `cache_fn` is
// missing, -1 on failure or cancellation. A failed write throws
// IGenSave::SaveException after removing the pack being built.
int patch_update_game_resources(const char *root, const char *cache, const void *new_image, int64_t new_image_size,
  const char *mount, IGameResPatchProgressBar *pbar, bool dry_run, const char *cache_fn, const char *res_list_fn,
  ResPatchStats *stats = nullptr);
// The same from an image file (at most 128 MiB), without a cache folder.
int patch_update_game_resources_from_file(const char *root, const char *new_image_path, const char *mount,
  IGameResPatchProgressBar *pbar, bool dry_run, const char *cache_fn, const char *res_list_fn,
  ResPatchStats *stats = nullptr);
