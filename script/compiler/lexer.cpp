// The lexer: keywords, identifiers, numbers, strings with their escapes, operators and comments.
// String literals may hold any byte, the zero byte included: keep their length with them, never treat them as C strings.
#include <nuvel/compiler/lexer.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <util/tarsHexDigit.h>

#include <fast_float/fast_float.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace SQCompilation
{

namespace
{
struct Keyword
{
  const char *text;
  SQInteger kind;
};

// Used twice: init() fills a table from it for tokenText, and make_keyword_slots builds the lookup
// that names go through. keyword_kind accepts lengths 2 to 11 only, so a keyword outside that
// range needs new bounds there.
constexpr Keyword g_keywords[] = {
  {"base", TK_BASE}, {"delete", TK_DELETE}, {"switch", TK_SWITCH}, {"if", TK_IF}, {"else", TK_ELSE},
  {"while", TK_WHILE}, {"break", TK_BREAK}, {"for", TK_FOR}, {"do", TK_DO}, {"null", TK_NULL},
  {"foreach", TK_FOREACH}, {"in", TK_IN}, {"global", TK_GLOBAL}, {"not", TK_NOT}, {"local", TK_LOCAL},
  {"clone", TK_CLONE}, {"function", TK_FUNCTION}, {"return", TK_RETURN}, {"typeof", TK_TYPEOF},
  {"continue", TK_CONTINUE}, {"yield", TK_YIELD}, {"try", TK_TRY}, {"catch", TK_CATCH}, {"throw", TK_THROW},
  {"resume", TK_RESUME}, {"case", TK_CASE}, {"default", TK_DEFAULT}, {"let", TK_LET}, {"this", TK_THIS},
  {"class", TK_CLASS}, {"constructor", TK_CONSTRUCTOR}, {"instanceof", TK_INSTANCEOF}, {"__LINE__", TK___LINE__},
  {"__FILE__", TK___FILE__}, {"true", TK_TRUE}, {"false", TK_FALSE}, {"async", TK_ASYNC}, {"await", TK_AWAIT},
  {"static", TK_STATIC}, {"enum", TK_ENUM}, {"const", TK_CONST}};
static_assert(sizeof(g_keywords) / sizeof(g_keywords[0]) == 41);

// ASCII only: the process locale must not change what a name or a number is.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(int c) { return is_digit(c) || is_alpha(c); }
// Bytes from 128 up are not controls, so lex() passes them on as tokens of their own.
bool is_control(int c) { return c < 32 || c == 127; }

// Above this a double rounds to the largest float or beyond (ties go to the
// even neighbour below it).
const double FLOAT_ROUNDS_TO_MAX = (double(FLT_MAX) + double(std::nextafter(FLT_MAX, 0.0f))) / 2;
} // namespace

// comments may be null; comments in the source are then skipped without collecting their text.
Lexer::Lexer(SQSharedState *ss, CompileContext *ctx, Comments *comments)
  : context(ctx), comments(comments), sharedState(ss)
{
  commentText.ctx = ss->allocCtx;
  valueText.ctx = ss->allocCtx;
}

Lexer::~Lexer()
{
  commentText.release();
  valueText.release();
}

// Afterwards the current character sits at readPos - 1, which the scanning loops rely on. The end
// of the source reads as 0, just like a zero byte inside it; only reachedEnd tells them apart.
void Lexer::readNext()
{
  if (readPos < sourceSize)
    currentChar = source[readPos++];
  else
  {
    reachedEnd = true;
    currentChar = 0;
  }
}

// The source is not copied, so it must stay alive and unchanged while the lexer reads it. A null
// src counts as empty whatever size says.
void Lexer::init(const char *src, size_t size)
{
  SQTable *table = SQTable::Create(sharedState, 39);
  keywords = table;
  for (const Keyword &k : g_keywords)
    table->NewSlot(SQObjectPtr(sharedState, k.text, -1), SQObjectPtr(k.kind));
  source = reinterpret_cast<const unsigned char *>(src);
  sourceSize = src ? size : 0;
  readPos = 0;
  currentLine = 1;
  currentColumn = 0;
  prevToken = TK_NONE;
  reachedEnd = false;
  if (comments)
    comments->pushLine();
  // readNext rather than next, so the first character is at column 0.
  readNext();
}

// Moves one character on. Leaving a newline puts the column back to 0, but the line is not counted
// here: code that meets a newline calls newLine() itself.
void Lexer::next()
{
  if (currentChar == '\n')
    currentColumn = 0;
  else if (currentColumn < 2147483647)
    currentColumn++;
  readNext();
}

// As next(), but for places where the current character is known not to be a newline.
void Lexer::step()
{
  if (currentColumn < 2147483647)
    currentColumn++;
  readNext();
}

// Added in 64 bits, so a very long run stops at the largest column instead of wrapping to a
// negative one.
void Lexer::addColumns(size_t n)
{
  uint64_t column = uint64_t(currentColumn) + n;
  currentColumn = column < 2147483647 ? SQInt32(column) : 2147483647;
}

// Makes source[pos] the current character without touching the column, which the caller has to
// correct. A pos equal to sourceSize gives the end of the source.
void Lexer::moveTo(size_t pos)
{
  readPos = pos;
  readNext();
}

// Moves to `end` within one line. The skipped bytes must hold no newline, as each is counted as
// one column.
void Lexer::skipTo(size_t end)
{
  addColumns(end - (readPos - 1));
  moveTo(end);
}

// Reports at the start of the token, with a width up to the current column. A token that ran over
// a line end can give a negative width, which becomes 0. Callers rely on this not returning:
// readBlockComment would loop forever at the end of the source.
void Lexer::error(const char *format, ...)
{
  char buf[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  SQInt32 width = currentColumn - tokenStartColumn;
  context->throwErrorAt(tokenStartLine, tokenStartColumn, width > 0 ? width : 0, "%s", buf);
}

void Lexer::errorWidth(SQInt32 width, const char *format, ...)
{
  char buf[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  context->throwErrorAt(tokenStartLine, tokenStartColumn, width, "%s", buf);
}

// Each token leaves lex() through here. The flags gathered from the blanks before it become its
// own, and gathering starts afresh for the next one.
SQInteger Lexer::finish(SQInteger kind)
{
  tokenFlags = pendingFlags;
  pendingFlags = 0;
  prevToken = currentToken;
  currentToken = kind;
  return kind;
}

// Counts the line only; the column is put back by next(). The comment list gets its new line even
// when the counter can no longer grow.
void Lexer::newLine()
{
  // A position directive may have set the largest line; stay there.
  if (currentLine < 2147483647)
    currentLine++;
  if (comments)
    comments->pushLine();
}

namespace
{
// A keyword's first, middle and last bytes and its length in one word; a
// multiplier found at compile time makes that word's top byte a slot of its own for
// every keyword, so a name costs one table read and one compare.
struct KeywordSlots
{
  uint32_t multiplier = 0;
  // Index into g_keywords, or -1 for a free slot.
  int8_t keyword[256] = {};
};

constexpr SQUnsignedInteger32 text_length(const char *text)
{
  SQUnsignedInteger32 n = 0;
  while (text[n])
    n++;
  return n;
}

// Needs at least one character. For "if" the bytes are 'i', then 'f' as both middle and last, then
// the length 2, which gives 0x02666669.
constexpr uint32_t keyword_key(const char *text, SQUnsignedInteger32 len)
{
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[len / 2])) << 8 | uint32_t(uint8_t(text[len - 1])) << 16 |
         len << 24;
}

// Tries odd multipliers until no two keywords share a slot, so a new keyword needs no tuning by
// hand. Two keywords with the same first, middle and last bytes and the same length would clash
// under any multiplier, and the search would not end.
constexpr KeywordSlots make_keyword_slots()
{
  for (uint32_t m = 0x9E3779B1u;; m += 2)
  {
    KeywordSlots s;
    for (int8_t &k : s.keyword)
      k = -1;
    bool clash = false;
    for (size_t k = 0; k < std::size(g_keywords) && !clash; k++)
    {
      const char *w = g_keywords[k].text;
      uint32_t slot = (keyword_key(w, text_length(w)) * m) >> 24;
      clash = s.keyword[slot] >= 0;
      s.keyword[slot] = int8_t(k);
    }
    if (!clash)
    {
      s.multiplier = m;
      return s;
    }
  }
}

constexpr KeywordSlots g_keyword_slots = make_keyword_slots();

// Bytes that continue a name (ASCII only, as is_alnum).
constexpr std::array<bool, 256> g_name_byte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; c++)
    table[size_t(c)] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return table;
}();

