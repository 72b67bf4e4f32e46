// UTF-8, UTF-16 and UTF-32 range converters.
// A converter stops at a character it cannot convert and leaves its source cursor on that character's first byte.
#include <util/tarsUnicode.h>

#include <cstring>
#include <cwchar>

namespace
{
constexpr uint32_t SURROGATE_HIGH_START = 0xD800;
constexpr uint32_t SURROGATE_HIGH_END = 0xDBFF;
constexpr uint32_t SURROGATE_LOW_START = 0xDC00;
constexpr uint32_t SURROGATE_LOW_END = 0xDFFF;
constexpr uint32_t MAX_BMP = 0xFFFF;
constexpr uint32_t MAX_LEGAL = 0x10FFFF;

constexpr bool is_surrogate(uint32_t c) { return c >= SURROGATE_HIGH_START && c <= SURROGATE_LOW_END; }

// Trailing bytes that follow a lead byte (continuation bytes map to 0 here
// and are refused by is_legal_utf8).
constexpr uint8_t trailing_bytes(uint8_t lead)
{
  return lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
}

// What accumulating the raw bytes of an n+1-byte sequence adds on top of the
// code point: the lead-byte marks and the 0x80 of each continuation byte.
constexpr uint32_t utf8_offsets[6] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};
constexpr uint8_t first_byte_mark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

int utf8_length_of(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

void write_utf8(uint8_t *t, uint32_t c, int bytes)
{
  for (int i = bytes - 1; i > 0; i--)
  {
    t[i] = uint8_t(0x80 | (c & 0x3F));
    c >>= 6;
  }
  t[0] = uint8_t(c | first_byte_mark[bytes]);
}

// Decodes one character at *s (legality already checked).
uint32_t read_utf8(const uint8_t *s, int extra)
{
  uint32_t c = 0;
  for (int i = 0; i <= extra; i++)
    c = (c << 6) + s[i];
  return c - utf8_offsets[extra];
}

// Decodes the sequence at s: its code point and length, or why it cannot be read.
UtfResult next_utf8(const uint8_t *s, const uint8_t *end, uint32_t &c, int &len)
{
  int extra = trailing_bytes(*s);
  if (extra >= end - s)
    return UTF_SOURCE_EXHAUSTED;
  if (!is_legal_utf8(s, extra + 1))
    return UTF_SOURCE_ILLEGAL;
  c = read_utf8(s, extra);
  len = extra + 1;
  return UTF_CONVERSION_OK;
}

template <typename U32>
UtfResult utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, U32 **dst, U32 *dst_end, UtfMode mode)
{
  UtfResult result = UTF_CONVERSION_OK;
  const uint8_t *s = *src;
  U32 *t = *dst;
  while (s < src_end)
  {
    uint32_t c;
    int len;
    if (UtfResult r = next_utf8(s, src_end, c, len); r != UTF_CONVERSION_OK)
    {
      result = r;
      break;
    }
    if (t >= dst_end)
    {
      result = UTF_TARGET_EXHAUSTED;
      break;
    }
    if (c > MAX_LEGAL)
    {
      result = UTF_SOURCE_ILLEGAL;
      c = UTF_REPLACEMENT_CHAR;
    }
    else if (is_surrogate(c))
    {
      if (mode == UTF_STRICT)
      {
        result = UTF_SOURCE_ILLEGAL;
        break;
      }
      c = UTF_REPLACEMENT_CHAR;
    }
    *t++ = U32(c);
    s += len;
  }
  *src = s;
  *dst = t;
  return result;
}

template <typename U32>
UtfResult utf32_to_utf8(const U32 **src, const U32 *src_end, uint8_t **dst, uint8_t *dst_end, UtfMode mode)
{
  UtfResult result = UTF_CONVERSION_OK;
  const U32 *s = *src;
  uint8_t *t = *dst;
  while (s < src_end)
  {
    uint32_t c = uint32_t(*s);
    if (mode == UTF_STRICT && is_surrogate(c))
    {
      result = UTF_SOURCE_ILLEGAL;
      break;
    }
    bool out_of_range = c > MAX_LEGAL;
    if (out_of_range)
      c = UTF_REPLACEMENT_CHAR;
    int bytes = utf8_length_of(c);
    if (bytes > dst_end - t)
    {
      result = UTF_TARGET_EXHAUSTED;
      break;
    }
    write_utf8(t, c, bytes);
    t += bytes;
    s++;
    if (out_of_range)
      result = UTF_SOURCE_ILLEGAL; // replaced, and the conversion goes on
  }
  *src = s;
  *dst = t;
  return result;
}

