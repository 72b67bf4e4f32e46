// The codec. Every read of the held text stops at its terminating zero, so
// any script string decodes without reading past its end.
#include <base64/base64.h>

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace
{
// A character's index is its six-bit value. encodeUrl swaps the last two characters afterwards, so
// this one table serves both forms.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. Entries for other characters keep 0, so decodeTo reads them as it
// reads 'A'.
struct DecodeTable
{
  uint8_t value[256] = {};
  DecodeTable()
  {
    for (int i = 0; i < 64; ++i)
      value[uint8_t(kAlphabet[i])] = uint8_t(i);
  }
};
const DecodeTable kDecode;

bool ends_group(char c) { return c == '\0' || c == '='; }
} // namespace

Base64Buffer::~Base64Buffer() { delete[] data; }

// Takes ownership of block, which must come from new[]. The old text is freed here, so callers
// finish reading their input first; that lets setText take a pointer into this buffer's own text.
void Base64Buffer::replaceBlock(char *block, int32_t new_size, int32_t new_capacity)
{
  delete[] data;
  data = block;
  size = new_size;
  capacity = new_capacity;
}

int32_t Base64Buffer::textLength() const { return data ? int32_t(strlen(data)) : 0; }

void Base64Buffer::setText(const char *text)
{
  size_t len = text ? strlen(text) : 0;
  // Keeps len + 1, the size with its terminating zero, within int32_t.
  if (len >= size_t(INT32_MAX))
    throw std::length_error("base64 text too long");
  char *block = new char[len + 1];
  memcpy(block, text ? text : "", len + 1);
  replaceBlock(block, int32_t(len), int32_t(len + 1));
}

void Base64Buffer::encode(const void *bytes, size_t n)
{
  // The 32-bit size fields bound what one buffer may hold.
  if (n > size_t(INT32_MAX) / 4 * 3 - 12)
    throw std::length_error("base64 input too long");
  // An upper bound, computed in 64 bits because 4 * n can pass INT32_MAX. For n = 4 it gives 28 /
  // 3 + 2 = 11, while 9 bytes get written.
  int32_t cap = int32_t((4 * int64_t(n) + 12) / 3 + 2);
  char *out = new char[size_t(cap)];
  const uint8_t *in = static_cast<const uint8_t *>(bytes);
  int32_t w = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3)
  {
    out[w++] = kAlphabet[in[i] >> 2];
    out[w++] = kAlphabet[(in[i] & 3) << 4 | in[i + 1] >> 4];
    out[w++] = kAlphabet[(in[i + 1] & 15) << 2 | in[i + 2] >> 6];
    out[w++] = kAlphabet[in[i + 2] & 63];
  }
  if (n - i == 1)
  {
    out[w++] = kAlphabet[in[i] >> 2];
    out[w++] = kAlphabet[(in[i] & 3) << 4];
    out[w++] = '=';
    out[w++] = '=';
  }
  else if (n - i == 2)
  {
    out[w++] = kAlphabet[in[i] >> 2];
    out[w++] = kAlphabet[(in[i] & 3) << 4 | in[i + 1] >> 4];
    out[w++] = kAlphabet[(in[i + 1] & 15) << 2];
    out[w++] = '=';
  }
  // The zero is counted in w, so size is the text length plus one.
  out[w++] = '\0';
  replaceBlock(out, w, cap);
}

void Base64Buffer::encodeUrl(const void *bytes, size_t n)
{
  encode(bytes, n);
  int32_t len = size - 1;
  for (int32_t i = 0; i < len; ++i)
    if (data[i] == '+')
      data[i] = '-';
    else if (data[i] == '/')
      data[i] = '_';
  while (len > 0 && data[len - 1] == '=')
    data[--len] = '\0';
  size = len + 1;
}

// An upper bound for decodeTo, taken from the raw length less trailing '='. Skipped spaces still
// count: "YW Jj" gives 3 * 5 / 4 = 3.
int32_t Base64Buffer::decodedSize() const
{
  int64_t len = textLength();
  int64_t pad = 0;
  while (pad < len && data[len - 1 - pad] == '=')
    ++pad;
  return int32_t(3 * (len - pad) / 4);
}

// dest needs room for decodedSize() bytes. No terminating zero is added; the return value is the
// count written.
int32_t Base64Buffer::decodeTo(uint8_t *dest) const
{
  if (!data)
    return 0;
  int32_t written = 0;
  const char *p = data;
  while (!ends_group(*p))
  {
    uint8_t v[4];
    int k = 0;
    while (k < 4 && !ends_group(*p))
    {
      char c = *p++;
      if (c == '\n' || c == ' ')
        continue;
      v[k++] = kDecode.value[uint8_t(c)];
    }
    // A group of k values yields k - 1 bytes, so a lone last character yields none.
    if (k >= 2)
      dest[written++] = uint8_t(v[0] << 2 | v[1] >> 4);
    if (k >= 3)
      dest[written++] = uint8_t((v[1] & 15) << 4 | v[2] >> 2);
    if (k == 4)
      dest[written++] = uint8_t((v[2] & 3) << 6 | v[3]);
  }
  return written;
}

void Base64Buffer::decodeToString(std::string &out) const
{
  std::string block(size_t(decodedSize()) + 1, '\0');
  int32_t n = decodeTo(reinterpret_cast<uint8_t *>(block.data()));
  // Cuts the result at the first zero byte, so binary data needs decodeTo.
  out.assign(block.c_str(), strnlen(block.c_str(), size_t(n)));
}

// Rewrites the held text in place, leaving it in the standard alphabet.
void Base64Buffer::decodeUrlToString(std::string &out)
{
  for (char *p = data; p && *p; ++p)
    if (*p == '-')
      *p = '+';
    else if (*p == '_')
      *p = '/';
  decodeToString(out);
}