// Bytes that start a name.
constexpr std::array<bool, 256> g_name_start = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; c++)
    table[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return table;
}();

// 1 for the blanks that only move the column, 2 for a newline.
constexpr std::array<uint8_t, 256> g_blank = [] {
  std::array<uint8_t, 256> table{};
  // A carriage return is an ordinary blank: only the newline ends a line, so a CR LF pair counts
  // once.
  table[' '] = table['\t'] = table['\r'] = 1;
  table['\n'] = 2;
  return table;
}();

// Bytes a block comment's plain run stops at.
constexpr std::array<bool, 256> g_comment_stop = [] {
  std::array<bool, 256> table{};
  table[0] = table['*'] = table['\n'] = true;
  return table;
}();

// Bytes a string's plain run stops at (besides its delimiter); '{' only
// matters in a template, the byte-wise path sorts that out.
constexpr std::array<bool, 256> g_string_stop = [] {
  std::array<bool, 256> table{};
  table[0] = table['\n'] = table['\\'] = table['{'] = true;
  return table;
}();

// The keyword's kind, or TK_IDENTIFIER.
SQInteger keyword_kind(const char *text, SQUnsignedInteger32 len)
{
  // "do" is among the shortest keywords and "constructor" is the longest. The check also keeps
  // keyword_key from reading before the text when the length is 0.
  if (len < 2 || len > 11)
    return TK_IDENTIFIER;
  int8_t k = g_keyword_slots.keyword[(keyword_key(text, len) * g_keyword_slots.multiplier) >> 24];
  if (k < 0)
    return TK_IDENTIFIER;
  const char *w = g_keywords[k].text;
  // The slot holds at most one candidate, which may still be a different word. The bytes are
  // compared here, and the terminator check below rejects a keyword that merely begins with the
  // name.
  for (SQUnsignedInteger32 i = 0; i < len; i++)
    if (w[i] != text[i])
      return TK_IDENTIFIER;
  return w[len] == 0 ? g_keywords[k].kind : TK_IDENTIFIER;
}
} // namespace

