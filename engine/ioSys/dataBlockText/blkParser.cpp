// Statements, values, directives and kept comments of the text form.
#include "blkParser.h"

#include "../dataBlock/dataBlockShared.h"

#include "blkTextInternal.h"
#include "blkValueSyntax.h"

#include <debug/tarsLog.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace blktext
{
namespace
{
// Identifier bytes by table: every name and type word of a text is scanned
// byte by byte.
struct IdentChars
{
  bool is[256] = {};
  constexpr IdentChars()
  {
    // Besides letters, digits and '_', the bytes '-', '.' and '~' count as parts of a word. '@',
    // ':' and '[' do not, so a directive name such as "@override:size[2]" has to be written in
    // quotes.
    for (int c = 0; c < 256; c++)
      is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.' || c == '~';
  }
};
constexpr IdentChars ident_chars;
// The cast matters where char is signed: a byte above 0x7F would otherwise give a negative index.
inline bool is_ident_char(char c) { return ident_chars.is[uint8_t(c)]; }

// Bytes skipBlanks may have to step over: blanks, line ends, the zero that
// ends an included text and the '/' that may open a comment. Most calls
// start on anything else and return at once.
struct BlankStarts
{
  bool is[256] = {};
  constexpr BlankStarts()
  {
    for (int c : {0, int(' '), int('\t'), 0x1A, int('\n'), int('\r'), int('/')})
      is[c] = true;
  }
};
constexpr BlankStarts blank_starts;

// Bytes where an unquoted value may end or a comment start; the value's
// other bytes are passed over by table. The zero at the text's end is one.
struct UnquotedStops
{
  bool is[256] = {};
  constexpr UnquotedStops()
  {
    for (int c : {0, int('\r'), int('\n'), int('}'), int(';'), int('/')})
      is[c] = true;
  }
};
constexpr UnquotedStops unquoted_stops;

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// A directive target: the name, and the ordinal written as "[n]" after it
// (1 when none is written).
struct Target
{
  std::string name;
  int ordinal = 1;
};
// "size[3]" gives the name "size" and ordinal 3, and plain "size" gives ordinal 1. A minus sign is
// accepted, so "size[-1]" gives -1. Brackets without a number give 0, which nth_match answers with
// no match.
Target split_target(const char *text)
{
  Target t;
  const char *br = strchr(text, '[');
  if (!br)
  {
    t.name = text;
    return t;
  }
  t.name.assign(text, size_t(br - text));
  t.ordinal = atoi(br + 1);
  return t;
}

// n > 0: the n-th match from the first; n < 0: the -n-th from the last; 0: none.
// `count`, `forward` and `backward` pick params or sub-blocks.
template <typename Forward, typename Backward>
int nth_match(int name_id, int n, int count, Forward forward, Backward backward)
{
  if (name_id < 0 || n == 0)
    return -1;
  // The search starts just outside the list, so that the first step can land on either end. With
  // matches at 1 and 4 of six entries, n = 2 goes -1, 1, 4, while n = -1 starts at 6 and stops at
  // 4.
  int idx = n > 0 ? -1 : count;
  for (int i = 0; i < (n > 0 ? n : -n); i++)
  {
    idx = n > 0 ? forward(name_id, idx) : backward(name_id, idx);
    if (idx < 0)
      return -1;
  }
  return idx;
}
int nth_param(const DataBlock &blk, int name_id, int n)
{
  return nth_match(
    name_id, n, int(blk.paramCount()), [&](int id, int at) { return blk.findParam(id, at); },
    [&](int id, int at) { return blk.findParamBackward(id, at); });
}
int nth_block(const DataBlock &blk, int name_id, int n)
{
  return nth_match(
    name_id, n, int(blk.blockCount()), [&](int id, int at) { return blk.findBlock(id, at); },
    [&](int id, int at) { return blk.findBlockBackward(id, at); });
}
// "@delete:name[n]": removes the n-th param of that name (typed or not).
void delete_nth_param(DataBlock &blk, const char *target, const char *fname)
{
  Target t = split_target(target);
  // Deletion takes ordinals counted from the first match only; zero and negative ones are logged
  // as not found. A name the tree does not know has a negative id and ends the same way.
  int idx = t.ordinal > 0 ? nth_param(blk, blk.getNameId(t.name.c_str()), t.ordinal) : -1;
  if (idx < 0)
    logerr("cannot find param %s (ordinal %d) for deletion in file %s", t.name.c_str(), t.ordinal, fname);
  else
    blk.removeParamById(uint32_t(idx));
}
} // namespace

// The buffer is held by reference and the cursors point straight into it, so the caller must keep
// it alive while parsing, and any step that resizes it must also move the cursors.
DataBlockParser::DataBlockParser(std::vector<char> &buf, const char *fname, bool robust_, DataBlock::IFileNotify *fnotify) :
  text(buf), robust(robust_), fileObserver(fnotify)
{
  textStart = cur = lineStart = text.data();
  // textEnd is the first of the two closing zeros. While cur is below it, cur[1] and cur[2] are
  // still inside the buffer, which the comment and triple-quote checks rely on.
  textEnd = textStart + text.size() - 2;
  // The bottom entry is the text itself and stays for the parser's whole life; further entries
  // stand for included texts being read. Code that pops therefore checks for a size above one
  // first.
  fileNameStack.emplace_back(fname ? fname : "");
}

bool DataBlockParser::parse(DataBlock &blk, bool is_top)
{
  failed = false;
  // The name cache must be tied to this tree before the first statement, since an id is valid only
  // in the tree that gave it.
  names.bind(blk);
  return parseBlock(blk, is_top, 0);
}

// ---- errors ----

std::string DataBlockParser::currentLineText() const
{
  const char *s = lineStart;
  // A line start outside the buffer falls back to the first line instead of being read through.
  if (s < textStart || s > textEnd)
    s = textStart;
  const char *e = s;
  while (e < textEnd && *e && *e != '\n')
    e++;
  return std::string(s, size_t(e - s));
}

// Returns false in every case, so a caller can report and give up in one return statement. It
// writes through curBlock, which parseBlock sets before it reads anything.
bool DataBlockParser::failWith(const char *message, const char *file, int at_line, const char *line_text)
{
  // This flag tells callers that a report has been made. Readers such as readWord can also return
  // false without one, when there is simply no word.
  failed = true;
  dblk::report_parse_error(*curBlock, file, at_line, message, line_text);
  return false;
}

bool DataBlockParser::failAt(const char *message)
{
  if (lineStart < textStart || lineStart > textEnd)
  {
    lineStart = textStart;
    line = 1;
  }
  return failWith(message, curFileName(), line, currentLineText().c_str());
}

// ---- blanks, words, values ----

bool DataBlockParser::skipBlanks(bool line_breaks, bool mark_newline, bool comments)
{
  // Fast path: a byte that cannot start a blank or comment needs no loop. The end of the text goes
  // to the loop too, which returns true at once.
  if (cur < textEnd && !blank_starts.is[uint8_t(*cur)])
    return true;
  return skipBlanksFrom(line_breaks, mark_newline, comments);
}

bool DataBlockParser::skipBlanksFrom(bool line_breaks, bool mark_newline, bool comments)
{
  while (cur < textEnd)
  {
    const char c = *cur;
    if (c == ' ' || c == '\t' || c == 0x1A)
      cur++;
    else if (c == '\n' || (c == '\r' && cur[1] == '\n'))
    {
      // The cursor stays on the line break, so that a caller that forbids breaks can see it and
      // report a value missing on its line.
      if (!line_breaks)
        return true;
      cur += c == '\r' ? 2 : 1;
      line++;
      lineStart = cur;
      if (mark_newline)
        newlineSeen = true;
    }
    else if (c == '\r')
    {
      if (!line_breaks)
        return true;
      // A CR without an LF is stepped over as a blank and does not count as a line.
      cur++;
    }
    else if (c == 0)
    {
      // The end of an included text.
      if (fileNameStack.size() > 1)
      {
        // Back in the including text: its name is again on top of the stack, and its line number
        // is taken from the parallel stack. The two must be popped together.
        fileNameStack.pop_back();
        line = lineStack.back();
        lineStack.pop_back();
      }
      cur++;
    }
    else if (c == '/' && comments && (cur[1] == '/' || cur[1] == '*'))
    {
      if (!skipComment(mark_newline))
        return false;
    }
    else
      return true;
  }
  return true;
}

// Kept apart from the blank loop, which runs for nearly every token.
bool DataBlockParser::skipComment(bool mark_newline)
{
  if (cur[1] == '/')
  {
    // The line break is left unread, so the blank loop counts the line and notes the break for
    // kept comments.
    const char *e = cur + 2;
    while (e < textEnd && *e != '\n' && *e != '\r')
      e++;
    keepComment(cur + 2, e, true);
    cur = e;
    return true;
  }
  const char *p = cur + 2;
  bool crossed_line = false;
  for (int level = 1;;)
  {
    if (p >= textEnd)
    {
      cur = p;
      return failAt("unexpected EOF inside comment");
    }
    if (p[0] == '/' && p[1] == '*')
    {
      level++;
      p += 2;
      continue;
    }
    if (p[0] == '*' && p[1] == '/')
    {
      if (--level == 0)
        break;
      p += 2;
      continue;
    }
    if (*p == '\n')
    {
      line++;
      lineStart = p + 1;
      crossed_line = true;
    }
    else if (!*p && fileNameStack.size() > 1)
    {
      // A block comment can run past the end of an included text, so the file name and line stacks
      // have to be unwound here as well.
      fileNameStack.pop_back();
      line = lineStack.back();
      lineStack.pop_back();
    }
    p++;
  }
  keepComment(cur + 2, p, false);
  cur = p + 2;
  // A block comment spanning lines counts as a line break for what follows it. The flag is set
  // after keepComment, so the comment itself is still judged by where it started.
  if (crossed_line && mark_newline)
    newlineSeen = true;
  return true;
}

// Reads a name or type word, skipping blanks, line breaks and comments before it. A false result
// with `failed` unset means no word was found, and the caller then reports what it expected.
bool DataBlockParser::readWord(TokenBuffer &out)
{
  out.clear();
  if (!skipBlanks(true, false, true))
    return false;
  if (cur >= textEnd)
    return false;
  // Quoted names may hold any byte the quoted form allows, which is how directive names and names
  // with spaces are written. The quoted reader also swallows a ';' after the closing quote.
  if (*cur == '"' || *cur == '\'')
    return readValue(out);
  const char *start = cur;
  while (cur < textEnd && is_ident_char(*cur))
    cur++;
  out.append(start, uint32_t(cur - start));
  return cur != start;
}

bool DataBlockParser::readValue(TokenBuffer &out)
{
  out.clear();
  if (cur >= textEnd)
    return failAt("unexpected EOF");
  if (*cur == '"' || *cur == '\'')
    return readQuoted(out);
  return readUnquoted(out);
}

bool DataBlockParser::readQuoted(TokenBuffer &out)
{
  const char q = *cur;
  // Three quotes in a row open a multi-line string. For an empty "" the third byte differs, so it
  // is read as a plain string that closes at once.
  const bool multi = cur[1] == q && cur[2] == q;
  if (multi)
  {
    cur += 3;
    const char *p = cur;
    while (p < textEnd && (*p == ' ' || *p == '\t' || *p == '\r'))
      p++;
    // The rest of the opening line is dropped only when it is blank. If other text follows the
    // quotes, cur has not moved and the leading blanks remain part of the value.
    if (p < textEnd && *p == '\n')
    {
      cur = p + 1;
      line++;
      lineStart = cur;
    }
  }
  else
    cur++;

  for (;;)
  {
    if (cur >= textEnd)
      return failAt("unexpected EOF");
    char c = *cur;
    if (c == '~')
    {
      if (cur + 1 >= textEnd)
        return failAt("unclosed string");
      char n = cur[1];
      // ~r, ~n and ~t give control characters; any other byte after '~' stands for itself, so ~"
      // is a quote and ~~ is one tilde.
      out.push(n == 'r' ? '\r' : n == 'n' ? '\n' : n == 't' ? '\t' : n);
      // An escaped line feed is kept in the value, even in a single-line string, and must still be
      // counted to keep later error lines right.
      if (n == '\n')
      {
        line++;
        lineStart = cur + 2;
      }
      cur += 2;
      continue;
    }
    if (c == q)
    {
      if (!multi)
      {
        cur++;
        break;
      }
      if (cur[1] == q && cur[2] == q)
      {
        cur += 3;
        break;
      }
      out.push(c);
      cur++;
      continue;
    }
    // A zero here is the end of an included text, so a string cannot continue into the including
    // one. Plain strings must also close on their own line.
    if (!c || (!multi && (c == '\r' || c == '\n')))
      return failAt("unclosed string");
    if (c == '\n')
    {
      line++;
      lineStart = cur + 1;
    }
    // CR bytes are dropped from multi-line strings, so texts with CRLF and LF endings give the
    // same value.
    if (c != '\r' || !multi)
      out.push(c);
    cur++;
  }
  // The line feed before the closing quotes belongs to the layout. Quotes, LF, ab, LF, quotes
  // gives "ab": the first LF was skipped at the opening and the last goes here. A value of a
  // single LF is kept.
  if (multi && out.size() > 1 && out.back() == '\n')
    out.popBack();
  // After a multi-line string the ';' may come on a later line or behind comments. After a plain
  // one only blanks on the same line are passed, which leaves a following comment to be kept with
  // its param.
  if (!skipBlanks(multi, false, multi))
    return false;
  if (cur < textEnd && *cur == ';')
    cur++;
  return true;
}

bool DataBlockParser::readUnquoted(TokenBuffer &out)
{
  // Plain bytes are copied in runs: `run` is where the current one starts.
  const char *p = cur, *run = cur;
  for (;;)
  {
    // No bounds check is needed: the zero at textEnd is itself a stop byte.
    while (!unquoted_stops.is[uint8_t(*p)])
      p++;
    if (p >= textEnd)
    {
      cur = p;
      return failAt("unexpected EOF");
    }
    char c = *p;
    // These ends are left unread: the '}' still has to close the block, and the line break and
    // comment are handled by skipBlanks.
    if (!c || c == '\r' || c == '\n' || c == '}' || (c == '/' && p[1] == '/'))
      break;
    if (c == ';')
    {
      out.append(run, uint32_t(p - run));
      // The ';' is consumed but not copied. Moving `run` past it makes the append after the loop
      // add nothing.
      run = ++p;
      break;
    }
    if (c == '/' && p[1] == '*')
    {
      // Only looks ahead for the comment's end. Line numbers are not touched, because a comment
      // that crosses a line is left in place and counted later by skipComment.
      const char *q = p + 2;
      bool crossed_line = false;
      for (int level = 1; q < textEnd;)
      {
        if (q[0] == '/' && q[1] == '*')
          level++, q += 2;
        else if (q[0] == '*' && q[1] == '/')
        {
          if (--level == 0)
            break;
          q += 2;
        }
        else
          crossed_line |= *q == '\n' || *q == '\r', q++;
      }
      if (q >= textEnd)
      {
        cur = p;
        return failAt("unclosed string");
      }
      // A comment that runs over a line break ends the value; so does one
      // ending its line when comments are kept, so it is found again and
      // kept as the comment after this param.
      if (crossed_line || (DataBlock::parseCommentsAsParams && (q[2] == '\r' || q[2] == '\n')))
        break;
      out.append(run, uint32_t(p - run));
      run = p = q + 2;
      continue;
    }
    // A '/' that opens no comment, as in a path like a/b, is an ordinary byte of the current run.
    p++;
  }
  out.append(run, uint32_t(p - run));
  cur = p;
  // Blanks before the ending byte are not part of the value: "10 ;" gives "10".
  while (out.size() && (out.back() == ' ' || out.back() == '\t'))
    out.popBack();
  return true;
}

// ---- statements ----

bool DataBlockParser::parseBlock(DataBlock &blk, bool is_top, int depth)
{
  curBlock = &blk;
  TokenBuffer name;
  for (;;)
  {
    if (!skipBlanks(true, DataBlock::parseCommentsAsParams, true))
      return false;
    if (cur >= textEnd)
    {
      if (!is_top)
        return failAt("unexpected EOF");
      // Comments after the last statement have no param or block to precede, so they are stored as
      // blocks at the end.
      flushCommentsAsBlocks(blk);
      return true;
    }
    if (*cur == '}')
    {
      if (is_top)
        return failAt("unexpected '}' in top block");
      cur++;
      flushCommentsAsBlocks(blk);
      return true;
    }
    // An include replaces its own statement in the buffer, so it needs the position where the
    // statement began.
    const char *stmt_start = cur;
    if (!readWord(name))
      return failed ? false : failAt("expected identifier");
    if (!skipBlanks(true, false, true))
      return false;
    if (cur >= textEnd)
      return failAt("unexpected EOF");
    // Params always carry a name; "@null" is kept as written for them.
    const char *block_name = name.str()[0] != '@' || strcmp(name.str(), "@null") ? name.str() : nullptr;
    bool ok;
    if (*cur == ':')
      ok = parseTypedParam(blk, name.str());
    else if (*cur == '=' && DataBlock::acceptUntypedParams)
      ok = parseUntypedParam(blk, name.str());
    else if (*cur == '{')
      ok = parseSubBlock(blk, block_name, depth);
    else if (!strcasecmp(name.str(), "include"))
      ok = includeFile(blk, stmt_start);
    else
      return failAt("syntax error");
    if (!ok)
      return false;
  }
}

bool DataBlockParser::addValueAt(DataBlock &blk, const char *name, int type, const TokenBuffer &value, int pos)
{
  if (add_param_from_text(blk, name, names.idOf(blk, name), type, value.str(), value.size(), line, curFileName(),
        pos) >= 0)
    return true;
  // Under robust loading a bad value is logged as a warning, the param is skipped and parsing goes
  // on. Otherwise `failed` is set here, as no parse error is reported on this path.
  bool tree_robust = (blk.getFlags() & DataBlock::ROBUST_LOAD) != 0;
  const char *format = "DataBlockParser: invalid value '%s' at line %d of file '%s'";
  if (tree_robust)
    logwarn(format, value.str(), line, curFileName());
  else
    logerr(format, value.str(), line, curFileName());
  if (!tree_robust)
    failed = true;
  return tree_robust;
}

bool DataBlockParser::addValue(DataBlock &blk, const char *name, int type, const TokenBuffer &value)
{
  return addValueAt(blk, name, type, value, -1);
}

bool DataBlockParser::parseTypedParam(DataBlock &blk, const char *name)
{
  // Comments read before this param must be stored first, so that they keep their place ahead of
  // it.
  if (DataBlock::parseCommentsAsParams)
    flushCommentsAsParams(blk);
  cur++;
  TokenBuffer type_word;
  if (!readWord(type_word))
    return failed ? false : failAt("expected type identifier");
  int type = type_from_suffix(type_word.str());
  if (type < 0)
    return failAt("unknown type");
  if (!skipBlanks(true, false, true))
    return false;
  if (cur >= textEnd)
    return failAt("unexpected EOF");
  bool array = false;
  if (cur[0] == '[' && cur[1] == ']')
  {
    array = true;
    cur += 2;
    if (!skipBlanks(true, false, true))
      return false;
  }
  if (cur >= textEnd)
    return failAt("unexpected EOF");
  if (*cur != '=')
    return failAt("expected '='");
  cur++;
  // Line breaks are allowed around the type but not after '=': the value has to start on the same
  // line.
  if (!skipBlanks(false, false, true))
    return false;
  if (cur >= textEnd)
    return failAt("unexpected EOF");
  if (!*cur || *cur == '\n' || *cur == '\r')
    return failAt("unexpected CR/LF");

  // With parseOverridesNotApply set, '@' names are stored as ordinary params instead of changing
  // the tree.
  const bool directive = name[0] == '@' && !DataBlock::parseOverridesNotApply;
  TokenBuffer value;
  if (!array)
  {
    if (!readValue(value))
      return false;
    if (!(directive ? paramDirective(blk, name, type, value) : addValue(blk, name, type, value)))
      return false;
  }
  else
  {
    if (directive)
      return failAt("wrong identifier");
    if (!skipBlanks(false, false, false))
      return false;
    if (cur >= textEnd || *cur != '[')
      return failAt("expected '['");
    cur++;
    for (;;)
    {
      if (!skipBlanks(true, false, true))
        return false;
      if (cur >= textEnd)
        return failAt("unexpected EOF");
      // The closing bracket is recognised only where the next value would start. An unquoted value
      // does not stop at ']', so its ';' or line end must come first: "[1; 2; ]" adds two params
      // with the same name.
      if (*cur == ']')
      {
        cur++;
        break;
      }
      const char *before = cur;
      if (!readValue(value))
        return false;
      // A '}' inside the brackets would be read as an empty value forever.
      if (cur == before)
        return failAt("syntax error");
      if (!addValue(blk, name, type, value))
        return false;
    }
  }
  newlineSeen = false;
  // A comment following on the same line now belongs to this param; see keepComment.
  commentTarget = 0;
  return true;
}

bool DataBlockParser::parseUntypedParam(DataBlock &blk, const char *name)
{
  if (DataBlock::parseCommentsAsParams)
    flushCommentsAsParams(blk);
  cur++;
  if (!skipBlanks(false, false, true))
    return false;
  if (cur >= textEnd)
    return failAt("unexpected EOF");
  if (!*cur || *cur == '\n' || *cur == '\r')
    return failAt("unexpected CR/LF");
  TokenBuffer value;
  if (!readValue(value))
    return false;
  const bool directive = name[0] == '@' && !DataBlock::parseOverridesNotApply;
  if (!(directive ? untypedDirective(blk, name, value) : addValue(blk, name, DataBlock::TYPE_STRING, value)))
    return false;
  newlineSeen = false;
  commentTarget = 0;
  return true;
}

bool DataBlockParser::paramDirective(DataBlock &blk, const char *name, int type, const TokenBuffer &value)
{
  // The value has already been read, so ignoring the directive leaves the cursor at the next
  // statement.
  if (DataBlock::parseOverridesIgnored)
    return true;
  // "@include" and the names made by commentName begin with '@' but are data, so they are stored
  // like any other param.
  if (!strcmp(name, "@include") || name[1] == 0x0C)
    return addValue(blk, name, type, value);
  if (starts_with(name, "@override:"))
  {
    Target t = split_target(name + strlen("@override:"));
    int id = blk.getNameId(t.name.c_str());
    // Negative ordinals work here: "[-1]" overrides the last param of that name.
    int idx = nth_param(blk, id, t.ordinal);
    if (idx < 0)
    {
      logerr("cannot find param <%s> (ordinal %d) for override in file %s", t.name.c_str(), t.ordinal, curFileName());
      // A missing target is logged but does not stop the load.
      return true;
    }
    int stored = blk.getParamType(uint32_t(idx));
    if (stored == type)
    {
      // The new value takes the old one's place; a failed value leaves it.
      int before = int(blk.paramCount());
      bool ok = addValueAt(blk, t.name.c_str(), type, value, idx);
      // The new param was put in at idx, which moved the old one to idx + 1. The count grows only
      // if the value was accepted, so a rejected value under robust loading removes nothing.
      if (int(blk.paramCount()) > before)
        blk.removeParamById(uint32_t(idx + 1));
      return ok;
    }
    if (!allowVarTypeChange)
    {
      logerr("different types (%d != %d) of param <%s> (ordinal %d) for override in file %s", type, stored,
        t.name.c_str(), t.ordinal, curFileName());
      return true;
    }
    // When the type may change, this param and all later ones of the same name go, and the new
    // value is added afterwards. Walking from the end keeps the indices still to be visited valid.
    for (int i = int(blk.paramCount()) - 1; i >= idx; i--)
      if (blk.getParamNameId(uint32_t(i)) == id)
        blk.removeParamById(uint32_t(i));
    return addValue(blk, t.name.c_str(), type, value);
  }
  if (starts_with(name, "@delete:"))
  {
    delete_nth_param(blk, name + strlen("@delete:"), curFileName());
    return true;
  }
  // "@delete:" does not match this name, since the prefixes differ at the byte after "delete".
  // Directives not known here fall through, and their values are dropped.
  if (starts_with(name, "@delete-all:"))
    blk.removeParam(name + strlen("@delete-all:"));
  return true;
}

bool DataBlockParser::untypedDirective(DataBlock &blk, const char *name, const TokenBuffer &value)
{
  if (DataBlock::parseOverridesIgnored)
    return true;
  if (starts_with(name, "@override:"))
  {
    Target t = split_target(name + strlen("@override:"));
    // Unlike the typed form, this one takes only positive ordinals, and the target must already be
    // a string because no type was written.
    int idx = t.ordinal > 0 ? nth_param(blk, blk.getNameId(t.name.c_str()), t.ordinal) : -1;
    if (idx < 0)
      logerr("cannot find param <%s> (ordinal %d) for override in file %s", t.name.c_str(), t.ordinal, curFileName());
    else if (blk.getParamType(uint32_t(idx)) != DataBlock::TYPE_STRING)
      logerr("different types (%d != %d) of param <%s> (ordinal %d) for override in file %s", int(DataBlock::TYPE_STRING),
        blk.getParamType(uint32_t(idx)), t.name.c_str(), t.ordinal, curFileName());
    else
      blk.setStrByIndex(uint32_t(idx), value.str());
    return true;
  }
  if (starts_with(name, "@delete:"))
    delete_nth_param(blk, name + strlen("@delete:"), curFileName());
  return true;
}

bool DataBlockParser::parseSubBlock(DataBlock &blk, const char *name, int depth)
{
  cur++;
  if (DataBlock::parseCommentsAsParams)
  {
    newlineSeen = false;
    // Nothing precedes the first statement of the new block, so comments right after '{' wait for
    // that statement. The comments read before the block are stored ahead of it in the parent.
    commentTarget = -1;
    flushCommentsAsBlocks(blk);
  }
  // The check comes before any recursion, so the depth of blocks in a text bounds the stack in
  // use.
  if (depth >= MAX_BLOCK_DEPTH)
    return failAt("blocks nested deeper than 256 levels");
  bool ok;
  if (name && name[0] == '@' && !DataBlock::parseOverridesNotApply)
    ok = parseBlockDirective(blk, name, depth);
  else
  {
    if (blk.blockCount() >= DataBlock::MAX_COUNT)
      return failAt("blocks count exceeds maximum value");
    // A null name comes from "@null" and bypasses the cache, which needs text to hash.
    ok = parseBlock(name ? *DataBlockTreeAccess::addNewBlockById(blk, names.idOf(blk, name)) : *blk.addNewBlock(name),
      false, depth + 1);
  }
  if (!ok)
    return false;
  // The nested call left curBlock on the child, or on a scratch tree that no longer exists. Errors
  // and kept comments use it, so it must point back to this block.
  curBlock = &blk;
  commentTarget = 1;
  return true;
}

// Reads a block body that is to be thrown away. The body still has to be parsed to find its
// matching '}', and syntax errors in it still fail the load.
bool DataBlockParser::parseIntoScratch(DataBlock &blk, int depth)
{
  DataBlock scratch;
  // The scratch tree takes over the robust flag, so a bad value in a discarded body is treated as
  // strictly as in the real tree.
  scratch.setFlags((scratch.getFlags() & ~DataBlock::ROBUST_LOAD) | (blk.getFlags() & DataBlock::ROBUST_LOAD));
  set_tree_file_name(scratch, tree_file_name(blk));
  return parseBlock(scratch, false, depth + 1);
}

bool DataBlockParser::parseBlockDirective(DataBlock &blk, const char *name, int depth)
{
  if (DataBlock::parseOverridesIgnored)
    return parseIntoScratch(blk, depth);
  if (starts_with(name, "@clone-last:"))
  {
    if (blk.blockCount() >= DataBlock::MAX_COUNT)
      return failAt("blocks count exceeds maximum value");
    DataBlock *nb = blk.addNewBlock(name + strlen("@clone-last:"));
    if (blk.blockCount() > 1)
      nb->setFrom(blk.getBlock(blk.blockCount() - 2));
    return parseBlock(*nb, false, depth + 1);
  }
  if (starts_with(name, "@override:"))
  {
    Target t = split_target(name + strlen("@override:"));
    int idx = nth_block(blk, blk.getNameId(t.name.c_str()), t.ordinal);
    // The body is read into the existing block, so its params are added to those already there
    // unless they are directives themselves.
    if (idx >= 0)
      return parseBlock(*blk.getBlock(uint32_t(idx)), false, depth + 1);
    logerr("cannot find block <%s> (ordinal %d) for override in file %s", t.name.c_str(), t.ordinal, curFileName());
    // Without a target the body is read and discarded, so parsing resumes after its '}'.
    return parseIntoScratch(blk, depth);
  }
  if (starts_with(name, "@delete:"))
  {
    Target t = split_target(name + strlen("@delete:"));
    int idx = t.ordinal > 0 ? nth_block(blk, blk.getNameId(t.name.c_str()), t.ordinal) : -1;
    if (idx >= 0)
      blk.removeBlockById(uint32_t(idx));
    else
      logerr("cannot find block %s (ordinal %d) for deletion in file %s", t.name.c_str(), t.ordinal, curFileName());
    // The body of a delete directive has no effect, but it has to be consumed.
    return parseIntoScratch(blk, depth);
  }
  if (starts_with(name, "@delete-all:"))
  {
    int id = blk.getNameId(name + strlen("@delete-all:"));
    // Removal runs from the last block down, so the blocks not yet visited keep their indices. An
    // unknown name has a negative id and skips the loop.
    for (int i = int(blk.blockCount()) - 1; id >= 0 && i >= 0; i--)
      if (blk.getBlock(uint32_t(i))->getBlockNameId() == id)
        blk.removeBlockById(uint32_t(i));
    return parseIntoScratch(blk, depth);
  }
  const bool override_last = !strcmp(name, "@override-last"), delete_last = !strcmp(name, "@delete-last");
  if (override_last || delete_last)
  {
    if (!blk.blockCount())
      logerr("cannot find block for %s in file %s", name, curFileName());
    else if (override_last)
      return parseBlock(*blk.getBlock(blk.blockCount() - 1), false, depth + 1);
    else
      blk.removeBlockById(blk.blockCount() - 1);
  }
  // Reached after a delete, when there was no block to act on, and for unknown '@' names: the body
  // is consumed and dropped.
  return parseIntoScratch(blk, depth);
}

// ---- kept comments ----

std::string DataBlockParser::commentName(bool line_comment, bool trailing)
{
  // The third byte records form and place: 0x01 is a line comment and 0x02 a block comment, and
  // 0x10 is added when it trails a statement. A line comment after a param thus gets 0x11.
  char kind = char((trailing ? 0x10 : 0) | (line_comment ? 0x01 : 0x02));
  return std::string{'@', '\x0C', kind};
}

void DataBlockParser::keepComment(const char *start, const char *end, bool line_comment)
{
  if (!DataBlock::parseCommentsAsParams || !curBlock)
    return;
  std::string body(start, size_t(end - start));
  // A comment on a line of its own, or at the start of a block, waits until the next statement
  // shows whether it is stored as a param or a block.
  if (newlineSeen || commentTarget < 0)
  {
    pendingComments.push_back({std::move(body), line_comment});
    return;
  }
  std::string name = commentName(line_comment, true);
  // 0 means the last statement was a param and 1 that it was a block; the comment is stored in the
  // same form so that it stays next to it.
  if (commentTarget == 0)
    curBlock->addStr(name.c_str(), body.c_str());
  else if (curBlock->blockCount() < DataBlock::MAX_COUNT)
    curBlock->addNewBlock(name.c_str())->addStr(name.c_str(), body.c_str());
}

void DataBlockParser::flushCommentsAsParams(DataBlock &blk)
{
  for (auto &c : pendingComments)
    blk.addStr(commentName(c.lineComment, false).c_str(), c.text.c_str());
  pendingComments.clear();
}

void DataBlockParser::flushCommentsAsBlocks(DataBlock &blk)
{
  for (auto &c : pendingComments)
  {
    // At the block limit the remaining comments are dropped without an error, as losing a comment
    // should not fail the load.
    if (blk.blockCount() >= DataBlock::MAX_COUNT)
      break;
    std::string name = commentName(c.lineComment, false);
    blk.addNewBlock(name.c_str())->addStr(name.c_str(), c.text.c_str());
  }
  pendingComments.clear();
}
} // namespace blktext
