#pragma once
// DataBlock: the engine's configuration value. Typed named params and named
// sub-blocks in insertion order; one name space per tree. A block's params and
// its child list are either packed (read-only, laid down by a loader right
// after the tree's shared record) or owned (a growable buffer of the block).
#include <math/tarsMathTypes.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DataBlockShared;
class IGenLoad;
class IGenSave;
struct DataBlockRoNameMap;
struct ZSTD_DDict_s;
struct ZSTD_CDict_s;
struct RoBlockNode;
class VromfsDump;

class DataBlock
{
public:
  enum ParamType : uint8_t
  {
    TYPE_NONE,
    TYPE_STRING,
    TYPE_INT,
    TYPE_REAL,
    TYPE_POINT2,
    TYPE_POINT3,
    TYPE_POINT4,
    TYPE_IPOINT2,
    TYPE_IPOINT3,
    TYPE_BOOL,
    TYPE_E3DCOLOR,
    TYPE_MATRIX,
    TYPE_INT64,
    TYPE_IPOINT4,
    TYPE_COUNT
  };

  enum Flags : uint32_t
  {
    ROBUST_LOAD = 1u << 0,
    ROBUST_OPS = 1u << 1,
    BINARY_ONLY = 1u << 2,
    VALID = 1u << 3,
  };

  static constexpr uint32_t IS_TOPMOST = 0x80000000u;
  static constexpr uint32_t NAME_ID_MASK = 0x3FFFFFFFu;
  static constexpr uint32_t OWNED = 0xFFFFFFFFu;
  static constexpr uint32_t STRING_IS_NAME = 0x80000000u;
  static constexpr uint32_t MAX_PARAM_NAME_ID = (1u << 24) - 1;
  static constexpr uint32_t MAX_COUNT = 65535;

  struct Param
  {
    uint32_t nameIdAndType;
    uint32_t value;
    int nameId() const { return int(nameIdAndType & 0xFFFFFF); }
    int type() const { return int(nameIdAndType >> 24); }
  };
  static_assert(sizeof(Param) == 8);

  struct OwnedData
  {
    char *buf;
    uint32_t used;
    uint32_t cap;
  };

  class IErrorReporterPipe
  {
  public:
    virtual void reportError(const char *text, bool fatal) = 0;

  protected:
    ~IErrorReporterPipe() = default;
  };

  static const char *typeName(int type);
  static const char *typeSuffix(int type);
  static uint32_t typeSize(int type);
  static bool isInlineType(int type);

  static DataBlock emptyBlock;
  static void installErrorReporter(IErrorReporterPipe *pipe, IErrorReporterPipe *&prev);
  static void restoreErrorReporter(IErrorReporterPipe *prev);

  DataBlock();
  // Loads `fname` as load() does; check isValid() for the outcome.
  explicit DataBlock(const char *fname);
  DataBlock(DataBlockShared *shared, const char *name);
  DataBlock(DataBlockShared *shared, int name_id, uint16_t params_count, uint16_t blocks_count, uint32_t first_block_id,
    uint32_t params_offset);
  DataBlock(const DataBlock &from);
  DataBlock(DataBlock &&from);
  DataBlock &operator=(const DataBlock &from);
  DataBlock &operator=(DataBlock &&from);
  ~DataBlock();

  // Names of the tree.
  int getNameId(const char *name) const;
  int addNameId(const char *name);
  const char *getName(int name_id) const;
  uint32_t nameCount() const;
  int getBlockNameId() const { return int(nameIdAndFlags & NAME_ID_MASK) - 1; }
  const char *getBlockName() const { return getName(getBlockNameId()); }

  bool isTopMost() const { return shared && (nameIdAndFlags & IS_TOPMOST); }
  bool isValid() const;
  uint32_t getFlags() const;
  void setFlags(uint32_t flags);
  const char *resolveFilename() const; // "unknown"/"empty" when the tree has none
  DataBlockShared *getShared() const { return shared; }