// Goes the other way, from kind to text, by walking the whole table. Null comes back for kinds
// that are not keywords, and before init(). The pointer belongs to the table's key string, so the
// caller must not free it.
const char *Lexer::tokenText(SQInteger kind) const
{
  if (keywords.tag != OT_TABLE)
    return nullptr;
  const SQTable *table = keywords.val.pTable;
  for (SQUnsignedInteger32 i = 0; i < table->NodeCount(); i++)
  {
    const SQTable::Node &n = table->nodes[i];
    if (!n.Empty() && n.key.tag == OT_STRING && n.val.tag == OT_INTEGER && n.val.val.nInteger == kind)
      return n.key.val.pString->Chars();
  }
  return nullptr;
}

// The buffer is emptied for the next piece right after the call, so addComment has to keep its own
// copy of the text.
void Lexer::fileComment(SQInt32 kind, SQInteger piece, SQInteger start_column)
{
  if (!comments)
    return;
  comments->addComment(kind, commentText.data, commentText.size, piece, start_column, currentColumn);
  commentText.clear();
}

// The newline is not consumed, so that skipBlanks counts the line and flags the next token as
// following a line end.
void Lexer::readLineComment()
{
  // At the second '/'.
  SQInteger start = currentColumn;
  step();
  commentText.clear();
  if (currentChar != '\n' && currentChar != 0)
  {
    // The rest of the line at once: up to its newline, or to a zero byte,
    // which ends the text as the end of the source does.
    size_t from = readPos - 1;
    const void *nl = memchr(source + from, '\n', sourceSize - from);
    size_t to = nl ? size_t(static_cast<const unsigned char *>(nl) - source) : sourceSize;
    if (const void *zero = memchr(source + from, 0, to - from))
      to = size_t(static_cast<const unsigned char *>(zero) - source);
    if (comments)
      commentText.append(reinterpret_cast<const char *>(source + from), SQUnsignedInteger32(to - from));
    addColumns(to - from);
    moveTo(to);
  }
  if (comments && currentChar == '\n')
    commentText.push_back('\n');
  fileComment(CK_LINE, 0, start); // the newline stays current
}

