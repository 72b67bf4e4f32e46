#pragma once
// The text parser: one object per loaded text, reading statements from one
// prepared buffer into a block tree. Included files are spliced into the
// same buffer, so a single parser reads everything.
#include <ioSys/tarsDataBlock.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace blktext
{
// Deeper nesting of blocks or includes is refused with a parse error, so
// outside text can neither exhaust the stack nor grow without end.
constexpr int MAX_BLOCK_DEPTH = 256;
constexpr int MAX_INCLUDE_DEPTH = 32;
// Includes of includes may repeat small files many times over: the number of
// includes and the size of the whole text are capped as well.
constexpr int MAX_INCLUDES = 1024;
constexpr size_t MAX_TEXT_BYTES = size_t(64) << 20;

// Identifiers and values: up to 29 bytes (with the terminating zero) stay
// inside the object, longer ones move to the heap.
class TokenBuffer
{
public:
  TokenBuffer() { inl[0] = 0; }
  void clear()
  {
    len = 0;
    inl[0] = 0;
    heap.clear();
  }
  void push(char c)
  {
    if (heap.empty() && len + 1 < INLINE)
    {
      inl[len++] = c;
      inl[len] = 0;
      return;
    }
    if (heap.empty())
      heap.assign(inl, len);
    heap.push_back(c);
    len++;
  }
  void append(const char *s, uint32_t n)
  {
    if (heap.empty() && len + n < INLINE)
    {
      memcpy(inl + len, s, n);
      len += n;
      inl[len] = 0;
      return;
    }
    if (heap.empty())
      heap.assign(inl, len);
    heap.append(s, n);
    len += n;
  }
  void popBack()
  {
    if (!len)
      return;
    len--;
    if (heap.empty())
      inl[len] = 0;
    else
    {
      heap.pop_back();
      if (heap.empty())
        inl[0] = 0;
    }
  }
  char back() const { return len ? str()[len - 1] : 0; }
  // Zero-terminated text.
  const char *str() const { return heap.empty() ? inl : heap.c_str(); }
  uint32_t size() const { return len; }

private:
  static constexpr uint32_t INLINE = 29;
  char inl[INLINE]; // valid up to its terminating zero
  uint32_t len = 0;
  std::string heap;
};

// Param and block names repeat all through a text: their ids in the tree being read
// are kept in a small direct-mapped table, so most params skip the name
// map's hash and probe. Bound to one tree's shared record, whose names keep
// their ids (and their stored text) while the tree lives; other trees (the
// scratch tree of an ignored directive) go to the name map.
class NameIdCache
{
public:
  void bind(const DataBlock &root) { owner = root.getShared(); }
  int idOf(DataBlock &blk, const char *name)
  {
    if (blk.getShared() != owner || !owner)
      return blk.addNameId(name);
    uint32_t h = 0, len = 0;
    for (; name[len]; len++)
      h = h * 31u + uint8_t(name[len]);
    Entry &e = slots[(h * 0x9E3779B1u) >> (32 - SLOT_BITS)];
    if (e.text && e.len == len && memcmp(e.text, name, len) == 0)
      return e.id;
    int id = blk.addNameId(name);
    if (id >= 0)
      e = {blk.getName(id), len, id};
    return id;
  }

private:
  static constexpr uint32_t SLOT_BITS = 7;
  struct Entry
  {
    const char *text; // the name map's own copy
    uint32_t len;
    int id;
  };
  const DataBlockShared *owner = nullptr;
  Entry slots[1u << SLOT_BITS] = {};
};

class DataBlockParser
{
public:
  // `text` must be prepared: cut at its first zero and ended by LF, 0, 0.
  DataBlockParser(std::vector<char> &text, const char *fname, bool robust, DataBlock::IFileNotify *fnotify);
  bool parse(DataBlock &blk, bool is_top);

private:
  struct PendingComment
  {
    std::string text;
    bool lineComment;
  };

  bool parseBlock(DataBlock &blk, bool is_top, int depth);
  bool skipBlanks(bool line_breaks, bool mark_newline, bool comments);
  bool skipBlanksFrom(bool line_breaks, bool mark_newline, bool comments);
  bool skipComment(bool mark_newline);
  bool readWord(TokenBuffer &out);
  bool readValue(TokenBuffer &out);
  bool readQuoted(TokenBuffer &out);
  bool readUnquoted(TokenBuffer &out);
  bool failAt(const char *message);
  bool failWith(const char *message, const char *file, int at_line, const char *line_text);

  bool addValueAt(DataBlock &blk, const char *name, int type, const TokenBuffer &value, int pos);
  bool parseTypedParam(DataBlock &blk, const char *name);
  bool parseUntypedParam(DataBlock &blk, const char *name);
  bool parseSubBlock(DataBlock &blk, const char *name, int depth);
  bool parseBlockDirective(DataBlock &blk, const char *name, int depth);
  bool parseIntoScratch(DataBlock &blk, int depth);
  bool addValue(DataBlock &blk, const char *name, int type, const TokenBuffer &value);
  bool paramDirective(DataBlock &blk, const char *name, int type, const TokenBuffer &value);
  bool untypedDirective(DataBlock &blk, const char *name, const TokenBuffer &value);
  bool includeFile(DataBlock &blk, const char *stmt_start);
  void resolveInclude(std::string &name) const;
  bool spliceInclude(const char *stmt_start, const std::string &fname, void *fh, int len);

  // Comment mode.
  void keepComment(const char *start, const char *end, bool line_comment);
  void flushCommentsAsParams(DataBlock &blk);
  void flushCommentsAsBlocks(DataBlock &blk);
  static std::string commentName(bool line_comment, bool trailing);

  void rebase(size_t read_pos);
  std::string currentLineText() const;
  bool failed = false;

  std::vector<char> &text;
  const char *textStart = nullptr;
  const char *cur = nullptr;
  const char *textEnd = nullptr;
  const char *lineStart = nullptr;
  int line = 1;
  std::vector<std::string> fileNameStack;
  std::vector<int> lineStack;
  DataBlock *curBlock = nullptr;
  bool robust = false;
  bool newlineSeen = false;
  int commentTarget = -1;
  int includesDone = 0;
  std::vector<PendingComment> pendingComments;
  DataBlock::IFileNotify *fileObserver = nullptr;
  NameIdCache names;

  const char *curFileName() const { return fileNameStack.back().c_str(); }
};
} // namespace blktext
