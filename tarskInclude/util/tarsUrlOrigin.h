#pragma once
// Origins of web URLs (scheme, host, port) for the redirect rule of the
// HTTP clients: a request that carries a body, a cookie or a token is
// redirected only to its own origin, so its credentials never leave for
// another host, port or scheme.
#include <string_view>

// Whether `location` (a redirect target as a server sent it: absolute,
// scheme-relative or relative) lies on the same origin as the absolute
// http/https URL `from`. Scheme and host compare ignoring ASCII case, a
// missing port is the scheme's default. A target that cannot be read as a
// web URL is never on the same origin.
bool redirect_keeps_origin(std::string_view from, std::string_view location);
