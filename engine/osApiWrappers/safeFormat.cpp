// Typed-argument formatting. The format is walked here; only single,
// re-built directives ever reach the C library, so a format that comes from
// outside (scripts, error texts) cannot make printf read or write memory it
// was not given.
#include <util/tarsSafeArg.h>
#include <util/tarsCLocale.h>
#include <memory/tarsMemBase.h>
#include <util/tarsUnicode.h>
#include <generic/tarsVector.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>

namespace
{
// Field widths and numeric precisions above this are clamped, so that a
// format from outside cannot ask for gigabytes of padding.
constexpr int MAX_FIELD = 4096;
// The conversion character may stand at most this many characters after the '%'. walk() gives up
// beyond that and drops the '%', so a stray one in long text costs only a short scan.
constexpr int DIRECTIVE_WINDOW = 30;

// Wide text as UTF-8 in a temporary vector on engine_allocator. A character
// that has no UTF-8 form (a surrogate) shows as '?', so a log line keeps the
// rest of its text.
class WideAsUtf8
{
public:
  // A null pointer leaves the vector empty and c_str() then yields "(null)". An empty string still
  // gets its one terminator byte, so the two cases stay distinct.
  explicit WideAsUtf8(const wchar_t *w) : buf(engine_allocator)
  {
    if (!w)
      return;
    size_t n = wcslen(w);
    // Keeps n * 4 + 1 within uint32_t for the resize below; longer text is cut here.
    if (n > (UINT32_MAX - 1) / 4)
      n = (UINT32_MAX - 1) / 4;
    buf.resize_noinit(uint32_t(n * 4 + 1)); // 4 bytes cover any character, 1 any '?'
    const wchar_t *s = w, *end = w + n;
    uint8_t *t = reinterpret_cast<uint8_t *>(buf.data());
    uint8_t *t_end = t + n * 4;
    // The converter stops at a character it rejects; a '?' takes its place and the conversion
    // resumes behind it. The '?' needs no room check, because each source character has four bytes
    // reserved.
    while (convert_utf32_to_utf8(&s, end, &t, t_end, UTF_STRICT) == UTF_SOURCE_ILLEGAL && s < end)
    {
      *t++ = '?';
      s++;
    }
    *t = 0;
  }
  WideAsUtf8(const WideAsUtf8 &) = delete;
  WideAsUtf8 &operator=(const WideAsUtf8 &) = delete;
  const char *c_str() const { return buf.empty() ? "(null)" : buf.data(); }

private:
  tars::Vector<char> buf;
};

// Output targets of the walk. Each returns false when the piece did not fit,
// which ends the walk.
struct BufferSink
{
  char *pos;
  int room; // bytes left, the terminator's included (>= 1)

