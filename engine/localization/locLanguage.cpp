// The current language, the forced language, plural-form rules and locale
// codes.
#include "locInternal.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <osApiWrappers/tarsDesktop.h>
#include <osApiWrappers/tarsPlatformInfo.h>
#include <startup/tarsSettings.h>
#include <util/tarsStrCase.h>

#include <cstring>
#include <mutex>
#include <string>

namespace
{
// Under the table lock.
std::string forced_language;

// Serves two tables read in opposite directions: system_codes is searched by code, locale_codes by
// name.
struct CodeName
{
  const char *code, *name;
};
constexpr CodeName system_codes[] = {{"en", "English"}, {"es", "Spanish"}, {"fr", "French"}, {"cs", "Czech"},
  {"de", "German"}, {"ko", "Korean"}, {"pl", "Polish"}, {"pt", "Portuguese"}, {"ro", "Romanian"}, {"tr", "Turkish"},
  {"el", "Greek"}, {"id", "Indonesian"}, {"th", "Thai"}, {"ar", "Arabic"}, {"it", "Italian"}, {"zh", "Chinese"},
  {"ja", "Japanese"}, {"ru", "Russian"}, {"be", "Belarusian"}, {"hu", "Hungarian"}, {"sr", "Serbian"},
  {"uk", "Ukrainian"}, {"vi", "Vietnamese"}};

// Searched by name, so a code may repeat: "zh-CN" answers for both "Chinese" and "HChinese".
constexpr CodeName locale_codes[] = {{"es-ES", "Spanish"}, {"en-US", "English"}, {"de-DE", "German"},
  {"fr-FR", "French"}, {"nl-NL", "Dutch"}, {"pt-PT", "Portuguese"}, {"zh-CN", "Chinese"}, {"zh-SG", "TChinese"},
  {"da-DK", "Danish"}, {"fi-FI", "Finnish"}, {"it-IT", "Italian"}, {"ja-JP", "Japanese"}, {"no-NO", "Norwegian"},
  {"pl-PL", "Polish"}, {"ru-RU", "Russian"}, {"ko-KR", "Korean"}, {"sv-SE", "Swedish"}, {"tr-TR", "Turkish"},
  {"zh-CN", "HChinese"}, {"cs-CZ", "Czech"}, {"uk-UA", "Ukrainian"}, {"sr-RS", "Serbian"}, {"hu-HU", "Hungarian"},
  {"be-BY", "Belarusian"}, {"ro-RO", "Romanian"}, {"he-IL", "Hebrew"}, {"vi-VN", "Vietnamese"},
  {"el-GR", "Greek"}, {"id-ID", "Indonesian"}, {"th-TH", "Thai"}, {"ar-SA", "Arabic"}};

// The desktop helper answers in one shared buffer; callers on several
// threads take turns and keep a copy.
std::string system_language_code()
{
  static std::mutex m;
  // The returned std::string is built before the lock is released, so no other caller here can
  // overwrite the shared buffer during the copy.
  std::lock_guard<std::mutex> hold(m);
  return get_preferred_language();
}

int plural_two(int n) { return n == 1 ? 0 : 1; }
// The last digit decides, except in the teens: 21 gives 0, 22 gives 1, while 11, 12 and 25 give 2.
int plural_east_slavic(int n)
{
  if (n % 10 == 1 && n % 100 != 11)
    return 0;
  if (n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 10 && n % 100 <= 19))
    return 1;
  return 2;
}
// Unlike the East Slavic rule, only 1 itself takes form 0: 21 gives 2, and 22 still gives 1.
int plural_polish(int n)
{
  if (n == 1)
    return 0;
  if (n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 10 && n % 100 <= 19))
    return 1;
  return 2;
}
// Compares the whole number, not its last digit: 3 gives 1, but 23 gives 2.
int plural_czech(int n) { return n == 1 ? 0 : (n >= 2 && n <= 4) ? 1 : 2; }
int plural_romanian(int n)
{
  // Zero needs its own test, since 0 % 100 lies outside the 1 to 19 range below. By that range 101
  // and 119 give 1, while 20 and 100 give 2.
  if (n == 0)
    return 1;
  if (n == 1)
    return 0;
  return (n % 100 >= 1 && n % 100 <= 19) ? 1 : 2;
}
// 0, 1 and 2 are their own forms. After that the last two digits decide: 103 gives 3, 111 gives 4,
// and 100 to 102 match neither range and give 5.
int plural_arabic(int n)
{
  if (n >= 0 && n <= 2)
    return n;
  if (n % 100 >= 3 && n % 100 <= 10)
    return 3;
  if (n % 100 >= 11 && n % 100 <= 99)
    return 4;
  return 5;
}

struct RuleName
{
  const char *name;
  plural_form_rule_t rule;
};
// A language missing here, such as "Chinese", has a null rule, for which the select functions
// answer -1.
constexpr RuleName plural_rules[] = {{"English", plural_two}, {"French", plural_two}, {"Italian", plural_two},
  {"German", plural_two}, {"Spanish", plural_two}, {"Turkish", plural_two}, {"Portuguese", plural_two},
  {"Hungarian", plural_two}, {"Georgian", plural_two}, {"Greek", plural_two}, {"Russian", plural_east_slavic},
  {"Serbian", plural_east_slavic}, {"Ukrainian", plural_east_slavic}, {"Belarusian", plural_east_slavic},
  {"Croatian", plural_east_slavic}, {"Polish", plural_polish}, {"Czech", plural_czech},
  {"Romanian", plural_romanian}, {"Arabic", plural_arabic}};
} // namespace

