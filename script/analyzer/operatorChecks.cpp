// Checks of one operator node: priority slips, operands that are the same,
// constants where a value was meant, known division results and operands
// of the wrong kind. Operands are taken as they stand unless a check says
// otherwise: a parenthesised operand is a PAREN node and matches nothing.
#include "expressionChecks.h"
#include "nodeKinds.h"

#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/compiler/diagnostics.h>

#include <cstdint>
#include <cstring>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// A null expression matches nothing, so callers can pass the result of resolvedValue without a
// test of their own.
bool is_one_of(const Expr *e, std::initializer_list<SQUnsignedInteger32> ops)
{
  if (!e)
    return false;
  for (SQUnsignedInteger32 op : ops)
    if (e->op == op)
      return true;
  return false;
}

// The three-way comparison TO_3CMP is left out because its result is not a bool; a check that
// wants it has to name it.
bool is_comparison(const Expr *e) { return is_one_of(e, {TO_NE, TO_EQ, TO_GE, TO_GT, TO_LE, TO_LT}); }
bool is_relative(const Expr *e) { return is_one_of(e, {TO_GE, TO_GT, TO_LE, TO_LT}); }
bool is_declaration_value(const Expr *e) { return is_one_of(e, {TO_ARRAY, TO_TABLE, TO_CLASS, TO_FUNCTION}); }

bool is_literal_of(const Expr *e, LiteralKind kind)
{
  return e && e->op == TO_LITERAL && as<LiteralExpr>(e)->kind == kind;
}

// The operator table has no symbol for 'in' and 'instanceof'; the messages
// name them by their keywords.
const char *operator_text(SQUnsignedInteger32 op)
{
  if (op == TO_IN)
    return "in";
  if (op == TO_INSTANCEOF)
    return "instanceof";
  // The symbol may be null, and the empty text replaces it so that the message never receives a
  // null argument.
  const char *text = operatorSymbol(op);
  return text ? text : "";
}

// Goes by the expression as written. An upper-case name counts as a constant by its spelling
// alone, without looking up what it holds.
bool is_constant_like(const Expr *e)
{
  return e && (e->op == TO_LITERAL || is_declaration_value(e) || isUpperCaseName(e));
}

// The name a bool-prefix test looks at: a call's callee, a field or
// identifier name, else the name of a function the expression is known to
// hold (null: no test), else the empty text.
const char *name_for_prefix(const CheckerVisitor &v, Expr *e)
{
  // For a call the name of the called function matters, and f()() leads through both calls to f.
  while (e && e->op == TO_CALL)
    e = static_cast<CallExpr *>(e)->callee;
  if (!e)
    return "";
  if (e->op == TO_GETFIELD)
    return as<GetFieldExpr>(e)->fieldName;
  if (e->op == TO_ID)
    return as<Id>(e)->name;
  if (ValueSlot *slot = v.findValueSlot(e))
  {
    Expr *known = strip_wrappers(slot->expression);
    if (known && known->op == TO_FUNCTION)
      return as<FunctionExpr>(known)->name;
  }
  return "";
}

// Tries the expression as written, then without grouping, then the value it is known to hold. One
// bool-shaped form is enough.
bool bool_shaped_anyhow(const CheckerVisitor &v, Expr *x)
{
  Expr *stripped = stripGrouping(x);
  return isBooleanShaped(x) || isBooleanShaped(stripped) ||
         (stripped && isBooleanShaped(resolvedValue(v, stripped)));
}

// Accepts ASCII letters, digits and '_', with no digit in front: "x2" passes, "2x", "" and null do
// not.
bool is_identifier_text(const char *text)
{
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!text || !letter(text[0]))
    return false;
  for (const char *c = text + 1; *c; c++)
    if (!letter(*c) && !(*c >= '0' && *c <= '9'))
      return false;
  return true;
}

} // namespace

// Reports a || b && c but not a || (b && c), since there the operand is a PAREN node.
void checkAndOrParen(CheckerVisitor &v, BinExpr *e)
{
  if (e->op == TO_OROR && (e->left->op == TO_ANDAND || e->right->op == TO_ANDAND))
    v.reportAtNode(e, DI_AND_OR_PAREN);
}

// Looks for a single '&' or '|' directly below a logical operator, as in a & b || c, where a
// doubled sign may have been meant.
void checkBitwiseBoolParen(CheckerVisitor &v, BinExpr *e)
{
  if ((e->op == TO_OROR || e->op == TO_ANDAND) &&
      (is_one_of(e->left, {TO_OR, TO_AND}) || is_one_of(e->right, {TO_OR, TO_AND})))
    v.reportAtNode(e, DI_BITWISE_BOOL_PAREN);
}

