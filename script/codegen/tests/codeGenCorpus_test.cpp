// The code generator fuzz target's seeds (and the parser's) through the same
// entry as the fuzzer: each seed compiles or fails with a reported error, the
// seeds of the code generator's own corpus compile, and every block comes
// back when the system closes.
#include "codeGenEntry.h"
#include "codeGenTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
class CodeGenCorpusTest : public CodeGenTest
{
public:
  std::vector<std::filesystem::path> seeds(const char *dir)
  {
    std::vector<std::filesystem::path> out;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const std::filesystem::path &p)
  {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(CodeGenCorpusTest, OwnSeedsCompile)
{
  auto files = seeds(SCRIPT_CODEGEN_CORPUS_DIR);
  ASSERT_FALSE(files.empty());
  for (const auto &seed : files)
  {
    std::string text = read(seed);
    EXPECT_TRUE(fuzz_compile(v, text.data(), text.size())) << seed << ": " << lastError();
    EXPECT_EQ(v->sharedState->defaultLangFeatures, 0x14u);
  }
}

TEST_F(CodeGenCorpusTest, ParserSeedsCompileOrFailCleanly)
{
  auto files = seeds(SCRIPT_PARSER_CORPUS_DIR);
  ASSERT_FALSE(files.empty());
  for (const auto &seed : files)
  {
    std::string text = read(seed);
    SQInteger top = sq_gettop(v);
    if (!fuzz_compile(v, text.data(), text.size()))
    {
      EXPECT_EQ(lastError().rfind("ERROR: ", 0), 0u) << seed << ": " << lastError();
    }
    EXPECT_EQ(sq_gettop(v), top);
  }
}
} // namespace
