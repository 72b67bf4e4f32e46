// Value syntax of the text form. Numbers are read in place with no locale:
// ints by hand, reals by fast_float.
#include "blkValueSyntax.h"

#include "../dataBlock/dataBlockShared.h"

#include <util/tarsSafeArg.h>

#include <fast_float/fast_float.h>

#include <cstring>
#include <strings.h>

namespace blktext
{
namespace
{
// Converts the text of typed params into bytes and adds the result to a DataBlock. The scan
// functions take the read position by reference and move it past what they consumed, so scan_list
// can chain them into points, colors and matrix rows. parse_value picks the scanner by type code,
// and type_from_suffix finds that code for a suffix word. add_param_from_text refuses a type
// clash, an invalid value or a full block before it appends, and then swaps the new param into
// place.
constexpr uint32_t LONG_STRING_BYTES = 8191;

// An int (32 or 64 bits, wrapping) at p: optional sign, "0x" hex (not after
// '-') or decimal digits. Stops at the first byte that is not part of it.
template <typename U>
bool scan_int(const char *&p, const char *end, U &out)
{
  // Values wrap at the width of U, so in 32 bits 4294967295 ends up as -1 once taken as signed.
  // For "-5" the digits give 5, and 0 - 5 in unsigned arithmetic has the bits of -5.
  bool neg = false, plus = false;
  if (p < end && (*p == '+' || *p == '-'))
  {
    neg = *p == '-';
    plus = !neg;
    p++;
  }
  (void)plus;
  U v = 0;
  // Only a lowercase x opens a hex number; 0X10 is read as 0 and the scan stops at the X.
  if (end - p >= 2 && p[0] == '0' && p[1] == 'x')
  {
    if (neg)
      return false;
    p += 2;
    for (; p < end; p++)
    {
      char c = *p;
      unsigned d;
      if (c >= '0' && c <= '9')
        d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = unsigned(c - 'A' + 10);
      else
        break;
      v = U(v << 4) | U(d);
    }
    out = v;
    return true;
  }
  const char *digits = p;
  for (; p < end && *p >= '0' && *p <= '9'; p++)
    v = U(v * 10u + U(*p - '0'));
  if (p == digits)
    return false;
  out = neg ? U(U(0) - v) : v;
  return true;
}

bool scan_real(const char *&p, const char *end, float &out)
{
  // fast_float does not take a leading plus sign, so it is skipped first.
  if (p < end && *p == '+')
    p++;
  // A number out of range is not treated as a syntax error; what fast_float stored for it is kept.
  auto r = fast_float::from_chars(p, end, out);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)
    return false;
  if (r.ptr == p)
    return false;
  p = r.ptr;
  return true;
}

void skip_spaces(const char *&p, const char *end)
{
  while (p < end && *p == ' ')
    p++;
}

// The separator between list components: spaces, ',', spaces.
bool scan_comma(const char *&p, const char *end)
{
  skip_spaces(p, end);
  if (p >= end || *p != ',')
    return false;
  p++;
  skip_spaces(p, end);
  return true;
}

template <typename T, typename Scan>
bool scan_list(const char *&p, const char *end, T *out, int n, Scan scan)
{
  for (int i = 0; i < n; i++)
  {
    if (i && !scan_comma(p, end))
      return false;
    if (!scan(p, end, out[i]))
      return false;
  }
  return true;
}

bool scan_int32(const char *&p, const char *end, int32_t &out)
{
  uint32_t u = 0;
  if (!scan_int(p, end, u))
    return false;
  out = int32_t(u);
  return true;
}

// Compares the whole zero-terminated word in any letter case, so YES passes and yes1 does not.
bool parse_bool(const char *text, bool &out)
{
  static const char *const yes[] = {"yes", "on", "true", "1"};
  static const char *const no[] = {"no", "off", "false", "0"};
  for (int i = 0; i < 4; i++)
  {
    if (!strcasecmp(text, yes[i]))
      return out = true, true;
    if (!strcasecmp(text, no[i]))
      return out = false, true;
  }
  return false;
}

bool parse_color(const char *p, const char *end, uint32_t &out)
{
  // Alpha stays 255 when only three components are given: 255, 64, 0 packs to 0xFFFF4000. A comma
  // after the third needs a number behind it.
  int32_t c[4] = {0, 0, 0, 255};
  if (!scan_list(p, end, c, 3, scan_int32))
    return false;
  for (int i = 0; i < 3; i++)
    if (c[i] < 0 || c[i] > 255)
      return false;
  const char *q = p;
  if (scan_comma(q, end))
  {
    if (!scan_int32(q, end, c[3]))
      return false;
  }
  out = (uint32_t(c[3] & 0xFF) << 24) | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2]);
  return true;
}

bool parse_matrix(const char *p, const char *end, float *m)
{
  if (p >= end || *p != '[')
    return false;
  p++;
  for (int row = 0; row < 4; row++)
  {
    skip_spaces(p, end);
    if (p >= end || *p != '[')
      return false;
    p++;
    skip_spaces(p, end);
    // Row r fills m[3r] to m[3r + 2], so four rows make 12 floats, exactly the 48 bytes ValueBytes
    // holds.
    if (!scan_list(p, end, m + row * 3, 3, scan_real))
      return false;
    skip_spaces(p, end);
    if (p >= end || *p != ']')
      return false;
    p++;
  }
  skip_spaces(p, end);
  return p < end && *p == ']';
}
} // namespace

namespace
{
// A word of up to three bytes as one number (0 for longer words), so the
// lookup of every typed param compares numbers instead of calling strcmp
// on each suffix.
uint32_t pack_short_word(const char *word)
{
  // The first character lands in the lowest byte: "p3" packs to 0x3370. An empty word gives 0 as
  // well, so 0 can never stand for a short suffix.
  uint32_t packed = 0;
  for (int i = 0; i < 4; i++)
  {
    if (!word[i])
      return packed;
    packed |= uint32_t(uint8_t(word[i])) << (8 * i);
  }
  return 0;
}
} // namespace

