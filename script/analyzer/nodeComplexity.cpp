// NodeComplexityComputer: points per syntax-tree node, summed while at or below the cut-off.
// The walk stops descending past the cut-off, so a huge tree costs no more than the limit asks.
#include <nuvel/analyzer/treeMeasures.h>

#include <cstdint>

namespace SQCompilation
{

// Each slot adds its node's points, then goes on up the class chain to
// visitNode, which decides whether the children are entered.

void NodeComplexityComputer::add(uint64_t points)
{
  // Summing in 64 bits and clamping keeps the total from wrapping negative, which would make
  // visitNode start descending again. From INT32_MAX - 1, adding 3 gives INT32_MAX.
  uint64_t sum = uint64_t(complexity) + points;
  complexity = sum > uint64_t(INT32_MAX) ? INT32_MAX : SQInt32(sum);
}

void NodeComplexityComputer::visitNode(Node *node)
{
  // A total equal to the cut-off still descends: with a limit of 10, a node's children are entered
  // at 10 but not at 11.
  if (complexity <= cutOff)
    node->visitChildren(this);
}

void NodeComplexityComputer::visitUnExpr(UnExpr *e)
{
  // Parentheses are free, so adding them does not change a score.
  add(e->op == TO_PAREN ? 0 : 1);
  Visitor::visitUnExpr(e);
}

void NodeComplexityComputer::visitBinExpr(BinExpr *e)
{
  add(3);
  Visitor::visitBinExpr(e);
}

void NodeComplexityComputer::visitTerExpr(TerExpr *e)
{
  add(2);
  Visitor::visitTerExpr(e);
}

void NodeComplexityComputer::visitCallExpr(CallExpr *e)
{
  // The first argument is free: f() and f(a) add 0, f(a, b, c) adds 2. The empty case is split off
  // because size() - 1 would wrap around.
  add(e->arguments.empty() ? 0 : e->arguments.size() - 1);
  Visitor::visitCallExpr(e);
}

void NodeComplexityComputer::visitId(Id *e)
{
  add(1);
  Visitor::visitId(e);
}

void NodeComplexityComputer::visitGetFieldExpr(GetFieldExpr *e)
{
  add(1);
  Visitor::visitGetFieldExpr(e);
}

void NodeComplexityComputer::visitGetSlotExpr(GetSlotExpr *e)
{
  add(2);
  Visitor::visitGetSlotExpr(e);
}

// Literals cost nothing, and the chain up to visitNode is not followed for them.
void NodeComplexityComputer::visitLiteralExpr(LiteralExpr *) {}

void NodeComplexityComputer::visitIncExpr(IncExpr *e)
{
  add(1);
  Visitor::visitIncExpr(e);
}

void NodeComplexityComputer::visitArrayExpr(ArrayExpr *e)
{
  add(e->elements.size());
  Visitor::visitArrayExpr(e);
}

void NodeComplexityComputer::visitTableExpr(TableExpr *e)
{
  // Three members add 6 here, before whatever their keys and values add as children.
  add(2 * uint64_t(e->members.size()));
  Visitor::visitTableExpr(e);
}

void NodeComplexityComputer::visitClassExpr(ClassExpr *e)
{
  // With the table points that follow, a class with a base, no key and three members adds 1 + 6 =
  // 7 before its children.
  add((e->key ? 1 : 0) + (e->base ? 1 : 0));
  Visitor::visitClassExpr(e); // on to visitTableExpr for the members
}

void NodeComplexityComputer::visitFunctionExpr(FunctionExpr *e)
{
  add(e->parameters.size());
  Visitor::visitFunctionExpr(e);
}

void NodeComplexityComputer::visitCommaExpr(CommaExpr *e)
{
  add(e->expressions.size());
  Visitor::visitCommaExpr(e);
}

void NodeComplexityComputer::visitBlock(Block *s)
{
  add(s->statements.size());
  Visitor::visitBlock(s);
}

void NodeComplexityComputer::visitIfStatement(IfStatement *s)
{
  add(s->elseBranch ? 3 : 2);
  Visitor::visitIfStatement(s);
}

void NodeComplexityComputer::visitLoopStatement(LoopStatement *s)
{
  add(1);
  Visitor::visitLoopStatement(s);
}

void NodeComplexityComputer::visitWhileStatement(WhileStatement *s)
{
  add(1);
  Visitor::visitWhileStatement(s);
}

void NodeComplexityComputer::visitDoWhileStatement(DoWhileStatement *s)
{
  add(1);
  Visitor::visitDoWhileStatement(s);
}

void NodeComplexityComputer::visitForStatement(ForStatement *s)
{
  // Counts just the header parts present: for (;;) adds 0 here and a full header 3.
  add((s->initializer ? 1 : 0) + (s->condition ? 1 : 0) + (s->modifier ? 1 : 0));
  Visitor::visitForStatement(s);
}

void NodeComplexityComputer::visitForeachStatement(ForeachStatement *s)
{
  // A loop with a value but no index adds 2, one with both adds 3.
  add((s->indexVariable ? 1 : 0) + (s->valueVariable ? 1 : 0) + 1);
  Visitor::visitForeachStatement(s);
}

void NodeComplexityComputer::visitSwitchStatement(SwitchStatement *s)
{
  // Four cases and a default add 8 + 1 + 1 = 10.
  add(2 * uint64_t(s->cases.size()) + 1 + (s->defaultCase ? 1 : 0));
  Visitor::visitSwitchStatement(s);
}

void NodeComplexityComputer::visitTryStatement(TryStatement *s)
{
  // A try with one catch adds 3.
  add(2 * uint64_t(s->catches.size()) + 1);
  Visitor::visitTryStatement(s);
}

void NodeComplexityComputer::visitTerminateStatement(TerminateStatement *s)
{
  add(s->argument ? 1 : 0);
  Visitor::visitTerminateStatement(s);
}

void NodeComplexityComputer::visitValueDecl(ValueDecl *d)
{
  add(d->initializer ? 2 : 1);
  Visitor::visitValueDecl(d);
}

void NodeComplexityComputer::visitConstDecl(ConstDecl *d)
{
  add(2);
  Visitor::visitConstDecl(d);
}

void NodeComplexityComputer::visitEnumDecl(EnumDecl *d)
{
  // An enum of three constants adds 7.
  add(2 * uint64_t(d->constants.size()) + 1);
  Visitor::visitEnumDecl(d);
}

void NodeComplexityComputer::visitDeclGroup(DeclGroup *d)
{
  add(d->declarations.size());
  Visitor::visitDeclGroup(d);
}

void NodeComplexityComputer::visitDestructuringDecl(DestructuringDecl *d)
{
  add(1);
  Visitor::visitDestructuringDecl(d);
}

// The result is exact when it is at or below cut_off. Above it, the walk was cut short and the
// number tells just that the limit was passed. A null node gives the computer's starting value.
SQInt32 computeComplexity(Node *node, SQInt32 cut_off)
{
  NodeComplexityComputer computer(cut_off);
  if (node)
    node->visit(&computer);
  return computer.complexity;
}

} // namespace SQCompilation
