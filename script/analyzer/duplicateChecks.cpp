// Code that repeats itself among the statements of one block or the
// members of one table: a target written again before anything read it, a
// value copied straight back to where it came from, function bodies and
// assigned expressions that are equal or nearly so. Trees are compared by
// shape only (nodesEqual, treeDifference), never by values.
#include "nodeKinds.h"
#include "statementChecks.h"

#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/searchVisitors.h>
#include <nuvel/analyzer/treeMeasures.h>
#include <nuvel/compiler/diagnostics.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// The assignment an expression statement makes with one of these ops.
BinExpr *statement_assignment(Statement *s, bool compoundToo)
{
  if (s->op != TO_EXPR_STMT)
    return nullptr;
  Expr *e = static_cast<ExprStatement *>(s)->expression;
  if (!e || !(e->op == TO_ASSIGN || (compoundToo && e->op >= TO_PLUSEQ && e->op <= TO_MODEQ)))
    return nullptr;
  return static_cast<BinExpr *>(e);
}

bool contains(Node *tree, const Expr *target)
{
  ExistsChecker checker(target, true);
  tree->visit(&checker);
  return checker.found;
}

// Whether a later write to `a[key]` may hit another slot than the first.
bool key_may_change(Expr *key, Block *block, size_t from, size_t to)
{
  ModificationChecker inKey;
  key->visit(&inKey);
  if (inKey.found)
    return true;
  for (size_t k = from + 1; k < to; k++)
  {
    CheckModificationVisitor between(key, true);
    block->statements[k]->visit(&between);
    if (between.found)
      return true;
  }
  return false;
}

// A hash equal for trees nodesEqual calls equal: the kind, and for names
// and accesses (what assignments write) the names along a few receivers.
uint64_t target_hash(const Node *n, int depth = 4)
{
  if (!n)
    return kAbsentHash;
  uint64_t h = hash_mix(kAbsentHash, n->op);
  if (depth == 0)
    return h;
  switch (n->op)
  {
    case TO_ID: return hash_mix(h, text_hash(as<Id>(n)->name));
    case TO_GETFIELD:
      return hash_mix(hash_mix(h, text_hash(as<GetFieldExpr>(n)->fieldName)),
                      target_hash(as<GetFieldExpr>(n)->receiver, depth - 1));
    case TO_GETSLOT:
      return hash_mix(hash_mix(h, target_hash(as<GetSlotExpr>(n)->key, depth - 1)),
                      target_hash(as<GetSlotExpr>(n)->receiver, depth - 1));
    default: return h;
  }
}

bool is_recorded(const Node *n) { return n->op == TO_ID || n->op == TO_GETFIELD || n->op == TO_GETSLOT; }

// What AssignSeqTerminatorFinder can meet in the statements of one block:
// whether a statement holds a call outside nested functions, and its names
// and accesses outside nested functions and calls (the kinds an assignment
// writes) with their target hashes. Every node the finder compares with a
// target of those kinds is recorded, so "does the statement hold a call or
// a node equal to the target" is its answer without a walk. Each statement
// is walked once, when a run first reaches it.
class StatementReads
{
public:
  struct Read
  {
    uint64_t hash;
    const Node *node;
  };

  explicit StatementReads(Block *block) : statements_(block->statements), entries_(block->statements.size()) {}

  size_t size() const { return entries_.size(); }
  bool holdsCall(size_t j) { return entry(j).call; }
  // Whether statement j holds a node equal to `target` (of a recorded kind,
  // `hash` its target hash).
  bool holds(size_t j, const Expr *target, uint64_t hash)
  {
    for (const Read *r = begin(j), *e = end(j); r != e; r++)
      if (r->hash == hash && nodesEqual(r->node, target))
        return true;
    return false;
  }
  // Statement j's reads; the record is made first, and a made record
  // never moves.
  const Read *begin(size_t j)
  {
    const Entry &e = entry(j);
    return segments_[e.segment].data() + e.begin;
  }
  const Read *end(size_t j)
  {
    const Entry &e = entry(j);
    return segments_[e.segment].data() + e.begin + e.count;
  }

private:
  struct Entry
  {
    uint32_t segment = 0, begin = 0, count = 0;
    bool made = false, call = false;
  };
  // The reads lie in segments of this many (a statement of more in one of
  // its own), each made at its size: one list grown by doubling would hold
  // twice a big block's reads at its last copy.
  static constexpr size_t kSegmentReads = 4096;

