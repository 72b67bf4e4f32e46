// Checks over if chains, switch cases, statement indentation and for-loop
// headers: branches that can never be taken, conditions an outer if has
// already decided, cases that run into the next one, statements that start
// in the wrong column, and loop headers that test or step another variable
// or step away from the bound.
#include "expressionChecks.h"
#include "nodeKinds.h"
#include "statementChecks.h"

#include <nuvel/analyzer/exitKinds.h>
#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/searchVisitors.h>
#include <nuvel/compiler/diagnostics.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// The comparison of a variable with a constant bound.
struct RangeTest
{
  Expr *condition;
  Expr *variable;
  double constant;
  // True when the variable must lie above the constant. Both x > 5 and 5 < x give a lower bound of
  // 5 that is not inclusive.
  bool lowerBound;
  bool inclusive;
};

// Known values can lead back to the expression itself (x = -x, s = s + s),
// so the walks through them stop after a fixed number of steps in all.
constexpr int kMaxValueSteps = 256;

// Follows known values and minus signs down to a number: with x known to be 3, -x gives -3. Each
// minus sign uses up one step, and since there is a single operand to follow, passing the count by
// value still bounds the whole walk.
std::optional<double> numeric_constant(const CheckerVisitor &v, Expr *e, int steps = kMaxValueSteps)
{
  e = skipParens(e);
  if (!e || steps <= 0)
    return std::nullopt;
  e = skipParens(resolvedValue(v, e));
  if (!e)
    return std::nullopt;
  if (e->op == TO_LITERAL)
  {
    const LiteralExpr *l = as<LiteralExpr>(e);
    if (l->kind == LK_INT)
      return double(l->value.i);
    if (l->kind == LK_FLOAT)
      return double(l->value.f);
    return std::nullopt;
  }
  if (e->op == TO_NEG)
  {
    std::optional<double> inner = numeric_constant(v, static_cast<UnExpr *>(e)->argument, steps - 1);
    if (inner)
      return -*inner;
  }
  return std::nullopt;
}

std::optional<RangeTest> parse_range_test(const CheckerVisitor &v, Expr *condition)
{
  Expr *c = skipParens(condition);
  if (!c || (c->op != TO_GE && c->op != TO_GT && c->op != TO_LE && c->op != TO_LT))
    return std::nullopt;
  BinExpr *b = static_cast<BinExpr *>(c);
  Expr *l = skipParens(b->left), *r = skipParens(b->right);
  std::optional<double> lc = numeric_constant(v, l), rc = numeric_constant(v, r);
  // Exactly one side may be constant. A variable with a known numeric value counts as a constant
  // too, so a comparison of two such sides gives no range test.
  if (rc && !lc)
    return RangeTest{c, l, *rc, c->op == TO_GT || c->op == TO_GE, c->op == TO_GE || c->op == TO_LE};
  // The constant is on the left, so the direction is mirrored: 5 < x bounds x from below although
  // the operator is a less-than.
  if (lc && !rc)
    return RangeTest{c, r, *lc, c->op == TO_LT || c->op == TO_LE, c->op == TO_LE || c->op == TO_GE};
  return std::nullopt;
}

// The if a branch holds first, after declarations whose initializers call
// nothing (a call may change what the outer condition tested).
IfStatement *inner_if(Statement *branch)
{
  if (!branch || branch->op != TO_BLOCK)
    return nullptr;
  auto &list = static_cast<Block *>(branch)->statements;
  if (list.empty())
    return nullptr;
  const Statement *only = list[0];
  // The block covers the same text as its single statement, so it has no braces of its own.
  // Leaving it out keeps an else-if link wrapped this way from being taken for a nested if; such
  // links belong to checkDuplicateIfCondition.
  if (list.size() == 1 && only->lineStart == branch->lineStart && only->columnStart == branch->columnStart &&
      only->lineEnd == branch->lineEnd && only->columnEnd == branch->columnEnd)
    return nullptr;
  auto calls = [](Expr *init) {
    if (!init)
      return false;
    CallExistsChecker c;
    init->visit(&c);
    return c.found;
  };
  for (Statement *s : list)
  {
    if (s->op == TO_VAR)
    {
      if (calls(static_cast<VarDecl *>(s)->initializer))
        return nullptr;
      continue;
    }
    if (s->op == TO_DECL_GROUP)
    {
      for (VarDecl *d : static_cast<DeclGroup *>(s)->declarations)
        if (calls(d->initializer))
          return nullptr;
      continue;
    }
    if (s->op == TO_IF)
      return static_cast<IfStatement *>(s);
    // Another kind of statement before the if, such as an assignment, may change what the outer
    // condition tested, so the search gives up.
    return nullptr;
  }
  return nullptr;
}

