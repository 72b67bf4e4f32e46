#pragma once
// Two integer measures of syntax trees for the duplicate-code checks: how
// complex a subtree is (points, counting stops past a cut-off) and how much
// two subtrees differ (weighted differences, the walk stops once one part
// alone passes the limit).
#include <nuvel/compiler/ast.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace SQCompilation
{

// Adds each node's points when it is visited; children are visited only
// while `complexity` <= `cutOff`, so the result may pass the cut-off by the
// points of the nodes already entered.
class NodeComplexityComputer : public Visitor
{
public:
  explicit NodeComplexityComputer(SQInt32 cut_off) : cutOff(cut_off) {}
  ~NodeComplexityComputer() override = default;

  void visitNode(Node *node) override;
  void visitUnExpr(UnExpr *e) override;
  void visitBinExpr(BinExpr *e) override;
  void visitTerExpr(TerExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitId(Id *e) override;
  void visitGetFieldExpr(GetFieldExpr *e) override;
  void visitGetSlotExpr(GetSlotExpr *e) override;
  void visitLiteralExpr(LiteralExpr *e) override;
  void visitIncExpr(IncExpr *e) override;
  void visitArrayExpr(ArrayExpr *e) override;
  void visitTableExpr(TableExpr *e) override;
  void visitClassExpr(ClassExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;
  void visitCommaExpr(CommaExpr *e) override;
  void visitBlock(Block *s) override;
  void visitIfStatement(IfStatement *s) override;
  void visitLoopStatement(LoopStatement *s) override;
  void visitWhileStatement(WhileStatement *s) override;
  void visitDoWhileStatement(DoWhileStatement *s) override;
  void visitForStatement(ForStatement *s) override;
  void visitForeachStatement(ForeachStatement *s) override;
  void visitSwitchStatement(SwitchStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitTerminateStatement(TerminateStatement *s) override;
  void visitValueDecl(ValueDecl *d) override;
  void visitConstDecl(ConstDecl *d) override;
  void visitEnumDecl(EnumDecl *d) override;
  void visitDeclGroup(DeclGroup *d) override;
  void visitDestructuringDecl(DestructuringDecl *d) override;

  SQInt32 complexity = 0;
  SQInt32 cutOff;

private:
  void add(uint64_t points); // saturates at INT32_MAX
};

// The points of a tree (null counts 0), counted until past `cut_off`.
SQInt32 computeComplexity(Node *node, SQInt32 cut_off);

// What each kind of difference costs, and the early-exit threshold.
struct DifferenceWeights
{
  SQInt32 kindMismatch;       // nodes of different kinds; two different directives
  SQInt32 countBase;          // two lists of different lengths...
  SQInt32 countFactor;        // ...plus this per element of difference
  SQInt32 presenceMismatch;   // one part absent, the other present
  SQInt32 incPostfixMismatch; // prefix against postfix increment
  SQInt32 incStepMismatch;    // ++ against --
  SQInt32 nameMismatch;       // identifiers, fields, variables, parameters, constants, functions, enums
  SQInt32 literalMismatch;    // literals of another kind or value
  SQInt32 declKindMismatch;   // local against let
  SQInt32 memberFlagMismatch; // static against non-static table member
  SQInt32 nullSafeMismatch;   // '?.' against '.', '?(' against '('
  SQInt32 calleeNameMismatch; // calls of two differently named identifiers
  SQInt32 limit;              // a part costing more ends the walk
};

// The weights for comparing function bodies and for comparing assigned
// expressions: alike but for the limit.
inline constexpr DifferenceWeights kFunctionBodyDifferenceWeights = {40, 30, 11, 30, 2, 1, 1, 1, 1, 2, 3, 5, 4};
inline constexpr DifferenceWeights kAssignedExprDifferenceWeights = {40, 30, 11, 30, 2, 1, 1, 1, 1, 2, 3, 5, 3};

// 0 for trees that match in every compared part, larger for more
// differences. A result above `weights.limit` only says "too different": it
// is the partial sum that ended the walk. Two distinct IMPORT, SETFIELD or
// SETSLOT nodes (or marks) give -1, which adds into the sums above them.
SQInt32 treeDifference(const DifferenceWeights &weights, const Node *a, const Node *b);

// Keys that find the pairs worth a treeDifference among many trees without
// comparing each with each. Under either weight set above, every difference
// that costs more than the similarity limit the keys are made for ends up in
// the tree's shape (kinds, list lengths, parts present, named callees, and
// null-safe access where it costs more) and every other one costs at least 1
// and lies in one leaf (a name, a literal, a flag, a try's catch clauses);
// leaf n goes into group n % 3 of the keys. So two trees whose difference
// lies in 0..kSimilarTreeDifference share at least one of their keys (equal
// shape, at most two leaves differing), unless both are `unalike`: they hold
// parts that are never alike (IMPORT, SETFIELD, SETSLOT, the marks), whose
// -1 can cancel any cost; such trees must be compared with each other. Only
// the first kDifferenceKeyNodes nodes of a tree are hashed (trees equal in
// that prefix share every key and are left to treeDifference); the rest is
// only searched for unalike parts.
// The limits: assigned expressions are reported up to a difference of 2,
// function bodies up to 3.
inline constexpr SQInt32 kSimilarTreeDifference = 2;
inline constexpr SQInt32 kSimilarFunctionDifference = 3;
inline constexpr int kDifferenceKeyNodes = 256;
struct DifferenceKeys
{
  uint64_t keys[kSimilarTreeDifference + 1];
  bool unalike;
};
// Whether a block past the keyed prefix holds a part that is never alike:
// the answer of one walk, kept for the blocks of the same file's other
// values (a nested body lies in the value of every enclosing block). A file
// known to hold no such part (`noneInFile`) needs no walk past the prefix.
struct UnalikeBlocks : std::unordered_map<const Node *, bool>
{
  bool noneInFile = false;
};
DifferenceKeys differenceKeys(const Node *tree, UnalikeBlocks *memo = nullptr);

// What the keys are made of: the shape's hash and each leaf's own hash, in
// walk order, from the keyed prefix, for trees compared up to a difference
// of `maxDiffering` (a cost above it is shape, any other a leaf).
struct DifferenceLeaves
{
  uint64_t shape = 0;
  std::vector<uint64_t> leaves;
  bool unalike = false;
};
DifferenceLeaves differenceLeaves(const Node *tree, UnalikeBlocks *memo = nullptr,
                                  SQInt32 maxDiffering = kSimilarTreeDifference);
// Limits whose leaves are alike share a kind (0 or 1): the leaves of one
// serve every limit of its kind.
size_t differenceLeavesKind(SQInt32 maxDiffering);

// Groups of indices into `trees` (each in ascending order) such that every
// two trees of equal shape with at most `maxDiffering` leaves apart lie in
// one group together (unalike trees are not grouped by this; they need
// their own comparison). Where every tree alike would share one key, the
// groups split by further leaves, so trees that are all a few leaves apart
// from each other end up in groups of their own instead of one group of all.
std::vector<std::vector<uint32_t>> similarityGroups(const std::vector<DifferenceLeaves> &trees, int maxDiffering);

} // namespace SQCompilation
