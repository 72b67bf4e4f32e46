// The text form's writer: pretty (CR LF, indented, blank lines between
// groups) and compact (LF, flat) layouts, and the line-limited printer.
#include "blkTextWriter.h"

#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsGenIo.h>
#include <memory/tarsMemBase.h>

#include <charconv>
#include <climits>
#include <cstring>

// Turns a DataBlock tree into text and sends it to a save stream through a fixed-size buffer. The
// entry points at the end build a TextWriteBuffer and start a Walk, which prints a block's params
// first and then recurses into its sub-blocks, using the token writers for names, strings, numbers
// and comments. A negative level selects the compact layout, and a line budget can stop the walk
// early. The buffer's destructor frees memory without flushing, so flush must follow the last
// write or the tail is lost.
TextWriteBuffer::TextWriteBuffer(IGenSave &dest, uint32_t cap) :
  capacity(cap ? cap : 1024), allocated(capacity < 16 ? 16 : capacity), destination(dest)
{
  bytes = (char *)tars_malloc(allocated);
}

TextWriteBuffer::~TextWriteBuffer() { tars_free(bytes); }

// Keeps pending below capacity between calls: a write that reaches capacity tops the buffer up and
// sends it whole. With capacity 1024, 1000 bytes held and 100 coming, 24 fill the buffer, 1024 go
// out and 76 stay.
void TextWriteBuffer::write(const void *p, int len)
{
  const char *src = (const char *)p;
  if (len <= 0)
    return;
  if (pending + uint64_t(len) < capacity)
  {
    memcpy(bytes + pending, src, size_t(len));
    pending += uint64_t(len);
    return;
  }
  uint32_t fill = capacity - uint32_t(pending);
  memcpy(bytes + pending, src, fill);
  destination.write(bytes, int(capacity));
  pending = 0;
  src += fill;
  len -= int(fill);
  // A rest that would fill the buffer again goes straight to the stream; nothing is held at this
  // point, so the order is kept.
  if (uint32_t(len) >= capacity)
    destination.write(src, len);
  else if (len > 0)
  {
    memcpy(bytes, src, size_t(len));
    pending = uint64_t(len);
  }
}

void TextWriteBuffer::write(const char *s) { write(s, int(strlen(s))); }

void TextWriteBuffer::flush()
{
  if (pending)
    destination.write(bytes, int(pending));
  pending = 0;
}

// ---- tokens ----

void write_indent(TextWriteBuffer &w, int n)
{
  // Written in pieces of at most 8, so 20 spaces go out as 8, 8 and 4.
  static const char spaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (; n > 0; n -= 8)
    w.write(spaces, n < 8 ? n : 8);
}

void write_raw_string(TextWriteBuffer &w, const char *s)
{
  if (s && *s)
    w.write(s);
}

// A first pass finds which characters occur, as that settles the delimiters: a line break calls
// for triple quotes, and the apostrophe is the quote only when the text has a double quote and no
// apostrophe. So say "hi" becomes 'say "hi"', while it's "ok" becomes "it's ~"ok~"". Null is
// written like an empty string.
void write_quoted_string(TextWriteBuffer &w, const char *s)
{
  if (!s)
    s = "";
  bool line_break = false, dquote = false, apos = false, plain = true;
  for (const char *p = s; *p; p++)
  {
    char c = *p;
    line_break |= c == '\n';
    dquote |= c == '"';
    apos |= c == '\'';
    plain &= !(c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '~');
  }
  const char q = dquote && !apos ? '\'' : '"';
  const char opener[4] = {q, q, q, '\n'}, closer[4] = {'\n', q, q, q};
  if (line_break)
    w.write(opener, 4);
  else
    w.write(&q, 1);
  if (plain && *s)
    w.write(s);
  else
    for (const char *p = s; *p; p++)
    {
      char c = *p;
      if (c == '~')
        w.write("~~", 2);
      else if (c == q && (!line_break || p[1] == q))
      {
        // Between triple quotes a quote is escaped only when another one follows it, so three in a
        // row become ~"~"" and the closing sequence cannot appear inside the text.
        const char esc[2] = {'~', q};
        w.write(esc, 2);
      }
      else if (c == '\t')
        w.write("~t", 2);
      // The reader drops a raw CR inside triple quotes; the escape keeps it.
      else if (c == '\r')
        w.write("~r", 2);
      else
        w.write(&c, 1);
    }
  if (line_break)
    w.write(closer, 4);
  else
    w.write(&q, 1);
}

