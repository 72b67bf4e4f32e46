// Loading blocks from files, streams and text in memory: the text is
// prepared once and parsed in place; the include resolvers live here.
#include "../dataBlock/dataBlockShared.h"
#include "blkParser.h"
#include "blkTextInternal.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsBlkBinary.h>
#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsMemStreams.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsFilePath.h>

#include <algorithm>
#include <cstring>

bool DataBlock::parseIncludesAsParams = false;
bool DataBlock::parseOverridesNotApply = false;
bool DataBlock::parseOverridesIgnored = false;
bool DataBlock::parseCommentsAsParams = false;
bool DataBlock::acceptUntypedParams = false;

namespace
{
// "#name" becomes "<root>/name"; "%mount/..." names stay for the file layer.
class GenericRootIncludeFileResolver final : public DataBlock::IIncludeFileResolver
{
public:
  bool resolveIncludeFile(std::string &fname) override
  {
    if (fname.empty())
      return false;
    if (fname[0] == '%')
      return true;
    if (fname[0] != '#')
      return false;
    fname = root + "/" + fname.substr(1);
    return true;
  }
  std::string root;
};

GenericRootIncludeFileResolver root_resolver;
DataBlock::IIncludeFileResolver *include_resolver = nullptr;

constexpr int TEXT_CHUNK = 16384;

void clear_valid(DataBlock &blk) { blk.setFlags(blk.getFlags() & ~DataBlock::VALID); }
void set_valid(DataBlock &blk, bool ok)
{
  blk.setFlags(ok ? blk.getFlags() | DataBlock::VALID : blk.getFlags() & ~DataBlock::VALID);
}
bool has_flag(const DataBlock &blk, uint32_t f) { return (blk.getFlags() & f) != 0; }

// Text collected from a stream: cut at its first zero byte.
bool append_until_zero(std::vector<char> &text, const char *p, int n)
{
  const void *z = memchr(p, 0, size_t(n));
  int keep = z ? int((const char *)z - p) : n;
  text.insert(text.end(), p, p + keep);
  return z != nullptr;
}
} // namespace

namespace blktext
{
void set_tree_file_name(DataBlock &blk, const char *name)
{
  DataBlockShared *s = blk.getShared();
  if (!s || s->fileName == name)
    return;
  char *copy = nullptr;
  if (name && *name)
  {
    size_t n = strlen(name);
    copy = (char *)tars_malloc(n + 1);
    memcpy(copy, name, n + 1);
  }
  tars_free(s->fileName);
  s->fileName = copy;
}

const char *tree_file_name(const DataBlock &blk) { return blk.getShared() ? blk.getShared()->fileName : nullptr; }

DataBlock::IIncludeFileResolver *installed_include_resolver() { return include_resolver; }
} // namespace blktext

void DataBlock::setRootIncludeResolver(const char *root)
{
  root_resolver.root = root && *root ? root : ".";
  include_resolver = &root_resolver;
}

void DataBlock::setIncludeResolver(IIncludeFileResolver *resolver) { include_resolver = resolver; }

bool DataBlock::resolveIncludeFile(std::string &fname)
{
  return include_resolver && include_resolver->resolveIncludeFile(fname);
}

bool DataBlock::loadTextBuffer(DataBlock &blk, std::vector<char> &text, const char *fname, bool robust,
  IFileNotify *fnotify)
{
  // Cut at the first zero, end with a line break and the two zeros the
  // parser stops at; a byte order mark becomes blanks.
  if (const void *z = memchr(text.data(), 0, text.size()))
    text.resize(size_t((const char *)z - text.data()));
  if (text.size() >= 3 && !memcmp(text.data(), "\xEF\xBB\xBF", 3))
    memset(text.data(), ' ', 3);
  text.push_back('\n');
  text.push_back('\0');
  text.push_back('\0');
  blktext::DataBlockParser parser(text, fname, robust, fnotify);
  return parser.parse(blk, true);
}

bool DataBlock::loadText(const char *text, int len, const char *fname, IFileNotify *fnotify)
{
  if (has_flag(*this, BINARY_ONLY))
    return false;
  if (len >= 3 && !memcmp(text, "\xEF\xBB\xBF", 3))
    text += 3, len -= 3;
  // A patch edits what the block holds: it is neither reset nor renamed.
  const bool patch = fname && !strcmp(fname, ".patch");
  if (len <= 0)
  {
    if (!patch)
      reset();
    set_valid(*this, true);
    return true;
  }
  std::vector<char> buf;
  buf.reserve(size_t(len) + 3 < 16 ? 16 : size_t(len) + 3);
  buf.assign(text, text + len);
  if (!patch)
  {
    reset();
    if (fname)
      blktext::set_tree_file_name(*this, fname);
  }
  bool ok = loadTextBuffer(*this, buf, fname, has_flag(*this, ROBUST_LOAD), fnotify);
  set_valid(*this, ok);
  return ok;
}

