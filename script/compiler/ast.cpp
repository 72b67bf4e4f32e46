// The syntax tree's node kinds, their names and the tree helpers.
// The name table follows the kind enumeration: add both together.
#include <nuvel/compiler/ast.h>

#include <cstring>

namespace SQCompilation
{

namespace
{
// Indexed directly by op. Too many names fail to compile, but a missing one only leaves a null at
// the end and shifts the names after the gap, and a swapped pair goes unnoticed.
const char *const g_op_names[TO_COUNT] = {
  "BLOCK", "IF", "WHILE", "DOWHILE", "FOR", "FOREACH", "SWITCH", "RETURN", "YIELD", "THROW", "TRY", "BREAK",
  "CONTINUE", "EXPR_STMT", "EMPTY", "DIRECTIVE", "IMPORT", "STATEMENT_MARK", "ID", "COMMA", "NULLC", "ASSIGN", "OROR",
  "ANDAND", "OR", "XOR", "AND", "NE", "EQ", "3CMP", "GE", "GT", "LE", "LT", "IN", "INSTANCEOF", "USHR", "SHR", "SHL",
  "MUL", "DIV", "MOD", "ADD", "SUB", "NEWSLOT", "PLUSEQ", "MINUSEQ", "MULEQ", "DIVEQ", "MODEQ", "NOT", "BNOT", "NEG",
  "TYPEOF", "STATIC_MEMO", "INLINE_CONST", "RESUME", "AWAIT", "CLONE", "PAREN", "CODE_BLOCK_EXPR", "DELETE", "LITERAL",
  "BASE", "ROOT_TABLE_ACCESS", "INC", "ARRAY", "TABLE", "CLASS", "FUNCTION", "GETFIELD", "SETFIELD", "GETSLOT",
  "SETSLOT", "CALL", "TERNARY", "EXPR_MARK", "VAR", "PARAM", "CONST", "DECL_GROUP", "DESTRUCTURE", "ENUM",
  "DECLARATION_MARK"};

// Ops 20 (NULLC) to 52 (NEG).
const char *const g_operator_symbols[] = {
  "??", "=", "||", "&&", "|", "^", "&", "!=", "==", "<=>", ">=", ">", "<=", "<", nullptr, nullptr, ">>>",
  ">>", "<<", "*", "/", "%", "+", "-", "<-", "+=", "-=", "*=", "/=", "%=", "!", "~", "-"};
// 52 - 20 + 1 = 33 entries. This catches an op added to the range without a symbol, not symbols in
// the wrong order.
static_assert(sizeof(g_operator_symbols) / sizeof(g_operator_symbols[0]) == TO_NEG - TO_NULLC + 1);

// Relies on these ops being contiguous in the enumeration. The range takes in assignment, the
// compound assignments, IN and INSTANCEOF, so all of them must be BinExpr nodes; COMMA lies just
// below it and is handled as a list.
bool is_binary(SQUnsignedInteger32 op) { return op >= TO_NULLC && op <= TO_MODEQ; }
// DELETE is tested apart because CODE_BLOCK_EXPR stands between PAREN and it and is not a unary
// node.
bool is_unary(SQUnsignedInteger32 op) { return (op >= TO_NOT && op <= TO_PAREN) || op == TO_DELETE; }

// An unchecked downcast: the caller must have settled the node's class from op first, as a wrong
// pairing is not detected at run time.
template <class T> T *as(Node *n) { return static_cast<T *>(n); }

// Replaces a child pointer with what the transformer puts in its place.
template <class T> void rewrite(T *&child, Transformer *t)
{
  // A null child is left alone, so optional children need no test at the call. The result is cast
  // to the slot's own type without a check: a transformer must return a node that fits, for
  // example a Block where a function body was.
  if (child)
    child = static_cast<T *>(child->transform(t));
}
template <class T> void rewrite_all(ArenaVector<T *> &list, Transformer *t)
{
  // The reference makes the replacement land in the list itself. The list keeps its length, so a
  // null result would stay as an entry that visit_all later calls through.
  for (T *&child : list)
    rewrite(child, t);
}
template <class T> void visit_all(ArenaVector<T *> &list, Visitor *v)
{
  // Entries are not tested for null, unlike a single optional child, which goes through visit_opt.
  for (T *child : list)
    child->visit(v);
}
void visit_opt(Node *n, Visitor *v)
{
  if (n)
    n->visit(v);
}
} // namespace

// An op out of range gives null, which callers must expect. Since op is unsigned, the upper bound
// is the only test needed.
const char *node_op_name(SQUnsignedInteger32 op) { return op < TO_COUNT ? g_op_names[op] : nullptr; }

const char *operatorSymbol(SQUnsignedInteger32 op)
{
  // The index is relative to NULLC: ADD is 42, and 42 - 20 = 22 selects "+". Null comes back
  // outside the range and also inside it for IN and INSTANCEOF, whose entries are null.
  return op >= TO_NULLC && op <= TO_NEG ? g_operator_symbols[op - TO_NULLC] : nullptr;
}

// The block must not be null, and its end position must already be set, because the function's end
// is copied from it. Call this again whenever the body is replaced, as transformChildren does.
void FunctionExpr::setBody(Block *b)
{
  body = b;
  b->isBody = true;
  setEnd(b->lineEnd, b->columnEnd);
}

// Returns the first match among the class's own members, or null if there is none; the base class
// is not searched.
FunctionExpr *findConstructor(ClassExpr *klass)
{
  for (const TableMember &m : klass->members)
    if (m.value && m.value->op == TO_FUNCTION)
    {
      auto *f = static_cast<FunctionExpr *>(m.value);
      // The test is on the function's own name, not on the member's key, and a function without a
      // name is passed over.
      if (f->name && strcmp(f->name, "constructor") == 0)
        return f;
    }
  return nullptr;
}

// Selects the visitor method by op and hands over the node as its concrete class. It does not go
// into the children; visitChildren does that, and calls visit on them in turn.
void Node::visit(Visitor *v)
{
  // The two op ranges are taken before the switch, which is why their ops have no case below. One
  // visitor method receives the whole range and must read op to tell an addition from an
  // assignment.
  if (is_binary(op))
    return v->visitBinExpr(as<BinExpr>(this));
  if (is_unary(op))
    return v->visitUnExpr(as<UnExpr>(this));
  switch (op)
  {
    case TO_BLOCK: return v->visitBlock(as<Block>(this));
    case TO_IF: return v->visitIfStatement(as<IfStatement>(this));
    case TO_WHILE: return v->visitWhileStatement(as<WhileStatement>(this));
    case TO_DOWHILE: return v->visitDoWhileStatement(as<DoWhileStatement>(this));
    case TO_FOR: return v->visitForStatement(as<ForStatement>(this));
    case TO_FOREACH: return v->visitForeachStatement(as<ForeachStatement>(this));
    case TO_SWITCH: return v->visitSwitchStatement(as<SwitchStatement>(this));
    case TO_RETURN: return v->visitReturnStatement(as<ReturnStatement>(this));
    case TO_YIELD: return v->visitYieldStatement(as<YieldStatement>(this));
    case TO_THROW: return v->visitThrowStatement(as<ThrowStatement>(this));
    case TO_TRY: return v->visitTryStatement(as<TryStatement>(this));
    case TO_BREAK: return v->visitBreakStatement(as<BreakStatement>(this));
    case TO_CONTINUE: return v->visitContinueStatement(as<ContinueStatement>(this));
    case TO_EXPR_STMT: return v->visitExprStatement(as<ExprStatement>(this));
    case TO_EMPTY: return v->visitEmptyStatement(as<EmptyStatement>(this));
    case TO_DIRECTIVE: return v->visitDirectiveStmt(as<DirectiveStmt>(this));
    case TO_IMPORT: return v->visitImportStmt(as<ImportStmt>(this));
    case TO_ID: return v->visitId(as<Id>(this));
    case TO_COMMA: return v->visitCommaExpr(as<CommaExpr>(this));
    case TO_CODE_BLOCK_EXPR: return v->visitCodeBlockExpr(as<CodeBlockExpr>(this));
    case TO_LITERAL: return v->visitLiteralExpr(as<LiteralExpr>(this));
    case TO_BASE: return v->visitBaseExpr(as<BaseExpr>(this));
    case TO_ROOT_TABLE_ACCESS: return v->visitRootTableAccessExpr(as<RootTableAccessExpr>(this));
    case TO_INC: return v->visitIncExpr(as<IncExpr>(this));
    case TO_ARRAY: return v->visitArrayExpr(as<ArrayExpr>(this));
    case TO_TABLE: return v->visitTableExpr(as<TableExpr>(this));
    case TO_CLASS: return v->visitClassExpr(as<ClassExpr>(this));
    case TO_FUNCTION: return v->visitFunctionExpr(as<FunctionExpr>(this));
    case TO_GETFIELD: return v->visitGetFieldExpr(as<GetFieldExpr>(this));
    case TO_SETFIELD: return v->visitSetFieldExpr(as<SetFieldExpr>(this));
    case TO_GETSLOT: return v->visitGetSlotExpr(as<GetSlotExpr>(this));
    case TO_SETSLOT: return v->visitSetSlotExpr(as<SetSlotExpr>(this));
    case TO_CALL: return v->visitCallExpr(as<CallExpr>(this));
    case TO_TERNARY: return v->visitTerExpr(as<TerExpr>(this));
    case TO_VAR: return v->visitVarDecl(as<VarDecl>(this));
    case TO_PARAM: return v->visitParamDecl(as<ParamDecl>(this));
    case TO_CONST: return v->visitConstDecl(as<ConstDecl>(this));
    case TO_DECL_GROUP: return v->visitDeclGroup(as<DeclGroup>(this));
    case TO_DESTRUCTURE: return v->visitDestructuringDecl(as<DestructuringDecl>(this));
    case TO_ENUM: return v->visitEnumDecl(as<EnumDecl>(this));
    default: return; // marks and unknown ops
  }
}

// The order of the calls is part of the behaviour: a visitor that gathers state sees children in
// the sequence fixed here. A child called directly must be present, while visit_opt marks those
// that may be null.
void Node::visitChildren(Visitor *v)
{
  if (is_binary(op))
  {
    // Left goes before right for every binary op, so the target of an assignment is visited before
    // its value.
    as<BinExpr>(this)->left->visit(v);
    as<BinExpr>(this)->right->visit(v);
    return;
  }
  if (is_unary(op))
    return as<UnExpr>(this)->argument->visit(v);
  switch (op)
  {
    case TO_BLOCK: return visit_all(as<Block>(this)->statements, v);
    case TO_IF:
    {
      auto *s = as<IfStatement>(this);
      s->condition->visit(v);
      s->thenBranch->visit(v);
      return visit_opt(s->elseBranch, v);
    }
    case TO_WHILE:
      as<WhileStatement>(this)->condition->visit(v);
      return as<WhileStatement>(this)->body->visit(v);
    case TO_DOWHILE:
      // The body comes before the condition, the reverse of the while loop, matching the order in
      // which the loop runs them.
      as<DoWhileStatement>(this)->body->visit(v);
      return as<DoWhileStatement>(this)->condition->visit(v);
    case TO_FOR:
    {
      auto *s = as<ForStatement>(this);
      // Each of the three header parts may be absent. The modifier is visited before the body
      // although it runs after it, so a visitor that follows execution order must allow for that.
      visit_opt(s->initializer, v);
      visit_opt(s->condition, v);
      visit_opt(s->modifier, v);
      return s->body->visit(v);
    }
    case TO_FOREACH:
    {
      auto *s = as<ForeachStatement>(this);
      // Both loop variables are visited before the container, and either of them may be null.
      visit_opt(s->indexVariable, v);
      visit_opt(s->valueVariable, v);
      visit_opt(s->container, v);
      return s->body->visit(v);
    }
    case TO_SWITCH:
    {
      auto *s = as<SwitchStatement>(this);
      s->expression->visit(v);
      for (SwitchCase &c : s->cases)
      {
        c.value->visit(v);
        c.body->visit(v);
      }
      // The default branch is held apart from the cases and comes last, so a visitor cannot learn
      // from this walk where it was written.
      return visit_opt(s->defaultCase, v);
    }
    case TO_RETURN:
    case TO_YIELD:
    // The three kinds share the argument of their common base; it is null for a bare return.
    case TO_THROW: return visit_opt(as<TerminateStatement>(this)->argument, v);
    case TO_TRY:
    {
      auto *s = as<TryStatement>(this);
      s->tryBlock->visit(v);
      for (CatchClause &c : s->catches)
      {
        // The identifiers go straight to visitId.
        if (c.type)
          v->visitId(c.type);
        v->visitId(c.exceptionId);
        c.handler->visit(v);
      }
      return;
    }
    case TO_EXPR_STMT: return as<ExprStatement>(this)->expression->visit(v);
    case TO_COMMA: return visit_all(as<CommaExpr>(this)->expressions, v);
    case TO_CODE_BLOCK_EXPR: return as<CodeBlockExpr>(this)->block->visit(v);
    case TO_INC: return as<IncExpr>(this)->argument->visit(v);
    // Only the receiver is a child node; the field is not handed to the visitor from here.
    case TO_GETFIELD: return as<GetFieldExpr>(this)->receiver->visit(v);
    case TO_SETFIELD:
      as<SetFieldExpr>(this)->receiver->visit(v);
      return as<SetFieldExpr>(this)->value->visit(v);
    case TO_GETSLOT:
      as<GetSlotExpr>(this)->receiver->visit(v);
      return as<GetSlotExpr>(this)->key->visit(v);
    case TO_SETSLOT:
    {
      auto *e = as<SetSlotExpr>(this);
      e->receiver->visit(v);
      e->key->visit(v);
      return e->value->visit(v);
    }
    case TO_ARRAY: return visit_all(as<ArrayExpr>(this)->elements, v);
    case TO_CLASS:
      // The class's own key and base are both optional and come before its members. The
      // fall-through then reads the members through TableExpr, which relies on ClassExpr being
      // derived from it.
      visit_opt(as<ClassExpr>(this)->key, v);
      visit_opt(as<ClassExpr>(this)->base, v);
      [[fallthrough]];
    case TO_TABLE:
      for (TableMember &m : as<TableExpr>(this)->members)
      {
        m.key->visit(v);
        m.value->visit(v);
      }
      return;
    case TO_FUNCTION:
    {
      auto *f = as<FunctionExpr>(this);
      visit_all(f->parameters, v);
      // A parameter's own case covers only its initializer, so its destructuring has to be reached
      // from here. All parameters are visited first, then the destructurings, then the body.
      for (ParamDecl *p : f->parameters)
        visit_opt(p->destructuring, v);
      return visit_opt(f->body, v);
    }
    case TO_CALL:
      as<CallExpr>(this)->callee->visit(v);
      return visit_all(as<CallExpr>(this)->arguments, v);
    case TO_TERNARY:
    {
      auto *e = as<TerExpr>(this);
      e->condition->visit(v);
      e->trueBranch->visit(v);
      return e->falseBranch->visit(v);
    }
    case TO_VAR:
    // Variables and parameters share the ValueDecl initializer, null when the declaration gives no
    // value.
    case TO_PARAM: return visit_opt(as<ValueDecl>(this)->initializer, v);
    case TO_CONST: return as<ConstDecl>(this)->value->visit(v);
    case TO_DECL_GROUP: return visit_all(as<DeclGroup>(this)->declarations, v);
    case TO_DESTRUCTURE:
      // The declared names come before the initializer they are taken from.
      visit_all(as<DestructuringDecl>(this)->declarations, v);
      return visit_opt(as<DestructuringDecl>(this)->initializer, v);
    default: return; // leaves, enum constants, directives, imports, marks
  }
}

// Returns the node that is to stand in this one's place, which may be this one. The caller must
// store the result, as rewrite does; otherwise the replacement is lost.
Node *Node::transform(Transformer *t)
{
  if (is_binary(op))
    return t->transformBinExpr(as<BinExpr>(this));
  if (is_unary(op))
    return t->transformUnExpr(as<UnExpr>(this));
  switch (op)
  {
    case TO_BLOCK: return t->transformBlock(as<Block>(this));
    case TO_IF: return t->transformIfStatement(as<IfStatement>(this));
    case TO_WHILE: return t->transformWhileStatement(as<WhileStatement>(this));
    case TO_DOWHILE: return t->transformDoWhileStatement(as<DoWhileStatement>(this));
    case TO_FOR: return t->transformForStatement(as<ForStatement>(this));
    case TO_FOREACH: return t->transformForeachStatement(as<ForeachStatement>(this));
    case TO_SWITCH: return t->transformSwitchStatement(as<SwitchStatement>(this));
    case TO_RETURN: return t->transformReturnStatement(as<ReturnStatement>(this));
    case TO_YIELD: return t->transformYieldStatement(as<YieldStatement>(this));
    case TO_THROW: return t->transformThrowStatement(as<ThrowStatement>(this));
    case TO_TRY: return t->transformTryStatement(as<TryStatement>(this));
    case TO_BREAK: return t->transformBreakStatement(as<BreakStatement>(this));
    case TO_CONTINUE: return t->transformContinueStatement(as<ContinueStatement>(this));
    case TO_EXPR_STMT: return t->transformExprStatement(as<ExprStatement>(this));
    case TO_EMPTY: return t->transformEmptyStatement(as<EmptyStatement>(this));
    case TO_ID: return t->transformId(as<Id>(this));
    case TO_COMMA: return t->transformCommaExpr(as<CommaExpr>(this));
    case TO_CODE_BLOCK_EXPR: return t->transformCodeBlockExpr(as<CodeBlockExpr>(this));
    case TO_LITERAL: return t->transformLiteralExpr(as<LiteralExpr>(this));
    case TO_BASE: return t->transformBaseExpr(as<BaseExpr>(this));
    case TO_ROOT_TABLE_ACCESS: return t->transformRootTableAccessExpr(as<RootTableAccessExpr>(this));
    case TO_INC: return t->transformIncExpr(as<IncExpr>(this));
    case TO_ARRAY: return t->transformArrayExpr(as<ArrayExpr>(this));
    case TO_TABLE: return t->transformTableExpr(as<TableExpr>(this));
    case TO_CLASS: return t->transformClassExpr(as<ClassExpr>(this));
    case TO_FUNCTION: return t->transformFunctionExpr(as<FunctionExpr>(this));
    case TO_GETFIELD: return t->transformGetFieldExpr(as<GetFieldExpr>(this));
    case TO_SETFIELD: return t->transformSetFieldExpr(as<SetFieldExpr>(this));
    case TO_GETSLOT: return t->transformGetSlotExpr(as<GetSlotExpr>(this));
    case TO_SETSLOT: return t->transformSetSlotExpr(as<SetSlotExpr>(this));
    case TO_CALL: return t->transformCallExpr(as<CallExpr>(this));
    case TO_TERNARY: return t->transformTerExpr(as<TerExpr>(this));
    case TO_VAR: return t->transformVarDecl(as<VarDecl>(this));
    case TO_PARAM: return t->transformParamDecl(as<ParamDecl>(this));
    case TO_CONST: return t->transformConstDecl(as<ConstDecl>(this));
    case TO_DECL_GROUP: return t->transformDeclGroup(as<DeclGroup>(this));
    case TO_DESTRUCTURE: return t->transformDestructuringDecl(as<DestructuringDecl>(this));
    case TO_ENUM: return t->transformEnumDecl(as<EnumDecl>(this));
    // Returning the node itself makes rewrite store the same pointer again, so these kinds stay in
    // the tree without the transformer being asked.
    default: return this; // directives, imports, marks and unknown ops
  }
}

// Replaces the children in place and leaves this node where it is. Children and their order match
// visitChildren, so a node kind that gains a child needs a change in both. Absent children need no
// special care here, since rewrite skips null.
void Node::transformChildren(Transformer *t)
{
  if (is_binary(op))
  {
    // The new left operand is already stored when the right one is transformed, so a transformer
    // that looks at the parent then sees a half-changed node.
    rewrite(as<BinExpr>(this)->left, t);
    rewrite(as<BinExpr>(this)->right, t);
    return;
  }
  if (is_unary(op))
    return rewrite(as<UnExpr>(this)->argument, t);
  switch (op)
  {
    case TO_BLOCK: return rewrite_all(as<Block>(this)->statements, t);
    case TO_IF:
    {
      auto *s = as<IfStatement>(this);
      rewrite(s->condition, t);
      rewrite(s->thenBranch, t);
      return rewrite(s->elseBranch, t);
    }
    case TO_WHILE:
      rewrite(as<WhileStatement>(this)->condition, t);
      return rewrite(as<WhileStatement>(this)->body, t);
    case TO_DOWHILE:
      rewrite(as<DoWhileStatement>(this)->body, t);
      return rewrite(as<DoWhileStatement>(this)->condition, t);
    case TO_FOR:
    {
      auto *s = as<ForStatement>(this);
      rewrite(s->initializer, t);
      rewrite(s->condition, t);
      rewrite(s->modifier, t);
      return rewrite(s->body, t);
    }
    case TO_FOREACH:
    {
      auto *s = as<ForeachStatement>(this);
      rewrite(s->indexVariable, t);
      rewrite(s->valueVariable, t);
      rewrite(s->container, t);
      return rewrite(s->body, t);
    }
    case TO_SWITCH:
    {
      auto *s = as<SwitchStatement>(this);
      rewrite(s->expression, t);
      // The cases are taken by reference; with a copy the new pointers would be dropped at the end
      // of each round.
      for (SwitchCase &c : s->cases)
      {
        rewrite(c.value, t);
        rewrite(c.body, t);
      }
      return rewrite(s->defaultCase, t);
    }
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW: return rewrite(as<TerminateStatement>(this)->argument, t);
    case TO_TRY:
    {
      auto *s = as<TryStatement>(this);
      rewrite(s->tryBlock, t);
      for (CatchClause &c : s->catches)
      {
        // Unlike in visitChildren, the type and the identifier go through the general dispatch
        // here and can be replaced; a missing type is skipped by rewrite.
        rewrite(c.type, t);
        rewrite(c.exceptionId, t);
        rewrite(c.handler, t);
      }
      return;
    }
    case TO_EXPR_STMT: return rewrite(as<ExprStatement>(this)->expression, t);
    case TO_COMMA: return rewrite_all(as<CommaExpr>(this)->expressions, t);
    case TO_CODE_BLOCK_EXPR: return rewrite(as<CodeBlockExpr>(this)->block, t);
    case TO_INC: return rewrite(as<IncExpr>(this)->argument, t);
    case TO_GETFIELD: return rewrite(as<GetFieldExpr>(this)->receiver, t);
    case TO_SETFIELD:
      rewrite(as<SetFieldExpr>(this)->receiver, t);
      return rewrite(as<SetFieldExpr>(this)->value, t);
    case TO_GETSLOT:
      rewrite(as<GetSlotExpr>(this)->receiver, t);
      return rewrite(as<GetSlotExpr>(this)->key, t);
    case TO_SETSLOT:
    {
      auto *e = as<SetSlotExpr>(this);
      rewrite(e->receiver, t);
      rewrite(e->key, t);
      return rewrite(e->value, t);
    }
    case TO_ARRAY: return rewrite_all(as<ArrayExpr>(this)->elements, t);
    case TO_CLASS:
      // Key and base are rewritten first, then the shared member loop below does the rest.
      rewrite(as<ClassExpr>(this)->key, t);
      rewrite(as<ClassExpr>(this)->base, t);
      [[fallthrough]];
    case TO_TABLE:
      for (TableMember &m : as<TableExpr>(this)->members)
      {
        rewrite(m.key, t);
        rewrite(m.value, t);
      }
      return;
    case TO_FUNCTION:
    {
      auto *f = as<FunctionExpr>(this);
      rewrite_all(f->parameters, t);
      // This runs after the parameters have been replaced, so the destructurings rewritten are
      // those of the new parameters.
      for (ParamDecl *p : f->parameters)
        rewrite(p->destructuring, t);
      // The test is needed because setBody reads through its argument.
      if (f->body)
      {
        rewrite(f->body, t);
        // The transformer may have returned another block, so the body mark and the function's end
        // position are set again from it. For the same reason it must not return null for an
        // existing body.
        f->setBody(f->body);
      }
      return;
    }
    case TO_CALL:
      rewrite(as<CallExpr>(this)->callee, t);
      return rewrite_all(as<CallExpr>(this)->arguments, t);
    case TO_TERNARY:
    {
      auto *e = as<TerExpr>(this);
      rewrite(e->condition, t);
      rewrite(e->trueBranch, t);
      return rewrite(e->falseBranch, t);
    }
    case TO_VAR:
    // Only the initializer is rewritten here; a parameter's destructuring is handled by its
    // function's case above.
    case TO_PARAM: return rewrite(as<ValueDecl>(this)->initializer, t);
    case TO_CONST: return rewrite(as<ConstDecl>(this)->value, t);
    case TO_DECL_GROUP: return rewrite_all(as<DeclGroup>(this)->declarations, t);
    case TO_DESTRUCTURE:
      rewrite_all(as<DestructuringDecl>(this)->declarations, t);
      return rewrite(as<DestructuringDecl>(this)->initializer, t);
    // Leaves such as identifiers and literals end the recursion here, and so do enums: their
    // constants are not offered to the transformer.
    default: return;
  }
}

} // namespace SQCompilation
