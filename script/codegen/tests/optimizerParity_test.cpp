// The same snippets with and without the optimizer: fused and plain code
// must compute the same values and fail with the same messages.
#include "codeGenTestSupport.h"

namespace
{
class OptimizerParityTest : public CodeGenTest
{
};

TEST_F(OptimizerParityTest, SnippetsAgreeWithAndWithoutTheOptimizer)
{
  for (const char *src : parity_snippets())
  {
    // One line before the snippet in both runs, so messages name the same lines.
    std::string optimized = run(std::string("// optimized\n") + src);
    std::string plain = run(std::string("#disable-optimizer\n") + src);
    EXPECT_EQ(optimized, plain) << src;
    EXPECT_EQ(optimized.find("compile error"), std::string::npos) << src << "\n" << optimized;
  }
}
} // namespace
