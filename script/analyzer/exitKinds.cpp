// Exit kinds of statements and kinds of expressions, from the tree's shape.
#include "nodeKinds.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/exitKinds.h>
#include <nuvel/analyzer/expressionTests.h>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// Any literal kind other than string, bool and null falls to EK_NUMBER, so a new literal kind
// counts as a number until it gets a case here.
uint32_t literal_kind(const LiteralExpr *l)
{
  switch (l->kind)
  {
    case LK_STRING: return EK_STRING;
    case LK_BOOL: return EK_BOOL;
    case LK_NULL: return EK_NULL;
    default: return EK_NUMBER;
  }
}

// A name gives a kind only through its spelling: a prefix listed in boolReturningPrefixes means
// EK_BOOL, and a null name means EK_UNKNOWN.
uint32_t name_kind(const char *name) { return name && hasBoolPrefix(name) ? EK_BOOL : EK_UNKNOWN; }

// A case body that ends in break, looked for through nested blocks.
bool ends_in_break(Statement *s)
{
  // Only the last statement of each block is followed, so a break inside an 'if' is not found; an
  // empty block stops the loop and fails the test below.
  while (s && s->op == TO_BLOCK && !static_cast<Block *>(s)->statements.empty())
  {
    auto &statements = static_cast<Block *>(s)->statements;
    s = statements[statements.size() - 1];
  }
  return s && s->op == TO_BREAK;
}

ExitKinds combine_all(ExitKinds a, ExitKinds b)
{
  // Kinds are united, but the all-paths bit needs both sides: 'return 1' against 'return "a"'
  // keeps it, 'return 1' against a plain call loses it.
  return (exitKindMask(a) | exitKindMask(b)) | (a & b & EK_ALL_PATHS_EXIT);
}

} // namespace

ExitKinds evaluateExitKinds(const CheckerVisitor &v, Statement *s)
{
  if (!s)
    return 0;
  switch (s->op)
  {
    case TO_BLOCK:
    {
      ExitKinds result = 0;
      for (Statement *statement : static_cast<Block *>(s)->statements)
      {
        if (statement->op == TO_EMPTY)
          continue;
        ExitKinds k = evaluateExitKinds(v, statement);
        // The all-paths bit comes from the latest non-empty statement alone, while kinds
        // accumulate. Skipping TO_EMPTY keeps a stray ';' after a return from clearing the bit.
        result = (exitKindMask(result) | exitKindMask(k)) | (k & EK_ALL_PATHS_EXIT);
      }
      return result;
    }
    case TO_IF:
    {
      auto *i = static_cast<IfStatement *>(s);
      ExitKinds then = evaluateExitKinds(v, i->thenBranch);
      // With no else the condition may fail and control goes on, so the all-paths bit is dropped.
      if (!i->elseBranch)
        return exitKindMask(then);
      return combine_all(then, evaluateExitKinds(v, i->elseBranch));
    }
    case TO_WHILE:
    case TO_DOWHILE:
    case TO_FOR:
    // A loop body may run zero times or be left by break, so its kinds count but the loop never
    // claims that all paths exit.
    case TO_FOREACH: return exitKindMask(evaluateExitKinds(v, static_cast<LoopStatement *>(s)->body));
    case TO_SWITCH:
    {
      auto *sw = static_cast<SwitchStatement *>(s);
      uint32_t mask = 0;
      bool allCases = true;
      for (const SwitchCase &c : sw->cases)
      {
        ExitKinds k = evaluateExitKinds(v, c.body);
        mask |= exitKindMask(k);
        // A body that neither exits nor ends in break, an empty one included, does not count
        // against the switch; one that ends in break leads past it and does.
        if (!allPathsExit(k) && ends_in_break(c.body))
          allCases = false;
      }
      // Without a default a value may match no case, so only the kinds are returned.
      if (!sw->defaultCase)
        return mask;
      ExitKinds d = evaluateExitKinds(v, sw->defaultCase);
      return (mask | exitKindMask(d)) | (allCases && allPathsExit(d) ? EK_ALL_PATHS_EXIT : 0);
    }
    case TO_RETURN:
    {
      Expr *value = static_cast<ReturnStatement *>(s)->argument;
      return (value ? expressionKind(v, value) : uint32_t(EK_NOTHING)) | EK_ALL_PATHS_EXIT;
    }
    case TO_THROW: return EK_THROW | EK_ALL_PATHS_EXIT;
    case TO_TRY:
    {
      auto *t = static_cast<TryStatement *>(s);
      ExitKinds result = evaluateExitKinds(v, t->tryBlock);
      // Each handler must exit too, or the whole statement loses the all-paths bit.
      for (const CatchClause &c : t->catches)
        result = combine_all(result, evaluateExitKinds(v, c.handler));
      return result;
    }
    // Nested functions are not entered, so their returns do not count for the enclosing body.
    default: return 0;
  }
}