// A (parentheses removed) inside C: C itself or a term of an '&&' chain.
Expr *find_condition(Expr *c, Expr *a)
{
  // The left operand of each && is searched by recursion and the right one by the loop. For b in
  // (a && b) && c, the whole differs, then the left part a && b is entered and b is found as its
  // right operand. An || is compared as a whole but not entered.
  for (c = skipParens(c); c; c = skipParens(static_cast<BinExpr *>(c)->right))
  {
    if (nodesEqual(c, a))
      return c;
    if (c->op != TO_ANDAND)
      return nullptr;
    if (Expr *found = find_condition(static_cast<BinExpr *>(c)->left, a))
      return found;
  }
  return nullptr;
}

// The last statement of a body through nested blocks; with skipEmpty the
// lone ';' statements are passed over. Null for an empty block.
Statement *last_statement(Statement *s, bool skipEmpty)
{
  while (s && s->op == TO_BLOCK)
  {
    Statement *next = nullptr;
    auto &list = static_cast<Block *>(s)->statements;
    for (size_t k = list.size(); k-- > 0;)
      if (!skipEmpty || list[k]->op != TO_EMPTY)
      {
        next = list[k];
        break;
      }
    s = next;
  }
  return s;
}

// The loop variable of a for header: a local declared or a name assigned
// by the initializer.
const char *loop_variable(const ForStatement *loop, bool stripParens)
{
  const Node *init = loop->initializer;
  if (!init)
    return nullptr;
  if (init->op == TO_VAR)
    return as<VarDecl>(init)->name;
  if (init->op == TO_ASSIGN)
  {
    Expr *target = static_cast<const BinExpr *>(init)->left;
    // checkForDirection asks for parentheses to be removed, so (i) = 0 names i there;
    // checkLoopVariable takes just a bare name.
    if (stripParens)
      target = skipParens(target);
    if (target && target->op == TO_ID)
      return as<Id>(target)->name;
  }
  return nullptr;
}

bool is_id_named(const Expr *e, const char *name)
{
  return e && e->op == TO_ID && textsEqual(as<Id>(e)->name, name);
}

} // namespace

// Finds the next link of an else-if chain. Blocks with one statement besides lone semicolons are
// looked through, so else { if (b) ... } continues the chain like else if (b). A second real
// statement in the block ends it, and the result is null.
IfStatement *nextElseIf(Statement *branch)
{
  while (branch && branch->op == TO_BLOCK)
  {
    Statement *only = nullptr;
    for (Statement *s : static_cast<Block *>(branch)->statements)
    {
      if (s->op == TO_EMPTY)
        continue;
      if (only)
        return nullptr;
      only = s;
    }
    branch = only;
  }
  return branch && branch->op == TO_IF ? static_cast<IfStatement *>(branch) : nullptr;
}

namespace
{

// A chain this long or shorter is searched directly from each link.
constexpr size_t kDirectlySearchedChain = 8;

// Each link's first later link with an equal condition, for the whole
// chain at once: a search from every link would compare each pair
// of the chain's conditions.
void find_later_equal_conditions(CheckerVisitor &v, const std::vector<IfStatement *> &chain)
{
  std::unordered_map<uint64_t, std::vector<size_t>> later; // indices, nearest last
  for (size_t i = chain.size(); i-- > 0;)
  {
    Expr *condition = chain[i]->condition;
    // Equal hashes only select candidates; nodesEqual decides. The chain is walked from its end,
    // so the bucket holds later links alone, and reading it backwards meets the nearest one first.
    std::vector<size_t> &bucket = later[nodesEqualHash(condition)];
    Expr *match = nullptr;
    for (auto j = bucket.rbegin(); j != bucket.rend() && !match; ++j)
      if (nodesEqual(chain[*j]->condition, condition))
        match = chain[*j]->condition;
    // A null result is stored as well. It tells the later visit of this link that its chain has
    // been searched, so the chain is not collected again.
    v.laterEqualConditions[chain[i]] = match;
    bucket.push_back(i);
  }
}

} // namespace