// A comment on one line is filed whole. A longer one is filed line by line, with pieces numbered
// from 1: one newline inside gives piece 1, which carries the start column, and piece 2 with
// column 0.
void Lexer::readBlockComment()
{
  // At the '*' of "/*".
  next();
  SQInteger start = currentColumn;
  SQInteger pieces = 0;
  commentText.clear();
  for (;;)
  {
    if (currentChar != 0 && !g_comment_stop[currentChar])
    {
      // The current character has already been tested, so the scan starts with the one after it.
      size_t from = readPos - 1, to = readPos;
      while (to < sourceSize && !g_comment_stop[source[to]])
        to++;
      if (comments)
        commentText.append(reinterpret_cast<const char *>(source + from), SQUnsignedInteger32(to - from));
      addColumns(to - from);
      moveTo(to);
    }
    if (currentChar == 0)
      error("missing \"*/\" in comment");
    if (currentChar == '*')
    {
      next();
      if (comments)
        commentText.push_back('*');
      if (currentChar == '/')
      {
        next();
        if (pieces)
          fileComment(CK_BLOCK_PIECE, pieces + 1, 0);
        else
          fileComment(CK_BLOCK, 0, start);
        return;
      }
      continue;
    }
    if (currentChar == '\n')
    {
      if (comments)
        commentText.push_back('\n');
      pieces++;
      // Filed before newLine(), so that the piece belongs to the line it stands on and not to the
      // next.
      fileComment(CK_BLOCK_PIECE, pieces, pieces == 1 ? start : 0);
      newLine();
      next();
      continue;
    }
    if (comments)
      commentText.push_back(char(currentChar));
    next();
  }
}

// With a name pool, identifiers are kept there and nameLength is set. Without one the text is
// copied to the value buffer, where the next token with text overwrites it. The word "constructor"
// takes the copying way in both cases.
SQInteger Lexer::readIdentifier()
{
  // A name never holds a newline: scanned in the source at once.
  size_t start = readPos - 1, end = readPos;
  while (end < sourceSize && g_name_byte[source[end]])
    end++;
  SQUnsignedInteger32 len = SQUnsignedInteger32(end - start);
  const char *name = reinterpret_cast<const char *>(source + start);
  skipTo(end);
  SQInteger kind = keyword_kind(name, len);
  if (kind == TK_IDENTIFIER && names)
  {
    // Kept in the pool straight from the source, hashed from the two words
    // a short name fits in: no copy into the value buffer, and the parser's
    // keep of the same text answers at once.
    nameLength = len;
    // Both words are loaded whole, so 16 bytes must be left in the source even for a shorter name.
    if (len <= 16 && start + 16 <= sourceSize)
    {
      uint64_t w0 = TextPool::load(name), w1 = TextPool::load(name + 8);
      // Clears the bytes after the name, so that what follows it in the source does not affect the
      // hash. A length of 3 gives the mask 0xFFFFFF. Length 16 is left out because it would need a
      // shift by 64, which is undefined. Below length 8, w1 still holds whatever was read.
      if (len < 8)
        w0 &= (uint64_t(1) << (8 * len)) - 1;
      else if (len < 16)
        w1 &= (uint64_t(1) << (8 * (len - 8))) - 1;
      stringValue = names->keepShort(name, len, w0, w1);
    }
    else
      stringValue = names->keep(name, len);
    return kind;
  }
  // Other keywords carry no text.
  if (kind != TK_IDENTIFIER && kind != TK_CONSTRUCTOR)
    return kind;
  copyName(name, len);
  return kind;
}

void Lexer::copyName(const char *name, SQUnsignedInteger32 len)
{
  // Names are short: one fixed 16-byte copy (two moves) when the source and
  // the buffer have room past the name, a byte loop otherwise; never a call.
  valueText.clear();
  // Short names get 17 bytes, because the copy below writes 16 whatever the length. For "foo" it
  // also brings in 13 bytes that follow the name; the terminator at index 3 cuts them off.
  valueText.grow(len < 16 ? 17 : len + 1);
  if (len < 16 && size_t(reinterpret_cast<const unsigned char *>(name) - source) + 16 <= sourceSize)
    memcpy(valueText.data, name, 16);
  else
    for (SQUnsignedInteger32 i = 0; i < len; i++)
      valueText.data[i] = name[i];
  valueText.data[len] = 0;
  // The size counts the terminating zero.
  valueText.size = len + 1;
  stringValue = valueText.data;
}