int type_from_suffix(const char *word)
{
  struct Packed
  {
    uint32_t words[DataBlock::TYPE_COUNT] = {};
    Packed()
    {
      for (int t = DataBlock::TYPE_STRING; t < DataBlock::TYPE_COUNT; t++)
        words[t] = pack_short_word(DataBlock::typeSuffix(t));
    }
  };
  // Built once, on the first call. A suffix too long to pack keeps 0 here, which leaves it to the
  // strcmp loop below.
  static const Packed packed;
  const uint32_t w = pack_short_word(word);
  if (w)
    for (int t = DataBlock::TYPE_STRING; t < DataBlock::TYPE_COUNT; t++)
      if (packed.words[t] == w)
        return t;
  // Longer suffixes (none today) keep the plain comparison.
  for (int t = DataBlock::TYPE_STRING; t < DataBlock::TYPE_COUNT; t++)
    if (!packed.words[t] && !strcmp(word, DataBlock::typeSuffix(t)))
      return t;
  return -1;
}

bool parse_value(int type, const char *text, uint32_t len, ValueBytes &out)
{
  const char *p = text, *end = text + len;
  void *v = out.bytes;
  // Clears the whole buffer, so zeros follow a smaller value. out.text just points at the caller's
  // text, which has to outlive it.
  memset(out.bytes, 0, sizeof(out.bytes));
  out.text = text;
  switch (type)
  {
    case DataBlock::TYPE_STRING: return true;
    // Asking for p == end makes a single number cover its whole text, so 12x is refused.
    case DataBlock::TYPE_INT: return scan_int32(p, end, *(int32_t *)v) && p == end;
    case DataBlock::TYPE_INT64:
    {
      uint64_t u = 0;
      if (!scan_int(p, end, u) || p != end)
        return false;
      *(int64_t *)v = int64_t(u);
      return true;
    }
    case DataBlock::TYPE_REAL: return scan_real(p, end, *(float *)v) && p == end;
    case DataBlock::TYPE_BOOL:
    {
      bool b = false;
      if (!parse_bool(text, b))
        return false;
      *(uint32_t *)v = b ? 1 : 0;
      return true;
    }
    case DataBlock::TYPE_POINT2: return scan_list(p, end, (float *)v, 2, scan_real);
    case DataBlock::TYPE_POINT3: return scan_list(p, end, (float *)v, 3, scan_real);
    case DataBlock::TYPE_POINT4: return scan_list(p, end, (float *)v, 4, scan_real);
    case DataBlock::TYPE_IPOINT2: return scan_list(p, end, (int32_t *)v, 2, scan_int32);
    case DataBlock::TYPE_IPOINT3: return scan_list(p, end, (int32_t *)v, 3, scan_int32);
    case DataBlock::TYPE_IPOINT4: return scan_list(p, end, (int32_t *)v, 4, scan_int32);
    case DataBlock::TYPE_E3DCOLOR: return parse_color(p, end, *(uint32_t *)v);
    case DataBlock::TYPE_MATRIX: return parse_matrix(p, end, (float *)v);
    default: return false;
  }
}

int add_param_from_text(DataBlock &blk, const char *name, int name_id, int type, const char *text, uint32_t len,
  int line, const char *file_name, int insert_pos)
{
  blk.makeParamsOwned();
  // A name keeps one type within a block; a further param of the same name is accepted when its
  // type matches.
  int existing = blk.findParam(name_id);
  if (existing >= 0 && blk.getParamType(uint32_t(existing)) != type)
  {
    dblk::report_type_clash(blk, name, type, blk.getParamType(uint32_t(existing)), file_name);
    return -1;
  }
  ValueBytes v;
  if (!parse_value(type, text, len, v))
  {
    dblk::report_invalid_value(blk, name, text, type, file_name, line);
    return -1;
  }
  // This is a report and not a refusal: the string is still added. 8191 bytes pass silently, 8192
  // do not.
  if (type == DataBlock::TYPE_STRING && len > LONG_STRING_BYTES)
    dblk::report_long_string(blk, name, text, file_name, line);
  if (blk.paramCount() >= DataBlock::MAX_COUNT)
  {
    SafeArgArray<const char *, int, const char *> args(name, type, text);
    const char *format = "%s (type %s) value %f";
    int n = safe_format_length(format, args.data(), args.count());
    std::string line_text(size_t(n) + 1, '\0');
    safe_snprintf(line_text.data(), n + 1, format, args.data(), args.count());
    line_text.resize(size_t(n));
    dblk::report_parse_error(blk, file_name, line, "parameters count exceeds maximum value", line_text.c_str());
    return -1;
  }
  // The clash with the first param of this name is refused above.
  const void *stored = type == DataBlock::TYPE_STRING ? (const void *)&v.text : v.bytes;
  // For a string, stored is the address of a pointer to the text; for other types it is the
  // address of the value itself.
  int idx = DataBlockTreeAccess::appendCheckedParam(blk, name_id, type, stored,
    type == DataBlock::TYPE_STRING ? strlen(v.text) : 0);
  if (idx < 0 || insert_pos < 0 || insert_pos >= idx)
    return idx;
  // Walk the new record down to its place; the others keep their order.
  for (int i = idx; i > insert_pos; i--)
    blk.swapParams(uint32_t(i - 1), uint32_t(i));
  // With the new param at 5 and insert_pos 2, the swaps 4-5, 3-4 and 2-3 bring it to 2 and move
  // the three params between up by one.
  return insert_pos;
}
} // namespace blktext
