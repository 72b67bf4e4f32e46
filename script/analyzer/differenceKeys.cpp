// The keys of differenceKeys: one walk in the order treeDifference compares
// parts, the shape going into every key and each leaf into one group.
// Whatever is hashed here must be a part treeDifference charges (a coarser
// key only costs more comparisons, a finer one would lose reports).
#include <nuvel/analyzer/treeMeasures.h>

#include "nodeKinds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// The walk's split relies on these costs: above either limit of similarity
// for the shape, at least 1 for a leaf. Null-safe access costs the same
// under both weight sets, above one limit and within the other: it is shape
// or a leaf as the keys' limit has it.
constexpr SQInt32 kShapeAbove = std::max(kSimilarTreeDifference, kSimilarFunctionDifference);
static_assert(kAssignedExprDifferenceWeights.kindMismatch > kShapeAbove &&
              kAssignedExprDifferenceWeights.countBase > kShapeAbove &&
              kAssignedExprDifferenceWeights.presenceMismatch > kShapeAbove &&
              kAssignedExprDifferenceWeights.calleeNameMismatch > kShapeAbove);
static_assert(kFunctionBodyDifferenceWeights.kindMismatch > kShapeAbove &&
              kFunctionBodyDifferenceWeights.countBase > kShapeAbove &&
              kFunctionBodyDifferenceWeights.presenceMismatch > kShapeAbove &&
              kFunctionBodyDifferenceWeights.calleeNameMismatch > kShapeAbove);
constexpr SQInt32 kNullSafeCost = kFunctionBodyDifferenceWeights.nullSafeMismatch;
static_assert(kAssignedExprDifferenceWeights.nullSafeMismatch == kNullSafeCost && kNullSafeCost >= 1);

constexpr int kGroups = kSimilarTreeDifference + 1;
constexpr uint64_t kAbsent = kAbsentHash;

uint64_t mix(uint64_t h, uint64_t value) { return hash_mix(h, value); }

// Equal for literals literalsEqual calls equal (0.0 and -0.0 alike).
uint64_t literal_hash(const LiteralExpr *e)
{
  uint64_t value = 0;
  switch (e->kind)
  {
    case LK_STRING: value = text_hash(e->value.s); break;
    case LK_INT: value = uint64_t(e->value.i); break;
    case LK_FLOAT:
    {
      double f = e->value.f == 0 ? 0.0 : double(e->value.f);
      memcpy(&value, &f, sizeof value);
      break;
    }
    case LK_BOOL: value = e->value.b ? 1 : 0; break;
    case LK_NULL: break;
  }
  return mix(uint64_t(e->kind), value);
}

class Keyer
{
public:
  Keyer(UnalikeBlocks *memo, SQInt32 maxDiffering) : memo_(memo), nullSafeIsShape_(differenceLeavesKind(maxDiffering) == 0) {}

  DifferenceLeaves result() { return {shape_, std::move(leaves_), unalike_}; }

