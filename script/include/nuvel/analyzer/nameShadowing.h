#pragma once
// The analyser's second pass: its own small scope model of declared names,
// reporting w227 (ident-hides-ident) for every declaration whose name is
// already visible in the same or an enclosing scope. It keeps no values.
#include <nuvel/analyzer/valueScope.h>
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/compileContext.h>
#include <nuvel/object.h>

#include <cstring>
#include <map>

namespace SQCompilation
{

class NameShadowingChecker : public Visitor
{
public:
  // The bindings' string keys are the outermost names (kind import); a
  // value that is not a table gives none.
  NameShadowingChecker(CompileContext &ctx, const SQObject *bindings);
  ~NameShadowingChecker() override = default;
  NameShadowingChecker(const NameShadowingChecker &) = delete;
  NameShadowingChecker &operator=(const NameShadowingChecker &) = delete;

  void visitTableExpr(TableExpr *table) override;
  void visitClassExpr(ClassExpr *klass) override;
  void visitFunctionExpr(FunctionExpr *function) override;
  void visitBlock(Block *block) override;
  void visitForStatement(ForStatement *loop) override;
  void visitForeachStatement(ForeachStatement *loop) override;
  void visitTryStatement(TryStatement *statement) override;
  void visitVarDecl(VarDecl *decl) override;
  void visitParamDecl(ParamDecl *decl) override;
  void visitConstDecl(ConstDecl *decl) override;
  void visitEnumDecl(EnumDecl *decl) override;
  // The pass declares nothing in identifiers and literals (which have no
  // children) and walks the commonest expressions straight to their
  // children, past the default slots' chain of calls.
  void visitId(Id *) override {}
  void visitLiteralExpr(LiteralExpr *) override {}
  void visitBinExpr(BinExpr *e) override { e->visitChildren(this); }
  void visitCallExpr(CallExpr *e) override { e->visitChildren(this); }
  void visitGetFieldExpr(GetFieldExpr *e) override { e->visitChildren(this); }
  void visitExprStatement(ExprStatement *s) override { s->visitChildren(this); }

private:
  struct ShadowScope;
  struct ShadowSymbol
  {
    const void *declarator; // a node, or an enum's constant entry
    SQInt32 kind;
    ShadowScope *scope;
    const char *name;
  };
  struct ShadowScope
  {
    NameShadowingChecker *checker;
    ShadowScope *parent;
    // In the run's arena, its nodes reused by the scopes that follow.
    using Symbols =
      std::map<const char *, ShadowSymbol *, CStringLess, ArenaAllocator<std::pair<const char *const, ShadowSymbol *>>>;
    Symbols symbols;
    const Node *ownerNode; // the table, class or function; blocks inherit it
  };
  // A scope made current for its lifetime; the parent is current again after.
  class EnteredScope;

  ShadowSymbol *lookup(const char *name) const;
  // Reports when the name is already visible, then makes the new symbol the
  // current scope's entry for the name. position: where the report points.
  void declare(const char *name, ShadowSymbol *symbol, const Node *position, const Expr *initializer);
  ShadowSymbol *newSymbol(const void *declarator, SQInt32 kind, const char *name);

  CompileContext &context_;
  ShadowScope root_;
  ShadowScope *currentScope_;
  Id rootPosition_; // "<root>", every position -1: where a new external binding would be reported
};

} // namespace SQCompilation
