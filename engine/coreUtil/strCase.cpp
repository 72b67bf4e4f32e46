// ASCII-only case folding tables and the case-insensitive comparisons.
// The tables are constant-initialised so static initialisers may compare names; never use the C library's locale-dependent tolower here.
#include <util/tarsStrCase.h>

namespace
{
// The ASCII rule, not the C library's tolower: the process locale is set
// from the user's language later and must not change what names match.
constexpr uint8_t ascii_lower(unsigned c) { return uint8_t(c >= 'A' && c <= 'Z' ? c + 32 : c); }
constexpr uint8_t ascii_upper(unsigned c) { return uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c); }

template <uint8_t (*Map)(unsigned)>
constexpr std::array<uint8_t, 256> make_table()
{
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; c++)
    t[c] = Map(c);
  return t;
}

inline uint8_t up(const void *p, int i) { return case_upper_table[static_cast<const uint8_t *>(p)[i]]; }
} // namespace

// Constant-initialised, so text compared by any static initialiser already folds.
constinit std::array<uint8_t, 256> case_lower_table = make_table<ascii_lower>();
constinit std::array<uint8_t, 256> case_upper_table = make_table<ascii_upper>();
constinit const uint8_t *name_map_fold_table = case_lower_table.data();

void init_case_tables()
{
  case_lower_table = make_table<ascii_lower>();
  case_upper_table = make_table<ascii_upper>();
}

char *str_lower(char *text)
{
  if (text)
    for (char *p = text; *p; p++)
      *p = char_to_lower(uint8_t(*p));
  return text;
}

char *str_upper(char *text)
{
  if (text)
    for (char *p = text; *p; p++)
      *p = char_to_upper(uint8_t(*p));
  return text;
}

int str_icmp(const char *a, const char *b)
{
  for (int i = 0;; i++)
  {
    int x = up(a, i), y = up(b, i);
    if (x != y)
      return x - y;
    if (!a[i])
      return 0;
  }
}

int str_nicmp(const char *a, const char *b, int n)
{
  for (int i = 0; i < n; i++)
  {
    int x = up(a, i), y = up(b, i);
    if (x != y)
      return x - y;
    if (!a[i])
      return 0;
  }
  return 0;
}

int mem_icmp(const void *a, const void *b, int n)
{
  for (int i = 0; i < n; i++)
  {
    int x = up(a, i), y = up(b, i);
    if (x != y)
      return x - y;
  }
  return 0;
}

const char *mem_ifind(const char *haystack, int haystack_len, const char *needle, int needle_len)
{
  if (needle_len <= 0)
    return haystack;
  for (int i = 0; i + needle_len <= haystack_len; i++)
    if (up(haystack, i) == up(needle, 0) && mem_icmp(haystack + i, needle, needle_len) == 0)
      return haystack + i;
  return nullptr;
}