void write_int(TextWriteBuffer &w, int v) { write_int64(w, v); }

void write_int64(TextWriteBuffer &w, int64_t v)
{
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  w.write(buf, int(r.ptr - buf));
}

namespace
{
void write_ints(TextWriteBuffer &w, const int *v, int n)
{
  for (int i = 0; i < n; i++)
  {
    if (i)
      w.write(", ", 2);
    write_int(w, v[i]);
  }
}

// "%g" of the value widened to double, whatever the process locale.
void write_real(TextWriteBuffer &w, float f)
{
  // Six significant digits: 0.25 stays 0.25 and 1234567 becomes 1.23457e+06.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), double(f), std::chars_format::general, 6);
  w.write(buf, int(r.ptr - buf));
}

void write_reals(TextWriteBuffer &w, const float *v, int n)
{
  for (int i = 0; i < n; i++)
  {
    if (i)
      w.write(", ", 2);
    write_real(w, v[i]);
  }
}
} // namespace

void write_int2(TextWriteBuffer &w, const int *v) { write_ints(w, v, 2); }
void write_int3(TextWriteBuffer &w, const int *v) { write_ints(w, v, 3); }
void write_int4(TextWriteBuffer &w, const int *v) { write_ints(w, v, 4); }

// ---- the tree ----

namespace
{
bool is_raw_name(const char *s)
{
  if (!*s)
    return false;
  for (; *s; s++)
  {
    char c = *s;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.' || c == '~'))
      return false;
  }
  return true;
}

void write_name(TextWriteBuffer &w, const char *name)
{
  // '@' is not a raw character, so this comes out quoted.
  if (!name)
    name = "@null";
  if (is_raw_name(name))
    w.write(name);
  else
    write_quoted_string(w, name);
}

// The kind byte of a kept comment's name, 0 for any other name.
int comment_kind(const char *name) { return name && name[0] == '@' && name[1] == 0x0C ? uint8_t(name[2]) : 0; }
// Unlike comment_kind, this also holds when the kind byte is zero or unknown, so such an entry is
// still handled as a comment.
bool is_comment_name(const char *name) { return name && name[0] == '@' && name[1] == 0x0C; }

// Kinds other than these four write nothing. The line end is left to the walk, and a line comment
// needs it before anything else can follow.
void write_comment(TextWriteBuffer &w, int kind, const char *body)
{
  if (kind == 2 || kind == 0x12)
  {
    w.write("/*", 2);
    write_raw_string(w, body);
    w.write("*/", 2);
  }
  else if (kind == 1 || kind == 0x11)
  {
    w.write("//", 2);
    write_raw_string(w, body);
  }
}
// Must list the same kinds as write_comment, since the walk ends a line only when a comment was
// really written.
bool writes_comment(int kind) { return kind == 1 || kind == 2 || kind == 0x11 || kind == 0x12; }

void write_value(TextWriteBuffer &w, const DataBlock &b, uint32_t i, int type)
{
  switch (type)
  {
    case DataBlock::TYPE_STRING: write_quoted_string(w, b.getStrByIndex(i)); break;
    case DataBlock::TYPE_INT: write_int(w, b.getIntByIndex(i)); break;
    case DataBlock::TYPE_REAL: write_real(w, b.getRealByIndex(i)); break;
    case DataBlock::TYPE_POINT2:
    {
      Point2 p = b.getPoint2ByIndex(i);
      write_reals(w, &p.x, 2);
      break;
    }
    case DataBlock::TYPE_POINT3:
    {
      Point3 p = b.getPoint3ByIndex(i);
      write_reals(w, &p.x, 3);
      break;
    }
    case DataBlock::TYPE_POINT4:
    {
      Point4 p = b.getPoint4ByIndex(i);
      write_reals(w, &p.x, 4);
      break;
    }
    case DataBlock::TYPE_IPOINT2:
    {
      IPoint2 p = b.getIPoint2ByIndex(i);
      write_int2(w, &p.x);
      break;
    }
    case DataBlock::TYPE_IPOINT3:
    {
      IPoint3 p = b.getIPoint3ByIndex(i);
      write_int3(w, &p.x);
      break;
    }
    case DataBlock::TYPE_IPOINT4:
    {
      IPoint4 p = b.getIPoint4ByIndex(i);
      write_int4(w, &p.x);
      break;
    }
    case DataBlock::TYPE_BOOL: w.write(b.getBoolByIndex(i) ? "yes" : "no"); break;
    case DataBlock::TYPE_E3DCOLOR:
    {
      uint32_t c = b.getE3dcolorByIndex(i).u;
      // Alpha sits in the top byte but is written last: 0x80FF4000 gives 255, 64, 0, 128.
      // parse_color packs the four numbers back into the same layout.
      int v[4] = {int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF), int(c >> 24)};
      write_int4(w, v);
      break;
    }
    case DataBlock::TYPE_MATRIX:
    {
      TMatrix tm = b.getTmByIndex(i);
      w.write("[", 1);
      for (int r = 0; r < 4; r++)
      {
        w.write(r ? " [" : "[");
        write_reals(w, tm.m[r], 3);
        w.write("]", 1);
      }
      w.write("]", 1);
      break;
    }
    case DataBlock::TYPE_INT64: write_int64(w, b.getInt64ByIndex(i)); break;
    default: break;
  }
}

