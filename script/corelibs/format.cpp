// sqstd_format: the script's format is walked here, and snprintf only ever
// sees one conversion rebuilt from checked pieces (flags, two-digit width
// and precision, the conversion letter) with an argument of the C type that
// letter takes. So no script text reaches printf as a format, and the "C"
// locale of the scope keeps the decimal point a '.'.
#include <nuvel/numberText.h>
#include <nuvel/sqstdString.h>

#include <util/tarsCLocale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace
{
// Flags, width and precision together.
constexpr SQInteger MAX_SPEC_CHARS = 20;
constexpr SQInteger MAX_DIGITS = 2;

enum : unsigned
{
  FLAG_LEFT = 1,  // '-'
  FLAG_PLUS = 2,  // '+'
  FLAG_SPACE = 4, // ' '
  FLAG_ALT = 8,   // '#'
  FLAG_ZERO = 16  // '0'
};

// The flag's bit, 0 for a byte that is no flag.
unsigned flag_bit(SQChar c)
{
  switch (c)
  {
    case '-': return FLAG_LEFT;
    case '+': return FLAG_PLUS;
    case ' ': return FLAG_SPACE;
    case '#': return FLAG_ALT;
    case '0': return FLAG_ZERO;
    default: return 0;
  }
}

bool is_digit(SQChar c)
{
  return c >= '0' && c <= '9';
}

enum class ArgKind
{
  Integer, // long long, "ll" added
  Char,    // int
  Float,   // double
  String,  // const char *
  Invalid
};

ArgKind kind_of(SQChar conv)
{
  switch (conv)
  {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X': return ArgKind::Integer;
    case 'c': return ArgKind::Char;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': return ArgKind::Float;
    case 's': return ArgKind::String;
    default: return ArgKind::Invalid;
  }
}

// The output in the scratch pad. The pad may move on every request, so
// only offsets are kept; `room` always leaves space for the format's
// remaining literal bytes and the terminating zero.
class Output
{
  static constexpr SQInteger FIRST_ROOM = 128;

public:
  // Asks room for a few short conversions at once, so a format like "%d:%s"
  // gets its pad in one request.
  Output(SQVM *vm, SQInteger fmtlen) : v(vm), allocated(fmtlen + 2 + FIRST_ROOM) { pad = sq_getscratchpad(v, allocated); }

  bool ok() const { return pad != nullptr; }
  SQChar *data() const { return pad; }
  SQInteger length() const { return pos; }

  void put(SQChar c) { pad[pos++] = c; }
  void terminate() { pad[pos] = 0; }

  // Makes sure `extra` more bytes fit beside what the rest of the format
  // (`rest` bytes) may still copy.
  bool reserve(SQInteger extra, SQInteger rest)
  {
    SQInteger need = pos + extra + rest + 2;
    if (need > allocated)
    {
      allocated = need;
      pad = sq_getscratchpad(v, allocated);
    }
    return pad != nullptr;
  }
  SQInteger room(SQInteger rest) const { return allocated - pos - rest - 1; }

  // How printf fills a text out to its width: spaces before it, zeros
  // after its sign (the '0' flag) or spaces after it (the '-' flag).
  enum class Fill
  {
    Spaces,
    Zeros,
    Left
  };

  // Appends `text` filled out to `width`.
  bool padded(const char *text, SQInteger len, SQInteger width, Fill how, SQInteger rest)
  {
    SQInteger fill = width > len ? width - len : 0;
    if (!reserve(len + fill, rest))
      return false;
    if (fill == 0) // the common case: no call to fill nothing
    {
      memcpy(pad + pos, text, size_t(len));
      pos += len;
      return true;
    }
    if (how == Fill::Zeros && len > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' '))
    {
      put(text[0]);
      text++;
      len--;
    }
    if (how != Fill::Left)
    {
      memset(pad + pos, how == Fill::Zeros ? '0' : ' ', size_t(fill));
      pos += fill;
    }
    memcpy(pad + pos, text, size_t(len));
    pos += len;
    if (how == Fill::Left)
    {
      memset(pad + pos, ' ', size_t(fill));
      pos += fill;
    }
    return true;
  }

  // Writes one conversion; grows and writes again when the estimate was short.
  template <typename T>
  bool convert(const char *spec, T arg, SQInteger estimate, SQInteger rest)
  {
    if (!reserve(estimate, rest))
      return false;
    int n = snprintf(pad + pos, size_t(room(rest)), spec, arg);
    if (n < 0)
      return false;
    if (n >= room(rest))
    {
      if (!reserve(n + 1, rest))
        return false;
      n = snprintf(pad + pos, size_t(room(rest)), spec, arg);
      if (n < 0 || n >= room(rest))
        return false;
    }
    pos += n;
    return true;
  }

private:
  SQVM *v;
  SQChar *pad = nullptr;
  SQInteger allocated;
  SQInteger pos = 0;
};

