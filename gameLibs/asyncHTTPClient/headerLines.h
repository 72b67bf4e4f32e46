#pragma once
// Response header lines: reading one into the header map, and the form a
// header line (or a block of them) takes in the log, secrets masked.
#include <asyncHTTPClient/asyncHttp.h>

#include <string>
#include <string_view>

namespace httprequests
{
// "Name: value\r\n" adds (or replaces) Name -> value. The name is every
// byte before the first ':' (untrimmed); the value starts after the colon's
// spaces and ends at the first CR LF or the end. A line without a colon
// (the status line) or with an empty or all-space value adds nothing. The
// map keeps views into `line`.
void add_header_line(HeaderMap &map, std::string_view line);

// The text with the value of every Authorization, Cookie or Set-Cookie
// line, and of every name holding "token" (any letter case), replaced
// whole by "***". Lines are split at LF; line ends stay as they were.
std::string masked_header_text(std::string_view text);
} // namespace httprequests
