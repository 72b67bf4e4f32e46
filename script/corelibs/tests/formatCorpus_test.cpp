// The format fuzz target's seed corpus, replayed through its entry, and a
// fixed run of generated formats built from the characters format reads.
#include "libTestSupport.h"
#include "formatFuzzEntry.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace
{
using FormatCorpusTest = CoreLibTest;

TEST_F(FormatCorpusTest, SeedCorpusHoldsItsInvariants)
{
  size_t seeds = 0;
  for (const auto &entry : std::filesystem::directory_iterator(SCRIPT_FORMAT_CORPUS_DIR))
  {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fuzz_format_call(v, bytes.data(), bytes.size())) << entry.path();
    EXPECT_EQ(sq_gettop(v), 0);
    seeds++;
  }
  // Without this, an empty corpus directory would let the test pass with nothing replayed.
  EXPECT_GE(seeds, 5u);
}

// The fixed seed makes each run produce the same inputs, so the round number in a failure is
// enough to find its input again.
TEST_F(FormatCorpusTest, GeneratedFormatsHoldTheInvariants)
{
  // '%' stands three times to make conversions more frequent, and invalid letters are included so
  // that error paths run too.
  static const char alphabet[] = "%%%-+ #0123456789.dixXoucfeEgGsqlh*a";
  std::mt19937 rng(54);
  for (int round = 0; round < 3000; round++)
  {
    std::string input;
    const size_t fmt_len = rng() % 24;
    // The - 1 leaves out the literal's terminating zero; the only separator between format and
    // argument bytes is the one appended below.
    for (size_t i = 0; i < fmt_len; i++)
      input += alphabet[rng() % (sizeof alphabet - 1)];
    input += '\0';
    const size_t arg_bytes = rng() % 40;
    for (size_t i = 0; i < arg_bytes; i++)
      input += char(i % 5 == 0 ? rng() % 5 : rng());
    ASSERT_TRUE(fuzz_format_call(v, input.data(), input.size())) << round << ": " << input.c_str();
  }
}
} // namespace
