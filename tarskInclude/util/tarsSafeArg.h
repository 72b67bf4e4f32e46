#pragma once
// Typed arguments for the engine's printf-style formatting: each argument
// carries its own type, so a directive that does not fit its argument prints
// the argument in its own form instead of reading the wrong bytes.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include <math/tarsMathTypes.h>

// An object that prints itself through "%@" (and the other typed forms).
class ISafeArgPrintable
{
public:
  // Writes the text at `out`, at most `remaining` bytes, and lowers
  // `remaining` by the number of bytes written.
  virtual void format(char *out, int &remaining) const = 0;
  virtual int formattedLength() const = 0;

protected:
  ~ISafeArgPrintable() = default;
};

struct SafeArg
{
  enum Type : int32_t
  {
    TYPE_NONE = 0,
    TYPE_STR = 1,
    TYPE_WSTR = 2,
    TYPE_INT = 3,
    TYPE_DOUBLE = 4,
    TYPE_E3DCOLOR = 5,
    TYPE_PTR = 6,
    TYPE_COLOR4 = 7,
    TYPE_COLOR3 = 8,
    TYPE_POINT2 = 9,
    TYPE_POINT3 = 10,
    TYPE_POINT4 = 11,
    TYPE_DPOINT3 = 12,
    TYPE_IPOINT2 = 13,
    TYPE_IPOINT3 = 14,
    TYPE_IPOINT4 = 15,
    TYPE_TMATRIX = 16,
    TYPE_FLOATBOX2 = 17,
    TYPE_FLOATBOX3 = 18,
    TYPE_INTBOX2 = 19,
    TYPE_INTBOX3 = 20,
    TYPE_PRINTABLE = 21,
  };

  int32_t type = TYPE_NONE;
  union
  {
    const char *s;
    const wchar_t *ws;
    int64_t i;
    double d;
    uint32_t c;
    const void *p;
  };

  constexpr SafeArg() : i(0) {}
  SafeArg(const char *v) : type(TYPE_STR), s(v) {}
  SafeArg(char *v) : type(TYPE_STR), s(v) {}
  SafeArg(const std::string &v) : type(TYPE_STR), s(v.c_str()) {}
  SafeArg(const wchar_t *v) : type(TYPE_WSTR), ws(v) {}
  SafeArg(wchar_t *v) : type(TYPE_WSTR), ws(v) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  SafeArg(T v) : type(TYPE_INT), i(int64_t(v))
  {}
  SafeArg(float v) : type(TYPE_DOUBLE), d(v) {}
  SafeArg(double v) : type(TYPE_DOUBLE), d(v) {}
  SafeArg(E3DCOLOR v) : type(TYPE_E3DCOLOR), c(v.u) {}
  SafeArg(std::nullptr_t) : type(TYPE_PTR), p(nullptr) {}
  SafeArg(const Color4 *v) : type(TYPE_COLOR4), p(v) {}
  SafeArg(const Color3 *v) : type(TYPE_COLOR3), p(v) {}
  SafeArg(const Point2 *v) : type(TYPE_POINT2), p(v) {}
  SafeArg(const Point3 *v) : type(TYPE_POINT3), p(v) {}
  SafeArg(const Point4 *v) : type(TYPE_POINT4), p(v) {}
  SafeArg(const DPoint3 *v) : type(TYPE_DPOINT3), p(v) {}
  SafeArg(const IPoint2 *v) : type(TYPE_IPOINT2), p(v) {}
  SafeArg(const IPoint3 *v) : type(TYPE_IPOINT3), p(v) {}
  SafeArg(const IPoint4 *v) : type(TYPE_IPOINT4), p(v) {}
  SafeArg(const TMatrix *v) : type(TYPE_TMATRIX), p(v) {}
  SafeArg(const FloatBox2 *v) : type(TYPE_FLOATBOX2), p(v) {}
  SafeArg(const FloatBox3 *v) : type(TYPE_FLOATBOX3), p(v) {}
  SafeArg(const IntBox2 *v) : type(TYPE_INTBOX2), p(v) {}
  SafeArg(const IntBox3 *v) : type(TYPE_INTBOX3), p(v) {}
  SafeArg(const ISafeArgPrintable *v) : type(TYPE_PRINTABLE), p(v) {}
  // Any other pointer prints as an address.
  template <typename T, std::enable_if_t<!std::is_base_of_v<ISafeArgPrintable, T>, int> = 0>
  SafeArg(const T *v) : type(TYPE_PTR), p(v)
  {}
  template <typename T, std::enable_if_t<std::is_base_of_v<ISafeArgPrintable, T>, int> = 0>
  SafeArg(const T *v) : type(TYPE_PRINTABLE), p(static_cast<const ISafeArgPrintable *>(v))
  {}

  // An argument pointer that stands for a C `va_list` (passed with count -1).
  static const SafeArg *from_va_list(va_list *vl) { return reinterpret_cast<const SafeArg *>(vl); }
  static va_list *to_va_list(const SafeArg *a) { return reinterpret_cast<va_list *>(const_cast<SafeArg *>(a)); }
};
static_assert(sizeof(SafeArg) == 16);

// Formats `format` with typed arguments into `buffer` (always terminated when
// size >= 1). Count 0 copies the format unchanged. Returns the characters
// written before the terminating zero.
int safe_snprintf(char *buffer, int size, const char *format, const SafeArg *args, int count);
// The length safe_snprintf would produce with unlimited room.
int safe_format_length(const char *format, const SafeArg *args, int count);
// The same conversions written to a stream.
int safe_fprintf(FILE *stream, const char *format, const SafeArg *args, int count);
// count >= 0: safe_snprintf; count < 0: `args` is a va_list (SafeArg::from_va_list).
int format_args_to_buffer(char *buffer, int size, const char *format, const SafeArg *args, int count);
void format_args_to_file(FILE *stream, const char *format, const SafeArg *args, int count);

// The largest length <= n that does not end inside a multi-byte UTF-8 sequence.
int utf8_fit_length(const char *text, int n);

// Builds a stack array of SafeArg for a call `fn(args_array, count)`.
template <typename... A>
struct SafeArgArray
{
  SafeArg a[sizeof...(A) ? sizeof...(A) : 1];
  explicit SafeArgArray(const A &...v) : a{SafeArg(v)...} {}
  const SafeArg *data() const { return a; }
  static constexpr int count() { return int(sizeof...(A)); }
};
