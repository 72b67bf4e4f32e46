// The expression slots that keep the value knowledge right while the walk
// descends: assignments visit the value before the target and record it,
// the right side of '&&', '||' and '??' and the branches of '?:' are walked
// in narrowed copies, and calls and increments forget what they may change.
#include "expressionChecks.h"
#include "nodeKinds.h"
#include "slotGuards.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/globalNames.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

bool is_compound(SQUnsignedInteger32 op) { return op >= TO_PLUSEQ && op <= TO_MODEQ; }

// The checks of a binary node, in their reporting order. They only read
// what the walk knows and report, so a muted pass (whose reports are
// dropped) skips them; the same holds for the other slots' checks that are
// run only while reporting below.
void check_binary(CheckerVisitor &v, BinExpr *e)
{
  if (v.muted)
    return;
  CheckerVisitor::ReadOnlyChecks readOnly(v);
  checkAndOrParen(v, e);
  checkBitwiseBoolParen(v, e);
  checkNullCoalescingPriority(v, e);
  checkAssignedToItself(v, e);
  checkParamAssignInLambda(v, e);
  checkSameOperands(v, e);
  checkConstantBinary(v, e);
  checkDeclInExpression(v, e);
  checkDivision(v, e);
  checkNullableOperands(v, e);
  checkBitwiseApplyToBool(v, e);
  checkEqualityParens(v, e);
  checkRelativeBoolComparison(v, e);
  checkCopyOfExpression(v, e);
  checkConstInBoolExpr(v, e);
  checkShiftPriority(v, e);
  checkContainerComparison(v, e);
  checkBoolPassedToStrange(v, e);
  checkTypeStrings(v, e);
  checkTypeofStrings(v, e);
  if (e->op == TO_NEWSLOT)
    checkKeyAndFunctionName(v, e->left, e->right);
  checkPlusString(v, e);
  // ::name <- value declares a global (never in a muted loop pass, which
  // would declare it twice).
  if (e->op == TO_NEWSLOT && e->left->op == TO_GETFIELD &&
      static_cast<GetFieldExpr *>(e->left)->receiver->op == TO_ROOT_TABLE_ACCESS)
    declareGlobalName(v.context, static_cast<GetFieldExpr *>(e->left)->fieldName, e);
  checkUselessNullCoalescing(v, e);
  checkCannotBeNull(v, e);
  checkRedundantRangePair(v, e);
  checkRangeCheck(v, e);
  if (e->op == TO_ASSIGN || e->op == TO_NEWSLOT || is_compound(e->op))
    checkMutatingDefault(v, e, e->left);
}

} // namespace

void CheckerVisitor::visitUnExpr(UnExpr *expression)
{
  if (expression->op == TO_DELETE && !muted)
  {
    Expr *operand = expression->argument;
    if (is_access_kind(operand->op))
      checkModifiedContainer(*this, expression, static_cast<AccessExpr *>(operand)->receiver);
    checkMutatingDefault(*this, expression, operand);
  }
  visitNode(expression);
}

void CheckerVisitor::visitBinExpr(BinExpr *expression)
{
  check_binary(*this, expression);
  SQUnsignedInteger32 op = expression->op;
  if (op == TO_ASSIGN || op == TO_NEWSLOT || is_compound(op))
  {
    PushedNode pushed(nodeStack, expression);
    expression->right->visit(this);
    expression->left->visit(this);
  }
  else if (op == TO_NULLC || op == TO_OROR || op == TO_ANDAND)
  {
    PushedNode pushed(nodeStack, expression);
    Restore<ValueScope *> scope(currentScope);
    ValueScope *saved = currentScope;
    expression->left->visit(this);
    ValueScope *copy = copyScopeChain(saved, arena, false);
    if (op == TO_ANDAND)
      narrowByCondition(expression->left, copy, nullptr);
    else
      narrowByCondition(expression->left, nullptr, copy);
    currentScope = copy;
    expression->right->visit(this);
    mergeScopeChains(saved, copy, true);
    releaseScopeChain(copy);
  }
  else
    visitNode(expression);
  if (is_compound(op))
    recordCompoundAssignment(expression);
  else if (op == TO_ASSIGN)
    recordAssignment(expression);
}