  uint32_t paramCount() const { return paramsCount; }
  uint32_t blockCount() const { return blocksCount; }
  bool paramsArePacked() const { return paramsOffset != OWNED; }
  bool blocksArePacked() const { return firstBlockId != OWNED; }
  uint32_t getParamsOffset() const { return paramsOffset; }
  uint32_t getFirstBlockId() const { return firstBlockId; }
  uint32_t complexDataSize() const;

  void reset();
  void resetAndReleaseRoNameMap();
  void makeParamsOwned();
  void makeBlocksOwned();

  // Params: type-independent members.
  int getParamType(uint32_t idx) const;
  int getParamNameId(uint32_t idx) const;
  int findParam(int name_id) const { return findParam(name_id, -1); }
  int findParam(int name_id, int after) const;
  int findParamBackward(int name_id, int before) const;
  int paramCountById(int name_id) const;
  bool paramExists(const char *name) const { return findParam(getNameId(name)) >= 0; }
  bool removeParamById(uint32_t idx);
  bool removeParam(const char *name);
  bool changeParamName(uint32_t idx, const char *name);
  bool swapParams(uint32_t a, uint32_t b);
  // The parser's positional insert; -1 (with a report) when the block is full
  // or the id is not a name of the tree.
  int insertStrParam(uint32_t pos, int name_id, const char *text);

  // Low-level access for parsers and writers.
  const Param *getParamRecords() const;
  const void *getParamData(const Param &p) const;
  char *ownedDataAt(uint32_t offset) const { return data->buf + offset; }
  const char *packedDataAt(uint32_t offset) const;
  uint32_t paramsBytes() const { return paramsCount * uint32_t(sizeof(Param)); }
  uint32_t complexDataEnd() const;
  char *insertDataAt(uint32_t at, uint32_t n);
  char *insertDataAt(uint32_t at, uint32_t n, const void *bytes);
  DataBlock *const *getOwnedBlockList() const;
  const DataBlock *getPackedBlockList() const;
  uint32_t storeStrValue(const char *text, size_t len);
  uint32_t storeStrValueAsText(const char *text, size_t len);

  // Typed params. Str: a null text reads as missing, is stored as "".
  const char *getStrByIndex(uint32_t idx) const;
  const char *getStrByNameId(int name_id, const char *def) const;
  const char *getStr(const char *name, const char *def) const;
  const char *getStr(const char *name) const;
  bool setStrByIndex(uint32_t idx, const char *v);
  int setStrByNameId(int name_id, const char *v);
  int setStr(const char *name, const char *v);
  int addStr(const char *name, const char *v);
  int addStrByNameId(int name_id, const char *v);

  int getIntByIndex(uint32_t idx) const;
  int getIntByNameId(int name_id, int def) const;
  int getInt(const char *name, int def) const;
  int getInt(const char *name) const;
  bool setIntByIndex(uint32_t idx, int v);
  int setIntByNameId(int name_id, int v);
  int setInt(const char *name, int v);
  int addInt(const char *name, int v);
  int addIntByNameId(int name_id, int v);

  int64_t getInt64ByIndex(uint32_t idx) const;
  int64_t getInt64ByNameId(int name_id, int64_t def) const;
  int64_t getInt64(const char *name, int64_t def) const;
  int64_t getInt64(const char *name) const;
  bool setInt64ByIndex(uint32_t idx, int64_t v);
  int setInt64ByNameId(int name_id, int64_t v);
  int setInt64(const char *name, int64_t v);
  int addInt64(const char *name, int64_t v);
  int addInt64ByNameId(int name_id, int64_t v);

  bool getBoolByIndex(uint32_t idx) const;
  bool getBoolByNameId(int name_id, bool def) const;
  bool getBool(const char *name, bool def) const;
  bool getBool(const char *name) const;
  bool setBoolByIndex(uint32_t idx, bool v);
  int setBoolByNameId(int name_id, bool v);
  int setBool(const char *name, bool v);
  int addBool(const char *name, bool v);
  int addBoolByNameId(int name_id, bool v);