  // Stores what fits and keeps the buffer terminated. With room 5, four characters fit and leave
  // room 1; of five characters only four are stored, and the false result ends the walk.
  bool literal(const char *s, size_t n)
  {
    if (n < size_t(room))
    {
      memcpy(pos, s, n);
      pos += n;
      room -= int(n);
      *pos = 0;
      return true;
    }
    memcpy(pos, s, size_t(room - 1));
    pos += room - 1;
    room = 1;
    *pos = 0;
    return false;
  }
  template <typename... V>
  bool print(const char *f, V... v)
  {
    // snprintf returns the length the full text needs, so r >= room means it was cut. It has then
    // already stored room - 1 characters and the terminator, and only the bookkeeping is left to
    // do.
    int r = snprintf(pos, size_t(room), f, v...);
    if (r < 0)
    {
      *pos = 0;
      // A failed conversion adds nothing, but the walk goes on with the rest of the format.
      return true;
    }
    if (r >= room)
    {
      pos += room - 1;
      room = 1;
      return false;
    }
    pos += r;
    room -= r;
    return true;
  }
  bool printable(const ISafeArgPrintable *obj)
  {
    // The object gets the room without the terminator and lowers `left` by what it wrote: with
    // room 10 it sees 9, and a `left` of 4 afterwards means 5 bytes. The clamps below keep pos
    // inside the buffer even if the object reports a nonsensical remainder.
    int avail = room - 1;
    int left = avail;
    obj->format(pos, left);
    int wrote = avail - left;
    if (wrote < 0)
      wrote = 0;
    if (wrote > avail)
      wrote = avail;
    pos += wrote;
    room -= wrote;
    *pos = 0;
    return obj->formattedLength() <= wrote;
  }
};

// Measures instead of writing. No method returns false, so the walk reaches the end of the format,
// and the 64-bit sum lets the caller clamp a total above INT_MAX.
struct LengthSink
{
  int64_t n = 0;
  bool literal(const char *, size_t len)
  {
    n += int64_t(len);
    return true;
  }
  template <typename... V>
  bool print(const char *f, V... v)
  {
    int r = snprintf(nullptr, 0, f, v...);
    if (r > 0)
      n += r;
    return true;
  }
  bool printable(const ISafeArgPrintable *obj)
  {
    int len = obj->formattedLength();
    if (len > 0)
      n += len;
    return true;
  }
};

// Writes to a stream and counts the bytes the C library reports as written. A write error does not
// end the walk; it only shows as a smaller count.
struct FileSink
{
  FILE *f;
  int64_t n = 0;
  bool literal(const char *s, size_t len)
  {
    n += int64_t(fwrite(s, 1, len, f));
    return true;
  }
  template <typename... V>
  bool print(const char *fmt, V... v)
  {
    int r = fprintf(f, fmt, v...);
    if (r > 0)
      n += r;
    return true;
  }
  bool printable(const ISafeArgPrintable *) { return true; }
};

// Drops the fraction and keeps the low 32 bits, so 4294967297.0 gives 1 and -1.5 gives -1. NaN and
// values near or beyond the int64_t range are handled first, since casting those to an integer is
// undefined.
int32_t truncate_to_int32(double d)
{
  if (std::isnan(d))
    return 0;
  if (d >= 9.2e18 || d <= -9.2e18)
    return d > 0 ? INT32_MAX : INT32_MIN;
  return int32_t(uint32_t(uint64_t(int64_t(d))));
}

template <typename Sink>
bool print_null(Sink &s)
{
  return s.literal("(null)", 6);
}

// The argument in its own form ("%@").
template <typename Sink>
bool print_typed(Sink &s, const SafeArg &a)
{
  // The tag's value is never used; only its type matters, as it names what a.p is cast to.
  auto pt = [&](auto tag) { return static_cast<const decltype(tag) *>(a.p); };
  // One null test for this range of types, made before the cases below dereference a.p.
  if (a.type >= SafeArg::TYPE_COLOR4 && a.type <= SafeArg::TYPE_PRINTABLE && !a.p)
    return print_null(s);
  switch (a.type)
  {
    case SafeArg::TYPE_STR: return s.print("%s", a.s);
    case SafeArg::TYPE_WSTR:
    {
      WideAsUtf8 u(a.ws);
      return s.print("%s", u.c_str());
    }
    case SafeArg::TYPE_INT: return s.print("%lld", (long long)a.i);
    case SafeArg::TYPE_DOUBLE: return s.print("%g", a.d);
    case SafeArg::TYPE_E3DCOLOR:
    {
      E3DCOLOR c(a.c);
      return s.print("(%hhu,%hhu,%hhu,%hhu)", c.r(), c.g(), c.b(), c.a());
    }
    case SafeArg::TYPE_PTR: return s.print("%p", a.p);
    case SafeArg::TYPE_COLOR4:
    {
      const Color4 *c = pt(Color4{});
      return s.print("(%.2f,%.2f,%.2f,%.2f)", double(c->r), double(c->g), double(c->b), double(c->a));
    }
    case SafeArg::TYPE_COLOR3:
    {
      const Color3 *c = pt(Color3{});
      return s.print("(%.2f,%.2f,%.2f)", double(c->r), double(c->g), double(c->b));
    }
    case SafeArg::TYPE_POINT2:
    {
      const Point2 *v = pt(Point2{});
      return s.print("(%.3f,%.3f)", double(v->x), double(v->y));
    }
    case SafeArg::TYPE_POINT3:
    {
      const Point3 *v = pt(Point3{});
      return s.print("(%.3f,%.3f,%.3f)", double(v->x), double(v->y), double(v->z));
    }
    case SafeArg::TYPE_POINT4:
    {
      const Point4 *v = pt(Point4{});
      return s.print("(%.3f,%.3f,%.3f,%.3f)", double(v->x), double(v->y), double(v->z), double(v->w));
    }
    case SafeArg::TYPE_DPOINT3:
    {
      const DPoint3 *v = pt(DPoint3{});
      return s.print("(%.6f,%.6f,%.6f)", v->x, v->y, v->z);
    }
    case SafeArg::TYPE_IPOINT2:
    {
      const IPoint2 *v = pt(IPoint2{});
      return s.print("(%d,%d)", v->x, v->y);
    }
    case SafeArg::TYPE_IPOINT3:
    {
      const IPoint3 *v = pt(IPoint3{});
      return s.print("(%d,%d,%d)", v->x, v->y, v->z);
    }
    case SafeArg::TYPE_IPOINT4:
    {
      const IPoint4 *v = pt(IPoint4{});
      return s.print("(%d,%d,%d,%d)", v->x, v->y, v->z, v->w);
    }
    case SafeArg::TYPE_TMATRIX:
    {
      // Four rows of three floats, printed one row per bracket.
      const float(*m)[3] = pt(TMatrix{})->m;
      return s.print("{(%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f)}", double(m[0][0]),
        double(m[0][1]), double(m[0][2]), double(m[1][0]), double(m[1][1]), double(m[1][2]), double(m[2][0]),
        double(m[2][1]), double(m[2][2]), double(m[3][0]), double(m[3][1]), double(m[3][2]));
    }
    case SafeArg::TYPE_FLOATBOX2:
    {
      const FloatBox2 *b = pt(FloatBox2{});
      return s.print("(%.3f,%.3f)-(%.3f,%.3f)", double(b->lim[0].x), double(b->lim[0].y), double(b->lim[1].x),
        double(b->lim[1].y));
    }
    case SafeArg::TYPE_FLOATBOX3:
    {
      const FloatBox3 *b = pt(FloatBox3{});
      return s.print("(%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)", double(b->lim[0].x), double(b->lim[0].y),
        double(b->lim[0].z), double(b->lim[1].x), double(b->lim[1].y), double(b->lim[1].z));
    }
    case SafeArg::TYPE_INTBOX2:
    {
      const IntBox2 *b = pt(IntBox2{});
      return s.print("(%d,%d)-(%d,%d)", b->lim[0].x, b->lim[0].y, b->lim[1].x, b->lim[1].y);
    }
    case SafeArg::TYPE_INTBOX3:
    {
      const IntBox3 *b = pt(IntBox3{});
      return s.print("(%d,%d,%d)-(%d,%d,%d)", b->lim[0].x, b->lim[0].y, b->lim[0].z, b->lim[1].x, b->lim[1].y,
        b->lim[1].z);
    }
    case SafeArg::TYPE_PRINTABLE: return s.printable(static_cast<const ISafeArgPrintable *>(a.p));
    // An unknown type prints nothing yet counts as success, so the walk continues with the next
    // argument.
    default: return true;
  }
}

// The form printed when a directive and its argument do not fit together.
template <typename Sink>
bool print_default(Sink &s, const SafeArg &a)
{
  // Text and numbers appear in their own form, so "%d" given a string prints the string. The other
  // types in the pointer range show only an address and are not dereferenced, so a null there does
  // no harm.
  switch (a.type)
  {
    case SafeArg::TYPE_STR:
    case SafeArg::TYPE_WSTR:
    case SafeArg::TYPE_INT:
    case SafeArg::TYPE_DOUBLE: return print_typed(s, a);
    default:
      if (a.type >= SafeArg::TYPE_PTR && a.type <= SafeArg::TYPE_PRINTABLE)
        return s.print("%p", a.p);
      return true;
  }
}

// Which argument types a "%~" tag accepts; 0 for an unknown tag.
struct TypedTag
{
  const char *tag;
  int len;
  // Either type is accepted; a tag with a single type repeats it in both fields.
  int32_t t1, t2;
};
constexpr TypedTag typed_tags[] = {
  {"bb2", 3, SafeArg::TYPE_FLOATBOX2, SafeArg::TYPE_INTBOX2},
  {"bb3", 3, SafeArg::TYPE_FLOATBOX3, SafeArg::TYPE_INTBOX3},
  {"c3", 2, SafeArg::TYPE_COLOR3, SafeArg::TYPE_COLOR3},
  {"c4", 2, SafeArg::TYPE_E3DCOLOR, SafeArg::TYPE_COLOR4},
  {"p2", 2, SafeArg::TYPE_POINT2, SafeArg::TYPE_IPOINT2},
  {"p3", 2, SafeArg::TYPE_POINT3, SafeArg::TYPE_IPOINT3},
  {"p4", 2, SafeArg::TYPE_POINT4, SafeArg::TYPE_IPOINT4},
  {"tm", 2, SafeArg::TYPE_TMATRIX, SafeArg::TYPE_TMATRIX},
};

const TypedTag *find_tag(const char *p)
{
  // strncmp stops at the format's terminator, so a tag cut short at the end is not read past. No
  // tag is a prefix of another, so the table order does not matter. What follows a tag is ordinary
  // text.
  for (const TypedTag &t : typed_tags)
    if (strncmp(p, t.tag, size_t(t.len)) == 0)
      return &t;
  return nullptr;
}

// The null test is needed because strchr also finds the string's own terminator. 'n' is absent, so
// no directive that stores through a pointer is ever built. The space and '%' end the scan without
// being conversions; walk() reports those as a broken directive.
bool is_terminator(char c) { return c && strchr("diouxXfFeEgGaAcsp% ", c) != nullptr; }

// A standard directive split into what is taken from the format: flags,
// width and precision (a '*' already replaced by its argument), and whether
// a length modifier asked for a wide or a 64-bit value. Everything else in
// the directive makes it invalid, so it is printed as plain text.
struct Directive
{
  // Filled without duplicates and with at most five entries, so the last byte stays 0 and the
  // array can be searched as a string at any time.
  char flags[6] = {};
  int width = -1;     // -1: none
  int precision = -1; // -1: none
  bool wide = false;  // 'l', 'L', 'q', 'j', 'z', 't' or 'w'
  int short_mods = 0; // count of 'h'
  bool has_star = false;
  char conv = 0;
};

// Consumes every digit but stops accumulating once the value exceeds INT_MAX, so the 64-bit sum
// cannot overflow: "99999999999" yields INT_MAX. No digits at all yield 0, which makes "%.f" mean
// precision 0, as in C.
int parse_number(const char *&p, const char *end)
{
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9')
  {
    if (v <= INT_MAX)
      v = v * 10 + (*p - '0');
    p++;
  }
  return v > INT_MAX ? INT_MAX : int(v);
}

// An argument that is not an integer counts as 0. The lower bound is -INT_MAX rather than INT_MIN,
// so that parse_directive can negate a width without overflow.
int star_value(const SafeArg &a)
{
  if (a.type != SafeArg::TYPE_INT)
    return 0;
  if (a.i > INT_MAX)
    return INT_MAX;
  if (a.i < -INT_MAX)
    return -INT_MAX;
  return int(a.i);
}

// Parses the directive's middle part [p, q). Star arguments are taken from
// `a` as they come; false when the middle holds anything printf must not see.
enum class ParseResult
{
  OK,
  INVALID,
  MISSING_ARG
};
// Advances `a` past each star argument it takes, even when the result is INVALID. The caller
// therefore passes a copy and decides whether to adopt it.
ParseResult parse_directive(const char *p, const char *q, const SafeArg *&a, const SafeArg *aend, Directive &d)
{
  int nflags = 0;
  while (p < q && strchr("-+#0", *p))
  {
    if (!strchr(d.flags, *p) && nflags < 5)
      d.flags[nflags++] = *p;
    p++;
  }
  int stars = 0;
  if (p < q && *p == '*')
  {
    stars++;
    p++;
    if (a == aend)
      return ParseResult::MISSING_ARG;
    int w = star_value(*a++);
    if (w < 0)
    {
      // As in C, a negative star width means left alignment: -8 becomes the flag '-' and width 8.
      if (!strchr(d.flags, '-') && nflags < 5)
        d.flags[nflags++] = '-';
      w = -w;
    }
    d.width = w;
  }
  else if (p < q && *p >= '1' && *p <= '9')
    d.width = parse_number(p, q);
  if (p < q && *p == '.')
  {
    p++;
    if (p < q && *p == '*')
    {
      stars++;
      p++;
      if (a == aend)
        return ParseResult::MISSING_ARG;
      int pr = star_value(*a++);
      // As in C, a negative star precision counts as none given.
      d.precision = pr < 0 ? -1 : pr;
    }
    else
      d.precision = parse_number(p, q);
  }
  d.has_star = stars > 0;
  while (p < q && strchr("hlLqjztw", *p))
  {
    if (*p == 'h')
      d.short_mods++;
    else
      d.wide = true;
    p++;
  }
  // Anything not consumed by now makes the directive invalid. In "%1$d" the 1 is read as a width
  // and the '$' remains, so positional arguments come out as plain text.
  return p == q ? ParseResult::OK : ParseResult::INVALID;
}

// Re-builds the directive for printf: flags, clamped width and precision,
// the given length modifier and the conversion.
void build_format(char (&out)[40], const Directive &d, const char *modifier, bool clamp_precision)
{
  // A width of -1 stays below the limit and is left out of the result. At worst the directive
  // takes '%', 5 flags, 4 width digits, '.', 10 precision digits, 2 modifier letters, the
  // conversion and the terminator: 25 of the 40 bytes.
  int w = d.width > MAX_FIELD ? MAX_FIELD : d.width;
  int pr = d.precision;
  // Strings skip this clamp: their precision only limits how much text is shown and causes no
  // padding.
  if (clamp_precision && pr > MAX_FIELD)
    pr = MAX_FIELD;
  char *o = out;
  *o++ = '%';
  for (const char *f = d.flags; *f; f++)
    *o++ = *f;
  if (w >= 0)
    o += snprintf(o, 8, "%d", w);
  if (pr >= 0)
    o += snprintf(o, 14, ".%d", pr);
  for (; *modifier; modifier++)
    *o++ = *modifier;
  *o++ = d.conv;
  *o = 0;
}

// A directive with no flags, width or precision: "%d" and "%s" then need
// no printf call (their output does not depend on the locale).
bool is_bare(const Directive &d) { return !d.flags[0] && d.width < 0 && d.precision < 0; }

template <typename Sink>
bool print_decimal(Sink &s, long long v)
{
  // The longest value, -9223372036854775808, has 20 characters. to_chars adds no terminator, so
  // the length goes along explicitly.
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof(digits), v);
  return s.literal(digits, size_t(res.ptr - digits));
}