// Reports just the nearest later duplicate of this link's condition. In a chain a, a, a the first
// link reports the second and the second reports the third, so no condition is named twice.
void checkDuplicateIfCondition(CheckerVisitor &v, IfStatement *s)
{
  if (v.muted)
    return;
  auto known = v.laterEqualConditions.find(s);
  if (known == v.laterEqualConditions.end())
  {
    std::vector<IfStatement *> chain{s};
    // Collecting stops at nine links, which is enough to tell that the chain exceeds the limit.
    // The rest is gathered below only for such a long chain.
    for (IfStatement *e = nextElseIf(s->elseBranch); e && chain.size() <= kDirectlySearchedChain;
         e = nextElseIf(e->elseBranch))
      chain.push_back(e);
    if (chain.size() <= kDirectlySearchedChain)
    {
      for (size_t j = 1; j < chain.size(); j++)
        if (nodesEqual(chain[j]->condition, s->condition))
        {
          v.reportAtNode(chain[j]->condition, DI_DUPLICATE_IF_EXPRESSION);
          return;
        }
      return;
    }
    for (IfStatement *e = nextElseIf(chain.back()->elseBranch); e; e = nextElseIf(e->elseBranch))
      chain.push_back(e);
    find_later_equal_conditions(v, chain);
    // The search must be repeated because the map has just been filled. It succeeds, since s is
    // the first link of the chain.
    known = v.laterEqualConditions.find(s);
  }
  if (known->second)
    v.reportAtNode(known->second, DI_DUPLICATE_IF_EXPRESSION);
}

void checkRepeatedCondition(CheckerVisitor &v, IfStatement *s)
{
  if (v.muted)
    return;
  Expr *a = skipParens(s->condition);
  // Inside the then branch the condition held and inside the else branch it failed, so testing it
  // again first thing in either one gives a result already known.
  for (Statement *branch : {s->thenBranch, s->elseBranch})
    if (IfStatement *inner = inner_if(branch))
      if (Expr *match = find_condition(inner->condition, a))
        v.reportAtNode(match, DI_REPEATED_CONDITION);
}

void checkSubsumedIfCondition(CheckerVisitor &v, IfStatement *s)
{
  if (v.muted)
    return;
  std::optional<RangeTest> first = parse_range_test(v, s->condition);
  if (!first)
    return;
  std::vector<RangeTest> tests{*first};
  for (IfStatement *e = nextElseIf(s->elseBranch); e; e = nextElseIf(e->elseBranch))
  {
    std::optional<RangeTest> t = parse_range_test(v, e->condition);
    // A condition that is not a range test is passed over without ending the chain: the earlier
    // tests have still failed by the time a later link is reached.
    if (!t)
      continue;
    Expr *condition = skipParens(e->condition);
    for (const RangeTest &u : tests)
    {
      // An equal condition is left to checkDuplicateIfCondition. Bounds in opposite directions do
      // not cover one another.
      if (nodesEqual(condition, u.condition) || !nodesEqual(t->variable, u.variable) || t->lowerBound != u.lowerBound)
        continue;
      // The later test is covered when each value passing it would have passed the earlier one.
      // After x > 5, x > 10 is covered since 10 > 5. With equal constants, x > 5 is covered after
      // x >= 5, but x >= 5 is not covered after x > 5, because 5 itself still gets through.
      bool covered = t->constant != u.constant
                       ? (u.lowerBound ? t->constant > u.constant : t->constant < u.constant)
                       : (u.inclusive || !t->inclusive);
      if (covered)
      {
        // The check runs again from later links of the same chain. For x > 1, x > 2, x > 3 both
        // the first and the second link cover the third, and the set lets it be reported once.
        if (v.subsumedConditions.insert(e->condition).second)
          v.reportAtNode(e->condition, DI_SUBSUMED_IF_EXPRESSION);
        break;
      }
    }
    tests.push_back(*t);
  }
}

