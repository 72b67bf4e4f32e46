// Native functions declared by signature strings, added to a module's table in one call.
// The VM's stack is left as it was found, whatever fails.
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

void add_native_functions(const Sqglue::Table &table, std::span<const NativeFunction> functions)
{
  SQVM *v = table.GetVM();
  table.Push();
  for (const NativeFunction &f : functions)
  {
    sq_pushstring(v, f.name, -1);
    sq_newclosure(v, f.func, 0);
    sq_setparamscheck(v, f.nparams, nullptr);
    sq_setnativeclosurename(v, -1, f.name);
    sq_newslot(v, -3, SQBool(0));
  }
  sq_poptop(v);
}

void add_declared_module(SqModules *modules, const char *name, std::span<const SQDeclaredFunction> functions)
{
  Sqglue::Table table(modules->getVM());
  add_declared_functions(table, name, functions);
  modules->addNativeModule(name, table);
}
} // namespace bindnuvel