  class Recorder final : public Visitor
  {
  public:
    explicit Recorder(std::vector<Read> &reads) : reads_(reads) {}
    void visitNode(Node *node) override
    {
      if (is_recorded(node))
        reads_.push_back({target_hash(node), node});
      node->visitChildren(this);
    }
    void visitCallExpr(CallExpr *) override { callSeen = true; }
    void visitFunctionExpr(FunctionExpr *) override {}
    // The kinds most statements are made of go straight to visitNode, not
    // up the chain of default slots (a call each).
    void visitBinExpr(BinExpr *e) override { visitNode(e); }
    void visitUnExpr(UnExpr *e) override { visitNode(e); }
    void visitId(Id *e) override { visitNode(e); }
    void visitGetFieldExpr(GetFieldExpr *e) override { visitNode(e); }
    void visitGetSlotExpr(GetSlotExpr *e) override { visitNode(e); }
    void visitLiteralExpr(LiteralExpr *) override {}
    void visitExprStatement(ExprStatement *s) override { visitNode(s); }

    bool callSeen = false;

  private:
    std::vector<Read> &reads_;
  };

  const Entry &entry(size_t j)
  {
    Entry &e = entries_[j];
    if (!e.made)
    {
      e.made = true;
      scratch_.clear();
      Recorder recorder(scratch_);
      statements_[uint32_t(j)]->visit(&recorder);
      e.call = recorder.callSeen;
      e.count = uint32_t(scratch_.size());
      if (segments_.empty() || segments_.back().capacity() - segments_.back().size() < scratch_.size())
        segments_.emplace_back().reserve(std::max(kSegmentReads, scratch_.size()));
      std::vector<Read> &segment = segments_.back();
      e.segment = uint32_t(segments_.size() - 1);
      e.begin = uint32_t(segment.size());
      segment.insert(segment.end(), scratch_.begin(), scratch_.end());
    }
    return e;
  }

  ArenaVector<Statement *> &statements_;
  std::vector<Entry> entries_;
  std::vector<std::vector<Read>> segments_;
  std::vector<Read> scratch_; // one statement's reads while it is walked
};

// Where a run of writes can end in a block: statements with a call, and by
// target hash the statements holding a node of that hash. A statement not
// among the stops neither ends a run nor writes its target again. Only the
// statements from `from` on are indexed: runs are checked in statement
// order, so no later run asks for an earlier one. A target of a kind that is
// not recorded stops at every statement.
class AssignmentStops
{
public:
  AssignmentStops(StatementReads &reads, size_t from)
    : nextCall_(reads.size() + 1, reads.size()),
      statementBits_(std::max(1, int(std::bit_width(uint64_t(reads.size()))))),
      statementMask_((uint64_t(1) << statementBits_) - 1)
  {
    assert(statementBits_ < 64);
    // Sized once: a block of many statements holds many reads, and a list
    // grown by doubling would hold twice them at its last copy.
    size_t count = 0;
    for (uint32_t j = uint32_t(from); j < reads.size(); j++)
      count += size_t(reads.end(j) - reads.begin(j));
    holders_.reserve(count);
    for (uint32_t j = uint32_t(from); j < reads.size(); j++)
    {
      if (reads.holdsCall(j))
        nextCall_[j] = j;
      for (const StatementReads::Read *r = reads.begin(j), *e = reads.end(j); r != e; r++)
        holders_.push_back(key(r->hash, j));
    }
    for (size_t j = reads.size(); j-- > from;)
      nextCall_[j] = std::min(nextCall_[j], nextCall_[j + 1]);
    // One sorted list of single words: the hash's high bits above the
    // statement's index, so a hash's statements are one ascending run. Two
    // hashes that share those bits share a run; a statement of the other
    // one is a stop too many, which the run's own test passes over.
    std::sort(holders_.begin(), holders_.end());
    holders_.erase(std::unique(holders_.begin(), holders_.end()), holders_.end());
  }

