// Loading blocks from files, streams and text in memory: the text is
// prepared once and parsed in place; the include resolvers live here.
#include "../dataBlock/dataBlockShared.h"
#include "blkParser.h"
#include "blkTextInternal.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZlibIo.h>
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

bool DataBlock::loadFromStream(IGenLoad &crd, const char *fname, IFileNotify *fnotify, unsigned hint_size)
{
  reset();
  if (fname && (!blktext::tree_file_name(*this) || strcmp(fname, blktext::tree_file_name(*this))))
    blktext::set_tree_file_name(*this, fname);
  const char *report_name = fname ? fname : crd.getTargetName();

  char head[12];
  if (crd.tryRead(head, 1) != 1)
    return !has_flag(*this, BINARY_ONLY);
  if (head[0] >= 1 && head[0] <= 6)
  {
    // The binary dump forms are not read by this build.
    clear_valid(*this);
    dblk::report_read_error(*this, report_name, nullptr);
    return false;
  }
  int got = 1;
  while (got < 12)
  {
    int n = crd.tryRead(head + got, 12 - got);
    if (n <= 0)
      break;
    got += n;
  }
  if (got < 12)
  {
    if (has_flag(*this, BINARY_ONLY))
      return false;
    return loadText(head, got, fname, fnotify);
  }
  auto u32_at = [&](int at) {
    return uint32_t(uint8_t(head[at])) | uint32_t(uint8_t(head[at + 1])) << 8 | uint32_t(uint8_t(head[at + 2])) << 16 |
           uint32_t(uint8_t(head[at + 3])) << 24;
  };
  if (!memcmp(head, "blk \0" "1.1", 8))
  {
    dblk::report_read_error(*this, report_name, "obsolete binary BLK: format 1.1");
    return false;
  }
  if (!memcmp(head, "\0\0SB", 4) && !memcmp(head + 8, "\0blk", 4))
  {
    dblk::report_read_error(*this, report_name, "obsolete text BLK in stream");
    return false;
  }
  if (!memcmp(head, "\0BBz", 4))
  {
    uint32_t plain_size = u32_at(4), packed_size = u32_at(8);
    if (plain_size > 0x7FFFFFF0u || packed_size > 0x7FFFFFF0u)
    {
      clear_valid(*this);
      dblk::report_read_error(*this, report_name, nullptr);
      return false;
    }
    // Grown with what actually inflates: the header's size is only a claim.
    std::vector<char> plain;
    {
      ZlibLoadCB zcrd(crd, int(packed_size));
      std::vector<char> piece(TEXT_CHUNK);
      while (plain.size() < plain_size)
      {
        int want = int(std::min<size_t>(piece.size(), plain_size - plain.size()));
        int n = zcrd.tryRead(piece.data(), want);
        if (n <= 0)
          break;
        plain.insert(plain.end(), piece.data(), piece.data() + n);
      }
    }
    if (plain.size() != plain_size)
    {
      clear_valid(*this);
      dblk::report_read_error(*this, report_name, nullptr);
      return false;
    }
    InPlaceMemLoadCB inner(plain.data(), int(plain_size));
    return loadFromStream(inner, fname, fnotify, plain_size);
  }
  if (!memcmp(head, "\0BBF", 4))
  {
    int version = int(uint16_t(uint8_t(head[4]) | uint8_t(head[5]) << 8));
    clear_valid(*this);
    if (version != 3)
      dblk::report_wrong_format(*this, report_name, version, 3);
    else // the versioned binary body is not read by this build
      dblk::report_read_error(*this, report_name, nullptr);
    return false;
  }

  if (has_flag(*this, BINARY_ONLY))
    return false;
  std::vector<char> text;
  text.reserve(size_t(hint_size) + 12);
  bool cut = append_until_zero(text, head, 12);
  std::vector<char> chunk(TEXT_CHUNK);
  while (!cut)
  {
    int n = crd.tryRead(chunk.data(), TEXT_CHUNK);
    if (n <= 0)
      break;
    cut = append_until_zero(text, chunk.data(), n);
    if (n < TEXT_CHUNK)
      break;
  }
  bool ok = loadTextBuffer(*this, text, fname, has_flag(*this, ROBUST_LOAD), fnotify);
  set_valid(*this, ok);
  return ok;
}
