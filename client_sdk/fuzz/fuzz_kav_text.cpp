// The SDK text paths that see outside data: the masked dump of web answers,
// configured durations, URLs and UTF-8 from servers and scripts.
#include "fuzzLogSink.h"

#include <kav/kavEncoding.h>
#include <kav/kavLog.h>
#include <kav/kavUrl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_check_log_lines();
  static const KavLogMaskRule rules[] = {{"jwt", 0}, {"login", 0}, {"token", 2}, {"tag", 10}, {"k", 3}};
  kav_log_json_masked(data, uint32_t(size), rules, 5);
  kav_log_raw(data, uint32_t(size));

  const std::string text(reinterpret_cast<const char *>(data), size);
  (void)kav_parse_duration_ms(text);
  (void)kav_url_host(text);
  (void)kav_url_port(text, 0);
  (void)kav_url_path(text);
  std::string url = text;
  kav_url_replace_host(url, "h");
  std::u16string wide = kav_utf8_to_utf16(text);
  if (!wide.empty() && kav_utf16_to_utf8(wide) != text)
    abort();
  return 0;
}
