// The script window's caption and boxes.
#include <launcher/appPlatform.h>
#include <launcher/messageBox.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

// Turns marked-up text into plain text for the window title, and passes message boxes on to the
// platform. The title path runs from set_window_caption() through caption_text(), which drops
// tags, decodes entities and then evens out white space. strip_html_tags() is a simpler, separate
// path: it puts one blank for every closed tag and leaves entities and blanks as they are.
std::string strip_html_tags(const char *text)
{
  std::string out;
  const char *rest = text ? text : "";
  for (;;)
  {
    const char *open = strchr(rest, '<');
    const char *close = open ? strchr(open + 1, '>') : nullptr;
    // A '<' that is never closed is text, so it stays with the rest of the string.
    if (!close)
      break;
    out.append(rest, size_t(open - rest));
    out += ' ';
    rest = close + 1;
  }
  out += rest;
  return out;
}

namespace
{
// Tags after which a page starts a new line: in a title they part words.
bool breaks_words(std::string_view tag)
{
  static constexpr std::string_view breaking[] = {"br", "p", "div", "li", "ul", "ol", "tr", "td", "th", "table", "hr",
    "h1", "h2", "h3", "h4", "h5", "h6", "dt", "dd", "blockquote", "pre", "section", "header", "footer"};
  return std::find(std::begin(breaking), std::end(breaking), tag) != std::end(breaking);
}

void append_code_point(std::string &out, uint32_t cp)
{
  // Zero, surrogates and values past the Unicode range have no place in the title; a zero byte
  // would also cut it short where it is passed on as a C string.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = 0xFFFD;
  // The value picks a length of one to four bytes: 0x20AC takes the three-byte branch and gives E2
  // 82 AC.
  if (cp < 0x80)
    out += char(cp);
  else if (cp < 0x800)
    out += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
  else if (cp < 0x10000)
    out += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
  else
    out += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
      char(0x80 | (cp & 0x3F))};
}

// The character an entity at the start of `text` stands for, and its length;
// 0 when it is none we know.
size_t read_entity(std::string_view text, std::string &out)
{
  const size_t end = text.find(';');
  // The limit on the semicolon's position keeps a stray '&' from pairing with one far along the
  // text.
  if (text.size() < 3 || text[0] != '&' || end == std::string_view::npos || end > 10)
    return 0;
  const std::string_view name = text.substr(1, end - 1);
  static constexpr std::pair<std::string_view, uint32_t> named[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
  for (const auto &[n, cp] : named)
    if (name == n)
    {
      append_code_point(out, cp);
      return end + 1;
    }
  if (name.size() < 2 || name[0] != '#')
    return 0;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  uint32_t cp = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  // The digits must be used up to the last one: "&#x41;" gives 'A' and length 6, while "&#12a;" is
  // refused and stays as text.
  if (ec != std::errc{} || ptr != digits.data() + digits.size() || digits.empty())
    return 0;
  append_code_point(out, cp);
  return end + 1;
}
} // namespace

std::string caption_text(const char *text)
{
  std::string raw;
  std::string_view rest = text ? text : "";
  while (!rest.empty())
  {
    const char c = rest.front();
    const size_t close = c == '<' ? rest.find('>', 1) : std::string_view::npos;
    if (close != std::string_view::npos)
    {
      std::string_view tag = rest.substr(1, close - 1);
      // Without its slash a closing tag parts words just as its opening tag does.
      if (!tag.empty() && tag.front() == '/')
        tag.remove_prefix(1);
      // Cuts off attributes and a closing slash, so "br/" and "p class=x" are looked up as "br"
      // and "p".
      const size_t name_end = tag.find_first_of(" \t\r\n/");
      std::string name(tag.substr(0, name_end));
      for (char &ch : name)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
      if (breaks_words(name))
        raw += ' ';
      rest.remove_prefix(close + 1);
      continue;
    }
    // Decoded characters go straight to the output and are not scanned again: "&lt;b&gt;" ends up
    // as the visible text "<b>".
    if (c == '&')
      if (const size_t used = read_entity(rest, raw))
      {
        rest.remove_prefix(used);
        continue;
      }
    raw += c;
    rest.remove_prefix(1);
  }
  // White space runs become one blank, none at the ends.
  std::string out;
  for (char ch : raw)
  {
    const bool blank = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
    // Skips leading blanks and repeats: "<p> A&nbsp;</p>B" becomes "A B".
    if (blank && (out.empty() || out.back() == ' '))
      continue;
    out += blank ? ' ' : ch;
  }
  if (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

void set_window_caption(const char *text)
{
  // Null or empty text keeps the present title, but text made only of tags does set an empty one.
  if (!text || !*text)
    return;
  mac_set_window_title(caption_text(text).c_str());
}

void show_info_alert(const char *text, const char *) { mac_info_box(text); }

void show_error_alert(const char *text, const char *) { mac_error_box(text); }

bool ask_yes_no_alert(const char *text) { return mac_yes_no_box(text); }
