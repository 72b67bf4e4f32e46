// Base64 encoding and strict decoding for the launcher's resources and keys.
// Decoding refuses any byte outside the alphabet; '=' is taken only as padding.
#include <launcher/base64.h>

#include <cstdint>

namespace
{
// Turns bytes into Base64 text and back, three bytes to four characters through one 24-bit number.
// The size functions give the space a caller must provide, and the converters return 0 when it is
// too small. Decoding maps foreign characters to 0, so base64_is_valid() has to be called first
// where the text must be checked.
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for anything outside the alphabet ('=' included).
int letter_value(unsigned char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// Empty text is refused along with broken groups.
bool whole_groups(size_t length) { return length && length % 4 == 0; }
} // namespace

// Rounds up to whole groups: 1 to 3 bytes need 4 characters, 4 bytes need 8.
size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }

size_t base64_encode(const void *data, size_t n, char *out, size_t out_size)
{
  size_t need = base64_encoded_size(n);
  if (out_size < need)
    return 0;
  const uint8_t *in = static_cast<const uint8_t *>(data);
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3)
  {
    uint32_t v = uint32_t(in[i]) << 16;
    if (i + 1 < n)
      v |= uint32_t(in[i + 1]) << 8;
    if (i + 2 < n)
      v |= in[i + 2];
    out[o++] = ALPHABET[(v >> 18) & 63];
    out[o++] = ALPHABET[(v >> 12) & 63];
    // Missing input bytes become padding: the single byte 0x4D gives "TQ==".
    out[o++] = i + 1 < n ? ALPHABET[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < n ? ALPHABET[v & 63] : '=';
  }
  // The terminating zero is optional; a buffer of exactly the encoded size gets none.
  if (out_size > o)
    out[o] = 0;
  return o;
}

size_t base64_decoded_size(const char *text, size_t length)
{
  if (!text || !whole_groups(length))
    return 0;
  size_t n = length / 4 * 3;
  // "TQ==" has 3 - 2 = 1 byte.
  if (text[length - 1] == '=')
    n -= text[length - 2] == '=' ? 2 : 1;
  return n;
}

size_t base64_decode(const char *text, size_t length, void *out, size_t out_size)
{
  size_t need = base64_decoded_size(text, length);
  if (!whole_groups(length) || out_size < need)
    return 0;
  uint8_t *dst = static_cast<uint8_t *>(out);
  size_t o = 0;
  for (size_t i = 0; i < length; i += 4)
  {
    // Unchecked characters decode as 0 rather than reading out of a table.
    uint32_t v = 0;
    for (size_t k = 0; k < 4; k++)
    {
      int d = letter_value(static_cast<unsigned char>(text[i + k]));
      v = v << 6 | uint32_t(d < 0 ? 0 : d);
    }
    uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    // Padding decoded as 0 bits, and the limit drops the bytes it made: "TQ==" yields 4D 00 00 but
    // stores just 4D.
    for (size_t k = 0; k < 3 && o < need; k++)
      dst[o++] = bytes[k];
  }
  return o;
}

bool base64_is_valid(const char *text, size_t length)
{
  if (!text || !whole_groups(length))
    return false;
  // Stops before the last two characters, the only places where '=' may stand.
  for (size_t i = 0; i + 2 < length; i++)
    if (letter_value(static_cast<unsigned char>(text[i])) < 0)
      return false;
  auto letter_or_pad = [](unsigned char c) { return c == '=' || letter_value(c) >= 0; };
  unsigned char second_last = static_cast<unsigned char>(text[length - 2]);
  unsigned char last = static_cast<unsigned char>(text[length - 1]);
  if (!letter_or_pad(second_last) || !letter_or_pad(last))
    return false;
  // Refuses a letter after padding, as in "TQ=A".
  return second_last != '=' || last == '=';
}
