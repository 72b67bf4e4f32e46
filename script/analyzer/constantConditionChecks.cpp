// Checks that use what the checker knows of values to find conditions whose
// result is fixed, expressions that can be written shorter, null tests of
// things that cannot be null and index range tests with wrong bounds.
#include "expressionChecks.h"
#include "nodeKinds.h"

#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/compiler/diagnostics.h>

#include <cstring>
#include <vector>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

const LiteralExpr *as_literal(const Expr *e)
{
  return e && e->op == TO_LITERAL ? as<LiteralExpr>(e) : nullptr;
}

bool is_equality(const Expr *e) { return e && (e->op == TO_EQ || e->op == TO_NE); }
// This test and is_ordering depend on the order of the node kinds: TO_3CMP has to stand directly
// before the four relative operators, which run from TO_GE to TO_LT.
bool is_relative(const Expr *e) { return e && e->op >= TO_GE && e->op <= TO_LT; }
bool is_ordering(const Expr *e) { return e && e->op >= TO_3CMP && e->op <= TO_LT; }

// Ops whose result is never null.
bool is_never_null_op(SQUnsignedInteger32 op)
{
  switch (op)
  {
    case TO_OR: case TO_XOR: case TO_AND: case TO_NE: case TO_EQ: case TO_3CMP: case TO_GE: case TO_GT:
    case TO_LE: case TO_LT: case TO_IN: case TO_INSTANCEOF: case TO_USHR: case TO_SHR: case TO_SHL:
    case TO_MUL: case TO_DIV: case TO_ADD: case TO_SUB: case TO_NOT: case TO_BNOT: case TO_NEG:
    case TO_TYPEOF: case TO_RESUME: case TO_BASE: case TO_ROOT_TABLE_ACCESS: case TO_INC: case TO_ARRAY:
    case TO_TABLE: case TO_CLASS: case TO_FUNCTION: return true;
    // TO_NULLC and TO_TERNARY end up here because their result depends on their operands;
    // report_if_never_null looks into those two itself.
    default: return false;
  }
}

bool is_never_null(const Expr *e)
{
  if (!e || e->op < TO_OR || e->op > TO_FUNCTION)
    return false;
  const LiteralExpr *literal = as_literal(e);
  return is_never_null_op(e->op) || (literal && literal->kind != LK_NULL);
}

bool literal_truth(const LiteralExpr *l)
{
  switch (l->kind)
  {
    // A string counts as true without a look at its text.
    case LK_STRING: return true;
    case LK_INT: return l->value.i != 0;
    // Compared by value, so that 0.0 and -0.0 are both false.
    case LK_FLOAT: return l->value.f < 0 || l->value.f > 0;
    case LK_BOOL: return l->value.b;
    default: return false;
  }
}

// The leaves of a chain of one logical op, parentheses looked through.
void collect_leaves(Expr *e, SQUnsignedInteger32 op, std::vector<Expr *> &leaves)
{
  e = skipParens(e);
  // Left operands recurse and right ones continue the loop, so for TO_ANDAND a && (b && c) yields
  // a, b, c in source order. An operand with another operator, such as b || c, stays one leaf.
  while (e && e->op == op)
  {
    collect_leaves(static_cast<BinExpr *>(e)->left, op, leaves);
    e = skipParens(static_cast<BinExpr *>(e)->right);
  }
  if (e)
    leaves.push_back(e);
}

// A name in upper case is taken for a constant by convention, without its value being known.
bool is_constant_operand(Expr *e)
{
  Expr *x = skipParens(e);
  return x && (x->op == TO_LITERAL || isUpperCaseName(x));
}

