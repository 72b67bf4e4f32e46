#pragma once
// Response header lines: reading one into the header map. In the log a
// header line goes through mask_secret_fields (util/tarsSecretFields.h).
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
} // namespace httprequests
