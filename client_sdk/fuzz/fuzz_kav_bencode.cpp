// The bencode reader with the info-hash on outside bytes (downloaded
// manifests), and the writer's round trip: every tree the reader makes is
// writable, and its bencoding reads back to a tree with the same bencoding.
#include <kav/kavBencode.h>
#include <kav/kavLog.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void quiet(const char *) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (kav_log_set_app_sink(&quiet), kav_log_set_sink(nullptr), true);
  (void)installed;

  const std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> hash;
  KavBencoder reader;
  const bool ok = reader.parseWithInfoHash(input, hash);
  // The digest is either untouched (empty here) or a whole SHA-1.
  if (!hash.empty() && hash.size() != 20)
    abort();
  if (!ok)
    return 0;

  std::string first;
  if (!reader.toBencode(first))
    abort();
  KavBencoder again;
  if (!again.parse(first))
    abort();
  std::string second;
  if (!again.toBencode(second) || second != first)
    abort();
  // The written form also passes the info-hash path.
  std::vector<uint8_t> hash_again;
  if (!again.parseWithInfoHash(std::vector<uint8_t>(first.begin(), first.end()), hash_again))
    abort();
  return 0;
}
