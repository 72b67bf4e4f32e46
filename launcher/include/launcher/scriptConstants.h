#pragma once
// Integer constants the launcher's native modules give their scripts: as
// members of a module's table and, where a module asks for it, as bare names
// in the VM's const table.
#include <bindNuvelEx/sqglueTable.h>
#include <nuvel/nuvel.h>

#include <cstdint>
#include <span>

struct ScriptIntConstant
{
  const char *name;
  int32_t value;
};

inline void set_int_constants(Sqglue::Table &table, std::span<const ScriptIntConstant> constants)
{
  for (const ScriptIntConstant &c : constants)
    table.SetValueInt(c.name, c.value);
}

inline void set_const_table_ints(SQVM *vm, std::span<const ScriptIntConstant> constants)
{
  sq_pushconsttable(vm);
  for (const ScriptIntConstant &c : constants)
  {
    sq_pushstring(vm, c.name, -1);
    sq_pushinteger(vm, c.value);
    sq_newslot(vm, -3, SQBool(0));
  }
  sq_poptop(vm);
}
