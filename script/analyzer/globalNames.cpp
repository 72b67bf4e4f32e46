// The cross-file registry of global names and its report.
#include <nuvel/analyzer/globalNames.h>
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/compileContext.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace SQCompilation
{

namespace
{

// Sorted by name, so the report's order does not depend on hashing.
using NameRecords = std::map<std::string, std::vector<GlobalNameRecord>>;

// One registry serves the whole process. Records gathered while each file is analyzed stay here
// after that file's compile context is gone, so a read in one file can be matched with a
// declaration in another.
struct GlobalNameRegistry
{
  std::unordered_set<std::string> knownGlobals;
  std::set<std::string> sourceFileNames; // the records point into it
  NameRecords declaredGlobals;
  NameRecords usedGlobals;
};

GlobalNameRegistry &registry()
{
  static GlobalNameRegistry r;
  return r;
}

const char *intern_file_name(const char *name)
{
  // A std::set stores equal names once and does not move its strings on later inserts. Equal file
  // names therefore give the same pointer, and that pointer stays valid as more files are added. A
  // null name is stored as an empty one.
  return registry().sourceFileNames.insert(name ? name : "").first->c_str();
}

void drop_records_of(NameRecords &records, const char *file_name)
{
  for (auto it = records.begin(); it != records.end();)
  {
    // Comparing pointers is enough here, because both sides come from intern_file_name. A name
    // that did not pass through it would match nothing.
    std::erase_if(it->second, [&](const GlobalNameRecord &r) { return r.fileName == file_name; });
    // A name no file declares any longer is not declared.
    it = it->second.empty() ? records.erase(it) : std::next(it);
  }
}

void record_global_name(NameRecords &records, SQInt32 diagnostic_id, CompileContext &ctx, const char *name,
                        const Node *node)
{
  if (!name || !node)
    return;
  // Suppression is settled now, while the file's compile context is at hand; the report runs later
  // with just a VM.
  GlobalNameRecord r{intern_file_name(ctx.sourceName), SQInt32(node->lineStart), SQInt32(node->columnStart),
                     ctx.isDiagnosticSuppressed(diagnostic_id, node->lineStart)};
  records[name].push_back(r);
}

void report_records(SQVM *vm, SQCOMPILERERROR handler, SQInt32 diagnostic_id, const std::string &name,
                    const std::vector<GlobalNameRecord> &records)
{
  for (const GlobalNameRecord &r : records)
  {
    if (r.suppressed)
      continue;
    std::string message;
    formatDiagnostic(diagnostic_id, &message, name.c_str());
    handler(vm, message.c_str(), r.fileName, r.line, r.column, "\n");
  }
}

std::vector<GlobalNameRecord> records_of(const NameRecords &records, const std::string &name)
{
  auto it = records.find(name);
  return it == records.end() ? std::vector<GlobalNameRecord>() : it->second;
}

} // namespace

void registerKnownGlobals(const SQObject *value)
{
  if (!value || value->tag != OT_TABLE)
    return;
  const SQTable *table = value->val.pTable;
  for (SQUnsignedInteger32 i = 0; i < table->NodeCount(); i++)
  {
    const SQTable::Node &n = table->nodes[i];
    if (!n.Empty() && n.key.tag == OT_STRING)
      registry().knownGlobals.emplace(n.key.val.pString->Chars(), size_t(n.key.val.pString->len));
  }
}

// Call this before a file's names are recorded again. Without it, a second analysis of the same
// file would add a second record for each global it declares, and the report would take the pair
// for a redefinition.
void beginGlobalNamesOfFile(const char *source_name)
{
  const char *file_name = intern_file_name(source_name);
  drop_records_of(registry().declaredGlobals, file_name);
  drop_records_of(registry().usedGlobals, file_name);
}

void declareGlobalName(CompileContext &ctx, const char *name, const Node *node)
{
  record_global_name(registry().declaredGlobals, DI_GLOBAL_ID_REDEF, ctx, name, node);
}

void useGlobalName(CompileContext &ctx, const char *name, const Node *node)
{
  record_global_name(registry().usedGlobals, DI_UNDEFINED_GLOBAL, ctx, name, node);
}

// Reports from the records without using them up, so a second call repeats the messages. Without a
// VM or an error handler nothing is reported.
void reportGlobalNameIssues(SQVM *vm)
{
  SQCOMPILERERROR handler = vm ? vm->sharedState->compilerErrorHandler : nullptr;
  if (!handler)
    return;
  const GlobalNameRegistry &r = registry();
  // A suppressed declaration still counts towards the two: with one of two declarations
  // suppressed, the other is reported alone.
  for (const auto &[name, records] : r.declaredGlobals)
    if (records.size() >= 2)
      report_records(vm, handler, DI_GLOBAL_ID_REDEF, name, records);
  for (const auto &[name, records] : r.usedGlobals)
    if (!r.knownGlobals.count(name) && !r.declaredGlobals.count(name))
      report_records(vm, handler, DI_UNDEFINED_GLOBAL, name, records);
}

// Returns a copy, so the caller's list does not change when a file is analyzed again or the
// registry is reset.
std::vector<GlobalNameRecord> declaredGlobalRecords(const std::string &name)
{
  return records_of(registry().declaredGlobals, name);
}

std::vector<GlobalNameRecord> usedGlobalRecords(const std::string &name)
{
  return records_of(registry().usedGlobals, name);
}

void resetGlobalNameRegistry()
{
  GlobalNameRegistry &r = registry();
  r.knownGlobals.clear();
  r.declaredGlobals.clear();
  r.usedGlobals.clear();
  // The file names stay: records handed out before may still point at them.
}

} // namespace SQCompilation
