// The manifest signature: the "sign" entry of the bencoded top-level
// dictionary. Only that entry is cut out, found by walking the dictionary,
// so a "4:sign" placed inside a list or a string stays part of the signed
// data.
#include <launcher/signatures.h>

#include <debug/tarsLog.h>

#include <kav/kavFiles.h>

#include <cstring>

namespace
{
// Manifests nest a few levels (files, their tag lists); far deeper input is
// refused instead of walking it.
constexpr int MAX_DEPTH = 64;

class BencodeWalker
{
public:
  BencodeWalker(const uint8_t *data, size_t size) : data(data), size(size) {}

  // A byte string at `pos`: its bytes' start and length; `pos` moves past it.
  bool string(size_t &start, size_t &length)
  {
    size_t n = 0;
    size_t p = pos;
    if (p >= size || data[p] < '0' || data[p] > '9')
      return false;
    // Lengths are written without leading zeros; "04:sign" is no key.
    if (data[p] == '0' && p + 1 < size && data[p + 1] != ':')
      return false;
    while (p < size && data[p] >= '0' && data[p] <= '9')
    {
      n = n * 10 + size_t(data[p] - '0');
      if (n > size)
        return false;
      p++;
    }
    if (p >= size || data[p] != ':' || n > size - p - 1)
      return false;
    start = p + 1;
    length = n;
    pos = start + n;
    return true;
  }

  // Any value at `pos`; `pos` moves past it.
  bool skipValue(int depth)
  {
    if (pos >= size || depth > MAX_DEPTH)
      return false;
    uint8_t c = data[pos];
    if (c == 'i')
    {
      size_t p = pos + 1;
      if (p < size && data[p] == '-')
        p++;
      size_t digits = p;
      while (p < size && data[p] >= '0' && data[p] <= '9')
        p++;
      if (p == digits || p >= size || data[p] != 'e')
        return false;
      pos = p + 1;
      return true;
    }
    if (c == 'l' || c == 'd')
    {
      pos++;
      while (pos < size && data[pos] != 'e')
      {
        size_t s, n;
        if (c == 'd' && !string(s, n))
          return false;
        if (!skipValue(depth + 1))
          return false;
      }
      if (pos >= size)
        return false;
      pos++;
      return true;
    }
    size_t s, n;
    return string(s, n);
  }

  const uint8_t *data;
  size_t size;
  size_t pos = 0;
};
} // namespace

int find_kavp_signature(const uint8_t *data, size_t size, size_t &start, size_t &end, size_t &sign_start)
{
  BencodeWalker w(data, size);
  if (!size || data[0] != 'd')
    return -1;
  w.pos = 1;
  int found = 0;
  while (w.pos < size && data[w.pos] != 'e')
  {
    size_t key_at = w.pos, key, key_len;
    if (!w.string(key, key_len))
      return -1;
    bool is_sign = key_len == 4 && memcmp(data + key, "sign", 4) == 0;
    if (!is_sign)
    {
      if (!w.skipValue(1))
        return -1;
      continue;
    }
    size_t value, value_len;
    // A second "sign" key would leave it open which one was signed.
    if (found || !w.string(value, value_len) || value_len == 0)
      return -1;
    start = key_at;
    end = w.pos;
    sign_start = value;
    found = 1;
  }
  if (w.pos >= size)
    return -1;
  return found;
}

bool verify_kavp_signature(std::vector<uint8_t> &bytes, const std::string &key_pem)
{
  if (bytes.size() < 7)
    return false;
  size_t start = 0, end = 0, sign_start = 0;
  int found = find_kavp_signature(bytes.data(), bytes.size(), start, end, sign_start);
  if (found < 0)
  {
    logdbg("Broken .kavp file, sign can't be checked");
    return false;
  }
  if (found == 0)
  {
    logdbg("No sign found in .kavp file");
    return false;
  }
  std::vector<uint8_t> signature(bytes.begin() + ptrdiff_t(sign_start), bytes.begin() + ptrdiff_t(end));
  bytes.erase(bytes.begin() + ptrdiff_t(start), bytes.begin() + ptrdiff_t(end));
  std::vector<uint8_t> digest;
  sha256_bytes(bytes.data(), bytes.size(), digest);
  return verify_signature_with_key(signature, digest, key_pem);
}

bool verify_kavp_file(const KavPath &path, const std::string &key_pem)
{
  std::vector<uint8_t> bytes;
  if (!kav_read_file(path, bytes))
    return false;
  return verify_kavp_signature(bytes, key_pem);
}
