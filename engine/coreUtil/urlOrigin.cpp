// same_url_origin: whether a redirect target stays on the request's scheme, host and port.
// Guards credentials on redirects: anything it cannot read as a web URL counts as another origin.
#include <util/tarsUrlOrigin.h>

#include <charconv>
#include <string>

namespace
{
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

std::string lower(std::string_view text)
{
  std::string out(text);
  for (char &c : out)
    c = ascii_lower(c);
  return out;
}

struct Origin
{
  std::string scheme;
  std::string host;
  unsigned port = 0;
};

// The authority after "//": an optional "user@", a host (an IPv6 address
// in brackets) and an optional ":port".
bool read_authority(std::string_view rest, Origin &o)
{
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view port;
  if (!authority.empty() && authority[0] == '[')
  {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return false;
    o.host = lower(authority.substr(0, close + 1));
    port = authority.substr(close + 1);
    if (!port.empty() && port[0] != ':')
      return false;
  }
  else
  {
    const size_t colon = authority.find(':');
    o.host = lower(authority.substr(0, colon));
    port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  // A trailing dot names the same host.
  if (!o.host.empty() && o.host.back() == '.')
    o.host.pop_back();
  if (o.host.empty())
    return false;
  if (port.size() > 1)
  {
    port.remove_prefix(1);
    const auto r = std::from_chars(port.data(), port.data() + port.size(), o.port);
    return r.ec == std::errc() && r.ptr == port.data() + port.size() && o.port < 65536;
  }
  o.port = o.scheme == "https" ? 443 : 80;
  return true;
}

bool read_absolute(std::string_view url, Origin &o)
{
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos)
    return false;
  o.scheme = lower(url.substr(0, colon));
  if (o.scheme != "http" && o.scheme != "https")
    return false;
  return read_authority(url.substr(colon + 3), o);
}

// A scheme is letters, digits, '+', '-' and '.', starting with a letter.
bool starts_with_scheme(std::string_view text)
{
  for (size_t i = 0; i < text.size(); i++)
  {
    const char c = ascii_lower(text[i]);
    if (c == ':')
      return i > 0;
    const bool letter = c >= 'a' && c <= 'z';
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return false;
  }
  return false;
}
} // namespace

bool redirect_keeps_origin(std::string_view from, std::string_view location)
{
  Origin base;
  if (!read_absolute(from, base))
    return false;
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t'))
    location.remove_prefix(1);
  // Backslashes and control bytes are read as separators by some URL
  // readers: such a target is not trusted to stay at home.
  for (char c : location)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
      return false;
  Origin target;
  if (location.substr(0, 2) == "//")
  {
    target.scheme = base.scheme;
    if (!read_authority(location.substr(2), target))
      return false;
  }
  else if (starts_with_scheme(location))
  {
    if (!read_absolute(location, target))
      return false;
  }
  else
    return true; // a path, a query or a fragment on the same origin
  return target.scheme == base.scheme && target.host == base.host && target.port == base.port;
}
