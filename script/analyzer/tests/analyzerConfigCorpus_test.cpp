// The configuration fuzz target's seeds through its entry: the reader's
// rules hold on each, and only the seeds named "broken..." fail to load.
#include "analyzerConfigEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
TEST(AnalyzerConfigCorpus, EverySeedKeepsTheReadersRules)
{
  std::vector<std::filesystem::path> seeds;
  for (const auto &entry : std::filesystem::directory_iterator(SCRIPT_ANALYZER_CONFIG_CORPUS_DIR))
    seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty());
  for (const auto &seed : seeds)
  {
    std::ifstream in(seed, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FuzzConfigOutcome outcome = fuzz_analyzer_config(text.data(), text.size());
    bool broken = seed.filename().string().rfind("broken", 0) == 0;
    EXPECT_EQ(outcome.loaded, !broken) << seed;
    EXPECT_GT(outcome.entries, 0u) << seed;
    EXPECT_TRUE(outcome.invariantsHold) << seed;
  }
}
} // namespace