void checkNullCoalescingPriority(CheckerVisitor &v, BinExpr *e)
{
  if (e->op != TO_NULLC)
    return;
  for (Expr *operand : {e->left, e->right})
    if ((operand->op >= TO_OROR && operand->op <= TO_ADD) || operand->op == TO_BNOT)
      v.reportAtNode(operand, DI_NULL_COALESCING_PRIORITY, operator_text(operand->op));
}

// Outer parentheses are dropped on both sides, so x = (x) is found as well. Structural equality
// also covers targets such as a.b = a.b.
void checkAssignedToItself(CheckerVisitor &v, BinExpr *e)
{
  if (e->op == TO_ASSIGN && nodesEqual(skipParens(e->left), skipParens(e->right)))
    v.reportAtNode(e, DI_ASSIGNED_TO_ITSELF);
}

void checkSameOperands(CheckerVisitor &v, BinExpr *e)
{
  // Addition and multiplication are not named, as x + x and x * x are ordinary code, while x - x
  // or x / x has a fixed or pointless result.
  bool checked = (e->op >= TO_OROR && e->op <= TO_LT) || (e->op >= TO_USHR && e->op <= TO_SHL) ||
                 e->op == TO_DIV || e->op == TO_MOD || e->op == TO_SUB;
  if (!checked)
    return;
  Expr *l = skipParens(e->left), *r = skipParens(e->right);
  // Numbers are exempt, for example 1 << 1. Testing the left side is enough: if only the right one
  // is a number, the two cannot be equal.
  if (is_literal_of(l, LK_INT) || is_literal_of(l, LK_FLOAT))
    return;
  if (nodesEqual(l, r))
    v.reportAtNode(e, DI_SAME_OPERANDS, operator_text(e->op));
}

void checkDeclInExpression(CheckerVisitor &v, BinExpr *e)
{
  // For '||' and '&&' only the left operand is examined, because a declaration on the right, as in
  // x || {}, is a usual way to supply a default.
  bool logical = e->op == TO_OROR || e->op == TO_ANDAND;
  bool checked = logical || (e->op >= TO_3CMP && e->op <= TO_LT) || (e->op >= TO_USHR && e->op <= TO_SUB) ||
                 (e->op >= TO_PLUSEQ && e->op <= TO_MODEQ);
  if (!checked)
    return;
  // The resolved value decides, so a variable known to hold a table is caught too, but the message
  // points at the operand as written.
  if (is_declaration_value(resolvedValue(v, e->left)))
    v.reportAtNode(e->left, DI_DECL_IN_EXPRESSION);
  if (!logical && is_declaration_value(resolvedValue(v, e->right)))
    v.reportAtNode(e->right, DI_DECL_IN_EXPRESSION);
}

void checkDivision(CheckerVisitor &v, BinExpr *e)
{
  if (!is_one_of(e, {TO_DIV, TO_MOD, TO_DIVEQ, TO_MODEQ}))
    return;
  // Either result may be null when nothing is known. An unknown dividend still allows the zero
  // test, as that needs only the divisor.
  Expr *dividend = resolvedValue(v, e->left), *divisor = resolvedValue(v, e->right);
  if (!divisor || divisor->op != TO_LITERAL)
    return;
  // The stored word decides, whatever the kind: 0, 0.0, false and null are
  // zero; -0.0 is not.
  if (as<LiteralExpr>(divisor)->value.raw == 0)
  {
    v.reportAtNode(e, DI_DIV_BY_ZERO);
    // Leaving here also keeps the remainder below from being taken with a zero divisor.
    return;
  }
  // Only two integers can lose a fraction; 7 / 2.0 is a float division and stays quiet.
  if (!is_literal_of(dividend, LK_INT) || !is_literal_of(divisor, LK_INT))
    return;
  // For 7 / 2 the remainder is 1 and the rounding is reported; for 6 / 2 it is 0 and nothing is
  // said.
  SQInteger a = as<LiteralExpr>(dividend)->value.i, b = as<LiteralExpr>(divisor)->value.i;
  // Decided before any remainder is taken: INT64_MIN % -1 is undefined.
  if (b == -1 && a == INT64_MIN)
    v.reportAtNode(e, DI_INTEGER_OVERFLOW);
  else if (a % b != 0)
    v.reportAtNode(e, DI_ROUND_TO_INT);
}