  void node(const Node *n)
  {
    // Tokens stop at the same node in two trees of the same shape, so their
    // prefixes still line up; the walk goes on to find unalike parts.
    visited_++;
    // Past the prefix the walk only looks for unalike parts.
    if (!keyed() && memo_ && memo_->noneInFile)
      return;
    if (!n)
    {
      shape(kAbsent);
      return;
    }
    shape(n->op);
    if (is_binary_kind(n->op))
    {
      node(as<BinExpr>(n)->left);
      node(as<BinExpr>(n)->right);
      return;
    }
    if (is_unary_kind(n->op))
    {
      node(as<UnExpr>(n)->argument);
      return;
    }
    switch (n->op)
    {
      case TO_BLOCK:
        if (keyed() || !memo_)
          list(as<Block>(n)->statements);
        else
          unalikeSearch(as<Block>(n));
        break;
      case TO_IF:
      {
        auto *x = as<IfStatement>(n);
        node(x->condition), node(x->thenBranch), node(x->elseBranch);
        break;
      }
      case TO_WHILE: node(as<WhileStatement>(n)->condition), node(as<WhileStatement>(n)->body); break;
      case TO_DOWHILE: node(as<DoWhileStatement>(n)->body), node(as<DoWhileStatement>(n)->condition); break;
      case TO_FOR:
      {
        auto *x = as<ForStatement>(n);
        node(x->initializer), node(x->condition), node(x->modifier), node(x->body);
        break;
      }
      case TO_FOREACH:
      {
        auto *x = as<ForeachStatement>(n);
        node(x->indexVariable), node(x->valueVariable), node(x->container), node(x->body);
        break;
      }
      case TO_SWITCH:
      {
        auto *x = as<SwitchStatement>(n);
        node(x->expression);
        shape(x->cases.size());
        for (const auto &c : x->cases)
          node(c.value), node(c.body);
        node(x->defaultCase);
        break;
      }
      case TO_RETURN:
      case TO_YIELD:
      case TO_THROW: node(as<TerminateStatement>(n)->argument); break;
      case TO_EXPR_STMT: node(as<ExprStatement>(n)->expression); break;
      case TO_CODE_BLOCK_EXPR: node(as<CodeBlockExpr>(n)->block); break;
      case TO_TRY:
      {
        // The catch clauses are one leaf: a different count costs at least
        // 1, and so does a different type or name. Handlers are left out
        // (coarser), so the walk never depends on a leaf.
        auto *x = as<TryStatement>(n);
        node(x->tryBlock);
        uint64_t catches = x->catches.size();
        for (const CatchClause &c : x->catches)
          catches = mix(mix(catches, c.type ? text_hash(c.type->name) : kAbsent),
                        c.exceptionId ? text_hash(c.exceptionId->name) : kAbsent);
        leaf(catches);
        break;
      }
      case TO_BREAK:
      case TO_CONTINUE:
      case TO_EMPTY:
      case TO_BASE:
      case TO_ROOT_TABLE_ACCESS: break;
      case TO_DIRECTIVE:
      {
        auto *x = as<DirectiveStmt>(n);
        shape(mix(mix(uint64_t(x->setFlags), uint64_t(x->clearFlags)), uint64_t(x->applyToDefault)));
        break;
      }
      case TO_ID: leaf(text_hash(as<Id>(n)->name)); break;
      case TO_COMMA: list(as<CommaExpr>(n)->expressions); break;
      case TO_ARRAY: list(as<ArrayExpr>(n)->elements); break;
      case TO_LITERAL: leaf(literal_hash(as<LiteralExpr>(n))); break;
      case TO_INC:
      {
        auto *x = as<IncExpr>(n);
        node(x->argument);
        leaf(uint64_t(x->isPostfix));
        leaf(uint64_t(uint32_t(x->diff)));
        break;
      }
      case TO_TABLE: members(as<TableExpr>(n)->members); break;
      case TO_CLASS:
      {
        auto *x = as<ClassExpr>(n);
        node(x->key), node(x->base);
        members(x->members);
        break;
      }
      case TO_FUNCTION:
      {
        auto *x = as<FunctionExpr>(n);
        shape(x->parameters.size());
        leaf(text_hash(compared_function_name(x)));
        list(x->parameters, false);
        node(x->body);
        break;
      }
      case TO_GETFIELD:
      {
        auto *x = as<GetFieldExpr>(n);
        node(x->receiver);
        leaf(text_hash(x->fieldName));
        nullSafe(x->isNullable);
        break;
      }
      case TO_GETSLOT:
      {
        auto *x = as<GetSlotExpr>(n);
        node(x->receiver), node(x->key);
        nullSafe(x->isNullable);
        break;
      }
      case TO_CALL:
      {
        auto *x = as<CallExpr>(n);
        shape(x->arguments.size());
        nullSafe(x->isNullable);
        // A named callee's name costs more than similarity allows.
        if (x->callee && x->callee->op == TO_ID)
          shape(mix(TO_ID, text_hash(as<Id>(x->callee)->name)));
        else
          node(x->callee);
        list(x->arguments, false);
        break;
      }
      case TO_TERNARY:
      {
        auto *x = as<TerExpr>(n);
        node(x->condition), node(x->trueBranch), node(x->falseBranch);
        break;
      }
      case TO_VAR:
      {
        auto *x = as<VarDecl>(n);
        leaf(text_hash(x->name));
        node(x->initializer);
        leaf(uint64_t(x->isAssignable));
        break;
      }
      case TO_PARAM: leaf(text_hash(as<ParamDecl>(n)->name)), node(as<ParamDecl>(n)->initializer); break;
      case TO_CONST: leaf(text_hash(as<ConstDecl>(n)->name)), node(as<ConstDecl>(n)->value); break;
      case TO_DECL_GROUP: list(as<DeclGroup>(n)->declarations); break;
      case TO_DESTRUCTURE:
        node(as<DestructuringDecl>(n)->initializer);
        list(as<DestructuringDecl>(n)->declarations);
        break;
      case TO_ENUM:
      {
        auto *x = as<EnumDecl>(n);
        shape(x->constants.size());
        leaf(text_hash(x->name));
        for (const EnumConst &c : x->constants)
        {
          leaf(text_hash(c.name));
          // Values other than literals are compared as trees: one coarse mark.
          const Expr *value = c.value;
          leaf(value && value->op == TO_LITERAL ? literal_hash(as<LiteralExpr>(value)) : kAbsent);
        }
        break;
      }
      default: unalike_ = true; break; // IMPORT, SETFIELD, SETSLOT, the marks
    }
  }

private:
  // Past the prefix nothing is hashed: a block only adds whether it holds
  // an unalike part, found once per block.
  void unalikeSearch(const Block *block)
  {
    auto known = memo_->find(block);
    if (known != memo_->end())
    {
      unalike_ |= known->second;
      return;
    }
    const bool before = unalike_;
    unalike_ = false;
    list(block->statements);
    (*memo_)[block] = unalike_;
    unalike_ |= before;
  }

