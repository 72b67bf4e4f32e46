// Nullness: what the checker can tell of an expression's value, and what a
// condition proves about it on each of its outcomes. Known values are
// followed as far as a file's chain of assignments goes, so those steps are
// loops; visited sets stop cycles such as a = b; b = a.
#include "nodeKinds.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/nodeEquality.h>

#include <cstring>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// Answers whether an expression may be null, and records what a condition proves about names in
// the scopes of its true and false outcomes. isPotentiallyNull reads the flags of a value slot
// first and looks at the value behind it when they settle nothing. narrowByCondition takes a
// condition apart and writes its facts through setValueFlags, which finds slots from currentScope,
// so that scope is switched to the outcome being marked. Flag words keep possible facts in the low
// 32 bits and certain ones in the high 32.
bool is_truthy_literal(const LiteralExpr *l)
{
  switch (l->kind)
  {
    // An empty string is truthy too.
    case LK_STRING: return true;
    case LK_INT: return l->value.i != 0;
    case LK_FLOAT: return l->value.f != 0;
    case LK_BOOL: return l->value.b;
    default: return false;
  }
}

bool is_null_safe(const Expr *e)
{
  if (e->op == TO_CALL)
    return as<CallExpr>(e)->isNullable;
  return is_access_kind(e->op) && as<AccessExpr>(e)->isNullable;
}

// The identifier a chain of null-safe steps starts from: x for x, a for
// a?.b and a?.b.c; none for a.b.
Expr *null_safe_root(Expr *e)
{
  Expr *root = e;
  Expr *x = strip_wrappers(e);
  while (x && (x->op == TO_CALL || is_access_kind(x->op)))
  {
    Expr *next = x->op == TO_CALL ? static_cast<CallExpr *>(x)->callee : static_cast<AccessExpr *>(x)->receiver;
    // For a?.b.c the outer step .c leaves root alone and the inner ?.b moves it to a. For a.b no
    // step is null-safe, so root stays the whole access, which is not an identifier, and the
    // result is null.
    if (is_null_safe(x))
      root = next;
    x = strip_wrappers(next);
  }
  return root && root->op == TO_ID ? root : nullptr;
}

Expr *strip_parens(Expr *e)
{
  while (e && e->op == TO_PAREN)
    e = static_cast<UnExpr *>(e)->argument;
  return e;
}

// Both find() and t.find() yield find, so a name in functionsCanReturnNull matches whatever the
// receiver is. Other callee forms have no name and give null.
const char *called_name(const CallExpr *call)
{
  const Expr *callee = call->callee;
  if (callee->op == TO_ID)
    return as<Id>(callee)->name;
  if (callee->op == TO_GETFIELD)
    return as<GetFieldExpr>(callee)->fieldName;
  return nullptr;
}

} // namespace

// Expressions of other kinds, or without a slot, are ignored silently, so callers may pass what
// they have without checking.
void CheckerVisitor::setValueFlags(Expr *expression, uint64_t setMay, uint64_t setMust)
{
  Expr *e = strip_wrappers(expression);
  if (!e || (e->op != TO_ID && e->op != TO_GETFIELD && e->op != TO_BASE && e->op != TO_ROOT_TABLE_ACCESS))
    return;
  ValueSlot *slot = findValueSlot(e);
  if (!slot)
    return;
  uint64_t may = slot->flags & 0xffffffffu, must = slot->flags >> 32;
  uint64_t setMayBits = setMay & 0xffffffffu, setMustBits = setMust >> 32;
  // A bit set in one half clears the same bit in the other, so the newest fact wins. With flags
  // 0x1 and setMust 0x100000000, may becomes 0 and must becomes 1, giving 0x100000000.
  may = (may | setMayBits) & ~setMustBits;
  must = (must | setMustBits) & ~setMayBits;
  slot->flags = (may & 0xffffffffu) | (must << 32);
}