// The conversions scripts write most, without printf and its locale
// switch: d, i, x and X with no flag but '0' and no precision, f with any
// flag but '#', s plain. They give printf's text exactly; anything else,
// and a float that is not finite, is left to snprintf (false, nothing
// written).
struct PlainSpec
{
  SQChar conv;
  unsigned flags;
  bool hasPrecision;
  SQInteger width, precision;
};

// The hex digits of u in buf (16 bytes at most), upper or lower case: their count.
SQInteger hex_text(uint64_t u, bool upper, char *buf)
{
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  SQInteger n = (64 - __builtin_clzll(u | 1) + 3) / 4;
  for (SQInteger k = n; k-- > 0; u >>= 4)
    buf[k] = digits[u & 15];
  return n;
}

bool plain_integer(Output &out, const PlainSpec &ps, SQInteger n, SQInteger rest, bool &written)
{
  if ((ps.flags & ~FLAG_ZERO) != 0 || ps.hasPrecision)
    return false;
  char buf[SQ_INTEGER_TEXT_MAX];
  SQInteger len;
  if (ps.conv == 'd' || ps.conv == 'i')
    len = sq_integer_text(n, buf);
  else if (ps.conv == 'x' || ps.conv == 'X')
    len = hex_text(uint64_t(n), ps.conv == 'X', buf);
  else
    return false;
  written = out.padded(buf, len, ps.width, ps.flags ? Output::Fill::Zeros : Output::Fill::Spaces, rest);
  return true;
}

bool plain_float(Output &out, const PlainSpec &ps, double f, SQInteger rest, bool &written)
{
  if (ps.conv != 'f' || (ps.flags & FLAG_ALT))
    return false;
  int precision = int(ps.hasPrecision ? ps.precision : 6);
  // Room for a '+' or ' ' before the text.
  char buf[1 + SQ_FIXED_TEXT_MAX];
  char *text = buf + 1;
  SQInteger len = sq_fixed_text(f, precision, text);
  if (len >= 0)
  {
    if (text[0] != '-' && (ps.flags & (FLAG_PLUS | FLAG_SPACE)))
    {
      *--text = ps.flags & FLAG_PLUS ? '+' : ' ';
      len++;
    }
    Output::Fill how = ps.flags & FLAG_LEFT   ? Output::Fill::Left
                       : ps.flags & FLAG_ZERO ? Output::Fill::Zeros
                                              : Output::Fill::Spaces;
    written = out.padded(text, len, ps.width, how, rest);
    return true;
  }
  // Beyond 64-bit digits and long precisions: to_chars' fixed form is
  // printf's too, but slower. A 32-bit float has at most 39 integer digits;
  // precision is two digits.
  if (ps.flags != 0 || ps.width != 0 || !std::isfinite(f))
    return false;
  char wide[160];
  std::to_chars_result r = std::to_chars(wide, wide + sizeof wide, f, std::chars_format::fixed, precision);
  if (r.ec != std::errc())
    return false;
  written = out.padded(wide, r.ptr - wide, 0, Output::Fill::Spaces, rest);
  return true;
}

bool plain_string(Output &out, const PlainSpec &ps, const SQChar *str, SQInteger len, SQInteger rest,
                  bool &written)
{
  if (ps.flags != 0 || ps.width != 0 || ps.hasPrecision)
    return false;
  // printf's %s ends at the first zero byte.
  const void *zero = memchr(str, 0, size_t(len));
  SQInteger n = zero ? static_cast<const SQChar *>(zero) - str : len;
  written = out.padded(str, n, 0, Output::Fill::Spaces, rest);
  return true;
}

SQInteger parse_number(const SQChar *s, SQInteger from, SQInteger to)
{
  SQInteger n = 0;
  for (SQInteger i = from; i < to; i++)
    n = n * 10 + (s[i] - '0');
  return n;
}
} // namespace

