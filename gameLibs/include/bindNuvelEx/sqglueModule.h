#pragma once
// A native module made of functions declared by their declaration texts,
// the form most of the engine's modules take.
#include <nuvel/sqstdStream.h>

#include <span>

class SqModules;

namespace Sqglue
{
class Table;
}

namespace bindnuvel
{
// Adds the functions to the table; a declaration that does not register is
// logged (with the module name) and left out.
void add_declared_functions(const Sqglue::Table &table, const char *module_name,
                            std::span<const SQDeclaredFunction> functions);

// A native function with a fixed parameter count (counting `this`) and no
// type mask, named after its slot.
struct NativeFunction
{
  const char *name;
  SQFUNCTION func;
  SQInteger nparams;
};
void add_native_functions(const Sqglue::Table &table, std::span<const NativeFunction> functions);

// A new table holding the functions, registered in the manager under the
// name. A declaration that does not register is logged and left out.
void add_declared_module(SqModules *modules, const char *name, std::span<const SQDeclaredFunction> functions);
} // namespace bindnuvel