// False means that nothing points to null, not that null is ruled out: unknown values and
// expressions already visited in this query give false.
bool CheckerVisitor::isPotentiallyNull(Expr *expression) const
{
  struct Query
  {
    const CheckerVisitor &v;
    VisitedNodes visited;

    bool nullable(Expr *e)
    {
      for (;;)
      {
        e = strip_wrappers(e);
        if (!e || !visited.insert(e))
          return false;
        ValueSlot *slot = v.findValueSlot(e);
        if (slot)
        {
          if (slot->flags & VF_MAY_BE_NULL)
            return true;
          if (slot->flags & VF_KNOWN_NOT_NULL)
            return false;
          // A copy shares the not-null mark of the variable it came from while the recorded steps
          // agree. Once they differ, the mark says nothing about the copied value.
          if (slot->aliasOf && slot->aliasOf->assignedAtStep == slot->aliasStep &&
              (slot->aliasOf->flags & VF_KNOWN_NOT_NULL))
            return false;
        }
        // Without a slot the value is the expression itself (nearly every
        // operator and literal operand): no chain to follow, and no slot
        // behind it either.
        SQInt32 step = -1;
        Expr *value = slot ? v.resolveValue(e, slot, true, step) : e;
        if (!value)
          return false;
        switch (value->op)
        {
          case TO_LITERAL: return as<LiteralExpr>(value)->kind == LK_NULL;
          case TO_GETFIELD:
          case TO_SETFIELD:
          case TO_GETSLOT:
          case TO_SETSLOT:
            if (as<AccessExpr>(value)->isNullable)
              return true;
            break;
          case TO_CALL:
          {
            const auto *call = as<CallExpr>(value);
            const char *name = called_name(call);
            if (call->isNullable || (name && nameIsListed(analyzerConfig().functionsCanReturnNull, name)))
              return true;
            break;
          }
          case TO_TERNARY: return ternary(static_cast<TerExpr *>(value));
          case TO_NULLC:
            // A null left operand is replaced, so the result can be null only through the right
            // one.
            e = static_cast<BinExpr *>(value)->right;
            continue;
          default: break;
        }
        // The value alone gave no verdict. If it has a slot of its own, the loop goes on with the
        // expression stored there, but just for the two states that carry one.
        ValueSlot *behind = value == e ? slot : v.findValueSlot(value);
        if (!behind || (behind->state != VS_EXPRESSION && behind->state != VS_INITIALIZED))
          return false;
        e = behind->expression;
      }
    }

    // x != null ? x : y and a ? a : b are nullable only through the branch
    // the test does not guard.
    bool ternary(TerExpr *t)
    {
      bool l = nullable(t->trueBranch), r = nullable(t->falseBranch);
      Expr *c = strip_parens(t->condition);
      Expr *subject = c;
      bool notEqual = true;
      if (c->op == TO_NE || c->op == TO_EQ)
      {
        auto *b = static_cast<BinExpr *>(c);
        if (is_null_literal(strip_parens(b->left)))
          subject = b->right;
        else if (is_null_literal(strip_parens(b->right)))
          subject = b->left;
        else
          return l || r;
        notEqual = c->op == TO_NE;
      }
      else if (c->op == TO_INSTANCEOF)
        subject = static_cast<BinExpr *>(c)->left;
      // In x != null ? x : y with x nullable, l is true and the true branch equals the subject, so
      // y alone decides. A different true branch, such as x.next, keeps the answer true.
      if (notEqual && l)
        return r || !nodesEqual(t->trueBranch, subject);
      // The mirror case x == null ? y : x, where the false branch is the guarded one.
      if (!notEqual && r)
        return l || !nodesEqual(t->falseBranch, subject);
      return l || r;
    }
  } query{*this, {}};
  return query.nullable(expression);
}

