#pragma once
// The static analyser's part of the public API: its process-wide name-list
// configuration, the known global names with the cross-file global-name
// report, and the trailing-whitespace scan.
#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/object.h>
#include <nuvel/sharedState.h>

// Reports w277 (space-at-eol) for each space or tab right before a line end
// of the text, through the VM's compiler outlets.
void sq_checktrailingspaces(SQVM *v, const SQChar *sourcename, const SQChar *text, SQInteger length);

// The analyser's name lists back to their defaults (process-wide).
void sq_resetanalyzerconfig();
// Reads a configuration file and applies it only when all of it loaded;
// on_error (may be null) gets every error text.
bool sq_loadanalyzerconfig(const SQChar *path, SQCompilation::AnalyzerConfigErrorFunc on_error = nullptr);
// Applies a configuration already read; false for null or an invalid
// "report_missing_modules" value.
bool sq_applyanalyzerconfig(const SQCompilation::KeyValueFile *config);

// The cross-file report of redefined (w307) and undefined (w295) global
// names of every file analysed so far, through the VM's compiler error
// handler.
void sq_checkglobalnames(SQVM *v);
// Every string key of the table counts as a known global name from now on;
// other values are ignored.
void sq_registerglobalnames(const HSQOBJECT *table);

// What a module lookup answers: found with its exports (a native module or
// one whose code already ran), present but never run, or missing.
enum SQAnalyzerModuleStatus : SQInteger
{
  SQ_ANALYZER_MODULE_FOUND = 0,
  SQ_ANALYZER_MODULE_NOT_LOADED = 1,
  SQ_ANALYZER_MODULE_MISSING = 2,
};
// Installs (null: removes) the lookup through which the analyser learns what
// a required module exports; without one, required modules stay unknown.
void sq_setanalyzermodulelookup(SQVM *v, SQANALYZERMODULELOOKUP lookup, SQUserPointer user);
