// The regexp fuzz target's seed corpus, replayed through its entry.
#include "rexTestSupport.h"
#include "regexpFuzzEntry.h"

#include <filesystem>
#include <fstream>
#include <iterator>

TEST_F(RexTest, FuzzSeedCorpusHoldsItsInvariants)
{
  size_t seeds = 0;
  for (const auto &entry : std::filesystem::directory_iterator(SCRIPT_REGEXP_CORPUS_DIR))
  {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << entry.path();
    // The first byte picks the mode; the PCRE comparison is the fuzz target's alone.
    EXPECT_TRUE(fuzz_regexp_search(ctx, bytes.data() + 1, bytes.size() - 1)) << entry.path();
    seeds++;
  }
  EXPECT_GE(seeds, 5u);
}
