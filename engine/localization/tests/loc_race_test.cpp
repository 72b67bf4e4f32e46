/*
 * Stresses the text table with one writer and several readers. The main thread loads numbered
 * versions of the same keys while the readers look up texts, ids, fake texts and plural forms and
 * count every wrong answer in an atomic. The multi-language table and version 0 must be in place
 * before the readers start. The count is checked only after all threads have joined.
 */
#include "locTestUtil.h"

#include <atomic>
#include <thread>

namespace
{
// Readers on several threads while one thread keeps loading new versions of
// the same keys: every text read is a whole text of some version, and ids
// taken earlier keep reading their own version. Run under TSan to check the
// table's locking.
TEST_F(LocTest, LookupsRaceALoader)
{
  constexpr int KEYS = 64, LOADS = 150, READERS = 4;
  TempDir dir;
  std::string full = dir.write("full.csv", "key;English;German\nm0;E;G\nm1;E1;G1\n");
  DataBlock cfg;
  cfg.addBlock("locTableFull")->addStr("file", full.c_str());
  DataBlock *langs = cfg.addBlock("text_translation");
  langs->addStr("lang", "English");
  langs->addStr("lang", "German");
  ASSERT_TRUE(init_localization(cfg, "Russian"));

  auto version_csv = [&](int v) {
    std::string csv = "key;English\n";
    for (int k = 0; k < KEYS; k++)
      csv += "r" + std::to_string(k) + ";v" + std::to_string(v) + "\n";
    return csv;
  };
  ASSERT_TRUE(loadMem(version_csv(0)));

  // Taken while version 0 is current, so this id must read "v0" through all later loads.
  const uint64_t first_id = get_localized_text_id("r0");
  std::atomic<int> loaded{0};
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < READERS; t++)
    readers.emplace_back([&, t] {
      int rounds = 0;
      // Each reader does at least ten rounds, even if the loader finishes before it starts.
      while (!done.load() || rounds < 10)
      {
        for (int k = 0; k < KEYS; k++)
        {
          std::string key = "r" + std::to_string(k);
          const char *s = get_localized_text_by_id(get_localized_text_id(key.c_str()));
          int v = s[0] == 'v' ? atoi(s + 1) : -1;
          // A version becomes readable before its number is stored: "v7" may be seen while loaded
          // is still 6, hence the + 1.
          if (v < 0 || v > loaded.load() + 1)
            bad++;
        }
        if (strcmp(get_localized_text_by_id(first_id), "v0") != 0)
          bad++;
        const char *g = get_localized_text_for_lang("m1", "German");
        if (!g || strcmp(g, "G1") != 0)
          bad++;
        // Form 1 for 3 is the Russian rule set by init; the English loads must not change it.
        if (select_plural_form(3) != 1)
          bad++;
        std::string fake = "fake" + std::to_string((rounds + t) % 16);
        if (strcmp(get_fake_localized_text(fake.c_str()), fake.c_str()) != 0)
          bad++;
        if (!*get_current_language())
          bad++;
        get_localized_text_id("race_missing_key");
        rounds++;
      }
    });
  for (int v = 1; v <= LOADS; v++)
  {
    std::string csv = version_csv(v);
    InPlaceMemLoadCB mem(csv.data(), int(csv.size()));
    // Failures are counted, not asserted: an early return would destroy joinable threads and end
    // the process.
    if (!load_localization_from_mem(mem, "English"))
      bad++;
    loaded.store(v);
  }
  done.store(true);
  for (auto &r : readers)
    r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(text("r5"), "v" + std::to_string(LOADS));
}
} // namespace
