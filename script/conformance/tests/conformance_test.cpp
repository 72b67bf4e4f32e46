// The conformance programs: each prints what the language defines for the
// cases it holds, and its output must be the text of its .expected file.
#include "programRunner.h"

#include <gtest/gtest.h>

namespace
{
TEST(ConformancePrograms, PrintWhatTheLanguageDefines)
{
  auto programs = program_files(SCRIPT_CONFORMANCE_DIR);
  ASSERT_FALSE(programs.empty());
  ProgramModules modules = program_modules(SCRIPT_CONFORMANCE_DIR);
  for (const ProgramFile &p : programs)
  {
    std::string expected = expected_output(SCRIPT_CONFORMANCE_DIR, p);
    EXPECT_FALSE(expected.empty()) << p.name << " has no .expected output";
    EXPECT_EQ(run_program(p.text, ProgramShape{}, modules), expected) << p.name;
  }
}
} // namespace
