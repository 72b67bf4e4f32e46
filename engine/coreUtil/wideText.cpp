// UTF-8 to and from wide text into engine vectors and caller arrays.
// wchar_t is 32 bits here, so wide text is UTF-32.
#include <util/tarsWideText.h>
#include <util/tarsUnicode.h>

#include <climits>
#include <cstring>
#include <cwchar>

namespace
{
// Length of a UTF-8 argument: zero-terminated for len < 0, else up to the
// first zero byte within len.
int text_length(const char *text, int len)
{
  if (!text)
    return 0;
  if (len < 0)
  {
    size_t n = strlen(text);
    return n > size_t(INT_MAX - 1) ? INT_MAX - 1 : int(n);
  }
  const void *z = memchr(text, 0, size_t(len));
  int n = z ? int(static_cast<const char *>(z) - text) : len;
  return n > INT_MAX - 1 ? INT_MAX - 1 : n;
}
} // namespace

wchar_t *utf8_to_wide_tab(tars::Vector<wchar_t> &tab, const char *text, int len)
{
  len = text_length(text, len);
  if (len == 0)
    return nullptr;
  tab.resize_noinit(uint32_t(len) + 1);
  int n = utf8_to_wcs(text, len, tab.data(), len + 1);
  tab[uint32_t(n)] = 0;
  tab.resize_noinit(uint32_t(n) + 1);
  return tab.data();
}

wchar_t *utf8_to_wide_tab_raw(tars::Vector<wchar_t> &tab, const char *text, int len)
{
  if (len < 0)
    len = 0;
  if (len == INT_MAX)
    len = INT_MAX - 1;
  tab.resize_noinit(uint32_t(len) + 1);
  int n = utf8_to_wcs(text, len, tab.data(), len + 1);
  tab[uint32_t(n)] = 0;
  tab.resize_noinit(uint32_t(n));
  return tab.data();
}

wchar_t *utf8_to_wide_buf(wchar_t *out, int capacity, const char *text, int len)
{
  if (capacity <= 0)
    return nullptr;
  len = text_length(text, len);
  if (len == 0)
  {
    out[0] = 0;
    return out;
  }
  return utf8_to_wcs(text, len, out, capacity) > 0 ? out : nullptr;
}

char *wide_to_utf8_str(tars::Vector<char> &out, const wchar_t *text, int len)
{
  if (!text)
    return nullptr;
  if (len < 0)
    len = int(wcsnlen(text, size_t(INT_MAX)));
  // Room for the longest encoding of every character and the zero byte.
  if (len > (INT_MAX - 1) / 6)
    return nullptr;
  out.resize_noinit(uint32_t(len) * 6 + 1);
  if (!wcs_to_utf8(text, len, out.data(), len * 6 + 1))
  {
    out.clear();
    return nullptr;
  }
  out.resize_noinit(uint32_t(strlen(out.data())) + 1);
  return out.data();
}

char *assign_cstr(const char *text, tars::Vector<char> &out)
{
  if (!text)
    text = "";
  uint32_t need = uint32_t(strlen(text)) + 1;
  if (out.capacity() == 0)
    out.reserve(need > 16 ? need : 16);
  out.resize_noinit(need);
  memcpy(out.data(), text, need);
  return out.data();
}