// Either side may be null, and then nothing is recorded for that outcome.
void CheckerVisitor::narrowByCondition(Expr *condition, ValueScope *trueSide, ValueScope *falseSide)
{
  struct Narrowing
  {
    CheckerVisitor &v;
    VisitedNodes visited;

    void markIn(ValueScope *side, Expr *e, uint64_t may, uint64_t must)
    {
      if (!side || !e)
        return;
      // setValueFlags looks names up from currentScope, so the side stands in for it during the
      // call and the old scope must be put back.
      ValueScope *saved = v.currentScope;
      v.currentScope = side;
      v.setValueFlags(e, may, must);
      v.currentScope = saved;
    }
    void notNull(ValueScope *side, Expr *e) { markIn(side, e, 0, VF_KNOWN_NOT_NULL); }
    void mayBeNull(ValueScope *side, Expr *e) { markIn(side, e, VF_MAY_BE_NULL, 0); }

    bool typeTest(Expr *given, ValueScope *yes, ValueScope *no)
    {
      if (given->op != TO_EQ && given->op != TO_NE)
        return false;
      auto *b = static_cast<BinExpr *>(given);
      Expr *l = strip_parens(b->left), *r = strip_parens(b->right);
      const LiteralExpr *text = nullptr;
      Expr *other = nullptr;
      if (l->op == TO_LITERAL && as<LiteralExpr>(l)->kind == LK_STRING)
        text = as<LiteralExpr>(l), other = r;
      else if (r->op == TO_LITERAL && as<LiteralExpr>(r)->kind == LK_STRING)
        text = as<LiteralExpr>(r), other = l;
      if (!text)
        return false;
      Expr *subject = nullptr;
      if (other->op == TO_TYPEOF)
        subject = static_cast<UnExpr *>(other)->argument;
      else if (other->op == TO_CALL && static_cast<CallExpr *>(other)->arguments.size() == 1)
      {
        auto *call = static_cast<CallExpr *>(other);
        SQInt32 step = -1;
        // The callee is resolved through known values, so a variable holding type works like type
        // itself.
        Expr *callee = strip_wrappers(v.resolveValue(call->callee, step));
        if (callee && callee->op == TO_ID && strcmp(as<Id>(callee)->name, "type") == 0)
          subject = call->arguments[0];
      }
      if (!subject)
        return false;
      subject = strip_wrappers(subject);
      Expr *root = null_safe_root(subject);
      if (!root)
        return true;
      bool isNull = strcmp(text->value.s, "null") == 0;
      // For typeof x == "null", yes learns that x may be null and no that it is not. For
      // "integer", yes learns that x is not null and no learns nothing. For typeof a?.b == "null",
      // a is not marked on yes, since the null may come from b.
      markIn(yes, root, isNull && subject == root ? VF_MAY_BE_NULL : 0, isNull ? 0 : VF_KNOWN_NOT_NULL);
      markIn(no, root, 0, isNull ? VF_KNOWN_NOT_NULL : 0);
      return true;
    }

    // A stepLimit of -1 means the walk is still in the condition as written; otherwise it is the
    // step of the variable value being examined. With markElse the false outcome proves null, not
    // just a falsy value such as 0. With negated the two sides trade places.
    void narrow(Expr *condition, ValueScope *trueSide, ValueScope *falseSide, SQInt32 stepLimit, bool markElse,
                bool negated)
    {
      // Negations, comparisons with null and known values continue here
      // instead of recursing.
      for (;;)
      {
        Expr *given = strip_wrappers(condition);
        if (!given || !visited.insert(given))
          return;
        if (given->op == TO_NOT)
        {
          condition = static_cast<UnExpr *>(given)->argument;
          negated = !negated;
          continue;
        }
        SQUnsignedInteger32 op = given->op;
        ValueScope *yes = trueSide, *no = falseSide;
        // From here yes is the outcome where the operands are equal, or where both operands of &&
        // hold. For != and || that is falseSide, so they share the code of == and &&. A pending
        // negation swaps the sides once more.
        if (op == TO_OROR || op == TO_NE)
          yes = falseSide, no = trueSide;
        if (negated)
          std::swap(yes, no);
        if (op == TO_EQ || op == TO_NE || (op >= TO_GE && op <= TO_LT))
        {
          auto *b = static_cast<BinExpr *>(given);
          for (int side = 0; side < 2; side++)
          {
            Expr *coalesced = strip_parens(side == 0 ? b->left : b->right);
            Expr *other = strip_parens(side == 0 ? b->right : b->left);
            if (coalesced->op != TO_NULLC)
              continue;
            auto *nullc = static_cast<BinExpr *>(coalesced);
            Expr *root = null_safe_root(nullc->left);
            if (!root || (other->op != TO_ID && !nodesEqual(other, nullc->right)))
              continue;
            notNull(op == TO_GT || op == TO_LT ? yes : no, root);
            return;
          }
        }
        switch (op)
        {
          case TO_NULLC:
          {
            auto *b = static_cast<BinExpr *>(given);
            Expr *fallback = strip_parens(b->right);
            Expr *root = null_safe_root(b->left);
            if (fallback->op == TO_LITERAL && root)
              notNull(is_truthy_literal(as<LiteralExpr>(fallback)) ? no : yes, root);
            return;
          }
          case TO_CALL:
          {
            // A call that comes out true is taken to have checked its arguments, so names passed
            // to it count as not null. This is limited to calls written in the condition, not ones
            // reached through a variable's value.
            if (stepLimit != -1 || !yes)
              return;
            auto *call = static_cast<CallExpr *>(given);
            for (Expr *argument : call->arguments)
            {
              Expr *a = strip_wrappers(argument);
              if (a && a->op == TO_ID)
                notNull(yes, a);
            }
            notNull(yes, null_safe_root(call->callee));
            return;
          }
          case TO_ID:
          {
            SQInt32 step = -1;
            Expr *value = v.resolveValue(given, step);
            // Inside a variable's value, names with a step at or past that value's step are not
            // marked: under a limit of 5, step 3 is marked and step 7 skipped.
            bool skip = stepLimit != -1 && step >= stepLimit;
            if (yes && !skip)
              notNull(yes, given);
            if (no && markElse && !skip)
              mayBeNull(no, given);
            if (!value || value == given)
              return;
            // Goes on into the variable's known value, so after ok = a != null, testing ok also
            // narrows a. The swap is already in yes and no, hence negated is reset.
            condition = value;
            trueSide = yes;
            falseSide = no;
            stepLimit = step;
            negated = false;
            continue;
          }
          case TO_GETFIELD:
          case TO_GETSLOT:
            if (yes)
            {
              notNull(yes, null_safe_root(static_cast<AccessExpr *>(given)->receiver));
              if (op == TO_GETSLOT)
                notNull(yes, strip_parens(static_cast<GetSlotExpr *>(given)->key));
            }
            return;
          case TO_EQ:
          case TO_NE:
          {
            auto *b = static_cast<BinExpr *>(given);
            Expr *l = strip_parens(b->left), *r = strip_parens(b->right);
            Expr *literal = l->op == TO_LITERAL ? l : r->op == TO_LITERAL ? r : nullptr;
            if (!literal)
              return;
            Expr *other = literal == l ? r : l;
            if (is_null_literal(literal))
            {
              // x == null is handled as a test of x with the sides exchanged: the unequal outcome
              // marks x not null, and markElse lets the equal one mark it as possibly null.
              condition = other;
              trueSide = no;
              falseSide = yes;
              markElse = true;
              negated = false;
              continue;
            }
            // Equality with a literal other than null proves the other side not null; inequality
            // proves nothing here.
            notNull(yes, null_safe_root(other));
            typeTest(given, yes, no);
            return;
          }
          case TO_3CMP:
          case TO_GE:
          case TO_GT:
          case TO_LE:
          case TO_LT:
            if (yes)
              for (Expr *operand : {static_cast<BinExpr *>(given)->left, static_cast<BinExpr *>(given)->right})
              {
                Expr *o = strip_parens(operand);
                if (o->op == TO_ID)
                  notNull(yes, o);
              }
            return;
          case TO_ANDAND:
          case TO_OROR:
          {
            auto *b = static_cast<BinExpr *>(given);
            // When && fails, either operand may be the cause, so each narrows its own copy of no,
            // taken before either is examined. The copies are then merged back into no. On yes
            // both operands hold, so both write there directly.
            ValueScope *failLeft = no ? copyScopeChain(no, v.arena, false) : nullptr;
            ValueScope *failRight = no ? copyScopeChain(no, v.arena, false) : nullptr;
            // For a == null || b == null, yes is the false outcome and both operands are negated,
            // so a and b both become not null there.
            bool negate = op == TO_OROR;
            narrow(b->left, yes, failLeft, stepLimit, markElse, negate);
            narrow(b->right, yes, failRight, stepLimit, markElse, negate);
            if (no)
            {
              mergeScopeChainsLoose(failLeft, failRight);
              moveScopeChain(no, failLeft);
              releaseScopeChain(failRight);
            }
            return;
          }
          case TO_IN:
          case TO_INSTANCEOF:
            if (yes)
            {
              auto *b = static_cast<BinExpr *>(given);
              notNull(yes, null_safe_root(b->left));
              // For k in t both sides are marked, while for instanceof the class on the right is
              // left alone.
              if (op == TO_IN)
                notNull(yes, null_safe_root(b->right));
            }
            return;
          default: return;
        }
      }
    }
  } narrowing{*this, {}};
  narrowing.narrow(condition, trueSide, falseSide, -1, false, false);
}

} // namespace SQCompilation
