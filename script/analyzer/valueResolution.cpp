// What the checker can say about an expression's value: the slot that
// describes it and the expression that last flowed into it.
#include "nodeKinds.h"

#include <nuvel/analyzer/checkerVisitor.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace SQCompilation
{

using namespace analyzer_detail;

bool analyzer_detail::access_path(const Expr *e, std::string &out)
{
  // Two walks down the receivers (a long chain costs no recursion and no
  // list): the first finds the root and the length, the second writes the
  // names from the end. Called for nearly every operand of a file.
  size_t length = 0;
  const Expr *root = e;
  while (root && root->op == TO_GETFIELD)
  {
    length += 1 + strlen(as<GetFieldExpr>(root)->fieldName);
    root = as<GetFieldExpr>(root)->receiver;
  }
  if (!root)
    return false;
  const char *rootText = nullptr;
  if (root->op == TO_ID)
    rootText = as<Id>(root)->name;
  else if (root->op == TO_BASE)
    rootText = "base";
  else if (root->op == TO_ROOT_TABLE_ACCESS)
    rootText = "::";
  else
    return false;
  const size_t rootLength = strlen(rootText);
  out.resize(rootLength + length);
  char *end = out.data() + out.size();
  for (const Expr *f = e; f != root; f = as<GetFieldExpr>(f)->receiver)
  {
    const char *name = as<GetFieldExpr>(f)->fieldName;
    const size_t n = strlen(name);
    end -= n;
    memcpy(end, name, n);
    *--end = '.';
  }
  memcpy(out.data(), rootText, rootLength);
  return true;
}

namespace
{

// Where a node's answer is remembered in a direct-mapped memo.
size_t memo_index(const void *node, unsigned bits)
{
  return size_t((uint64_t(reinterpret_cast<uintptr_t>(node)) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

} // namespace

ValueSlot *CheckerVisitor::findValueSlot(Expr *expression) const
{
  Expr *e = strip_wrappers(expression);
  if (!e)
    return nullptr;
  SlotMemo &memo = slotMemo_[memo_index(e, kSlotMemoBits)];
  if (memo.expression == e && memo.scope == currentScope && memo.changes == SymbolTable::changes())
    return memo.slot;
  ValueSlot *slot = lookUpValueSlot(e);
  memo = {e, currentScope, SymbolTable::changes(), slot};
  return slot;
}

void CheckerVisitor::learnExpressionSlot(const Expr *expression, ValueSlot *slot)
{
  knownExpressionSlots[expression] = slot;
  if (slot)
    markSlotShared(slot);
  SymbolTable::noteChange();
}

ValueSlot *CheckerVisitor::lookUpValueSlot(Expr *e) const
{
  // Most files learn no such value: the common answer needs no hash.
  if (!knownExpressionSlots.empty())
  {
    auto known = knownExpressionSlots.find(e);
    if (known != knownExpressionSlots.end())
      return known->second;
  }
  // A plain name is its own path.
  if (e->op == TO_ID)
    return lookupSlot(as<Id>(e)->name);
  std::string path;
  if (!access_path(e, path))
    return nullptr;
  return lookupSlot(path.c_str());
}

// A chain of known values is as long as the file's chain of assignments, so
// it is followed in a loop; the visited set stops cycles such as a = b; b = a.
Expr *CheckerVisitor::resolveValue(Expr *expression, SQInt32 &step) const
{
  return resolveValue(expression, nullptr, false, step);
}

CheckerVisitor::ReadOnlyChecks::ReadOnlyChecks(const CheckerVisitor &v)
  : v_(v), saved_(v.readOnlyRound_)
{
  v.readOnlyRound_ = ++v.roundsBegun_;
}

// The first slot may come from the caller, who looked the stripped
// expression up already.
Expr *CheckerVisitor::resolveValue(Expr *expression, ValueSlot *firstSlot, bool slotGiven, SQInt32 &step) const
{
  if (!readOnlyRound_)
    return followWholeValueChain(expression, firstSlot, slotGiven, step);
  ResolveMemo &memo = resolveMemo_[memo_index(expression, kSlotMemoBits)];
  if (memo.expression != expression || memo.round != readOnlyRound_)
  {
    // Steps are never negative: the sentinel tells whether a slot was met.
    constexpr SQInt32 kNoStep = INT32_MIN;
    SQInt32 found = kNoStep;
    Expr *value = followWholeValueChain(expression, firstSlot, slotGiven, found);
    memo = {expression, readOnlyRound_, value, found, found != kNoStep};
  }
  if (memo.stepSet)
    step = memo.step;
  return memo.value;
}

Expr *CheckerVisitor::followWholeValueChain(Expr *expression, ValueSlot *firstSlot, bool slotGiven,
                                            SQInt32 &step) const
{
  // Each link follows from the node alone (the scopes do not change during
  // the walk), so a chain that meets a node twice cycles for ever: a chain
  // that ends within a few links met none twice and needs no visited set.
  // Nearly every chain is such a one; a longer one is walked again with it.
  constexpr int kShortChain = 16;
  SQInt32 shortStep = step;
  Expr *shortEnd = nullptr;
  if (followValueChain(expression, firstSlot, slotGiven, shortStep, kShortChain, nullptr, shortEnd))
  {
    step = shortStep;
    return shortEnd;
  }
  VisitedNodes visited;
  Expr *end = nullptr;
  followValueChain(expression, firstSlot, slotGiven, step, -1, &visited, end);
  return end;
}

bool CheckerVisitor::followValueChain(Expr *e, ValueSlot *firstSlot, bool slotGiven, SQInt32 &step, int links,
                                      VisitedNodes *visited, Expr *&end) const
{
  for (; links != 0; links--)
  {
    end = e;
    if (!e)
      return true;
    if (visited && !visited->insert(e))
      return true;
    e = strip_wrappers(e);
    end = e;
    ValueSlot *slot = slotGiven ? firstSlot : findValueSlot(e);
    slotGiven = false;
    if (!slot)
      return true;
    step = slot->assignedAtStep;
    if ((slot->state != VS_EXPRESSION && slot->state != VS_INITIALIZED) || slot->knownValue || !slot->expression)
      return true;
    if (slot->aliasOf && slot->expression->op == TO_ID && slot->aliasOf->assignedAtStep != slot->aliasStep)
      return true;
    e = slot->expression;
  }
  return false;
}

Expr *CheckerVisitor::findPotentiallyEmptyContainer(Expr *expression, bool acceptEmptyLiteral) const
{
  std::vector<const Expr *> ternaries;
  return findPotentiallyEmptyContainer(expression, acceptEmptyLiteral, ternaries);
}

Expr *CheckerVisitor::findPotentiallyEmptyContainer(Expr *expression, bool acceptEmptyLiteral,
                                                    std::vector<const Expr *> &ternaries) const
{
  VisitedNodes visited;
  Expr *e = expression;
  bool accept = acceptEmptyLiteral;
  // The right side of '??', a ternary's else-value and known values are
  // followed in this loop; only a ternary's then-value recurses.
  for (;;)
  {
    while (e && e->op == TO_PAREN)
      e = static_cast<UnExpr *>(e)->argument;
    if (!e || !visited.insert(e))
      return nullptr;
    switch (e->op)
    {
      case TO_NULLC:
        e = static_cast<BinExpr *>(e)->right;
        accept = true;
        continue;
      case TO_ARRAY: return static_cast<ArrayExpr *>(e)->elements.empty() && accept ? e : nullptr;
      case TO_TABLE: return static_cast<TableExpr *>(e)->members.empty() && accept ? e : nullptr;
      case TO_TERNARY:
      {
        // `local x = c ? x : a` leads from x's then-value back to itself.
        if (std::find(ternaries.begin(), ternaries.end(), e) != ternaries.end())
          return nullptr;
        ternaries.push_back(e);
        Expr *found = findPotentiallyEmptyContainer(static_cast<TerExpr *>(e)->trueBranch, true, ternaries);
        ternaries.pop_back();
        if (found)
          return found;
      }
        e = static_cast<TerExpr *>(e)->falseBranch;
        accept = true;
        continue;
      default: break;
    }
    SQInt32 step = -1;
    Expr *value = resolveValue(e, step);
    while (value && value->op == TO_PAREN)
      value = static_cast<UnExpr *>(value)->argument;
    if (value && value != e)
    {
      e = value;
      accept = false;
      continue;
    }
    if (e->op != TO_ID)
      return nullptr;
    ValueSlot *slot = findValueSlot(e);
    if (!slot || slot->symbol->kind != SK_PARAM || slot->state != VS_UNKNOWN || slot->assigned ||
        slot->lastWriteDepth >= 0)
      return nullptr;
    const auto *parameter = static_cast<const ParamDecl *>(slot->symbol->declarator);
    if (!parameter || !parameter->defaultValue())
      return nullptr;
    e = parameter->defaultValue();
    accept = true;
  }
}

bool CheckerVisitor::isLoopVariable(const char *name) const
{
  const SymbolTable::Key key(name);
  for (const ValueScope *s = currentScope; s; s = s->parent)
  {
    ValueSlot *slot = nullptr;
    if (!s->symbols.lookup(key, slot))
      continue;
    if (slot && slot->symbol->kind == SK_FOREACH)
      return true;
    break;
  }
  auto declares = [name](const Node *n) {
    return n && n->op == TO_VAR && strcmp(as<VarDecl>(n)->name, name) == 0;
  };
  for (auto it = nodeStack.rbegin(); it != nodeStack.rend(); ++it)
  {
    if (it->skip || it->node->op != TO_FOR)
      continue;
    const Node *init = as<ForStatement>(it->node)->initializer;
    if (declares(init))
      return true;
    if (init && init->op == TO_DECL_GROUP)
      for (const VarDecl *d : as<DeclGroup>(init)->declarations)
        if (declares(d))
          return true;
  }
  return false;
}

} // namespace SQCompilation
