#include <bindNuvelEx/sqglueModule.h>

#include <bindNuvelEx/sqglueTable.h>

#include <debug/tarsLog.h>
#include <nuvel/baseLib.h>
#include <nuvel/sqModules.h>

namespace bindnuvel
{
void add_declared_functions(const Sqglue::Table &table, const char *module_name,
                            std::span<const SQDeclaredFunction> functions)
{
  SQVM *v = table.GetVM();
  SQInteger top = sq_gettop(v);
  table.Push();
  for (const SQDeclaredFunction &f : functions)
    if (SQ_FAILED(sq_new_closure_slot_from_decl(v, f.func, 0, f.decl, f.doc)))
    {
      logerr("%s: cannot register %s", module_name, f.decl);
      sq_settop(v, top + 1);
    }
  sq_settop(v, top);
}

void add_declared_module(SqModules *modules, const char *name, std::span<const SQDeclaredFunction> functions)
{
  Sqglue::Table table(modules->getVM());
  add_declared_functions(table, name, functions);
  modules->addNativeModule(name, table);
}
} // namespace bindnuvel