// Reads one UTF-16 character at *s; false with the result set when it must stop.
bool read_utf16(const char16_t *&s, const char16_t *src_end, UtfMode mode, uint32_t &c, UtfResult &result)
{
  c = *s;
  if (c >= SURROGATE_HIGH_START && c <= SURROGATE_HIGH_END)
  {
    if (s + 1 >= src_end)
    {
      result = UTF_SOURCE_EXHAUSTED;
      return false;
    }
    uint32_t c2 = s[1];
    if (c2 >= SURROGATE_LOW_START && c2 <= SURROGATE_LOW_END)
    {
      c = ((c - SURROGATE_HIGH_START) << 10) + (c2 - SURROGATE_LOW_START) + 0x10000;
      s += 2;
      return true;
    }
    if (mode == UTF_STRICT)
    {
      result = UTF_SOURCE_ILLEGAL;
      return false;
    }
  }
  else if (mode == UTF_STRICT && c >= SURROGATE_LOW_START && c <= SURROGATE_LOW_END)
  {
    result = UTF_SOURCE_ILLEGAL;
    return false;
  }
  s++;
  return true;
}

template <typename U32>
UtfResult utf16_to_utf32(const char16_t **src, const char16_t *src_end, U32 **dst, U32 *dst_end, UtfMode mode)
{
  UtfResult result = UTF_CONVERSION_OK;
  const char16_t *s = *src;
  U32 *t = *dst;
  while (s < src_end)
  {
    if (t >= dst_end)
    {
      result = UTF_TARGET_EXHAUSTED;
      break;
    }
    uint32_t c;
    if (!read_utf16(s, src_end, mode, c, result))
      break;
    *t++ = U32(c);
  }
  *src = s;
  *dst = t;
  return result;
}

template <typename U32>
UtfResult utf32_to_utf16(const U32 **src, const U32 *src_end, char16_t **dst, char16_t *dst_end, UtfMode mode)
{
  UtfResult result = UTF_CONVERSION_OK;
  const U32 *s = *src;
  char16_t *t = *dst;
  while (s < src_end)
  {
    if (t >= dst_end)
    {
      result = UTF_TARGET_EXHAUSTED;
      break;
    }
    uint32_t c = uint32_t(*s);
    if (c <= MAX_BMP)
    {
      if (is_surrogate(c))
      {
        if (mode == UTF_STRICT)
        {
          result = UTF_SOURCE_ILLEGAL;
          break;
        }
        c = UTF_REPLACEMENT_CHAR;
      }
      *t++ = char16_t(c);
    }
    else if (c > MAX_LEGAL)
    {
      // Strict mode drops the value and goes on; the result still tells.
      if (mode == UTF_STRICT)
        result = UTF_SOURCE_ILLEGAL;
      else
        *t++ = char16_t(UTF_REPLACEMENT_CHAR);
    }
    else
    {
      if (dst_end - t < 2)
      {
        result = UTF_TARGET_EXHAUSTED;
        break;
      }
      c -= 0x10000;
      *t++ = char16_t(SURROGATE_HIGH_START + (c >> 10));
      *t++ = char16_t(SURROGATE_LOW_START + (c & 0x3FF));
    }
    s++;
  }
  *src = s;
  *dst = t;
  return result;
}

// Runs a strict conversion into out[0 .. n-1) and terminates it. False on
// malformed input, with out[n-1] zeroed.
template <typename In, typename Out, typename Conv>
bool convert_terminated(const In *text, const In *text_end, Out *out, int n, Conv conv, Out **written)
{
  const In *s = text;
  Out *t = out;
  UtfResult r = conv(&s, text_end, &t, out + (n - 1), UTF_STRICT);
  if (r == UTF_SOURCE_EXHAUSTED || r == UTF_SOURCE_ILLEGAL)
  {
    out[n - 1] = 0;
    return false;
  }
  *t = 0;
  *written = t;
  return true;
}
} // namespace

