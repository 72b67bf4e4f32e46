// The .kavp parser: bencoded manifest bytes to KavpManifest and KavpFile, with pack tags and platform helpers.
// Manifests come from outside: every count and length is checked against the input before use.
#include <kav/kavBencode.h>
#include <kav/kavEncoding.h>
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavSync.h>
#include <kav/kavdFiles.h>
#include <kav/kavdManifest.h>

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::string_view PACK_PREFIX = "pack_";

// Folds ASCII letters only, so results don't depend on the locale and other bytes compare as they
// are.
unsigned char lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool equal_no_case(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i]))
      return false;
  return true;
}

// A static inside the function exists from the first call on, whatever the order in which other
// globals are initialised.
std::vector<std::string> &executable_platforms()
{
  static std::vector<std::string> list;
  return list;
}

// Patterns of the manifest's tags on this platform, each with the tags it
// gives, so that every file is matched once per distinct pattern.
using PatternTags = std::map<KavPath, KavdNoCaseSet>;

void add_patterns(PatternTags &patterns, const KavParserVal &list, const std::string &tag)
{
  for (const KavParserVal &item : list.getArray())
    patterns[KavPath(item.toString())].insert(tag);
}

void collect_patterns(const KavParserVal &tags, PatternTags &patterns, KavpManifest &manifest)
{
  for (const auto &[tag, platforms] : tags.getDict())
  {
    // The "mac" list replaces the general one under the empty key; the two are not merged. With
    // neither present, the tag gives no patterns here.
    const char *key = platforms.hasKey("mac") ? "mac" : platforms.hasKey("") ? "" : nullptr;
    if (key)
    {
      const char *pack = kavd_pack_name(tag.c_str());
      for (const KavParserVal &item : platforms.find(key).getArray())
      {
        // Tags that share a pattern gather under one key. A pack is recorded only when its tag has
        // at least one pattern in the chosen list.
        patterns[KavPath(item.toString())].insert(tag);
        if (pack)
          manifest.packs.insert(pack);
      }
    }
    // Executables of the added platforms come on top of the list chosen above, even when that list
    // is absent.
    if (tag == "exe" || tag == "bin")
      for (const std::string &platform : executable_platforms())
        add_patterns(patterns, platforms.find(platform), tag);
  }
}

// The zip-section kind, pack membership and ignorable mark of the file's tags.
void apply_reserved_tags(KavpFile &file)
{
  static const struct
  {
    const char *tag;
    int32_t kind;
  } kinds[] = {{"bin", KAVD_KIND_BIN}, {"exe", KAVD_KIND_EXE}, {"sign", KAVD_KIND_SIGN}, {"app", KAVD_KIND_APP}};
  // Set order is case-insensitive, so the kind that sorts last wins.
  for (const std::string &tag : file.tags)
  {
    // A file tagged both "bin" and "exe" meets "bin" first and "exe" second, so its kind ends as
    // KAVD_KIND_EXE.
    for (const auto &k : kinds)
      if (equal_no_case(tag, k.tag))
      {
        file.isZipSection = 1;
        file.kind = k.kind;
      }
    if (kavd_pack_name(tag.c_str()))
      file.inPack = 1;
    if (equal_no_case(tag, "ignorable"))
      file.ignorable = 1;
  }
}

// A path from the manifest must name something inside the game folder.
bool path_stays_inside(const std::string &path, size_t index)
{
  // The empty root makes this a pure check of the relative path; the joined result is dropped.
  KavPath joined;
  if (kavd_join_inside(KavPath(), path, joined))
    return true;
  kav_log_printf("Unsafe path %s for file #%zu", path.c_str(), index);
  return false;
}

// Fills the file list of a manifest in one of two layouts. It keeps a reference, so the manifest
// must outlive it. After a false result the manifest is partly filled, and kavd_parse_kavp clears
// it.
class ManifestReader
{
public:
  // The budget starts at the manifest's size in bytes: 1000 bytes of input allow at most 1000 tag
  // matches over all files.
  ManifestReader(const std::vector<uint8_t> &bytes, KavpManifest &m) : manifest(m), matchBudget(bytes.size()) {}

  bool readFormat1(const KavParserVal &kavp);
  bool readFormat2(const KavParserVal &root, const KavParserVal &kavp);

private:
  bool readFormat2File(const KavParserVal &entry, size_t index, const PatternTags &patterns);

  KavpManifest &manifest;
  // Every pattern match adds an index to tagFiles; a manifest of many
  // patterns that all match many files must not grow it beyond its own size.
  size_t matchBudget;
};

