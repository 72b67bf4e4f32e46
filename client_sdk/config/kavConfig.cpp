// KavConfig: multi-valued keys in sections, read from the command line or INI-like text, with typed getters.
// A missing key answers the shared empty value, never a new entry.
#include <kav/kavConfig.h>
#include <kav/kavLog.h>
#include <util/tarsSecretText.h>

#include <climits>
#include <cstring>

namespace
{
// Getters return references to these, so they need static lifetime; a reference to a temporary
// would dangle.
const std::string EMPTY_STRING;
const KavConfig::ValueSet EMPTY_SET;
const KavConfig::KeyMap EMPTY_MAP;

// The second argument must already be lower case; only ASCII letters of the first are folded, so
// "YES" matches "yes".
bool equals_ignoring_case(std::string_view text, std::string_view lower)
{
  if (text.size() != lower.size())
    return false;
  for (size_t i = 0; i < text.size(); i++)
  {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
    if (c != lower[i])
      return false;
  }
  return true;
}

// Login names and passwords reach the command line as options; the log
// must never show them. Dashes are kept in colon-form keys, so they are
// looked through here.
bool is_secret_key(std::string_view key) { return text_holds_secret(std::string(key) + ":"); }

void dump_map(const KavConfig::KeyMap &map)
{
  for (const auto &[key, set] : map)
    for (const std::string &value : set)
      kav_log_printf("%s = %s", key.c_str(), is_secret_key(key) ? "<hidden>" : value.c_str());
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// atoi's reading in the "C" locale, saturated instead of undefined on
// overflow.
int parse_leading_int(std::string_view text)
{
  size_t i = 0;
  while (i < text.size() && is_c_space(text[i]))
    i++;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  // Held in 64 bits because the negative limit, 2147483648, does not fit an int.
  const int64_t limit = negative ? -int64_t(INT_MIN) : int64_t(INT_MAX);
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
  {
    // Clamping after each digit keeps this product far inside 64 bits however long the number is.
    // "12ab" gives 12, "abc" gives 0 and "-99999999999" gives INT_MIN.
    value = value * 10 + (text[i] - '0');
    if (value > limit)
      value = limit;
  }
  return int(negative ? -value : value);
}

// The pending name of a dash word: without one leading '-', or two.
std::string_view dash_name(const char *word)
{
  std::string_view name(word);
  // The word must start with '-'. "-port" and "--port" both give "port", and a lone "-" gives an
  // empty name.
  name.remove_prefix(name.size() > 1 && name[1] == '-' ? 2 : 1);
  return name;
}
} // namespace

void KavConfig::add(std::string_view key, std::string_view value)
{
  // Looked up by view first, so a key string is built only for a new key.
  auto it = topValues.find(key);
  if (it == topValues.end())
    it = topValues.emplace(std::string(key), ValueSet()).first;
  it->second.emplace(value);
}

// A dash word waits in pending until the next word shows whether it has a value: "-port 80 -v"
// gives port = 80 and v = 1. A value cannot start with '-': "-x -5" gives x = 1 and 5 = 1. On
// failure, pairs added before the bad word stay.
bool KavConfig::parseCommandLine(const char *const *argv, int argc, int first)
{
  if (first >= argc)
    return true;
  std::string pending;
  for (int i = first; i < argc; i++)
  {
    const char *word = argv[i] ? argv[i] : "";
    if (word[0] == '-')
    {
      if (!pending.empty())
        add(pending, "1");
      pending = dash_name(word);
    }
    else if (pending.empty())
    {
      kav_log_printf("Unexpected parameter %s", word);
      return false;
    }
    else
    {
      add(pending, word);
      pending.clear();
    }
  }
  if (!pending.empty())
    add(pending, "1");
  return true;
}

// Each word stands alone and is split at its first separator: with '=', "-a=b=c" gives a the value
// "b=c". Words without a dash are logged and skipped, not fatal.
void KavConfig::parseCommandLineAssignments(const char *const *argv, int argc, char separator, int first)
{
  for (int i = first; i < argc; i++)
  {
    const char *word = argv[i] ? argv[i] : "";
    if (word[0] != '-')
    {
      kav_log_printf("Unexpected parameter %s", word);
      continue;
    }
    const std::string_view name = dash_name(word);
    const size_t at = name.find(separator);
    if (at == std::string_view::npos)
      add(name, "1");
    else
      add(name.substr(0, at), name.substr(at + 1));
  }
}

// A colon decides before a dash does, and such keys keep their dashes: "-login:me" is stored under
// "-login". So "-path C:/x" gives path = 1 and C = "/x". Stray words are only logged; the answer
// is true in every case.
bool KavConfig::parseColonArguments(const char *const *argv, int argc, int first)
{
  std::string pending;
  for (int i = first; i < argc; i++)
  {
    const std::string_view word(argv[i] ? argv[i] : "");
    const size_t colon = word.find(':');
    if (colon != std::string_view::npos)
    {
      if (!pending.empty())
        add(pending, "1");
      add(word.substr(0, colon), word.substr(colon + 1));
      pending.clear();
    }
    else if (!word.empty() && word[0] == '-')
    {
      if (!pending.empty())
        add(pending, "1");
      pending = word.substr(1);
    }
    else if (pending.empty())
      kav_log_printf("KavConfig: Skipping unexpected parameter '%s'", argv[i] ? argv[i] : "");
    else
    {
      add(pending, word);
      pending.clear();
    }
  }
  if (!pending.empty())
    add(pending, "1");
  return true;
}

// With several values this is the first in the set's own order. The reference lasts only as long
// as the entry does.
const std::string &KavConfig::getString(std::string_view key) const
{
  const ValueSet &set = find(key);
  return set.empty() ? EMPTY_STRING : *set.begin();
}

// A key present with an empty value answers that empty value, not def, unlike getBool and getInt.
std::string KavConfig::getString(std::string_view key, std::string_view def) const
{
  auto it = topValues.find(key);
  if (it == topValues.end() || it->second.empty())
    return std::string(def);
  return *it->second.begin();
}

const KavConfig::ValueSet &KavConfig::find(std::string_view key) const
{
  auto it = topValues.find(key);
  return it == topValues.end() ? EMPTY_SET : it->second;
}

// def serves only a missing or empty value; other unrecognised text, even "2", is false.
bool KavConfig::getBool(std::string_view key, bool def) const
{
  const std::string &value = getString(key);
  if (value.empty())
    return def;
  if (value == "1")
    return true;
  return equals_ignoring_case(value, "true") || equals_ignoring_case(value, "yes") ||
         equals_ignoring_case(value, "on");
}

int KavConfig::getInt(std::string_view key, int def) const
{
  const std::string &value = getString(key);
  // Text without a leading number gives 0, not def.
  return value.empty() ? def : parse_leading_int(value);
}

std::set<std::string> KavConfig::keys() const
{
  std::set<std::string> out;
  // The end position is only an insertion hint, so it affects speed and not the result.
  for (const auto &entry : topValues)
    out.insert(out.end(), entry.first);
  return out;
}

std::set<std::string> KavConfig::sectionNames() const
{
  std::set<std::string> out;
  for (const auto &entry : sectionMap)
    out.insert(out.end(), entry.first);
  return out;
}

const KavConfig::KeyMap &KavConfig::section(std::string_view name) const
{
  auto it = sectionMap.find(name);
  return it == sectionMap.end() ? EMPTY_MAP : it->second;
}

// References handed out earlier by the getters and section() dangle after this.
void KavConfig::clear()
{
  topValues.clear();
  sectionMap.clear();
}

void KavConfig::dump() const
{
  dump_map(topValues);
  for (const auto &[name, map] : sectionMap)
  {
    kav_log_printf("[%s]", name.c_str());
    dump_map(map);
  }
}
