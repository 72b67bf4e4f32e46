// The streaming JSON reader: tokens are slices of the buffer and values go
// straight onto the VM stack. In compressed mode the text is decoded into a
// 256000-byte window that slides by halves between tokens, so memory stays
// bounded for any input size.
#include <json/nuvelJson.h>

#include <util/tarsCLocale.h>
#include <util/tarsHexDigit.h>
#include <util/tarsUnicode.h>
#include <zstd.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <vector>

namespace
{
// Containers open at once; the 201st is refused. This also bounds the recursion between
// parseValue, parseArray and parseObject.
constexpr int kMaxDepth = 200;
constexpr size_t kWindowText = 256000;
constexpr size_t kWindowHalf = 128000;
// Decoding writes at most kWindowText bytes, so the 16 bytes behind the text keep the zeros they
// were created with.
constexpr size_t kWindowAlloc = 256016;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Deliberately loose: "1-2" becomes one token here and is rejected later by pushNumber, because
// the conversion stops before its end.
bool is_number_char(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }
// A character outside this set that starts no other token, such as '@', gives a token of length 0,
// which parseValue reports as "Empty token".
bool is_ident_char(char c)
{
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
}

void append_utf8(std::string &out, uint32_t cp)
{
  char buf[8];
  if (cp != 0 && codepoint_to_utf8(cp, buf, int(sizeof buf)))
    out += buf;
}

// A double from the whole token, independent of the process locale; false
// when the token does not read as one number.
bool token_to_double(const char *p, const char *e, double &out)
{
  auto [end, ec] = std::from_chars(p, e, out, std::chars_format::general);
  if (end != e)
    return false;
  if (ec == std::errc())
    return true;
  if (ec != std::errc::result_out_of_range)
    return false;
  // from_chars leaves the value alone when it is out of range; the C
  // locale's strtod gives the infinity or the zero that the text means.
  std::string copy(p, e);
  out = strtod_l(copy.c_str(), nullptr, tars_c_locale());
  return true;
}

struct JsonReader;
using RefillFn = bool (*)(JsonReader &r, void *user);

// Works with one token of lookahead: parseValue starts on the current token and ends on the last
// token of the value, and the caller then calls nextToken. A token is a slice of the buffer and
// holds only until the next nextToken, which may slide the window.
struct JsonReader
{
  const char *start = nullptr;
  const char *hardEnd = nullptr;
  const char *cur = nullptr;
  // A token must start before softEnd but may run on to hardEnd. In compressed mode that leaves at
  // least 128000 bytes for each token while more input is to come; in text mode both ends are
  // equal.
  const char *softEnd = nullptr;
  int depth = 0;
  bool atEnd = false;
  std::string error;
  // Used as the "already failed" flag: the first error is kept and later ones are ignored.
  const char *errorPos = nullptr;
  SQVM *vm = nullptr;
  const char *tok = nullptr;
  size_t tokLen = 0;
  std::string scratch;
  RefillFn refill = nullptr;
  void *user = nullptr;
  // Compressed mode: bytes of text that slid out of the window before start.
  int64_t streamBase = 0;

  void reportError(const char *message)
  {
    if (errorPos)
      return;
    errorPos = cur;
    char buf[160];
    // Lines that slid out of the window can no longer be counted, so compressed mode gives a byte
    // offset in the decoded text instead.
    if (refill)
      snprintf(buf, sizeof buf, "JSON parse error at position %d: ", int32_t(streamBase + (cur - start)));
    else
    {
      // cur is normally just past the offending token, so one step back lands on its last byte.
      // For "[1 2]" the error is found with cur at offset 4, which gives offset 3 and column 4,
      // the "2". Columns count bytes.
      const char *pos = cur > start ? cur - 1 : start;
      int line = 1;
      const char *lineStart = start;
      for (const char *p = start; p < pos; ++p)
        if (*p == '\n')
        {
          ++line;
          lineStart = p + 1;
        }
      snprintf(buf, sizeof buf, "JSON parse error at line %d, col %d: ", line, int(pos - lineStart) + 1);
    }
    error = buf;
    error += message;
  }

  void skipSpace(const char *limit)
  {
    while (cur < limit && is_space(*cur))
      ++cur;
  }

  void endInput()
  {
    atEnd = true;
    tok = cur;
    tokLen = 0;
  }

  // Skips white space, refilling the window once where it runs out.
  // False when the input ended (with or without an error).
  bool skipToToken()
  {
    skipSpace(softEnd);
    if (cur < softEnd)
      return true;
    // Once the last text is in the window hardEnd equals softEnd, so a finished stream ends here
    // and never asks for another refill.
    if (cur >= hardEnd || !refill)
      return false;
    if (!refill(*this, user))
    {
      reportError("Failed to read JSON stream");
      return false;
    }
    skipSpace(softEnd);
    if (cur < softEnd)
      return true;
    // Only one slide is made per call. If white space also fills the whole first half of the new
    // window, the parse gives up rather than sliding on.
    if (cur < hardEnd)
      reportError("Too long span without progress in JSON parsing");
    return false;
  }

