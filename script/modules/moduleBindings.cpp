// The bindings table each script module compiles against and the natives
// in it: require, require_optional, persist and keepref.
#include "modulesInternal.h"

#include <nuvel/baseLib.h>

#include <cstring>

namespace
{
void add_string(SQVM *vm, const char *key, const std::string &value)
{
  sq_pushstring(vm, key, -1);
  sq_pushstring(vm, value.data(), SQInteger(value.size()));
  sq_newslot(vm, -3, false);
}

// A native closure over one free value, added to the table at the top.
void add_native(SQVM *vm, const char *name, SQFUNCTION func, const HSQOBJECT &free_value, SQInteger nparams,
                const char *typemask)
{
  sq_pushstring(vm, name, -1);
  sq_pushobject(vm, free_value);
  sq_newclosure(vm, func, 1);
  if (nparams)
    sq_setparamscheck(vm, nparams, typemask);
  sq_setnativeclosurename(vm, -1, name);
  sq_newslot(vm, -3, false);
}

bool is_mutable_container(SQObjectType t)
{
  return t == OT_ARRAY || t == OT_TABLE || t == OT_CLASS || t == OT_USERDATA || t == OT_INSTANCE;
}
} // namespace

Sqglue::Object SqModules::makeBindings(const Sqglue::Object &state_storage, const Sqglue::Object &ref_holder,
                                       const std::string &module_name, const std::string &resolved)
{
  SQInteger top = sq_gettop(vm);
  sq_newtable(vm);
  Sqglue::Object bindings = Sqglue::Object::FromStack(vm, -1);
  sq_registerbaselib(vm);
  add_native(vm, "persist", SqModulesNatives::persist, state_storage.GetObject(), 3, ".sc");
  add_native(vm, "keepref", SqModulesNatives::keepref, ref_holder.GetObject(), 0, nullptr);
  add_string(vm, "__name__", module_name);
  add_string(vm, "__filename__", resolved);
  sq_pushstring(vm, "__static_analysis__", -1);
  sq_pushbool(vm, compilationOptions.doStaticAnalysis);
  sq_newslot(vm, -3, false);

  HSQOBJECT self;
  sq_pushuserpointer(vm, this);
  sq_getstackobj(vm, -1, &self);
  sq_pop(vm, 1);
  add_native(vm, "require", SqModulesNatives::require, self, 2, ".s");
  add_native(vm, "require_optional", SqModulesNatives::requireOptional, self, 2, ".s");
  sq_settop(vm, top);
  return bindings;
}

SQInteger SqModulesNatives::require(SQVM *v) { return requireImpl(v, true); }

SQInteger SqModulesNatives::requireOptional(SQVM *v) { return requireImpl(v, false); }

SqModules::RequireRoute SqModules::routeRequire(std::string_view name, const Sqglue::Object *&native)
{
  native = nullptr;
  if (name == NATIVE_MODULES_LIST_NAME)
    return RequireRoute::NativeList;
  // Names from scripts may hold a zero byte; the filter and the registry
  // see the text up to it, as a C string would.
  std::string text(name);
  if (moduleFilter && !moduleFilter(this, text.c_str()))
    return RequireRoute::Forbidden;
  bool search_native = true, search_script = true;
  fileAccess->getSearchTargets(name, search_native, search_script);
  if (search_native && name.find('\0') == std::string_view::npos)
    if ((native = findNativeModule(text.c_str())))
      return RequireRoute::Native;
  return search_script ? RequireRoute::Script : RequireRoute::NotFound;
}

// this, name, then the manager as the free value.
SQInteger SqModulesNatives::requireImpl(SQVM *v, bool must_exist)
{
  SQUserPointer up = nullptr;
  sq_getuserpointer(v, 3, &up);
  SqModules *self = static_cast<SqModules *>(up);
  if (!self)
    return sq_throwerror(v, "No module manager");
  const SQChar *chars = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(v, 2, &chars, &len);
  std::string_view name(chars, size_t(len));

  const Sqglue::Object *native = nullptr;
  switch (self->routeRequire(name, native))
  {
  case SqModules::RequireRoute::NativeList:
    self->getNativeModuleNames().Push();
    return 1;
  case SqModules::RequireRoute::Forbidden:
    return sq_throwerror(v, sqmodules_format("Module '%s' is forbidden", chars).c_str());
  case SqModules::RequireRoute::Native:
    native->Push();
    return 1;
  case SqModules::RequireRoute::NotFound:
    if (must_exist)
      return sq_throwerror(v, sqmodules_format("Script module '%s' not found", chars).c_str());
    sq_pushnull(v);
    return 1;
  case SqModules::RequireRoute::Script:
    break;
  }

  Sqglue::Object exports;
  std::string err;
  if (!self->loadModule(name, must_exist, nullptr, exports, err))
    return sq_throwerror(v, err.c_str());
  exports.Push();
  return 1;
}

// this, key, initializer, then the module's state table as the free value.
SQInteger SqModulesNatives::persist(SQVM *v)
{
  sq_push(v, 2);
  if (SQ_SUCCEEDED(sq_rawget(v, 4)))
    return 1;

  HSQOBJECT self, init;
  sq_getstackobj(v, 1, &self);
  sq_getstackobj(v, 3, &init);
  Sqglue::Function initializer(v, self, init);
  Sqglue::Object value;
  if (!initializer.Evaluate(value))
    return sq_throwerror(v, "Failed to call initializer");
  if (!is_mutable_container(value.GetType()))
  {
    const SQChar *key = nullptr;
    if (sq_gettype(v, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, 2, &key)))
      return sq_throwerror(v, sqmodules_format("Persist '%s' is not mutable, probably an error", key).c_str());
    return sq_throwerror(v, "Persist is not mutable, probably an error");
  }
  sq_push(v, 2);
  value.Push();
  if (SQ_FAILED(sq_newslot(v, 4, false)))
    return -1;
  value.Push();
  return 1;
}

// this, value, then the module's array of kept values as the last free value
// (keepref has no parameter check; a call without a value keeps null).
SQInteger SqModulesNatives::keepref(SQVM *v)
{
  SQInteger holder = sq_gettop(v);
  if (holder < 3)
  {
    sq_pushnull(v);
    sq_arrayappend(v, holder);
    sq_pushnull(v);
    return 1;
  }
  sq_push(v, 2);
  if (SQ_FAILED(sq_arrayappend(v, holder)))
    return -1;
  sq_push(v, 2);
  return 1;
}