// The older layout lists path, hash text and size directly and gives files no tags. Unlike
// readFormat2 it refuses an empty list.
bool ManifestReader::readFormat1(const KavParserVal &kavp)
{
  const auto &entries = kavp.find("files").getArray();
  if (entries.empty())
  {
    kav_log_printf("No files node found");
    return false;
  }
  manifest.files.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
  {
    const KavParserVal &entry = entries[i];
    KavpFile file;
    const std::string path = entry.find("path").toString();
    if (path.empty())
    {
      kav_log_printf("No file name found for file #%zu", i);
      return false;
    }
    if (!path_stays_inside(path, i))
      return false;
    file.path = KavPath(path);
    file.hash = entry.find("hash").toString();
    if (file.hash.empty())
    {
      kav_log_printf("No hash found for file #%zu %s", i, file.path.c_str());
      return false;
    }
    file.size = entry.find("size").asInt();
    if (file.size <= 0)
    {
      kav_log_printf("No file size found for file #%zu %s", i, file.path.c_str());
      return false;
    }
    manifest.files.push_back(std::move(file));
  }
  return true;
}

bool ManifestReader::readFormat2(const KavParserVal &root, const KavParserVal &kavp)
{
  PatternTags patterns;
  // Collected before the loop because each file is matched against the patterns as it is read.
  collect_patterns(kavp.find("tags"), patterns, manifest);

  manifest.hasPadFiles = 0;
  const auto &entries = root.find("info").find("files").getArray();
  // Only a starting capacity, as pad entries are dropped; the vector grows when more than half are
  // kept.
  manifest.files.reserve(entries.size() / 2);
  for (size_t i = 0; i < entries.size(); ++i)
    if (!readFormat2File(entries[i], i, patterns))
      return false;
  return true;
}

bool ManifestReader::readFormat2File(const KavParserVal &entry, size_t index, const PatternTags &patterns)
{
  const auto &attr = entry.find("attr").getString();
  // A "p" attribute marks padding between files. Such an entry is noted and skipped before its
  // path or hash is looked at, and reading goes on.
  if (std::find(attr.begin(), attr.end(), uint8_t('p')) != attr.end())
  {
    manifest.hasPadFiles = 1;
    return true;
  }

  const auto &components = entry.find("path").getArray();
  std::string path;
  for (const KavParserVal &component : components)
  {
    if (!path.empty())
      path += '/';
    path += component.toString();
  }
  if (path.empty())
  {
    kav_log_printf("No file name found for file #%zu", index);
    return false;
  }
  // Checked on the joined path, so a ".." given as a component of its own is caught as well.
  if (!path_stays_inside(path, index))
    return false;

  KavpFile file;
  file.path = KavPath(path);
  // The place this file takes at the push_back below. Pad entries count in `index` but not here:
  // for file, pad, file the last one has index 2 and fileIndex 1.
  const uint64_t fileIndex = manifest.files.size();
  for (const auto &[pattern, tags] : patterns)
  {
    // The name alone is tried only for files inside a folder; for a file at the top the whole path
    // already is the name.
    if (!file.path.matches(pattern) && !(components.size() >= 2 && file.path.fileNameMatches(pattern.str())))
      continue;
    // Compared before subtracting, since the unsigned budget would otherwise wrap round to a huge
    // value.
    if (tags.size() > matchBudget)
    {
      kav_log_printf("Too many tag matches at file #%zu %s", index, file.path.c_str());
      return false;
    }
    matchBudget -= tags.size();
    for (const std::string &tag : tags)
    {
      file.tags.insert(tag);
      // Two patterns of one tag that both match add the index twice here, while file.tags keeps
      // the tag once.
      manifest.tagFiles[tag].push_back(fileIndex);
    }
  }
  // Needs the complete tag set from the loop above, and must run before isZipSection is read
  // below.
  apply_reserved_tags(file);

  const auto &sha1 = entry.find("sha1").getString();
  // A raw SHA-1 digest is 20 bytes; it is stored as 40 hex digits.
  if (sha1.size() != 20)
  {
    kav_log_printf("Wrong hash entry size %zu for file #%zu %s", sha1.size(), index, file.path.c_str());
    return false;
  }
  file.hash = kavd_hex_of(sha1);

  file.size = entry.find("length").asInt();
  if (file.size <= 0)
  {
    kav_log_printf("No file size found for file #%zu %s", index, file.path.c_str());
    return false;
  }
  file.mtime = entry.find("mtime").asInt();

  if (file.isZipSection)
  {
    file.unpackedSize = entry.find("zip").asInt();
    for (const KavParserVal &item : entry.find("zipp").getArray())
    {
      std::string zipPath = item.toString();
      if (zipPath.empty())
        continue;
      // Paths inside the archive pass the same check as the file itself, and one bad path refuses
      // the whole manifest.
      if (!path_stays_inside(zipPath, index))
        return false;
      file.zipPaths.emplace_back(zipPath);
    }
  }
  // Reached only when every check passed. Before this, tagFiles may already name an index with no
  // file behind it, which is why a failed parse must clear the manifest.
  manifest.files.push_back(std::move(file));
  return true;
}

