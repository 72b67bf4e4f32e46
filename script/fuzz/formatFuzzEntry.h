#pragma once
// One fuzz input through the string library's format(): the bytes up to the
// first zero are the format, the rest encodes up to 64 arguments, one kind byte
// each (0 integer: 8 bytes follow; 1 float: 4; 2 string: a length byte and
// the text; 3 bool: 1; anything else null). Every call must end with a
// string or with one of the fixed format messages, a format without a
// '%' must come back unchanged, and a format that is one f conversion of a
// float must read as the C library writes it (format writes those without
// printf). Shared by the libFuzzer target and the test
// that replays its seed corpus.
#include <nuvel/nuvel.h>
#include <nuvel/sqstdString.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

inline void fuzz_format_push_args(SQVM *v, const unsigned char *p, const unsigned char *end)
{
  for (int count = 0; p < end && count < 64; count++)
  {
    const unsigned char kind = *p++;
    const size_t left = size_t(end - p);
    if (kind == 0 && left >= 8)
    {
      int64_t n;
      memcpy(&n, p, 8);
      p += 8;
      sq_pushinteger(v, n);
    }
    else if (kind == 1 && left >= 4)
    {
      float f;
      memcpy(&f, p, 4);
      p += 4;
      sq_pushfloat(v, f);
    }
    else if (kind == 2 && left >= 1)
    {
      const size_t len = std::min<size_t>(*p++, left - 1);
      sq_pushstring(v, reinterpret_cast<const char *>(p), SQInteger(len));
      p += len;
    }
    else if (kind == 3 && left >= 1)
      sq_pushbool(v, *p++ & 1);
    else
      sq_pushnull(v);
  }
}

// Whether fmt is "%", flags, up to two width digits, optionally '.' and up
// to two precision digits, and 'f': safe to hand to snprintf as it is.
inline bool fuzz_format_is_one_f(const char *fmt, size_t len)
{
  if (len < 2 || fmt[0] != '%' || fmt[len - 1] != 'f')
    return false;
  const size_t last = len - 1;
  size_t i = 1;
  while (i < last && (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' || fmt[i] == '#' || fmt[i] == '0'))
    i++;
  auto digits = [&] {
    const size_t from = i;
    while (i < last && fmt[i] >= '0' && fmt[i] <= '9')
      i++;
    return i - from <= 2;
  };
  if (!digits())
    return false;
  if (i < last && fmt[i] == '.')
  {
    i++;
    if (!digits())
      return false;
  }
  return i == last;
}

// False when an invariant broke. v has the string library in its root table.
inline bool fuzz_format_call(SQVM *v, const char *data, size_t size)
{
  static const char *const messages[] = {
    "not enough parameters for the given format string", "width format too long", "precision format too long",
    "format too long", "invalid format", "integer expected for the specified format",
    "float expected for the specified format", "string expected for the specified format"};
  const char *zero = static_cast<const char *>(memchr(data, 0, size));
  const size_t fmt_len = zero ? size_t(zero - data) : size;
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, "format", -1);
  if (SQ_FAILED(sq_get(v, -2)))
    return false;
  sq_pushroottable(v);
  sq_pushstring(v, data, SQInteger(fmt_len));
  const SQInteger before_args = sq_gettop(v);
  if (zero)
    fuzz_format_push_args(v, reinterpret_cast<const unsigned char *>(zero + 1),
                          reinterpret_cast<const unsigned char *>(data + size));
  const SQInteger nargs = sq_gettop(v) - before_args;
  bool ok;
  if (SQ_SUCCEEDED(sq_call(v, nargs + 2, true, false)))
  {
    const SQChar *out = nullptr;
    SQInteger out_len = 0;
    ok = SQ_SUCCEEDED(sq_getstringandsize(v, -1, &out, &out_len));
    if (ok && !memchr(data, '%', fmt_len))
      ok = size_t(out_len) == fmt_len && memcmp(out, data, fmt_len) == 0;
    const char *arg = zero ? zero + 1 : nullptr;
    if (ok && arg && data + size - arg >= 5 && *arg == 1 && fuzz_format_is_one_f(data, fmt_len))
    {
      float f;
      memcpy(&f, arg + 1, 4);
      const std::string spec(data, fmt_len);
      char want[512];
      const int n = snprintf(want, sizeof want, spec.c_str(), double(f));
      ok = n == int(out_len) && memcmp(out, want, size_t(n)) == 0;
    }
  }
  else
  {
    sq_getlasterror(v);
    const SQChar *err = nullptr;
    ok = SQ_SUCCEEDED(sq_getstring(v, -1, &err)) &&
         std::find_if(std::begin(messages), std::end(messages),
                      [&](const char *m) { return strcmp(m, err) == 0; }) != std::end(messages);
  }
  sq_settop(v, top);
  return ok;
}