void checkMissedBreak(CheckerVisitor &v, SwitchStatement *s)
{
  if (v.muted)
    return;
  // The last statement of a case that may run into the next one. It is held back until another
  // case or a default is seen, since the final case has nothing to run into.
  Statement *pending = nullptr;
  for (SwitchCase &c : s->cases)
  {
    if (pending)
      v.reportAtNode(pending, DI_MISSED_BREAK);
    pending = nullptr;
    if (allPathsExit(evaluateExitKinds(v, c.body)))
      continue;
    // Lone semicolons are skipped here so that one written after a break does not hide it. A case
    // with no statements, as in case 1: case 2:, shares the next body on purpose and is not
    // reported.
    Statement *last = last_statement(c.body, true);
    if (!last || last->op == TO_BREAK)
      continue;
    pending = last_statement(c.body, false);
  }
  if (pending && s->defaultCase)
    v.reportAtNode(pending, DI_MISSED_BREAK);
}

void checkIndentation(CheckerVisitor &v, Statement *previous, Statement *current)
{
  // Declarations the parser makes for destructured parameters and the like.
  auto generated = [](const Statement *s) {
    if (s->op != TO_DESTRUCTURE)
      return false;
    const Expr *init = as<DestructuringDecl>(s)->initializer;
    return init && init->op == TO_ID && (as<Id>(init)->name[0] == '$' || as<Id>(init)->name[0] == '@');
  };
  if (!previous || !current || generated(previous) || generated(current))
    return;
  // Statements that share a line cannot be aligned with each other, so their columns are not
  // compared.
  if (previous->lineStart == current->lineStart || previous->columnStart == current->columnStart)
    return;
  std::string first = std::to_string(previous->lineStart), second = std::to_string(current->lineStart);
  v.reportAtNode(current, DI_INVALID_INDENTATION, first.c_str(), second.c_str());
}

void checkLoopVariable(CheckerVisitor &v, ForStatement *loop)
{
  if (v.muted)
    return;
  const char *name = loop_variable(loop, false);
  if (!name)
    return;
  Expr *c = loop->condition;
  // The cast relies on each operator from TO_OROR to TO_SUB in the enum being a BinExpr; keep this
  // in mind when adding or moving operators.
  if (c && c->op >= TO_OROR && c->op <= TO_SUB)
  {
    BinExpr *b = static_cast<BinExpr *>(c);
    // With loop variable i, j < n is reported, while n > i passes because i is on the right. A
    // left side that is not a plain name is not judged.
    if (b->left->op == TO_ID && !is_id_named(b->left, name) && !is_id_named(b->right, name))
      v.reportAtNode(c, DI_MISMATCH_LOOP_VARIABLE);
  }
  Expr *m = loop->modifier;
  if (!m)
    return;
  if (is_modifying_assignment(m->op))
  {
    Expr *target = static_cast<BinExpr *>(m)->left;
    if (target->op == TO_ID && !is_id_named(target, name))
      v.reportAtNode(m, DI_MISMATCH_LOOP_VARIABLE);
  }
  else if (m->op == TO_INC)
  {
    Expr *operand = static_cast<IncExpr *>(m)->argument;
    if (operand->op == TO_ID && !is_id_named(operand, name))
      v.reportAtNode(m, DI_MISMATCH_LOOP_VARIABLE);
  }
}

