#pragma once
// URL text operations on plain strings, found by simple searches rather
// than a grammar: [scheme "://"] host [":" port] rest.
//  - the host starts after the first "://" (at 0 without one, or for texts
//    of at most 2 characters) and ends at the first ':' or '/' after that
//    ('?' does not end it);
//  - the port is the digits after the first ':' past the host start, even
//    when that ':' lies in the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct KavUrlSpan
{
  // Both -1 when there is no such part.
  ptrdiff_t begin = -1;
  ptrdiff_t end = -1;
  bool found() const { return begin >= 0; }
};

// Text before the first ':'; empty without one.
std::string kav_url_scheme(std::string_view url);
// "://" is added to `scheme` unless present; replaces everything up to the
// first "://", or goes in front of a URL without one.
void kav_url_set_scheme(std::string &url, std::string_view scheme);

KavUrlSpan kav_url_host_span(std::string_view url);
std::string kav_url_host(std::string_view url);
void kav_url_replace_host(std::string &url, std::string_view host);
// Scheme, separator and host: everything before the host end.
std::string kav_url_base(std::string_view url);
// From the host end on (so ":8080/p" for a URL with a port); the whole URL
// when there is no host.
std::string kav_url_path(std::string_view url);

// A numeric IPv4 or IPv6 address (no brackets), which a request reaches
// through a pinned address rather than in place of the URL's host name.
bool kav_url_is_numeric_host(const std::string &host);

KavUrlSpan kav_url_port_span(std::string_view url);
// `default_port` when there is no port or it does not fit 32 bits.
uint32_t kav_url_port(std::string_view url, uint32_t default_port);

// Appends a path part with one '/' between, unless either side already
// has its own (then both are kept). An empty part changes nothing.
void kav_url_append_path(std::string &url, std::string_view part);
std::string kav_url_join(std::string_view url, std::string_view part);
// Appends "?query" or "&query" (directly after a trailing '?' or '&').
void kav_url_add_query(std::string &url, std::string_view query);

// Form encoding: ASCII letters, digits and '.' stay, a blank becomes '+',
// every other byte becomes %xx in lower-case hex.
std::string kav_url_encode(std::string_view value);
