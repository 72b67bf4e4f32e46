// The differential runner: every conformance program, every snippet of the
// code generator's parity table and the compiler's fuzz seed programs run in
// every shape (plain and debug interpreter loop, optimiser on and off,
// closure hoisting on and off); any output that differs from the default
// shape's fails. A change to the interpreter's fast paths runs this first.
#include "paritySnippets.h"
#include "programRunner.h"

#include <gtest/gtest.h>

namespace
{
TEST(DifferentialRuns, ConformanceProgramsAgreeInEveryShape)
{
  auto programs = program_files(SCRIPT_CONFORMANCE_DIR);
  ASSERT_FALSE(programs.empty());
  ProgramModules modules = program_modules(SCRIPT_CONFORMANCE_DIR);
  for (const ProgramFile &p : programs)
    EXPECT_EQ(shape_differences(p.text, modules), "") << p.name;
}

TEST(DifferentialRuns, CompilerParitySnippetsAgreeInEveryShape)
{
  for (const char *src : parity_snippets())
    EXPECT_EQ(shape_differences(src), "") << src;
}

TEST(DifferentialRuns, CompilerSeedProgramsAgreeInEveryShape)
{
  for (const char *dir : {SCRIPT_CODEGEN_CORPUS_DIR, SCRIPT_HOISTING_CORPUS_DIR, SCRIPT_PARSER_CORPUS_DIR})
  {
    auto programs = program_files(dir);
    ASSERT_FALSE(programs.empty()) << dir;
    for (const ProgramFile &p : programs)
      EXPECT_EQ(shape_differences(p.text), "") << p.name;
  }
}
} // namespace
