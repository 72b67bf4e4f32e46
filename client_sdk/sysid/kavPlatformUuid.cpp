// The platform UUID: the machine ID hashed under our own label and shown as 8-4-4-4-12.
// The machine ID itself never leaves the machine.
#include "kavPlatformUuid.h"

#include <kav/kavEncoding.h>
#include <kav/kavStrings.h>

#include <unistd.h>

#include <cstdio>

namespace
{
// The machine ID is meant to stay private to the machine; what leaves it
// is a hash under our own label, as for any application-specific ID.
const char HASH_LABEL[] = "KelvarnDL platform UUID\n";

std::string read_small_file(const std::string &path)
{
  std::string out;
  if (FILE *f = fopen(path.c_str(), "rb"))
  {
    char buffer[256];
    size_t n;
    while (out.size() < 4096 && (n = fread(buffer, 1, sizeof(buffer), f)) > 0)
      out.append(buffer, n);
    fclose(f);
  }
  return out;
}

std::string machine_text(const std::vector<std::string> &id_files)
{
  for (const std::string &file : id_files)
  {
    std::string id = kav_trim(read_small_file(file));
    if (!id.empty())
      return "machine-id:" + id;
  }
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) == 0 && host[0])
    return std::string("hostname:") + host;
  return "unknown";
}
} // namespace

std::string kav_format_uuid(const uint8_t bytes[16])
{
  const std::string hex = kav_hex_encode(bytes, 16);
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < hex.size(); i++)
  {
    if (i == 8 || i == 12 || i == 16 || i == 20)
      out += '-';
    const char c = hex[i];
    out += (c >= 'a' && c <= 'f') ? char(c - 'a' + 'A') : c;
  }
  return out;
}

std::string kav_platform_uuid_from(const std::vector<std::string> &id_files)
{
  const std::string text = HASH_LABEL + machine_text(id_files);
  std::vector<uint8_t> digest;
  kav_sha1(text.data(), text.size(), digest);
  digest.resize(20, 0);
  return kav_format_uuid(digest.data());
}

bool kav_system_id_usable(const std::vector<uint8_t> &bytes)
{
  if (bytes.empty() || bytes.size() > 511)
    return false;
  for (uint8_t b : bytes)
    if (b < '!' || b > '~')
      return false;
  return true;
}
