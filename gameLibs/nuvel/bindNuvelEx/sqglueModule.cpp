#include <bindNuvelEx/sqglueModule.h>

#include <debug/tarsLog.h>
#include <nuvel/baseLib.h>
#include <nuvel/sqModules.h>

namespace bindnuvel
{
void add_declared_module(SqModules *modules, const char *name, std::span<const SQDeclaredFunction> functions)
{
  SQVM *v = modules->getVM();
  SQInteger top = sq_gettop(v);
  sq_newtable(v);
  for (const SQDeclaredFunction &f : functions)
    if (SQ_FAILED(sq_new_closure_slot_from_decl(v, f.func, 0, f.decl, f.doc)))
    {
      logerr("%s: cannot register %s", name, f.decl);
      sq_settop(v, top + 1);
    }
  modules->addNativeModule(name, Sqglue::Object::FromStack(v, -1));
  sq_settop(v, top);
}
} // namespace bindnuvel
