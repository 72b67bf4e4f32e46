#pragma once
// The one rule for secrets carried by HTTP texts: answer bodies (JSON,
// forms or loose "key: value" text), request and answer header lines and
// URLs. Every log path of the HTTP clients and the web-API session shows
// such a text only through mask_secret_fields.
//
// A key names a secret when it contains "token" (any case) or is one of
// "password", "passwd", "jwt", "login", "gsid", "requestId", "Message",
// "Authorization", "Cookie", "Set-Cookie" (any case). Its value is
// replaced whole by "***":
// - JSON members: "key" : "value" or a bare scalar;
// - form and query pairs: key=value up to '&', ';', ',', a blank, a quote
//   or an angle bracket (a quoted value to its closing quote);
// - lines: key: value up to the end of the line (header lines, plain text).
#include <string>
#include <string_view>

// Whether a field, header or query key names a secret.
bool is_secret_field_name(std::string_view key);
// The text with the value of every secret key replaced by "***".
std::string mask_secret_fields(std::string_view text);
