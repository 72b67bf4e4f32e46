// Login and password settings ("login:", "password:") cut before their value in logs and dumps.
// The launcher's argument log and the crash report's argument list both go through it.
#include <util/tarsSecretText.h>
#include <util/tarsStrCase.h>

namespace
{
constexpr std::string_view MARKS[] = {"login:", "password:"};

// Where the first mark ends (ASCII case folded), or npos.
size_t end_of_first_mark(std::string_view text)
{
  size_t best = std::string_view::npos;
  for (std::string_view mark : MARKS)
    for (size_t at = 0; at + mark.size() <= text.size(); at++)
    {
      size_t i = 0;
      while (i < mark.size() && char_to_lower(uint8_t(text[at + i])) == mark[i])
        i++;
      if (i == mark.size())
      {
        if (best == std::string_view::npos || at + i < best)
          best = at + i;
        break;
      }
    }
  return best;
}
} // namespace

size_t secret_text_shown_length(std::string_view text)
{
  const size_t mark_end = end_of_first_mark(text);
  if (mark_end == std::string_view::npos)
    return mark_end;
  const size_t eq = text.find('=');
  return eq == std::string_view::npos ? mark_end : eq;
}

std::string hide_secret_text(std::string_view text)
{
  const size_t shown = secret_text_shown_length(text);
  if (shown == std::string_view::npos)
    return std::string(text);
  std::string out(text.substr(0, shown));
  out += shown < text.size() && text[shown] == '=' ? "=<hidden>" : "<hidden>";
  return out;
}
