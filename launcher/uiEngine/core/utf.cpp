// UTF-8 to UTF-16 and back at the table's boundary.
// Invalid input becomes U+FFFD; the engine library links nothing of the launcher, so it keeps its own conversion.
#include "utf.h"

namespace ui
{
// The first byte is read unchecked, so the caller must keep pos below s.size(). At least one byte
// is consumed per call, which is what lets the loops below finish on any input.
char32_t next_code_point(std::string_view s, size_t &pos)
{
  const unsigned char c = static_cast<unsigned char>(s[pos++]);
  if (c < 0x80)
    return c;
  int extra = 0;
  char32_t cp = 0;
  // The lead byte's high bits tell how many continuation bytes follow, and its low bits start the
  // value. A stray continuation byte, or 0xF8 and above, costs one byte and gives U+FFFD.
  if ((c & 0xE0) == 0xC0)
    extra = 1, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0)
    extra = 2, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0)
    extra = 3, cp = c & 0x07;
  else
    return 0xFFFD;
  for (int i = 0; i < extra; ++i)
  {
    // pos stays on the byte that broke the sequence, so it is decoded afresh: E2 41 gives U+FFFD
    // and then 'A'.
    if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80)
      return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
  }
  // The smallest value that needs each number of continuation bytes. It refuses overlong forms: C0
  // 80 decodes to 0, which is below 0x80.
  static constexpr char32_t min_for[] = {0, 0x80, 0x800, 0x10000};
  if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0xFFFD;
  return cp;
}

void append_utf8(std::string &out, char32_t cp)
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

std::u16string utf8_to_utf16(std::string_view text)
{
  std::u16string out;
  // Enough for any input, as no UTF-8 sequence gives more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();)
  {
    const char32_t cp = next_code_point(text, pos);
    if (cp >= 0x10000)
    {
      // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    else
      out += char16_t(cp);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
  {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    append_utf8(out, cp);
  }
  return out;
}

std::u16string_view u16_view(const char16_t *text)
{
  return text ? std::u16string_view(text) : std::u16string_view();
}

std::string ascii_lower(std::string_view text)
{
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return out;
}

// Folds A-Z alone, whatever the locale; bytes of non-ASCII characters must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
  {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = char(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}
// A malformed sequence counts as the U+FFFD it decodes to, so counts and byte_offset indexes
// agree.
size_t code_points(std::string_view text)
{
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count)
    next_code_point(text, pos);
  return count;
}

size_t byte_offset(std::string_view text, size_t index)
{
  size_t pos = 0;
  for (size_t i = 0; i < index && pos < text.size(); ++i)
    next_code_point(text, pos);
  return pos;
}
} // namespace ui
