// The parser's seed corpus through the analyser fuzz target's entry: two
// parses of each seed are equal, differ by 0 and measure alike, and every
// block comes back.
#include "analyzerTestSupport.h"
#include "analyzerToolsEntry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
class AnalyzerCorpusTest : public AnalyzerTest
{
};

TEST_F(AnalyzerCorpusTest, TwoParsesOfEachSeedAgree)
{
  std::vector<std::filesystem::path> seeds;
  for (const auto &entry : std::filesystem::directory_iterator(SCRIPT_PARSER_CORPUS_DIR))
    seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty());
  for (const auto &seed : seeds)
  {
    std::ifstream in(seed, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    OutletRecorder rec(ss);
    FuzzAnalyzerOutcome outcome = fuzz_analyzer_tools(ss, text.data(), text.size());
    bool broken = seed.filename().string().rfind("broken", 0) == 0;
    EXPECT_EQ(outcome.parsed, !broken) << seed << ": " << rec.lastError;
    EXPECT_TRUE(outcome.invariantsHold) << seed;
  }
}
} // namespace
