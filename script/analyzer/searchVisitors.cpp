// The analyser's search visitors: predicate searches, modifications, calls, loop terminators, exit values, container fills.
// Each visitor is run with Node::visit and read out afterwards; none changes the tree.
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/searchVisitors.h>

#include "nodeKinds.h"

namespace SQCompilation
{

using namespace analyzer_detail;

// ---- predicate searches

void PredicateCheckerVisitor::visitNode(Node *node)
{
  // A match is not descended into, but its siblings are still tested, and found is only ever set
  // here, so a visitor carries its hit into any later run. With descend false the children are
  // never searched.
  if (check(target, node))
    found = true;
  else if (descend)
    node->visitChildren(this);
}

bool ExistsChecker::check(const Node *target_node, const Node *node) { return nodesEqual(target_node, node); }

bool CheckModificationVisitor::check(const Node *target_node, const Node *node)
{
  // Only a write to the target itself counts. With target x, a write to x.y does not match, and
  // the caller then searches the assignment's children, where a nested x = 1 would.
  if (is_modifying_assignment(node->op))
    return nodesEqual(as<BinExpr>(node)->left, target_node);
  if (node->op == TO_INC)
    return nodesEqual(as<IncExpr>(node)->argument, target_node);
  return false;
}

void CallExistsChecker::visitNode(Node *node)
{
  if (node->op == TO_CALL)
    found = true;
  else
    node->visitChildren(this);
}

void ModificationChecker::visitNode(Node *node)
{
  if (is_modifying_assignment(node->op) || node->op == TO_INC)
    found = true;
  else
    node->visitChildren(this);
}

// ---- what follows an assignment

void AssignSeqTerminatorFinder::visitNode(Node *node)
{
  // Either flag settles the search, so nothing below further nodes is looked at once one is set.
  if (!targetUsed && !callSeen)
    node->visitChildren(this);
}

void AssignSeqTerminatorFinder::visitExpr(Expr *e)
{
  // Children go first, so a call inside an expression is noted before the expression is compared.
  // If the target itself holds a call, meeting it sets both flags.
  visitNode(e);
  if (nodesEqual(e, target))
    targetUsed = true;
}

// The arguments are not entered: in f(x) a target x counts as a call seen, not as a use of x.
void AssignSeqTerminatorFinder::visitCallExpr(CallExpr *) { callSeen = true; }

// Making a function does not run its body, so calls and uses inside it do not count.
void AssignSeqTerminatorFinder::visitFunctionExpr(FunctionExpr *) {}

// ---- loop terminators

void LoopTerminatorCollector::record(Statement *s)
{
  // The first terminator in visiting order is kept, as the report is placed on it.
  hasTerminator = true;
  if (!terminator)
    terminator = s;
}

// A return in a nested function leaves only that function, and a break in a nested loop only that
// loop, so neither is entered.
void LoopTerminatorCollector::visitFunctionExpr(FunctionExpr *) {}
void LoopTerminatorCollector::visitLoopStatement(LoopStatement *) {}
void LoopTerminatorCollector::visitDecl(Decl *) {}

void LoopTerminatorCollector::visitIfStatement(IfStatement *s)
{
  // The old value is put back, not true: in if (a) { if (b) {} break; } the break after the inner
  // if is still conditional.
  bool saved = unconditional;
  unconditional = false;
  Visitor::visitIfStatement(s);
  unconditional = saved;
}

void LoopTerminatorCollector::visitSwitchStatement(SwitchStatement *s)
{
  // This also keeps a case's break, which leaves only the switch, from counting as the end of the
  // loop.
  bool saved = unconditional;
  unconditional = false;
  Visitor::visitSwitchStatement(s);
  unconditional = saved;
}

void LoopTerminatorCollector::visitTryStatement(TryStatement *s)
{
  // Only the try block is covered. A throw in a handler leaves this try, so it counts unless an
  // outer try had already set the flag.
  bool saved = inTry;
  inTry = true;
  s->tryBlock->visit(this);
  inTry = saved;
  for (CatchClause &c : s->catches)
    c.handler->visit(this);
}

void LoopTerminatorCollector::visitReturnStatement(ReturnStatement *s)
{
  if (unconditional)
    record(s);
}

void LoopTerminatorCollector::visitBreakStatement(BreakStatement *s)
{
  if (unconditional)
    record(s);
}

void LoopTerminatorCollector::visitThrowStatement(ThrowStatement *s)
{
  // A throw inside a try may be caught and the loop go on.
  if (unconditional && !inTry)
    record(s);
}

void LoopTerminatorCollector::visitContinueStatement(ContinueStatement *s)
{
  // A conditional continue matters only ahead of the first terminator: if (a) continue; break; may
  // loop again, while after an unconditional break it could not be reached.
  if (unconditional)
    record(s);
  else if (!terminator)
    hasContinue = true;
}

// ---- exit values

void FunctionExitValueCollector::visitExpr(Expr *e)
{
  // Expressions are entered only when they can hold statements, since otherwise no return can lie
  // below them.
  if (expressionsHoldStatements_)
    visitNode(e);
}

void FunctionExitValueCollector::visitFunctionExpr(FunctionExpr *) {}

void FunctionExitValueCollector::visitReturnStatement(ReturnStatement *s)
{
  // A bare return adds nothing, so exitValues alone does not show that such a path exists.
  if (s->argument)
    exitValues.push_back(s->argument);
}

void FunctionExitValueCollector::visitYieldStatement(YieldStatement *s)
{
  if (s->argument)
    exitValues.push_back(s->argument);
}

// ---- container fill or test

namespace
{
// A leading paren or static memo, then any further parens, looked through.
const Expr *strip(const Expr *e)
{
  // A memo is looked through only in the outermost place; one inside parens stops the stripping.
  if (e && (e->op == TO_PAREN || e->op == TO_STATIC_MEMO))
    e = as<UnExpr>(e)->argument;
  while (e && e->op == TO_PAREN)
    e = as<UnExpr>(e)->argument;
  return e;
}
} // namespace

bool ContainerFillOrTestFinder::isContainer(const Expr *e) const { return nodesEqual(strip(e), container); }

bool ContainerFillOrTestFinder::isAccessOnContainer(const Expr *e) const
{
  // One level only: c.k is an access on c, but c.k.m is an access on c.k.
  e = strip(e);
  return e && is_access_kind(e->op) && isContainer(as<AccessExpr>(e)->receiver);
}

void ContainerFillOrTestFinder::visitNode(Node *node)
{
  if (!found)
    node->visitChildren(this);
}

void ContainerFillOrTestFinder::visitUnExpr(UnExpr *e)
{
  if (e->op == TO_DELETE && isAccessOnContainer(e->argument))
    found = true;
  else
    Visitor::visitUnExpr(e);
}

void ContainerFillOrTestFinder::visitBinExpr(BinExpr *e)
{
  // The range test relies on the order of the node kinds from TO_NEWSLOT to TO_MODEQ. Assigning
  // the container variable itself is no fill, as its left side is not an access.
  bool stores = e->op == TO_ASSIGN || (e->op >= TO_NEWSLOT && e->op <= TO_MODEQ);
  if ((stores && isAccessOnContainer(e->left)) || (e->op == TO_IN && isContainer(e->right)))
    found = true;
  else
    Visitor::visitBinExpr(e);
}

void ContainerFillOrTestFinder::visitCallExpr(CallExpr *e)
{
  // Calling a member, as in c.append(x), or passing the container to any call counts, since the
  // callee may fill it.
  bool hit = isAccessOnContainer(e->callee);
  for (SQUnsignedInteger32 i = 0; !hit && i < e->arguments.size(); i++)
    hit = isContainer(e->arguments[i]);
  if (hit)
    found = true;
  else
    Visitor::visitCallExpr(e);
}

void ContainerFillOrTestFinder::visitAccessExpr(AccessExpr *e)
{
  if (e->isNullable && isContainer(e->receiver))
    found = true;
  else
    Visitor::visitAccessExpr(e);
}

void ContainerFillOrTestFinder::visitIncExpr(IncExpr *e)
{
  if (isAccessOnContainer(e->argument))
    found = true;
  else
    Visitor::visitIncExpr(e);
}

void ContainerFillOrTestFinder::visitDestructuringDecl(DestructuringDecl *d)
{
  bool with_default = false;
  for (VarDecl *v : d->declarations)
    with_default = with_default || v->initializer != nullptr;
  // A default for even one name provides for a missing value, so the declaration counts as a test.
  if (with_default && isContainer(d->initializer))
    found = true;
  else
    Visitor::visitDestructuringDecl(d);
}

} // namespace SQCompilation
