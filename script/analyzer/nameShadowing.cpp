// The name-shadowing pass (w227).
#include <nuvel/analyzer/nameShadowing.h>
#include <nuvel/analyzer/valueScope.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <cstdio>

namespace SQCompilation
{

// Reports a declaration whose name is already visible in the current scope or one around it. The
// visitors follow the syntax tree and open scopes as EnteredScope locals, so the chain behind
// currentScope_ grows and shrinks with the C++ call stack. Declarations go through declare, which
// searches that chain outwards, decides whether to report, and then records the new symbol. The
// constructor fills the root scope from the bindings table before the walk, so script names are
// checked against those too. Whether a visitor declares a name before or after visiting children
// decides which clashes are seen.
class NameShadowingChecker::EnteredScope
{
public:
  // A null owner inherits the enclosing scope's ownerNode, so a block inside a function still
  // counts as belonging to that function.
  EnteredScope(NameShadowingChecker *checker, const Node *owner)
    : checker_(checker), scope_{checker, checker->currentScope_, ShadowScope::Symbols(ShadowScope::Symbols::allocator_type(checker->context_.arena)),
                                owner ? owner : checker->currentScope_->ownerNode}
  {
    checker->currentScope_ = &scope_;
  }
  // Scopes must end in reverse order of entry, which holds because they are locals of the
  // visitors.
  ~EnteredScope() { checker_->currentScope_ = scope_.parent; }
  EnteredScope(const EnteredScope &) = delete;
  EnteredScope &operator=(const EnteredScope &) = delete;

private:
  NameShadowingChecker *checker_;
  ShadowScope scope_;
};

namespace
{

// The cast needs a FunctionExpr behind the declarator. SK_FUNCTION symbols keep to that:
// visitFunctionExpr passes the function and visitVarDecl an initializer whose op is TO_FUNCTION.
bool is_anonymous_function(const void *declarator)
{
  const char *name = static_cast<const FunctionExpr *>(declarator)->name;
  return name && name[0] == '(';
}

bool is_vararg_parameter(const void *declarator) { return static_cast<const ParamDecl *>(declarator)->isVararg; }

} // namespace

NameShadowingChecker::NameShadowingChecker(CompileContext &ctx, const SQObject *bindings)
  : context_(ctx), root_{this, nullptr, ShadowScope::Symbols(ShadowScope::Symbols::allocator_type(ctx.arena)), nullptr}, currentScope_(&root_),
    rootPosition_("<root>")
{
  // Bindings have no place in the source text, so they share one position at -1.
  rootPosition_.setStart(-1, -1);
  rootPosition_.setEnd(-1, -1);
  if (!bindings || bindings->tag != OT_TABLE)
    return;
  const SQTable *table = bindings->val.pTable;
  for (SQUnsignedInteger32 i = 0; i < table->NodeCount(); i++)
  {
    const SQTable::Node &n = table->nodes[i];
    if (n.Empty() || n.key.tag != OT_STRING)
      continue;
    const SQString *key = n.key.val.pString;
    // The arena copy keeps the symbol's name independent of the table's own string.
    const char *name = context_.arena->copyString(key->Chars(), size_t(key->len));
    ShadowSymbol *symbol = newSymbol(nullptr, SK_IMPORT, name);
    symbol->scope = nullptr;
    declare(name, symbol, &rootPosition_, nullptr);
  }
}

// The symbol takes the scope that is current at the call, so a caller declaring on behalf of
// another scope must overwrite it afterwards. The name is stored as a pointer and must outlive the
// symbol.
NameShadowingChecker::ShadowSymbol *NameShadowingChecker::newSymbol(const void *declarator, SQInt32 kind,
                                                                    const char *name)
{
  return context_.arena->make<ShadowSymbol>(ShadowSymbol{declarator, kind, currentScope_, name});
}

NameShadowingChecker::ShadowSymbol *NameShadowingChecker::lookup(const char *name) const
{
  for (const ShadowScope *s = currentScope_; s; s = s->parent)
  {
    auto it = s->symbols.find(name);
    if (it != s->symbols.end())
      return it->second;
  }
  return nullptr;
}

void NameShadowingChecker::declare(const char *name, ShadowSymbol *symbol, const Node *position,
                                   const Expr *initializer)
{
  // The search starts in the current scope itself, so a second declaration in the same scope is
  // reported as well as one in a nested scope.
  if (const ShadowSymbol *existing = lookup(name))
  {
    bool report = name[0] != '_' && name[0] != '@' && strcmp(name, "this") != 0;
    if (existing->kind == SK_FUNCTION && existing->scope == symbol->scope &&
        (symbol->kind == SK_VAR || symbol->kind == SK_BINDING) && initializer == existing->declarator)
      report = false;
    // Anonymous functions are named after their file and line, so two on
    // one line would seem to hide each other.
    if (existing->kind == SK_FUNCTION && symbol->kind == SK_FUNCTION && is_anonymous_function(existing->declarator) &&
        is_anonymous_function(symbol->declarator))
      report = false;
    // Nested vararg functions would otherwise report the inner vararg parameter as hiding the
    // outer one.
    if (existing->kind == SK_PARAM && symbol->kind == SK_PARAM && is_vararg_parameter(existing->declarator) &&
        is_vararg_parameter(symbol->declarator))
      report = false;
    if (report)
      context_.reportDiagnosticAt(DI_IDENT_HIDES_IDENT, position->lineStart, position->columnStart,
                                  CompileContext::nodeWidth(position), symbolKindName(symbol->kind), name,
                                  symbolKindName(existing->kind));
  }
  // The newest symbol replaces an older one of this scope even when a clash was reported, so later
  // clashes name the latest kind.
  currentScope_->symbols[name] = symbol;
}

void NameShadowingChecker::visitTableExpr(TableExpr *table)
{
  EnteredScope scope(this, table);
  table->visitChildren(this);
}

void NameShadowingChecker::visitClassExpr(ClassExpr *klass)
{
  EnteredScope scope(this, klass);
  klass->visitChildren(this);
}

void NameShadowingChecker::visitFunctionExpr(FunctionExpr *function)
{
  // Saved before EnteredScope changes currentScope_, because the method test needs the owner
  // outside the function.
  ShadowScope *enclosing = currentScope_;
  EnteredScope scope(this, function);
  const Node *enclosing_owner = enclosing->ownerNode;
  bool is_method = enclosing_owner && (enclosing_owner->op == TO_TABLE || enclosing_owner->op == TO_CLASS);
  if (!is_method && function->name)
  {
    // The name goes into the function's own scope, so a parameter f of function f is reported, and
    // the entry disappears when the function ends.
    ShadowSymbol *symbol = newSymbol(function, SK_FUNCTION, function->name);
    symbol->scope = enclosing;
    declare(function->name, symbol, function, nullptr);
  }
  function->visitChildren(this);
}

void NameShadowingChecker::visitBlock(Block *block)
{
  EnteredScope scope(this, nullptr);
  block->visitChildren(this);
}

void NameShadowingChecker::visitForStatement(ForStatement *loop)
{
  EnteredScope scope(this, nullptr);
  loop->visitChildren(this);
}

void NameShadowingChecker::visitForeachStatement(ForeachStatement *loop)
{
  EnteredScope scope(this, nullptr);
  // Either variable may be absent. Both are declared before the container is visited, so names
  // declared inside the container are checked against them.
  for (VarDecl *v : {loop->indexVariable, loop->valueVariable})
    if (v)
      declare(v->name, newSymbol(v, SK_FOREACH, v->name), v, nullptr);
  if (loop->container)
    loop->container->visit(this);
  loop->body->visit(this);
}

void NameShadowingChecker::visitTryStatement(TryStatement *statement)
{
  statement->tryBlock->visit(this);
  for (CatchClause &c : statement->catches)
  {
    // A fresh scope per clause lets two catches use the same exception name without a report.
    EnteredScope scope(this, nullptr);
    if (c.type)
      c.type->visit(this);
    declare(c.exceptionId->name, newSymbol(c.exceptionId, SK_EXCEPTION, c.exceptionId->name), c.exceptionId,
            nullptr);
    c.handler->visit(this);
  }
}

void NameShadowingChecker::visitVarDecl(VarDecl *decl)
{
  // Children come first: in local x = function(x) {} the parameter is met before the outer x
  // exists, so nothing is reported.
  decl->visitChildren(this);
  Expr *init = decl->initializer;
  if (decl->isAssignable)
    declare(decl->name, newSymbol(decl, SK_VAR, decl->name), decl, init);
  else if (init && init->op == TO_FUNCTION)
    declare(decl->name, newSymbol(init, SK_FUNCTION, decl->name), init, init);
  else
    declare(decl->name, newSymbol(decl, SK_BINDING, decl->name), decl, init);
}

void NameShadowingChecker::visitParamDecl(ParamDecl *decl)
{
  decl->visitChildren(this);
  declare(decl->name, newSymbol(decl, SK_PARAM, decl->name), decl, nullptr);
}

void NameShadowingChecker::visitConstDecl(ConstDecl *decl)
{
  // Unlike visitVarDecl, the name is declared first, so declarations inside the value are checked
  // against it.
  declare(decl->name, newSymbol(decl, SK_CONST, decl->name), decl, nullptr);
  decl->visitChildren(this);
}

void NameShadowingChecker::visitEnumDecl(EnumDecl *decl)
{
  declare(decl->name, newSymbol(decl, SK_ENUM, decl->name), decl, nullptr);
  size_t enum_len = strlen(decl->name);
  for (EnumConst &c : decl->constants)
  {
    // The extra 2 bytes hold the dot and the terminating NUL: E and Red need 1 + 3 + 2 = 6 bytes
    // for E.Red.
    size_t size = enum_len + strlen(c.name) + 2;
    auto *full_name = static_cast<char *>(context_.arena->allocate(size));
    snprintf(full_name, size, "%s.%s", decl->name, c.name);
    // A constant without a value expression is reported at its enum.
    const Node *position = c.value ? static_cast<const Node *>(c.value) : decl;
    declare(full_name, newSymbol(&c, SK_ENUM_CONST, full_name), position, nullptr);
  }
}

} // namespace SQCompilation
