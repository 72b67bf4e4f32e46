// Response header lines from a server: read into the map line by line (as
// the transfer hands them over) and masked for the log.
#include "../asyncHTTPClient/headerLines.h"

#include <util/tarsSecretFields.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::deque<std::string> lines;
  httprequests::HeaderMap map;
  size_t pos = 0;
  while (pos < text.size())
  {
    const size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.emplace_back(text.substr(pos, end - pos));
    httprequests::add_header_line(map, lines.back());
    pos = end;
  }
  // Every entry views a stored line and names occur once, in order.
  std::string_view prev;
  bool first = true;
  for (const httprequests::HeaderMap::Entry &e : map)
  {
    if ((!first && !(prev < e.name)) || e.value.empty() || map.find(e.name) == nullptr)
      abort();
    prev = e.name;
    first = false;
  }
  const std::string masked = mask_secret_fields(text);
  if (masked.size() > text.size() * 4 + 16)
    abort();
  return 0;
}