// The result is a mask that may hold several kinds at once, or none.
uint32_t expressionKind(const CheckerVisitor &v, Expr *e)
{
  if (!e)
    return EK_UNKNOWN;
  switch (e->op)
  {
    case TO_ID: return name_kind(as<Id>(e)->name);
    case TO_GETFIELD:
      return name_kind(as<GetFieldExpr>(e)->fieldName) | (as<GetFieldExpr>(e)->isNullable ? unsigned(EK_NULL) : 0u);
    case TO_GETSLOT: return as<GetSlotExpr>(e)->isNullable ? unsigned(EK_NULL) : 0u;
    case TO_CALL:
    {
      auto *call = static_cast<CallExpr *>(e);
      uint32_t k = EK_CALL;
      if (v.isStringValued(call))
        k |= EK_STRING;
      if (hasBoolPrefix(v.calleeName(call)))
        k |= EK_BOOL;
      if (call->isNullable)
        k |= EK_NULL;
      return k;
    }
    case TO_NULLC:
    case TO_OROR:
    case TO_ANDAND:
    {
      auto *b = static_cast<BinExpr *>(e);
      uint32_t l = expressionKind(v, b->left), r = expressionKind(v, b->right);
      uint32_t k;
      bool mixed = ((l & EK_NUMBER) && (r & EK_BOOL)) || ((l & EK_BOOL) && (r & EK_NUMBER));
      if (e->op != TO_NULLC && mixed)
        k = EK_BOOL;
      else if (r & EK_NULL)
        k = EK_NULL;
      else if ((l | r) & EK_STRING)
        k = EK_STRING;
      else
        k = r & ~uint32_t(EK_CALL | EK_UNKNOWN);
      // A call on either side stays visible: 'foo() || 1' gives EK_NUMBER with EK_CALL.
      return k | ((l | r) & EK_CALL);
    }
    case TO_ADD:
    {
      auto *b = static_cast<BinExpr *>(e);
      uint32_t k = expressionKind(v, b->left) | expressionKind(v, b->right);
      // A string on either side wins over a number, so '1 + "a"' is EK_STRING.
      if (k & EK_STRING)
        return EK_STRING;
      return k & EK_NUMBER ? uint32_t(EK_NUMBER) : k;
    }
    case TO_MOD: return v.isStringValued(static_cast<BinExpr *>(e)->right) ? EK_UNKNOWN : EK_NUMBER;
    case TO_OR:
    case TO_XOR:
    case TO_AND:
    case TO_3CMP:
    case TO_USHR:
    case TO_SHR:
    case TO_SHL:
    case TO_MUL:
    case TO_DIV:
    case TO_SUB:
    case TO_BNOT:
    case TO_NEG:
    case TO_INC: return EK_NUMBER;
    case TO_NE:
    case TO_EQ:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_INSTANCEOF:
    case TO_NOT: return EK_BOOL;
    case TO_ASSIGN: return EK_NOTHING;
    case TO_PAREN: return expressionKind(v, static_cast<UnExpr *>(e)->argument);
    case TO_TERNARY:
      // The condition adds nothing: 'c ? 1 : null' gives EK_NUMBER with EK_NULL.
      return expressionKind(v, static_cast<TerExpr *>(e)->trueBranch) |
             expressionKind(v, static_cast<TerExpr *>(e)->falseBranch);
    case TO_LITERAL: return literal_kind(as<LiteralExpr>(e));
    case TO_ARRAY: return EK_ARRAY;
    case TO_TABLE: return EK_TABLE;
    case TO_CLASS: return EK_CLASS;
    case TO_FUNCTION: return EK_FUNCTION;
    default: return v.isStringValued(e) ? EK_STRING : EK_UNKNOWN;
  }
}

} // namespace SQCompilation