  // False when a comment was skipped (look again) or the input ended.
  bool skipComment(bool &ended)
  {
    ended = false;
    if (*cur != '/' || cur + 1 >= hardEnd || (cur[1] != '/' && cur[1] != '*'))
      return true;
    if (cur[1] == '/')
    {
      cur += 2;
      while (cur < hardEnd && *cur != '\n' && *cur != '\r')
        ++cur;
      return false;
    }
    for (const char *p = cur + 2; p + 1 < hardEnd; ++p)
      if (p[0] == '*' && p[1] == '/')
      {
        cur = p + 2;
        return false;
      }
    cur = hardEnd;
    reportError("Unterminated comment");
    ended = true;
    return false;
  }

  void nextToken()
  {
    // Loops because white space and comments may alternate. At the end of input the token is left
    // empty, so tokenIs and tokenIsString answer false without reading a byte.
    for (;;)
    {
      if (!skipToToken())
        return endInput();
      bool ended;
      if (skipComment(ended))
        break;
      if (ended)
        return endInput();
    }
    tok = cur;
    char c = *cur;
    if (c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}')
      ++cur;
    else if (c == '"')
    {
      const char *p = cur + 1;
      // A backslash takes the next byte with it, so \" does not end the string. If the backslash
      // is the last byte, p lands one past hardEnd, which is why the test below uses >=.
      while (p < hardEnd && *p != '"')
        p += *p == '\\' ? 2 : 1;
      if (p >= hardEnd)
      {
        cur = hardEnd;
        reportError("Unterminated string");
        return endInput();
      }
      cur = p + 1;
    }
    else if (is_number_char(c))
      while (cur < hardEnd && is_number_char(*cur))
        ++cur;
    else
      while (cur < hardEnd && is_ident_char(*cur))
        ++cur;
    tokLen = size_t(cur - tok);
  }

  bool tokenIs(char c) const { return tokLen == 1 && *tok == c; }
  bool tokenIsString() const { return tokLen > 0 && *tok == '"'; }

  bool fail(const char *message)
  {
    reportError(message);
    // Every way out of parseValue leaves exactly one value on the stack, and the pop counts of
    // parseArray and parseObject depend on it.
    sq_pushnull(vm);
    return false;
  }

  // Four hex digits at p; each bad one is reported and reads as 0.
  uint32_t readHex4(const char *p)
  {
    uint32_t cp = 0;
    for (int i = 0; i < 4; ++i)
    {
      int h = hex_digit_value(p[i]);
      if (h < 0)
      {
        reportError("Invalid hex char");
        h = 0;
      }
      cp = cp * 16 + uint32_t(h);
    }
    return cp;
  }