  // The stops after statement `from` for one target, in order.
  class Cursor
  {
  public:
    Cursor(const AssignmentStops &stops, const uint64_t *held, const uint64_t *end, size_t from,
           bool everyStatement)
      : stops_(stops), held_(held), end_(end), position_(from + 1), every_(everyStatement)
    {
    }
    // The next stop at or after the position, which then moves past it; the
    // block's size when none is left.
    size_t stop()
    {
      const size_t size = stops_.nextCall_.size() - 1;
      if (position_ >= size)
        return size;
      if (every_)
        return position_++;
      size_t at = stops_.nextCall_[position_];
      while (held_ != end_ && stops_.statementOf(*held_) < position_)
        held_++;
      if (held_ != end_)
        at = std::min(at, stops_.statementOf(*held_));
      position_ = at + 1;
      return at;
    }

  private:
    const AssignmentStops &stops_;
    const uint64_t *held_, *end_;
    size_t position_;
    bool every_;
  };

  Cursor after(const Expr *target, size_t from) const
  {
    const uint64_t first = key(target_hash(target), uint32_t(from + 1)), last = first | statementMask_;
    const uint64_t *begin = holders_.data(), *end = begin + holders_.size();
    const uint64_t *held = std::lower_bound(begin, end, first);
    return Cursor(*this, held, std::upper_bound(held, end, last), from, !is_recorded(target));
  }

private:
  uint64_t key(uint64_t hash, uint32_t statement) const { return (hash & ~statementMask_) | statement; }
  size_t statementOf(uint64_t key) const { return size_t(key & statementMask_); }

  std::vector<size_t> nextCall_; // the first statement at or after each with a call
  int statementBits_;            // enough for the index one past the last statement
  uint64_t statementMask_;
  std::vector<uint64_t> holders_; // of every recorded node: its hash's high bits, its statement
};

FunctionExpr *as_function(Node *n)
{
  if (n && n->op == TO_VAR)
    n = static_cast<VarDecl *>(n)->initializer;
  return n && n->op == TO_FUNCTION ? static_cast<FunctionExpr *>(n) : nullptr;
}

// The pairs of trees worth a treeDifference: for each tree the later ones
// of its similarity groups, and when it holds unalike parts every later one
// that does too, in the order a comparison with every later tree would meet
// them. Only trees of one shape a few leaves apart can lie within a report's
// reach, so a block of many values or functions costs about their number,
// not its square. The reach is the earlier tree's own: a value too small for
// any near miss to count is grouped with its exact copies only.
class SimilarPairs
{
public:
  SimilarPairs(std::vector<const Node *> trees, UnalikeBlocks *memo) : trees_(std::move(trees)), memo_(memo) {}

  // Whether tree i has any partner within `reach` differences (cheaper than `later`).
  bool mayMeetLater(uint32_t i, SQInt32 reach) { return !level(reach).groupsOf[i].empty() || unalike_[i]; }

  // The later trees to compare with tree i within `reach`, ascending: those
  // of the groups for `widest`, or when they are many, of the groups for
  // the reach itself (made only for such trees).
  const std::vector<uint32_t> &later(uint32_t i, SQInt32 reach, SQInt32 widest)
  {
    collect(i, reach < widest && groupedWith(i, widest) > kNarrowAbove ? reach : widest);
    return later_;
  }

  // The difference of trees i and j, 0 without a walk when both are known
  // equal to a third. Trees without unalike parts differ by 0 exactly when
  // every compared part is equal, so equality found between them is shared
  // by a class: a block of many equal values (each reported against every
  // earlier one) costs a walk per value, not per pair.
  SQInt32 difference(const DifferenceWeights &weights, uint32_t i, uint32_t j)
  {
    if (classOf_.empty())
      classOf_.assign(trees_.size(), kNoClass);
    if (classOf_[i] != kNoClass && classOf_[i] == classOf_[j])
      return 0;
    const SQInt32 d = treeDifference(weights, trees_[i], trees_[j]);
    if (d == 0 && !unalike_[i] && !unalike_[j] && classOf_[j] == kNoClass)
    {
      // j is equal to i, and i to its class's first tree.
      if (classOf_[i] == kNoClass)
        classOf_[i] = i;
      classOf_[j] = classOf_[i];
    }
    return d;
  }

private:
  static constexpr size_t kNarrowAbove = 16;