template <typename Sink>
bool print_directive(Sink &s, const Directive &d, const SafeArg &a)
{
  char f[40];
  switch (d.conv)
  {
    case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      // Integers are welcome here and are converted to double, so 3 under "%f" prints 3.000000.
      // Any other type goes to print_default, because printf must never fetch a type other than
      // the one passed.
      if (a.type != SafeArg::TYPE_INT && a.type != SafeArg::TYPE_DOUBLE)
        return print_default(s, a);
      build_format(f, d, "", true);
      return s.print(f, a.type == SafeArg::TYPE_INT ? double(a.i) : a.d);

    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
    {
      if (a.type != SafeArg::TYPE_INT && a.type != SafeArg::TYPE_DOUBLE)
        return print_default(s, a);
      int64_t v = a.type == SafeArg::TYPE_INT ? a.i : truncate_to_int32(a.d);
      // Without a wide modifier only the low 32 bits count, as for a C int: 4294967297 under "%d"
      // prints 1.
      if ((d.conv == 'd' || d.conv == 'i') && !d.short_mods && is_bare(d))
        return print_decimal(s, d.wide ? (long long)v : (long long)int32_t(uint32_t(uint64_t(v))));
      // 'c' is kept out, so "%lc" is re-built as "%c" and receives an int.
      if (d.conv != 'c' && d.wide)
      {
        build_format(f, d, "ll", true);
        return s.print(f, (long long)v);
      }
      // The short modifiers are kept and printf does the narrowing: 300 under "%hhd" prints 44.
      const char *mod = d.conv == 'c' ? "" : d.short_mods >= 2 ? "hh" : d.short_mods == 1 ? "h" : "";
      build_format(f, d, mod, true);
      return s.print(f, int(int32_t(uint32_t(uint64_t(v)))));
    }

    case 'p':
      if (a.type == SafeArg::TYPE_DOUBLE || a.type == SafeArg::TYPE_E3DCOLOR || a.type == SafeArg::TYPE_NONE ||
          a.type > SafeArg::TYPE_PRINTABLE)
        return print_default(s, a);
      build_format(f, d, "", true);
      return s.print(f, a.p);

    case 's':
      // A plain pointer is taken as text too, so under "%s" it must point to a terminated string.
      if ((a.type == SafeArg::TYPE_STR || a.type == SafeArg::TYPE_PTR) && a.p && is_bare(d))
      {
        const char *text = static_cast<const char *>(a.p);
        return s.literal(text, strlen(text));
      }
      build_format(f, d, "", false);
      if (a.type == SafeArg::TYPE_STR || a.type == SafeArg::TYPE_PTR)
        return s.print(f, static_cast<const char *>(a.p));
      if (a.type == SafeArg::TYPE_WSTR)
      {
        // Wide text always goes out as UTF-8, independent of the C locale.
        WideAsUtf8 u(a.ws);
        return s.print(f, u.c_str());
      }
      return print_default(s, a);
  }
  return print_default(s, a);
}

