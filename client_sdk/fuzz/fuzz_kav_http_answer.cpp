// What a server's answer reaches: the header lines of a status-200 answer
// and the body dump (JSON masked, other types raw).
#include "fuzzLogSink.h"

#include <kav/kavHttp.h>
#include <kav/kavLog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_check_log_lines();
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const KavHttpParams headers = kav_http_parse_headers(text);
  for (const auto &[name, value] : headers)
    if (name.size() + value.size() > size)
      abort();
  // The first line plays the Content-Type, the rest the body.
  const size_t split = text.find('\n');
  const std::string type(text.substr(0, split == std::string_view::npos ? 0 : split));
  const std::string_view body = split == std::string_view::npos ? text : text.substr(split + 1);
  kav_http_dump_body(body.data(), body.size(), type.c_str());
  kav_http_dump_body(body.data(), body.size(), nullptr);
  return 0;
}