  // How many trees share a group with tree i (some maybe more than once).
  size_t groupedWith(uint32_t i, SQInt32 reach)
  {
    const Level &l = level(reach);
    size_t n = 0;
    for (uint32_t g : l.groupsOf[i])
      n += l.groups[g].size();
    return n;
  }

  void collect(uint32_t i, SQInt32 reach)
  {
    const Level &l = level(reach);
    later_.clear();
    for (uint32_t g : l.groupsOf[i])
      addLater(l.groups[g], i);
    if (unalike_[i])
      addLater(unalikeList_, i);
    std::sort(later_.begin(), later_.end());
    later_.erase(std::unique(later_.begin(), later_.end()), later_.end());
  }

  struct Level
  {
    bool built = false;
    std::vector<std::vector<uint32_t>> groups, groupsOf;
  };

  // The groups for one reach, made on first use from the leaves of its
  // kind (they differ only where null-safe access is shape for one reach
  // and a leaf for another).
  Level &level(SQInt32 reach)
  {
    reach = std::clamp<SQInt32>(reach, 0, kMaxReach);
    Level &l = levels_[size_t(reach)];
    if (l.built)
      return l;
    l.built = true;
    const std::vector<DifferenceLeaves> &leaves = leavesFor(reach);
    l.groups = similarityGroups(leaves, reach);
    l.groupsOf.resize(trees_.size());
    for (uint32_t g = 0; g < l.groups.size(); g++)
      for (uint32_t member : l.groups[g])
        l.groupsOf[member].push_back(g);
    return l;
  }

  const std::vector<DifferenceLeaves> &leavesFor(SQInt32 reach)
  {
    // The reach decides what the leaves hold only through null-safe access.
    const size_t kind = differenceLeavesKind(reach);
    std::vector<DifferenceLeaves> &leaves = leaves_[kind];
    if (!leaves.empty() || trees_.empty())
      return leaves;
    leaves.reserve(trees_.size());
    for (const Node *tree : trees_)
      leaves.push_back(differenceLeaves(tree, memo_, reach));
    if (unalike_.empty())
      for (uint32_t i = 0; i < trees_.size(); i++)
      {
        unalike_.push_back(leaves[i].unalike);
        if (leaves[i].unalike)
          unalikeList_.push_back(i);
      }
    return leaves;
  }

  void addLater(const std::vector<uint32_t> &from, uint32_t i)
  {
    later_.insert(later_.end(), std::upper_bound(from.begin(), from.end(), i), from.end());
  }

  static constexpr SQInt32 kMaxReach = std::max(kSimilarTreeDifference, kSimilarFunctionDifference);
  static constexpr uint32_t kNoClass = ~uint32_t(0);
  std::vector<const Node *> trees_;
  UnalikeBlocks *memo_;
  std::vector<DifferenceLeaves> leaves_[2];
  Level levels_[kMaxReach + 1];
  std::vector<bool> unalike_;
  std::vector<uint32_t> unalikeList_;
  std::vector<uint32_t> classOf_; // the first tree each was found equal to
  std::vector<uint32_t> later_;
};

// The pairs of a run of consecutive values (the rows) with their later
// partners, measured a tile of partners at a time and then handed out in
// row order, as a row-by-row walk gives them. A block of many near-equal
// values meets each value once per earlier one: row by row, every partner
// tree has left the cache by the time the next row comes back to it, and
// the walks wait on memory.
class PairBlock
{
public:
  static constexpr uint32_t kRows = 64;

