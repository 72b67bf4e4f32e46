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
  for (const ProgramFile &p : programs)
  {
    std::string stem = p.name.substr(0, p.name.size() - 4);
    std::string expected = read_text_file(std::string(SCRIPT_CONFORMANCE_DIR) + "/" + stem + ".expected");
    EXPECT_FALSE(expected.empty()) << stem << ".expected is missing";
    EXPECT_EQ(run_program(p.text, ProgramShape{}, program_modules(SCRIPT_CONFORMANCE_DIR)), expected) << p.name;
  }
}
} // namespace