bool is_legal_utf8(const uint8_t *seq, int length)
{
  if (length < 1 || length > 4)
    return false;
  for (int i = length - 1; i > 0; i--)
    if (seq[i] < 0x80 || seq[i] > 0xBF)
      return false;
  uint8_t lead = seq[0];
  if (trailing_bytes(lead) + 1 != length)
    return false; // a lead byte announcing another length
  if (length > 1)
  {
    uint8_t second = seq[1];
    switch (lead)
    {
      case 0xE0: if (second < 0xA0) return false; break; // overlong
      case 0xED: if (second > 0x9F) return false; break; // surrogates
      case 0xF0: if (second < 0x90) return false; break; // overlong
      case 0xF4: if (second > 0x8F) return false; break; // above U+10FFFF
      default: break;
    }
  }
  if (lead >= 0x80 && lead < 0xC2)
    return false;
  return lead <= 0xF4;
}

UtfResult convert_utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, char32_t **dst, char32_t *dst_end,
  UtfMode mode)
{
  return utf8_to_utf32(src, src_end, dst, dst_end, mode);
}
UtfResult convert_utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, wchar_t **dst, wchar_t *dst_end,
  UtfMode mode)
{
  return utf8_to_utf32(src, src_end, dst, dst_end, mode);
}

UtfResult convert_utf8_to_utf16(const uint8_t **src, const uint8_t *src_end, char16_t **dst, char16_t *dst_end,
  UtfMode mode)
{
  UtfResult result = UTF_CONVERSION_OK;
  const uint8_t *s = *src;
  char16_t *t = *dst;
  while (s < src_end)
  {
    uint32_t c;
    int len;
    if (UtfResult r = next_utf8(s, src_end, c, len); r != UTF_CONVERSION_OK)
    {
      result = r;
      break;
    }
    if (t >= dst_end)
    {
      result = UTF_TARGET_EXHAUSTED;
      break;
    }
    if (c <= MAX_BMP)
    {
      if (is_surrogate(c))
      {
        if (mode == UTF_STRICT)
        {
          result = UTF_SOURCE_ILLEGAL;
          break;
        }
        c = UTF_REPLACEMENT_CHAR;
      }
      *t++ = char16_t(c);
    }
    else if (c > MAX_LEGAL)
    {
      if (mode == UTF_STRICT)
      {
        result = UTF_SOURCE_ILLEGAL;
        break;
      }
      *t++ = char16_t(UTF_REPLACEMENT_CHAR);
    }
    else
    {
      if (dst_end - t < 2)
      {
        result = UTF_TARGET_EXHAUSTED;
        break;
      }
      c -= 0x10000;
      *t++ = char16_t(SURROGATE_HIGH_START + (c >> 10));
      *t++ = char16_t(SURROGATE_LOW_START + (c & 0x3FF));
    }
    s += len;
  }
  *src = s;
  *dst = t;
  return result;
}

UtfResult convert_utf32_to_utf8(const char32_t **src, const char32_t *src_end, uint8_t **dst, uint8_t *dst_end,
  UtfMode mode)
{
  return utf32_to_utf8(src, src_end, dst, dst_end, mode);
}
UtfResult convert_utf32_to_utf8(const wchar_t **src, const wchar_t *src_end, uint8_t **dst, uint8_t *dst_end,
  UtfMode mode)
{
  return utf32_to_utf8(src, src_end, dst, dst_end, mode);
}

UtfResult convert_utf16_to_utf8(const char16_t **src, const char16_t *src_end, uint8_t **dst, uint8_t *dst_end,
  UtfMode mode)
{
  UtfResult result = UTF_CONVERSION_OK;
  const char16_t *s = *src;
  uint8_t *t = *dst;
  while (s < src_end)
  {
    const char16_t *start = s;
    uint32_t c;
    if (!read_utf16(s, src_end, mode, c, result))
      break;
    int bytes = utf8_length_of(c);
    if (bytes > dst_end - t)
    {
      s = start;
      result = UTF_TARGET_EXHAUSTED;
      break;
    }
    write_utf8(t, c, bytes);
    t += bytes;
  }
  *src = s;
  *dst = t;
  return result;
}

