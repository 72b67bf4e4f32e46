// Checks of values that may be null or empty where a value is needed, and
// of modifications that are likely mistakes: changing the container a
// foreach walks, changing a parameter's shared mutable default, assigning
// to a lambda's own parameter.
#include "expressionChecks.h"
#include "nodeKinds.h"

#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/searchVisitors.h>
#include <nuvel/compiler/diagnostics.h>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// Whether any access of the chain from this one down its receivers is
// written with a question mark.
bool is_null_safe_chain(const Expr *access)
{
  const Expr *e = access;
  while (e && is_access_kind(e->op))
  {
    if (as<AccessExpr>(e)->isNullable)
      return true;
    e = as<AccessExpr>(e)->receiver;
  }
  return false;
}

bool is_assignment(SQUnsignedInteger32 op) { return op == TO_ASSIGN || op == TO_NEWSLOT; }

const char *operation_text(SQUnsignedInteger32 op)
{
  if (op >= TO_GE && op <= TO_LT)
    return "Comparison operation";
  if ((op >= TO_USHR && op <= TO_SUB) || (op >= TO_PLUSEQ && op <= TO_MODEQ))
    return "Arithmetic operation";
  return nullptr;
}

// The parent entry of the node being visited, skip entries passed over.
const Node *nearest_parent(const CheckerVisitor &v)
{
  for (auto it = v.nodeStack.rbegin(); it != v.nodeStack.rend(); ++it)
    if (!it->skip)
      return it->node;
  return nullptr;
}

} // namespace

void checkNullableOperands(CheckerVisitor &v, BinExpr *e)
{
  const char *text = operation_text(e->op);
  bool assignment = is_assignment(e->op);
  if (!text && !assignment)
    return;
  // An assignment reports only its target: its value is not looked at.
  bool ln = v.isPotentiallyNull(e->left), rn = !assignment && v.isPotentiallyNull(e->right);
  if (!ln && !rn)
    return;
  // Adding null to a string is allowed.
  if (v.isStringValued(e->left) || v.isStringValued(e->right))
    return;
  if (ln)
  {
    if (!assignment)
      v.reportAtNode(e->left, DI_POTENTIALLY_NULLED_OPS, text);
    else if (e->left->op != TO_ID)
      v.reportAtNode(e->left, DI_POTENTIALLY_NULLED_ASSIGN);
  }
  if (rn && !assignment)
    v.reportAtNode(e->right, DI_POTENTIALLY_NULLED_OPS, text);
}

void checkNullableIndex(CheckerVisitor &v, GetSlotExpr *access)
{
  if (!is_null_safe_chain(access) && v.isPotentiallyNull(access->key))
    v.reportAtNode(access->key, DI_POTENTIALLY_NULLED_INDEX);
}

void checkBoolIndex(CheckerVisitor &v, GetSlotExpr *access)
{
  Expr *key = resolvedValue(v, access->key);
  if (key && ((key->op >= TO_NE && key->op <= TO_LT && key->op != TO_3CMP) || key->op == TO_IN || key->op == TO_NOT))
    v.reportAtNode(access->key, DI_BOOL_AS_INDEX);
}

void checkNullableReceiver(CheckerVisitor &v, AccessExpr *access)
{
  if (!is_null_safe_chain(access) && v.isPotentiallyNull(access->receiver))
    v.reportAtNode(access->receiver, DI_ACCESS_POTENTIALLY_NULLED, "expression", "container");
}

void checkNullableCallee(CheckerVisitor &v, CallExpr *call)
{
  if (call->isNullable || !v.isPotentiallyNull(call->callee))
    return;
  const char *name = call->callee->op == TO_ID ? as<Id>(call->callee)->name : "expression";
  v.reportAtNode(call->callee, DI_ACCESS_POTENTIALLY_NULLED, name, "function");
}

