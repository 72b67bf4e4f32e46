// Imports at the head of a script: each names a native or script module
// whose exports (or some of their fields) become compile-time bindings of
// the importing file.
#include "modulesInternal.h"

#include <nuvel/compiler/compileDriver.h>

#include <cstring>

struct SqModules::ImportContext
{
  const char *file; // the importing file's resolved name
  const Sqglue::Object &bindings;
};

namespace
{
// The text of a key for the duplicate report.
std::string key_text(SQVM *vm, const HSQOBJECT &key)
{
  SQInteger top = sq_gettop(vm);
  std::string out;
  const SQChar *s = nullptr;
  sq_pushobject(vm, key);
  if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s)
    out = s;
  sq_settop(vm, top);
  return out;
}

// Adds key = value to the bindings. A key already bound must keep the same
// value (the same object imported twice is fine, two values under one name
// are not).
bool bind_name(SQVM *vm, const HSQOBJECT &bindings, const HSQOBJECT &key, const HSQOBJECT &value, std::string &err)
{
  SQInteger top = sq_gettop(vm);
  HSQOBJECT existing;
  bool present = SQ_SUCCEEDED(sq_obj_get(vm, &bindings, &key, &existing, SQ_GET_RAW | SQ_GET_NO_TYPE_METHODS));
  bool ok = true;
  if (!present)
    ok = SQ_SUCCEEDED(sq_obj_newslot(vm, &bindings, &key, &value, false));
  else if ((existing.tag != OT_NULL || value.tag != OT_NULL) && !sq_obj_is_equal(vm, &existing, &value))
    ok = false;
  sq_settop(vm, top);
  if (!ok)
    err = sqmodules_format("Duplicate field '%s' in imported bindings", key_text(vm, key).c_str());
  return ok;
}

HSQOBJECT string_object(SQVM *vm, const char *text)
{
  HSQOBJECT o;
  sq_pushstring(vm, text, -1);
  sq_getstackobj(vm, -1, &o);
  return o; // stays on the stack, which keeps it alive
}
} // namespace

bool SqModules::processImports(const std::string &importing, const Sqglue::Object &bindings, SQInteger count,
                               const SQCompilation::ImportRecord *records, std::string &err)
{
  if (count <= 0 || !records)
    return true;
  // Relative names resolve against the importing file, and importing it
  // again is caught as a circular require.
  runningScripts.push_back(importing);
  ImportContext ctx{importing.c_str(), bindings};
  bool ok = true;
  for (SQInteger i = 0; ok && i < count; i++)
    ok = importOne(ctx, records[i], err);
  runningScripts.pop_back();
  return ok;
}

bool SqModules::importOne(const ImportContext &ctx, const SQCompilation::ImportRecord &rec, std::string &err)
{
  const char *module = rec.moduleName ? rec.moduleName : "";
  if (moduleFilter && !moduleFilter(this, module))
  {
    err = sqmodules_format("%s:%d:%d: Module '%s' is forbidden", ctx.file, int(rec.line), int(rec.column), module);
    return false;
  }

  Sqglue::Object exports;
  if (const Sqglue::Object *native = findNativeModule(module))
    exports = *native;
  else
  {
    std::string require_err;
    if (!requireModule(module, true, nullptr, exports, require_err))
    {
      err = sqmodules_format("Import error at %s:%d:%d: %s", ctx.file, int(rec.line), int(rec.column),
                             require_err.c_str());
      return false;
    }
  }

  const HSQOBJECT &target = ctx.bindings.GetObject();
  SQInteger top = sq_gettop(vm);
  std::string bind_err;
  if (rec.nameCount <= 0)
  {
    HSQOBJECT key = string_object(vm, rec.moduleAlias ? rec.moduleAlias : module);
    bool ok = bind_name(vm, target, key, exports.GetObject(), bind_err);
    sq_settop(vm, top);
    if (!ok)
      err = sqmodules_format("%s:%d:%d: %s", ctx.file, int(rec.line), int(rec.aliasColumn), bind_err.c_str());
    return ok;
  }

  if (exports.GetType() != OT_TABLE && exports.GetType() != OT_CLASS)
  {
    err = sqmodules_format("%s:%d:%d: module '%s' export is not a table or class", ctx.file, int(rec.line),
                           int(rec.column), module);
    return false;
  }

  bool ok = true;
  for (SQInt32 i = 0; ok && i < rec.nameCount; i++)
  {
    const SQCompilation::ImportedName &slot = rec.names[i];
    if (strcmp(slot.name, "*") == 0)
    {
      exports.Push();
      sq_pushnull(vm);
      while (ok && SQ_SUCCEEDED(sq_next(vm, -2)))
      {
        HSQOBJECT key, value;
        sq_getstackobj(vm, -2, &key);
        sq_getstackobj(vm, -1, &value);
        ok = bind_name(vm, target, key, value, bind_err);
        sq_pop(vm, 2);
      }
      if (!ok)
        err = sqmodules_format("%s:%d: %s", ctx.file, int(rec.line), bind_err.c_str());
    }
    else
    {
      HSQOBJECT field = string_object(vm, slot.name), value;
      if (SQ_FAILED(sq_obj_get(vm, &exports.GetObject(), &field, &value, SQ_GET_NO_TYPE_METHODS)))
      {
        err = sqmodules_format("%s:%d:%d no field '%s' in module '%s' exports", ctx.file, int(slot.line),
                               int(slot.column), slot.name, module);
        ok = false;
      }
      else if (!bind_name(vm, target, string_object(vm, slot.alias ? slot.alias : slot.name), value, bind_err))
      {
        err = sqmodules_format("%s:%d:%d: %s", ctx.file, int(slot.line), int(slot.column), bind_err.c_str());
        ok = false;
      }
    }
    sq_settop(vm, top);
  }
  return ok;
}