void CheckerVisitor::visitTerExpr(TerExpr *expression)
{
  if (!muted)
  {
    checkTernaryPriority(*this, expression);
    checkTernarySameBranches(*this, expression);
    checkConstantTernaryCondition(*this, expression);
    checkRedundantNullTernary(*this, expression);
    checkDuplicateTernaryCondition(*this, expression);
  }
  PushedNode pushed(nodeStack, expression);
  Restore<ValueScope *> scope(currentScope);
  ValueScope *saved = currentScope;
  expression->condition->visit(this);
  ValueScope *whenTrue = copyScopeChain(saved, arena, false);
  ValueScope *whenFalse = copyScopeChain(saved, arena, false);
  narrowByCondition(expression->condition, whenTrue, whenFalse);
  currentScope = whenTrue;
  expression->trueBranch->visit(this);
  currentScope = whenFalse;
  expression->falseBranch->visit(this);
  mergeScopeChains(whenTrue, whenFalse, true);
  moveScopeChain(saved, whenTrue);
  releaseScopeChain(whenFalse);
}

void CheckerVisitor::visitCallExpr(CallExpr *call)
{
  if (muted)
  {
    // Only these two keep what they saw (a module's exports, the persist
    // ids met) for the reporting pass.
    checkRequire(*this, call);
    checkPersistId(*this, call);
  }
  else
  {
    checkLibraryCallForms(*this, call);
    checkRequire(*this, call);
    checkNullableCallee(*this, call);
    checkPersistId(*this, call);
    checkRestrictedCall(*this, call);
    checkFormatArguments(*this, call);
    checkSubstArguments(*this, call);
    checkModifyingCall(*this, call);
    checkCannotBeNullCall(*this, call);
    checkCallbackResult(*this, call);
    checkSameArgs(*this, call);
  }
  Expr *callee = strip_wrappers(call->callee);
  if (callee->op == TO_GETFIELD)
  {
    std::string path;
    ValueSlot *slot = access_path(callee, path) ? lookupSlot(path.c_str()) : nullptr;
    if (slot)
      invalidateByLocalCall(slot);
    else if (path != "::")
      invalidateAllVariables();
  }
  else if (callee->op == TO_ID)
  {
    if (ValueSlot *slot = lookupSlot(as<Id>(callee)->name))
      invalidateByLocalCall(slot);
  }
  else
    invalidateAllVariables();
  applyAssert(call);
  visitNode(call);
  // The arity is checked once the callee and the arguments are visited.
  if (!checkConditionalArity(*this, call))
    checkCallArity(*this, call);
}

void CheckerVisitor::visitLiteralExpr(LiteralExpr *literal)
{
  if (!muted)
    checkForgotSubst(*this, literal);
}

void CheckerVisitor::visitGetFieldExpr(GetFieldExpr *access)
{
  if (!muted)
  {
    checkNullableReceiver(*this, access);
    checkEmptyContainerAccess(*this, access);
  }
  markEnumMemberUse(*this, access);
  recordRootTableRead(*this, access);
  checkUsedFromStatic(*this, access);
  visitNode(access);
  // The receiver's value is known only once it has been visited.
  checkMissingField(*this, access);
}

void CheckerVisitor::visitGetSlotExpr(GetSlotExpr *access)
{
  if (!muted)
  {
    checkBoolIndex(*this, access);
    checkNullableIndex(*this, access);
    checkNullableReceiver(*this, access);
    checkEmptyContainerAccess(*this, access);
  }
  visitNode(access);
}

void CheckerVisitor::visitIncExpr(IncExpr *increment)
{
  if (!muted)
    checkMutatingDefault(*this, increment, increment->argument);
  std::string path;
  if (access_path(strip_wrappers(increment->argument), path))
  {
    if (ValueSlot *slot = lookupSlot(path.c_str()))
    {
      if (currentFunction)
        addModifiedName(currentFunction, arena->copyString(path.c_str(), path.size()), declaringOwner(slot));
      slot->expression = nullptr;
      slot->state = VS_MULTIPLE;
      slot->flags = 0;
    }
  }
  visitNode(increment);
}