// Takes exactly two letters in the table's lower case. Null, "en-US" and unknown codes all give
// "English".
const char *get_language_for_system_code(const char *code)
{
  if (code && strlen(code) == 2)
    for (const CodeName &c : system_codes)
      if (strcmp(c.code, code) == 0)
        return c.name;
  return "English";
}

const char *loc::current_language_locked()
{
  // The system language skips "langAlias" and comes back as a literal from the tables, so it needs
  // no per-thread copy.
  if (forced_language.empty())
    return get_language_for_system_code(system_language_code().c_str());

  const char *name = forced_language.c_str();
  if (const DataBlock *settings = dgs_get_settings())
    if (const DataBlock *alias = settings->getBlockByName("langAlias"))
      name = alias->getStr(forced_language.c_str(), name);
  // The name stays readable on this thread until it asks again.
  thread_local std::string last;
  last = name;
  // Only a name the alias left unchanged gets its first letter raised: "russian" becomes
  // "Russian", while an alias's result is kept as written. last[0] exists because forced_language
  // is not empty here.
  if (last == forced_language && !(last[0] >= 'A' && last[0] <= 'Z'))
    last[0] = char_to_upper(uint8_t(last[0]));
  return last.c_str();
}

const char *get_current_language()
{
  SimpleSpinReadHold hold(loc::table_lock);
  // The pointer outlives the lock: it is either a literal or this thread's own buffer.
  return loc::current_language_locked();
}

void set_force_language(const char *lang)
{
  SimpleSpinWriteHold hold(loc::table_lock);
  // Null and "" both remove the forced language.
  forced_language = lang ? lang : "";
}

bool has_force_language()
{
  SimpleSpinReadHold hold(loc::table_lock);
  return !forced_language.empty();
}

const char *get_forced_language()
{
  SimpleSpinReadHold hold(loc::table_lock);
  // This is the name after aliasing and capitalising, so it can differ from the text given to
  // set_force_language.
  return forced_language.empty() ? "" : loc::current_language_locked();
}

const char *get_language_for_script()
{
  SimpleSpinReadHold hold(loc::table_lock);
  const char *current = loc::current_language_locked();
  // A forced language wins over the "language" setting, which is read only without one.
  if (!forced_language.empty())
    return current;
  const DataBlock *settings = dgs_get_settings();
  if (!settings)
    return current;
  // The settings' text moves when the block is written again; the caller's
  // copy stays until this thread asks again.
  thread_local std::string from_settings;
  from_settings = settings->getStr("language", current);
  return from_settings.c_str();
}

void set_language_in_settings(const char *lang)
{
  if (!lang)
    return;
  logdbg("settings language by override: %s", lang);
  // Changes the settings only. get_language_for_script sees it when no language is forced;
  // get_current_language does not read it.
  if (DataBlock *settings = dgs_get_settings())
    settings->setStr("language", lang);
}

namespace loc
{
// Under the table lock.
const char *language_from_config_locked(const DataBlock &blk)
{
  const char *current = current_language_locked();
  const DataBlock *langs = blk.getBlockByName("full_translation");
  // A platform's sub-block replaces the general list; the two are not merged.
  if (langs)
    if (const DataBlock *platform = langs->getBlockByName(get_platform_string_id()))
      langs = platform;
  if (langs)
  {
    int lang_id = langs->getNameId("lang");
    // The comparison ignores case, but the answer keeps the current language's spelling, not the
    // list's. A negative id means that no "lang" name exists, and the loop does not run.
    for (uint32_t i = 0; lang_id >= 0 && i < langs->paramCount(); i++)
      if (langs->getParamNameId(i) == lang_id)
        if (const char *s = langs->getStrByIndex(i))
          if (str_icmp(s, current) == 0)
            return current;
  }
  return blk.getStr("default_lang", "English");
}
} // namespace loc

const char *get_language_from_config(const DataBlock &blk)
{
  SimpleSpinReadHold hold(loc::table_lock);
  return loc::language_from_config_locked(blk);
}

plural_form_rule_t get_plural_form_rule(const char *lang)
{
  // Matches case exactly, unlike get_language_locale_code: "russian" finds no rule.
  if (lang)
    for (const RuleName &r : plural_rules)
      if (strcmp(r.name, lang) == 0)
        return r.rule;
  return nullptr;
}

int select_plural_form(int n)
{
  SimpleSpinReadHold hold(loc::table_lock);
  return loc::table && loc::table->pluralRule ? loc::table->pluralRule(n) : -1;
}

int select_plural_form_for_lang(const char *lang, int n)
{
  if (!lang || !*lang)
    return -1;
  SimpleSpinReadHold hold(loc::table_lock);
  if (!loc::table)
    return -1;
  // The name id also indexes langRules, because set_table_languages adds to both together.
  int id = loc::table->langNames.getNameId(lang);
  if (id < 0 || uint32_t(id) >= loc::table->langRules.size() || !loc::table->langRules[uint32_t(id)])
    return -1;
  return loc::table->langRules[uint32_t(id)](n);
}

const char *get_language_locale_code(const char *lang)
{
  if (lang)
    for (const CodeName &c : locale_codes)
      if (str_icmp(c.name, lang) == 0)
        return c.code;
  // Also the answer for null and for names not in the table.
  return "en-US";
}