void checkEmptyContainerAccess(CheckerVisitor &v, AccessExpr *access)
{
  if (is_null_safe_chain(access))
    return;
  // Creating the slot or calling the member needs no element.
  if (const Node *parent = nearest_parent(v))
  {
    if (parent->op == TO_NEWSLOT && skipParens(as<BinExpr>(parent)->left) == access)
      return;
    if (parent->op == TO_CALL && skipParens(as<CallExpr>(parent)->callee) == access)
      return;
  }
  if (access->op == TO_GETSLOT)
  {
    Expr *key = skipParens(static_cast<GetSlotExpr *>(access)->key);
    if (key && key->op == TO_ID && v.isLoopVariable(as<Id>(key)->name))
      return;
  }
  Expr *r = stripGrouping(access->receiver);
  if (!r)
    return;
  Expr *container = v.findPotentiallyEmptyContainer(r, false);
  if (!container)
    return;
  if (r->op == TO_ID || is_access_kind(r->op))
  {
    // Filled or tested anywhere in the function that owns the name: it may
    // hold elements by now.
    Node *body = v.rootNode;
    ValueSlot *slot = v.findValueSlot(r);
    if (slot && slot->symbol && slot->symbol->scope && slot->symbol->scope->owner &&
        slot->symbol->scope->owner->op == TO_FUNCTION)
      body = static_cast<FunctionExpr *>(slot->symbol->scope->owner)->body;
    if (body)
    {
      ContainerFillOrTestFinder finder(r);
      body->visit(&finder);
      if (finder.found)
        return;
    }
  }
  v.reportAtNode(access, DI_ACCESS_POTENTIALLY_EMPTY, r->op == TO_ID ? as<Id>(r)->name : "expression",
                 container->op == TO_ARRAY ? "array" : "table");
}

bool isMutableLiteral(Expr *e)
{
  Expr *x = e;
  // '??' and a ternary's else-value continue here; only a then-value
  // recurses.
  for (;;)
  {
    x = stripGrouping(x);
    if (!x)
      return false;
    if (x->op == TO_NULLC)
    {
      x = static_cast<BinExpr *>(x)->right;
      continue;
    }
    if (x->op == TO_TERNARY)
    {
      if (isMutableLiteral(static_cast<TerExpr *>(x)->trueBranch))
        return true;
      x = static_cast<TerExpr *>(x)->falseBranch;
      continue;
    }
    return x->op == TO_CLONE || x->op == TO_ARRAY || x->op == TO_TABLE || x->op == TO_CLASS || x->op == TO_CALL;
  }
}

const ParamDecl *paramWithMutableDefault(const CheckerVisitor &v, Expr *e)
{
  Expr *x = stripGrouping(e);
  if (!x || x->op != TO_ID)
    return nullptr;
  ValueSlot *slot = v.lookupSlot(as<Id>(x)->name);
  if (!slot || slot->symbol->kind != SK_PARAM || !slot->symbol->declarator)
    return nullptr;
  const auto *parameter = static_cast<const ParamDecl *>(slot->symbol->declarator);
  if (!isMutableLiteral(parameter->defaultValue()) || slot->state != VS_UNKNOWN || slot->assigned)
    return nullptr;
  return parameter;
}

void checkMutatingDefault(CheckerVisitor &v, Node *node, Expr *mutated)
{
  Expr *access = stripGrouping(mutated);
  if (!access || !is_access_kind(access->op))
    return;
  if (const ParamDecl *parameter = paramWithMutableDefault(v, static_cast<AccessExpr *>(access)->receiver))
    v.reportAtNode(node, DI_MUTATING_SHARED_DEFAULT, parameter->name);
}

void checkModifiedContainer(CheckerVisitor &v, Node *node, Expr *receiver)
{
  auto loop = v.nodeStack.rend();
  for (auto it = v.nodeStack.rbegin(); it != v.nodeStack.rend(); ++it)
    if (!it->skip && it->node->op == TO_FOREACH && nodesEqual(as<ForeachStatement>(it->node)->container, receiver))
    {
      loop = it;
      break;
    }
  if (loop == v.nodeStack.rend())
    return;
  // Leaving the loop right after the change is fine.
  for (auto it = v.nodeStack.rbegin(); it != loop; ++it)
  {
    if (it->skip || it->node->op != TO_BLOCK)
      continue;
    const auto &statements = as<Block>(it->node)->statements;
    if (statements.empty())
      continue;
    SQUnsignedInteger32 last = statements[statements.size() - 1]->op;
    if (last == TO_RETURN || last == TO_THROW || last == TO_BREAK)
      return;
  }
  v.reportAtNode(node, DI_MODIFIED_CONTAINER);
}

void checkParamAssignInLambda(CheckerVisitor &v, BinExpr *e)
{
  if (e->op != TO_ASSIGN || e->left->op != TO_ID || !v.currentFunction || !v.currentFunction->function ||
      !v.currentFunction->function->isLambda)
    return;
  const char *name = as<Id>(e->left)->name;
  ValueSlot *slot = v.lookupSlot(name);
  if (slot && slot->symbol->kind == SK_PARAM && slot->symbol->scope &&
      slot->symbol->scope->owner == v.currentFunction->function)
    v.reportAtNode(e, DI_PARAM_ASSIGN_IN_LAMBDA, name);
}

} // namespace SQCompilation
