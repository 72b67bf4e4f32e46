#pragma once
// Small helpers on byte strings: prefix tests, splitting, joining, trimming
// and replacing. Inputs are never changed; results are new containers.
#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A text given: not null, not empty.
inline bool kav_text_given(const char *text) { return text && *text; }

// True when [begin, end) is not empty, prefix is not null, and the range
// begins with it.
bool kav_range_starts_with(const char *begin, const char *end, const char *prefix);
// False when either is null; an empty prefix always matches.
bool kav_str_starts_with(const char *text, const char *prefix);

// Splitting: an empty input gives nothing; every separator ends a piece
// (so "a,,b" -> a,"",b and ",a" -> "",a), and the rest after the last
// separator counts only when it is not empty ("a," -> a; "," -> "").
std::vector<std::string> kav_split(std::string_view text, char separator);
std::vector<std::string> kav_split_view(const char *data, size_t length, char separator);
// `separator` must not be empty (an empty one gives the whole text as one
// piece); separators never overlap.
std::vector<std::string> kav_split_by_string(std::string_view text, std::string_view separator);
std::set<std::string> kav_split_set(std::string_view text, char separator);
std::set<std::string> kav_split_set_by_string(std::string_view text, std::string_view separator);

// Joining: the separator goes in front of an element only when the text
// built so far is not empty, so leading empty elements vanish (["","",b] ->
// "b") while later ones keep their separators ([a,"",c] -> "a,,c").
template <typename It>
std::string kav_join_items(It first, It last, std::string_view separator)
{
  std::string out;
  for (; first != last; ++first)
  {
    if (!out.empty())
      out += separator;
    out += std::string_view(*first);
  }
  return out;
}

std::string kav_join(const std::vector<std::string> &items, std::string_view separator);
std::string kav_join_char(const std::vector<std::string> &items, char separator);
// Skips `start` elements, then joins at most `count` (-1: all).
std::string kav_join_range(const std::vector<std::string> &items, size_t start, int64_t count,
  std::string_view separator);
std::string kav_join_char_range(const std::vector<std::string> &items, size_t start, int64_t count, char separator);
std::string kav_join_list(const std::list<std::string> &items, std::string_view separator);
std::string kav_join_list_char(const std::list<std::string> &items, char separator);
// Any ordered set whose elements convert to std::string_view.
template <typename Set>
std::string kav_join_set(const Set &items, std::string_view separator)
{
  return kav_join_items(items.begin(), items.end(), separator);
}
template <typename Set>
std::string kav_join_set_char(const Set &items, char separator)
{
  return kav_join_items(items.begin(), items.end(), std::string_view(&separator, 1));
}

// Drops leading tab, LF, CR and blank; trailing ones and NUL (NUL only at
// the end).
std::string kav_trim(std::string_view text);
std::string kav_trim_view(const char *data, size_t length);

// Same length and equal bytes once ASCII letters are lower-cased; other
// bytes compare as they are.
bool kav_ascii_iequals(std::string_view a, std::string_view b);

// Replaces every occurrence, searching on right after each inserted
// replacement (never inside it): "aaa" with a -> aa gives six a. An empty
// search text changes nothing.
std::string kav_replace_all(std::string_view text, const char *what, size_t what_length, const char *with,
  size_t with_length);
std::string kav_replace_char(std::string_view text, char from, char to);
