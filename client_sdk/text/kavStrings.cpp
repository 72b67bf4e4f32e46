// String helpers: split, join, trim, replace.
// All splits go through one rule (split_pieces), so every caller cuts the same way.
#include <kav/kavStrings.h>

#include <cstring>

namespace
{
// The one split rule; `emit` receives every piece in order.
template <typename Emit>
void split_pieces(std::string_view text, std::string_view separator, Emit emit)
{
  // Empty text gives no pieces at all, rather than one empty piece.
  if (text.empty())
    return;
  // An empty separator would be found at `from` again and again without moving on, so the loop
  // below would never end. The text is passed on whole instead.
  if (separator.empty())
  {
    emit(text);
    return;
  }
  size_t from = 0;
  for (;;)
  {
    size_t at = text.find(separator, from);
    if (at == std::string_view::npos)
      break;
    emit(text.substr(from, at - from));
    from = at + separator.size();
  }
  // Only an empty last piece is dropped; empty pieces at the start and in the middle are kept.
  // ",a,,b," split at ',' gives "", "a", "" and "b".
  if (from < text.size())
    emit(text.substr(from));
}

std::vector<std::string> split_vector(std::string_view text, std::string_view separator)
{
  std::vector<std::string> out;
  split_pieces(text, separator, [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

// The set drops duplicates and sorts the pieces, so "b,a,b" split at ',' gives "a" and "b".
std::set<std::string> split_set(std::string_view text, std::string_view separator)
{
  std::set<std::string> out;
  split_pieces(text, separator, [&](std::string_view piece) { out.emplace(piece); });
  return out;
}

bool is_trim_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
} // namespace

bool kav_range_starts_with(const char *begin, const char *end, const char *prefix)
{
  // An empty range answers false even for an empty prefix. kav_str_starts_with differs: there an
  // empty prefix matches any text that is not null.
  if (!begin || !end || begin >= end || !prefix)
    return false;
  const size_t n = strlen(prefix);
  // The length is checked first so that memcmp stays inside the range. The range needs no
  // terminator, but the prefix does.
  return size_t(end - begin) >= n && memcmp(begin, prefix, n) == 0;
}

bool kav_str_starts_with(const char *text, const char *prefix)
{
  if (!text || !prefix)
    return false;
  // strncmp stops at the terminator, so a text shorter than the prefix is a plain mismatch and is
  // not read past its end.
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

std::vector<std::string> kav_split(std::string_view text, char separator)
{
  // The view has length 1 and needs no terminator, so even '\0' works as a separator.
  return split_vector(text, std::string_view(&separator, 1));
}

std::vector<std::string> kav_split_view(const char *data, size_t length, char separator)
{
  if (!data)
    return {};
  return split_vector(std::string_view(data, length), std::string_view(&separator, 1));
}

std::vector<std::string> kav_split_by_string(std::string_view text, std::string_view separator)
{
  return split_vector(text, separator);
}

std::set<std::string> kav_split_set(std::string_view text, char separator)
{
  return split_set(text, std::string_view(&separator, 1));
}

std::set<std::string> kav_split_set_by_string(std::string_view text, std::string_view separator)
{
  return split_set(text, separator);
}

std::string kav_join(const std::vector<std::string> &items, std::string_view separator)
{
  return kav_join_items(items.begin(), items.end(), separator);
}

std::string kav_join_char(const std::vector<std::string> &items, char separator)
{
  return kav_join(items, std::string_view(&separator, 1));
}

std::string kav_join_range(const std::vector<std::string> &items, size_t start, int64_t count,
  std::string_view separator)
{
  if (start >= items.size())
    return {};
  size_t available = items.size() - start;
  // A negative count means up to the end, and a count that is too large is cut: 5 items with start
  // 3 and count 10 join the last 2. The sign is tested before the cast, which would turn -1 into a
  // huge number.
  size_t n = (count < 0 || uint64_t(count) > available) ? available : size_t(count);
  auto first = items.begin() + ptrdiff_t(start);
  return kav_join_items(first, first + ptrdiff_t(n), separator);
}

std::string kav_join_char_range(const std::vector<std::string> &items, size_t start, int64_t count, char separator)
{
  return kav_join_range(items, start, count, std::string_view(&separator, 1));
}

std::string kav_join_list(const std::list<std::string> &items, std::string_view separator)
{
  return kav_join_items(items.begin(), items.end(), separator);
}

std::string kav_join_list_char(const std::list<std::string> &items, char separator)
{
  return kav_join_list(items, std::string_view(&separator, 1));
}

std::string kav_trim(std::string_view text)
{
  size_t b = 0;
  while (b < text.size() && is_trim_blank(text[b]))
    b++;
  size_t e = text.size();
  // NUL characters are dropped at the end only, mixed with blanks in any order; one in front of
  // other text stays. The test e > b stops the loop on text made of blanks alone, which gives an
  // empty string.
  while (e > b && (text[e - 1] == '\0' || is_trim_blank(text[e - 1])))
    e--;
  return std::string(text.substr(b, e - b));
}

std::string kav_trim_view(const char *data, size_t length)
{
  if (!data)
    return {};
  return kav_trim(std::string_view(data, length));
}

// Folds only A to Z, independent of the locale. Other bytes must be identical, so accented letters
// in UTF-8 that differ in case are unequal.
bool kav_ascii_iequals(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
  {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string kav_replace_all(std::string_view text, const char *what, size_t what_length, const char *with,
  size_t with_length)
{
  // An empty needle would match forever without advancing, and one longer than the text cannot
  // occur. Both return the text unchanged.
  if (!what || what_length == 0 || what_length > text.size())
    return std::string(text);
  const std::string_view needle(what, what_length);
  // A null `with` counts as empty, so the matches are deleted.
  const std::string_view replacement(with ? with : "", with ? with_length : 0);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (;;)
  {
    size_t at = text.find(needle, from);
    if (at == std::string_view::npos)
      break;
    out.append(text.substr(from, at - from));
    out.append(replacement);
    // The search goes on behind the match in the original text, so inserted text is never
    // searched. Replacing "a" by "aa" therefore ends, and "aaa" with "aa" replaced by "b" gives
    // "ba".
    from = at + what_length;
  }
  out.append(text.substr(from));
  return out;
}

std::string kav_replace_char(std::string_view text, char from, char to)
{
  return kav_replace_all(text, &from, 1, &to, 1);
}