// x == A || x != A, x == A && x == B and their like.
bool complementary_pair(SQUnsignedInteger32 op, Expr *a, Expr *b)
{
  if (!is_equality(a) || !is_equality(b))
    return false;
  auto *e1 = static_cast<BinExpr *>(a), *e2 = static_cast<BinExpr *>(b);
  // The constant has to be on the right of both comparisons; 1 == x is not matched.
  if (!is_constant_operand(e1->right) || !is_constant_operand(e2->right))
    return false;
  if (!nodesEqual(skipParens(e1->left), skipParens(e2->left)))
    return false;
  bool same = nodesEqual(skipParens(e1->right), skipParens(e2->right));
  // With the same constant the two tests must be opposites: x == 1 || x != 1 always holds, and x
  // == 1 && x != 1 never does.
  if (same)
    return e1->op != e2->op;
  // With different constants the operator decides which pair is fixed: x == 1 && x == 2 cannot
  // hold, while x != 1 || x != 2 always does. The pairs x == 1 || x == 2 and x != 1 && x != 2
  // still depend on x.
  SQUnsignedInteger32 both = op == TO_ANDAND ? TO_EQ : TO_NE;
  return e1->op == both && e2->op == both;
}

} // namespace

// Gives the literal kind an expression is bound to produce even when its value is unknown, so that
// callers can compare it with the kind of a real literal. -1 means nothing is known, which is why
// they test for >= 0.
SQInt32 resultKind(const CheckerVisitor &v, Expr *e)
{
  Expr *x = skipValueWrappers(resolvedValue(v, e));
  if (x && x->op == TO_NOT)
    return LK_BOOL;
  if (isTypeCall(v, e) || isTypeofExpression(v, e))
    return LK_STRING;
  return -1;
}

// Follows the resolved value through wrappers and negations until something with a fixed truth is
// reached. For !!"a" negated flips to true and back to false, the string gives 1, and the result
// is CT_TRUE.
ConstantTruth constantTruth(const CheckerVisitor &v, Expr *e)
{
  bool negated = false;
  Expr *x = resolvedValue(v, e);
  // Negations continue here with their operand resolved.
  for (;;)
  {
    if (!x)
      return CT_UNKNOWN;
    SQInt32 truth = -1;
    switch (x->op)
    {
      case TO_STATIC_MEMO:
      case TO_INLINE_CONST:
      case TO_PAREN: x = static_cast<UnExpr *>(x)->argument; continue;
      case TO_ARRAY:
      case TO_TABLE:
      case TO_CLASS:
      case TO_FUNCTION: truth = 1; break;
      case TO_LITERAL: truth = literal_truth(as<LiteralExpr>(x)) ? 1 : 0; break;
      default:
        // Both forms yield a type name, and a string is true whatever the operand is.
        if (isTypeCall(v, x) || isTypeofExpression(v, x))
          truth = 1;
        else if (x->op == TO_NOT)
        {
          negated = !negated;
          x = resolvedValue(v, static_cast<UnExpr *>(x)->argument);
          continue;
        }
        break;
    }
    if (truth < 0)
      return CT_UNKNOWN;
    return (truth != 0) != negated ? CT_TRUE : CT_FALSE;
  }
}

// The operator must be TO_EQ or TO_NE, since the last line treats anything but TO_EQ as an
// inequality. Both sides have to resolve to literals, otherwise the answer is CT_UNKNOWN.
ConstantTruth constantComparison(const CheckerVisitor &v, BinExpr *comparison)
{
  const LiteralExpr *a = as_literal(skipValueWrappers(resolvedValue(v, comparison->left)));
  const LiteralExpr *b = as_literal(skipValueWrappers(resolvedValue(v, comparison->right)));
  if (!a || !b)
    return CT_UNKNOWN;
  bool equal;
  if (a->kind == b->kind)
    equal = literalsEqual(a, b);
  else if (a->kind == LK_INT && b->kind == LK_FLOAT)
    // The VM compares an integer with a float as its 32-bit float.
    equal = b->value.f == SQFloat(a->value.i);
  else if (a->kind == LK_FLOAT && b->kind == LK_INT)
    equal = a->value.f == SQFloat(b->value.i);
  else
    equal = false;
  // For 1 != "1" the kinds differ, so equal is false; the operator is not TO_EQ, so the two sides
  // agree and the result is CT_TRUE.
  return equal == (comparison->op == TO_EQ) ? CT_TRUE : CT_FALSE;
}