  // The plain-value types share one body (see the .cpp).
#define TARS_BLK_PLAIN_TYPE(T, V)                       \
  V get##T##ByIndex(uint32_t idx) const;                \
  V get##T##ByNameId(int name_id, const V &def) const;  \
  V get##T(const char *name, const V &def) const;       \
  V get##T(const char *name) const;                     \
  bool set##T##ByIndex(uint32_t idx, const V &v);       \
  int set##T##ByNameId(int name_id, const V &v);        \
  int set##T(const char *name, const V &v);             \
  int add##T(const char *name, const V &v);             \
  int add##T##ByNameId(int name_id, const V &v);
  TARS_BLK_PLAIN_TYPE(Real, float)
  TARS_BLK_PLAIN_TYPE(E3dcolor, E3DCOLOR)
  TARS_BLK_PLAIN_TYPE(Point2, Point2)
  TARS_BLK_PLAIN_TYPE(Point3, Point3)
  TARS_BLK_PLAIN_TYPE(Point4, Point4)
  TARS_BLK_PLAIN_TYPE(IPoint2, IPoint2)
  TARS_BLK_PLAIN_TYPE(IPoint3, IPoint3)
  TARS_BLK_PLAIN_TYPE(IPoint4, IPoint4)
  TARS_BLK_PLAIN_TYPE(Tm, TMatrix)
#undef TARS_BLK_PLAIN_TYPE

  // Name-id readers bound to one storage form, for callers that already know
  // it (paramsArePacked()); they give what the general forms give.
#define TARS_BLK_FORM_READERS(T, V, DEF)                  \
  V get##T##ByNameIdPacked(int name_id, DEF def) const; \
  V get##T##ByNameIdOwned(int name_id, DEF def) const;
  TARS_BLK_FORM_READERS(Int, int, int)
  TARS_BLK_FORM_READERS(Bool, bool, bool)
  TARS_BLK_FORM_READERS(Int64, int64_t, int64_t)
  TARS_BLK_FORM_READERS(Str, const char *, const char *)
  TARS_BLK_FORM_READERS(Real, float, const float &)
  TARS_BLK_FORM_READERS(E3dcolor, E3DCOLOR, const E3DCOLOR &)
  TARS_BLK_FORM_READERS(Tm, TMatrix, const TMatrix &)
#undef TARS_BLK_FORM_READERS

  // Sub-blocks.
  DataBlock *getBlock(uint32_t idx);
  const DataBlock *getBlock(uint32_t idx) const;
  DataBlock *getBlockByName(int name_id, int after = -1);
  const DataBlock *getBlockByName(int name_id, int after = -1) const;
  DataBlock *getBlockByName(const char *name) { return getBlockByName(getNameId(name)); }
  const DataBlock *getBlockByName(const char *name) const { return getBlockByName(getNameId(name)); }
  int findBlock(int name_id, int after = -1) const;
  int findBlockBackward(int name_id, int before) const;
  int blockCountById(int name_id) const;
  DataBlock *addBlock(const char *name);
  DataBlock *addNewBlock(const char *name);
  DataBlock *addNewBlockFrom(const DataBlock *src, const char *name = nullptr);
  bool removeBlockById(uint32_t idx);
  bool removeBlock(const char *name);
  bool swapBlocks(uint32_t a, uint32_t b);
  void changeBlockName(const char *name);

  // Whole blocks.
  void clearData();
  void clearParams();
  void setFrom(const DataBlock *src, const char *file_name = nullptr);
  int appendParamsFrom(const DataBlock *src);
  bool isEqual(const DataBlock &other) const;
  void compact();
  size_t estimateMemory() const;
  void shareNameMapFrom(const DataBlock *other);

  // ---- Text form and loading (ioSys/dataBlockText/) ----
  // Turns an include name into the final one in place; false: not handled.
  class IIncludeFileResolver
  {
  public:
    virtual bool resolveIncludeFile(std::string &inout_fname) = 0;

  protected:
    ~IIncludeFileResolver() = default;
  };
  // Told the name of every file a load opens or includes.
  class IFileNotify
  {
  public:
    virtual void onFileLoaded(const char *fname) = 0;

  protected:
    ~IFileNotify() = default;
  };

