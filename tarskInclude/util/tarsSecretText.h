#pragma once
// The one rule for login and password settings in logs, crash reports and
// dumps: a text holding "login:" or "password:" (in any case) is shown only
// up to its first '=', followed by "=<hidden>"; a text without '=' is shown
// up to the end of that mark, followed by "<hidden>".
#include <string>
#include <string_view>

// How many leading bytes of `text` may be shown, or std::string_view::npos
// when it holds no secret.
size_t secret_text_shown_length(std::string_view text);
// True when the text holds a login or password setting.
inline bool text_holds_secret(std::string_view text)
{
  return secret_text_shown_length(text) != std::string_view::npos;
}
// The text as it may be shown.
std::string hide_secret_text(std::string_view text);
