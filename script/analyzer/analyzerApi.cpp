// The analyser's public API entries: each forwards to its service.
#include <nuvel/analyzer/globalNames.h>
#include <nuvel/analyzer/trailingSpaces.h>
#include <nuvel/sqanalyzer.h>
#include <nuvel/vm.h>

void sq_checktrailingspaces(SQVM *v, const SQChar *sourcename, const SQChar *text, SQInteger length)
{
  SQCompilation::checkTrailingSpaces(v, sourcename, text, length);
}

void sq_resetanalyzerconfig() { SQCompilation::resetAnalyzerConfig(); }

bool sq_loadanalyzerconfig(const SQChar *path, SQCompilation::AnalyzerConfigErrorFunc on_error)
{
  return SQCompilation::loadAnalyzerConfig(path, on_error);
}

bool sq_applyanalyzerconfig(const SQCompilation::KeyValueFile *config)
{
  // A null config answers false before it is dereferenced, and the lists stay as they were.
  return config && SQCompilation::applyAnalyzerConfig(*config);
}

void sq_checkglobalnames(SQVM *v) { SQCompilation::reportGlobalNameIssues(v); }

void sq_registerglobalnames(const HSQOBJECT *table) { SQCompilation::registerKnownGlobals(table); }

void sq_setanalyzermodulelookup(SQVM *v, SQANALYZERMODULELOOKUP lookup, SQUserPointer user)
{
  v->sharedState->analyzerModuleLookup = lookup;
  // The user pointer is kept only together with a lookup: a null lookup drops it too, so no stale
  // pointer stays behind. Both are stored in the shared state, not in the single VM.
  v->sharedState->analyzerModuleLookupUser = lookup ? user : nullptr;
}