  // Parse switches, process-wide, set before loads start.
  static bool parseIncludesAsParams;
  static bool parseOverridesNotApply;
  static bool parseOverridesIgnored;
  static bool parseCommentsAsParams;
  static bool acceptUntypedParams;

  bool load(const char *fname, IFileNotify *fnotify = nullptr);
  bool loadText(const char *text, int len, const char *fname = nullptr, IFileNotify *fnotify = nullptr);
  bool loadFromStream(IGenLoad &crd, const char *fname = nullptr, IFileNotify *fnotify = nullptr, unsigned hint_size = 0);
  // `text` holds the raw text; it is prepared in place and parsed into `blk`.
  static bool loadTextBuffer(DataBlock &blk, std::vector<char> &text, const char *fname, bool robust,
    IFileNotify *fnotify);
  // The loads above with parse flags for their duration: bit 0 robust, bit 1
  // binary only, bit 2 restore the tree's flags afterwards, bit 3 accept
  // untyped params.
  bool loadWithFlags(const char *fname, int flags, IFileNotify *fnotify = nullptr);
  bool loadTextWithFlags(const char *text, int len, int flags, const char *fname = nullptr,
    IFileNotify *fnotify = nullptr);
  bool loadFromStreamWithFlags(IGenLoad &crd, int flags, const char *fname = nullptr, IFileNotify *fnotify = nullptr,
    int hint_size = 0);
  static void setRootIncludeResolver(const char *root);
  static void setIncludeResolver(IIncludeFileResolver *resolver);
  static bool resolveIncludeFile(std::string &inout_fname);

  // A file save replaces the old file only when the whole text is on disk.
  bool saveToTextFile(const char *fname, uint32_t buffer_size = 0) const;
  bool saveToTextFileCompact(const char *fname, uint32_t buffer_size = 0) const;
  bool saveToTextStream(IGenSave &cwr, uint32_t buffer_size = 0) const;
  bool saveToTextStreamCompact(IGenSave &cwr, uint32_t buffer_size = 0) const;
  // False when the line budget cut the output or the stream failed.
  bool printToTextStreamLimited(IGenSave &cwr, int max_out_line_num = -1, int max_level_depth = -1,
    int init_indent = 0, uint32_t buffer_size = 0) const;
  // ---- end of the text form ----

  // Binary dump (helpers and the stream dispatch: tarsBlkBinary.h). Writers
  // give false on a failed write; readers land the dump in the packed form
  // and let short reads throw.
  bool saveBinary(IGenSave &cwr) const;             // label 1
  bool saveBinarySharedParams(IGenSave &cwr) const; // label 6
  bool saveBinaryDump(IGenSave &cwr, const DataBlockRoNameMap *shared_nm, bool shared_params) const;
  bool saveToBinaryFile(const char *fname) const;
  bool loadBinaryDump(IGenLoad &crd, DataBlockRoNameMap *shared_nm, bool shared_params);
  bool loadBinaryWithSharedNameMap(IGenLoad &crd, DataBlockRoNameMap *shared_nm, const ZSTD_DDict_s *dict);
  // Public parse flags: bit 0 robust (ROBUST_LOAD|ROBUST_OPS), bit 1 BINARY_ONLY.
  int getParseFlags() const;
  void setParseFlags(int flags);
  void clearParseFlags(int flags);

  // Pack-bound, compressed and legacy forms (tarsBlkPacked.h). Writers give
  // false on a failed write or a form the label cannot describe.
  bool saveBinaryCompressed(IGenSave &cwr, int chunk_size = 16384) const; // label 2
  bool saveToBinaryFileCompressed(const char *fname, int chunk_size = 16384) const;
  // Label 3, or 4/5 (zstd, 5 with `dict`) when `pack` is set.
  bool saveBinaryWithSharedNameMap(IGenSave &cwr, const DataBlockRoNameMap *shared_nm, const VromfsDump *pack,
    const ZSTD_CDict_s *dict) const;
  bool loadFromBbf3(IGenLoad &crd); // the body after the 12-byte header
  void importRoBlock(const RoBlockNode &node);

private:
  friend struct DataBlockTreeAccess;