SQInteger Lexer::readNumber()
{
  // Most numbers are plain decimal integers: read in the source at once
  // when nothing after the digits makes them more (or an error, which the
  // byte-wise way below reports as it always has).
  size_t start = readPos - 1, end = start;
  SQInteger value = 0;
  bool plain = true;
  while (end < sourceSize && is_digit(source[end]))
  {
    int d = source[end] - '0';
    // Tested before multiplying, so the sum cannot overflow. With value 922337203685477580 a next
    // digit of 7 still passes, giving INT64_MAX, and an 8 does not.
    if (value > (INT64_MAX - d) / 10)
    {
      plain = false;
      break;
    }
    value = value * 10 + d;
    end++;
  }
  // 1.5, 1e3, 0x1F, 1_000 and 12ab all take the slow way, as does 007, whose leading zero is an
  // error there. A lone 0 is read here. Nothing has been consumed yet, so the slow way starts from
  // the first digit.
  if (plain && (end == sourceSize || !(g_name_byte[source[end]] || source[end] == '.')) &&
      !(source[start] == '0' && end - start > 1))
  {
    skipTo(end);
    intValue = value;
    return TK_INTEGER;
  }
  return readNumberBytewise();
}

// Collects the number without its underscores in valueText, then converts it. Hex numbers are
// converted as they are read.
SQInteger Lexer::readNumberBytewise()
{
  valueText.clear();
  if (currentChar == '0')
  {
    next();
    while (currentChar == '_')
      next();
    // Tested after the underscores, so 0_7 is refused just as 07 is.
    if (is_digit(currentChar))
      error("leading 0 is not allowed, octal numbers are not supported");
    if (currentChar == 'x' || currentChar == 'X')
    {
      next();
      SQUnsignedInteger value = 0;
      int digits = 0;
      for (;;)
      {
        int h = hex_digit_value(currentChar);
        if (h >= 0)
        {
          // Sixteen digits fill 64 bits. Leading zeros count towards them.
          if (++digits > 16)
            error("too many digits for a hex number");
          value = value * 16 + SQUnsignedInteger(h);
          next();
        }
        else if (currentChar == '_')
          next();
        else
          break;
      }
      if (digits == 0)
        error("expected hex digits after '0x'");
      // The bits are taken as they are, so 0xFFFFFFFFFFFFFFFF becomes -1.
      intValue = SQInteger(value);
      return TK_INTEGER;
    }
    // Puts back the zero consumed above, for numbers such as 0.5 and 0e1.
    appendValue('0');
  }

  bool dot = false, exponent = false, significant = false;
  bool after_digit = valueText.size > 0;
  for (;;)
  {
    int c = currentChar;
    if (is_digit(c))
    {
      appendValue(char(c));
      // Notes a digit other than 0 before the exponent. It separates a true zero such as 0.0e5
      // from a value too small to store.
      if (!exponent && c != '0')
        significant = true;
      after_digit = true;
      step();
    }
    else if (c == '_' && after_digit)
      step();
    else if (c == '.')
    {
      if (dot || exponent)
        error("malformed number");
      dot = true;
      // An underscore right after the dot is not skipped: it ends the number.
      after_digit = false;
      appendValue('.');
      next();
    }
    else if (c == 'e' || c == 'E')
    {
      if (exponent)
        error("malformed number");
      exponent = true;
      after_digit = false;
      appendValue('e');
      next();
      if (currentChar == '+' || currentChar == '-')
      {
        appendValue(char(currentChar));
        next();
      }
      if (!is_digit(currentChar))
        error("exponent expected");
    }
    else if (is_alpha(c))
      error("malformed number");
    else
      break;
  }

  if (!dot && !exponent)
  {
    // Reached by integers that the fast path gave up on, such as 1_000, which arrives here as
    // 1000, or one that is too large.
    SQInteger value = 0;
    for (SQUnsignedInteger32 i = 0; i < valueText.size; i++)
    {
      int d = valueText[i] - '0';
      if (value > (INT64_MAX - d) / 10)
        error("integer constant overflow");
      value = value * 10 + d;
    }
    intValue = value;
    return TK_INTEGER;
  }

  double d = 0;
  const char *begin = valueText.data, *end = valueText.data + valueText.size;
  fast_float::from_chars(begin, end, d);
  // Put as a negated test so that a NaN would fail it as well as an infinity.
  if (!(d <= FLOAT_ROUNDS_TO_MAX))
    error("float constant overflow");
  SQFloat f = SQFloat(d);
  // 1e-60 becomes 0 as a float although it has a digit other than 0, so it is refused instead of
  // silently turning into zero.
  if (f == 0 && significant)
    error("float constant underflow");
  floatValue = f;
  return TK_FLOAT;
}

