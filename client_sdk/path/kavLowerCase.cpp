// Unicode lower case for path identity, through glibc's C.UTF-8 ctype.
// Without that locale only ASCII letters fold; the process locale is never used.
#include "kavLowerCase.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace
{
// glibc's built-in "C.UTF-8" carries the Unicode case tables; created once
// and kept for the life of the process. Null when the C library has none,
// and then only ASCII letters fold.
locale_t utf8_ctype()
{
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}

bool is_cont(uint8_t c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed character at `p` (1..4), or 0 when the bytes
// there start none (stray continuation, overlong form, surrogate, beyond
// U+10FFFF, cut short).
size_t utf8_char(const uint8_t *p, size_t left, uint32_t &cp)
{
  const uint8_t c = p[0];
  if (c < 0x80)
  {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF)
  {
    if (left < 2 || !is_cont(p[1]))
      return 0;
    cp = (uint32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF)
  {
    if (left < 3 || !is_cont(p[1]) || !is_cont(p[2]))
      return 0;
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
      return 0;
    cp = (uint32_t(c & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4)
  {
    if (left < 4 || !is_cont(p[1]) || !is_cont(p[2]) || !is_cont(p[3]))
      return 0;
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
      return 0;
    cp = (uint32_t(c & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

void put_utf8(uint32_t cp, std::string &out)
{
  if (cp < 0x80)
    out += char(cp);
  else if (cp < 0x800)
  {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  }
  else if (cp < 0x10000)
  {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  else
  {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

uint32_t lower_code_point(uint32_t cp)
{
  const locale_t loc = utf8_ctype();
  if (!loc)
    return cp;
  const wint_t lowered = towlower_l(wint_t(cp), loc);
  // Guard against a table answering something that is no scalar value.
  if (lowered > 0x10FFFF || (lowered >= 0xD800 && lowered <= 0xDFFF))
    return cp;
  return uint32_t(lowered);
}
} // namespace

void kav_lower_case_utf8(std::string_view text, std::string &out)
{
  // Paths are mostly ASCII: their leading ASCII run is folded in place of
  // one character appended at a time. Past it a character may change its
  // length when lowered, so the rest is appended.
  const size_t base = out.size();
  out.resize(base + text.size());
  char *to = out.data() + base;
  size_t ascii = 0;
  for (; ascii < text.size() && uint8_t(text[ascii]) < 0x80; ascii++)
    to[ascii] = kav_ascii_lower(text[ascii]);
  out.resize(base + ascii);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text.data()) + ascii;
  size_t left = text.size() - ascii;
  while (left)
  {
    const uint8_t c = *p;
    if (c < 0x80)
    {
      out += kav_ascii_lower(char(c));
      p++;
      left--;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = utf8_char(p, left, cp);
    if (n == 0)
    {
      out += char(c);
      p++;
      left--;
      continue;
    }
    put_utf8(lower_code_point(cp), out);
    p += n;
    left -= n;
  }
}