  void clear() { rows_.clear(), partners_.clear(), differences_.clear(); }
  // Row i with its later partners and a figure of its own for the reports.
  void add(uint32_t i, SQInt32 figure, const std::vector<uint32_t> &later)
  {
    rows_.push_back({i, figure, partners_.size()});
    partners_.insert(partners_.end(), later.begin(), later.end());
  }
  // Each pair's difference (`difference(i, j)` may be called in any order).
  template <class Difference> void measure(Difference difference)
  {
    differences_.resize(partners_.size());
    // Few pairs: nothing to gain from tiles.
    if (partners_.size() <= kTile * 4)
    {
      for (size_t r = 0; r < rows_.size(); r++)
        for (size_t k = rows_[r].begin; k < end(r); k++)
          differences_[k] = difference(rows_[r].i, partners_[k]);
      return;
    }
    std::vector<size_t> next(rows_.size());
    for (size_t r = 0; r < rows_.size(); r++)
      next[r] = rows_[r].begin;
    for (;;)
    {
      // The tile of the lowest partner still to measure.
      uint32_t lowest = UINT32_MAX;
      for (size_t r = 0; r < rows_.size(); r++)
        if (next[r] < end(r))
          lowest = std::min(lowest, partners_[next[r]]);
      if (lowest == UINT32_MAX)
        return;
      const uint64_t tileEnd = (uint64_t(lowest) / kTile + 1) * kTile;
      for (size_t r = 0; r < rows_.size(); r++)
        for (; next[r] < end(r) && partners_[next[r]] < tileEnd; next[r]++)
          differences_[next[r]] = difference(rows_[r].i, partners_[next[r]]);
    }
  }
  // f(i, figure, j, difference) for every pair, row by row.
  template <class F> void forEach(F f) const
  {
    for (size_t r = 0; r < rows_.size(); r++)
      for (size_t k = rows_[r].begin; k < end(r); k++)
        f(rows_[r].i, rows_[r].figure, partners_[k], differences_[k]);
  }

private:
  static constexpr uint32_t kTile = 64;
  struct Row
  {
    uint32_t i;
    SQInt32 figure;
    size_t begin; // its first partner in partners_
  };
  size_t end(size_t r) const { return r + 1 < rows_.size() ? rows_[r + 1].begin : partners_.size(); }

  std::vector<Row> rows_;
  std::vector<uint32_t> partners_;
  std::vector<SQInt32> differences_;
};

// The pairs of `count` trees in blocks of consecutive rows: row(i, rows)
// adds tree i's row when it has partners to meet, report(i, figure, j, d)
// takes every pair in row order.
template <class Row, class Report>
void for_pairs_in_blocks(SimilarPairs &pairs, const DifferenceWeights &weights, uint32_t count, Row row,
                         Report report)
{
  PairBlock rows;
  for (uint32_t from = 0; from + 1 < count; from += PairBlock::kRows)
  {
    rows.clear();
    for (uint32_t i = from; i < from + PairBlock::kRows && i + 1 < count; i++)
      row(i, rows);
    rows.measure([&](uint32_t i, uint32_t j) { return pairs.difference(weights, i, j); });
    rows.forEach(report);
  }
}

// Every pair (i, j), i < j, of the functions where the earlier one is big
// enough to be worth naming and the two bodies may lie within the limit of
// a report.
constexpr size_t kFewFunctions = 8;

void compare_function_list(CheckerVisitor &v, const std::vector<FunctionExpr *> &functions)
{
  if (functions.size() < 2)
    return;
  const SQInt32 unit = v.functionComplexityUnit;
  // A few functions are compared each with each, as grouping them would
  // cost more than it saves.
  if (functions.size() <= kFewFunctions)
  {
    for (size_t i = 0; i + 1 < functions.size(); i++)
      if (computeComplexity(functions[i]->body, unit) >= unit)
        for (size_t j = i + 1; j < functions.size(); j++)
          compareFunctions(v, functions[i], functions[j]);
    return;
  }
  std::vector<const Node *> bodies;
  bodies.reserve(functions.size());
  for (FunctionExpr *f : functions)
    bodies.push_back(f->body);
  SimilarPairs pairs(std::move(bodies), &v.unalikeBlocks);
  auto row = [&](uint32_t i, PairBlock &rows) {
    if (!pairs.mayMeetLater(i, kSimilarFunctionDifference))
      return;
    // Exact below three units, so one walk tells both whether the body is
    // worth naming and how far: k units may be reported k differences away.
    const SQInt32 complexity = computeComplexity(functions[i]->body, 3 * unit);
    if (complexity < unit)
      return;
    const SQInt32 reach = std::min(kSimilarFunctionDifference, complexity / unit);
    rows.add(i, complexity, pairs.later(i, reach, kSimilarFunctionDifference));
  };
  for_pairs_in_blocks(pairs, kFunctionBodyDifferenceWeights, uint32_t(functions.size()), row,
                      [&](uint32_t i, SQInt32 complexity, uint32_t j, SQInt32 d) {
                        reportFunctionPair(v, functions[i], functions[j], d, complexity);
                      });
}

} // namespace

