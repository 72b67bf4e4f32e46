// The checker's declaration slots: each declared name enters the current
// scope with what is known of its value, and import lists are checked for
// repeated fields and for modules imported both ways.
#include "nodeKinds.h"
#include "slotGuards.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/globalNames.h>
#include <nuvel/compiler/diagnostics.h>

#include <climits>
#include <cstring>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

SQInt32 name_width(const char *name)
{
  size_t len = strlen(name);
  // Longer names are clamped, since the plain cast could yield a negative width.
  return len > size_t(INT32_MAX) ? INT32_MAX : SQInt32(len);
}

} // namespace

void CheckerVisitor::visitVarDecl(VarDecl *decl)
{
  // The new name enters the scope only at the end, so in a declaration like x = x the lookups of
  // the initializer below find an enclosing x and not the one being declared.
  Visitor::visitVarDecl(decl);
  SymbolRecord *symbol = newSymbol(decl->isAssignable ? SK_VAR : SK_BINDING, decl);
  Expr *init = strip_wrappers(decl->initializer);
  // `function f() {}` declares f through its function: the function's own
  // name counts as read from its declaration.
  if (init && init->op == TO_FUNCTION && as<FunctionExpr>(init)->name &&
      strcmp(as<FunctionExpr>(init)->name, decl->name) == 0)
    symbol->used = 1;
  ValueSlot *slot = newSlot(symbol);
  ValueSlot *source = init ? findValueSlot(init) : nullptr;
  if (source)
    slot->knownValue = source->knownValue;
  SQInt32 step = 0;
  Expr *value = resolveValue(decl->initializer, step);
  // The initializer of a destructured member is only its default, so the value stays unknown here;
  // visitDestructuringDecl fills it in later if the container is known. A null default still marks
  // the member as possibly null.
  if (decl->isDestructured)
  {
    slot->state = VS_UNKNOWN;
    slot->expression = nullptr;
    if (is_null_literal(value))
      slot->flags |= VF_MAY_BE_NULL;
  }
  else
  {
    slot->state = VS_INITIALIZED;
    // A declaration without a value holds null, so the shared null literal stands in for the
    // missing expression and the null flag is set.
    slot->expression = value ? value : &nullLiteral;
    if (!value || is_null_literal(value))
      slot->flags |= VF_MAY_BE_NULL;
  }
  if (init && init->op == TO_ID && source)
  {
    // The source's flags replace those set above instead of being added: for b = a, whether b may
    // be null is whatever holds for a. The step of a's last assignment is kept with the alias.
    slot->flags = source->flags;
    slot->aliasOf = source;
    source->aliased = 1;
    slot->aliasStep = source->assignedAtStep;
  }
  enterSlot(currentScope, decl->name, slot);
  // Only a destructuring's members are looked up again (by their pattern).
  if (decl->isDestructured)
  {
    // applyMemberDefault and visitDestructuringDecl find the slot again through this map, keyed by
    // the declaration node.
    declarationSlots[decl] = slot;
    markSlotShared(slot);
  }
}

void CheckerVisitor::visitParamDecl(ParamDecl *decl)
{
  Visitor::visitParamDecl(decl);
  SymbolRecord *symbol = newSymbol(SK_PARAM, decl);
  // The variable-argument parameter is implicit: nobody has to read it.
  symbol->used = decl->isVararg ? 1 : 0;
  ValueSlot *slot = newSlot(symbol);
  slot->state = VS_UNKNOWN;
  if (is_null_literal(strip_wrappers(decl->defaultValue())))
    slot->flags |= VF_MAY_BE_NULL;
  enterSlot(currentScope, decl->name, slot);
  // A muted pass would append the names a second time and shift the positions of those that
  // follow.
  if (muted || !currentFunction)
    return;
  // Compared later by the parameter-position check: ASCII lower case,
  // underscores removed, whatever the locale.
  std::string normalised;
  // For example, _Foo_Bar becomes foobar. A name made of underscores alone still adds an empty
  // entry, so the index in the list stays the parameter's position.
  for (const char *c = decl->name; *c; c++)
    if (*c != '_')
      normalised += (*c >= 'A' && *c <= 'Z') ? char(*c - 'A' + 'a') : *c;
  // The list keeps a pointer, so the text must be copied out of the local string into the arena.
  currentFunction->parameterNames.push_back(arena->copyString(normalised.c_str(), normalised.size()));
}

void CheckerVisitor::visitConstDecl(ConstDecl *decl)
{
  // A muted loop pass would register the name a second time.
  if (decl->isGlobal && !muted)
    declareGlobalName(context, decl->name, decl);
  SymbolRecord *symbol = newSymbol(SK_CONST, decl);
  // A global constant counts as read from the start, since its uses may lie outside the scope it
  // is declared in.
  symbol->used = decl->isGlobal ? 1 : 0;
  ValueSlot *slot = newSlot(symbol);
  slot->state = VS_INITIALIZED;
  slot->expression = decl->value;
  // Unlike in visitVarDecl, the name is entered before the children are visited.
  enterSlot(currentScope, decl->name, slot);
  Visitor::visitConstDecl(decl);
}

