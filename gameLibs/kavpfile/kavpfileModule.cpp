// The module "kavpfile_parse": a value of a bencoded file by key path.
// Nothing is cached; each call loads and frees its own tree.
#include <kavpfile/kavpfileParse.h>

#include <bindNuvelEx/sqglueModule.h>
#include <debug/tarsLog.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqstdStream.h>
#include <osApiWrappers/tarsFileIo.h>

#include <cstring>
#include <string_view>

// Looks up one string or integer in a bencoded file by a slash-separated key path and hands it to
// scripts. The script functions read their two arguments, load the whole file into a tree, let
// kavpfile_find walk it, and push the value, or null when the file, the key or the type does not
// fit. What the lookups return points into the tree, so the tree has to outlive its use.
BencodeTree load_kavpfile(const char *path)
{
  FileHandle fp = file_open(path, DF_READ | DF_QUIET);
  if (!fp)
    return nullptr;
  int size = 0;
  const void *data = file_mmap(fp, &size);
  BencodeTree tree;
  if (data)
  {
    // The nodes hold copies of the text, so the mapping can be released before the tree is used.
    tree = bencode_decode(data, size_t(size));
    file_munmap(data, size);
  }
  file_close(fp);
  return tree;
}

const BencodeNode *kavpfile_find(const BencodeNode *tree, const char *path)
{
  if (!tree || tree->type != BencodeNode::DICTIONARY || !path)
    return nullptr;
  std::string_view rest(path, strnlen(path, kKavpfilePathLimit));
  const BencodeNode *cur = tree;
  while (!rest.empty())
  {
    size_t cut = rest.find('/');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    // Empty parts are skipped, so "/a//b/" walks like "a/b", and an empty path yields the root
    // itself.
    if (part.empty())
      continue;
    if (cur->type != BencodeNode::DICTIONARY)
      return nullptr;
    const BencodeNode *next = nullptr;
    // The first entry of a repeated key wins; an entry whose key did not decode is passed over.
    for (const BencodeNode::Entry &e : cur->dict)
      if (e.key && strcmp(e.key->c_str(), std::string(part).c_str()) == 0)
      {
        next = e.value.get();
        break;
      }
    if (!next)
      return nullptr;
    cur = next;
  }
  return cur;
}

const char *kavpfile_get_str(const BencodeNode *tree, const char *path)
{
  const BencodeNode *n = kavpfile_find(tree, path);
  return n && n->type == BencodeNode::STRING && n->hasText ? n->text.c_str() : nullptr;
}

const int64_t *kavpfile_get_int(const BencodeNode *tree, const char *path)
{
  const BencodeNode *n = kavpfile_find(tree, path);
  return n && n->type == BencodeNode::INTEGER ? &n->integer : nullptr;
}

namespace
{
bool read_args(SQVM *v, const SQChar *&file, const SQChar *&key)
{
  return SQ_SUCCEEDED(sq_getstring(v, 2, &file)) && SQ_SUCCEEDED(sq_getstring(v, 3, &key));
}

SQInteger get_str(SQVM *v)
{
  const SQChar *file = nullptr, *key = nullptr;
  if (!read_args(v, file, key))
    return SQ_ERROR;
  // The local tree lives until the function returns, so the text is still there when sq_pushstring
  // copies it.
  BencodeTree tree = load_kavpfile(file);
  if (const char *text = kavpfile_get_str(tree.get(), key))
    sq_pushstring(v, text, -1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger get_int(SQVM *v)
{
  const SQChar *file = nullptr, *key = nullptr;
  if (!read_args(v, file, key))
    return SQ_ERROR;
  BencodeTree tree = load_kavpfile(file);
  if (const int64_t *n = kavpfile_get_int(tree.get(), key))
    sq_pushinteger(v, *n);
  else
    sq_pushnull(v);
  return 1;
}

const SQDeclaredFunction kFunctions[] = {
  {get_str, "getStr(kavpfilename: string, key: string): string", nullptr},
  {get_int, "getInt(kavpfilename: string, key: string): int", nullptr},
};
} // namespace

namespace bindnuvel
{
void bind_kavpfile_parse(SqModules *modules)
{
  add_declared_module(modules, "kavpfile_parse", kFunctions);
}
} // namespace bindnuvel