  Param *ownedParams() const { return (Param *)data->buf; }
  const Param *paramAt(uint32_t idx) const { return getParamRecords() + idx; }
  bool readPlain(uint32_t idx, int type, void *out) const;
  bool readPlainByNameId(int name_id, int type, void *out) const;
  template <bool Packed>
  const Param *recordsIn() const;
  template <bool Packed>
  int findParamIn(int name_id) const;
  template <bool Packed>
  const void *valueIn(const Param &p) const;
  template <bool Packed>
  bool readPlainByNameIdIn(int name_id, int type, void *out) const;
  template <bool Packed>
  bool int64ByNameIdIn(int name_id, int64_t &out) const;
  template <bool Packed>
  const char *strByNameIdIn(int name_id) const;
  bool readPlainByName(const char *name, int type, void *out) const;
  void readPlainRequired(const char *name, int type, void *out) const;
  bool setPlainByIndex(uint32_t idx, int type, const void *v);
  int setPlainByNameId(int name_id, int type, const void *v);
  int addParam(int name_id, int type, const void *v, bool name_checked);
  int addByName(const char *name, int type, const void *v);
  int setByName(const char *name, int type, const void *v);
  bool canAddParam(int name_id);
  void appendStoredParam(int name_id, int type, const void *v);
  void appendStoredParam(int name_id, int type, const void *v, size_t str_len);
  void ensureData();
  void eraseData(uint32_t at, uint32_t n);
  bool storeAt(uint32_t idx, int type, const void *v);
  bool isAncestorOf(const DataBlock *b) const;
  uint32_t childBytes() const { return blocksArePacked() ? 0 : blocksCount * uint32_t(sizeof(DataBlock *)); }
  void destroyContents();
  void freeOwnedBuffers();
  void destroyChild(DataBlock *b);
  bool childIsPacked(const DataBlock *b) const;
  const char *strText(uint32_t value, bool packed) const;
  bool storeInt64At(uint32_t idx, int64_t v);

  DataBlockShared *shared = nullptr;
  uint32_t nameIdAndFlags = 0;
  uint16_t paramsCount = 0;
  uint16_t blocksCount = 0;
  uint32_t firstBlockId = 0;
  uint32_t paramsOffset = 0;
  OwnedData *data = nullptr;
};

// The parser's switch read by the type-change report: when false, a set that
// changes a param's type (other than int <-> int64) is a type clash.
extern bool allowVarTypeChange;

namespace dblk
{
extern bool fatalOnFileError;
extern bool fatalOnParseError;
extern bool fatalOnTypeClash;
extern bool fatalOnMissingParam;
extern bool fatalOnWrongType;
void enableFatalErrors();
void disableFatalErrors();

// The reports: each decides by the tree's robust flags, then hands its text to
// the thread's pipe, the fatal path or the error log.
void blk_report(bool fatal, const char *text);
void report_missing_param(const DataBlock &blk, const char *param_name, int req_type);
void report_type_clash(const DataBlock &blk, const char *param_name, int new_type, int stored_type, const char *file);
void report_type_clash_by_id(const DataBlock &blk, int name_id, int new_type, int stored_type);
void report_type_change(const DataBlock &blk, int name_id, int new_type, int stored_type);
void report_load_failure(const DataBlock &blk, const char *file_name, const char *message);
void report_read_error(const DataBlock &blk, const char *file_name, const char *message);
void report_wrong_format(const DataBlock &blk, const char *file_name, int found, int expected);
void report_parse_error(const DataBlock &blk, const char *file_name, int line, const char *message, const char *line_text);
void report_invalid_value(const DataBlock &blk, const char *param_name, const char *value_text, int type,
  const char *file_name, int line);
void report_long_string(const DataBlock &blk, const char *param_name, const char *text, const char *file_name, int line);
void report_wrong_type(const DataBlock &blk, int block_name_id, int param_name_id, int queried_type, int stored_type);
void report_refused_param(const DataBlock &blk, const char *why, const char *param_name);
} // namespace dblk
