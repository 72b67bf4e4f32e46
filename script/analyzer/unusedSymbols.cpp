// The report made when the checker leaves a scope: names declared there
// that nothing read, and underscore-marked names that were read after all.
#include "nodeKinds.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/compiler/diagnostics.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

struct DeclaredAt
{
  const char *name;
  const SymbolRecord *symbol;
  const Node *node;             // where the report goes; null for imports
  const ImportDeclarator *import;   // imports only
  SQInt32 line;
  SQInt32 column;
};

// The node a symbol is reported at: the declared name when the declaration
// keeps it apart, else the declaration itself.
const Node *declaration_node(const SymbolRecord *symbol)
{
  const auto *node = static_cast<const Node *>(symbol->declarator);
  switch (symbol->kind)
  {
    case SK_FUNCTION:
    {
      const Id *name = as<FunctionExpr>(node)->nameId;
      return name ? static_cast<const Node *>(name) : node;
    }
    case SK_VAR:
    case SK_BINDING:
    case SK_FOREACH:
      if (node->op == TO_VAR && as<VarDecl>(node)->nameId)
        return as<VarDecl>(node)->nameId;
      return node;
    default: return node;
  }
}

} // namespace

void CheckerVisitor::reportUnusedSymbols(const ValueScope *scope)
{
  std::vector<DeclaredAt> entries;
  scope->symbols.materializeAll();
  entries.reserve(scope->symbols.own().size());
  for (const auto &[name, slot] : scope->symbols.own())
  {
    // Names first met as assignment targets have no declaration to point at.
    if (!slot || !slot->symbol->declarator)
      continue;
    const SymbolRecord *symbol = slot->symbol;
    if (symbol->kind == SK_IMPORT)
    {
      const auto *import = static_cast<const ImportDeclarator *>(symbol->declarator);
      entries.push_back({name, symbol, nullptr, import, import->line, import->column});
      continue;
    }
    const Node *node = declaration_node(symbol);
    entries.push_back({name, symbol, node, nullptr, SQInt32(node->lineStart), SQInt32(node->columnStart)});
  }
  std::sort(entries.begin(), entries.end(), [](const DeclaredAt &a, const DeclaredAt &b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  for (const DeclaredAt &e : entries)
  {
    SQInt32 kind = e.symbol->kind;
    if (strcmp(e.name, "this") == 0 || e.name[0] == '@' || kind == SK_ENUM_CONST)
      continue;
    if (e.name[0] == '_')
    {
      if ((kind == SK_PARAM || kind == SK_FOREACH) && e.symbol->used)
        reportAtNode(kind == SK_PARAM ? static_cast<const Node *>(e.symbol->declarator) : e.node,
                     DI_INVALID_UNDERSCORE, symbolKindName(kind), e.name);
      continue;
    }
    if (e.symbol->used)
      continue;
    if (kind == SK_IMPORT)
    {
      size_t len = strlen(e.import->name);
      reportAtPosition(e.line, e.column, len > size_t(INT32_MAX) ? INT32_MAX : SQInt32(len), DI_IMPORTED_NEVER_USED,
                       e.import->name);
    }
    else
      reportAtNode(e.node, DI_DECLARED_NEVER_USED, symbolKindName(kind), e.name);
  }
}

} // namespace SQCompilation