void checkConstantBinary(CheckerVisitor &v, BinExpr *e)
{
  if (is_equality(e))
  {
    SQInt32 lk = resultKind(v, e->left), rk = resultKind(v, e->right);
    const LiteralExpr *l = as_literal(skipValueWrappers(resolvedValue(v, e->left)));
    const LiteralExpr *r = as_literal(skipValueWrappers(resolvedValue(v, e->right)));
    SQInt32 leftKind, rightKind;
    // One side must be a literal and the other an expression of known kind. In typeof x == 5 the
    // left kind is LK_STRING and the right LK_INT, which settles the comparison although x is
    // unknown.
    if (r && lk >= 0)
      leftKind = lk, rightKind = r->kind;
    else if (l && !r && rk >= 0)
      leftKind = l->kind, rightKind = rk;
    else
      return;
    // Equal kinds alone decide nothing, but two booleans can still be compared by truth: for !0 ==
    // true both sides are CT_TRUE and the report says "true".
    if (leftKind == LK_BOOL && rightKind == LK_BOOL)
    {
      ConstantTruth a = constantTruth(v, e->left), b = constantTruth(v, e->right);
      if (a != CT_UNKNOWN && b != CT_UNKNOWN)
        v.reportAtNode(e, DI_ALWAYS_TRUE_OR_FALSE, (e->op == TO_EQ) == (a == b) ? "true" : "false");
      return;
    }
    bool numbers = (leftKind == LK_INT || leftKind == LK_FLOAT) && (rightKind == LK_INT || rightKind == LK_FLOAT);
    if (leftKind == rightKind || numbers)
      return;
    v.reportAtNode(e, DI_ALWAYS_TRUE_OR_FALSE, e->op == TO_EQ ? "false" : "true");
    return;
  }
  if (e->op != TO_OROR && e->op != TO_ANDAND)
    return;
  Expr *a = skipParens(e->left), *b = skipParens(e->right);
  if (!a || !b)
    return;
  // The fixed result of a pair that completes or excludes itself: such a pair makes || true and &&
  // false.
  const char *text = e->op == TO_OROR ? "true" : "false";
  std::vector<Expr *> leftLeaves, rightLeaves;
  collect_leaves(a, e->op, leftLeaves);
  collect_leaves(b, e->op, rightLeaves);
  // Each leaf of the left side meets each leaf of the right, so a pair is found across other
  // terms: in x != 1 || y || x != 2 the leaves x != 1 and x != 2 match. The return keeps it to one
  // report per expression.
  for (Expr *x : leftLeaves)
    for (Expr *y : rightLeaves)
      if (complementary_pair(e->op, x, y))
      {
        v.reportAtNode(e, DI_ALWAYS_TRUE_OR_FALSE, text);
        return;
      }
  // Here each comparison is fixed by itself, and the two results are combined: 1 == 1 && 2 == 3 is
  // reported as "false".
  if (is_equality(a) && is_equality(b))
  {
    ConstantTruth ca = constantComparison(v, static_cast<BinExpr *>(a));
    ConstantTruth cb = constantComparison(v, static_cast<BinExpr *>(b));
    if (ca != CT_UNKNOWN && cb != CT_UNKNOWN)
    {
      bool truth = e->op == TO_ANDAND ? (ca == CT_TRUE && cb == CT_TRUE) : (ca == CT_TRUE || cb == CT_TRUE);
      v.reportAtNode(e, DI_ALWAYS_TRUE_OR_FALSE, truth ? "true" : "false");
      return;
    }
  }
  // Finds a value joined with its own negation, as in !x || x. The return keeps the mirrored test
  // below for a left side without a negation.
  if (a->op == TO_NOT)
  {
    if (b->op != TO_NOT && nodesEqual(skipParens(static_cast<UnExpr *>(a)->argument), b))
      v.reportAtNode(e, DI_ALWAYS_TRUE_OR_FALSE, text);
    return;
  }
  if (b->op == TO_NOT && nodesEqual(a, skipParens(static_cast<UnExpr *>(b)->argument)))
    v.reportAtNode(e, DI_ALWAYS_TRUE_OR_FALSE, text);
}

