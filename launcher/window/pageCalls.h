#pragma once
// What the window's files share when they talk to the UI engine: the
// engine's table, UTF-16 receivers, and the ASCII prefix test of page
// texts (URI schemes, style values).
#include <ui/sciterLoader.h>

#include <kav/kavEncoding.h>

#include <string>

namespace page_calls
{
inline const SciterApiTable &api() { return *get_sciter_api(); }

// A receiver (LPCWSTR_RECEIVER) that stores the text as UTF-8 into the
// std::string behind `param`.
inline void receive_utf8(const char16_t *str, uint32_t length, void *param)
{
  kav_utf16_to_utf8(std::u16string(str, length), *static_cast<std::string *>(param));
}

// Whether `text` begins with `prefix` (lower-case ASCII), letters compared
// without regard to ASCII case.
template <typename Text>
bool starts_with_nocase(const Text &text, const char *prefix)
{
  size_t i = 0;
  for (; prefix[i]; ++i)
  {
    if (i >= text.size())
      return false;
    auto c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = decltype(c)(c - 'A' + 'a');
    if (c != decltype(c)(prefix[i]))
      return false;
  }
  return true;
}
} // namespace page_calls
