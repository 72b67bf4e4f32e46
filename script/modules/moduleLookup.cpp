// The static analyser's module lookup: what a require_optional of a name
// would hand back, answered from the registry and the loaded modules alone.
// Loading a module here would run its top-level code (with its side
// effects) in the middle of analysing another file, so a script module
// that has not run yet is only reported as present.
#include "modulesInternal.h"

#include <nuvel/sqanalyzer.h>

SQInteger SqModules::lookupForAnalyzer(SQVM *, SQUserPointer user, const SQChar *module_name,
                                       const SQChar *requesting_source, HSQOBJECT *exports)
{
  auto *self = static_cast<SqModules *>(user);
  if (!self || !module_name || !exports)
    return SQ_ANALYZER_MODULE_MISSING;
  return self->lookupModule(module_name, requesting_source, *exports);
}

SQInteger SqModules::lookupModule(const char *module_name, const char *requesting_source, HSQOBJECT &exports)
{
  const Sqglue::Object *native = nullptr;
  switch (routeRequire(module_name, native))
  {
  case RequireRoute::NativeList:
    lookupAnswer = getNativeModuleNames();
    exports = lookupAnswer.GetObject();
    return SQ_ANALYZER_MODULE_FOUND;
  case RequireRoute::Native:
    exports = native->GetObject();
    return SQ_ANALYZER_MODULE_FOUND;
  case RequireRoute::Forbidden: // require_optional throws
  case RequireRoute::NotFound:  // require_optional answers null
    return SQ_ANALYZER_MODULE_MISSING;
  case RequireRoute::Script:
    break;
  }

  std::string resolved;
  const char *requiring = requesting_source && *requesting_source ? requesting_source : nullptr;
  fileAccess->resolveFileName(module_name, requiring, resolved);
  if (resolved.empty())
    return SQ_ANALYZER_MODULE_MISSING;
  if (const Module *m = findModule(resolved.c_str()))
  {
    // Null exports (a body returning nothing) count as missing to the analyser.
    exports = m->exports.GetObject();
    return SQ_ANALYZER_MODULE_FOUND;
  }
  // A module still running its top-level code (one that required the
  // analysed file) has no exports yet; it exists, so nothing is missing.
  for (const std::string &s : runningScripts)
    if (s == resolved)
      return SQ_ANALYZER_MODULE_NOT_LOADED;
  // The file is read, never compiled or run: present means "not loaded".
  // Nothing loads during the run, so the answer holds until it ends.
  auto cached = fileAnswers.find(resolved);
  if (cached != fileAnswers.end())
    return cached->second;
  std::vector<char> text;
  std::string err;
  SQInteger answer = fileAccess->readFile(resolved, module_name, text, err) ? SQ_ANALYZER_MODULE_NOT_LOADED
                                                                            : SQ_ANALYZER_MODULE_MISSING;
  fileAnswers.emplace(std::move(resolved), answer);
  return answer;
}