// Judges the condition node as it is written: neither parentheses nor names are looked through,
// unlike in constantTruth.
void checkConstantTernaryCondition(CheckerVisitor &v, TerExpr *e)
{
  Expr *c = e->condition;
  if (c->op == TO_ARRAY || c->op == TO_TABLE || c->op == TO_CLASS || c->op == TO_FUNCTION ||
      (c->op >= TO_VAR && c->op <= TO_ENUM))
    v.reportAtNode(c, DI_ALWAYS_TRUE_OR_FALSE, "true");
  else if (const LiteralExpr *l = as_literal(c))
  {
    // A float's truth is its value: -0.0 is false although its stored word
    // is not zero.
    bool truth = l->kind == LK_FLOAT ? l->value.f != 0 : l->value.raw != 0;
    v.reportAtNode(c, DI_ALWAYS_TRUE_OR_FALSE, truth ? "true" : "false");
  }
}

// Finds x != null ? x : null, which gives the same result as x alone.
void checkRedundantNullTernary(CheckerVisitor &v, TerExpr *e)
{
  Expr *c = e->condition;
  if (c->op != TO_NE || !is_null_literal(e->falseBranch))
    return;
  auto *test = static_cast<BinExpr *>(c);
  // With null on both sides the right one is the tested value.
  Expr *x;
  if (is_null_literal(test->left))
    x = test->right;
  else if (is_null_literal(test->right))
    x = test->left;
  else
    return;
  // Both sides are resolved first, so a name and the value it is known to stand for also match.
  if (nodesEqual(resolvedValue(v, x), resolvedValue(v, e->trueBranch)))
    v.reportAtNode(e, DI_CAN_BE_SIMPLIFIED);
}

// Finds two bounds in the same direction on one value, where one of them is enough: x > 1 && x > 5
// says no more than x > 5. The value must be the left operand of both comparisons.
void checkRedundantRangePair(CheckerVisitor &v, BinExpr *e)
{
  if (e->op != TO_OROR && e->op != TO_ANDAND)
    return;
  Expr *a = resolvedValue(v, e->left), *b = resolvedValue(v, e->right);
  if (!is_relative(a) || !is_relative(b))
    return;
  auto *x = static_cast<BinExpr *>(a), *y = static_cast<BinExpr *>(b);
  auto upward = [](const Expr *c) { return c->op == TO_GE || c->op == TO_GT; };
  if (!nodesEqual(x->left, y->left) || upward(x) != upward(y))
    return;
  auto bound = [&v](Expr *operand) {
    Expr *r = resolvedValue(v, operand);
    return r && (r->op == TO_LITERAL || isUpperCaseName(r));
  };
  if (bound(x->right) && bound(y->right))
    v.reportAtNode(e, DI_CAN_BE_SIMPLIFIED);
}

// Looks for an enclosing if or ternary with the same condition, as in a ? (a ? 1 : 2) : 3. It has
// to run before visitNode puts e on the stack, or e would match its own condition.
void checkDuplicateTernaryCondition(CheckerVisitor &v, TerExpr *e)
{
  Expr *c = skipParens(e->condition);
  for (auto it = v.nodeStack.rbegin(); it != v.nodeStack.rend(); ++it)
  {
    if (it->skip)
      continue;
    const Node *n = it->node;
    // A function body may run later, when the outer condition no longer holds, so the search ends
    // at its border.
    if (n->op == TO_FUNCTION)
      return;
    Expr *outer = n->op == TO_IF        ? as<IfStatement>(n)->condition
                  : n->op == TO_TERNARY ? as<TerExpr>(n)->condition
                                        : nullptr;
    if (outer && nodesEqual(skipParens(outer), c))
    {
      v.reportAtNode(e->condition, DI_DUPLICATE_TERNARY_CONDITION);
      return;
    }
  }
}