// Delegating, so a load that throws still destroys the built part.
DataBlock::DataBlock(const char *fname) : DataBlock() { load(fname); }

bool DataBlock::load(const char *fname, IFileNotify *fnotify)
{
  reset();
  if (!fname || !*fname)
  {
    clear_valid(*this);
    dblk::report_load_failure(*this, fname, "invalid BLK filename");
    return false;
  }
  std::string used = fname, with_ext;
  FullFileLoadCB crd;
  bool opened = crd.open(fname, DF_READ | DF_QUIET);
  if (!opened && !get_file_ext(fname))
  {
    with_ext = used + ".blk";
    if ((opened = crd.open(with_ext.c_str(), DF_READ | DF_QUIET)))
      used = with_ext;
  }
  const bool robust = has_flag(*this, ROBUST_LOAD);
  if (!opened)
  {
    if (!robust)
      logwarn("BLK: failed to open file \"%s\" (%s)", fname, with_ext.c_str());
    clear_valid(*this);
    if (!robust && file_missing_hook && dblk::fatalOnFileError)
      file_missing_hook(fname);
    dblk::report_load_failure(*this, fname, "BLK not found");
    return false;
  }
  if (isTopMost())
    blktext::set_tree_file_name(*this, used.c_str());
  int64_t len = crd.getTargetDataSize();
  if (len < 0)
  {
    clear_valid(*this);
    dblk::report_read_error(*this, used.c_str(), nullptr);
    return false;
  }
  if (fnotify)
    fnotify->onFileLoaded(used.c_str());
  if (len == 0)
  {
    set_valid(*this, true);
    return true;
  }
  return loadFromStream(crd, used.c_str(), fnotify, unsigned(len));
}

namespace
{
struct StreamLoadCtx
{
  const char *fname;
  DataBlock::IFileNotify *fnotify;
};

// A wrapper's content (zlib) is a whole stream again, in any form.
bool reload_stream(void *ctx, DataBlock &blk, IGenLoad &crd, int size_hint)
{
  auto *c = static_cast<StreamLoadCtx *>(ctx);
  return blk.loadFromStream(crd, c->fname, c->fnotify, size_hint > 0 ? unsigned(size_hint) : 0u);
}

// The text after the first bytes: chunks until a short one or a zero byte.
void read_rest_of_text(IGenLoad &crd, std::vector<char> &text)
{
  std::vector<char> chunk(TEXT_CHUNK);
  for (;;)
  {
    int n = crd.tryRead(chunk.data(), TEXT_CHUNK);
    if (n <= 0 || append_until_zero(text, chunk.data(), n) || n < TEXT_CHUNK)
      return;
  }
}
} // namespace

// The binary side settles every non-text form (and the empty stream, and
// BINARY_ONLY); what reaches the text part here has already been reset and
// named, and its first bytes are in `head`.
bool DataBlock::loadFromStream(IGenLoad &crd, const char *fname, IFileNotify *fnotify, unsigned hint_size)
{
  StreamLoadCtx ctx{fname, fnotify};
  BlkStreamHead head;
  bool result = false;
  if (datablock_load_binary_from_stream(*this, crd, fname, head, result, reload_stream, &ctx))
    return result;
  if (head.ended)
    return loadText((const char *)head.bytes, head.size, fname, fnotify);

  std::vector<char> text;
  // The hint is only a guess at the size: never reserve beyond what the
  // parser would accept anyway.
  text.reserve(std::min<size_t>(hint_size, blktext::MAX_TEXT_BYTES) + 12);
  try
  {
    if (!append_until_zero(text, (const char *)head.bytes, head.size))
      read_rest_of_text(crd, text);
  }
  catch (const IGenLoad::LoadException &)
  {
    clear_valid(*this);
    dblk::report_read_error(*this, fname ? fname : crd.getTargetName(), nullptr);
    return false;
  }
  bool ok = loadTextBuffer(*this, text, fname, has_flag(*this, ROBUST_LOAD), fnotify);
  set_valid(*this, ok);
  return ok;
}

bool DataBlock::loadWithFlags(const char *fname, int flags, IFileNotify *fnotify)
{
  return datablock_load_with_flags(*this, flags, acceptUntypedParams, [&] { return load(fname, fnotify); });
}

bool DataBlock::loadTextWithFlags(const char *text, int len, int flags, const char *fname, IFileNotify *fnotify)
{
  return datablock_load_with_flags(*this, flags, acceptUntypedParams, [&] { return loadText(text, len, fname, fnotify); });
}

bool DataBlock::loadFromStreamWithFlags(IGenLoad &crd, int flags, const char *fname, IFileNotify *fnotify,
  int hint_size)
{
  return datablock_load_with_flags(*this, flags, acceptUntypedParams,
    [&] { return loadFromStream(crd, fname, fnotify, hint_size > 0 ? unsigned(hint_size) : 0u); });
}