  void pushString()
  {
    if (tokLen <= 2)
      return sq_pushstring(vm, "", 0);
    const char *b = tok + 1, *e = tok + tokLen - 1;
    const char *p = b;
    // The cast keeps UTF-8 bytes from 0x80 up from reading as negative and so as control
    // characters. Text without escapes or control characters is pushed straight from the buffer.
    while (p < e && *p != '\\' && (unsigned char)*p >= 0x20)
      ++p;
    if (p == e)
      return sq_pushstring(vm, b, SQInteger(e - b));
    scratch.clear();
    scratch.reserve(tokLen + 16);
    scratch.append(b, p);
    const char *tokEnd = tok + tokLen;
    while (p < e)
    {
      unsigned char c = (unsigned char)*p;
      if (c != '\\')
      {
        // Raw control characters other than the tab, line breaks included, are left out of the
        // string without an error.
        if (c >= 0x20 || c == '\t')
          scratch += char(c);
        ++p;
        continue;
      }
      char n = p[1];
      p += 2;
      switch (n)
      {
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'v': scratch += '\v'; break;
        case '\0': break;
        case 'u':
        {
          if (tokEnd - p < 4)
          {
            reportError("Incomplete surrogate, expected 4 hex digits after '\\u'");
            break;
          }
          uint32_t cp = readHex4(p);
          p += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && e - p >= 6 && p[0] == '\\' && p[1] == 'u')
          {
            // A high surrogate followed by a low one is one character.
            bool allHex = true;
            // Checked first because readHex4 reports bad digits. An escape that is no low
            // surrogate is not consumed here and gets its own turn in the loop.
            for (int i = 2; i < 6; ++i)
              allHex = allHex && hex_digit_value(p[i]) >= 0;
            uint32_t low = allHex ? readHex4(p + 2) : 0;
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              p += 6;
            }
          }
          // A surrogate left without its partner becomes the replacement character.
          if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
          append_utf8(scratch, cp);
          break;
        }
        default: scratch += n; break;
      }
    }
    sq_pushstring(vm, scratch.data(), SQInteger(scratch.size()));
  }

  bool pushNumber()
  {
    const char *p = tok, *e = tok + tokLen;
    bool neg = *p == '-';
    if (neg)
      ++p;
    if (p == e)
    {
      sq_pushinteger(vm, 0);
      return true;
    }
    // Unknown words end up here too. The test keeps out "nan" and "inf", which from_chars would
    // accept, but lets ".5" through.
    if (!is_digit(*p) && *p != '.')
      return fail("Invalid number");
    uint64_t acc = 0;
    const char *q = p;
    for (; q < e && is_digit(*q); ++q)
    {
      unsigned d = unsigned(*q - '0');
      // Stops before acc would pass 18446744073709551615: at 1844674407370955161 a further 5 still
      // fits and a 6 does not. The unread digit leaves q short of e, so the token is read as a
      // double.
      if (acc > 1844674407370955161ull || (acc == 1844674407370955161ull && d >= 6))
        break;
      acc = acc * 10 + d;
    }
    if (q == e)
    {
      if (acc < (uint64_t(1) << 63))
      {
        sq_pushinteger(vm, neg ? -SQInteger(acc) : SQInteger(acc));
        return true;
      }
      // The lowest integer has its own case, since its magnitude, 9223372036854775808, does not
      // fit a signed integer to be negated. Without the minus sign the same digits become a float.
      if (neg && acc == (uint64_t(1) << 63))
      {
        sq_pushinteger(vm, INT64_MIN);
        return true;
      }
    }
    double d;
    if (!token_to_double(p, e, d))
      return fail("Invalid number");
    if (neg)
      d = -d;
    // Beyond the float range the value is that signed infinity.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
      d = d > 0 ? INFINITY : -INFINITY;
    sq_pushfloat(vm, SQFloat(d));
    return true;
  }

  bool parseValue()
  {
    if (atEnd)
      return fail("Unexpected end of JSON");
    if (tokLen == 0)
      return fail("Empty token");
    if (*tok == '"')
    {
      pushString();
      return true;
    }
    if (tokenIs('[') || tokenIs('{'))
    {
      if (depth >= kMaxDepth)
        return fail("Too many nested objects");
      // Pushes do not grow the stack, so room is reserved before the container is made. A table
      // needs three slots at once: itself, a key and a value.
      if (SQ_FAILED(sq_reservestack(vm, 4)))
        return fail("Too many nested objects");
      ++depth;
      bool ok;
      if (*tok == '[')
      {
        sq_newarray(vm, 0);
        ok = parseArray();
        if (ok)
          sq_arrayresize(vm, -1, sq_getsize(vm, -1));
      }
      else
      {
        sq_newtable(vm);
        ok = parseObject();
      }
      // Not undone on failure, because an error inside a container ends the whole parse.
      if (ok)
        --depth;
      return ok;
    }
    if (tokLen == 4 && memcmp(tok, "true", 4) == 0)
      sq_pushbool(vm, SQBool(1));
    else if (tokLen == 5 && memcmp(tok, "false", 5) == 0)
      sq_pushbool(vm, SQBool(0));
    else if (tokLen == 4 && memcmp(tok, "null", 4) == 0)
      sq_pushnull(vm);
    else
      return pushNumber();
    return true;
  }

  bool parseArray()
  {
    nextToken();
    if (atEnd)
      return reportError("Unexpected end of JSON"), false;
    if (tokenIs(']'))
      return true;
    for (;;)
    {
      if (!parseValue())
      {
        // Drops the failed element, so the array with the elements read so far is on top again.
        sq_pop(vm, 1);
        return false;
      }
      sq_arrayappend(vm, -2);
      nextToken();
      if (tokenIs(','))
      {
        // A comma before the closing bracket is accepted: "[1,]" gives one element.
        nextToken();
        if (tokenIs(']'))
          return true;
        continue;
      }
      if (tokenIs(']'))
        return true;
      reportError(atEnd ? "Unexpected end of JSON" : "Expected ','");
      return false;
    }
  }

  bool parseObject()
  {
    nextToken();
    if (atEnd)
      return reportError("Unexpected end of JSON"), false;
    if (tokenIs('}'))
      return true;
    for (;;)
    {
      if (!tokenIsString())
        return reportError("Expected '\"'"), false;
      // The key must be pushed before nextToken, which may slide the window and move the bytes
      // under the token.
      pushString();
      nextToken();
      if (!tokenIs(':'))
      {
        reportError(atEnd ? "Unexpected end of JSON" : "Expected ':'");
        sq_pop(vm, 1);
        return false;
      }
      nextToken();
      if (!parseValue())
      {
        sq_pop(vm, 2);
        return false;
      }
      // Takes the key and value off the stack. A repeated key overwrites the earlier value, so
      // {"a":1,"a":2} gives 2.
      sq_rawset(vm, -3);
      nextToken();
      if (tokenIs(','))
      {
        nextToken();
        if (tokenIs('}'))
          return true;
        continue;
      }
      if (tokenIs('}'))
        return true;
      reportError(atEnd ? "Unexpected end of JSON" : "Expected ','");
      return false;
    }
  }

  bool parseDocument(std::string &out)
  {
    nextToken();
    if (parseValue())
    {
      nextToken();
      if (!atEnd)
        reportError("Garbage after end of JSON");
    }
    // The error text decides, not the result of parseValue: bad escapes in a string are recorded
    // while parsing goes on.
    if (error.empty())
      return true;
    out = error;
    return false;
  }
};