// One walk for both printers; `lines_left` null means no budget and no depth.
struct Walk
{
  TextWriteBuffer &w;
  int *linesLeft;

  // Ends a line; false when that used up the budget.
  bool endLine(bool compact)
  {
    if (!linesLeft)
    {
      w.write(compact ? "\n" : "\r\n");
      return true;
    }
    // Limited output uses LF in both layouts. With a budget of 3, two lines return true; the third
    // is still written in full before false stops the walk.
    w.write("\n", 1);
    return --*linesLeft != 0;
  }

  // Prints the inside of a block, without its name and braces. False means the budget ran out; it
  // is passed straight up, so braces already open stay unclosed. depth falls by one per nested
  // call: a start of 2 shows the contents of the first sub-blocks and collapses the filled blocks
  // inside them, while a start of 0 never meets 1 and collapses nothing.
  bool block(const DataBlock &b, int level, int depth)
  {
    const bool compact = level < 0;
    const uint32_t params = b.paramCount(), blocks = b.blockCount();
    uint32_t skipped = 0;
    bool joined = false;
    for (uint32_t i = 0; i < params; i++)
    {
      const int type = b.getParamType(i);
      const char *name = b.getName(b.getParamNameId(i));
      const bool comment = type == DataBlock::TYPE_STRING && is_comment_name(name);
      if (comment && !DataBlock::parseCommentsAsParams)
      {
        // Counted so that groupBreak can tell a block whose params were all hidden from one that
        // printed some.
        skipped++;
        continue;
      }
      if (level > 0)
      {
        if (joined)
          joined = false;
        else
          write_indent(w, 2 * level);
      }
      if (type == DataBlock::TYPE_STRING && name && !strcmp(name, "@include"))
      {
        w.write("include ");
        write_quoted_string(w, b.getStrByIndex(i));
        if (!endLine(compact))
          return false;
        continue;
      }
      if (comment)
      {
        int kind = comment_kind(name);
        write_comment(w, kind, b.getStrByIndex(i));
        if (writes_comment(kind) && !endLine(compact))
          return false;
        continue;
      }
      write_name(w, name);
      w.write(":", 1);
      w.write(DataBlock::typeSuffix(type));
      w.write("=", 1);
      write_value(w, b, i, type);
      // The lone param of a compact block gets ';' in place of a line end. The check after the
      // opening brace must match, so that name{a:i=1;} stays on one line.
      if (compact && params == 1 && blocks == 0)
        w.write(";", 1);
      else if (DataBlock::parseCommentsAsParams && i + 1 < params &&
               (comment_kind(b.getName(b.getParamNameId(i + 1))) == 0x11 ||
                 comment_kind(b.getName(b.getParamNameId(i + 1))) == 0x12))
      {
        // Kinds 0x11 and 0x12 belong on the line of the param before them, so the line stays open.
        w.write(" ", 1);
        joined = true;
      }
      else if (!endLine(compact))
        return false;
    }

    bool blank_done = false;
    for (uint32_t j = 0; j < blocks; j++)
    {
      const DataBlock &sb = *b.getBlock(j);
      const char *name = sb.getBlockName();
      if (is_comment_name(name))
      {
        if (!DataBlock::parseCommentsAsParams)
          continue;
        if (level > 0)
        {
          if (!groupBreak(b, compact, skipped, blank_done))
            return false;
          write_indent(w, 2 * level);
        }
        int kind = comment_kind(name);
        write_comment(w, kind, sb.getStrByIndex(0));
        if (writes_comment(kind) && !endLine(compact))
          return false;
        continue;
      }
      if (!groupBreak(b, compact, skipped, blank_done))
        return false;
      if (!compact && level > 0)
        write_indent(w, 2 * level);
      write_name(w, name);
      if (!sb.paramCount() && !sb.blockCount())
      {
        w.write("{}", 2);
        if (!endLine(compact))
          return false;
        continue;
      }
      // Tested after the empty case, so an empty block at the depth limit still shows as {}.
      if (linesLeft && depth == 1)
      {
        w.write("{ ... }", 7);
        if (!endLine(compact))
          return false;
        continue;
      }
      w.write("{", 1);
      if (!(compact && sb.paramCount() == 1 && !sb.blockCount()) && !endLine(compact))
        return false;
      if (!block(sb, compact ? level : level + 1, depth - 1))
        return false;
      if (!compact && level > 0)
        write_indent(w, 2 * level);
      w.write("}", 1);
      if (!endLine(compact))
        return false;
      // The pretty layout puts an empty line between a block with contents and the next entry;
      // blocks shown as {} get none.
      if (!compact && j + 1 < blocks && !endLine(compact))
        return false;
    }
    return true;
  }

