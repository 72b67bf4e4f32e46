/*
 * Checks how a language is chosen and what follows from the choice: the column loaded, the plural
 * rule and the locale code. Most cases set the LANGUAGE variable, build a config block in memory,
 * write small CSV tables to a temporary directory, load them and read the texts back.
 * SettingsScope stands in for the program's settings by swapping a global getter, so such scopes
 * must end in the reverse order of their start. The fixture-based cases share the module's global
 * table, and several therefore shut it down before they load again.
 */
#include "locTestUtil.h"

#include <startup/tarsSettings.h>
#include <testing/envScope.h>

namespace
{
// The getter is a plain function pointer and can carry no state, so the block it returns has to be
// reached through this global. It is null outside a SettingsScope.
DataBlock *test_settings = nullptr;
DataBlock *get_test_settings() { return test_settings; }

// Points the settings getter at a block for one scope.
struct SettingsScope
{
  DataBlock blk;
  // Taken in the initializer list, before the constructor body overwrites the global getter.
  settings_getter_t prev;
  SettingsScope() : prev(dgs_get_settings)
  {
    test_settings = &blk;
    dgs_get_settings = get_test_settings;
  }
  ~SettingsScope()
  {
    // The getter goes back first, so it never points at get_test_settings while the block pointer
    // is already null.
    dgs_get_settings = prev;
    test_settings = nullptr;
  }
};

TEST(LocLanguage, SystemCodes)
{
  EXPECT_STREQ(get_language_for_system_code("pt"), "Portuguese");
  // Only a whole code matches: "ptb" begins with "pt" yet gives the default, as do the cut-off "p"
  // and null.
  EXPECT_STREQ(get_language_for_system_code("ptb"), "English");
  EXPECT_STREQ(get_language_for_system_code("xx"), "English");
  EXPECT_STREQ(get_language_for_system_code("p"), "English");
  EXPECT_STREQ(get_language_for_system_code(nullptr), "English");
  EXPECT_STREQ(get_language_for_system_code("uk"), "Ukrainian");
}

TEST_F(LocTest, CurrentLanguageFromTheSystem)
{
  // The value lists a locale and a second choice. The first entry decides, and its region part
  // does not stop "pt" from matching.
  EnvScope lang("LANGUAGE", "pt_BR:en");
  EXPECT_STREQ(get_current_language(), "Portuguese");
  EnvScope other("LANGUAGE", "ko");
  EXPECT_STREQ(get_current_language(), "Korean");
  EXPECT_FALSE(has_force_language());
}

TEST_F(LocTest, ForcedLanguageAndAliases)
{
  // Given in lower case but reported as "English", the table's own spelling.
  set_force_language("english");
  EXPECT_TRUE(has_force_language());
  EXPECT_STREQ(get_current_language(), "English"); // no settings block
  {
    SettingsScope s;
    EXPECT_STREQ(get_current_language(), "English"); // no "langAlias" block
    s.blk.addBlock("langAlias")->addStr("english", "britishEnglish");
    EXPECT_STREQ(get_current_language(), "britishEnglish"); // an alias comes back unchanged
  }
  // An empty string lifts the force, as null does in the next test.
  set_force_language("");
  EXPECT_FALSE(has_force_language());
}

// What scripts are told: the forced language wins over the settings'
// "language", which wins over the system's; the settings' value is written
// by set_language_in_settings and logged.
TEST_F(LocTest, ForcedAndSettingsLanguageForScripts)
{
  EnvScope lang("LANGUAGE", "ko");
  EXPECT_STREQ(get_forced_language(), "");
  EXPECT_STREQ(get_language_for_script(), "Korean"); // no settings block
  set_language_in_settings("German");                // nothing to write into
  {
    SettingsScope s;
    EXPECT_STREQ(get_language_for_script(), "Korean"); // no "language" yet
    // Created after the earlier call without a settings block, so the count of one below belongs
    // to the "German" write alone.
    ErrorLogCapture log;
    set_language_in_settings("German");
    EXPECT_STREQ(s.blk.getStr("language", "<none>"), "German");
    EXPECT_TRUE(log.hasText("settings language by override: German"));
    EXPECT_EQ(log.countFormat("settings language by override: %s", LOGLEVEL_DEBUG), 1);
    // Held across the next write on purpose: the pointer must keep reading "German" after the
    // block's string has changed.
    const char *told = get_language_for_script();
    set_language_in_settings("Polish");
    EXPECT_STREQ(told, "German"); // a copy: writing the block again does not move it
    EXPECT_STREQ(get_language_for_script(), "Polish");
    // Null is ignored and leaves "Polish" in the block, where it neither erases nor empties the
    // value.
    set_language_in_settings(nullptr);
    EXPECT_STREQ(s.blk.getStr("language", "<none>"), "Polish");

    // "Polish" stays in the settings during the force, which is why it is the answer again once
    // the force is lifted.
    set_force_language("french");
    EXPECT_STREQ(get_forced_language(), "French");
    EXPECT_STREQ(get_language_for_script(), "French");
    s.blk.addBlock("langAlias")->addStr("french", "canadianFrench");
    EXPECT_STREQ(get_forced_language(), "canadianFrench");
    set_force_language(nullptr);
    EXPECT_STREQ(get_forced_language(), "");
    EXPECT_STREQ(get_language_for_script(), "Polish");
  }
}

TEST_F(LocTest, InitChoosesDefaultLangWhenSystemLanguageIsNotOffered)
{
  EnvScope sys("LANGUAGE", "ru");
  TempDir dir;
  // The table does have a Russian column. The system language is refused because the
  // full_translation list lacks it, not because texts are missing.
  std::string f = dir.write("t.csv", "key;English;German;Russian\ngreet;Hello;Hallo;Privet\n");
  DataBlock cfg;
  cfg.addBlock("locTable")->addStr("file", f.c_str());
  DataBlock *ft = cfg.addBlock("full_translation");
  ft->addStr("lang", "English");
  ft->addStr("lang", "German");
  // Russian is not in the list and default_lang is not set yet, so the answer is English.
  EXPECT_STREQ(get_language_from_config(cfg), "English");
  ASSERT_TRUE(init_localization(cfg));
  EXPECT_EQ(text("greet"), "Hello");
  EXPECT_EQ(select_plural_form(2), 1); // English rule

  cfg.setStr("default_lang", "German");
  shutdown_localization();
  ASSERT_TRUE(init_localization(cfg));
  EXPECT_EQ(text("greet"), "Hallo");

  ft->addStr("lang", "russian"); // compared without regard to case
  EXPECT_STREQ(get_language_from_config(cfg), "Russian");
  // The platform's sub-block replaces the list.
  ft->addBlock("macosx")->addStr("lang", "German");
  // With the sub-block's list only German is offered. Russian drops out again, and default_lang
  // names German too.
  EXPECT_STREQ(get_language_from_config(cfg), "German");
}

TEST_F(LocTest, ReverseLoadMakesTheFirstFileWin)
{
  TempDir dir;
  std::string a = dir.write("a.csv", "key;English\nshared;from a\nonly_a;A\n");
  std::string b = dir.write("b.csv", "key;English\nshared;from b\nonly_b;B\n");
  DataBlock cfg;
  DataBlock *files = cfg.addBlock("locTable");
  files->addStr("file", a.c_str());
  files->addStr("file", b.c_str());
  ASSERT_TRUE(init_localization(cfg, "English"));
  // Files load in the order listed and a later text replaces an earlier one, so b.csv wins. With
  // reverseLoad a.csv is loaded last and wins by the same rule.
  EXPECT_EQ(text("shared"), "from b");
  shutdown_localization();
  cfg.setBool("reverseLoad", true);
  ASSERT_TRUE(init_localization(cfg, "English"));
  EXPECT_EQ(text("shared"), "from a");
  // Both files are loaded in either order; only keys they share depend on it.
  EXPECT_EQ(text("only_a") + text("only_b"), "AB");
}

TEST_F(LocTest, InitReportsEveryFailedFileAndGoesOn)
{
  TempDir dir;
  std::string good = dir.write("good.csv", "key;English\nk;K\n");
  // The header is valid; the 300-character key is what makes this file fail.
  std::string bad = dir.write("bad.csv", "key;English\n" + std::string(300, 'x') + ";T\n");
  std::string missing = dir.path + "/missing.csv";
  DataBlock cfg;
  DataBlock *files = cfg.addBlock("locTable");
  files->addStr("file", missing.c_str());
  files->addStr("file", bad.c_str());
  // The good file stands last, so finding its text proves that loading went on past both failures,
  // although the overall result is false.
  files->addStr("file", good.c_str());
  ErrorLogCapture log;
  EXPECT_FALSE(init_localization(cfg, "English"));
  EXPECT_TRUE(log.hasText("can't load localization table from " + missing));
  EXPECT_TRUE(log.hasText("can't load localization table from " + bad));
  EXPECT_EQ(text("k"), "K");
}

TEST_F(LocTest, HeaderWithoutTheLanguageFallsBack)
{
  EnvScope sys("LANGUAGE", "de");
  // Polish has no column here, so the system's "de" picks German, the second text column.
  ASSERT_TRUE(loadMem("key;English;German\na;A;AD\n", "Polish"));
  EXPECT_EQ(text("a"), "AD"); // the current language's column
  ASSERT_TRUE(loadMem("key;French;Spanish\na;AF;AS\n", "Polish"));
  EXPECT_EQ(text("a"), "AF"); // then column 0
  EnvScope sys2("LANGUAGE", "es");
  ASSERT_TRUE(loadMem("key;French;Spanish\na;AF;AS\n"));
  EXPECT_EQ(text("a"), "AS"); // no language: the current one

  TempDir dir;
  std::string f = dir.write("f.csv", "key;French;Italian\nb;BF;BI\n");
  ASSERT_TRUE(load_localization_from_file(f.c_str(), "Italian"));
  EXPECT_EQ(text("b"), "BI");
  EXPECT_FALSE(load_localization_from_file((dir.path + "/none.csv").c_str(), "Italian"));
}

TEST_F(LocTest, StartupLocalizationLoadsAFixedColumn)
{
  TempDir dir;
  std::string f = dir.write("s.csv", "key;English;German\na;A;AD\n");
  DataBlock cfg;
  cfg.addBlock("locTable")->addStr("file", f.c_str());
  cfg.addBlock("locTableFull");
  ErrorLogCapture log;
  // Columns are counted after the key column: 0 is English and 1 is German. The unsupported block
  // is only logged and does not make the call fail.
  EXPECT_TRUE(startup_localization(cfg, 1));
  EXPECT_TRUE(log.hasText("locTableFull block not supported for startup_localization"));
  EXPECT_EQ(text("a"), "AD");
  // No language name is matched, so the header row is stored like any other: key "key" with the
  // text "German".
  EXPECT_EQ(text("key"), "German");
  EXPECT_EQ(select_plural_form(1), -1); // no rule set
}

struct PluralRow
{
  const char *lang;
  std::vector<std::pair<int, int>> counts; // count -> form
};

TEST(LocPlurals, Rules)
{
  // The counts sit on the edges of each rule. Russian looks at the last two digits before the last
  // one: 21 gives 0, but 11 and 112 give 2. Polish keeps form 0 for 1 alone, so 21 gives 2. Czech
  // does not repeat by tens, so 22 gives 2. Romanian 101 counts as 1 to 19 within its hundred,
  // while 120 does not.
  const PluralRow rows[] = {
    {"Russian", {{1, 0}, {3, 1}, {11, 2}, {21, 0}, {112, 2}, {0, 2}, {-1, 2}}},
    {"Arabic", {{0, 0}, {1, 1}, {2, 2}, {5, 3}, {11, 4}, {100, 5}, {101, 5}, {-3, 5}}},
    {"Polish", {{1, 0}, {2, 1}, {12, 2}, {22, 1}, {21, 2}, {5, 2}}},
    {"Czech", {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {22, 2}, {0, 2}}},
    {"Romanian", {{0, 1}, {1, 0}, {19, 1}, {20, 2}, {101, 1}, {120, 2}}},
    {"English", {{1, 0}, {0, 1}, {2, 1}}},
    {"Georgian", {{1, 0}, {7, 1}}},
  };
  for (const PluralRow &r : rows)
  {
    plural_form_rule_t rule = get_plural_form_rule(r.lang);
    // A language without a rule yields null, so the test must stop here before calling through the
    // pointer.
    ASSERT_NE(rule, nullptr) << r.lang;
    for (auto [n, form] : r.counts)
      EXPECT_EQ(rule(n), form) << r.lang << " " << n;
  }
  EXPECT_EQ(get_plural_form_rule("Japanese"), nullptr);
  EXPECT_EQ(get_plural_form_rule("russian"), nullptr); // names compared exactly
  EXPECT_EQ(get_plural_form_rule(nullptr), nullptr);
}

TEST_F(LocTest, SelectPluralFormFollowsTheInitLanguage)
{
  DataBlock cfg;
  // An empty config names no files and still succeeds; the call is used here to set the plural
  // rule.
  ASSERT_TRUE(init_localization(cfg, "Russian"));
  const std::pair<int, int> ru[] = {{1, 0}, {3, 1}, {11, 2}, {21, 0}, {112, 2}};
  for (auto [n, form] : ru)
    EXPECT_EQ(select_plural_form(n), form) << n;
  ASSERT_TRUE(init_localization(cfg, "Arabic"));
  const std::pair<int, int> ar[] = {{0, 0}, {2, 2}, {5, 3}, {11, 4}, {100, 5}, {101, 5}};
  for (auto [n, form] : ar)
    EXPECT_EQ(select_plural_form(n), form) << n;
  // A language without a rule removes the Arabic one instead of leaving it active, hence -1.
  ASSERT_TRUE(init_localization(cfg, "Japanese"));
  EXPECT_EQ(select_plural_form(1), -1);
}

TEST(LocLanguage, LocaleCodes)
{
  // Names match without regard to case, unlike the plural rule names. Unknown, empty and null
  // names all give "en-US".
  const std::pair<const char *, const char *> rows[] = {{"TChinese", "zh-SG"}, {"HChinese", "zh-CN"},
    {"portuguese", "pt-PT"}, {"Hebrew", "he-IL"}, {"Norwegian", "no-NO"}, {"ARABIC", "ar-SA"},
    {"Klingon", "en-US"}, {"", "en-US"}};
  for (auto [lang, code] : rows)
    EXPECT_STREQ(get_language_locale_code(lang), code) << lang;
  EXPECT_STREQ(get_language_locale_code(nullptr), "en-US");
}
} // namespace
