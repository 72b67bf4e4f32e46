/*
 * Walks an expression tree as a visitor and leaves the computed value in one shared field,
 * result_. evaluate() starts the walk by letting the node call back the visit method of its own
 * kind. Kinds that can yield a value are declared here and defined elsewhere; the refused ones are
 * inline and end in refuse(), which does not return. The compile context, VM, function state and
 * code generator are passed in as pointers and shared by copies of a visitor.
 */
#pragma once
// Compile-time evaluation of an expression to a script value, with the VM's
// own operators so that a constant equals the same expression at run time.
// Every node kind without a meaning in a constant is a compile error at
// that node.
#include <nuvel/compiler/ast.h>
#include <nuvel/object.h>

namespace SQCompilation
{

// Only pointers to these three are stored, so declarations are enough; an inline method here that
// used their members would need their headers.
class CodeGenVisitor;
class CompileContext;
class FunctionState;

// Call evaluate() before reading result(): until then it is just the default-constructed
// SQObjectPtr.
class ConstGenVisitor : public Visitor
{
public:
  // The four pointers are stored unchecked.
  ConstGenVisitor(CompileContext *ctx, SQVM *vm, FunctionState *fs, CodeGenVisitor *codegen)
    : ctx_(ctx), vm_(vm), fs_(fs), codegen_(codegen)
  {}
  // A fresh visitor over the same compilation (result and receiver clear).
  ConstGenVisitor(const ConstGenVisitor &other)
    : Visitor(), ctx_(other.ctx_), vm_(other.vm_), fs_(other.fs_), codegen_(other.codegen_)
  {}
  ConstGenVisitor &operator=(const ConstGenVisitor &) = delete;

  // Evaluates e; the value is then in result().
  void evaluate(Expr *e) { e->visit(this); }
  // Returns a reference to the field, not a copy: a caller that keeps the value across another
  // evaluation by this visitor must copy it first.
  const SQObjectPtr &result() const { return result_; }

  // A node that arrives here is not refused itself: its children are visited, and result_ holds
  // whatever they leave there.
  void visitNode(Node *n) override { n->visitChildren(this); }
  void visitUnExpr(UnExpr *e) override;
  // There is a single result_: in 2 + 3, visiting the right operand with this same visitor would
  // write 3 over the 2, so the left value has to be saved first or the operands given separate
  // visitors.
  void visitBinExpr(BinExpr *e) override;
  void visitTerExpr(TerExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitId(Id *e) override;
  void visitGetFieldExpr(GetFieldExpr *e) override;
  void visitGetSlotExpr(GetSlotExpr *e) override;
  void visitLiteralExpr(LiteralExpr *e) override;
  void visitArrayExpr(ArrayExpr *e) override;
  void visitTableExpr(TableExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;
  // These four forward to visitDecl, so they are reported as "declaration", and a change to
  // visitDecl changes them too.
  void visitConstDecl(ConstDecl *d) override { visitDecl(d); }
  void visitEnumDecl(EnumDecl *d) override { visitDecl(d); }
  void visitDeclGroup(DeclGroup *d) override { visitDecl(d); }
  void visitDestructuringDecl(DestructuringDecl *d) override { visitDecl(d); }

  // Each override passes its own words for the node. Without its override, a kind would get
  // Visitor's default handling instead of this direct refusal.
  void visitAccessExpr(AccessExpr *e) override { refuse(e, "access expression"); }
  void visitSetFieldExpr(SetFieldExpr *e) override { refuse(e, "set field expression"); }
  void visitSetSlotExpr(SetSlotExpr *e) override { refuse(e, "set slot expression"); }
  void visitBaseExpr(BaseExpr *e) override { refuse(e, "base expression"); }
  void visitRootTableAccessExpr(RootTableAccessExpr *e) override { refuse(e, "root table access expression"); }
  void visitIncExpr(IncExpr *e) override { refuse(e, "increment expression"); }
  void visitCommaExpr(CommaExpr *e) override { refuse(e, "comma expression"); }
  void visitStatement(Statement *s) override { refuse(s, "statement"); }
  void visitBlock(Block *s) override { refuse(s, "block statement"); }
  void visitIfStatement(IfStatement *s) override { refuse(s, "if statement"); }
  void visitLoopStatement(LoopStatement *s) override { refuse(s, "loop statement"); }
  void visitWhileStatement(WhileStatement *s) override { refuse(s, "while statement"); }
  void visitDoWhileStatement(DoWhileStatement *s) override { refuse(s, "do-while statement"); }
  void visitForStatement(ForStatement *s) override { refuse(s, "for statement"); }
  void visitForeachStatement(ForeachStatement *s) override { refuse(s, "foreach statement"); }
  void visitSwitchStatement(SwitchStatement *s) override { refuse(s, "switch statement"); }
  void visitTryStatement(TryStatement *s) override { refuse(s, "try statement"); }
  void visitTerminateStatement(TerminateStatement *s) override { refuse(s, "terminate statement"); }
  void visitReturnStatement(ReturnStatement *s) override { refuse(s, "return statement"); }
  void visitYieldStatement(YieldStatement *s) override { refuse(s, "yield statement"); }
  void visitThrowStatement(ThrowStatement *s) override { refuse(s, "throw statement"); }
  void visitJumpStatement(JumpStatement *s) override { refuse(s, "jump statement"); }
  void visitBreakStatement(BreakStatement *s) override { refuse(s, "break statement"); }
  void visitContinueStatement(ContinueStatement *s) override { refuse(s, "continue statement"); }
  void visitExprStatement(ExprStatement *s) override { refuse(s, "expression statement"); }
  void visitEmptyStatement(EmptyStatement *s) override { refuse(s, "empty statement"); }
  void visitDecl(Decl *d) override { refuse(d, "declaration"); }
  void visitValueDecl(ValueDecl *d) override { refuse(d, "value declaration"); }
  void visitVarDecl(VarDecl *d) override { refuse(d, "variable declaration"); }
  void visitParamDecl(ParamDecl *d) override { refuse(d, "parameter declaration"); }
  void visitDirectiveStmt(DirectiveStmt *s) override { refuse(s, "directive statement"); }

private:
  // Being noreturn, it lets the overrides above leave result_ unset: no caller continues to read
  // it.
  [[noreturn]] void refuse(const Node *n, const char *words);
  // The format attribute counts the hidden this as 1, so n is 2, format is 3 and the checked
  // arguments start at 4.
  [[noreturn]] void fail(const Node *n, const char *format, ...) __attribute__((format(printf, 3, 4)));
  // The VM's error text, or fallback when it is not a string.
  const char *vmErrorText(const char *fallback) const;
  // key is a reference: if result_ itself is passed, key changes as soon as result_ is written.
  void readMember(AccessExpr *e, const Node *keyNode, const SQObjectPtr &key, const char *fieldName);

  // Not owned: the class frees none of these four, so they must outlive the visitor and its
  // copies.
  CompileContext *ctx_;
  SQVM *vm_;
  FunctionState *fs_;
  CodeGenVisitor *codegen_;
  SQObjectPtr result_;
  // Separate in every visitor, since the copy constructor leaves it out.
  SQObjectPtr receiver_;
};

} // namespace SQCompilation