// Appends the bytes the escape stands for and leaves the character after it current, so readString
// can simply carry on.
void Lexer::readEscape()
{
  // At the backslash.
  next();
  int c = currentChar;
  switch (c)
  {
    case '"':
    case '\'':
    case '\\': appendValue(char(c)); next(); return;
    // Takes one 0 only: \01 is a zero byte followed by the character 1.
    case '0': appendValue(0); next(); return;
    case 'a': appendValue(7); next(); return;
    case 'b': appendValue(8); next(); return;
    case 'f': appendValue(12); next(); return;
    case 'n': appendValue(10); next(); return;
    case 'r': appendValue(13); next(); return;
    case 't': appendValue(9); next(); return;
    case 'v': appendValue(11); next(); return;
    case 'x':
    case 'u':
    case 'U':
    {
      next();
      int max_digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      SQUnsignedInteger32 value = 0;
      int digits = 0;
      // Fewer digits than the maximum are accepted: \x4G is the byte 4 and then the letter G.
      for (int h; digits < max_digits && (h = hex_digit_value(currentChar)) >= 0; digits++)
      {
        value = value * 16 + SQUnsignedInteger32(h);
        next();
      }
      if (digits == 0)
        error("hexadecimal number expected");
      if (c == 'x')
      {
        appendValue(char(value));
        return;
      }
      // Surrogates and values past the last Unicode code point have no valid UTF-8 form.
      if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        error("invalid unicode escape");
      if (value < 0x80)
        appendValue(char(value));
      else if (value < 0x800)
      {
        appendValue(char(0xC0 | (value >> 6)));
        appendValue(char(0x80 | (value & 0x3F)));
      }
      else if (value < 0x10000)
      {
        appendValue(char(0xE0 | (value >> 12)));
        appendValue(char(0x80 | ((value >> 6) & 0x3F)));
        appendValue(char(0x80 | (value & 0x3F)));
      }
      else
      {
        appendValue(char(0xF0 | (value >> 18)));
        appendValue(char(0x80 | ((value >> 12) & 0x3F)));
        appendValue(char(0x80 | ((value >> 6) & 0x3F)));
        appendValue(char(0x80 | (value & 0x3F)));
      }
      return;
    }
    case '{':
    case '}':
      // A template needs these escapes to write a plain brace. In other strings a brace has no
      // special meaning, and escaping it is an error.
      if (templateMode)
      {
        appendValue(char(c));
        next();
        return;
      }
      [[fallthrough]];
    default: error("unrecognised escape char");
  }
}

// Reads up to the closing delimiter and returns the token kind, or TK_NONE if the source ends
// before the first character. skip_first steps over an opening quote; a template that continues
// after an expression has none. The text stays in valueText until the next token that uses the
// buffer.
SQInteger Lexer::readString(int delimiter, bool verbatim, bool skip_first)
{
  if (templateMode && delimiter != '"')
    error("expected string");
  valueText.clear();
  if (skip_first)
    next();
  if (currentChar == 0)
    return TK_NONE;
  for (;;)
  {
    int c = currentChar;
    if (c != 0 && c != delimiter && !g_string_stop[c])
    {
      // A run of plain bytes at once.
      size_t from = readPos - 1, to = readPos;
      while (to < sourceSize && source[to] != delimiter && !g_string_stop[source[to]])
        to++;
      valueText.append(reinterpret_cast<const char *>(source + from), SQUnsignedInteger32(to - from));
      addColumns(to - from);
      moveTo(to);
      continue;
    }
    // A zero byte standing in the source ends the text too; only the escaped form can put one in a
    // string.
    if (c == 0)
      error("unfinished string");
    if (c == delimiter)
    {
      next();
      // In a verbatim string two quotes in a row stand for one, so @"a""b" holds a"b.
      if (verbatim && delimiter == '"' && currentChar == '"')
      {
        appendValue('"');
        next();
        continue;
      }
      break;
    }
    if (c == '\n')
    {
      if (!verbatim)
        error("newline in a constant");
      appendValue('\n');
      // The line is counted before next(), which then puts the column back to 0.
      newLine();
      next();
      continue;
    }
    if (c == '\\' && !verbatim)
    {
      readEscape();
      continue;
    }
    // The text so far is returned with its brace included. Reading stops just after the brace, so
    // the tokens of the embedded expression come from ordinary calls to lex().
    if (templateMode && c == '{')
    {
      appendValue('{');
      next();
      appendValue(0);
      stringValue = valueText.data;
      return templatePart;
    }
    // Gets the stop bytes that mean nothing special here: a backslash in a verbatim string, or a
    // brace outside a template.
    appendValue(char(c));
    next();
  }
  // Taken before the terminator is added, so the checks below see the number of characters in the
  // constant.
  SQUnsignedInteger32 len = valueText.size;
  appendValue(0);
  if (delimiter == '\'')
  {
    if (len == 0)
      error("empty constant");
    if (len > 1)
      error("constant too long");
    // Read as a signed byte whatever the platform's char is: '\xFF' gives -1.
    intValue = SQInteger(static_cast<signed char>(valueText[0]));
    return TK_INTEGER;
  }
  stringValue = valueText.data;
  return templateMode ? TK_TEMPLATE_TAIL : TK_STRING_LITERAL;
}

