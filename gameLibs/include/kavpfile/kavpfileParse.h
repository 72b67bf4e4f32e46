#pragma once
// Single values out of a bencoded file (in practice a package manifest,
// ".kavp") by a "/"-separated path of dictionary keys, for scripts that
// have no package downloader. Its own small bencode reader: every lookup
// loads, decodes, looks up and frees again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class SqModules;

struct BencodeNode
{
  enum Type
  {
    STRING,
    INTEGER,
    LIST,
    DICTIONARY
  };
  Type type = STRING;
  // STRING: the text; false when its length did not read correctly.
  bool hasText = false;
  std::string text;
  int64_t integer = 0;
  std::vector<std::unique_ptr<BencodeNode>> list;
  // DICTIONARY, in the file's order; a key that failed to decode is null
  // and never matches.
  struct Entry
  {
    std::unique_ptr<std::string> key;
    std::unique_ptr<BencodeNode> value;
  };
  std::vector<Entry> dict;
};
using BencodeTree = std::unique_ptr<BencodeNode>;

// Nesting at which a list or dictionary is treated as a malformed element.
constexpr int kBencodeDepthLimit = 64;
// Characters of a key path that are looked at.
constexpr size_t kKavpfilePathLimit = 511;

// The tree of the bytes, or null when the first element fails. A malformed
// element inside a list or dictionary ends it there.
BencodeTree bencode_decode(const void *data, size_t len);
// The file mapped and decoded; null when it cannot be read or decoded.
BencodeTree load_kavpfile(const char *path);

// The node at the key path (empty parts skipped; no parts: the root), or
// null. The root must be a dictionary.
const BencodeNode *kavpfile_find(const BencodeNode *tree, const char *path);
// The text up to its first zero byte when the node is a string; null otherwise.
const char *kavpfile_get_str(const BencodeNode *tree, const char *path);
const int64_t *kavpfile_get_int(const BencodeNode *tree, const char *path);

namespace bindnuvel
{
// Registers the module "kavpfile_parse" (getStr, getInt) in the manager's VM.
void bind_kavpfile_parse(SqModules *modules);
} // namespace bindnuvel
