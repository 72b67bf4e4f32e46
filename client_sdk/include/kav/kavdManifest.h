#pragma once
// The package manifest (".kavp"): a bencoded torrent metainfo file with a
// "kavp" dictionary naming the project, its version and folder, and giving
// per-file hashes, tags, packs and zip sections. KavpManifest is the parsed
// record every downloader action works from; KavpFile one file of it.
//
// Manifests come from outside: every file path and zip entry path is checked
// to stay inside the game folder (no absolute path, no "..", no NUL byte), and
// a path that does not fails the whole parse.
#include <kav/kavPath.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Byte-wise comparison of the ASCII lower-case forms; on a common prefix the
// shorter text sorts first. Identity of tag and pack names.
struct KavdNoCaseLess
{
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using KavdNoCaseSet = std::set<std::string, KavdNoCaseLess>;

// Zip-section kinds of KavpFile::kind.
enum : int32_t
{
  KAVD_KIND_PLAIN = 0,
  KAVD_KIND_BIN = 1,
  KAVD_KIND_EXE = 2,
  KAVD_KIND_SIGN = 3,
  KAVD_KIND_APP = 4,
};

// KavpFile::status values the downloader actions set.
enum : int32_t
{
  KAVD_STATUS_UNCHECKED = 0,
  KAVD_STATUS_OK = 1,
  KAVD_STATUS_NOT_WANTED = 2,
  KAVD_STATUS_BROKEN = 3,
};

// kavd_parse_kavp flags.
enum : uint32_t
{
  KAVD_KEEP_PIECES = 1,
  KAVD_KEEP_SECTIONS = 2,
};

struct KavpFile
{
  KavPath path;
  int64_t size = 0;
  int64_t mtime = 0;
  // Format 1: the "hash" text as given; format 2: 40 lower-case hex digits.
  std::string hash;
  KavdNoCaseSet tags;
  uint8_t isZipSection = 0;
  uint8_t inPack = 0;
  uint8_t ignorable = 0;
  int64_t unpackedSize = 0;
  std::vector<KavPath> zipPaths;
  int32_t kind = KAVD_KIND_PLAIN;
  int32_t status = KAVD_STATUS_UNCHECKED;
  // 0 not decided, 1 no, 2 yes.
  uint32_t additionalDownload = 0;

  bool hasAnyTag(const KavdNoCaseSet &tagSet) const;
};

struct KavpManifest
{
  std::string project;
  std::string version;
  std::string name;
  // Pack names with the spelling of their first appearance.
  KavdNoCaseSet packs;
  int32_t pieceLength = 0;
  uint8_t hasPadFiles = 0;
  std::vector<KavpFile> files;
  // Tag -> indexes into `files`, one per matching pattern.
  std::map<std::string, std::vector<uint64_t>, KavdNoCaseLess> tagFiles;
  std::vector<uint8_t> infoHash;
  std::vector<uint8_t> pieces;
  // Top-level byte strings other than the torrent and package keys.
  std::map<std::string, std::vector<uint8_t>> sections;
  KavPath folder;

  void clear();
};

// Reads the file and parses it; an unreadable file leaves the record as it
// was ("Couldn't load file %s").
bool kavd_load_kavp(const KavPath &path, KavpManifest &manifest, uint32_t flags);
// Empties the record, then fills it; on failure it is left empty and the
// reason is the one log line.
bool kavd_parse_kavp(const std::vector<uint8_t> &bytes, KavpManifest &manifest, uint32_t flags);

// "pack_" + name.
std::string kavd_pack_tag(std::string_view name);
// The text after a "pack_" prefix (any letter case) of a tag of at least six
// characters, else null.
const char *kavd_pack_name(const char *tag);
// One of the platform names the system knows (exact).
bool kavd_is_known_platform(std::string_view text);

// Extra platform keys whose "exe" and "bin" lists count as well (a set: a name
// added twice is kept once). Process-wide;
// it must not change while a manifest is parsed.
void kavd_add_executable_platform(std::string_view platform);
const std::vector<std::string> &kavd_executable_platforms();