void checkAssignedTwice(CheckerVisitor &v, Block *block)
{
  if (v.muted)
    return;
  auto &s = block->statements;
  // Most runs end at the next statement or the one after; the stops are
  // found (once per block) as soon as a run outlasts those, so a long run of
  // writes that nothing reads costs the statements that can end it, not a
  // walk of each statement after it.
  constexpr size_t kStepsBeforeStops = 2;
  std::optional<StatementReads> reads;
  std::optional<AssignmentStops> stops;
  for (size_t i = 0; i + 1 < s.size(); i++)
  {
    BinExpr *first = statement_assignment(s[i], true);
    if (!first)
      continue;
    Expr *target = first->left;
    const bool recorded = is_recorded(target);
    const uint64_t hash = recorded ? target_hash(target) : 0;
    if (!reads)
      reads.emplace(block);
    // Whether the run goes on past statement j.
    auto goes_on = [&](size_t j) {
      BinExpr *again = statement_assignment(s[j], false);
      if (again && nodesEqual(again->left, target))
      {
        // Reading the target in the new value reads the first write.
        if (contains(again->right, target))
          return false;
        if (target->op == TO_GETSLOT && key_may_change(static_cast<GetSlotExpr *>(target)->key, block, i, j))
          return true;
        v.reportAtNode(again, DI_ASSIGNED_TWICE);
        return true;
      }
      // Anything else (another target's assignment too) ends the run once
      // it reads the target or calls something that may.
      if (recorded)
        return !reads->holdsCall(j) && !reads->holds(j, target, hash);
      AssignSeqTerminatorFinder finder(target);
      s[j]->visit(&finder);
      return !finder.targetUsed && !finder.callSeen;
    };
    size_t j = i + 1;
    while (j < s.size() && j <= i + kStepsBeforeStops && goes_on(j))
      j++;
    if (j >= s.size() || j <= i + kStepsBeforeStops)
      continue;
    if (!stops)
      stops.emplace(*reads, j);
    // Only a statement holding a call or a part equal to the target can
    // end the run or write the target again; the others are passed over.
    AssignmentStops::Cursor next = stops->after(target, j - 1);
    for (size_t k = next.stop(); k < s.size() && goes_on(k); k = next.stop())
      ;
  }
}

void checkAssignedBack(CheckerVisitor &v, Block *block)
{
  if (v.muted)
    return;
  bool copied = false;
  Expr *destination = nullptr, *source = nullptr;
  for (Statement *s : block->statements)
  {
    Expr *d = nullptr, *src = nullptr;
    BinExpr *assignment = statement_assignment(s, false);
    if (assignment)
    {
      d = skipParens(assignment->left);
      src = skipParens(assignment->right);
      if (d && src && copied && nodesEqual(src, destination) && nodesEqual(d, source))
        v.reportAtNode(assignment, DI_ASSIGNED_BACK);
    }
    else if (s->op == TO_VAR)
    {
      VarDecl *decl = static_cast<VarDecl *>(s);
      d = decl->nameId;
      src = skipParens(decl->initializer);
    }
    else if (s->op == TO_DECL_GROUP && static_cast<DeclGroup *>(s)->declarations.size() == 1)
    {
      VarDecl *decl = static_cast<DeclGroup *>(s)->declarations[0];
      d = decl->nameId;
      src = skipParens(decl->initializer);
    }
    else if (s->op == TO_EMPTY)
      continue;
    copied = d && src;
    destination = d;
    source = src;
  }
}

