// Unload callbacks: on_module_unload registers them, every unload runs and
// forgets them.
#include "modulesInternal.h"

void SqModules::onModulesUnload(bool is_app_closing)
{
  resetStaticMemos();
  // Reloaded modules register their callbacks again, into an empty list.
  std::vector<Sqglue::Object> callbacks = std::move(unloadCallbacks);
  unloadCallbacks.clear();
  for (const Sqglue::Object &cb : callbacks)
  {
    SQInteger nparams = 0, nfreevars = 0;
    cb.Push();
    bool known = SQ_SUCCEEDED(sq_getclosureinfo(vm, -1, &nparams, &nfreevars));
    sq_pop(vm, 1);
    if (!known)
      continue;
    Sqglue::Function fn(vm, Sqglue::Object(vm).GetObject(), cb.GetObject());
    if (nparams == 2)
      fn.ExecuteBool(is_app_closing);
    else if (nparams == 1)
      fn.Execute();
  }
}

// this, function, then the manager as a user pointer.
SQInteger sqmodules_on_module_unload(SQVM *v)
{
  SQInteger nparams = 0, nfreevars = 0;
  if (SQ_FAILED(sq_getclosureinfo(v, 2, &nparams, &nfreevars)))
    return -1;
  if (nparams != 1 && nparams != 2)
    return sq_throwerror(
      v, sqmodules_format("Function accepts 'this' + optional argument, but provided function requires %d args",
                          int(nparams))
           .c_str());
  SQUserPointer up = nullptr;
  sq_getuserpointer(v, 3, &up);
  SqModules *self = static_cast<SqModules *>(up);
  if (!self)
    return sq_throwerror(v, "No module manager");
  HSQOBJECT fn;
  sq_getstackobj(v, 2, &fn);
  for (const Sqglue::Object &cb : self->unloadCallbacks)
    if (cb.GetType() == fn.tag && cb.GetObject().val.raw == fn.val.raw)
      return 0;
  self->unloadCallbacks.push_back(Sqglue::Object(v, fn));
  return 0;
}
