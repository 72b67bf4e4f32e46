// The response header map and the reading of header lines.
#include "headerLines.h"

#include <algorithm>

namespace httprequests
{
namespace
{
bool by_name(const HeaderMap::Entry &e, std::string_view name) { return e.name < name; }
} // namespace

// std::string_view orders byte-wise over the shorter length (as unsigned
// bytes), the shorter name first on a tie.
const std::string_view *HeaderMap::find(std::string_view name) const
{
  auto it = std::lower_bound(entries.begin(), entries.end(), name, by_name);
  return it != entries.end() && it->name == name ? &it->value : nullptr;
}

void HeaderMap::assign(std::string_view name, std::string_view value)
{
  auto it = std::lower_bound(entries.begin(), entries.end(), name, by_name);
  if (it != entries.end() && it->name == name)
    it->value = value;
  else
    entries.insert(it, Entry{name, value});
}

void add_header_line(HeaderMap &map, std::string_view line)
{
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return;
  std::string_view value = line.substr(colon + 1);
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  value = value.substr(0, value.find("\r\n"));
  if (value.find_first_not_of(' ') == std::string_view::npos)
    return;
  map.assign(line.substr(0, colon), value);
}
} // namespace httprequests