SQRESULT sqstd_format(SQVM *v, SQInteger fmtidx, SQInteger *outlen, SQChar **output)
{
  const SQChar *format = nullptr;
  SQInteger fmtlen = 0;
  if (SQ_FAILED(sq_getstringandsize(v, fmtidx, &format, &fmtlen)))
    return SQ_ERROR;
  SQInteger top = sq_gettop(v);
  SQInteger nparam = (fmtidx < 0 ? top + fmtidx + 1 : fmtidx) + 1;

  // Only snprintf needs the "C" locale; the scope is entered on its first use.
  std::optional<CLocaleScope> c_numbers;
  auto c_locale = [&c_numbers] {
    if (!c_numbers)
      c_numbers.emplace();
  };
  Output out(v, fmtlen);
  if (!out.ok())
    return sq_throwerror(v, "out of memory");
  SQInteger i = 0;
  while (i < fmtlen)
  {
    if (format[i] != '%')
    {
      out.put(format[i++]);
      continue;
    }
    if (i + 1 < fmtlen && format[i + 1] == '%')
    {
      out.put('%');
      i += 2;
      continue;
    }
    if (nparam > top)
      return sq_throwerror(v, "not enough parameters for the given format string");

    SQInteger start = i + 1, j = start;
    unsigned flags = 0;
    for (unsigned bit; j < fmtlen && (bit = flag_bit(format[j])) != 0; j++)
      flags |= bit;
    SQInteger width_at = j;
    while (j < fmtlen && is_digit(format[j]))
      if (++j - width_at > MAX_DIGITS)
        return sq_throwerror(v, "width format too long");
    SQInteger width = parse_number(format, width_at, j);
    SQInteger precision = 0;
    bool has_precision = j < fmtlen && format[j] == '.';
    if (has_precision)
    {
      SQInteger prec_at = ++j;
      while (j < fmtlen && is_digit(format[j]))
        if (++j - prec_at > MAX_DIGITS)
          return sq_throwerror(v, "precision format too long");
      precision = parse_number(format, prec_at, j);
    }
    if (j - start > MAX_SPEC_CHARS)
      return sq_throwerror(v, "format too long");
    ArgKind kind = j < fmtlen ? kind_of(format[j]) : ArgKind::Invalid;
    if (kind == ArgKind::Invalid)
      return sq_throwerror(v, "invalid format");

    // For snprintf only: '%', the checked pieces, "ll" for 64-bit
    // integers, the letter, zero. Enters the "C" locale too.
    char spec[MAX_SPEC_CHARS + 5];
    auto c_spec = [&] {
      c_locale();
      SQInteger s = 0;
      spec[s++] = '%';
      for (SQInteger k = start; k < j; k++)
        spec[s++] = format[k];
      if (kind == ArgKind::Integer)
      {
        spec[s++] = 'l';
        spec[s++] = 'l';
      }
      spec[s++] = format[j];
      spec[s] = 0;
      return spec;
    };
    SQInteger rest = fmtlen - (j + 1);
    SQInteger number_estimate = width + precision + 102;
    PlainSpec ps{format[j], flags, has_precision, width, precision};

    bool written = false;
    switch (kind)
    {
      case ArgKind::Integer:
      case ArgKind::Char:
      {
        SQInteger n = 0;
        if (SQ_FAILED(sq_getinteger(v, nparam, &n)))
          return sq_throwerror(v, "integer expected for the specified format");
        if (kind == ArgKind::Integer && plain_integer(out, ps, n, rest, written))
          break;
        written = kind == ArgKind::Integer ? out.convert(c_spec(), static_cast<long long>(n), number_estimate, rest)
                                           : out.convert(c_spec(), static_cast<int>(n), number_estimate, rest);
        break;
      }
      case ArgKind::Float:
      {
        SQFloat f = 0;
        if (SQ_FAILED(sq_getfloat(v, nparam, &f)))
          return sq_throwerror(v, "float expected for the specified format");
        if (plain_float(out, ps, static_cast<double>(f), rest, written))
          break;
        written = out.convert(c_spec(), static_cast<double>(f), number_estimate, rest);
        break;
      }
      case ArgKind::String:
      {
        const SQChar *str = nullptr;
        SQInteger len = 0;
        if (sq_gettype(v, nparam) != OT_STRING || SQ_FAILED(sq_getstringandsize(v, nparam, &str, &len)))
          return sq_throwerror(v, "string expected for the specified format");
        if (plain_string(out, ps, str, len, rest, written))
          break;
        written = out.convert(c_spec(), str, len + width + precision + 2, rest);
        break;
      }
      case ArgKind::Invalid: break;
    }
    if (!written)
      return sq_throwerror(v, out.ok() ? "format result too long" : "out of memory");
    nparam++;
    i = j + 1;
  }
  out.terminate();
  *outlen = out.length();
  *output = out.data();
  return SQ_OK;
}
