// KavConfig's text reader: configuration texts come from files that users
// and updates put on disk. Includes point into a folder that does not
// exist, so only the reader itself is exercised.
#include <kav/kavConfig.h>
#include <kav/kavLog.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace
{
void drop_line(const char *) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (kav_log_set_app_sink(&drop_line), kav_log_set_sink(nullptr), true);
  (void)installed;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  KavConfig config;
  config.add("defined", "1");
  const bool ok = config.loadText(text, KavPath("/nonexistent-kav-fuzz"), false);
  // A failure always says why; a success leaves no error behind.
  if (ok != config.lastError().empty())
    abort();
  // Nothing read can be longer than the text it came from.
  for (const auto &[key, values] : config.values())
    for (const std::string &v : values)
      if (key != "defined" && (key.size() > size || v.size() > size))
        abort();
  (void)config.getBool("defined");
  (void)config.getInt("defined");
  config.dump();
  return 0;
}