// Makes a missing argument visible in the output: "a %d" with none left becomes "a ~(%d)~".
template <typename Sink>
bool print_missing(Sink &s, const char *dir_begin, const char *dir_end)
{
  return s.literal("~(", 2) && s.literal(dir_begin, size_t(dir_end - dir_begin)) && s.literal(")~", 2);
}

// Plain text is not copied as it is met; it collects between lit and p and goes out in one piece
// before the next directive. A path that leaves lit alone thus prints the directive as text, and
// one that moves lit removes it. For "hp=%d%%" and 7 the sink gets "hp=", "7" and "%".
template <typename Sink>
void walk(Sink &s, const char *fmt, const SafeArg *args, int count)
{
  const SafeArg *a = args;
  const SafeArg *aend = args + count;
  const char *p = fmt;
  const char *lit = fmt; // start of literal text not written yet
  auto flush = [&](const char *upto) {
    bool ok = upto == lit || s.literal(lit, size_t(upto - lit));
    lit = upto;
    return ok;
  };

  while (*p)
  {
    if (*p != '%')
    {
      p++;
      continue;
    }
    char c1 = p[1];
    if (c1 == '%')
    {
      // Flushing up to and including the first '%' sends it with the pending text; the second one
      // is then skipped.
      if (!flush(p + 1))
        return;
      p += 2;
      lit = p;
      continue;
    }
    if (c1 == '@' || c1 == '~')
    {
      if (a == aend)
      {
        p += 2; // copied as plain text
        continue;
      }
      if (c1 == '@')
      {
        if (!flush(p) || !print_typed(s, *a++))
          return;
        p += 2;
        lit = p;
        continue;
      }
      const TypedTag *tag = find_tag(p + 2);
      if (!tag)
      {
        // An unknown tag stays in the text and uses no argument.
        p += 2;
        continue;
      }
      const SafeArg &arg = *a++;
      if (arg.type != tag->t1 && arg.type != tag->t2)
      {
        // The tag is printed as text, but its argument is already used up, so later directives
        // still get the arguments meant for them.
        p += 2 + tag->len;
        continue;
      }
      if (!flush(p) || !print_typed(s, arg))
        return;
      p += 2 + tag->len;
      lit = p;
      continue;
    }

    const char *q = p + 1;
    // The length test bounds the scan, and the null test keeps it from running past the end of the
    // format.
    while (*q && q - p <= DIRECTIVE_WINDOW && !is_terminator(*q))
      q++;
    if (!is_terminator(*q) || q - p > DIRECTIVE_WINDOW)
    {
      // No conversion follows: the '%' is dropped.
      if (!flush(p))
        return;
      // Only the '%' is skipped; the characters after it are scanned again as usual. "100%" prints
      // as 100.
      p++;
      lit = p;
      continue;
    }
    const char *dir_end = q + 1;
    // A space or '%' before any conversion uses no argument: "50% off" comes out as "50~(% )~off".
    // This also means the C space flag, as in "% d", is not supported.
    if (*q == ' ' || *q == '%')
    {
      if (!flush(p) || !print_missing(s, p, dir_end))
        return;
      p = lit = dir_end;
      continue;
    }
    Directive d;
    d.conv = *q;
    // Star arguments are taken through this copy, so an invalid directive leaves `a` where it was.
    const SafeArg *after = a;
    ParseResult r = parse_directive(p + 1, q, after, aend, d);
    if (r == ParseResult::INVALID)
    {
      p = dir_end; // printed literally, uses no argument
      continue;
    }
    a = after;
    if (!flush(p))
      return;
    // The stars may have used the last argument: "%*d" with a single argument has its width but no
    // value, and prints ~(%*d)~.
    if (r == ParseResult::MISSING_ARG || a == aend)
    {
      if (!print_missing(s, p, dir_end))
        return;
    }
    else if (!print_directive(s, d, *a++))
      return;
    p = lit = dir_end;
  }
  flush(p);
}
} // namespace