void checkDuplicateFunctions(CheckerVisitor &v, Block *block)
{
  if (v.muted)
    return;
  // Only the functions themselves are compared: most blocks hold none and
  // need no list.
  std::vector<FunctionExpr *> functions;
  for (Statement *s : block->statements)
    if (FunctionExpr *f = as_function(s))
      functions.push_back(f);
  compare_function_list(v, functions);
}

void checkDuplicateTableFunctions(CheckerVisitor &v, TableExpr *table)
{
  if (v.muted)
    return;
  std::vector<FunctionExpr *> functions;
  for (const TableMember &member : table->members)
    if (FunctionExpr *f = as_function(member.value))
      functions.push_back(f);
  compare_function_list(v, functions);
}

void compareFunctions(CheckerVisitor &v, FunctionExpr *first, FunctionExpr *second)
{
  reportFunctionPair(v, first, second, treeDifference(kFunctionBodyDifferenceWeights, first->body, second->body));
}

void reportFunctionPair(CheckerVisitor &v, FunctionExpr *first, FunctionExpr *second, SQInt32 d,
                        SQInt32 firstComplexity)
{
  // Negative: parts that are never alike (directives, imports) were met.
  if (d < 0 || d > kSimilarFunctionDifference)
    return;
  const char *a = first->name ? first->name : "", *b = second->name ? second->name : "";
  if (d == 0)
  {
    v.reportAtNode(second, DI_DUPLICATE_FUNCTION, a, b);
    return;
  }
  SQInt32 unit = v.functionComplexityUnit;
  if (firstComplexity < 0)
    firstComplexity = computeComplexity(first->body, 3 * unit);
  if (d > firstComplexity / unit)
    return;
  v.reportAtNode(second, DI_SIMILAR_FUNCTION, a, b);
}

void checkDuplicateAssignedExprs(CheckerVisitor &v, Block *block)
{
  if (v.muted)
    return;
  std::vector<Expr *> values;
  for (Statement *s : block->statements)
  {
    Expr *value = nullptr;
    if (s->op == TO_EXPR_STMT)
    {
      Expr *e = static_cast<ExprStatement *>(s)->expression;
      if (e && (e->op == TO_ASSIGN || e->op == TO_NEWSLOT))
        value = static_cast<BinExpr *>(e)->right;
    }
    else if (s->op == TO_VAR)
      value = static_cast<VarDecl *>(s)->initializer;
    if (value)
      values.push_back(value);
  }
  // Only values after the first big enough one are ever compared.
  SQInt32 minimum = v.assignedExprComplexityMin, unit = v.assignedExprComplexityUnit;
  size_t first = 0;
  while (first + 1 < values.size() && computeComplexity(values[first], minimum) < minimum)
    first++;
  if (first + 1 >= values.size())
    return;
  values.erase(values.begin(), values.begin() + ptrdiff_t(first));
  SimilarPairs pairs(std::vector<const Node *>(values.begin(), values.end()), &v.unalikeBlocks);
  auto row = [&](uint32_t i, PairBlock &rows) {
    if (!pairs.mayMeetLater(i, kSimilarTreeDifference))
      return;
    // Exact below both limits, so one walk serves both: the value's worth a
    // comparison, and a near miss counts up to one difference per unit.
    const SQInt32 complexity = computeComplexity(values[i], std::max(minimum, 2 * unit));
    if (i > 0 && complexity < minimum)
      return;
    const SQInt32 allowance = complexity / unit;
    rows.add(i, allowance, pairs.later(i, std::min(kSimilarTreeDifference, allowance), kSimilarTreeDifference));
  };
  for_pairs_in_blocks(pairs, kAssignedExprDifferenceWeights, uint32_t(values.size()), row,
                      [&](uint32_t, SQInt32 allowance, uint32_t j, SQInt32 d) {
                        if (d < 0 || d > kSimilarTreeDifference)
                          return;
                        if (d == 0)
                          v.reportAtNode(values[j], DI_DUPLICATE_ASSIGNED_EXPR);
                        else if (d <= allowance)
                          v.reportAtNode(values[j], DI_SIMILAR_ASSIGNED_EXPR);
                      });
}

} // namespace SQCompilation
