// Loading script modules: resolution, the circular-require check, the cache,
// compilation through the driver's tree entries, the run of the top-level
// code; load generations and the manager's lifetime.
#include "modulesInternal.h"

#include <nuvel/baseLib.h>
#include <nuvel/sqanalyzer.h>
#include <nuvel/sqcompiler.h>

#include <cstdarg>
#include <cstdio>

std::string sqmodules_format(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  // The first pass only measures. For a result of "abc" n is 3, without the closing zero, so the
  // buffer grows to 4 for the second pass and is cut back to 3. An empty result or a format error
  // gives an empty string.
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0)
  {
    out.resize(size_t(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

SqModules::SqModules(SQVM *vm_, ISqModulesFileAccess *file_access) : vm(vm_), fileAccess(file_access)
{
  sq_enablesyntaxwarnings(false);
  registerTypesLib();
  registerModulesLib();
}

SqModules::~SqModules()
{
  // The modules move to the previous list so that their objects stay alive while the unload
  // callbacks run. File access and native modules are still in place then, as a callback may call
  // require. The VM must outlive the manager, because the callbacks use it.
  prevModules = std::move(modules);
  modules.clear();
  onModulesUnload(true);
  prevModules.clear();
  if (fileAccess)
    fileAccess->destroy();
  runningClosures.clear();
  runningScripts.clear();
  unloadCallbacks.clear();
  lookupAnswer.Release();
  nativeModules.clear();
}

Sqglue::Object SqModules::newTable()
{
  sq_newtable(vm);
  Sqglue::Object t = Sqglue::Object::FromStack(vm, -1);
  sq_pop(vm, 1);
  return t;
}

Sqglue::Object SqModules::newArray()
{
  sq_newarray(vm, 0);
  Sqglue::Object a = Sqglue::Object::FromStack(vm, -1);
  sq_pop(vm, 1);
  return a;
}

const SqModules::Module *SqModules::findModule(const char *resolved_name) const
{
  if (!resolved_name)
    return nullptr;
  // The compare is on the exact resolved name. The result points into the modules vector, so it
  // must not be kept across a load, which may append to it.
  for (const Module &m : modules)
    if (m.fn == resolved_name)
      return &m;
  return nullptr;
}

void SqModules::getLoadedModules(std::vector<std::string> &out) const
{
  out.clear();
  for (const Module &m : modules)
    out.push_back(m.fn);
}

void SqModules::resetStaticMemos()
{
  // onModulesUnload calls this after the modules have moved to the previous list, so both lists
  // are walked. A closure still running its top-level code is in neither and is reached through
  // runningClosures.
  for (const std::vector<Module> *list : {&modules, &prevModules})
    for (const Module &m : *list)
      sq_resetstaticmemos(vm, m.moduleClosure.GetObject());
  for (const Sqglue::Object &c : runningClosures)
    sq_resetstaticmemos(vm, c.GetObject());
}

void SqModules::registerBaseLib(const HSQOBJECT &table)
{
  sq_pushobject(vm, table);
  sq_registerbaselib(vm);
  sq_pop(vm, 1);
}

bool SqModules::checkNotRunning(const std::string &requested, const std::string &resolved, std::string &err) const
{
  bool running = false;
  for (const std::string &s : runningScripts)
    running = running || s == resolved;
  if (!running)
    return true;
  err = sqmodules_format("Required script %s (%s) is currently being executed, possible circular require() call.\n"
                         "require() stack:",
                         requested.c_str(), resolved.c_str());
  for (const std::string &s : runningScripts)
    err += sqmodules_format("\n * %s", s.c_str());
  return false;
}

bool SqModules::requireModule(const char *requested_name, bool must_exist, const char *module_name,
                              Sqglue::Object &exports, std::string &out_err_msg)
{
  return loadModule(requested_name ? std::string_view(requested_name) : std::string_view(), must_exist, module_name,
                    exports, out_err_msg);
}

bool SqModules::loadModule(std::string_view requested_view, bool must_exist, const char *module_name,
                           Sqglue::Object &exports, std::string &err)
{
  err.clear();
  exports = Sqglue::Object(vm);
  std::string requested(requested_view);
  std::string resolved;
  fileAccess->resolveFileName(requested_view, runningScripts.empty() ? nullptr : runningScripts.back().c_str(),
                              resolved);

  // Must come before the cache lookup and the read: a running module is not in modules yet, so a
  // circular require would otherwise load it again and again.
  if (!checkNotRunning(requested, resolved, err))
    return false;
  // Checked ahead of the cache, so a forbidden name fails even when its file is already loaded.
  if (moduleFilter && !moduleFilter(this, requested.c_str()))
  {
    err = sqmodules_format("Module '%s' is forbidden", requested.c_str());
    return false;
  }
  if (const Module *m = findModule(resolved.c_str()))
  {
    exports = m->exports;
    return true;
  }

  std::vector<char> text;
  if (!fileAccess->readFile(resolved, requested_view, text, err))
  {
    // Only a failed read is excused: with must_exist false the call succeeds with null exports,
    // while compile and run errors below still fail.
    if (must_exist)
      return false;
    err.clear();
    return true;
  }

  std::string name = module_name ? std::string(module_name) : resolved;
  Sqglue::Object state;
  // During a reload the module takes over the state table of its predecessor with the same
  // resolved name, so persist finds the old values instead of calling the initializer. Otherwise
  // it starts with an empty table.
  for (const Module &m : prevModules)
    if (m.fn == resolved)
      state = m.stateStorage;
  if (state.IsNull())
    state = newTable();
  Sqglue::Object refs = newArray();
  Sqglue::Object bindings = makeBindings(state, refs, name, resolved);

  // The buffer ends with one zero byte that its size counts.
  const char *src = text.data();
  size_t size = text.size();
  // A UTF-8 byte order mark is skipped. With the mark, one letter and the closing zero, size goes
  // from 5 to 2.
  if (size >= 3 && (unsigned char)src[0] == 0xEF && (unsigned char)src[1] == 0xBB && (unsigned char)src[2] == 0xBF)
  {
    src += 3;
    size -= 3;
  }
  bool analyse = compilationOptions.doStaticAnalysis;
  if (analyse)
    sq_checktrailingspaces(vm, resolved.c_str(), src, SQInteger(size));

  SQCompilation::AstHandle *ast = nullptr;
  Sqglue::Object closure;
  if (!compileModule(src, size, resolved, requested, bindings, analyse, ast, closure, err))
    return false;

  runningScripts.push_back(resolved);
  SQInteger top = sq_gettop(vm);
  closure.Push();
  sq_pushnull(vm);
  runningClosures.push_back(closure);
  bool ran = SQ_SUCCEEDED(sq_call(vm, 1, true, true));
  runningClosures.pop_back();
  if (!ran)
  {
    runningScripts.pop_back();
    err = sqmodules_format("Failed to run script %s (%s)", requested.c_str(), resolved.c_str());
    sq_settop(vm, top);
    sq_releaseast(vm, ast);
    return false;
  }
  exports = Sqglue::Object::FromStack(vm, -1);
  sq_settop(vm, top);
  // From here on other requires get these exports from the cache. The record also keeps refs
  // alive, and with it the values given to keepref.
  modules.push_back(Module{resolved, exports, state, refs, closure, name});
  // Analysing after the run lets the lookup answer with the real exports of modules this one has
  // already required.
  if (ast)
    runStaticAnalysis(ast, bindings, src, size);
  runningScripts.pop_back();
  sq_releaseast(vm, ast);
  return true;
}

bool SqModules::compileModule(const char *text, size_t size, const std::string &resolved,
                              const std::string &requested, const Sqglue::Object &bindings, bool keep_ast,
                              SQCompilation::AstHandle *&kept_ast, Sqglue::Object &closure, std::string &err)
{
  std::string compile_err;
  if (onCompileFileCb)
    onCompileFileCb(vm, resolved.c_str());
  bool analyse = compilationOptions.doStaticAnalysis;
  SQBool raise = compilationOptions.raiseError;
  SQCompilation::AstHandle *ast = sq_parsetoast(vm, text, SQInteger(size), resolved.c_str(), analyse, raise);
  bool ok = ast != nullptr;
  if (ok && onAstCb)
    onAstCb(vm, ast, userPointer);
  if (ok)
  {
    SQInteger count = 0;
    SQCompilation::ImportRecord *records = nullptr;
    if (SQ_SUCCEEDED(sq_getimports(vm, ast, &count, &records)))
    {
      // Loads the imported modules and puts their names into bindings. The translation below takes
      // these as constants, so it has to come later.
      ok = processImports(resolved, bindings, count, records, compile_err);
      sq_freeimports(vm, count, records);
    }
  }
  if (ok)
  {
    // The bindings are constants to the compiled code.
    HSQOBJECT handle = bindings.GetObject();
    handle.flags |= SQOBJ_FLAG_IMMUTABLE;
    ok = SQ_SUCCEEDED(sq_translateasttobytecode(vm, ast, &handle, text, SQInteger(size), raise));
  }
  if (ok)
  {
    // A caller that keeps the tree runs the analysis itself; doing it here too would analyse the
    // same tree twice.
    if (!keep_ast && analyse)
      runStaticAnalysis(ast, bindings, text, size);
    HSQOBJECT fn;
    sq_getstackobj(vm, -1, &fn);
    if (onBytecodeCb)
      onBytecodeCb(vm, fn, userPointer);
    closure = Sqglue::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
  }
  // With keep_ast, ownership of the tree passes to the caller on success only, and the caller must
  // then release it.
  if (ok && keep_ast)
    kept_ast = ast;
  else
    sq_releaseast(vm, ast);
  if (!ok)
  {
    err = sqmodules_format("Failed to compile file %s (%s)", requested.c_str(), resolved.c_str());
    // Only processImports fills compile_err, so parse and translation failures give the line above
    // without a detail.
    if (!compile_err.empty())
      err += ": " + compile_err;
  }
  return ok;
}

namespace
{
// Installs a lookup for one analysis and puts back whatever was installed
// before, also when the analysis ends by an exception (a script error in a
// loaded module's _get, a failed allocation).
class ScopedModuleLookup
{
public:
  ScopedModuleLookup(SQVM *vm_, SQANALYZERMODULELOOKUP lookup, SQUserPointer user) : vm(vm_)
  {
    prev = sq_getanalyzermodulelookup(vm, &prevUser);
    sq_setanalyzermodulelookup(vm, lookup, user);
  }
  ~ScopedModuleLookup() { sq_setanalyzermodulelookup(vm, prev, prevUser); }
  ScopedModuleLookup(const ScopedModuleLookup &) = delete;
  ScopedModuleLookup &operator=(const ScopedModuleLookup &) = delete;

private:
  SQVM *vm;
  SQANALYZERMODULELOOKUP prev = nullptr;
  SQUserPointer prevUser = nullptr;
};
} // namespace

// The analyser sees the module's bindings as known names and learns what a
// required module exports through this manager's lookup.
void SqModules::runStaticAnalysis(SQCompilation::AstHandle *ast, const Sqglue::Object &bindings, const char *text,
                                  size_t size)
{
  ScopedModuleLookup lookup(vm, &SqModules::lookupForAnalyzer, this);
  // Files read for an earlier run may have changed since (a run that ended
  // by an exception left its answers behind).
  fileAnswers.clear();
  const HSQOBJECT &handle = bindings.GetObject();
  sq_analyzeast(vm, ast, &handle, text, SQInteger(size));
  // lookupAnswer kept the array of native module names alive while the analyser could still use
  // the handle it was given.
  lookupAnswer.Release();
  fileAnswers.clear();
}

void SqModules::startGeneration()
{
  // With modules emptied, findModule misses and the first require of each file loads it again. The
  // old records stay in prevModules until endGeneration, as the source of persist state.
  prevModules = std::move(modules);
  modules.clear();
  onModulesUnload(false);
}

// A reloaded module still holds the state table it took over; the records of modules not loaded
// again go away here with theirs.
void SqModules::endGeneration() { prevModules.clear(); }

bool SqModules::reloadMainModule(const char *requested_name, bool must_exist, const char *module_name,
                                 Sqglue::Object &exports, std::string &out_err_msg)
{
  startGeneration();
  bool ok = requireModule(requested_name, must_exist, module_name, exports, out_err_msg);
  endGeneration();
  return ok;
}

bool SqModules::reloadAllModules(std::string &full_err_msg)
{
  full_err_msg.clear();
  startGeneration();
  bool ok = true;
  // Modules were recorded as they finished running, so a dependency comes before the module that
  // required it at top level. One already loaded again by an earlier round is found in the cache
  // and not run twice. A failure adds its text and the rest still load.
  for (size_t i = 0; i < prevModules.size(); i++)
  {
    // Copies: a load may run script code, which must not see these move.
    std::string fn = prevModules[i].fn, name = prevModules[i].__name__;
    Sqglue::Object exports;
    std::string err;
    if (!requireModule(fn.c_str(), true, name.c_str(), exports, err))
    {
      ok = false;
      full_err_msg += sqmodules_format("%s: %s\n", fn.c_str(), err.c_str());
    }
  }
  endGeneration();
  return ok;
}