void checkBitwiseApplyToBool(CheckerVisitor &v, BinExpr *e)
{
  if (!is_one_of(e, {TO_OR, TO_XOR, TO_AND}))
    return;
  // One bool-shaped operand is enough, and resolving finds it behind a variable as well.
  if (isBooleanShaped(resolvedValue(v, e->left)) || isBooleanShaped(resolvedValue(v, e->right)))
    v.reportAtNode(e, DI_BITWISE_APPLY_TO_BOOL);
}

void checkEqualityParens(CheckerVisitor &v, BinExpr *e)
{
  bool equality = e->op == TO_NE || e->op == TO_EQ;
  // Catches a == b == c, where a bool is compared with c. The return below keeps the same node
  // from getting a second message.
  if (equality && (is_one_of(e->left, {TO_NE, TO_EQ}) || is_one_of(e->right, {TO_NE, TO_EQ})))
  {
    v.reportAtNode(e, DI_EQ_PAREN_MISS);
    return;
  }
  // Parentheses around either operand show that comparing a comparison's result is intended.
  if (e->left->op == TO_PAREN || e->right->op == TO_PAREN || !is_comparison(e))
    return;
  // With x known to hold a > b, x == c counts as a comparison with a bool although no second
  // operator is visible.
  Expr *l = resolvedValue(v, e->left), *r = resolvedValue(v, e->right);
  if (!is_comparison(l) && !is_comparison(r))
    return;
  // The exceptions apply to '==' and '!=' only; a relative chain such as a < b < c is reported
  // whatever the names are.
  if (equality)
  {
    // A function named like a predicate may well be compared with a
    // comparison's result.
    for (Expr *named : {e->left, e->right, r, l})
      if (hasBoolPrefix(name_for_prefix(v, named)))
        return;
    // Two plain names compared with each other may both hold flags, so this is left alone.
    if (e->left->op == TO_ID && e->right->op == TO_ID)
      return;
  }
  v.reportAtNode(e, DI_COMPARED_WITH_BOOL);
}

void checkRelativeBoolComparison(CheckerVisitor &v, BinExpr *e)
{
  // Fires when exactly one side is bool-shaped; two bools or two other values pass.
  if (is_relative(e) && bool_shaped_anyhow(v, e->left) != bool_shaped_anyhow(v, e->right))
    v.reportAtNode(e, DI_RELATIVE_BOOL_CMP);
}

void checkCopyOfExpression(CheckerVisitor &v, BinExpr *e)
{
  if (!is_one_of(e, {TO_OROR, TO_ANDAND, TO_OR}))
    return;
  const Expr *l = e->left;
  // Walks down the right side while the operator stays the same. For a || (b || a), with the
  // grouping coming from the tree and not from a PAREN node, the inner node's right operand equals
  // a and that node is reported. A plain a || a never enters the loop and belongs to
  // checkSameOperands.
  for (Expr *p = e->right; p && p->op == e->op; p = static_cast<BinExpr *>(p)->right)
  {
    auto *inner = static_cast<BinExpr *>(p);
    if (nodesEqual(l, inner->left) || nodesEqual(l, inner->right))
      v.reportAtNode(inner, DI_COPY_OF_EXPRESSION);
  }
}

void checkConstInBoolExpr(CheckerVisitor &v, BinExpr *e)
{
  // Either side counts, so both DEBUG && x and x || 1 are reported.
  if ((e->op == TO_OROR || e->op == TO_ANDAND) && (is_constant_like(e->right) || is_constant_like(e->left)))
    v.reportAtNode(e, DI_CONST_IN_BOOL_EXPR);
}

void checkShiftPriority(CheckerVisitor &v, BinExpr *e)
{
  if (!is_one_of(e, {TO_USHR, TO_SHR, TO_SHL}))
    return;
  std::initializer_list<SQUnsignedInteger32> arithmetic = {TO_MUL, TO_DIV, TO_MOD, TO_ADD, TO_SUB};
  // Finds a << b + 1, where the sum is taken before the shift. With a << (b + 1) the operand is a
  // PAREN node and the order is plain.
  if (is_one_of(e->left, arithmetic) || is_one_of(e->right, arithmetic))
    v.reportAtNode(e, DI_SHIFT_PRIORITY);
}

