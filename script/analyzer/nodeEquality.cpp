// nodesEqual and nodesEqualHash: structural equality of syntax trees and a hash equal trees share.
// The hash reads only the first levels; every part that nodesEqual compares must stay consistent with it.
#include <nuvel/analyzer/nodeEquality.h>

#include "nodeKinds.h"

#include <cstring>

namespace SQCompilation
{

using namespace analyzer_detail;

// Two null texts are equal through the pointer test, but null and "" are not.
bool textsEqual(const char *a, const char *b)
{
  if (a == b)
    return true;
  // Past the first test at most one pointer is null here, and the two checks keep it away from
  // strcmp.
  return a && b && strcmp(a, b) == 0;
}

// Both pointers must be non-null. The kinds have to match first because the kind decides which
// member of value is read, so the integer 1 and the float 1.0 are different literals.
bool literalsEqual(const LiteralExpr *a, const LiteralExpr *b)
{
  if (a->kind != b->kind)
    return false;
  switch (a->kind)
  {
    // every byte: a literal may hold zero bytes
    case LK_STRING:
      // The lengths are compared before memcmp, which keeps the read inside both strings. For
      // "a\0b" and "a\0c" both lengths are 3 and the last byte tells them apart, where strcmp
      // would stop at the zero byte.
      return a->value.s == b->value.s || (a->length == b->length && memcmp(a->value.s, b->value.s, a->length) == 0);
    case LK_INT: return a->value.i == b->value.i;
    // This is a numeric comparison: 0.0 equals -0.0, and a NaN equals nothing. hash_levels depends
    // on this, so a change here has to be carried over there.
    case LK_FLOAT: return a->value.f == b->value.f;
    case LK_BOOL: return a->value.b == b->value.b;
    case LK_NULL: return true;
  }
  return false;
}

// Two literals go straight to literalsEqual. Every other pair, also one with a null, is left to
// nodesEqual, where null matches only null.
bool enumValuesEqual(const Expr *a, const Expr *b)
{
  if (a && b && a->op == TO_LITERAL && b->op == TO_LITERAL)
    return literalsEqual(as<LiteralExpr>(a), as<LiteralExpr>(b));
  return nodesEqual(a, b);
}

namespace
{

// Elements are compared by position, so the same elements in another order make the lists unequal.
// Each element is a nested nodesEqual call and so uses native stack, unlike a pair handed back in
// a Step.
template <class T> bool lists_equal(const ArenaVector<T *> &a, const ArenaVector<T *> &b)
{
  // Equal sizes are what make b[i] valid in the loop below.
  if (a.size() != b.size())
    return false;
  for (SQUnsignedInteger32 i = 0; i < a.size(); i++)
    if (!nodesEqual(a[i], b[i]))
      return false;
  return true;
}

// Order counts here too: a table with members x, y is not equal to one with y, x. The flags come
// first because they cost nothing compared with walking key and value.
bool members_equal(const ArenaVector<TableMember> &a, const ArenaVector<TableMember> &b)
{
  if (a.size() != b.size())
    return false;
  for (SQUnsignedInteger32 i = 0; i < a.size(); i++)
    if (a[i].flags != b[i].flags || !nodesEqual(a[i].key, b[i].key) || !nodesEqual(a[i].value, b[i].value))
      return false;
  return true;
}

// One step of the comparison: either a final answer, or the pair of
// children whose comparison decides (compared by the caller's loop, so a
// long chain of operators or statement wrappers costs no native stack).
struct Step
{
  bool decided;
  // Has a meaning only when decided is true; continue_with fills it with false merely as a
  // placeholder.
  bool equal;
  // Set when decided is false. Either may be null, for instance for a return without a value; the
  // loop in nodesEqual handles that before it looks at a kind.
  const Node *nextA = nullptr, *nextB = nullptr;
};

Step answer(bool equal) { return {true, equal}; }
Step continue_with(const Node *a, const Node *b) { return {false, false, a, b}; }
// Compares what must match first; if it does, the pair (a, b) decides.
Step then_continue(bool prefix_equal, const Node *a, const Node *b)
{
  // The prefix has been fully evaluated by the caller, including any nested nodesEqual call in it.
  // Only the pair (a, b) is postponed to the loop.
  return prefix_equal ? continue_with(a, b) : answer(false);
}

// Requires x and y to have the same op, which nodesEqual has checked. That is why a switch on
// x->op alone is enough to cast both nodes; the same holds for the two functions that follow.
Step compare_statement(const Node *x, const Node *y)
{
  switch (x->op)
  {
    case TO_BLOCK:
    {
      auto *a = as<Block>(x), *b = as<Block>(y);
      // The two flags keep a root or body block apart from a plain block that holds the same
      // statements.
      return answer(a->isRoot == b->isRoot && a->isBody == b->isBody && lists_equal(a->statements, b->statements));
    }
    case TO_IF:
    {
      auto *a = as<IfStatement>(x), *b = as<IfStatement>(y);
      // A missing else is a null branch, and nodesEqual accepts null only against null, so an if
      // with an else never equals one without.
      return answer(nodesEqual(a->condition, b->condition) && nodesEqual(a->thenBranch, b->thenBranch) &&
                    nodesEqual(a->elseBranch, b->elseBranch));
    }
    case TO_WHILE:
    {
      auto *a = as<WhileStatement>(x), *b = as<WhileStatement>(y);
      return answer(nodesEqual(a->condition, b->condition) && nodesEqual(a->body, b->body));
    }
    case TO_DOWHILE:
    {
      auto *a = as<DoWhileStatement>(x), *b = as<DoWhileStatement>(y);
      return answer(nodesEqual(a->condition, b->condition) && nodesEqual(a->body, b->body));
    }
    case TO_FOR:
    {
      auto *a = as<ForStatement>(x), *b = as<ForStatement>(y);
      return answer(nodesEqual(a->initializer, b->initializer) && nodesEqual(a->condition, b->condition) &&
                    nodesEqual(a->modifier, b->modifier) && nodesEqual(a->body, b->body));
    }
    case TO_FOREACH:
    {
      auto *a = as<ForeachStatement>(x), *b = as<ForeachStatement>(y);
      return answer(nodesEqual(a->indexVariable, b->indexVariable) &&
                    nodesEqual(a->valueVariable, b->valueVariable) && nodesEqual(a->container, b->container) &&
                    nodesEqual(a->body, b->body));
    }
    case TO_SWITCH:
    {
      auto *a = as<SwitchStatement>(x), *b = as<SwitchStatement>(y);
      // The case counts must agree before the loop indexes b->cases with a's index. Cases are then
      // matched in written order.
      if (!nodesEqual(a->expression, b->expression) || a->cases.size() != b->cases.size())
        return answer(false);
      for (SQUnsignedInteger32 i = 0; i < a->cases.size(); i++)
        if (!nodesEqual(a->cases[i].value, b->cases[i].value) || !nodesEqual(a->cases[i].body, b->cases[i].body))
          return answer(false);
      return answer(nodesEqual(a->defaultCase, b->defaultCase));
    }
    case TO_RETURN:
    {
      auto *a = as<ReturnStatement>(x), *b = as<ReturnStatement>(y);
      // The flag keeps a lambda's return apart from a written one even if both return the same
      // expression.
      return then_continue(a->isLambdaReturn == b->isLambdaReturn, a->argument, b->argument);
    }
    case TO_YIELD:
    // The two kinds share this line but cannot match each other, since the ops are already known
    // to be equal.
    case TO_THROW: return continue_with(as<TerminateStatement>(x)->argument, as<TerminateStatement>(y)->argument);
    case TO_EXPR_STMT: return continue_with(as<ExprStatement>(x)->expression, as<ExprStatement>(y)->expression);
    case TO_TRY:
    {
      auto *a = as<TryStatement>(x), *b = as<TryStatement>(y);
      // As with switch, the size test protects the indexing of b->catches below.
      if (!nodesEqual(a->tryBlock, b->tryBlock) || a->catches.size() != b->catches.size())
        return answer(false);
      for (SQUnsignedInteger32 i = 0; i < a->catches.size(); i++)
      {
        const CatchClause &ca = a->catches[i], &cb = b->catches[i];
        if (!nodesEqual(ca.type, cb.type) || !nodesEqual(ca.exceptionId, cb.exceptionId) ||
            !nodesEqual(ca.handler, cb.handler))
          return answer(false);
      }
      return answer(true);
    }
    case TO_BREAK:
    case TO_CONTINUE:
    case TO_EMPTY: return answer(true);
    case TO_DIRECTIVE:
    {
      auto *a = as<DirectiveStmt>(x), *b = as<DirectiveStmt>(y);
      return answer(a->setFlags == b->setFlags && a->clearFlags == b->clearFlags &&
                    a->applyToDefault == b->applyToDefault);
    }
    // Such a node equals only itself, through the pointer test that nodesEqual makes before it
    // gets here.
    default: return answer(false); // IMPORT
  }
}

Step compare_declaration(const Node *x, const Node *y)
{
  switch (x->op)
  {
    case TO_VAR:
    {
      auto *a = as<VarDecl>(x), *b = as<VarDecl>(y);
      return answer(a->isAssignable == b->isAssignable && nodesEqual(a->initializer, b->initializer) &&
                    textsEqual(a->name, b->name));
    }
    case TO_PARAM:
    {
      auto *a = as<ParamDecl>(x), *b = as<ParamDecl>(y);
      return answer(nodesEqual(a->initializer, b->initializer) && textsEqual(a->name, b->name));
    }
    case TO_CONST:
    {
      auto *a = as<ConstDecl>(x), *b = as<ConstDecl>(y);
      return answer(a->isGlobal == b->isGlobal && textsEqual(a->name, b->name) && nodesEqual(a->value, b->value));
    }
    case TO_DECL_GROUP: return answer(lists_equal(as<DeclGroup>(x)->declarations, as<DeclGroup>(y)->declarations));
    case TO_DESTRUCTURE:
    {
      // The declared names are not compared: two destructurings of the same
      // value in the same form read the same thing.
      auto *a = as<DestructuringDecl>(x), *b = as<DestructuringDecl>(y);
      return then_continue(a->destructuringType == b->destructuringType, a->initializer, b->initializer);
    }
    case TO_ENUM:
    {
      auto *a = as<EnumDecl>(x), *b = as<EnumDecl>(y);
      // Also guards the loop, which uses a's index on b's constants.
      if (a->isGlobal != b->isGlobal || !textsEqual(a->name, b->name) || a->constants.size() != b->constants.size())
        return answer(false);
      for (SQUnsignedInteger32 i = 0; i < a->constants.size(); i++)
        if (!textsEqual(a->constants[i].name, b->constants[i].name) ||
            !enumValuesEqual(a->constants[i].value, b->constants[i].value))
          return answer(false);
      return answer(true);
    }
    default: return answer(false);
  }
}

// Wrappers are not looked through: a PAREN node and its bare content have different kinds and
// never get here as a pair. Callers that want (x) to match x must strip the parentheses first.
Step compare_expression(const Node *x, const Node *y)
{
  if (is_binary_kind(x->op))
  {
    auto *a = as<BinExpr>(x), *b = as<BinExpr>(y);
    // The operator was already matched as the node kind. Operands are not swapped, so a + b
    // differs from b + a. The left side recurses and the right side continues in the loop, so only
    // nesting on the left costs native stack.
    return then_continue(nodesEqual(a->left, b->left), a->right, b->right);
  }
  if (is_unary_kind(x->op))
    return continue_with(as<UnExpr>(x)->argument, as<UnExpr>(y)->argument);
  switch (x->op)
  {
    case TO_ID: return answer(textsEqual(as<Id>(x)->name, as<Id>(y)->name));
    case TO_COMMA: return answer(lists_equal(as<CommaExpr>(x)->expressions, as<CommaExpr>(y)->expressions));
    case TO_CODE_BLOCK_EXPR: return continue_with(as<CodeBlockExpr>(x)->block, as<CodeBlockExpr>(y)->block);
    case TO_LITERAL: return answer(literalsEqual(as<LiteralExpr>(x), as<LiteralExpr>(y)));
    case TO_BASE:
    case TO_ROOT_TABLE_ACCESS: return answer(true);
    case TO_INC:
    {
      auto *a = as<IncExpr>(x), *b = as<IncExpr>(y);
      // The postfix flag separates x++ from ++x, and diff separates steps of different size or
      // sign.
      return answer(a->isPostfix == b->isPostfix && a->diff == b->diff && nodesEqual(a->argument, b->argument));
    }
    case TO_ARRAY: return answer(lists_equal(as<ArrayExpr>(x)->elements, as<ArrayExpr>(y)->elements));
    case TO_TABLE: return answer(members_equal(as<TableExpr>(x)->members, as<TableExpr>(y)->members));
    case TO_CLASS:
    {
      auto *a = as<ClassExpr>(x), *b = as<ClassExpr>(y);
      return answer(nodesEqual(a->base, b->base) && nodesEqual(a->key, b->key) && members_equal(a->members, b->members));
    }
    case TO_FUNCTION:
    {
      // Purity, nodiscard and the result type do not change what the code does.
      auto *a = as<FunctionExpr>(x), *b = as<FunctionExpr>(y);
      // The name is compared as it stands, generated ones included, so two anonymous functions
      // with different generated names are unequal even if their code is the same.
      return answer(a->isVararg == b->isVararg && a->isLambda == b->isLambda && textsEqual(a->name, b->name) &&
                    lists_equal(a->parameters, b->parameters) && nodesEqual(a->body, b->body));
    }
    case TO_GETFIELD:
    {
      auto *a = as<GetFieldExpr>(x), *b = as<GetFieldExpr>(y);
      // The field is checked first and the receiver goes to the loop. For a.b.c against a.b.d the
      // names c and d differ and the receivers are never visited; a long chain of fields is walked
      // without recursion.
      return then_continue(a->isNullable == b->isNullable && textsEqual(a->fieldName, b->fieldName), a->receiver,
                           b->receiver);
    }
    case TO_GETSLOT:
    {
      auto *a = as<GetSlotExpr>(x), *b = as<GetSlotExpr>(y);
      return answer(a->isNullable == b->isNullable && nodesEqual(a->key, b->key) && nodesEqual(a->receiver, b->receiver));
    }
    case TO_CALL:
    {
      auto *a = as<CallExpr>(x), *b = as<CallExpr>(y);
      return answer(a->isNullable == b->isNullable && nodesEqual(a->callee, b->callee) &&
                    lists_equal(a->arguments, b->arguments));
    }
    case TO_TERNARY:
    {
      auto *a = as<TerExpr>(x), *b = as<TerExpr>(y);
      return answer(nodesEqual(a->condition, b->condition) && nodesEqual(a->trueBranch, b->trueBranch) &&
                    nodesEqual(a->falseBranch, b->falseBranch));
    }
    // As in the other switches, a kind without a case is equal only to the very same node.
    default: return answer(false); // SETFIELD, SETSLOT
  }
}

// Only a is asked for its group, which is enough because b has the same op.
Step compare_same_kind(const Node *a, const Node *b)
{
  if (a->isStatement())
    return compare_statement(a, b);
  if (a->isExpression())
    return compare_expression(a, b);
  if (a->isDeclaration())
    return compare_declaration(a, b);
  return answer(false); // the marks and unknown kinds
}

} // namespace

namespace
{

// The result depends on the order of the mixed values, which keeps a - b and b - a apart in
// general. The unsigned product wraps around by definition, so overflow is harmless.
uint64_t mix_hash(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

// Within this namespace it hides the text_hash of nodeKinds.h, which gives null a value of its
// own. Here null and "" hash alike; that is allowed, since only equal texts are required to share
// a hash.
uint64_t text_hash(const char *text)
{
  uint64_t h = 0xcbf29ce484222325ull;
  // The cast keeps bytes above 127 from being sign-extended, so the hash does not depend on
  // whether char is signed.
  for (; text && *text; text++)
    h = mix_hash(h, static_cast<unsigned char>(*text));
  return h;
}

// Every part mixed in is one nodesEqual compares exactly: the kind, an
// identifier's name, a literal's kind and its integer, bool or string value
// (floats compare numerically, 0.0 equal to -0.0, so only their kind
// counts), and operands in order.
uint64_t hash_levels(const Node *n, int levels)
{
  // An absent operand gets a fixed value, in line with nodesEqual treating two nulls as equal.
  if (!n)
    return 0x2545f4914f6cdd1dull;
  uint64_t h = mix_hash(0xcbf29ce484222325ull, n->op);
  // At the last level only the kind counts; names, literal values and operands there are ignored.
  if (levels == 0)
    return h;
  if (is_binary_kind(n->op))
    return mix_hash(mix_hash(h, hash_levels(as<BinExpr>(n)->left, levels - 1)),
                    hash_levels(as<BinExpr>(n)->right, levels - 1));
  if (is_unary_kind(n->op))
    return mix_hash(h, hash_levels(as<UnExpr>(n)->argument, levels - 1));
  if (n->op == TO_ID)
    return mix_hash(h, text_hash(as<Id>(n)->name));
  if (n->op == TO_LITERAL)
  {
    const auto *l = as<LiteralExpr>(n);
    h = mix_hash(h, l->kind);
    switch (l->kind)
    {
      // Stops at the first zero byte, while literalsEqual compares the full length. "a\0b" and
      // "a\0c" therefore share a hash but are not equal, which is a permitted collision.
      case LK_STRING: return mix_hash(h, text_hash(l->value.s));
      case LK_INT: return mix_hash(h, uint64_t(l->value.i));
      case LK_BOOL: return mix_hash(h, l->value.b ? 1 : 0);
      default: return h;
    }
  }
  // Calls, field accesses, functions and statements end here with their kind alone, so f(1) and
  // g(2) have the same hash.
  return h;
}

} // namespace

// Equal hashes only suggest equality and need nodesEqual to confirm it; different hashes prove the
// trees unequal. With 4 levels at most 1 + 2 + 4 + 8 + 16 = 31 nodes are read, however large the
// tree is.
uint64_t nodesEqualHash(const Node *node) { return hash_levels(node, 4); }

// Accepts null on either side. Each round either gives the final answer or moves on to one pair of
// children, so the loop ends at the latest at the leaves.
bool nodesEqual(const Node *a, const Node *b)
{
  for (;;)
  {
    // Besides saving work, this makes a node equal to itself in cases the comparison would deny,
    // such as an import or a NaN literal.
    if (a == b)
      return true;
    // The equal ops established here are the precondition for the casts in all compare functions.
    if (!a || !b || a->op != b->op)
      return false;
    Step step = compare_same_kind(a, b);
    if (step.decided)
      return step.equal;
    a = step.nextA;
    b = step.nextB;
  }
}

} // namespace SQCompilation
