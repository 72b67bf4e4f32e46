// zstd-compressed JSON as a blob from a script or a server. The input is
// taken as compressed bytes; with the first byte odd, the rest is first
// compressed so the reader's window and refills see text of any shape.
#include <json/nuvelJson.h>

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQVM *v = sq_open(1024);
  if (size < 1)
    return 0;
  std::vector<char> input(data + 1, data + size);
  if (data[0] & 1)
  {
    // Repeat the text so it spans several windows.
    std::string text;
    for (int i = 0, n = 1 + data[0] / 2; i < n && text.size() < 700000; ++i)
      text.append(input.begin(), input.end());
    input.resize(ZSTD_compressBound(text.size()));
    size_t n = ZSTD_compress(input.data(), input.size(), text.data(), text.size(), 1);
    if (ZSTD_isError(n))
      abort();
    input.resize(n);
  }
  SQInteger top = sq_gettop(v);
  std::string error;
  bool ok = parse_json_zstd(v, input.data(), input.size(), error);
  if (ok != error.empty() || sq_gettop(v) > top + 1)
    abort();
  sq_settop(v, top);
  return 0;
}
