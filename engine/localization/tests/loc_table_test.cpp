/*
 * Exercises the text table through its public calls: ids, default texts, reports of missing keys,
 * reloads, the multi-language table and shutdown. Most cases load a small CSV, look a key up to
 * get an id and read the text through that id, with id 0 standing for no text. One case drives the
 * string store directly to pin down when it grows. Table and defaults are global, so keys meant to
 * be absent or defaulted carry a "tbl_" prefix that keeps them apart from other cases.
 */
#include "locTestUtil.h"

#include <cstring>

namespace
{
TEST_F(LocTest, BeforeAnyLoad)
{
  // Lookups before any load must answer without a table: id 0, an empty text, a null name or -1,
  // depending on the call.
  EXPECT_EQ(get_localized_text_id("anything"), 0u);
  EXPECT_FALSE(does_localized_text_exist("anything"));
  EXPECT_STREQ(get_localized_text_by_id(0), "");
  EXPECT_EQ(get_language_id("English"), -1);
  EXPECT_EQ(get_language_name_by_id(0), nullptr);
  EXPECT_EQ(get_localized_text_for_lang("anything", "English"), nullptr);
  EXPECT_EQ(select_plural_form(1), -1);
  EXPECT_EQ(get_localized_text_id(nullptr), 0u);
  EXPECT_EQ(get_localized_text_id(""), 0u);
  EXPECT_EQ(get_fake_localized_text(nullptr), nullptr);
}

TEST_F(LocTest, DefaultTextsAnswerButDoNotExist)
{
  EXPECT_STREQ(add_default_localized_text("tbl_default_only", "Fallback"), "Fallback");
  EXPECT_STREQ(add_default_localized_text("tbl_default_only", "Second"), "Fallback"); // first stays
  uint64_t id = get_localized_text_id("tbl_default_only");
  ASSERT_NE(id, 0u);
  EXPECT_STREQ(get_localized_text_by_id(id), "Fallback");
  EXPECT_FALSE(does_localized_text_exist("tbl_default_only"));

  // A loaded text wins over a default, and a default never replaces it.
  ASSERT_TRUE(loadMem("key;English\ntbl_default_only;Loaded\ntbl_loaded;L\n"));
  EXPECT_EQ(text("tbl_default_only"), "Loaded");
  // The return value is the text in force for the key, so the loaded "L" comes back and "D" is
  // dropped.
  EXPECT_STREQ(add_default_localized_text("tbl_loaded", "D"), "L");

  DataBlock defaults;
  defaults.addStr("tbl_blk_a", "A");
  defaults.addStr("tbl_loaded", "ignored");
  // Only string parameters become default texts; this number must leave no entry.
  defaults.addInt("tbl_number", 3);
  add_default_localized_texts(defaults);
  EXPECT_EQ(text("tbl_blk_a"), "A");
  EXPECT_EQ(text("tbl_loaded"), "L");
  EXPECT_EQ(text("tbl_number"), "<none>");

  clear_default_localized_texts();
  EXPECT_EQ(get_localized_text_id_silent("tbl_blk_a"), 0u);
}

TEST_F(LocTest, MissingKeyReportedOnceWithOneFakeText)
{
  ASSERT_TRUE(loadMem("key;English\nother;O\n"));
  ErrorLogCapture log;
  const char *key = "tbl_missing_once";
  EXPECT_EQ(get_localized_text_id(key), 0u);
  EXPECT_EQ(get_localized_text_id(key), 0u);
  // The silent lookup finds nothing either, but adds no log line, so the count below stays at one.
  EXPECT_EQ(get_localized_text_id_silent("tbl_missing_silent"), 0u);
  EXPECT_EQ(log.countFormat("[LANG] error: no key '%s' in localization table", LOGLEVEL_DEBUG), 1);
  EXPECT_TRUE(log.hasText("[LANG] error: no key 'tbl_missing_once' in localization table"));

  char copy[32];
  // Same characters at another address: the fake text must be found by content, not by the
  // caller's pointer.
  strcpy(copy, key);
  const char *fake = get_fake_localized_text(key);
  EXPECT_STREQ(fake, key);
  // The fake text is the store's own copy, so it does not depend on the caller's buffer.
  EXPECT_NE(fake, key);
  EXPECT_EQ(get_fake_localized_text(copy), fake);
  EXPECT_STREQ(get_localized_text(key), key);
}

TEST_F(LocTest, ReloadKeepsOldIds)
{
  ASSERT_TRUE(loadMem("key;English\nk;old\n"));
  uint64_t old_id = get_localized_text_id("k");
  ASSERT_TRUE(loadMem("key;English\nk;new\n"));
  EXPECT_EQ(text("k"), "new");
  // An id names one loaded text and not the key, so it outlives the reload. Code that wants the
  // new text has to look the key up again.
  EXPECT_STREQ(get_localized_text_by_id(old_id), "old");
  EXPECT_TRUE(does_localized_text_exist("k"));
}

TEST_F(LocTest, MultiLanguageTable)
{
  TempDir dir;
  std::string full = dir.write("full.csv", "key;English;French;German\n"
                                           "a;A;AF;AD\n"
                                           "b;B;;BD\n"
                                           "c;C\n");
  DataBlock cfg;
  cfg.addBlock("locTableFull")->addStr("file", full.c_str());
  DataBlock *langs = cfg.addBlock("text_translation");
  // Ids follow this list and not the file's columns: German is 0 here although it is the file's
  // last column. Polish has no column but keeps id 2, so ids do not shift.
  langs->addStr("lang", "German");
  langs->addStr("lang", "English");
  langs->addStr("lang", "Polish");
  ErrorLogCapture log;
  EXPECT_TRUE(init_localization(cfg, "English"));
  EXPECT_TRUE(log.hasText("Language 'Polish' not found."));

  EXPECT_EQ(get_language_id("German"), 0);
  EXPECT_EQ(get_language_id("English"), 1);
  EXPECT_STREQ(get_language_name_by_id(2), "Polish");
  EXPECT_EQ(get_language_name_by_id(3), nullptr);
  EXPECT_STREQ(get_localized_text_for_lang("a", "German"), "AD");
  EXPECT_STREQ(get_localized_text_for_lang("a", "English"), "A");
  EXPECT_STREQ(get_localized_text_for_lang("b", "German"), "BD");
  EXPECT_STREQ(get_localized_text_for_lang("c", "German"), ""); // unfilled cell
  EXPECT_STREQ(get_localized_text_for_lang("a", "Polish"), "");  // no column in the file
  EXPECT_EQ(get_localized_text_for_lang("a", "French"), nullptr); // not a table language
  EXPECT_EQ(get_localized_text_for_lang("zzz", "German"), nullptr);
  EXPECT_EQ(get_localized_text_for_lang_id("a", -1), nullptr);
  // The rule depends on the language being in the table, not on its having texts: Polish works and
  // French does not.
  EXPECT_EQ(select_plural_form_for_lang("Polish", 5), 2);
  EXPECT_EQ(select_plural_form_for_lang("French", 5), -1);

  // Without any wanted column the file fails.
  DataBlock none;
  none.addBlock("locTableFull")->addStr("file", full.c_str());
  none.addBlock("text_translation")->addStr("lang", "Klingon");
  EXPECT_FALSE(init_localization(none, "English"));
  EXPECT_EQ(log.countFormat("parseCsvV2Full found no required translations"), 1);
  EXPECT_TRUE(log.hasText("can't load full localization table from " + full));
  // The failed init has already replaced the earlier languages, so German is no longer known.
  EXPECT_EQ(get_localized_text_for_lang("a", "German"), nullptr);
}

TEST(LocStrStoreTest, GrowsBeforeInsertions)
{
  LocStrStore s;
  EXPECT_EQ(s.capacity(), 1u);
  EXPECT_EQ(s.find(loc_hash_key("x")), nullptr);
  // Pairs of insertion number and new capacity. After the first, the store grows when the new
  // count would reach three quarters of its capacity: 3 of 4, 6 of 8, 12 of 16.
  const std::vector<std::pair<int, uint32_t>> grow_before = {{1, 4}, {3, 8}, {6, 16}, {12, 32}};
  uint32_t cap = s.capacity();
  for (int i = 1; i <= 12; i++)
  {
    std::string k = "key" + std::to_string(i);
    s.findOrAdd(loc_hash_key(k.c_str()), k.c_str(), k.size());
    if (s.capacity() != cap)
    {
      bool expected = false;
      for (auto &[at, c] : grow_before)
        expected |= at == i && c == s.capacity();
      EXPECT_TRUE(expected) << "grew to " << s.capacity() << " at insertion " << i;
      cap = s.capacity();
    }
  }
  // The loop rejects growth at a wrong moment but would not notice a missing one; the final
  // capacity covers that.
  EXPECT_EQ(cap, 32u);
  for (int i = 1; i <= 12; i++)
  {
    std::string k = "key" + std::to_string(i);
    EXPECT_STREQ(s.find(loc_hash_key(k.c_str())), k.c_str());
  }
  bool collision = false;
  // The same hash with a different string keeps the stored string and raises the flag.
  EXPECT_STREQ(s.findOrAdd(loc_hash_key("key1"), "other", 5, &collision), "key1");
  EXPECT_TRUE(collision);
  s.clear();
  EXPECT_EQ(s.count(), 0u);
  EXPECT_EQ(s.find(loc_hash_key("key1")), nullptr);
}

TEST_F(LocTest, KeyStoreCollectsLoadedTexts)
{
  LocStrStore keys;
  std::string csv = "key;English\nx;X\ny;Y\n";
  InPlaceMemLoadCB mem(csv.data(), int(csv.size()));
  ASSERT_TRUE(load_localization_from_mem(mem, "English", &keys));
  // Added without the key store, so "z" must not be among the collected keys.
  add_default_localized_text("z", "Z");
  tars::Vector<const char *> k, t;
  collect_localized_texts(&keys, k, t);
  ASSERT_EQ(k.size(), 2u);
  std::string got;
  for (uint32_t i = 0; i < k.size(); i++)
    got += std::string(k[i]) + "=" + t[i] + ";";
  // The order of the store's entries is not part of the contract, so both are accepted.
  EXPECT_TRUE(got == "x=X;y=Y;" || got == "y=Y;x=X;") << got;
  // A null store empties both vectors, so results of the previous call cannot linger.
  collect_localized_texts(nullptr, k, t);
  EXPECT_TRUE(k.empty() && t.empty());
}

TEST_F(LocTest, ShutdownClearsTableAndFakes)
{
  ASSERT_TRUE(loadMem("key;English\ns;S\n"));
  const char *fake = get_fake_localized_text("tbl_fake_before");
  // Read before shutdown only; afterwards the text is asked for again and compared by content, not
  // by the old pointer.
  EXPECT_STREQ(fake, "tbl_fake_before");
  shutdown_localization();
  EXPECT_EQ(get_localized_text_id_silent("s"), 0u);
  EXPECT_STREQ(get_fake_localized_text("tbl_fake_before"), "tbl_fake_before");
}
} // namespace
