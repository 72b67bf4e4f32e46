#pragma once
// Small read-only searches over a subtree. Each is constructed with its
// inputs on the caller's stack, run by handing the start node to
// Node::visit (the start node is visited like any other) and read out
// through its public fields. None changes the tree or owns a node.
#include <nuvel/compiler/ast.h>

#include <vector>

namespace SQCompilation
{

// Tests every node against a predicate; a node that passes sets `found` and
// its children are skipped (siblings are still searched). With `descend`
// clear only the start node is tested.
class PredicateCheckerVisitor : public Visitor
{
public:
  PredicateCheckerVisitor(const Node *target_node, bool descend_into_children)
    : descend(descend_into_children), target(target_node)
  {}
  ~PredicateCheckerVisitor() override = default;

  void visitNode(Node *node) override;

  virtual bool check(const Node *target_node, const Node *node) = 0;

  bool descend;
  bool found = false;
  const Node *target;
};

// Does an expression equal to the target (nodesEqual) occur in the subtree?
class ExistsChecker : public PredicateCheckerVisitor
{
public:
  using PredicateCheckerVisitor::PredicateCheckerVisitor;
  ~ExistsChecker() override = default;
  bool check(const Node *target_node, const Node *node) override;
};

// Is the target assigned ('=', '+=' to '%=') or incremented in the
// subtree? Creating a slot ('<-') does not count.
class CheckModificationVisitor : public PredicateCheckerVisitor
{
public:
  using PredicateCheckerVisitor::PredicateCheckerVisitor;
  ~CheckModificationVisitor() override = default;
  bool check(const Node *target_node, const Node *node) override;
};

// Is there any call in the subtree (nested functions included)?
class CallExistsChecker : public Visitor
{
public:
  ~CallExistsChecker() override = default;
  void visitNode(Node *node) override;

  bool found = false;
};

// Is anything assigned or incremented in the subtree?
class ModificationChecker : public Visitor
{
public:
  ~ModificationChecker() override = default;
  void visitNode(Node *node) override;

  bool found = false;
};

// Run over a statement that follows an assignment to `target`: does it read
// the target (`targetUsed`) or make a call (`callSeen`)? The search stops at
// the first of either; nested function bodies neither read nor call.
class AssignSeqTerminatorFinder : public Visitor
{
public:
  explicit AssignSeqTerminatorFinder(const Expr *target_expr) : target(target_expr) {}
  ~AssignSeqTerminatorFinder() override = default;

  void visitNode(Node *node) override;
  void visitExpr(Expr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;

  const Expr *target;
  bool targetUsed = false;
  bool callSeen = false;
};

// Run over a loop's body: finds a statement that ends every pass (return,
// break, or throw outside a try, not under an if or a switch). Nested
// functions, loops and declarations are not searched. A continue reached
// conditionally before any terminator sets `hasContinue`; the user reports
// `terminator` only when `hasTerminator` is set and `hasContinue` is not.
class LoopTerminatorCollector : public Visitor
{
public:
  ~LoopTerminatorCollector() override = default;

  void visitFunctionExpr(FunctionExpr *e) override;
  void visitIfStatement(IfStatement *s) override;
  void visitLoopStatement(LoopStatement *s) override;
  void visitSwitchStatement(SwitchStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitReturnStatement(ReturnStatement *s) override;
  void visitThrowStatement(ThrowStatement *s) override;
  void visitBreakStatement(BreakStatement *s) override;
  void visitContinueStatement(ContinueStatement *s) override;
  void visitDecl(Decl *d) override;

  bool unconditional = true;
  bool inTry = false;
  bool hasContinue = false;
  bool hasTerminator = false;
  Statement *terminator = nullptr;

private:
  void record(Statement *s);
};

// Run over one function body: the expressions of its returns and yields in
// source order (statements without a value add nothing); nested functions
// are skipped. Expressions are searched too (a code-block expression holds
// statements) unless the body's file holds no code-block expression
// (`Block::exprBlocksBelow` of its root).
class FunctionExitValueCollector : public Visitor
{
public:
  explicit FunctionExitValueCollector(bool expressionsHoldStatements = true)
    : expressionsHoldStatements_(expressionsHoldStatements)
  {}
  ~FunctionExitValueCollector() override = default;

  void visitExpr(Expr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;
  void visitReturnStatement(ReturnStatement *s) override;
  void visitYieldStatement(YieldStatement *s) override;

  std::vector<Expr *> exitValues;

private:
  bool expressionsHoldStatements_;
};

// Is the container filled, changed, tested for a key or handed on in the
// subtree? Counts: a null-safe access on it, a method call on it, passing
// it as an argument, 'in' it, deleting, assigning or incrementing one of
// its members, and destructuring it with a default. A plain member read
// does not count. Parentheses (and one leading `static`) are looked
// through.
class ContainerFillOrTestFinder : public Visitor
{
public:
  explicit ContainerFillOrTestFinder(const Expr *container_expr) : container(container_expr) {}
  ~ContainerFillOrTestFinder() override = default;

  void visitNode(Node *node) override;
  void visitUnExpr(UnExpr *e) override;
  void visitBinExpr(BinExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitAccessExpr(AccessExpr *e) override;
  void visitIncExpr(IncExpr *e) override;
  void visitDestructuringDecl(DestructuringDecl *d) override;

  const Expr *container;
  bool found = false;

private:
  bool isAccessOnContainer(const Expr *e) const;
  bool isContainer(const Expr *e) const;
};

} // namespace SQCompilation
