// The checker's slots that shape the scope chain while the walk follows the
// flow: identifiers, blocks and function bodies. Each slot puts back the
// current scope, function and node stack when it ends, also on an exception.
#include "nodeKinds.h"
#include "slotGuards.h"
#include "statementChecks.h"

#include <nuvel/analyzer/checkerVisitor.h>

namespace SQCompilation
{

using namespace analyzer_detail;

void CheckerVisitor::visitId(Id *id)
{
  // An identifier is never a key of knownExpressionSlots: this is its
  // name's slot along the chain, mostly found already by the checks of the
  // operator it is an operand of.
  if (ValueSlot *slot = findValueSlot(id))
    markIdUse(id, parentNode(), slot);
}

void CheckerVisitor::visitBlock(Block *block)
{
  Restore<ValueScope *> scope(currentScope);
  PushedNode pushed(nodeStack, block);
  checkBlockStatements(*this, block);
  ValueScope &level = *newValueScope(arena, currentScope, currentScope ? currentScope->owner : nullptr);
  currentScope = &level;
  Statement *previous = nullptr;
  for (Statement *statement : block->statements)
  {
    statement->visit(this);
    level.step++;
    if (statement->op != TO_EMPTY)
    {
      checkIndentation(*this, previous, statement);
      previous = statement;
    }
  }
  level.detach();
  reportUnusedSymbols(&level);
  releaseScopeChain(&level);
}

void CheckerVisitor::visitTableExpr(TableExpr *table)
{
  checkDuplicateTableFunctions(*this, table);
  for (TableMember &member : table->members)
  {
    nodeStack.push_back({true, table, &member});
    struct Pop
    {
      std::vector<NodeStackEntry> &stack;
      ~Pop() { stack.pop_back(); }
    } pop{nodeStack};
    member.key->visit(this);
    member.value->visit(this);
  }
}

void CheckerVisitor::visitClassExpr(ClassExpr *klass)
{
  PushedNode pushed(nodeStack, klass);
  if (klass->key)
    klass->key->visit(this);
  if (klass->base)
    klass->base->visit(this);
  visitTableExpr(klass);
}

void CheckerVisitor::visitFunctionExpr(FunctionExpr *function)
{
  // A method's name is a member key, not a name in the enclosing scope: it
  // must not replace a local of the same name there.
  bool isMethod = !nodeStack.empty() && nodeStack.back().member && nodeStack.back().member->value == function;
  PushedNode pushed(nodeStack, function);
  Restore<ValueScope *> scope(currentScope);
  Restore<FunctionRecord *> enclosingRecord(currentFunction);
  ValueScope *enclosing = currentScope;
  ValueScope *outer = copyScopeChain(enclosing, arena, true);
  ValueScope &level = *arena->make<ValueScope>(arena, outer, function);

  // The function's own name is in view where it is declared and counts as
  // read from there (a recursive call needs no outer read).
  if (function->name && enclosing && !isMethod)
  {
    SymbolRecord *symbol = newSymbol(SK_FUNCTION, function);
    symbol->used = 1;
    ValueSlot *slot = newSlot(symbol);
    slot->state = VS_DECLARED;
    enterSlot(enclosing, function->name, slot);
  }
  FunctionRecord *record = functionRecordOf(function);
  currentScope = &level;
  currentFunction = record;
  checkFunctionReturns(*this, function);
  // The function is pushed already: its children are visited directly.
  function->visitChildren(this);
  if (enclosingRecord.saved)
    mergeNestedFunctionRecord(enclosingRecord.saved, record);
  level.detach();
  reportUnusedSymbols(&level);
  // The views of the enclosing levels end with the function.
  releaseScopeChain(outer);
}

} // namespace SQCompilation