// Gives 1, -1, or 0 when the value is zero or its sign is unknown. The step count is passed by
// reference because sums branch: with a count for each operand, s = s + s could double the work at
// every step.
static SQInt32 numeric_sign(const CheckerVisitor &v, Expr *e, int &steps)
{
  e = e && steps-- > 0 ? stripGrouping(resolvedValue(v, e)) : nullptr;
  if (!e)
    return 0;
  if (e->op == TO_ADD || e->op == TO_SUB)
  {
    BinExpr *b = static_cast<BinExpr *>(e);
    SQInt32 l = numeric_sign(v, b->left, steps), r = numeric_sign(v, b->right, steps);
    if (e->op == TO_SUB)
      r = -r;
    // A sum has a known sign only if both parts agree: 2 + 3 gives 1, and 5 - (-2) does too, but 5
    // - 2 gives 0 because magnitudes are not compared.
    return l != 0 && l == r ? r : 0;
  }
  if (e->op == TO_NEG)
    return -numeric_sign(v, static_cast<UnExpr *>(e)->argument, steps);
  if (e->op == TO_LITERAL)
  {
    const LiteralExpr *l = as<LiteralExpr>(e);
    if (l->kind == LK_INT)
      return l->value.i > 0 ? 1 : l->value.i < 0 ? -1 : 0;
    if (l->kind == LK_FLOAT)
      return l->value.f > 0 ? 1 : l->value.f < 0 ? -1 : 0;
  }
  return 0;
}

SQInt32 numericSign(const CheckerVisitor &v, Expr *e)
{
  int steps = kMaxValueSteps;
  return numeric_sign(v, e, steps);
}

void checkForDirection(CheckerVisitor &v, ForStatement *loop)
{
  if (v.muted)
    return;
  const char *name = loop_variable(loop, true);
  if (!name)
    return;
  // The sign the step needs to move towards the bound; 0 means the condition does not tell.
  SQInt32 expected = 0;
  Expr *c = skipParens(loop->condition);
  if (c && (c->op == TO_GE || c->op == TO_GT || c->op == TO_LE || c->op == TO_LT))
  {
    BinExpr *b = static_cast<BinExpr *>(c);
    bool left = is_id_named(skipParens(b->left), name);
    Expr *r = skipParens(b->right);
    // When the right side is a name, exactly one side must be the loop variable; otherwise it must
    // be the left one. For i < n the result is 1, and for n > i it is also 1, since the variable
    // has changed sides.
    bool ok = r && r->op == TO_ID ? is_id_named(r, name) == !left : left;
    if (ok)
      expected = (c->op == TO_GE || c->op == TO_GT) ? (left ? -1 : 1) : (left ? 1 : -1);
  }
  SQInt32 actual = 0;
  Expr *m = skipParens(loop->modifier);
  if (m && m->op == TO_INC)
  {
    IncExpr *inc = static_cast<IncExpr *>(m);
    if (is_id_named(skipParens(inc->argument), name))
      actual = inc->diff > 0 ? 1 : -1;
  }
  else if (m && is_modifying_assignment(m->op) && is_id_named(skipParens(static_cast<BinExpr *>(m)->left), name))
  {
    // Steps written as i += x, i -= x, i = i + x, i = x + i and i = i - x are understood. In x - i
    // the variable itself is negated, so that form leaves the direction unknown.
    Expr *x = skipParens(static_cast<BinExpr *>(m)->right);
    if (m->op == TO_PLUSEQ)
      actual = numericSign(v, x);
    else if (m->op == TO_MINUSEQ)
      actual = -numericSign(v, x);
    else if (m->op == TO_ASSIGN && x && x->op == TO_ADD)
    {
      BinExpr *sum = static_cast<BinExpr *>(x);
      if (is_id_named(skipParens(sum->left), name))
        actual = numericSign(v, sum->right);
      else if (is_id_named(skipParens(sum->right), name))
        actual = numericSign(v, sum->left);
    }
    else if (m->op == TO_ASSIGN && x && x->op == TO_SUB && is_id_named(skipParens(static_cast<BinExpr *>(x)->left), name))
      actual = -numericSign(v, static_cast<BinExpr *>(x)->right);
  }
  // Both directions must be known and differ. For i < 10 with i-- the values are 1 and -1, so it
  // is reported; a step of unknown sign stays silent.
  if (expected != 0 && actual != 0 && expected != actual)
    v.reportAtNode(loop->modifier, DI_FOR_DIRECTION);
}

} // namespace SQCompilation