void CheckerVisitor::recordAssignment(BinExpr *assignment)
{
  Expr *target = assignment->left;
  if (target->op != TO_ID)
    return;
  const char *name = as<Id>(target)->name;
  ValueSlot *slot = lookupSlot(name);
  if (!slot)
  {
    SymbolRecord *symbol = newSymbol(SK_VAR, nullptr);
    slot = newSlot(symbol);
    enterSlot(currentScope, name, slot);
    if (currentFunction)
      addModifiedName(currentFunction, name, currentScope->owner);
  }
  else if (currentFunction)
    // A call of this function changes the name as well: its callers must
    // forget the value they knew.
    addModifiedName(currentFunction, name, declaringOwner(slot));
  Expr *value = assignment->right;
  ValueSlot *source = findValueSlot(value);
  slot->expression = value;
  slot->state = VS_EXPRESSION;
  slot->knownValue = source ? source->knownValue : nullptr;
  slot->flags = 0;
  slot->assigned = 1;
  slot->lastWriteDepth = currentScope ? currentScope->depth : -1;
  slot->assignedAtStep = currentScope->step;
  if (isPotentiallyNull(value))
    slot->flags |= VF_MAY_BE_NULL;
}

void CheckerVisitor::recordCompoundAssignment(BinExpr *assignment)
{
  std::string path;
  if (!access_path(strip_wrappers(assignment->left), path))
    return;
  ValueSlot *slot = lookupSlot(path.c_str());
  if (!slot)
    return;
  if (currentFunction)
    addModifiedName(currentFunction, arena->copyString(path.c_str(), path.size()), declaringOwner(slot));
  if (slot->symbol->kind == SK_VAR)
  {
    slot->state = VS_UNKNOWN;
    slot->expression = nullptr;
    slot->knownValue = nullptr;
  }
  slot->flags = 0;
  slot->assignedAtStep = currentScope->step;
}

bool CheckerVisitor::recordVariableSet(const SymbolTable &view)
{
  if (!currentFunction || !view.source() || currentFunction->variableSetOf(view.source()))
    return true;
  const VariableSet *set = variableSetOf(*view.source(), arena);
  if (!set || !view.shadowsVariablesAs(set->owner))
    return false;
  addVariableSet(currentFunction, set);
  return true;
}

void CheckerVisitor::invalidateAllVariables()
{
  auto modified = [&](const char *key, const ValueSlot *slot) {
    if (currentFunction)
      addModifiedName(currentFunction, key, declaringOwner(slot));
  };
  for (ValueScope *s = currentScope; s; s = s->parent)
  {
    const SymbolTable &symbols = s->symbols;
    // A function's view of an outer level forgot the variables it reads
    // through already; they are only recorded, in key order with the rest,
    // or all at once as the level's shared set. A branch's view still knows
    // their values: it takes them all first.
    if (!symbols.forgetsInherited())
      symbols.materializeAll();
    std::vector<std::pair<const char *, const ValueSlot *>> inherited;
    if (symbols.forgetsInherited() && !recordVariableSet(symbols))
      symbols.forEachInheritedVariable(
        [&](const char *key, const ValueSlot *slot) { inherited.push_back({key, slot}); });
    // A level's variables this function recorded at an earlier call, none
    // entered, dropped or replaced since: only their values are forgotten.
    bool record = currentFunction != nullptr;
    if (record && !symbols.isView())
    {
      RecordedLevel &seen = recordedLevels[(reinterpret_cast<uintptr_t>(&symbols) >> 4) % std::size(recordedLevels)];
      const uint64_t stamp = symbols.variablesStamp();
      record = !(seen.level == &symbols && seen.record == currentFunction && seen.stamp == stamp);
      seen = {&symbols, currentFunction, stamp};
    }
    auto next = inherited.begin();
    for (const auto &[key, slot] : symbols.own())
    {
      for (; next != inherited.end() && strcmp(next->first, key) < 0; ++next)
        modified(next->first, next->second);
      if (!slot || slot->symbol->kind != SK_VAR)
        continue;
      if (record)
        modified(key, slot);
      // Most variables of a function of many calls were forgotten by the
      // last call and not written since: they stay as they are, and views
      // go on reading them through.
      if (slot->isForgotten())
        continue;
      symbols.keepEntryForViews(key);
      slot->forgetValue(VS_UNKNOWN);
    }
    for (; next != inherited.end(); ++next)
      modified(next->first, next->second);
  }
}

