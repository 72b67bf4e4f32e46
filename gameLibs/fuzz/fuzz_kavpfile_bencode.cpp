// Manifest bytes for the script lookup: decoded, then looked up by a path
// taken from the input's first bytes.
#include <kavpfile/kavpfileParse.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  size_t pathLen = size ? data[0] % 16 : 0;
  if (pathLen + 1 > size)
    return 0;
  std::string path(reinterpret_cast<const char *>(data + 1), pathLen);
  BencodeTree tree = bencode_decode(data + 1 + pathLen, size - 1 - pathLen);
  (void)kavpfile_get_str(tree.get(), path.c_str());
  (void)kavpfile_get_int(tree.get(), path.c_str());
  return 0;
}
