// What a server's answer reaches: the header lines of a status-200 answer
// and the body dump (JSON masked, other types raw).
#include <kav/kavHttp.h>
#include <kav/kavLog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{
void check_line(const char *line)
{
  // One delivery never exceeds the dump buffer.
  if (strlen(line) > 1025)
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (kav_log_set_app_sink(&check_line), true);
  (void)installed;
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