void CheckerVisitor::visitEnumDecl(EnumDecl *decl)
{
  if (decl->isGlobal && !muted)
    declareGlobalName(context, decl->name, decl);
  SymbolRecord *symbol = newSymbol(SK_ENUM, decl);
  symbol->used = decl->isGlobal ? 1 : 0;
  ValueSlot *slot = newSlot(symbol);
  slot->state = VS_DECLARED;
  enterSlot(currentScope, decl->name, slot);
  PushedNode pushed(nodeStack, decl);
  for (EnumConst &member : decl->constants)
  {
    // Members are entered flat in the same scope as the enum, under a joined key: member Red of
    // Color is found as Color.Red.
    std::string key = std::string(decl->name) + "." + member.name;
    SymbolRecord *memberSymbol = newSymbol(SK_ENUM_CONST, &member);
    memberSymbol->used = decl->isGlobal ? 1 : 0;
    ValueSlot *memberSlot = newSlot(memberSymbol);
    memberSlot->state = VS_INITIALIZED;
    memberSlot->expression = member.value;
    // The key string dies with each iteration, so the slot is entered under an arena copy.
    enterSlot(currentScope, arena->copyString(key.c_str(), key.size()), memberSlot);
    if (member.value)
      member.value->visit(this);
  }
}

void CheckerVisitor::declareImport(SQInt32 line, SQInt32 column, const char *name)
{
  // The lookup must come before enterSlot below, which puts a slot of the same name into the
  // current scope.
  ValueSlot *bound = lookupSlot(name);
  auto *record = arena->make<ImportDeclarator>(ImportDeclarator{line, column, name});
  ValueSlot *slot = newSlot(newSymbol(SK_IMPORT, record));
  slot->state = VS_INITIALIZED;
  if (bound && bound->knownValue)
  {
    const SQObject &value = bound->knownValue->value;
    // The value of the existing binding is taken over, but recorded at the position of the import.
    // If no value is known, the slot is still initialized, just without one.
    slot->knownValue = makeConstantValue(value, line, column, name_width(name));
    if (value.tag == OT_NULL)
      slot->flags |= VF_MAY_BE_NULL;
  }
  enterSlot(currentScope, name, slot);
}

void CheckerVisitor::visitImportStmt(ImportStmt *import)
{
  // An import without a list binds one name, the alias if there is one, and skips the checks on
  // fields.
  if (import->names.empty())
  {
    const char *name = import->moduleAlias ? import->moduleAlias : import->moduleName;
    if (name)
      declareImport(import->lineStart, import->moduleAlias ? import->moduleAliasColumn : import->moduleNameColumn,
                    name);
    visitNode(import);
    return;
  }
  const ImportedName *firstWildcard = nullptr;
  const ImportedName *firstNamed = nullptr;
  for (const ImportedName &entry : import->names)
  {
    if (strcmp(entry.name, "*") == 0)
    {
      if (!firstWildcard)
        firstWildcard = &entry;
      continue;
    }
    if (!firstNamed)
      firstNamed = &entry;
    // The set belongs to the checker and not to this statement, so a field repeated in a later
    // import is reported too. The field's own name is compared, not its alias.
    if (!importedFieldNames.insert(entry.name).second)
      reportAtPosition(entry.line, entry.column, name_width(entry.name), DI_DUPLICATE_IMPORT, entry.name);
  }
  const char *module = import->moduleName ? import->moduleName : "";
  // Both answers are taken before this statement adds its module to the sets, so they speak of
  // earlier imports only.
  bool wildcardBefore = wildcardModules.count(module) != 0;
  bool namedBefore = namedModules.count(module) != 0;
  if (firstNamed)
  {
    // The mix may lie within one statement or across two. A list holding a and * is reported at a,
    // as is a alone after an earlier * from the same module.
    if (wildcardBefore || firstWildcard)
      reportAtPosition(firstNamed->line, firstNamed->column, name_width(firstNamed->name),
                       DI_WILDCARD_AND_NAMED_IMPORT, module);
    if (firstWildcard)
      wildcardModules.insert(module);
    namedModules.insert(module);
  }
  else if (firstWildcard)
  {
    // If a was imported from the module before and * follows in a later statement, namedBefore is
    // true and the star is reported, with its width of 1.
    if (wildcardBefore || namedBefore)
      reportAtPosition(firstWildcard->line, firstWildcard->column, 1, DI_WILDCARD_AND_NAMED_IMPORT, module);
    wildcardModules.insert(module);
  }
  // A wildcard declares no name here; the other entries are bound under their alias where they
  // have one.
  for (const ImportedName &entry : import->names)
    if (strcmp(entry.name, "*") != 0)
      declareImport(entry.line, entry.column, entry.alias ? entry.alias : entry.name);
  visitNode(import);
}

} // namespace SQCompilation