// Returns the number of characters stored, without the terminator, and not the length the full
// text needs as snprintf does. Size 4 and "abcdef" store "abc" and return 3.
int safe_snprintf(char *buffer, int size, const char *format, const SafeArg *args, int count)
{
  if (!buffer || size < 1)
    return 0;
  if (!format)
    format = "";
  BufferSink s{buffer, size};
  *buffer = 0;
  if (count <= 0 || !args)
  {
    // Without arguments the format is copied as it stands, so "%%" keeps both characters here.
    s.literal(format, strlen(format));
    return int(s.pos - buffer);
  }
  // Lives until the return and so covers every printf call of the walk.
  CLocaleScope c_locale;
  walk(s, format, args, count);
  return int(s.pos - buffer);
}

// The result excludes the terminator, so a buffer needs one byte more.
int safe_format_length(const char *format, const SafeArg *args, int count)
{
  if (!format)
    return 0;
  if (count <= 0 || !args)
    return int(strlen(format));
  CLocaleScope c_locale;
  LengthSink s;
  walk(s, format, args, count);
  return s.n > INT_MAX ? INT_MAX : int(s.n);
}

int safe_fprintf(FILE *stream, const char *format, const SafeArg *args, int count)
{
  if (!stream || !format)
    return 0;
  FileSink s{stream};
  if (count <= 0 || !args)
  {
    s.literal(format, strlen(format));
    return int(s.n);
  }
  CLocaleScope c_locale;
  walk(s, format, args, count);
  return s.n > INT_MAX ? INT_MAX : int(s.n);
}

