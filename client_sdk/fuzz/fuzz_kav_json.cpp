// The JSON reader on outside text (every web-API answer), and the writer's
// round trip: whatever the reader makes and the writer accepts must read
// back to a tree that writes the very same text.
#include <kav/kavJson.h>
#include <kav/kavLog.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void quiet(const char *) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (kav_log_set_app_sink(&quiet), kav_log_set_sink(nullptr), true);
  (void)installed;

  KavJsoner json;
  if (!json.parse(std::string_view(reinterpret_cast<const char *>(data), size)))
    return 0;
  std::string first;
  if (!json.toJson(first))
    return 0;
  KavJsoner again;
  if (!again.parse(first))
    abort();
  std::string second;
  if (!again.toJson(second) || second != first)
    abort();
  return 0;
}