// Keys that are left out of the extra sections kept under KAVD_KEEP_SECTIONS.
bool is_torrent_key(const std::string &key)
{
  return key == "kavp" || key == "info" || key == "created by" || key == "creation date";
}

bool parse_into(const std::vector<uint8_t> &bytes, KavpManifest &manifest, uint32_t flags)
{
  KavBencode reader;
  if (!reader.parseWithInfoHash(bytes, manifest.infoHash))
    return false;
  const KavParserVal &root = reader.value();
  const KavParserVal &info = root.find("info");
  const KavParserVal &kavp = root.find("kavp");

  manifest.name = info.find("name").toString();
  // The casts keep the low 32 bits: a value of 4294967297 would be stored as 1.
  manifest.pieceLength = int32_t(uint32_t(uint64_t(info.find("piece length").asInt())));
  if (flags & KAVD_KEEP_PIECES)
    manifest.pieces = info.find("pieces").getString();
  if (flags & KAVD_KEEP_SECTIONS)
    for (const auto &[key, value] : root.getDict())
      if (!is_torrent_key(key))
        manifest.sections[key] = value.getString();

  manifest.project = kavp.find("project").toString();
  manifest.version = kavp.find("version").toString();
  manifest.folder = KavPath(kavp.find("folder").toString());

  ManifestReader files(bytes, manifest);
  // Without "kavp_version", or with a value of 1 or less, the manifest is read as format 1.
  const bool format2 =
    kavp.hasKey("kavp_version") && int32_t(uint32_t(uint64_t(kavp.find("kavp_version").asInt()))) > 1;
  return format2 ? files.readFormat2(root, kavp) : files.readFormat1(kavp);
}
} // namespace

// Names that differ only in ASCII case are equal, and a prefix sorts before the longer name. Bytes
// compare as unsigned, so those above 127 come after ASCII.
bool KavdNoCaseLess::operator()(std::string_view a, std::string_view b) const
{
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
  {
    const unsigned char x = lower_ascii(a[i]), y = lower_ascii(b[i]);
    if (x != y)
      return x < y;
  }
  return a.size() < b.size();
}

bool KavpFile::hasAnyTag(const KavdNoCaseSet &tagSet) const
{
  for (const std::string &tag : tagSet)
    if (tags.count(tag))
      return true;
  return false;
}

void KavpManifest::clear() { *this = KavpManifest(); }

bool kavd_parse_kavp(const std::vector<uint8_t> &bytes, KavpManifest &manifest, uint32_t flags)
{
  const uint32_t start = kav_monotonic_ms();
  // Cleared at the start and again on failure, so the caller gets either a complete manifest or an
  // empty one.
  manifest.clear();
  if (!parse_into(bytes, manifest, flags))
  {
    manifest.clear();
    return false;
  }
  // Unsigned subtraction stays right when the millisecond counter wraps. 1234 ms is logged as
  // "1.234".
  const uint32_t elapsed = kav_monotonic_ms() - start;
  kav_log_printf(".kavp parsed for %u.%03u seconds", elapsed / 1000, elapsed % 1000);
  return true;
}

bool kavd_load_kavp(const KavPath &path, KavpManifest &manifest, uint32_t flags)
{
  std::vector<uint8_t> bytes;
  // A file that can't be read returns before the parser runs, so `manifest` keeps its former
  // contents.
  if (!kav_read_file(path, bytes))
  {
    kav_log_printf("Couldn't load file %s", path.c_str());
    return false;
  }
  kav_log_printf("Parsing %s...", path.c_str());
  return kavd_parse_kavp(bytes, manifest, flags);
}

std::string kavd_pack_tag(std::string_view name)
{
  std::string tag(PACK_PREFIX);
  tag += name;
  return tag;
}

// The result points into `tag` and lives only as long as it does. "PACK_maps" gives "maps";
// "pack_" with no name after it gives null.
const char *kavd_pack_name(const char *tag)
{
  if (!tag || strlen(tag) <= PACK_PREFIX.size())
    return nullptr;
  return equal_no_case(std::string_view(tag, PACK_PREFIX.size()), PACK_PREFIX) ? tag + PACK_PREFIX.size() : nullptr;
}

// An exact comparison: "mac" is known, "Mac" is not.
bool kavd_is_known_platform(std::string_view text)
{
  static const char *const known[] = {
    "pc", "win64", "mac", "linux", "android", "ps4", "ps5", "xbone", "scarlett", "nswitch", "ios"};
  for (const char *name : known)
    if (text == name)
      return true;
  return false;
}

// The list is read while a manifest is parsed, so an addition affects later parses only.
void kavd_add_executable_platform(std::string_view platform)
{
  // A set of names: adding one twice keeps one entry.
  std::vector<std::string> &list = executable_platforms();
  if (std::find(list.begin(), list.end(), platform) == list.end())
    list.emplace_back(platform);
}

// Refers to the live list, so later additions show through it.
const std::vector<std::string> &kavd_executable_platforms() { return executable_platforms(); }
