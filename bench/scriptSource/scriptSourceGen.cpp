// Writes one generated program to stdout, for whole-process figures beside
// the peers (`nuvel_run --compile` or `--analyze` against `luac5.4 -p` or
// `luacheck` on the same program in Lua):
//
//     script_source_gen nut|lua|py SHAPE LINES [HELPERS]
//
// SHAPE: mix (compile_mix_shape), assign (assignment_mix_shape with HELPERS,
// at least 1 and at most 190 for Lua, one-line local functions of the main
// function ahead of the units), small, class, closures, data, strings, long,
// deep, slots (the shapes of those names; slots is slot_writes_shape), all
// (every shape in turn, one helper at least), rows (generate_data_rows: the
// whole program one table literal), function (generate_long_function: the
// whole program one function).
#include "scriptSource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
struct NamedShape
{
  const char *name;
  const ScriptShape *shape;
};

const NamedShape named_shapes[] = {
  {"mix", &compile_mix_shape},           {"assign", &assignment_mix_shape}, {"small", &small_functions_shape},
  {"class", &class_methods_shape},       {"closures", &nested_closures_shape}, {"data", &data_table_shape},
  {"strings", &string_constants_shape}, {"long", &long_function_shape},     {"deep", &deep_nesting_shape},
  {"slots", &slot_writes_shape},
};
} // namespace

int main(int argc, char **argv)
{
  const char *usage = "usage: %s nut|lua|py mix|assign|small|class|closures|data|strings|long|deep|slots|all|rows|"
                      "function LINES "
                      "[HELPERS]\n";
  if (argc < 4 || argc > 5)
  {
    std::fprintf(stderr, usage, argv[0]);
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
  const size_t lines = std::strtoul(argv[3], nullptr, 10);
  size_t helpers = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0;
  std::string text;
  if (std::strcmp(argv[2], "rows") == 0)
    text = generate_data_rows(dialect, lines);
  else if (std::strcmp(argv[2], "function") == 0)
    text = generate_long_function(dialect, lines);
  else if (std::strcmp(argv[2], "all") == 0)
    text = generate_script(dialect, all_script_shapes, lines, helpers ? helpers : 1);
  else
  {
    const ScriptShape *shape = nullptr;
    for (const NamedShape &named : named_shapes)
      if (std::strcmp(argv[2], named.name) == 0)
        shape = named.shape;
    if (!shape)
    {
      std::fprintf(stderr, "unknown shape %s\n", argv[2]);
      return 2;
    }
    if (shape == &assignment_mix_shape && helpers == 0)
      helpers = 1; // its units call h0
    text = generate_script(dialect, {shape, 1}, lines, helpers);
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