// When the left side is null the result is null with or without the operator.
void checkUselessNullCoalescing(CheckerVisitor &v, BinExpr *e)
{
  if (e->op == TO_NULLC && is_null_literal(resolvedValue(v, e->right)))
    v.reportAtNode(e, DI_USELESS_NULL_COALESCING);
}

namespace
{

// value is the resolved expression and place the operand as written; the report goes to place,
// because the resolved value may stand elsewhere in the source.
void report_if_never_null(CheckerVisitor &v, Expr *value, Expr *place, const char *text)
{
  if (value && value->op == TO_NULLC)
    value = resolvedValue(v, static_cast<BinExpr *>(value)->right);
  if (!value || value->op < TO_OR || value->op > TO_TERNARY)
    return;
  if (is_never_null(value))
  {
    v.reportAtNode(place, DI_EXPR_CANNOT_BE_NULL, text);
    return;
  }
  if (value->op == TO_TERNARY)
  {
    auto *t = static_cast<TerExpr *>(value);
    // A single branch that may be null is enough to keep the null test useful.
    if (is_never_null(resolvedValue(v, t->trueBranch)) && is_never_null(resolvedValue(v, t->falseBranch)))
      v.reportAtNode(place, DI_EXPR_CANNOT_BE_NULL, text);
  }
}

} // namespace

void checkCannotBeNull(CheckerVisitor &v, BinExpr *e)
{
  if (e->op == TO_NULLC)
  {
    report_if_never_null(v, resolvedValue(v, e->left), e->left, "null coalescing");
    return;
  }
  if (!is_equality(e))
    return;
  Expr *l = resolvedValue(v, e->left), *r = resolvedValue(v, e->right);
  // With null on both sides the right one is examined, and as a null literal it gives no report.
  if (is_null_literal(l))
    report_if_never_null(v, r, e->right, "equal check");
  else if (is_null_literal(r))
    report_if_never_null(v, l, e->left, "equal check");
}

void checkCannotBeNullCall(CheckerVisitor &v, CallExpr *call)
{
  if (call->isNullable)
    report_if_never_null(v, resolvedValue(v, call->callee), call->callee, "call");
}

void checkRangeCheck(CheckerVisitor &v, BinExpr *e)
{
  if (e->op != TO_OROR && e->op != TO_ANDAND)
    return;
  Expr *first = resolvedValue(v, e->left), *second = resolvedValue(v, e->right);
  if (!is_ordering(first) || !is_ordering(second))
    return;
  auto *s = static_cast<BinExpr *>(first), *p = static_cast<BinExpr *>(second);
  Expr *zero, *bound;
  SQInt32 sign;
  if (nodesEqual(s->left, p->left))
    zero = s->right, bound = p->right, sign = 1;
  else if (nodesEqual(s->right, p->left))
    zero = s->left, bound = p->right, sign = -1;
  else if (nodesEqual(s->left, p->right))
    zero = s->right, bound = p->left, sign = 1;
  else
    return;
  // Only a test against a literal integer 0 paired with a bound whose name looks like a length is
  // taken for an index check.
  const LiteralExpr *z = as_literal(zero);
  if (!z || z->kind != LK_INT || z->value.i != 0 || !isLengthLikeName(resolvedValue(v, bound)))
    return;
  auto inclusive = [](const Expr *c) { return c->op == TO_GE || c->op == TO_LE; };
  auto upward = [](const Expr *c) { return c->op == TO_GE || c->op == TO_GT; };
  // One inclusive and one strict comparison is the proper form of an index check, as in i >= 0 &&
  // i < n or i < 0 || i >= n.
  if (inclusive(s) != inclusive(p))
    return;
  // The signs tell which way each test points from the index. For i >= 0 && i <= n dS is 1 and dP
  // is -1, so the two enclose a range and are reported; in 0 <= i && i <= n the sign of -1 turns
  // the first test round and gives the same values.
  SQInt32 dS = upward(s) ? sign : -sign;
  SQInt32 dP = upward(p) ? 1 : -1;
  if (dS != dP)
    v.reportAtNode(e, DI_RANGE_CHECK);
}

} // namespace SQCompilation
