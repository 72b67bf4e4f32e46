// Dotted version texts compared as lists of numbers. The texts come from the
// update service too, so a digit run of any length saturates instead of
// overflowing.
#include <launcher/launcherSystem.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace
{
// Its first run of ASCII digits, saturated at the int64 range; false when
// the token has none.
bool token_number(std::string_view token, int64_t &value)
{
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto it = std::find_if(token.begin(), token.end(), digit);
  if (it == token.end())
    return false;
  value = 0;
  for (; it != token.end() && digit(*it); ++it)
  {
    const int d = *it - '0';
    value = value > (INT64_MAX - d) / 10 ? INT64_MAX : value * 10 + d;
  }
  return true;
}

std::vector<int64_t> version_numbers(const char *text)
{
  std::vector<int64_t> numbers;
  std::string_view rest(text ? text : "");
  while (!rest.empty())
  {
    const size_t dot = rest.find('.');
    int64_t n = 0;
    if (token_number(rest.substr(0, dot), n))
      numbers.push_back(n);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return numbers;
}
} // namespace

int compare_versions(const char *a, const char *b)
{
  const std::vector<int64_t> x = version_numbers(a), y = version_numbers(b);
  for (size_t i = 0; i < std::min(x.size(), y.size()); i++)
  {
    if (x[i] != y[i])
      return x[i] < y[i] ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}
