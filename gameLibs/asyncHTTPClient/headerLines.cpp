// The response header map and the reading and log masking of header lines.
#include "headerLines.h"

#include <algorithm>
#include <array>
#include <strings.h>

namespace httprequests
{
namespace
{
bool by_name(const HeaderMap::Entry &e, std::string_view name) { return e.name < name; }

bool is_secret_name(std::string_view name)
{
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    name.remove_suffix(1);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
    name.remove_prefix(1);
  static constexpr std::array<std::string_view, 3> secret = {"authorization", "cookie", "set-cookie"};
  for (std::string_view s : secret)
    if (name.size() == s.size() && strncasecmp(name.data(), s.data(), s.size()) == 0)
      return true;
  constexpr std::string_view token = "token";
  for (size_t i = 0; i + token.size() <= name.size(); i++)
    if (strncasecmp(name.data() + i, token.data(), token.size()) == 0)
      return true;
  return false;
}

// One line without its LF: the masked form appended to `out`.
void mask_line(std::string_view line, std::string &out)
{
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_secret_name(line.substr(0, colon)))
  {
    out.append(line);
    return;
  }
  out.append(line.substr(0, colon + 1));
  out.append(" ***");
  if (!line.empty() && line.back() == '\r')
    out.push_back('\r');
}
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

std::string masked_header_text(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  while (!text.empty())
  {
    const size_t lf = text.find('\n');
    mask_line(text.substr(0, lf), out);
    if (lf == std::string_view::npos)
      break;
    out.push_back('\n');
    text.remove_prefix(lf + 1);
  }
  return out;
}
} // namespace httprequests