bool has_bom(const char *p, const char *e)
{
  return e - p >= 3 && (unsigned char)p[0] == 0xEF && (unsigned char)p[1] == 0xBB && (unsigned char)p[2] == 0xBF;
}

// The decoder and the window of one compressed parse.
struct ZstdJsonSource
{
  ZSTD_DStream *stream = ZSTD_createDStream();
  ZSTD_inBuffer in{};
  std::vector<char> window = std::vector<char>(kWindowAlloc, 0);
  // Decoding stops at the end of the first frame; input bytes after it are not read.
  bool frameDone = false;
  // The input ended inside the frame: the text would be made up.
  bool truncated = false;

  ~ZstdJsonSource() { ZSTD_freeDStream(stream); }

  // Decodes up to cap bytes; false on a decoder error or when the input is
  // used up before the frame ends.
  bool fill(char *dst, size_t cap, size_t &got)
  {
    ZSTD_outBuffer out{dst, cap, 0};
    while (out.pos < out.size && !frameDone)
    {
      size_t inBefore = in.pos, outBefore = out.pos;
      size_t r = ZSTD_decompressStream(stream, &out, &in);
      if (ZSTD_isError(r))
        return false;
      if (r == 0)
        frameDone = true;
      else if (in.pos == inBefore && out.pos == outBefore)
      {
        truncated = true;
        return false;
      }
    }
    got = out.pos;
    return true;
  }

  static bool refillWindow(JsonReader &r, void *user)
  {
    auto &self = *static_cast<ZstdJsonSource *>(user);
    char *w = self.window.data();
    // Runs only when cur has reached softEnd, so the first half is used up. With cur at 128010,
    // the byte moves to 10 and streamBase grows by 128000, which keeps reported positions
    // unchanged.
    memmove(w, w + kWindowHalf, kWindowHalf);
    size_t got = 0;
    if (!self.fill(w + kWindowHalf, kWindowHalf, got))
      return false;
    r.cur -= kWindowHalf;
    r.start = w;
    r.streamBase += int64_t(kWindowHalf);
    if (self.frameDone)
      r.hardEnd = r.softEnd = w + kWindowHalf + got;
    else
    {
      r.hardEnd = w + kWindowText;
      r.softEnd = w + kWindowHalf;
    }
    return true;
  }
};
} // namespace

bool parse_json_text(SQVM *v, const char *first, const char *end, std::string &error)
{
  JsonReader r;
  r.vm = v;
  r.start = r.cur = first;
  r.hardEnd = r.softEnd = end;
  if (end - first > 2 && has_bom(first, end))
    r.cur += 3;
  return r.parseDocument(error);
}

bool parse_json_zstd(SQVM *v, const void *data, size_t size, std::string &error)
{
  ZstdJsonSource src;
  if (!src.stream)
  {
    error = "ZSTD decompression error";
    return false;
  }
  src.in = ZSTD_inBuffer{data, size, 0};
  char *w = src.window.data();
  size_t got = 0;
  if (!src.fill(w, kWindowText, got))
  {
    error = "ZSTD decompression error";
    return false;
  }
  if (got == 0)
  {
    error = "ZSTD decompression error: no data";
    return false;
  }
  // Text that fits the window is parsed as plain text and gets line and column errors. At exactly
  // 256000 bytes the frame end may not have been seen yet; the first refill then finds it.
  if (src.frameDone)
    return parse_json_text(v, w, w + got, error);

  JsonReader r;
  r.vm = v;
  r.start = r.cur = w;
  r.hardEnd = w + kWindowText;
  r.softEnd = w + kWindowHalf;
  r.refill = &ZstdJsonSource::refillWindow;
  r.user = &src;
  if (has_bom(r.cur, r.hardEnd))
    r.cur += 3;
  bool ok = r.parseDocument(error);
  // Replaces whatever the parser reported, since its message would only describe the text breaking
  // off.
  if (src.truncated)
  {
    error = "ZSTD decompression error";
    return false;
  }
  return ok;
}
