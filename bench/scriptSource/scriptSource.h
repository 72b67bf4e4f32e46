#pragma once
// Generated script programs of one shape in our script language, Lua and
// Python, for benches that set our compiler or VM beside those peers. A
// shape is one unit of source written in each language with the same
// constructs on the same number of lines, so a program of N lines has the
// same shape and line count in every language.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

enum class ScriptDialect
{
  Nuvel,
  Lua,
  Python,
};

// One unit in each language. Every '@' in a text is replaced by the unit's
// number, so units stay distinct; every text ends with a line break and all
// three have the same number of lines.
struct ScriptShape
{
  const char *name;
  const char *nuvel;
  const char *lua;
  const char *python;
};

// Functions with loops and branches, a table literal, a class with a
// constructor and a method, string building and calls. Each unit is one
// function, stored in the program's `units` table (Lua allows 200 locals
// per function, so units are not top-level locals; in Python it is a
// module-level function).
extern const ScriptShape compile_mix_shape;
// A function of many assignments per block (locals, fields, a branch and a
// loop of them), a table and string building; it calls the first helper
// (generate_script with helpers > 0). Units differ in four literals, more
// than the analyser's similarity limit, so it reports no pair of them.
extern const ScriptShape assignment_mix_shape;

// Many small functions of one to five statements: three functions stored in
// `units` (three per 14 lines, so the main function stays below Lua's limit
// of children) holding a local function, a function expression, a closure
// over a local and a class of two methods; eight functions per unit.
extern const ScriptShape small_functions_shape;

// Classes of eleven members each (a field, a constructor, ten methods of
// one line), made by a function stored in `units`.
extern const ScriptShape class_methods_shape;
// Closures four deep, each capturing locals of every function around it.
extern const ScriptShape nested_closures_shape;
// A data table: an array of six records with strings, numbers, booleans
// and an inner array each.
extern const ScriptShape data_table_shape;
// A function comparing its argument with string constants and returning
// others: eleven distinct strings per unit.
extern const ScriptShape string_constants_shape;
// One function of 29 lines: locals, fields, arithmetic and two branches.
extern const ScriptShape long_function_shape;
// Loops and branches six levels deep.
extern const ScriptShape deep_nesting_shape;
// Slot functions as a module of `<-` definitions writes them: five locals
// written again and read in between, a call and field stores; every
// literal holds the unit's number, so no two units are alike.
extern const ScriptShape slot_writes_shape;
// Every shape above but slot_writes_shape, in turn.
extern const std::span<const ScriptShape> all_script_shapes;

const char *script_dialect_extension(ScriptDialect dialect); // "nut", "lua", "py"
std::string_view shape_text(const ScriptShape &shape, ScriptDialect dialect);
size_t count_lines(std::string_view text);

// A program of exactly `lines` lines (at least 2): a line opening the
// `units` table, `helpers` one-line local functions h0, h1, ... of the
// main function (Lua allows 200 locals, our bytecode 255 slots), units of
// the shapes in turn while they fit, one-line stores into `units` for the
// rest, and a last line ending the program.
std::string generate_script(ScriptDialect dialect, std::span<const ScriptShape> shapes, size_t lines,
                            size_t helpers = 0);

// One function of `lines` lines making up the whole program: 150 locals,
// then statements writing them, calling a method of a parameter and
// branching, in turn.
std::string generate_long_function(ScriptDialect dialect, size_t lines);

// One table literal of `lines` lines (at least 3) making up the whole
// program: a record or an array per line, then the statement returning it.
std::string generate_data_rows(ScriptDialect dialect, size_t lines);
