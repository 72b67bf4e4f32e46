// Include statements: the name is resolved, the file is read into the
// parser's own buffer at the statement's place and parsing goes on there.
// A zero byte left behind the inserted text marks where it ends.
#include "blkParser.h"

#include "blkTextInternal.h"
#include "blkValueSyntax.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsBlkBinary.h>
#include <ioSys/tarsMemStreams.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>

#include <cstring>

namespace blktext
{
namespace
{
// A reader over bytes of the parser's buffer that still knows the file they
// came from, so that a binary include finds the pack it lies in.
class VromfsInPlaceMemLoadCB : public InPlaceMemLoadCB
{
public:
  VromfsInPlaceMemLoadCB(const void *data, int size, FileHandle fh) : InPlaceMemLoadCB(data, size), handle(fh) {}
  VromfsDump *getTargetVromfs() override { return file_get_vromfs_dump(handle); }

private:
  // Borrowed: includeFile closes the handle, and only after the stream is gone.
  FileHandle handle;
};

std::string simplified(const std::string &name)
{
  std::string s = name;
  simplify_path(s.data());
  // simplify_path works on the characters in place and may end the text earlier, so the length is
  // taken again.
  s.resize(strlen(s.c_str()));
  return s;
}
} // namespace

// A resolver that returns true has the last word. Otherwise names starting with '%', '/' or a
// backslash stay, ":/a.blk" becomes "a.blk", and others are taken from the including file's
// directory: "sub.blk" in "dir/main.blk" becomes "dir/sub.blk".
void DataBlockParser::resolveInclude(std::string &name) const
{
  if (DataBlock::IIncludeFileResolver *r = installed_include_resolver())
    if (r->resolveIncludeFile(name))
      return;
  if (name.empty() || name[0] == '%' || name[0] == '/' || name[0] == '\\')
    return;
  const char *cur_file = curFileName();
  if (!*cur_file)
    return;
  if (name.size() >= 3 && name[0] == ':' && name[1] == '/')
  {
    name.erase(0, 2);
    return;
  }
  const char *sep = nullptr;
  for (const char *p = cur_file; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':')
      sep = p;
  if (sep)
    name.insert(0, cur_file, size_t(sep - cur_file + 1));
}

bool DataBlockParser::includeFile(DataBlock &blk, const char *stmt_start)
{
  TokenBuffer value;
  if (!readValue(value))
    return false;
  // In this mode the statement is kept as a string parameter, and no file is resolved or opened.
  if (DataBlock::parseIncludesAsParams)
  {
    if (DataBlock::parseCommentsAsParams)
      flushCommentsAsParams(blk);
    if (!addValue(blk, "@include", DataBlock::TYPE_STRING, value))
      return false;
    newlineSeen = false;
    commentTarget = 0;
    return true;
  }

  // Copied before the stacks change, so that later failures name the including file and not the
  // included one.
  const std::string including_file = curFileName();
  const int including_line = line;
  std::string fname = value.str();
  resolveInclude(fname);
  if (fileObserver)
    fileObserver->onFileLoaded(fname.c_str());

  if (int(fileNameStack.size()) > MAX_INCLUDE_DEPTH)
    return failAt("includes nested deeper than 32 levels");
  // Counts all includes of the text and isn't lowered when a file ends. Depth alone is no bound:
  // ten levels of files with two includes each already make 2046.
  if (++includesDone > MAX_INCLUDES)
    return failAt("more than 1024 includes in one text");
  const std::string key = simplified(fname);
  // Only files still on the stack are compared, so a file may be included again once it has been
  // left.
  for (const std::string &open_name : fileNameStack)
    if (simplified(open_name) == key)
      return failAt(("recursive include of '" + fname + "'").c_str());

  // Pushed before opening, so each failure up to the splice must pop it again.
  fileNameStack.push_back(fname);
  FileHandle fh = file_open(fname.c_str(), DF_READ | (robust ? DF_QUIET : 0));
  if (!fh)
  {
    fileNameStack.pop_back();
    return failWith(("can't open include file '" + fname + "'").c_str(), including_file.c_str(), including_line, " ");
  }
  int len = file_length(fh);
  if (len < 0)
  {
    file_close(fh);
    fileNameStack.pop_back();
    return failWith(("error loading include file '" + fname + "'").c_str(), including_file.c_str(), including_line,
      " ");
  }
  // Checked before the buffer grows: 60 MB of text with a 5 MB include is refused unread.
  if (text.size() + size_t(len) > MAX_TEXT_BYTES)
  {
    file_close(fh);
    fileNameStack.pop_back();
    return failWith(("text with include file '" + fname + "' exceeds 64 MB").c_str(), including_file.c_str(),
      including_line, " ");
  }
  lineStack.push_back(line);
  line = 1;
  // The handle must stay open during this call, which reads the file and may ask for its pack.
  bool ok = spliceInclude(stmt_start, fname, fh, len);
  file_close(fh);
  if (ok && DataBlock::parseCommentsAsParams)
    commentTarget = -1;
  return ok;
}

bool DataBlockParser::spliceInclude(const char *stmt_start, const std::string &fname, FileHandle fh, int len)
{
  // Offsets, not pointers, because the edits below may move the buffer.
  size_t at = size_t(stmt_start - textStart);
  size_t end = size_t(cur - textStart);
  // The statement goes; its last byte stays behind as the end marker.
  text.erase(text.begin() + ptrdiff_t(at), text.begin() + ptrdiff_t(end - 1));
  text[at] = 0;
  // Room for the file and a line break, in front of the marker. With at = 10 and len = 5 the file
  // fills 10 to 14, the break 15 and 16, and the marker is at 17.
  text.insert(text.begin() + ptrdiff_t(at), size_t(len) + 2, '\0');
  // The old pointers are stale after the edits, and the error path below may use them.
  rebase(at);
  int got = 0;
  // One read may return fewer bytes than asked for.
  while (got < len)
  {
    int n = file_read(fh, text.data() + at + got, len - got);
    if (n <= 0)
      break;
    got += n;
  }
  if (got != len)
    return failAt("error loading include file");

  size_t inserted = size_t(len);
  if (datablock_bytes_are_binary(text.data() + at, size_t(len)))
  {
    logwarn("including binary file '%s', not fastest codepath", fname.c_str());
    DataBlock bin;
    // The including block decides on robust loading, whatever the new block's own flag says.
    bin.setFlags((bin.getFlags() & ~DataBlock::ROBUST_LOAD) | (curBlock->getFlags() & DataBlock::ROBUST_LOAD));
    {
      // This stream reads straight from the buffer, so its scope closes before the bytes are
      // erased.
      VromfsInPlaceMemLoadCB crd(text.data() + at, len, fh);
      bin.loadFromStream(crd, fname.c_str(), fileObserver, unsigned(len));
    }
    DynamicMemGeneralSaveCB printed(engine_allocator, int64_t(len) * 2, 4096);
    bin.saveToTextStream(printed, 4096);
    text.erase(text.begin() + ptrdiff_t(at), text.begin() + ptrdiff_t(at + size_t(len)));
    const char *p = (const char *)printed.data();
    // The binary bytes are replaced by the same block printed as text, so the parser goes on as
    // with any text include. The length changes, hence the new value of inserted.
    text.insert(text.begin() + ptrdiff_t(at), p, p + printed.size());
    inserted = size_t(printed.size());
  }
  // Ends the last line of a file that has no line break of its own.
  text[at + inserted] = '\r';
  text[at + inserted + 1] = '\n';
  // A zero within the file would be taken for the end marker, so it becomes a blank. The loop
  // stops before the real marker.
  for (size_t i = at; i < at + inserted; i++)
    if (!text[i])
      text[i] = ' ';
  if (inserted > 2 && !memcmp(text.data() + at, "\xEF\xBB\xBF", 3))
    text.erase(text.begin() + ptrdiff_t(at), text.begin() + ptrdiff_t(at + 3));
  // Must follow the last edit, as printing and removing the byte order mark both shift the text.
  rebase(at);
  return true;
}

void DataBlockParser::rebase(size_t read_pos)
{
  textStart = text.data();
  cur = lineStart = textStart + read_pos;
  // The buffer ends with two zeros, added when the text was prepared; textEnd points at the first
  // of them.
  textEnd = textStart + text.size() - 2;
}
} // namespace blktext
