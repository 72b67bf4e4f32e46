// The native module registry (sorted by name, first registration wins), the
// built-in modules "types" and "modules", the standard-library modules and
// bind_native_function.
#include "modulesInternal.h"

#include <nuvel/baseLib.h>
#include <nuvel/sqasync.h>
#include <nuvel/sqstdBlob.h>
#include <nuvel/sqstdDebug.h>
#include <nuvel/sqstdIo.h>
#include <nuvel/sqstdMath.h>
#include <nuvel/sqstdStream.h>
#include <nuvel/sqstdString.h>
#include <nuvel/sqstdSystem.h>

#include <algorithm>
#include <string_view>

namespace
{
// std::string_view orders by unsigned bytes, a shorter prefix first: the
// registry's order.
template <typename Entries>
auto lower_bound_by_name(Entries &entries, std::string_view name)
{
  // Gives the first entry whose name is not less than the wanted one, which serves both to find a
  // name and to insert one. Callers must still compare the name: with "math" and "types" present,
  // "string" gives the position of "types".
  return std::lower_bound(entries.begin(), entries.end(), name,
                          [](const auto &e, std::string_view n) { return std::string_view(e.name) < n; });
}

constexpr const char *MODULES_LIB_DOC =
  "Contains functions to work with modules, like on_module_unload(), get_native_module_names()";
constexpr const char *ON_MODULE_UNLOAD_DOC =
  "Register module unload callback. Example: on_module_unload( function(is_app_closing) {println(is_app_closing ? "
  "\"Closing\" : \"Soft reloading\")} )";

// The userdata holds only a pointer to the manager and does not own it, so collecting the userdata
// must leave the manager alone.
void release_nothing(SQVM *, SQUserPointer, SQInteger) {}

// The manager behind a userdata free value (get_native_module_names,
// reset_static_memos: this, then the userdata).
SqModules *manager_of(SQVM *v, SQInteger idx)
{
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getuserdata(v, idx, &p, nullptr)) || !p)
    return nullptr;
  // The userdata's bytes hold a SqModules pointer, written by registerModulesLib, so p is the
  // address of that pointer and not of the manager.
  return *static_cast<SqModules **>(p);
}

SQRESULT register_iostream(SQVM *v)
{
  if (SQ_FAILED(sqstd_register_streamlib(v)))
    return SQ_ERROR;
  return sqstd_register_bloblib(v);
}
} // namespace

bool SqModules::addNativeModule(const char *name, const Sqglue::Object &exports, const char *doc)
{
  if (!name || !*name)
    return false;
  auto at = lower_bound_by_name(nativeModules, name);
  if (at != nativeModules.end() && at->name == name)
    return false;
  // Inserting at the found position keeps the list sorted, which the binary search in
  // findNativeModule depends on. A refused duplicate has returned by now, so its doc text is
  // attached to nothing.
  nativeModules.insert(at, NativeModule{name, Sqglue::Object(vm, exports.GetObject())});
  if (doc)
    sq_setobjdocstring(vm, &exports.GetObject(), doc);
  return true;
}

// The result points into the registry itself, so use it before anything is added. A null or
// unknown name gives null.
const Sqglue::Object *SqModules::findNativeModule(const char *name) const
{
  if (!name)
    return nullptr;
  auto at = lower_bound_by_name(nativeModules, name);
  return at != nativeModules.end() && at->name == name ? &at->exports : nullptr;
}

Sqglue::Object SqModules::getNativeModuleNames() const
{
  // Each call builds a new array, so a script that changes the result leaves the registry as it
  // was.
  sq_newarray(vm, 0);
  for (const NativeModule &m : nativeModules)
  {
    sq_pushstring(vm, m.name.data(), SQInteger(m.name.size()));
    sq_arrayappend(vm, -2);
  }
  Sqglue::Object names = Sqglue::Object::FromStack(vm, -1);
  sq_pop(vm, 1);
  return names;
}

void SqModules::registerStdModule(const char *name, RegisterLibFunc register_func)
{
  SQInteger top = sq_gettop(vm);
  sq_newtable(vm);
  // A library that fails part-way is still published with what it added;
  // its error stays the VM's last error.
  register_func(vm);
  // Drops whatever register_func left above the table, so that FromStack at -1 takes the table and
  // not a leftover value.
  sq_settop(vm, top + 1);
  addNativeModule(name, Sqglue::Object::FromStack(vm, -1));
  sq_settop(vm, top);
}

void SqModules::registerTypesLib() { registerStdModule("types", sq_registertypes); }