SQInteger Lexer::readDirective()
{
  // At '#': the next character whatever it is, then a run of name characters.
  next();
  if (currentChar == 0)
    error("error parsing directive");
  valueText.clear();
  appendValue(char(currentChar));
  next();
  while (is_alnum(currentChar) || currentChar == '-' || currentChar == ':' || currentChar == '_')
  {
    appendValue(char(currentChar));
    next();
  }
  appendValue(0);
  stringValue = valueText.data;
  return TK_DIRECTIVE;
}

// Must be called with a blank as the current character. Line, column and flags end up as if each
// blank had been stepped over singly.
void Lexer::skipBlanks()
{
  // Indentation and line ends come in runs: one pass over the source with
  // the position in registers, no token start per byte; indentation eight
  // spaces at a time.
  const unsigned char *p = source + readPos - 1, *end = source + sourceSize;
  uint64_t column = uint64_t(currentColumn);
  SQUnsignedInteger32 flags = pendingFlags;
  for (;;)
  {
    const unsigned char *run = p;
    // The constant is eight space bytes. The length check keeps the load inside the source.
    while (end - p >= 8 && TextPool::load(reinterpret_cast<const char *>(p)) == 0x2020202020202020ull)
      p += 8;
    while (p < end && g_blank[*p] == 1)
      p++;
    if (p != run)
    {
      flags |= TF_PREP_SPACE;
      column += uint64_t(p - run);
    }
    if (p == end || *p != '\n')
      break;
    newLine();
    // A line end is recorded as if it were a token, so the next real token finds '\n' in
    // prevToken.
    prevToken = currentToken;
    currentToken = '\n';
    flags |= TF_PREP_EOL;
    column = 0;
    p++;
  }
  pendingFlags = flags;
  currentColumn = column < 2147483647 ? SQInt32(column) : 2147483647;
  // moveTo leaves the column alone, which is right here because it has just been set.
  moveTo(size_t(p - source));
}

