// Raw bytes through the utf8 module's text methods: the first bytes choose
// the split into the text, `from` and `to` and the slice and search
// positions (the ends of the 32-bit range among them). Every argument sits
// in a buffer of its exact size, so a read past it is caught.
#include <bindNuvelEx/utf8String.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace
{
int position(uint8_t b)
{
  static const int kPositions[] = {INT_MIN, INT_MIN + 1, -5, -1, 0, 1, 2, 3, 7, INT_MAX - 1, INT_MAX};
  return b < 128 ? kPositions[b % (sizeof kPositions / sizeof *kPositions)] : int(int8_t(b));
}

struct Exact
{
  Exact(const uint8_t *p, size_t n) : bytes(new char[n ? n : 1]), size(n) { std::memcpy(bytes.get(), p, n); }
  std::string_view view() const { return {bytes.get(), size}; }
  std::unique_ptr<char[]> bytes;
  size_t size;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 5)
    return 0;
  size_t rest = size - 5;
  size_t text_len = rest ? data[0] % (rest + 1) : 0;
  size_t from_len = rest - text_len ? data[1] % (rest - text_len + 1) : 0;
  const uint8_t *p = data + 5;
  Exact text(p, text_len), from(p + text_len, from_len), to(p + text_len + from_len, rest - text_len - from_len);

  const char *cursor = text.bytes.get(), *end = cursor + text.size;
  uint32_t cp = 0;
  while (cursor < end)
    if (bindnuvel::utf8_validate_next(&cursor, end, &cp) != bindnuvel::UTF8_OK)
      ++cursor;

  bindnuvel::Utf8String s(text.view());
  (void)s.charCount();
  (void)s.toLower();
  (void)s.toUpper();
  try
  {
    (void)s.strtr(from.view(), to.view());
  }
  catch (const std::invalid_argument &)
  {
  }
  (void)s.slice(position(data[2]), position(data[3]), data[4] & 1);
  (void)s.indexof(from.view(), position(data[4]));
  bindnuvel::Utf8String copy(s);
  (void)copy.slice(position(data[3]), 0, false);
  return 0;
}