int format_args_to_buffer(char *buffer, int size, const char *format, const SafeArg *args, int count)
{
  // A negative count means that args carries a va_list instead of an array. The format then goes
  // to the C library whole, so it must match that list exactly.
  if (count >= 0)
    return safe_snprintf(buffer, size, format, args, count);
  if (!buffer || size < 1)
    return 0;
  CLocaleScope c_locale;
  va_list copy;
  // Works on a copy, because vsnprintf uses the list up and the caller's must stay usable.
  va_copy(copy, *SafeArg::to_va_list(args));
  int r = vsnprintf(buffer, size_t(size), format, copy);
  va_end(copy);
  buffer[size - 1] = 0;
  if (r < 0)
  {
    buffer[0] = 0;
    return 0;
  }
  // vsnprintf reports the full length; the result is cut to what was stored. With size 8, a text
  // of 20 characters returns 7.
  return r < size - 1 ? r : size - 1;
}

void format_args_to_file(FILE *stream, const char *format, const SafeArg *args, int count)
{
  if (count >= 0)
  {
    safe_fprintf(stream, format, args, count);
    return;
  }
  CLocaleScope c_locale;
  va_list copy;
  va_copy(copy, *SafeArg::to_va_list(args));
  vfprintf(stream, format, copy);
  va_end(copy);
}

// The longest length up to n that does not split the last UTF-8 character; text must have n
// readable bytes. For the bytes 61 C3 A9, n = 2 finds the lead C3 at index 1, which needs 3 bytes
// in total, and returns 1, while n = 3 returns 3.
int utf8_fit_length(const char *text, int n)
{
  if (n <= 0)
    return 0;
  int i = n - 1;
  while (i >= 0 && (uint8_t(text[i]) & 0xC0) == 0x80)
    i--;
  // Nothing but continuation bytes: there is no character start to cut at, so n is returned
  // unchanged.
  if (i < 0)
    return n;
  uint8_t lead = uint8_t(text[i]);
  int len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return i + len > n ? i : n;
}