  // The empty line between the params and the first sub-block.
  bool groupBreak(const DataBlock &b, bool compact, uint32_t skipped, bool &blank_done)
  {
    if (compact || blank_done || skipped >= b.paramCount())
      return true;
    blank_done = true;
    return endLine(compact);
  }
};
} // namespace

bool write_blk_text(const DataBlock &blk, TextWriteBuffer &w, int level)
{
  return Walk{w, nullptr}.block(blk, level, 0);
}

bool write_blk_text_limited(const DataBlock &blk, TextWriteBuffer &w, int level, int *lines_left, int depth)
{
  return Walk{w, lines_left}.block(blk, level, depth);
}

// ---- entry points ----

namespace
{
// Level 0 starts the pretty layout unindented, -1 the compact one. A SaveException becomes false,
// though buffers sent before the failure have already gone to the stream; other exceptions pass
// through.
bool save_text(const DataBlock &blk, IGenSave &cwr, bool compact, uint32_t buffer_size)
{
  try
  {
    TextWriteBuffer w(cwr, buffer_size);
    write_blk_text(blk, w, compact ? -1 : 0);
    w.flush();
    return true;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}

bool save_blk_text_file(const DataBlock &blk, const char *fname, bool compact, uint32_t buffer_size)
{
  return save_file_committed(fname, [&](IGenSave &cwr) { return save_text(blk, cwr, compact, buffer_size); });
}
} // namespace

bool DataBlock::saveToTextStream(IGenSave &cwr, uint32_t buffer_size) const
{
  return save_text(*this, cwr, false, buffer_size);
}

bool DataBlock::saveToTextStreamCompact(IGenSave &cwr, uint32_t buffer_size) const
{
  return save_text(*this, cwr, true, buffer_size);
}

bool DataBlock::saveToTextFile(const char *fname, uint32_t buffer_size) const
{
  return save_blk_text_file(*this, fname, false, buffer_size);
}

bool DataBlock::saveToTextFileCompact(const char *fname, uint32_t buffer_size) const
{
  return save_blk_text_file(*this, fname, true, buffer_size);
}

bool DataBlock::printToTextStreamLimited(IGenSave &cwr, int max_out_line_num, int max_level_depth, int init_indent,
  uint32_t buffer_size) const
{
  try
  {
    TextWriteBuffer w(cwr, buffer_size);
    // A negative limit becomes a huge budget and not a null pointer, so the LF line ends and the
    // depth limit of the limited printer still apply.
    int lines_left = max_out_line_num < 0 ? INT_MAX : max_out_line_num;
    bool whole = write_blk_text_limited(*this, w, init_indent, &lines_left, max_level_depth);
    // The walk stops only after a finished line, so the dots get a line of their own. The caller
    // sees false both for cut output and for a failing stream.
    if (!whole)
      w.write("...\n", 4);
    w.flush();
    return whole;
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
}
