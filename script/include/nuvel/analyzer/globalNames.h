#pragma once
// The analyser's process-wide registry of global names: names known from
// bindings and hosts, and the root-table names each analysed file declares
// and uses, so one report after all files can tell globals declared in two
// places (w307) and globals used but defined nowhere (w295). Shared by every
// VM of the process and unlocked: runs and reports stay on one thread.
#include <nuvel/object.h>

#include <string>
#include <vector>

namespace SQCompilation
{

class CompileContext;
struct Node;

struct GlobalNameRecord
{
  const char *fileName; // interned; "" for a file without a name
  SQInt32 line;
  SQInt32 column;
  bool suppressed; // its diagnostic was off for this file and line when recorded
};

// Adds the text of every string key of a table to the known globals; any
// other value (or null) adds nothing.
void registerKnownGlobals(const SQObject *value);

// The start of a file's run: drops the declarations and uses recorded for
// that source name by earlier runs, so analysing a file again (a reload, a
// second VM) does not count its globals twice.
void beginGlobalNamesOfFile(const char *source_name);

// A declaration of a global (a root-table new slot, a global const or enum)
// or a read of a root-table field at node, in the context's file. Whether the
// record is suppressed is decided now, by the context's switches and
// comments (w307 for declarations, w295 for uses).
void declareGlobalName(CompileContext &ctx, const char *name, const Node *node);
void useGlobalName(CompileContext &ctx, const char *name, const Node *node);

// Through the VM's compiler error handler (nothing without one): every
// unsuppressed declaration of a name declared two or more times (w307),
// then every unsuppressed use of a name neither known nor declared (w295);
// names in sorted order, records in the order they were made. The registry
// stays as it is, so a second report repeats the findings.
void reportGlobalNameIssues(SQVM *vm);

// What has been recorded for a name (empty when nothing).
std::vector<GlobalNameRecord> declaredGlobalRecords(const std::string &name);
std::vector<GlobalNameRecord> usedGlobalRecords(const std::string &name);

// Forgets everything, known names included (a host starting over; tests).
void resetGlobalNameRegistry();

} // namespace SQCompilation