void SqModules::registerMathLib() { registerStdModule("math", sqstd_register_mathlib); }
void SqModules::registerStringLib() { registerStdModule("string", sqstd_register_stringlib); }
void SqModules::registerSystemLib() { registerStdModule("system", sqstd_register_systemlib); }
void SqModules::registerDateTimeLib() { registerStdModule("datetime", sqstd_register_datetimelib); }
void SqModules::registerDebugLib() { registerStdModule("debug", sqstd_register_debuglib); }
void SqModules::registerAsyncLib() { registerStdModule("async", sqasync::register_future_class); }
void SqModules::registerIoStreamLib() { registerStdModule("iostream", register_iostream); }

void SqModules::registerIoLib()
{
  // The io module is published only after iostream, and the check lets a host that registered
  // iostream earlier keep it without running the stream libraries again.
  if (!findNativeModule("iostream"))
    registerIoStreamLib();
  registerStdModule("io", sqstd_register_iolib);
}

void SqModules::registerModulesLib()
{
  SQInteger top = sq_gettop(vm);
  Sqglue::Object table = newTable();
  table.Push();

  struct Entry
  {
    const char *name;
    SQFUNCTION func;
    const char *doc;
  };
  static const Entry entries[] = {
    {"get_native_module_names", SqModulesNatives::getNativeModuleNames,
     "Returns an array with a list of names of native modules."},
    {"reset_static_memos", SqModulesNatives::resetStaticMemos, "Reset static memo expressions cache."},
  };
  for (const Entry &e : entries)
  {
    // Each round pushes the name and the userdata; sq_newclosure replaces the userdata by the
    // closure, and sq_newslot takes name and closure, so the table is on top again for the next
    // entry.
    sq_pushstring(vm, e.name, -1);
    *static_cast<SqModules **>(sq_newuserdata(vm, sizeof(SqModules *))) = this;
    sq_setreleasehook(vm, -1, release_nothing);
    sq_newclosure(vm, e.func, 1);
    // Exactly one argument, this, is accepted, so the userdata free value lands at index 2, where
    // manager_of looks for it.
    sq_setparamscheck(vm, 1, nullptr);
    sq_setnativeclosurename(vm, -1, e.name);
    sq_setnativeclosuredocstring(vm, -1, e.doc);
    sq_newslot(vm, -3, false);
  }
  sq_settop(vm, top);

  HSQOBJECT self;
  sq_pushuserpointer(vm, this);
  sq_getstackobj(vm, -1, &self);
  sq_pop(vm, 1);
  // Two parameters put the manager at index 3 for the native. It counts as impure because a call
  // changes the manager's callback list.
  bind_native_function(table, "on_module_unload", sqmodules_on_module_unload, 2, ".c", ON_MODULE_UNLOAD_DOC, 1, &self,
                       true);
  addNativeModule("modules", table, MODULES_LIB_DOC);
}

SQInteger SqModulesNatives::getNativeModuleNames(SQVM *v)
{
  SqModules *self = manager_of(v, 2);
  if (!self)
    return sq_throwerror(v, "No module manager");
  self->getNativeModuleNames().Push();
  return 1;
}

SQInteger SqModulesNatives::resetStaticMemos(SQVM *v)
{
  SqModules *self = manager_of(v, 2);
  if (!self)
    return sq_throwerror(v, "No module manager");
  self->resetStaticMemos();
  return 0;
}

void bind_native_function(const Sqglue::Object &table, const char *name, SQFUNCTION func, SQInteger nparams,
                          const char *typemask, const char *doc, SQInteger nfreevars, const HSQOBJECT *freevars,
                          bool impure)
{
  SQVM *vm = table.GetVM();
  table.Push();
  sq_pushstring(vm, name, -1);
  // sq_newclosure takes the topmost value as free variable 0.
  for (SQInteger i = nfreevars - 1; i >= 0; i--)
    sq_pushobject(vm, freevars[i]);
  // The free values follow the parameters on the native's stack: with nparams 2 and two free
  // values, freevars[0] is at index 3 and freevars[1] at index 4.
  sq_newclosure(vm, func, SQUnsignedInteger(nfreevars));
  sq_setparamscheck(vm, nparams, typemask);
  sq_setnativeclosurename(vm, -1, name);
  if (!impure)
    sq_markpure(vm, -1);
  if (doc)
    sq_setnativeclosuredocstring(vm, -1, doc);
  sq_newslot(vm, -3, false);
  sq_pop(vm, 1);
}
