// Writes one generated program to stdout, for whole-process figures beside
// the peers (`nuvel_run --compile` or `--analyze` against `luac5.4 -p` or
// `luacheck` on the same program in Lua):
//
//     script_source_gen nut|lua|py mix|assign|small LINES [HELPERS]
//
// mix: compile_mix_shape; small: small_functions_shape; assign: assignment_mix_shape with HELPERS (at
// least 1, at most 190 for Lua) one-line local functions of the main
// function ahead of the units.
#include "scriptSource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
  if (argc < 4 || argc > 5)
  {
    std::fprintf(stderr, "usage: %s nut|lua|py mix|assign|small LINES [HELPERS]\n", argv[0]);
    return 2;
  }
  ScriptDialect dialect = ScriptDialect::Nuvel;
  if (std::strcmp(argv[1], "lua") == 0)
    dialect = ScriptDialect::Lua;
  else if (std::strcmp(argv[1], "py") == 0)
    dialect = ScriptDialect::Python;
  else if (std::strcmp(argv[1], "nut") != 0)
  {
    std::fprintf(stderr, "unknown dialect %s\n", argv[1]);
    return 2;
  }
  const bool assign = std::strcmp(argv[2], "assign") == 0;
  const bool small = std::strcmp(argv[2], "small") == 0;
  if (!assign && !small && std::strcmp(argv[2], "mix") != 0)
  {
    std::fprintf(stderr, "unknown shape %s\n", argv[2]);
    return 2;
  }
  const size_t lines = std::strtoul(argv[3], nullptr, 10);
  size_t helpers = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0;
  if (assign && helpers == 0)
    helpers = 1; // its units call h0
  const ScriptShape &shape = assign ? assignment_mix_shape : small ? small_functions_shape : compile_mix_shape;
  const std::string text = generate_script(dialect, {&shape, 1}, lines, helpers);
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
