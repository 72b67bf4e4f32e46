// The parser fuzz target's seed corpus through the same entry as the fuzzer:
// every seed parses and renders (the broken one fails cleanly), and every
// block comes back.
#include "compilerTestSupport.h"
#include "parseRenderEntry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
class ParserCorpusTest : public VmTest
{
};

TEST_F(ParserCorpusTest, SeedsParseAndRender)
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
    size_t rendered = fuzz_parse_and_render(ss, text.data(), text.size());
    bool broken = seed.filename().string().rfind("broken", 0) == 0;
    if (broken)
      EXPECT_EQ(rendered, 0u) << seed;
    else
      EXPECT_GT(rendered, 0u) << seed << ": " << rec.lastError;
    EXPECT_EQ(ss->defaultLangFeatures, 0x14u);
  }
}
} // namespace