UtfResult convert_utf32_to_utf16(const char32_t **src, const char32_t *src_end, char16_t **dst, char16_t *dst_end,
  UtfMode mode)
{
  return utf32_to_utf16(src, src_end, dst, dst_end, mode);
}
UtfResult convert_utf32_to_utf16(const wchar_t **src, const wchar_t *src_end, char16_t **dst, char16_t *dst_end,
  UtfMode mode)
{
  return utf32_to_utf16(src, src_end, dst, dst_end, mode);
}

UtfResult convert_utf16_to_utf32(const char16_t **src, const char16_t *src_end, char32_t **dst, char32_t *dst_end,
  UtfMode mode)
{
  return utf16_to_utf32(src, src_end, dst, dst_end, mode);
}
UtfResult convert_utf16_to_utf32(const char16_t **src, const char16_t *src_end, wchar_t **dst, wchar_t *dst_end,
  UtfMode mode)
{
  return utf16_to_utf32(src, src_end, dst, dst_end, mode);
}

// --- buffer wrappers ------------------------------------------------------------

int utf8_to_wcs(const char *text, int len, wchar_t *out, int n)
{
  if (n <= 0)
    return 0;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  wchar_t *end;
  auto conv = [](const uint8_t **a, const uint8_t *b, wchar_t **c, wchar_t *d, UtfMode m) {
    return convert_utf8_to_utf32(a, b, c, d, m);
  };
  if (!convert_terminated(s, s + (len > 0 ? len : 0), out, n, conv, &end))
    return 0;
  return int(end - out);
}

wchar_t *utf8_cstr_to_wcs(const char *text, wchar_t *out, int n)
{
  if (n <= 0)
    return nullptr;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  wchar_t *end;
  auto conv = [](const uint8_t **a, const uint8_t *b, wchar_t **c, wchar_t *d, UtfMode m) {
    return convert_utf8_to_utf32(a, b, c, d, m);
  };
  return convert_terminated(s, s + strlen(text), out, n, conv, &end) ? out : nullptr;
}

int utf8_to_utf16(const char *text, int len, char16_t *out, int n)
{
  if (n <= 0)
    return 0;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  char16_t *end;
  if (!convert_terminated(s, s + (len > 0 ? len : 0), out, n, convert_utf8_to_utf16, &end))
    return 0;
  return int(end - out);
}

char *wcs_to_utf8(const wchar_t *text, int len, char *out, int n)
{
  if (n <= 0)
    return nullptr;
  uint8_t *o = reinterpret_cast<uint8_t *>(out);
  uint8_t *end;
  auto conv = [](const wchar_t **a, const wchar_t *b, uint8_t **c, uint8_t *d, UtfMode m) {
    return convert_utf32_to_utf8(a, b, c, d, m);
  };
  return convert_terminated(text, text + (len > 0 ? len : 0), o, n, conv, &end) ? out : nullptr;
}

char *wcs_to_utf8(const wchar_t *text, char *out, int n) { return wcs_to_utf8(text, int(wcslen(text)), out, n); }

char *codepoint_to_utf8(uint32_t cp, char *out, int n)
{
  const char32_t c = cp;
  if (n <= 0)
    return nullptr;
  uint8_t *o = reinterpret_cast<uint8_t *>(out);
  uint8_t *end;
  auto conv = [](const char32_t **a, const char32_t *b, uint8_t **c, uint8_t *d, UtfMode m) {
    return convert_utf32_to_utf8(a, b, c, d, m);
  };
  return convert_terminated(&c, &c + 1, o, n, conv, &end) ? out : nullptr;
}

char *codepoint_to_ascii(uint32_t cp, char out[2])
{
  out[0] = cp < 128 ? char(cp) : '?';
  out[1] = 0;
  return out;
}

int utf8_strlen(const char *text)
{
  if (!text)
    return 0;
  int n = 0;
  for (const uint8_t *p = reinterpret_cast<const uint8_t *>(text); *p; p++)
    if ((*p & 0xC0) != 0x80)
      n++;
  return n;
}

int utf8_strlen2(const char *text) { return utf8_strlen(text); }
