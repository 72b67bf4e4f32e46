// treeDifference: the weighted differences between two syntax trees, for the near-duplicate checks.
// A part that costs more than the limit ends the walk, so results above the limit are only 'more than'.
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/treeMeasures.h>

#include "nodeKinds.h"

#include <algorithm>
#include <cstdint>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// Walks two syntax trees in step and adds up weighted costs where they differ. `d` compares one
// pair of nodes: it picks the children to compare by the kind both share and calls itself or a
// helper for them. Where the limit applies to several parts, a `PartSum` local to that call adds
// them. A child that costs more than the limit then becomes its parent's result, and travels up
// through the parents that take it as an early part. The calls share nothing but the weights. Sums
// are formed in 64 bits and clamped to 32, so large costs saturate instead of wrapping.
SQInt32 clamp32(int64_t v) { return SQInt32(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The parts of one node, added in order. A part taken with `early` that
// alone costs more than the limit becomes the whole result and ends the
// sum; later parts are then neither compared nor added.
class PartSum
{
public:
  explicit PartSum(SQInt32 limit) : limit_(limit) {}

  // Returns whether the caller may go on; chained with &&, a stop means the next child is not even
  // walked. The test looks at the part alone, not at the sum: with a limit of 5, parts 4 and 4 go
  // on and give 8, while parts 4 and 6 stop with 6.
  bool early(SQInt32 part)
  {
    if (stopped_)
      return false;
    if (part > limit_)
    {
      // Replaces the sum instead of adding to it, so earlier parts are dropped; the result is
      // above the limit all the same.
      total_ = part;
      stopped_ = true;
      return false;
    }
    total_ = clamp32(int64_t(total_) + part);
    return true;
  }
  // For a part that counts but must not end the walk, whatever its size. After a stop it does
  // nothing, so callers can add one without asking `stopped` first.
  void plain(SQInt32 part)
  {
    if (!stopped_)
      total_ = clamp32(int64_t(total_) + part);
  }
  bool stopped() const { return stopped_; }
  SQInt32 result() const { return total_; }

private:
  SQInt32 limit_;
  SQInt32 total_ = 0;
  bool stopped_ = false;
};

class Differ
{
public:
  // Keeps only a reference, so the weights must outlive the Differ.
  explicit Differ(const DifferenceWeights &weights) : w(weights) {}

  SQInt32 d(const Node *a, const Node *b)
  {
    // Also settles two absent children, so past this test at most one side is null.
    if (a == b)
      return 0;
    if (!a || !b)
      return w.presenceMismatch;
    // The casts below treat both nodes as the type that belongs to the kind of `a`, so this test
    // has to come before them. Nodes of different kinds are not walked further: one weight stands
    // for everything beneath them.
    if (a->op != b->op)
      return w.kindMismatch;
    if (is_binary_kind(a->op))
    {
      PartSum s(w.limit);
      s.early(d(as<BinExpr>(a)->left, as<BinExpr>(b)->left)) && s.early(d(as<BinExpr>(a)->right, as<BinExpr>(b)->right));
      return s.result();
    }
    if (is_unary_kind(a->op))
      return d(as<UnExpr>(a)->argument, as<UnExpr>(b)->argument);
    switch (a->op)
    {
      case TO_BLOCK: return list(as<Block>(a)->statements, as<Block>(b)->statements);
      case TO_IF:
      {
        auto *x = as<IfStatement>(a), *y = as<IfStatement>(b);
        PartSum s(w.limit);
        s.early(d(x->condition, y->condition)) && s.early(d(x->thenBranch, y->thenBranch)) &&
          s.early(d(x->elseBranch, y->elseBranch));
        return s.result();
      }
      case TO_WHILE:
      {
        auto *x = as<WhileStatement>(a), *y = as<WhileStatement>(b);
        PartSum s(w.limit);
        s.early(d(x->condition, y->condition)) && s.early(d(x->body, y->body));
        return s.result();
      }
      case TO_DOWHILE:
      {
        auto *x = as<DoWhileStatement>(a), *y = as<DoWhileStatement>(b);
        PartSum s(w.limit);
        // The order of the parts matters when several are over the limit, because the first of
        // them becomes the result. Here that is the body before the condition.
        s.early(d(x->body, y->body)) && s.early(d(x->condition, y->condition));
        return s.result();
      }
      case TO_FOR:
      {
        auto *x = as<ForStatement>(a), *y = as<ForStatement>(b);
        PartSum s(w.limit);
        s.early(d(x->initializer, y->initializer)) && s.early(d(x->condition, y->condition)) &&
          s.early(d(x->modifier, y->modifier)) && s.early(d(x->body, y->body));
        return s.result();
      }
      case TO_FOREACH:
      {
        auto *x = as<ForeachStatement>(a), *y = as<ForeachStatement>(b);
        PartSum s(w.limit);
        s.early(d(x->indexVariable, y->indexVariable)) && s.early(d(x->valueVariable, y->valueVariable)) &&
          s.early(d(x->container, y->container)) && s.early(d(x->body, y->body));
        return s.result();
      }
      case TO_SWITCH: return switches(as<SwitchStatement>(a), as<SwitchStatement>(b));
      case TO_RETURN:
      case TO_YIELD:
      case TO_THROW: return d(as<TerminateStatement>(a)->argument, as<TerminateStatement>(b)->argument);
      case TO_EXPR_STMT: return d(as<ExprStatement>(a)->expression, as<ExprStatement>(b)->expression);
      case TO_CODE_BLOCK_EXPR: return d(as<CodeBlockExpr>(a)->block, as<CodeBlockExpr>(b)->block);
      case TO_TRY: return tries(as<TryStatement>(a), as<TryStatement>(b));
      case TO_BREAK:
      case TO_CONTINUE:
      case TO_EMPTY:
      case TO_BASE:
      case TO_ROOT_TABLE_ACCESS: return 0;
      case TO_DIRECTIVE:
      {
        auto *x = as<DirectiveStmt>(a), *y = as<DirectiveStmt>(b);
        bool same =
          x->setFlags == y->setFlags && x->clearFlags == y->clearFlags && x->applyToDefault == y->applyToDefault;
        return same ? 0 : w.kindMismatch;
      }
      case TO_ID: return names(as<Id>(a)->name, as<Id>(b)->name);
      case TO_COMMA: return list(as<CommaExpr>(a)->expressions, as<CommaExpr>(b)->expressions);
      case TO_ARRAY: return list(as<ArrayExpr>(a)->elements, as<ArrayExpr>(b)->elements);
      case TO_LITERAL: return literalsEqual(as<LiteralExpr>(a), as<LiteralExpr>(b)) ? 0 : w.literalMismatch;
      case TO_INC:
      {
        auto *x = as<IncExpr>(a), *y = as<IncExpr>(b);
        // Only the operand can end this case early. When it is over the limit it is returned
        // alone, without the postfix and step costs.
        SQInt32 operand = d(x->argument, y->argument);
        if (operand > w.limit)
          return operand;
        return clamp32(int64_t(x->isPostfix != y->isPostfix ? w.incPostfixMismatch : 0) +
                       (x->diff != y->diff ? w.incStepMismatch : 0) + operand);
      }
      case TO_TABLE: return members(as<TableExpr>(a)->members, as<TableExpr>(b)->members);
      case TO_CLASS:
      {
        auto *x = as<ClassExpr>(a), *y = as<ClassExpr>(b);
        PartSum s(w.limit);
        s.early(d(x->key, y->key)) && s.early(d(x->base, y->base)) && s.early(members(x->members, y->members));
        return s.result();
      }
      case TO_FUNCTION: return functions(as<FunctionExpr>(a), as<FunctionExpr>(b));
      case TO_GETFIELD:
      {
        auto *x = as<GetFieldExpr>(a), *y = as<GetFieldExpr>(b);
        PartSum s(w.limit);
        if (s.early(d(x->receiver, y->receiver)))
        {
          // Once the receiver has passed, the rest is added plainly: `a.x` against `a?.y` costs
          // nameMismatch plus nullSafeMismatch, even if one of them is above the limit.
          s.plain(names(x->fieldName, y->fieldName));
          s.plain(x->isNullable != y->isNullable ? w.nullSafeMismatch : 0);
        }
        return s.result();
      }
      case TO_GETSLOT:
      {
        auto *x = as<GetSlotExpr>(a), *y = as<GetSlotExpr>(b);
        PartSum s(w.limit);
        if (s.early(d(x->receiver, y->receiver)) && s.early(d(x->key, y->key)))
          s.plain(x->isNullable != y->isNullable ? w.nullSafeMismatch : 0);
        return s.result();
      }
      case TO_CALL: return calls(as<CallExpr>(a), as<CallExpr>(b));
      case TO_TERNARY:
      {
        auto *x = as<TerExpr>(a), *y = as<TerExpr>(b);
        PartSum s(w.limit);
        s.early(d(x->condition, y->condition)) && s.early(d(x->trueBranch, y->trueBranch)) &&
          s.early(d(x->falseBranch, y->falseBranch));
        return s.result();
      }
      case TO_VAR:
      {
        auto *x = as<VarDecl>(a), *y = as<VarDecl>(b);
        // No part ends this sum, so an initializer over the limit does not drop the name cost. The
        // cast of the first term makes the whole addition 64-bit.
        return clamp32(int64_t(names(x->name, y->name)) + d(x->initializer, y->initializer) +
                       (x->isAssignable != y->isAssignable ? w.declKindMismatch : 0));
      }
      case TO_PARAM:
      {
        auto *x = as<ParamDecl>(a), *y = as<ParamDecl>(b);
        return clamp32(int64_t(names(x->name, y->name)) + d(x->initializer, y->initializer));
      }
      case TO_CONST:
      {
        auto *x = as<ConstDecl>(a), *y = as<ConstDecl>(b);
        return clamp32(int64_t(names(x->name, y->name)) + d(x->value, y->value));
      }
      case TO_DECL_GROUP: return list(as<DeclGroup>(a)->declarations, as<DeclGroup>(b)->declarations);
      case TO_DESTRUCTURE:
      {
        auto *x = as<DestructuringDecl>(a), *y = as<DestructuringDecl>(b);
        PartSum s(w.limit);
        s.early(d(x->initializer, y->initializer)) && s.early(list(x->declarations, y->declarations));
        return s.result();
      }
      case TO_ENUM: return enums(as<EnumDecl>(a), as<EnumDecl>(b));
      default: return -1; // IMPORT, SETFIELD, SETSLOT, the marks: never alike
    }
  }

private:
  const DifferenceWeights &w;

  SQInt32 names(const char *a, const char *b) const { return textsEqual(a, b) ? 0 : w.nameMismatch; }

  // Callers come here only with unequal counts; equal ones would still be charged countBase.
  // Counts of 5 and 3 cost 2 * countFactor + countBase. Taking the smaller from the larger keeps
  // the unsigned difference from wrapping.
  SQInt32 countCost(SQUnsignedInteger32 m, SQUnsignedInteger32 n) const
  {
    int64_t diff = m > n ? int64_t(m - n) : int64_t(n - m);
    return clamp32(diff * w.countFactor + w.countBase);
  }

  // Statements, expressions or declarations pairwise, or the count cost.
  template <class T> SQInt32 list(const ArenaVector<T *> &a, const ArenaVector<T *> &b)
  {
    // Items pair up by index only. One inserted statement would shift all the pairs after it, so
    // unequal lists are charged for their sizes and their items are not walked.
    if (a.size() != b.size())
      return countCost(a.size(), b.size());
    PartSum s(w.limit);
    for (SQUnsignedInteger32 i = 0; i < a.size(); i++)
      if (!s.early(d(a[i], b[i])))
        break;
    return s.result();
  }

  // Members are matched by position, not by key, so the same members in another order still cost
  // their key and value differences.
  SQInt32 members(const ArenaVector<TableMember> &a, const ArenaVector<TableMember> &b)
  {
    if (a.size() != b.size())
      return countCost(a.size(), b.size());
    PartSum s(w.limit);
    for (SQUnsignedInteger32 i = 0; i < a.size(); i++)
    {
      if (!s.early(d(a[i].key, b[i].key)) || !s.early(d(a[i].value, b[i].value)))
        break;
      // The XOR leaves the flags that differ and the mask keeps only the static one, so a
      // difference in other flags costs nothing.
      s.plain(((a[i].flags ^ b[i].flags) & TMF_STATIC) ? w.memberFlagMismatch : 0);
    }
    return s.result();
  }

  // With different case counts, or a default on one side only, the cases
  // are not compared: that difference alone is charged.
  SQInt32 switches(const SwitchStatement *x, const SwitchStatement *y)
  {
    PartSum s(w.limit);
    if (!s.early(d(x->expression, y->expression)))
      return s.result();
    if (x->cases.size() != y->cases.size())
      s.plain(countCost(x->cases.size(), y->cases.size()));
    else if (!x->defaultCase != !y->defaultCase)
      s.plain(w.presenceMismatch);
    else
    {
      for (SQUnsignedInteger32 i = 0; i < x->cases.size(); i++)
        if (!s.early(d(x->cases[i].value, y->cases[i].value)) || !s.early(d(x->cases[i].body, y->cases[i].body)))
          return s.result();
      // Here the defaults are both present or both absent; two absent ones cost 0 through the
      // identity test in `d`.
      s.early(d(x->defaultCase, y->defaultCase));
    }
    return s.result();
  }

  SQInt32 tries(const TryStatement *x, const TryStatement *y)
  {
    PartSum s(w.limit);
    if (!s.early(d(x->tryBlock, y->tryBlock)))
      return s.result();
    SQUnsignedInteger32 m = x->catches.size(), n = y->catches.size();
    // Only the leading catches that both sides have are compared. With 3 against 1, the first pair
    // is walked and the other two add 2 after the loop, with no weight applied.
    for (SQUnsignedInteger32 i = 0; i < std::min(m, n); i++)
    {
      const CatchClause &cx = x->catches[i], &cy = y->catches[i];
      // The type and exception variable costs wait until the handler has passed, and are then
      // added plainly, so they cannot end the walk however large they are.
      int64_t head = int64_t(d(cx.type, cy.type)) + d(cx.exceptionId, cy.exceptionId);
      if (!s.early(d(cx.handler, cy.handler)))
        return s.result();
      s.plain(clamp32(head));
    }
    // The plain count difference: a catch more or less is a small change.
    s.plain(SQInt32(m > n ? m - n : n - m));
    return s.result();
  }

  // Different parameter counts replace the name and parameter costs with
  // the count cost; the bodies are compared either way.
  SQInt32 functions(const FunctionExpr *x, const FunctionExpr *y)
  {
    PartSum s(w.limit);
    // The count cost is plain so that the bodies are still walked after it. If the body alone is
    // over the limit, its cost replaces the count cost.
    if (x->parameters.size() != y->parameters.size())
      s.plain(countCost(x->parameters.size(), y->parameters.size()));
    else
    {
      s.plain(names(compared_function_name(x), compared_function_name(y)));
      for (SQUnsignedInteger32 i = 0; i < x->parameters.size(); i++)
        if (!s.early(d(x->parameters[i], y->parameters[i])))
          return s.result();
    }
    s.early(d(x->body, y->body));
    return s.result();
  }

  SQInt32 calls(const CallExpr *x, const CallExpr *y)
  {
    PartSum s(w.limit);
    // With unequal argument counts neither the callees nor the arguments are compared: `f(a)`
    // against `g(a, b)` costs countFactor + countBase, and the different names add nothing.
    if (x->arguments.size() != y->arguments.size())
      s.plain(countCost(x->arguments.size(), y->arguments.size()));
    else
    {
      // Two callees that are both bare identifiers are charged calleeNameMismatch, where `d` would
      // charge nameMismatch. Other pairs of callees go through `d`.
      bool named = x->callee->op == TO_ID && y->callee->op == TO_ID;
      SQInt32 callee = named ? (textsEqual(as<Id>(x->callee)->name, as<Id>(y->callee)->name) ? 0 : w.calleeNameMismatch)
                             : d(x->callee, y->callee);
      if (!s.early(callee))
        return s.result();
      for (SQUnsignedInteger32 i = 0; i < x->arguments.size(); i++)
        if (!s.early(d(x->arguments[i], y->arguments[i])))
          return s.result();
    }
    s.plain(x->isNullable != y->isNullable ? w.nullSafeMismatch : 0);
    return s.result();
  }

  SQInt32 enums(const EnumDecl *x, const EnumDecl *y)
  {
    if (x->constants.size() != y->constants.size())
      return countCost(x->constants.size(), y->constants.size());
    // The sum has no limit test: it runs in 64 bits over all the constants, paired by position,
    // and is clamped once at the end.
    int64_t total = names(x->name, y->name);
    for (SQUnsignedInteger32 i = 0; i < x->constants.size(); i++)
    {
      total += names(x->constants[i].name, y->constants[i].name);
      total += enumValuesEqual(x->constants[i].value, y->constants[i].value) ? 0 : w.literalMismatch;
    }
    return clamp32(total);
  }
};

} // namespace

// Either root may be null: two nulls cost 0, a single one costs presenceMismatch. The Differ lives
// only for this call, so the weights need not outlast it.
SQInt32 treeDifference(const DifferenceWeights &weights, const Node *a, const Node *b)
{
  return Differ(weights).d(a, b);
}

} // namespace SQCompilation