void checkContainerComparison(CheckerVisitor &v, BinExpr *e)
{
  // The three-way comparison is added by hand because is_comparison excludes it.
  if (!is_comparison(e) && e->op != TO_3CMP)
    return;
  if (e->left->op == TO_ARRAY || e->right->op == TO_ARRAY)
    v.reportAtNode(e, DI_CMP_WITH_CONTAINER, "array");
  // Independent of the array test above, so [] == {} gives both messages. Only operands written in
  // place count, not variables that hold a container.
  if (is_one_of(e->left, {TO_TABLE, TO_CLASS, TO_FUNCTION}) || is_one_of(e->right, {TO_TABLE, TO_CLASS, TO_FUNCTION}))
    v.reportAtNode(e, DI_CMP_WITH_CONTAINER, "declaration");
}

void checkBoolPassedToStrange(CheckerVisitor &v, BinExpr *e)
{
  if (e->op != TO_IN && e->op != TO_INSTANCEOF)
    return;
  // The left operand matters only for 'in', where it is the key looked for; the right one is
  // tested for both operators, so one 'in' can be reported twice.
  if (e->op == TO_IN && isBooleanShaped(resolvedValue(v, e->left)))
    v.reportAtNode(e, DI_BOOL_PASSED_TO_STRANGE, "in");
  if (isBooleanShaped(resolvedValue(v, e->right)))
    v.reportAtNode(e, DI_BOOL_PASSED_TO_STRANGE, operator_text(e->op));
}

void checkKeyAndFunctionName(CheckerVisitor &v, Expr *key, Expr *value)
{
  // Stays null for a computed key or a plain identifier, and then there is no name to compare.
  const char *keyText = nullptr;
  if (key->op == TO_GETSLOT)
  {
    const Expr *k = as<GetSlotExpr>(key)->key;
    if (is_literal_of(k, LK_STRING))
      keyText = as<LiteralExpr>(k)->value.s;
  }
  else if (key->op == TO_GETFIELD)
    keyText = as<GetFieldExpr>(key)->fieldName;
  else if (is_literal_of(key, LK_STRING))
    keyText = as<LiteralExpr>(key)->value.s;
  if (!keyText || !value || value->op != TO_FUNCTION)
    return;
  const auto *function = as<FunctionExpr>(value);
  // An anonymous function is named "(file:line)" by the front end.
  if (function->isLambda || !function->name || function->name[0] == '(' || !is_identifier_text(keyText))
    return;
  // Both texts are known to be non-null here. A key that is no identifier, such as "on-click", has
  // been dropped before, as no function could carry that name.
  if (strcmp(keyText, function->name) != 0)
    v.reportAtNode(value, DI_KEY_AND_FUNCTION_NAME, keyText, function->name);
}

void checkPlusString(CheckerVisitor &v, BinExpr *e)
{
  if (e->op != TO_ADD && e->op != TO_PLUSEQ)
    return;
  // Resolving lets a variable known to hold a string count; one such operand is enough.
  if (v.isStringValued(resolvedValue(v, e->left)) || v.isStringValued(resolvedValue(v, e->right)))
    v.reportAtNode(e, DI_PLUS_STRING);
}

void checkTernaryPriority(CheckerVisitor &v, TerExpr *e)
{
  Expr *c = e->condition;
  // Comparisons and logical operators are absent because they are the usual conditions. A
  // condition such as a + b ? x : y is listed, since the ternary may have been meant to apply to b
  // alone.
  if (!is_one_of(c, {TO_NULLC, TO_OR, TO_AND, TO_3CMP, TO_USHR, TO_SHR, TO_SHL, TO_MUL, TO_DIV, TO_MOD, TO_ADD,
                     TO_SUB}))
    return;
  if (c->op == TO_AND)
  {
    // value & FLAG and value & 4 are flag tests.
    auto *b = static_cast<BinExpr *>(c);
    // The integer is accepted only on the right, so 4 & value is still reported unless value is an
    // upper-case name.
    if (isUpperCaseName(b->left) || isUpperCaseName(b->right) || is_literal_of(b->right, LK_INT))
      return;
  }
  v.reportAtNode(c, DI_TERNARY_PRIORITY, operator_text(c->op));
}

void checkTernarySameBranches(CheckerVisitor &v, TerExpr *e)
{
  // The branches are compared as written, parentheses included, so c ? (a) : a is not reported.
  if (nodesEqual(e->trueBranch, e->falseBranch))
    v.reportAtNode(e, DI_OPERATOR_RETURNS_SAME_VAL);
}

} // namespace SQCompilation
