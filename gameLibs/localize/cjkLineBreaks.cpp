// The Chinese and Japanese break rules over one shared frame. Characters
// are decoded strictly and never past the end of the text; a byte that
// starts no well-formed character is a unit of its own, copied as it is.
#include <localize/cjkLineBreaks.h>

#include <algorithm>
#include <array>
#include <vector>

namespace bindnuvel
{
namespace
{
// A decoded unit: a code point, or a raw byte (`raw`) that is not one.
struct Unit
{
  // For a raw unit this is the byte itself, 0x80 to 0xFF, which write_unit puts back unchanged.
  char32_t cp;
  bool raw;
};

// Needs pos inside the text. It moves pos by at least one byte, so a loop over the text comes to
// an end.
Unit read_unit(std::string_view s, size_t &pos)
{
  unsigned char c = static_cast<unsigned char>(s[pos]);
  // The lead byte gives the length; 0 marks a byte that cannot lead, such as a stray continuation
  // byte.
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 1)
  {
    ++pos;
    return {c, false};
  }
  // The smallest code point for each length, indexed by that length. It rejects overlong forms: C0
  // 80 decodes to 0, below 0x80, and so becomes raw bytes.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (len && pos + len <= s.size())
  {
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t cp = c & (0x7F >> len);
    bool ok = true;
    for (size_t i = 1; i < len && ok; ++i)
    {
      unsigned char k = static_cast<unsigned char>(s[pos + i]);
      ok = (k & 0xC0) == 0x80;
      cp = cp << 6 | (k & 0x3F);
    }
    if (ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
    {
      pos += len;
      return {cp, false};
    }
  }
  // Only one byte is given up, so the next ones get their own chance: E3 81 41 reads as raw E3,
  // raw 81 and then the letter A.
  ++pos;
  return {c, true};
}

// The inverse of read_unit: U+3042 is written as E3 81 82, and a raw byte goes out alone.
void write_unit(std::string &out, const Unit &u)
{
  char32_t cp = u.cp;
  if (u.raw || cp < 0x80)
    out += char(cp);
  else if (cp < 0x800)
  {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  }
  else if (cp < 0x10000)
  {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  else
  {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Tab and zero width space count as break marks already present in the text.
bool is_separator(const Unit &u) { return !u.raw && (u.cp == 0x9 || u.cp == 0x200B); }

template <size_t N>
bool in(const std::array<char32_t, N> &set, char32_t cp)
{
  return std::find(set.begin(), set.end(), cp) != set.end();
}

// The size of each of these arrays must equal its number of entries. A larger one would be padded
// with U+0000, which in() would then match.
constexpr std::array<char32_t, 31> kCnNoBreakAfter = {
  0x000D, 0x000A, 0x0009, 0x0020, 0x0024, 0x0028, 0x002A, 0x002C, 0x00A3, 0x00A5, 0x00B7,
  0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016, 0x301D, 0xFE57,
  0xFE59, 0xFE5B, 0xFF04, 0xFF08, 0xFF0E, 0xFF3B, 0xFF5B, 0xFFE1, 0xFFE5};
constexpr std::array<char32_t, 66> kCnNoBreakBefore = {
  0x000D, 0x000A, 0x0009, 0x0020, 0x0021, 0x0025, 0x0029, 0x002C, 0x002E, 0x003A, 0x003B, 0x003E, 0x003F, 0x005D,
  0x007D, 0x00A2, 0x00A8, 0x00B0, 0x00B7, 0x02C7, 0x02C9, 0x2015, 0x2016, 0x2019, 0x201D, 0x201E, 0x201F, 0x2020,
  0x2021, 0x203A, 0x2103, 0x2236, 0x3001, 0x3002, 0x3003, 0x3006, 0x3008, 0x300A, 0x300C, 0x300E, 0x3015, 0x3017,
  0x301E, 0xFE35, 0xFE39, 0xFE3D, 0xFE3F, 0xFE43, 0xFE58, 0xFE5A, 0xFE5C, 0xFF01, 0xFF02, 0xFF05, 0xFF07, 0xFF09,
  0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF40, 0xFF5C, 0xFF5D, 0xFF5E};

constexpr std::array<char32_t, 78> kJpNoLineStart = {
  0x0029, 0x005D, 0xFF5D, 0x3015, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3019, 0x3017, 0x301F, 0x2019,
  0x201D, 0xFF60, 0x00BB, 0x30FD, 0x30FE, 0x30FC, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3,
  0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085,
  0x3087, 0x308E, 0x3095, 0x3096, 0x31F0, 0x31F1, 0x31F2, 0x31F3, 0x31F4, 0x31F5, 0x31F6, 0x31F7, 0x31F8,
  0x31F9, 0x31FA, 0x31FB, 0x31FC, 0x31FD, 0x31FE, 0x31FF, 0x3005, 0x303B, 0x2010, 0x30A0, 0x2013, 0x301C,
  0x003F, 0x0021, 0x203C, 0x2047, 0x2048, 0x2049, 0x30FB, 0x3001, 0x003A, 0x003B, 0x002C, 0x3002, 0x002E};
constexpr std::array<char32_t, 16> kJpOpening = {0x0028, 0x005B, 0x00AB, 0x2018, 0x201C, 0x3008, 0x300A, 0x300C,
                                                 0x300E, 0x3010, 0x3014, 0x3016, 0x3018, 0x301D, 0xFF5B, 0xFF5F};
constexpr std::array<char32_t, 15> kJpClosing = {0x3000, 0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011,
                                                 0x3015, 0x3017, 0x3019, 0x301B, 0xFF01, 0xFF09, 0xFF1A};

bool range(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }
// ASCII and fullwidth digits alike; letter() does the same for letters.
bool digit(char32_t c) { return range(c, 0x30, 0x39) || range(c, 0xFF10, 0xFF19); }
bool letter(char32_t c)
{
  return range(c, 0x41, 0x5A) || range(c, 0x61, 0x7A) || range(c, 0xFF21, 0xFF3A) || range(c, 0xFF41, 0xFF5A);
}
bool hiragana(char32_t c) { return range(c, 0x3040, 0x309F); }
bool katakana(char32_t c) { return range(c, 0x30A0, 0x30FF); }
bool kana(char32_t c) { return range(c, 0x3040, 0x30FF); }
bool ideograph(char32_t c) { return range(c, 0x4E00, 0x9FAF); }

// The OR exceeds 0xFF exactly when one of the two does, so a pair within Latin-1 is never split:
// "ab" stays whole, while U+4E2D followed by "a" may break.
bool cn_breaks(char32_t b, char32_t c)
{
  return (b | c) > 0xFF && !in(kCnNoBreakAfter, b) && !in(kCnNoBreakBefore, c);
}

// The rules run from strongest to weakest and the first that applies decides, so their order
// matters.
bool jp_breaks(char32_t b, char32_t c)
{
  // The vetoes precede the closing rule: between U+3002 and U+300D there is no break, although the
  // first is a closing character.
  if (in(kJpOpening, b) || in(kJpNoLineStart, c))
    return false;
  if (in(kJpClosing, b))
    return true;
  bool b_alnum = letter(b) || digit(b), c_alnum = letter(c) || digit(c);
  if (b_alnum && c_alnum)
    return false;
  // A digit may part from kana but not from an ideograph, which falls through to the final false.
  if (digit(b) && kana(c))
    return true;
  if (hiragana(b))
    return ideograph(c) || katakana(c) || c_alnum;
  if (katakana(b))
    return ideograph(c) || c_alnum;
  // No break before hiragana keeps an ideograph with the ending that follows it. In U+98DF U+3079
  // U+7269 the only break is after the hiragana U+3079.
  if (ideograph(b))
    return katakana(c) || c_alnum;
  if (letter(b))
    return katakana(c) || ideograph(c);
  return false;
}

// Holds each unit back in b until the next one is known, then writes it, followed by the mark if
// the pair may break. The rule function sees only decoded characters that are not separators.
std::string mark_breaks(std::string_view text, char32_t mark, bool (*breaks)(char32_t, char32_t))
{
  std::string out;
  if (text.empty())
    return out;
  out.reserve(text.size() * 2);
  size_t pos = 0;
  Unit b = read_unit(text, pos);
  // The newest unit read, which differs from b only when the text ends in a run of separators.
  Unit last = b;
  const Unit m{mark, false};
  while (pos < text.size())
  {
    Unit c = last = read_unit(text, pos);
    // A run of marks keeps its first, or its last where it ends the text.
    if (is_separator(b) && is_separator(c))
      continue;
    write_unit(out, b);
    // A separator on either side suppresses the mark, so text already marked with tabs gains no
    // second mark at the same place.
    if (!is_separator(b) && !is_separator(c) && !b.raw && !c.raw && breaks(b.cp, c.cp))
      write_unit(out, m);
    b = c;
  }
  // The loop writes units only once a successor is found, so the final one is still due here.
  write_unit(out, last);
  return out;
}
} // namespace

std::string process_hyphenations_cn(std::string_view text, char32_t mark) { return mark_breaks(text, mark, &cn_breaks); }
std::string process_hyphenations_jp(std::string_view text, char32_t mark) { return mark_breaks(text, mark, &jp_breaks); }
} // namespace bindnuvel
