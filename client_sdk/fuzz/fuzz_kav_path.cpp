// Paths and patterns come from manifests, file filters, scripts and the
// disk: the wildcard matcher must agree with the plain definition and stay
// linear, and the path operations must hold their invariants on any bytes.
#include <kav/kavPath.h>

#include "../path/kavLowerCase.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// match[i][j]: pattern from i matches text from j. Quadratic, obviously
// right.
bool table_match(const char *pattern, const char *text)
{
  const size_t m = strlen(pattern), n = strlen(text);
  std::vector<std::vector<char>> match(m + 1, std::vector<char>(n + 1, 0));
  match[m][n] = 1;
  for (size_t i = m; i-- > 0;)
    for (size_t j = n + 1; j-- > 0;)
    {
      if (pattern[i] == '*')
        match[i][j] = match[i + 1][j] || (j < n && match[i][j + 1]);
      else if (j < n && (pattern[i] == '?' || pattern[i] == text[j]))
        match[i][j] = match[i + 1][j + 1];
    }
  return match[0][0];
}

void check(bool ok)
{
  if (!ok)
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t cut = input.find('\n');
  const std::string pattern = input.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  const bool fast = kav_wildcard_match(pattern.c_str(), text.c_str());
  if (pattern.size() <= 512 && text.size() <= 512)
    check(fast == table_match(pattern.c_str(), text.c_str()));

  // The lower-case form of a text up to any '/' is a prefix of the whole
  // text's form.
  std::string whole;
  kav_lower_case_utf8(text, whole);
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
  {
    std::string head;
    kav_lower_case_utf8(std::string_view(text).substr(0, at), head);
    check(whole.compare(0, head.size(), head) == 0 && whole[head.size()] == '/');
  }

  // Ordering is that of the lower-case forms' unsigned bytes, whether or
  // not the forms were made before.
  {
    const KavPath a(pattern), b(text);
    const bool less = a < b, greater = b < a;
    const std::string &la = a.lowerCase(), &lb = b.lowerCase();
    const int c = la.compare(lb); // char_traits<char> compares as unsigned char
    check(less == (c < 0) && greater == (c > 0));
    check((KavPath(pattern) < b) == less);
  }

  KavPath path(text);
  const KavPath copy(path);
  check(copy == path && !(copy < path) && !(path < copy));
  const std::vector<std::string> parts = path.components();
  const std::vector<KavPath> chain = path.ancestors();
  check(chain.size() == (parts.empty() ? 1 : parts.size()));
  (void)path.matches(KavPath(pattern));
  (void)path.fileNameMatches(pattern);
  (void)path.isAncestorOf(pattern);
  (void)path.relativeTo(KavPath(pattern));
  (void)path.extension();
  (void)path.withoutExtension();
  (void)path.withoutTopFolder();
  KavPath canonical(path);
  canonical.canonical();
  for (const std::string &part : canonical.components())
    check(part != "." && part != "..");
  return 0;
}
