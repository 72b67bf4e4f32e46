#pragma once
// The analyser's main checker: one walk over a file's tree that follows the
// program flow in ValueScopes and runs the checks. This holds its state for
// one run, the stack of the nodes being visited, the root scope of the
// run's external bindings, the value-record operations every check uses
// and the two report doors (the mute and width rules). The checks override
// the visit slots; the default walk pushes each node, visits its children
// and pops it.
#include <nuvel/analyzer/treeMeasures.h>
#include <nuvel/analyzer/valueScope.h>
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/compileContext.h>

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace SQCompilation
{

namespace analyzer_detail
{
class VisitedNodes;
}

// The innermost loop or switch being walked (a record on its slot's frame):
// a break joins the state into exitScope (none in a muted pass or a
// switch), a continue into the loop's loopScope.
struct JumpTarget
{
  enum Kind : SQInt32
  {
    LOOP = 0,
    SWITCH = 1,
  };
  SQInt32 kind;
  JumpTarget *previous;
  Node *statement;
  ValueScope *loopScope;
  ValueScope *exitScope;
};

// A node being visited, or (skip set) the member of a table or class whose
// key and value are being visited: `node` is then the table or class.
struct NodeStackEntry
{
  bool skip;
  Node *node;
  const TableMember *member = nullptr;
};

class CheckerVisitor : public Visitor
{
public:
  explicit CheckerVisitor(CompileContext &ctx);
  // Drops the reference of every known constant, also when a run unwinds.
  ~CheckerVisitor() override;
  CheckerVisitor(const CheckerVisitor &) = delete;
  CheckerVisitor &operator=(const CheckerVisitor &) = delete;

  void visitNode(Node *node) override;

  // The slots that follow the flow (flow slots, declaration slots).
  void visitId(Id *id) override;
  void visitBlock(Block *block) override;
  void visitFunctionExpr(FunctionExpr *function) override;
  void visitTableExpr(TableExpr *table) override;
  void visitClassExpr(ClassExpr *klass) override;
  void visitIfStatement(IfStatement *statement) override;
  void visitWhileStatement(WhileStatement *loop) override;
  void visitDoWhileStatement(DoWhileStatement *loop) override;
  void visitForStatement(ForStatement *loop) override;
  void visitForeachStatement(ForeachStatement *loop) override;
  void visitSwitchStatement(SwitchStatement *statement) override;
  void visitTryStatement(TryStatement *statement) override;
  void visitBreakStatement(BreakStatement *statement) override;
  void visitContinueStatement(ContinueStatement *statement) override;
  void visitVarDecl(VarDecl *decl) override;
  void visitParamDecl(ParamDecl *decl) override;
  void visitImportStmt(ImportStmt *import) override;
  void visitDestructuringDecl(DestructuringDecl *decl) override;
  void visitConstDecl(ConstDecl *decl) override;
  void visitEnumDecl(EnumDecl *decl) override;
  void visitUnExpr(UnExpr *expression) override;
  void visitBinExpr(BinExpr *expression) override;
  void visitTerExpr(TerExpr *expression) override;
  void visitCallExpr(CallExpr *call) override;
  void visitGetFieldExpr(GetFieldExpr *access) override;
  void visitGetSlotExpr(GetSlotExpr *access) override;
  void visitLiteralExpr(LiteralExpr *literal) override;
  void visitIncExpr(IncExpr *increment) override;
  void visitExprStatement(ExprStatement *statement) override;

  // One run over the file's root: the root scope holds the bindings' string
  // keys as imports with their values known; the tree is walked from the
  // root; afterwards no scope is current.
  void analyze(Block *root, const SQObject *bindings);

  // The slot of the key in the current chain, innermost first; a key
  // entered with a null slot hides the outer ones and gives null.
  ValueSlot *lookupSlot(const char *key) const;
  // Records for a new declaration in the current scope (see valueScope.h).
  SymbolRecord *newSymbol(SQInt32 kind, const void *declarator);
  ValueSlot *newSlot(SymbolRecord *symbol);
  // A known constant for a value, held until the checker goes away.
  ConstantValueRecord *makeConstantValue(const SQObject &value, SQInt32 line, SQInt32 column, SQInt32 width);
  // An imported name entered in the current scope, its value known when the
  // name already has a known constant in view.
  ValueSlot *enterImportedName(const char *name, SQInt32 line, SQInt32 column);
  // The record of a function, created on first use with the current scope's
  // owner as its enclosing function.
  FunctionRecord *functionRecordOf(FunctionExpr *function);

  // Value queries. The slot describing an expression (its declaration's
  // slot, else its access path's along the chain), null when none.
  ValueSlot *findValueSlot(Expr *expression) const;
  // The expression last known to stand behind this one (followed through
  // plain assignments and initializers), with the step it was assigned at;
  // each node is followed once, so cycles end.
  Expr *resolveValue(Expr *expression, SQInt32 &step) const;
  // The same for an expression without wrappers whose slot (null when it has
  // none) the caller found with findValueSlot: the first lookup is not made
  // again.
  Expr *resolveValue(Expr *expression, ValueSlot *firstSlot, bool slotGiven, SQInt32 &step) const;

  // Whether the expression's value can be null: its slot's flags first,
  // then the value behind it (null literal, null-safe access or call, a call
  // of a function listed as returning null, ternary and '??' by branches).
  bool isPotentiallyNull(Expr *expression) const;
  // The empty array or table literal the expression may still hold: taken
  // as it stands only where acceptEmptyLiteral (through '??', '?:' and an
  // unassigned parameter's default); a variable initialised with one may
  // have been filled since. Null when none.
  Expr *findPotentiallyEmptyContainer(Expr *expression, bool acceptEmptyLiteral) const;
  // The same, with the ternaries whose then-values are being searched
  // (a value that leads back into one of them ends that search).
  Expr *findPotentiallyEmptyContainer(Expr *expression, bool acceptEmptyLiteral,
                                      std::vector<const Expr *> &ternaries) const;
  // Whether the expression yields a string: a string literal, a sum with a
  // string part, x ?? "text" for such an x, a call of a function listed as
  // returning a string (or loc), or a name known to hold a string literal.
  bool isStringValued(Expr *expression) const;
  // The name of what a call calls, its callee's known value looked through
  // first (so a local alias gives the function it holds); null when none.
  const char *calleeName(CallExpr *call) const;
  // Whether the name is a foreach variable or declared by the initializer
  // of a for loop being walked.
  bool isLoopVariable(const char *name) const;
  // Records in two chains what a condition proves about nullness where it
  // holds (trueSide) and where it fails (falseSide); either may be null.
  void narrowByCondition(Expr *condition, ValueScope *trueSide, ValueScope *falseSide);
  // Sets and clears the nullness bits of the expression's path slot in the
  // current chain (the innermost level holding it).
  void setValueFlags(Expr *expression, uint64_t setMay, uint64_t setMust);

  // Updates after writes: a plain assignment to a name gives it the value,
  // a compound one forgets it; a call of a known function forgets what the
  // function may write (every local for a bound function).
  void recordAssignment(BinExpr *assignment);
  void recordCompoundAssignment(BinExpr *assignment);
  void invalidateByLocalCall(ValueSlot *callee);
  // An unknown callee may write any local.
  void invalidateAllVariables();
  // One name a called function writes: its value forgotten where the chain
  // holds it as a variable, and the name recorded for the current function.
  void forgetModifiedName(const char *key, Node *owner);
  // For a function's view: the level's variables recorded for the current
  // function as their shared set (true), or false when they must be
  // recorded one by one (no set fits what the view holds).
  bool recordVariableSet(const SymbolTable &view);
  // assert(c) and assert(c, message): c holds afterwards.
  void applyAssert(CallExpr *call);

  // A destructured member the known value lacks: its default's value, or
  // w309 without a default.
  void applyMemberDefault(VarDecl *member);

  // An imported name entered under `name` with the value the chain gives
  // it (the name's binding), at the import's position.
  void declareImport(SQInt32 line, SQInt32 column, const char *name);
  // The names of the scope's own map that were never read (w228, w230),
  // and underscore parameters and iteration variables that were (w291).
  void reportUnusedSymbols(const ValueScope *scope);

  // The parent of the node being visited: the top of the node stack, none
  // when that entry is marked skip (or the stack is empty).
  Node *parentNode() const;
  // Marks a read or a write of the identifier's symbol, decided by its
  // parent node (see the rules in checkerVisitor.cpp).
  void markIdUse(Id *id, Node *parent, ValueSlot *slot);

  // Nothing while muted. At a node: its start, the width of its columns
  // when it lies on one line and spans at least 2, else 1.
  void reportAtNode(const Node *node, SQInt32 diagnostic, ...);
  void reportAtPosition(SQInt32 line, SQInt32 column, SQInt32 width, SQInt32 diagnostic, ...);

  // Tuning of the duplicate and similar code checks.
  SQInt32 functionComplexityUnit = 45;
  SQInt32 assignedExprComplexityMin = 23;
  SQInt32 assignedExprComplexityUnit = 33;

  CompileContext &context;
  std::vector<NodeStackEntry> nodeStack;
  ValueScope *currentScope = nullptr;
  JumpTarget *jumpTarget = nullptr;
  std::unordered_map<const FunctionExpr *, FunctionRecord *> functionRecords;

  // Kept by single checks for the whole file.
  std::set<std::string> requiredModules;
  std::set<std::string> persistIds;
  std::set<std::string> importedFieldNames;
  std::set<std::string> wildcardModules;
  std::set<std::string> namedModules;
  std::unordered_map<const Node *, ValueSlot *> declarationSlots;
  // Values learnt for single expressions: a loaded module's exports at its
  // require call, a field read of such a value. Apart from the declarations:
  // this map stays small, and every operand's value lookup asks it.
  std::unordered_map<const Expr *, ValueSlot *> knownExpressionSlots;
  // Levels (not views) whose variables a function's record took at a call
  // that forgot them all, with the level's variables stamp then: while the
  // stamp stands, the record holds each of them already (records only grow).
  // Direct-mapped by level, so a later call in the same function finds
  // nothing to record there.
  struct RecordedLevel
  {
    const SymbolTable *level = nullptr;
    const FunctionRecord *record = nullptr;
    uint64_t stamp = 0;
  };
  RecordedLevel recordedLevels[16];
  // Blocks deep in assigned values, by whether they hold a part that is
  // never alike (the duplicate-expression check's keys).
  UnalikeBlocks unalikeBlocks;
  // Else-if conditions already reported as covered by an earlier one.
  std::set<const Node *> subsumedConditions;
  // For each link of a long else-if chain: the condition of the first later
  // link equal to its own, or null (found once per chain).
  std::unordered_map<const IfStatement *, Expr *> laterEqualConditions;

  Arena *arena;
  std::vector<ConstantValueRecord *> constantValues;
  FunctionRecord *currentFunction = nullptr;
  Block *rootNode = nullptr;

  // Synthetic values with no position (line and column -1); a declaration
  // without an initializer holds nullLiteral.
  LiteralExpr trueLiteral;
  LiteralExpr falseLiteral;
  LiteralExpr nullLiteral;

  bool muted = false;

  // A value learnt for a single expression (see knownExpressionSlots).
  void learnExpressionSlot(const Expr *expression, ValueSlot *slot);

  // Held while checks run that only read what the walk knows and report
  // (those of a binary node): nothing resolveValue reads changes meanwhile,
  // so it follows each expression's chain once, though several checks ask
  // for the same operands' values.
  class ReadOnlyChecks
  {
  public:
    explicit ReadOnlyChecks(const CheckerVisitor &v);
    ~ReadOnlyChecks() { v_.readOnlyRound_ = saved_; }
    ReadOnlyChecks(const ReadOnlyChecks &) = delete;
    ReadOnlyChecks &operator=(const ReadOnlyChecks &) = delete;

  private:
    const CheckerVisitor &v_;
    uint64_t saved_;
  };

private:
  // The slot findValueSlot found, looked up again.
  ValueSlot *lookUpValueSlot(Expr *stripped) const;
  // resolveValue's walk for at most `links` links (any number when
  // negative), stopping at a node met before when `visited` is given: true
  // with the answer in `end` when the chain ended within them.
  bool followValueChain(Expr *e, ValueSlot *firstSlot, bool slotGiven, SQInt32 &step, int links,
                        analyzer_detail::VisitedNodes *visited, Expr *&end) const;

  // What findValueSlot answered lately, by expression, standing while the
  // current scope and SymbolTable::changes() stay: the checks of one
  // operator and its operands' slots ask for the same operands' slots
  // several times, and a lookup climbs the chain and compares key texts.
  struct SlotMemo
  {
    const Expr *expression = nullptr;
    const ValueScope *scope = nullptr;
    uint64_t changes = 0;
    ValueSlot *slot = nullptr;
  };
  static constexpr unsigned kSlotMemoBits = 9;
  mutable std::vector<SlotMemo> slotMemo_;

  // resolveValue's answers in the current ReadOnlyChecks round (0: none).
  struct ResolveMemo
  {
    const Expr *expression = nullptr;
    uint64_t round = 0;
    Expr *value = nullptr;
    SQInt32 step = 0;
    bool stepSet = false;
  };
  mutable std::vector<ResolveMemo> resolveMemo_;
  mutable uint64_t readOnlyRound_ = 0;
  mutable uint64_t roundsBegun_ = 0;
  Expr *followWholeValueChain(Expr *expression, ValueSlot *firstSlot, bool slotGiven, SQInt32 &step) const;
};

} // namespace SQCompilation
