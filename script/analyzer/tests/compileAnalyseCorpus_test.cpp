// The parser's seeds and the analyser's own cases through the compile and
// analyse fuzz target's entry: each is compiled and analysed from one kept
// tree, the stack comes back as it was and no tree is too deep to analyse.
#include "analysisTestSupport.h"
#include "compileAnalyseEntry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
class CompileAnalyseCorpusTest : public AnalysisTest
{
};

TEST_F(CompileAnalyseCorpusTest, EverySeedIsCompiledAndAnalysedFromOneTree)
{
  std::vector<std::filesystem::path> seeds;
  for (const char *dir : {SCRIPT_PARSER_CORPUS_DIR, SCRIPT_ANALYZER_CASES_DIR})
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() != ".expected")
        seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty());
  AllDiagnosticsOn allOn;
  size_t reports = 0;
  for (const auto &seed : seeds)
  {
    std::ifstream in(seed, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    OutletRecorder rec(ss);
    SQInteger top = sq_gettop(v);
    EXPECT_TRUE(fuzz_compile_and_analyse(v, text.data(), text.size())) << seed;
    EXPECT_EQ(sq_gettop(v), top) << seed;
    reports += rec.diagnostics.size();
  }
  // The cases' warnings show that the analysis did run.
  EXPECT_GT(reports, seeds.size());
}
} // namespace
