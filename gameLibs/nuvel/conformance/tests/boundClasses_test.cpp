// The game libraries' bound classes in the script conformance corpus: each
// program prints its .expected text, and prints the same in every shape of
// the run (both interpreter loops, optimiser and closure hoisting on and
// off). The modules are bound as the launcher's script host binds them.
#include "programRunner.h"

#include <bindNuvelEx/regexp2Module.h>
#include <bindNuvelEx/utf8String.h>
#include <frp/frp.h>
#include <frp/frpModule.h>
#include <nuvelDataBlock/nuvelDataBlock.h>
#include <tarskMath/tarskMath.h>

#include <gtest/gtest.h>

namespace
{
// The graph of observables lives beside the system: shut down before the
// module manager goes, destroyed after the system is closed.
struct FrpGraph final : BindingState
{
  explicit FrpGraph(SQVM *vm) : graph(vm, "conformance") {}
  void beforeClose() override { graph.shutdown(true); }
  sqfrp::ObservablesGraph graph;
};

std::unique_ptr<BindingState> bind_game_libraries(SqModules &modules)
{
  bindnuvel::bind_tarsk_math(&modules);
  bindnuvel::bind_regexp2(&modules);
  bindnuvel::bind_utf8(&modules);
  bindnuvel::bind_datablock(&modules, false);
  sqfrp::bind_frp(&modules);
  return std::make_unique<FrpGraph>(modules.getVM());
}

ProgramModules corpus_modules() { return program_modules(SCRIPT_CONFORMANCE_DIR); }

TEST(BoundClassConformance, ProgramsPrintWhatTheClassesDefine)
{
  auto programs = program_files(GAMELIBS_CONFORMANCE_DIR);
  ASSERT_FALSE(programs.empty());
  for (const ProgramFile &p : programs)
    EXPECT_EQ(run_program(p.text, ProgramShape{}, corpus_modules(), bind_game_libraries),
              expected_output(GAMELIBS_CONFORMANCE_DIR, p))
        << p.name;
}

TEST(BoundClassConformance, ProgramsAgreeInEveryShape)
{
  auto programs = program_files(GAMELIBS_CONFORMANCE_DIR);
  ASSERT_FALSE(programs.empty());
  for (const ProgramFile &p : programs)
    EXPECT_EQ(shape_differences(p.text, corpus_modules(), bind_game_libraries), "") << p.name;
}
} // namespace