SQInteger Lexer::lex()
{
  // Saved before blanks and comments are skipped, so this is where the previous token ended and
  // not where the next one starts.
  prevTokenEndLine = currentLine;
  prevTokenEndColumn = currentColumn;
  // After an embedded expression the source goes on with string text. It has to be read before any
  // blanks are skipped, since spaces here belong to the string.
  if (templateMode == 1 && templatePart != TK_TEMPLATE_HEAD)
  {
    tokenStartLine = currentLine;
    tokenStartColumn = currentColumn;
    SQInteger kind = readString('"', false, false);
    if (kind == TK_NONE)
      error("error parsing the string");
    return finish(kind);
  }

  // One character, or the longer token when the next one is `second`.
  auto pick = [this](int second, SQInteger longer, SQInteger single) {
    // Expects the first character to be consumed already, so `second` is compared with the one
    // after it.
    if (currentChar == second)
    {
      step();
      return finish(longer);
    }
    return finish(single);
  };

  for (;;)
  {
    if (g_blank[currentChar])
    {
      // Most runs are one space between tokens: stepped here, the longer
      // ones (indentation, line ends) in one pass.
      if (currentChar == ' ' && readPos < sourceSize && !g_blank[source[readPos]])
      {
        pendingFlags |= TF_PREP_SPACE;
        step();
      }
      else
        skipBlanks();
    }
    int c = currentChar;
    // The current character stays 0, so calling again at the end gives TK_EOF again.
    if (c == 0)
      return finish(TK_EOF);
    // Set before comments are recognised too, so an unclosed comment is reported at its opening
    // slash.
    tokenStartLine = currentLine;
    tokenStartColumn = currentColumn;
    if (g_name_start[c])
      return finish(readIdentifier());
    switch (c)
    {
      case '/':
        step();
        if (currentChar == '*')
        {
          readBlockComment();
          continue;
        }
        if (currentChar == '/')
        {
          readLineComment();
          continue;
        }
        return pick('=', TK_DIVEQ, '/');
      case '"':
      case '\'':
      {
        SQInteger kind = readString(c, false, true);
        if (kind == TK_NONE)
          error("error parsing the string");
        return finish(kind);
      }
      case '#': return finish(readDirective());
      case '$':
        step();
        // The quote stays current; the next call reads the first part of the template from it.
        if (currentChar == '"')
          return finish(TK_TEMPLATE_START);
        if (currentChar == '$')
        {
          step();
          return pick('{', TK_CODE_BLOCK_START, '$');
        }
        return finish('$');
      case '.':
        step();
        if (currentChar == '.')
        {
          step();
          if (currentChar != '.')
            errorWidth(2, "invalid token '..'");
          step();
          return finish(TK_ELLIPSIS);
        }
        return pick('$', TK_DOT_DOLLAR, '.');
      case '?':
        step();
        // These pairs win over a conditional: without a blank after the question mark, a?(b):c
        // starts a null call.
        switch (currentChar)
        {
          case '(': step(); return finish(TK_NULL_CALL);
          case '?': step(); return finish(TK_NULLC);
          case '[': step(); return finish(TK_NULL_BRACKET);
          case '.': step(); return pick('$', TK_NULL_DOT_DOLLAR, TK_NULL_DOT);
          default: return finish('?');
        }
      case '<':
        step();
        switch (currentChar)
        {
          // The longest operator wins, so a<-1 is read as a, <-, 1 and not as a comparison with
          // -1.
          case '-': step(); return finish(TK_NEWSLOT);
          case '<': step(); return finish(TK_SHL);
          case '=': step(); return pick('>', TK_3CMP, TK_LE);
          default: return finish('<');
        }
      case '>':
        step();
        if (currentChar == '>')
        {
          step();
          return pick('>', TK_USHR, TK_SHR);
        }
        return pick('=', TK_GE, '>');
      case '=': step(); return pick('=', TK_EQ, '=');
      case '!': step(); return pick('=', TK_NE, '!');
      case '%': step(); return pick('=', TK_MODEQ, '%');
      case '&': step(); return pick('&', TK_ANDAND, '&');
      case '*': step(); return pick('=', TK_MULEQ, '*');
      case '+':
        step();
        if (currentChar == '+')
        {
          step();
          return finish(TK_PLUSPLUS);
        }
        return pick('=', TK_PLUSEQ, '+');
      case '-':
        step();
        if (currentChar == '-')
        {
          step();
          return finish(TK_MINUSMINUS);
        }
        return pick('=', TK_MINUSEQ, '-');
      case ':': step(); return pick(':', TK_DOUBLE_COLON, ':');
      case '|': step(); return pick('|', TK_OROR, '|');
      case '@':
        step();
        if (currentChar == '"')
        {
          SQInteger kind = readString('"', true, true);
          if (kind == TK_NONE)
            error("error parsing the string");
          return finish(kind);
        }
        if (currentChar == '@')
        {
          // The character after "@@" opens the text, whatever it is.
          step();
          // In template mode readString gives a template kind instead, which is refused here.
          if (readString('"', true, true) != TK_STRING_LITERAL)
            error("error parsing the docstring");
          return finish(TK_DOCSTRING);
        }
        return finish('@');
      default:
        // A number starts with a digit only: in .5 the dot is a token of its own, and a minus sign
        // is not part of the number.
        if (is_digit(c))
          return finish(readNumber());
        if (is_control(c))
          error("unexpected character '(control)'");
        // Brackets and other single characters use their byte value as the token kind, so the TK_
        // constants must stay clear of those values.
        step();
        return finish(c);
    }
  }
}

} // namespace SQCompilation