void CheckerVisitor::forgetModifiedName(const char *key, Node *owner)
{
  ValueScope *level = findScope(currentScope, owner);
  if (!level)
    return;
  // A nested function's view sees an outer variable it does not hold with
  // its value forgotten already: nothing to forget, and no copy of the
  // entry made for it; nothing to record either when the function holds
  // the set of that level's variables (a key that is no variable there is
  // not recorded at all).
  const SymbolTable &symbols = level->symbols;
  if (symbols.forgetsInherited() && symbols.source() && !symbols.holdsOrHides(key))
  {
    const VariableSet *set = currentFunction ? currentFunction->variableSetOf(symbols.source()) : nullptr;
    if (!currentFunction || (set && set->owner == owner))
      return;
    if (symbols.readsForgottenVariable(key))
    {
      addModifiedName(currentFunction, key, owner);
      return;
    }
  }
  ValueSlot *slot = nullptr;
  if (!symbols.lookup(key, slot) || !slot || slot->symbol->kind != SK_VAR)
    return;
  if (currentFunction)
    addModifiedName(currentFunction, key, owner);
  slot->forgetValue(VS_UNKNOWN);
}

void CheckerVisitor::invalidateByLocalCall(ValueSlot *callee)
{
  if (callee->knownValue)
  {
    invalidateAllVariables();
    return;
  }
  if (callee->state != VS_EXPRESSION && callee->state != VS_INITIALIZED)
    return;
  SQInt32 step = -1;
  Expr *resolved = strip_wrappers(resolveValue(callee->expression, step));
  if (!resolved)
    return;
  FunctionExpr *function = nullptr;
  if (resolved->op == TO_CLASS)
    function = findConstructor(static_cast<ClassExpr *>(resolved));
  else if (resolved->op == TO_FUNCTION)
    function = static_cast<FunctionExpr *>(resolved);
  if (!function)
    return;
  FunctionRecord *record = functionRecordOf(function);
  // The names and sets recorded so far, by position: the records below may
  // add to the same lists (a function calling itself), which only append.
  for (size_t i = 0, n = record->modifiedNames.size(); i < n; i++)
  {
    const ModifiedName m = record->modifiedNames[i];
    forgetModifiedName(m.key, m.owner);
  }
  for (size_t i = 0, n = record->variableSets.size(); i < n; i++)
  {
    const VariableSet *set = record->variableSets[i];
    ValueScope *level = findScope(currentScope, set->owner);
    if (!level)
      continue;
    // Seen through a function's view of the same level as it still stands,
    // the set's names are recorded here as the set; only the entries the
    // view holds itself have values to forget.
    const SymbolTable &symbols = level->symbols;
    if (symbols.forgetsInherited() && symbols.source() == set->level && set->stamp == set->level->variablesStamp() &&
        symbols.shadowsVariablesAs(set->owner))
    {
      if (currentFunction)
        addVariableSet(currentFunction, set);
      std::vector<const char *> held;
      symbols.forEachOwnEntry([&](const char *key, const ValueSlot *) {
        if (set->holds(key))
          held.push_back(key);
      });
      for (const char *key : held)
        forgetModifiedName(key, set->owner);
      continue;
    }
    for (const ModifiedName &m : set->names)
      forgetModifiedName(m.key, m.owner);
  }
}

void CheckerVisitor::applyAssert(CallExpr *call)
{
  SQInt32 step = -1;
  Expr *callee = strip_wrappers(resolveValue(call->callee, step));
  if (!callee || callee->op != TO_ID || strcmp(as<Id>(callee)->name, "assert") != 0)
    return;
  if (call->arguments.empty() || call->arguments.size() > 2)
    return;
  narrowByCondition(call->arguments[0], currentScope, nullptr);
}

} // namespace SQCompilation
