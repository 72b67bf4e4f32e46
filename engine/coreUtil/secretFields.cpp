// mask_secret_fields: secrets in HTTP texts (JSON, forms, header lines, URLs) replaced by "***".
// This is the one rule every log path uses; widen the key list here, never at a call site.
#include <util/tarsSecretFields.h>
#include <util/tarsStrCase.h>

#include <array>

namespace
{
constexpr std::string_view MASK = "***";

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++)
    if (char_to_lower(uint8_t(a[i])) != char_to_lower(uint8_t(b[i])))
      return false;
  return true;
}

bool contains_ignoring_case(std::string_view text, std::string_view part)
{
  for (size_t at = 0; at + part.size() <= text.size(); at++)
    if (equals_ignoring_case(text.substr(at, part.size()), part))
      return true;
  return false;
}

bool is_key_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '[' || c == ']';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_json_blank(char c) { return is_blank(c) || c == '\r' || c == '\n'; }

// Index of the quote that closes the string opened at `open`, or npos.
size_t closing_quote(std::string_view text, size_t open)
{
  const char quote = text[open];
  for (size_t i = open + 1; i < text.size(); i++)
  {
    if (text[i] == '\\')
      i++;
    else if (text[i] == quote)
      return i;
  }
  return std::string_view::npos;
}

size_t skip(std::string_view text, size_t at, bool (*blank)(char))
{
  while (at < text.size() && blank(text[at]))
    at++;
  return at;
}

enum class ValueEnd
{
  JSON_SCALAR, // ',', '}', ']' or a blank
  PAIR,        // '&', ';', ',', '#', a blank, a quote or an angle bracket
  LINE,        // CR or LF
};

bool ends_value(char c, ValueEnd end)
{
  switch (end)
  {
  case ValueEnd::JSON_SCALAR:
    return c == ',' || c == '}' || c == ']' || is_json_blank(c);
  case ValueEnd::PAIR:
    return c == '&' || c == ';' || c == ',' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           is_json_blank(c);
  case ValueEnd::LINE:
    return c == '\r' || c == '\n';
  }
  return true;
}

// Writes the masked value that starts at `at` and answers where the text
// goes on. A quoted value keeps its quotes; an object or array is left to
// the scan, which masks the secret members inside it.
size_t mask_value(std::string_view text, size_t at, ValueEnd end, std::string &out)
{
  if (at < text.size() && (text[at] == '{' || text[at] == '['))
    return at;
  if (at < text.size() && (text[at] == '"' || text[at] == '\''))
  {
    const size_t close = closing_quote(text, at);
    out += text[at];
    out += MASK;
    if (close == std::string_view::npos)
      return text.size(); // an unfinished value is hidden to the end
    out += text[close];
    return close + 1;
  }
  size_t stop = at;
  while (stop < text.size() && !ends_value(text[stop], end))
    stop++;
  out += MASK;
  return stop;
}
} // namespace

bool is_secret_field_name(std::string_view key)
{
  static constexpr std::array<std::string_view, 10> NAMES = {"password", "passwd",  "jwt",           "login",
                                                             "gsid",     "requestId", "Message",     "Authorization",
                                                             "Cookie",   "Set-Cookie"};
  if (contains_ignoring_case(key, "token"))
    return true;
  for (std::string_view name : NAMES)
    if (equals_ignoring_case(key, name))
      return true;
  return false;
}

std::string mask_secret_fields(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size())
  {
    const char c = text[i];
    if (c == '"')
    {
      // A JSON member name is a string followed by ':'. Any other quote is
      // only copied, so the text inside a string is scanned as well.
      const size_t close = closing_quote(text, i);
      if (close != std::string_view::npos)
      {
        const size_t colon = skip(text, close + 1, is_json_blank);
        if (colon < text.size() && text[colon] == ':')
        {
          out.append(text.substr(i, colon + 1 - i));
          const size_t value = skip(text, colon + 1, is_json_blank);
          out.append(text.substr(colon + 1, value - colon - 1));
          i = is_secret_field_name(text.substr(i + 1, close - i - 1))
                  ? mask_value(text, value, ValueEnd::JSON_SCALAR, out)
                  : value;
          continue;
        }
      }
      out += c;
      i++;
      continue;
    }
    if (is_key_char(c) && (i == 0 || !is_key_char(text[i - 1])))
    {
      size_t keyEnd = i;
      while (keyEnd < text.size() && is_key_char(text[keyEnd]))
        keyEnd++;
      const size_t sep = skip(text, keyEnd, is_blank);
      if (sep < text.size() && (text[sep] == '=' || text[sep] == ':') &&
          is_secret_field_name(text.substr(i, keyEnd - i)))
      {
        out.append(text.substr(i, sep + 1 - i));
        const size_t value = skip(text, sep + 1, is_blank);
        out.append(text.substr(sep + 1, value - sep - 1));
        i = mask_value(text, value, text[sep] == '=' ? ValueEnd::PAIR : ValueEnd::LINE, out);
        continue;
      }
      out.append(text.substr(i, keyEnd - i));
      i = keyEnd;
      continue;
    }
    out += c;
    i++;
  }
  return out;
}