  UnalikeBlocks *memo_;
  bool nullSafeIsShape_;
  uint64_t shape_ = 0;
  std::vector<uint64_t> leaves_;
  int visited_ = 0;
  bool unalike_ = false;

  bool keyed() const { return visited_ <= kDifferenceKeyNodes; }
  void shape(uint64_t token)
  {
    if (keyed())
      shape_ = mix(shape_, token);
  }
  void leaf(uint64_t token)
  {
    if (keyed())
      leaves_.push_back(token);
  }
  void nullSafe(bool isNullable)
  {
    if (nullSafeIsShape_)
      shape(isNullable);
    else
      leaf(isNullable);
  }

  // A list's length is shape: lists of other lengths cost the count cost.
  template <class T> void list(const ArenaVector<T *> &items, bool counted = true)
  {
    if (counted)
      shape(items.size());
    for (const T *item : items)
      node(item);
  }

  void members(const ArenaVector<TableMember> &items)
  {
    shape(items.size());
    for (const TableMember &m : items)
    {
      node(m.key), node(m.value);
      leaf(m.flags & TMF_STATIC);
    }
  }
};

} // namespace

DifferenceLeaves differenceLeaves(const Node *tree, UnalikeBlocks *memo, SQInt32 maxDiffering)
{
  Keyer k(memo, maxDiffering);
  k.node(tree);
  return k.result();
}

size_t differenceLeavesKind(SQInt32 maxDiffering) { return kNullSafeCost > maxDiffering ? 0 : 1; }

DifferenceKeys differenceKeys(const Node *tree, UnalikeBlocks *memo)
{
  DifferenceLeaves parts = differenceLeaves(tree, memo);
  uint64_t groups[kGroups] = {};
  for (size_t n = 0; n < parts.leaves.size(); n++)
    groups[n % kGroups] = mix(groups[n % kGroups], parts.leaves[n]);
  DifferenceKeys k{};
  for (int g = 0; g < kGroups; g++)
    k.keys[g] = mix(mix(parts.shape, groups[g]), uint64_t(g));
  k.unalike = parts.unalike;
  return k;
}

} // namespace SQCompilation
