// URL text helpers: scheme, host, port, path and query pieces.
// They read text only; nothing here resolves or connects.
#include <kav/kavUrl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

namespace
{
constexpr std::string_view SCHEME_SEPARATOR = "://";

// Index just behind "://", or 0 without it, so a URL with no scheme is taken to begin with its
// host.
size_t host_start(std::string_view url)
{
  if (url.size() <= 2)
    return 0;
  size_t at = url.find(SCHEME_SEPARATOR);
  return at == std::string_view::npos ? 0 : at + SCHEME_SEPARATOR.size();
}

bool is_url_digit(char c) { return c >= '0' && c <= '9'; }
} // namespace

std::string kav_url_scheme(std::string_view url)
{
  // Looks for ':' alone, not "://", so "mailto:x" gives "mailto".
  size_t at = url.find(':');
  return at == std::string_view::npos ? std::string() : std::string(url.substr(0, at));
}

void kav_url_set_scheme(std::string &url, std::string_view scheme)
{
  std::string prefix(scheme);
  if (!prefix.ends_with(SCHEME_SEPARATOR))
    prefix += SCHEME_SEPARATOR;
  size_t at = url.find(SCHEME_SEPARATOR);
  if (at == std::string::npos)
    url.insert(0, prefix);
  else
    url.replace(0, at + SCHEME_SEPARATOR.size(), prefix);
}

KavUrlSpan kav_url_host_span(std::string_view url)
{
  KavUrlSpan span;
  if (url.empty())
    return span;
  size_t begin = host_start(url);
  size_t end = url.find_first_of(":/", begin);
  span.begin = ptrdiff_t(begin);
  span.end = ptrdiff_t(end == std::string_view::npos ? url.size() : end);
  return span;
}

std::string kav_url_host(std::string_view url)
{
  KavUrlSpan s = kav_url_host_span(url);
  return s.found() ? std::string(url.substr(size_t(s.begin), size_t(s.end - s.begin))) : std::string();
}

void kav_url_replace_host(std::string &url, std::string_view host)
{
  KavUrlSpan s = kav_url_host_span(url);
  if (s.found())
    url.replace(size_t(s.begin), size_t(s.end - s.begin), host);
}

std::string kav_url_base(std::string_view url)
{
  KavUrlSpan s = kav_url_host_span(url);
  return s.found() ? std::string(url.substr(0, size_t(s.end))) : std::string();
}

std::string kav_url_path(std::string_view url)
{
  KavUrlSpan s = kav_url_host_span(url);
  return s.found() ? std::string(url.substr(size_t(s.end))) : std::string(url);
}

bool kav_url_is_numeric_host(const std::string &host)
{
  // Sized for the larger IPv6 address, so it holds either result. An IPv6 host must come without
  // brackets, as inet_pton does not accept them.
  unsigned char scratch[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), scratch) == 1 || inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

KavUrlSpan kav_url_port_span(std::string_view url)
{
  KavUrlSpan span;
  if (url.empty())
    return span;
  size_t colon = url.find(':', host_start(url));
  if (colon == std::string_view::npos || colon + 1 >= url.size() || !is_url_digit(url[colon + 1]))
    return span;
  size_t end = colon + 1;
  while (end < url.size() && is_url_digit(url[end]))
    end++;
  span.begin = ptrdiff_t(colon + 1);
  span.end = ptrdiff_t(end);
  return span;
}

uint32_t kav_url_port(std::string_view url, uint32_t default_port)
{
  KavUrlSpan s = kav_url_port_span(url);
  if (!s.found())
    return default_port;
  uint32_t port = 0;
  const char *first = url.data() + s.begin;
  const char *last = url.data() + s.end;
  auto res = std::from_chars(first, last, port);
  // The span holds only digits, so what can still fail is a number too large for 32 bits, which
  // gives the default port.
  return (res.ec == std::errc() && res.ptr == last) ? port : default_port;
}

void kav_url_append_path(std::string &url, std::string_view part)
{
  if (part.empty())
    return;
  // Adds a slash only when neither side has one and removes none: "a" and "b" give "a/b", but "a/"
  // and "/b" give "a//b".
  if (!url.empty() && url.back() != '/' && part.front() != '/')
    url += '/';
  url += part;
}

std::string kav_url_join(std::string_view url, std::string_view part)
{
  std::string out(url);
  kav_url_append_path(out, part);
  return out;
}

void kav_url_add_query(std::string &url, std::string_view query)
{
  if (query.empty())
    return;
  // The first query gets '?' and later ones '&': "p" with "a=1" and then "b=2" becomes
  // "p?a=1&b=2". The query is added as it stands, so its values must already be encoded.
  if (!url.empty() && url.back() != '?' && url.back() != '&')
    url += url.find('?') == std::string::npos ? '?' : '&';
  url += query;
}

// Encodes for query and form values, where '+' stands for a space; in a path it would be a literal
// plus. "a b&c" gives "a+b%26c", and '-', '_' and '~' are escaped too.
std::string kav_url_encode(std::string_view value)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (char ch : value)
  {
    // Without the unsigned type, bytes from 0x80 up could be negative and c >> 4 would index
    // outside `digits`.
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_url_digit(char(c)) || c == '.')
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
    {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}
