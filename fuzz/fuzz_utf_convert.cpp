// UTF text from outside (script strings, shell arguments, locale texts)
// through the range converters and the buffer wrappers: no input may make
// them read or write outside what they were given, and strict conversions
// that succeed must round-trip.
#include <util/tarsUnicode.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
void check(bool ok)
{
  if (!ok)
    __builtin_trap();
}

// Exact-size heap buffers, so the sanitizer sees any overrun.
template <typename T>
std::unique_ptr<T[]> exact(size_t n)
{
  return std::unique_ptr<T[]>(new T[n ? n : 1]);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  // First byte: the output size and the mode; the rest is the text.
  int n = data[0] & 0x3F;
  UtfMode mode = (data[0] & 0x40) ? UTF_LENIENT : UTF_STRICT;
  const uint8_t *text = data + 1;
  size_t len = size - 1;

  // UTF-8 range converters, cursors must stay inside both ranges.
  {
    auto out32 = exact<char32_t>(size_t(n));
    const uint8_t *s = text;
    char32_t *t = out32.get();
    convert_utf8_to_utf32(&s, text + len, &t, out32.get() + n, mode);
    check(s >= text && s <= text + len && t >= out32.get() && t <= out32.get() + n);
    auto out16 = exact<char16_t>(size_t(n));
    s = text;
    char16_t *t16 = out16.get();
    convert_utf8_to_utf16(&s, text + len, &t16, out16.get() + n, mode);
    check(s >= text && s <= text + len && t16 >= out16.get() && t16 <= out16.get() + n);
  }

  // The same bytes read as UTF-16 and UTF-32 units.
  {
    size_t units16 = len / 2, units32 = len / 4;
    std::vector<char16_t> in16(units16 + 1);
    std::vector<char32_t> in32(units32 + 1);
    memcpy(in16.data(), text, units16 * 2);
    memcpy(in32.data(), text, units32 * 4);
    auto o8 = exact<uint8_t>(size_t(n));
    const char16_t *s16 = in16.data();
    uint8_t *t8 = o8.get();
    convert_utf16_to_utf8(&s16, in16.data() + units16, &t8, o8.get() + n, mode);
    check(t8 <= o8.get() + n && s16 <= in16.data() + units16);
    const char32_t *s32 = in32.data();
    t8 = o8.get();
    convert_utf32_to_utf8(&s32, in32.data() + units32, &t8, o8.get() + n, mode);
    check(t8 <= o8.get() + n && s32 <= in32.data() + units32);
    auto o16 = exact<char16_t>(size_t(n));
    s32 = in32.data();
    char16_t *t16 = o16.get();
    convert_utf32_to_utf16(&s32, in32.data() + units32, &t16, o16.get() + n, mode);
    check(t16 <= o16.get() + n);
    auto o32 = exact<char32_t>(size_t(n));
    s16 = in16.data();
    char32_t *t32 = o32.get();
    convert_utf16_to_utf32(&s16, in16.data() + units16, &t32, o32.get() + n, mode);
    check(t32 <= o32.get() + n);
  }

  // Buffer wrappers with n elements; a success is terminated inside them.
  const char *ctext = reinterpret_cast<const char *>(text);
  auto w = exact<wchar_t>(size_t(n));
  int got = utf8_to_wcs(ctext, int(len), w.get(), n);
  check(got >= 0 && (n == 0 || got < n));
  if (got > 0)
  {
    // Strict success round-trips through UTF-8.
    auto back = exact<char>(size_t(got) * 4 + 1);
    check(wcs_to_utf8(w.get(), back.get(), got * 4 + 1) != nullptr);
    check(memcmp(back.get(), ctext, strlen(back.get())) == 0);
  }
  auto u = exact<char16_t>(size_t(n));
  got = utf8_to_utf16(ctext, int(len), u.get(), n);
  check(got >= 0 && (n == 0 || got < n));
  std::vector<char> zt(ctext, ctext + len);
  zt.push_back(0);
  utf8_cstr_to_wcs(zt.data(), w.get(), n);
  check(utf8_strlen(zt.data()) <= int(len));

  std::vector<wchar_t> wide(len / 4 + 1, 0);
  memcpy(wide.data(), text, (len / 4) * 4);
  for (wchar_t &c : wide)
    if (c == 0)
      c = L'.';
  wide.back() = 0;
  auto b = exact<char>(size_t(n));
  if (char *r = wcs_to_utf8(wide.data(), b.get(), n))
    check(strlen(r) < size_t(n));
  uint32_t cp = 0x41;
  if (len >= 4)
    memcpy(&cp, text, 4);
  codepoint_to_utf8(cp, b.get(), n);
  return 0;
}
