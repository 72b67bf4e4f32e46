// Hex, SHA-1, size, duration and UCS-2 text helpers.
// Numbers are written without the process locale.
#include <kav/kavEncoding.h>

#include <util/tarsCLocale.h>

#include <openssl/evp.h>

#include <cstdio>
#include <iconv.h>

std::string kav_hex_encode(const void *data, size_t length)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  if (!data)
    return out;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  out.resize(length * 2);
  for (size_t i = 0; i < length; i++)
  {
    // The high half of the byte comes first, so 0xbc gives 'b' and then 'c'.
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 0xF];
  }
  return out;
}

// Leaves 20 bytes in `digest`, or none if the hash fails, so a caller that needs a fixed size must
// check or resize it. Null data is hashed as empty input, whatever `length` says.
void kav_sha1(const void *data, size_t length, std::vector<uint8_t> &digest)
{
  static const uint8_t nothing = 0;
  digest.resize(20);
  unsigned int n = 0;
  if (EVP_Digest(data ? data : &nothing, data ? length : 0, digest.data(), &n, EVP_sha1(), nullptr) != 1 ||
      n != 20)
    digest.clear();
}

// A failed hash leaves no bytes to encode and so gives an empty string, not 40 digits.
std::string kav_sha1_hex(const void *data, size_t length)
{
  std::vector<uint8_t> digest;
  kav_sha1(data, length, digest);
  return kav_hex_encode(digest.data(), digest.size());
}

std::string kav_md5_hex(const void *data, size_t length)
{
  static const uint8_t nothing = 0;
  uint8_t digest[16];
  unsigned int n = 0;
  if (EVP_Digest(data ? data : &nothing, data ? length : 0, digest, &n, EVP_md5(), nullptr) != 1 || n != 16)
    return {};
  return kav_hex_encode(digest, n);
}

std::string kav_format_size(int64_t count, const char *gb, const char *mb, const char *kb, const char *b)
{
  const struct
  {
    double scale;
    const char *word;
  } units[] = {{1.0 / (1 << 30), gb}, {1.0 / (1 << 20), mb}, {1.0 / (1 << 10), kb}};
  char text[64];
  // "%.1f" writes the decimal mark of the current locale, so this scope must be open before the
  // first snprintf.
  CLocaleScope c_locale;
  for (const auto &u : units)
  {
    double v = double(count) * u.scale;
    // A unit is taken as soon as the count exceeds half of it: 513 bytes give "0.5" with the kb
    // word, while 512 are exactly half and stay "512" with the b word. Zero and negative counts
    // pass no unit and are written as plain bytes.
    if (v > 0.5)
    {
      snprintf(text, sizeof(text), "%.1f%s", v, u.word ? u.word : "");
      return text;
    }
  }
  snprintf(text, sizeof(text), "%lld%s", (long long)count, b ? b : "");
  return text;
}

// Adds up pairs of number and unit: "1h30m" is 3600000 + 1800000 = 5400000. Units may repeat and
// come in any order. One unknown unit, a blank or a last number without its unit makes the whole
// result 0, not a partial sum.
int32_t kav_parse_duration_ms(std::string_view text)
{
  if (text.empty() || text[0] < '0' || text[0] > '9')
    return 0;
  // Unsigned arithmetic: an overlong duration wraps instead of overflowing.
  uint32_t total = 0;
  size_t i = 0;
  while (i < text.size())
  {
    uint32_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      number = number * 10u + uint32_t(text[i++] - '0');
    if (i >= text.size())
      return 0;
    uint32_t unit;
    switch (text[i++])
    {
      case 'd': unit = 86400000u; break;
      case 'h': unit = 3600000u; break;
      case 'm':
        // 'm' alone is minutes, so the next character decides: "5ms" gives 5 and "5m" gives
        // 300000.
        if (i < text.size() && text[i] == 's')
        {
          i++;
          unit = 1;
        }
        else
          unit = 60000u;
        break;
      case 's': unit = 1000u; break;
      default: return 0;
    }
    total += number * unit;
  }
  return int32_t(total);
}

namespace
{
// One iconv pass over the whole input; false unless every byte was taken.
bool convert(const char *to, const char *from, const char *in, size_t in_bytes, char *out, size_t out_bytes,
  size_t &produced)
{
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1))
    return false;
  char *src = const_cast<char *>(in);
  char *dst = out;
  size_t left_in = in_bytes, left_out = out_bytes;
  size_t r = iconv(cd, &src, &left_in, &dst, &left_out);
  iconv_close(cd);
  produced = out_bytes - left_out;
  return r != size_t(-1) && left_in == 0;
}
} // namespace

void kav_utf16_to_utf8(const std::u16string &text, std::string &out)
{
  out.clear();
  if (text.empty())
    return;
  // A UCS-2 unit takes at most 3 bytes in UTF-8, so 4 per unit always leaves room and the single
  // iconv pass cannot run out of output.
  out.resize(text.size() * 4);
  size_t produced = 0;
  if (convert("UTF-8", "UCS-2LE", reinterpret_cast<const char *>(text.data()), text.size() * 2, out.data(),
        out.size(), produced))
    out.resize(produced);
  else
    out.clear();
}

std::string kav_utf16_to_utf8(const std::u16string &text)
{
  std::string out;
  kav_utf16_to_utf8(text, out);
  return out;
}

void kav_utf8_to_utf16(std::string_view text, std::u16string &out)
{
  out.clear();
  if (text.empty())
    return;
  // A UTF-8 character has at least one byte and becomes one UCS-2 unit, so the byte count is
  // enough units. The string is cut to the real length afterwards.
  out.resize(text.size());
  size_t produced = 0;
  // iconv counts bytes, not units: the room is passed as twice the size, and `produced` is halved
  // again below.
  if (convert("UCS-2LE", "UTF-8", text.data(), text.size(), reinterpret_cast<char *>(out.data()), out.size() * 2,
        produced))
    out.resize(produced / 2);
  else
    out.clear();
}

std::u16string kav_utf8_to_utf16(std::string_view text)
{
  std::u16string out;
  kav_utf8_to_utf16(text, out);
  return out;
}
