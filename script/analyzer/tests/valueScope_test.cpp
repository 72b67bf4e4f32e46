// The checker's scope model: joins of two flows, chain copies and
// replacement, lookup, the use-marking rule over parsed statements, the
// function records and the known constants' references.
#include "analysisTestSupport.h"

#include <nuvel/analyzer/checkerVisitor.h>

#include <set>

using namespace SQCompilation;

namespace
{

class ValueScopeTest : public AnalysisTest
{
protected:
  void SetUp() override
  {
    AnalysisTest::SetUp();
    // Literals to hold as values; the checker works in this snippet's context.
    Block *root = parse("1\n2\n\"s\"");
    ASSERT_NE(root, nullptr);
    for (Statement *s : root->statements)
      literals.push_back(static_cast<ExprStatement *>(s)->expression);
    checker = std::make_unique<CheckerVisitor>(lastContext());
    checker->currentScope = &rootScope();
  }
  void TearDown() override
  {
    checker.reset();
    scopes_.clear();
    AnalysisTest::TearDown();
  }

  ValueScope &rootScope()
  {
    if (scopes_.empty())
      scopes_.push_back(std::make_unique<ValueScope>(lastContext().arena, nullptr, nullptr));
    return *scopes_.front();
  }
  ValueScope *childOf(ValueScope *parent, Node *owner = nullptr)
  {
    scopes_.push_back(std::make_unique<ValueScope>(lastContext().arena, parent, owner ? owner : parent->owner));
    return scopes_.back().get();
  }

  ValueSlot *slot(SQInt32 kind, SQInt32 state, Expr *e = nullptr, uint64_t flags = 0)
  {
    ValueSlot *s = checker->newSlot(checker->newSymbol(kind, nullptr));
    s->state = state;
    s->expression = e;
    s->flags = flags;
    return s;
  }
  // A second flow's view of the same symbol.
  ValueSlot *sameSymbol(const ValueSlot *of, SQInt32 state, Expr *e = nullptr, uint64_t flags = 0)
  {
    ValueSlot *s = checker->newSlot(of->symbol);
    s->state = state;
    s->expression = e;
    s->flags = flags;
    return s;
  }

  std::vector<Expr *> literals; // 1, 2, "s"
  std::unique_ptr<CheckerVisitor> checker;

private:
  std::vector<std::unique_ptr<ValueScope>> scopes_;
};

// Rows: the state of the flow merged into; columns: the other flow's state.
const ValueState g_join_table[5][5] = {
  {VS_EXPRESSION, VS_MULTIPLE, VS_MULTIPLE, VS_UNKNOWN, VS_MULTIPLE},
  {VS_MULTIPLE, VS_INITIALIZED, VS_MULTIPLE, VS_UNKNOWN, VS_MULTIPLE},
  {VS_MULTIPLE, VS_MULTIPLE, VS_MULTIPLE, VS_UNKNOWN, VS_MULTIPLE},
  {VS_UNKNOWN, VS_UNKNOWN, VS_UNKNOWN, VS_UNKNOWN, VS_UNKNOWN},
  {VS_MULTIPLE, VS_MULTIPLE, VS_MULTIPLE, VS_UNKNOWN, VS_DECLARED},
};

TEST_F(ValueScopeTest, AVariableJoinsByTheStateTable)
{
  for (SQInt32 a = 0; a < 5; a++)
    for (SQInt32 b = 0; b < 5; b++)
    {
      SCOPED_TRACE(testing::Message() << "states " << a << " and " << b);
      EXPECT_EQ(joinValueStates(a, b), g_join_table[a][b]);
      // One expression on both sides, so equal states keep it.
      ValueSlot *into = slot(SK_VAR, a, literals[0]);
      mergeValueSlot(into, sameSymbol(into, b, literals[0]), true);
      EXPECT_EQ(into->state, g_join_table[a][b]);
      EXPECT_EQ(into->expression, a == b ? literals[0] : nullptr);
    }
}

TEST_F(ValueScopeTest, EqualLiteralsKeepTheExpressionDifferentOnesBecomeMultiple)
{
  // The same literal parsed twice is one expression for the join.
  Block *again = parse("1");
  Expr *one_again = static_cast<ExprStatement *>(again->statements[0])->expression;
  ValueSlot *same = slot(SK_VAR, VS_EXPRESSION, literals[0], VF_MAY_BE_NULL);
  mergeValueSlot(same, sameSymbol(same, VS_EXPRESSION, one_again), true);
  EXPECT_EQ(same->state, VS_EXPRESSION);
  EXPECT_EQ(same->expression, literals[0]);
  EXPECT_EQ(same->flags, VF_MAY_BE_NULL);

  ValueSlot *differ = slot(SK_VAR, VS_EXPRESSION, literals[0], VF_KNOWN_NOT_NULL);
  mergeValueSlot(differ, sameSymbol(differ, VS_EXPRESSION, literals[1], VF_KNOWN_NOT_NULL), true);
  EXPECT_EQ(differ->state, VS_MULTIPLE);
  EXPECT_EQ(differ->expression, nullptr);
  EXPECT_EQ(differ->flags, 0u);
}

TEST_F(ValueScopeTest, UnknownAbsorbsWhateverTheOtherSide)
{
  for (SQInt32 other : {VS_EXPRESSION, VS_INITIALIZED, VS_MULTIPLE, VS_DECLARED})
  {
    ValueSlot *into = slot(SK_VAR, other, literals[0]);
    mergeValueSlot(into, sameSymbol(into, VS_UNKNOWN), false);
    EXPECT_EQ(into->state, VS_UNKNOWN);
    ValueSlot *unknown = slot(SK_VAR, VS_UNKNOWN);
    mergeValueSlot(unknown, sameSymbol(unknown, other, literals[0]), false);
    EXPECT_EQ(unknown->state, VS_UNKNOWN);
  }
}

TEST_F(ValueScopeTest, AConstKeepsItsStateAndLosesItsFlagsWhenStatesDiffer)
{
  ValueSlot *c = slot(SK_CONST, VS_INITIALIZED, literals[0], VF_KNOWN_NOT_NULL);
  mergeValueSlot(c, sameSymbol(c, VS_UNKNOWN, nullptr, VF_KNOWN_NOT_NULL), true);
  EXPECT_EQ(c->state, VS_INITIALIZED);
  EXPECT_EQ(c->expression, literals[0]);
  EXPECT_EQ(c->flags, 0u);

  // Equal states: a const keeps its expression even against another one.
  ValueSlot *kept = slot(SK_CONST, VS_INITIALIZED, literals[0], VF_KNOWN_NOT_NULL);
  mergeValueSlot(kept, sameSymbol(kept, VS_INITIALIZED, literals[1], VF_KNOWN_NOT_NULL), true);
  EXPECT_EQ(kept->expression, literals[0]);
  EXPECT_EQ(kept->flags, VF_KNOWN_NOT_NULL);
}

TEST_F(ValueScopeTest, MayBeNullIsOredAndKnownNotNullAnded)
{
  struct FlagCase
  {
    uint64_t into, from, merged;
  } cases[] = {
    {VF_MAY_BE_NULL, 0, VF_MAY_BE_NULL},
    {0, VF_MAY_BE_NULL, VF_MAY_BE_NULL},
    {VF_KNOWN_NOT_NULL, VF_KNOWN_NOT_NULL, VF_KNOWN_NOT_NULL},
    {VF_KNOWN_NOT_NULL, 0, 0},
    {0, VF_KNOWN_NOT_NULL, 0},
    {VF_KNOWN_NOT_NULL | VF_MAY_BE_NULL, VF_KNOWN_NOT_NULL, VF_KNOWN_NOT_NULL | VF_MAY_BE_NULL},
  };
  for (const FlagCase &f : cases)
  {
    ValueSlot *into = slot(SK_VAR, VS_EXPRESSION, literals[0], f.into);
    mergeValueSlot(into, sameSymbol(into, VS_EXPRESSION, literals[0], f.from), true);
    EXPECT_EQ(into->flags, f.merged) << std::hex << f.into << " " << f.from;
    // Without flag merging the flags stay as they were.
    ValueSlot *kept = slot(SK_VAR, VS_EXPRESSION, literals[0], f.into);
    mergeValueSlot(kept, sameSymbol(kept, VS_EXPRESSION, literals[0], f.from), false);
    EXPECT_EQ(kept->flags, f.into);
  }
}

TEST_F(ValueScopeTest, TheLooseMergeAndsAllFlagBitsAndSkipsTheStateTable)
{
  ValueSlot *into = slot(SK_VAR, VS_EXPRESSION, literals[0], 0xF0F0F0F0F0F0F0F0ull);
  mergeValueSlotLoose(into, sameSymbol(into, VS_UNKNOWN, literals[0], 0xFF00FF00FF00FF00ull));
  EXPECT_EQ(into->flags, 0xF000F000F000F000ull);
  EXPECT_EQ(into->state, VS_EXPRESSION); // no table: equal expressions keep the state

  ValueSlot *differ = slot(SK_VAR, VS_EXPRESSION, literals[0], VF_MAY_BE_NULL);
  mergeValueSlotLoose(differ, sameSymbol(differ, VS_EXPRESSION, literals[1], VF_MAY_BE_NULL));
  EXPECT_EQ(differ->state, VS_MULTIPLE);
  EXPECT_EQ(differ->expression, nullptr);
  EXPECT_EQ(differ->flags, VF_MAY_BE_NULL);
}

TEST_F(ValueScopeTest, AssignedIsAndedAndTheDeeperLastWriteWins)
{
  ValueScope *deep = childOf(childOf(&rootScope()));
  ValueSlot *into = slot(SK_VAR, VS_EXPRESSION, literals[0]);
  into->assigned = 1;
  into->lastWriteDepth = rootScope().depth;
  ValueSlot *from = sameSymbol(into, VS_EXPRESSION, literals[0]);
  from->assigned = 0;
  from->lastWriteDepth = deep->depth;
  mergeValueSlot(into, from, false);
  EXPECT_EQ(into->assigned, 0);
  EXPECT_EQ(into->lastWriteDepth, 2);

  ValueSlot *none = slot(SK_VAR, VS_EXPRESSION);
  EXPECT_EQ(none->lastWriteDepth, -1);
  ValueSlot *shallow = sameSymbol(none, VS_EXPRESSION);
  shallow->lastWriteDepth = rootScope().depth;
  mergeValueSlotLoose(none, shallow);
  EXPECT_EQ(none->lastWriteDepth, 0);
  shallow->lastWriteDepth = -1;
  mergeValueSlotLoose(none, shallow);
  EXPECT_EQ(none->lastWriteDepth, 0);
}

TEST_F(ValueScopeTest, ChainsOfDepthThreeAndOneLineUpAtTheShallowerLevel)
{
  // into: root -> a -> b -> c (depth 3); from: root' -> d (depth 1).
  ValueScope *a = childOf(&rootScope()), *b = childOf(a), *c = childOf(b);
  ValueScope *from_root = checker->arena->make<ValueScope>(checker->arena, nullptr, nullptr);
  ValueScope *d = checker->arena->make<ValueScope>(checker->arena, from_root, nullptr);
  ASSERT_EQ(c->depth, 3);
  ASSERT_EQ(d->depth, 1);

  ValueSlot *at_a = slot(SK_VAR, VS_EXPRESSION, literals[0]);
  ValueSlot *at_root = slot(SK_VAR, VS_EXPRESSION, literals[0]);
  ValueSlot *at_c = slot(SK_VAR, VS_EXPRESSION, literals[0]);
  enterSlot(a, "x", at_a);
  enterSlot(&rootScope(), "y", at_root);
  enterSlot(c, "z", at_c);
  enterSlot(d, "x", sameSymbol(at_a, VS_UNKNOWN));
  enterSlot(from_root, "y", sameSymbol(at_root, VS_EXPRESSION, literals[1]));
  // A key on one side only is left alone; a key of another symbol too.
  enterSlot(d, "z", sameSymbol(at_c, VS_UNKNOWN));
  enterSlot(from_root, "w", slot(SK_VAR, VS_UNKNOWN));
  c->step = 7;
  a->step = 2;
  d->step = 5;

  mergeScopeChains(c, d, false);
  EXPECT_EQ(at_a->state, VS_UNKNOWN);     // a (depth 1) met d
  EXPECT_EQ(at_root->state, VS_MULTIPLE); // root met from_root
  EXPECT_EQ(at_c->state, VS_EXPRESSION);  // c lies below the lined-up level
  EXPECT_EQ(a->step, 6);                  // max(2, 5) + 1 at the first lined-up level
  EXPECT_EQ(c->step, 7);
  EXPECT_EQ(rootScope().symbols.count("w"), 0u);
}

TEST_F(ValueScopeTest, TheLooseChainMergeStartsWhereItIsGiven)
{
  ValueScope *a = childOf(&rootScope());
  ValueSlot *x = slot(SK_VAR, VS_EXPRESSION, literals[0], VF_KNOWN_NOT_NULL);
  enterSlot(a, "x", x);
  ValueScope *from = checker->arena->make<ValueScope>(checker->arena, nullptr, nullptr);
  enterSlot(from, "x", sameSymbol(x, VS_EXPRESSION, literals[1], 0));
  a->step = 1;
  from->step = 4;
  mergeScopeChainsLoose(a, from); // depths 1 and 0, merged level by level as given
  EXPECT_EQ(x->state, VS_MULTIPLE);
  EXPECT_EQ(x->flags, 0u);
  EXPECT_EQ(a->step, 5);
}

// A copy leaves out the levels that hold nothing, except the first and the
// innermost level of each owner (findScope answers that one); depths and
// steps are those of a copy of every level, and joins and replacements line
// the levels up by depth.
TEST_F(ValueScopeTest, ACopyLeavesOutEmptyLevelsButNotAnOwnersInnermost)
{
  Node *f = literals[0], *g = literals[1];
  ValueScope *fileLevel = childOf(&rootScope()); // depth 1, holds x
  ValueScope *emptyFile = childOf(fileLevel);    // depth 2, empty, the innermost without owner
  ValueScope *fOuter = childOf(emptyFile, f);    // depth 3, empty
  ValueScope *fLevel = childOf(fOuter);          // depth 4, empty, the innermost of f
  ValueScope *gLevel = childOf(fLevel, g);       // depth 5, holds y
  ValueScope *gEmpty = childOf(gLevel);          // depth 6, empty
  ValueScope *inner = childOf(gEmpty);           // depth 7, empty, copied first
  ValueSlot *x = slot(SK_VAR, VS_EXPRESSION, literals[0]);
  ValueSlot *y = slot(SK_VAR, VS_EXPRESSION, literals[1]);
  enterSlot(fileLevel, "x", x);
  enterSlot(gLevel, "y", y);

  ValueScope *copy = copyScopeChain(inner, checker->arena, false);
  std::vector<SQInt32> depths, steps;
  for (const ValueScope *s = copy; s; s = s->parent)
  {
    depths.push_back(s->depth);
    steps.push_back(s->step);
  }
  EXPECT_EQ(depths, (std::vector<SQInt32>{7, 5, 4, 2, 1}));
  EXPECT_EQ(steps, depths);
  EXPECT_EQ(findScope(copy, nullptr)->depth, 2);
  EXPECT_EQ(findScope(copy, f)->depth, 4);
  EXPECT_EQ(findScope(copy, g)->depth, 7);

  // Writes in the copy go back to the levels they belong to.
  checker->currentScope = copy;
  ValueSlot *inX = checker->lookupSlot("x"), *inY = checker->lookupSlot("y");
  ASSERT_NE(inX, nullptr);
  ASSERT_NE(inY, nullptr);
  inX->expression = literals[2];
  inY->state = VS_UNKNOWN;
  ValueScope *other = copyScopeChain(inner, checker->arena, false);
  mergeScopeChains(other, copy, true);
  assignScopeChain(inner, other);
  EXPECT_EQ(fileLevel->symbols.at("x")->state, VS_MULTIPLE);
  EXPECT_EQ(gLevel->symbols.at("y")->state, VS_UNKNOWN);
  EXPECT_EQ(emptyFile->symbols.count("x") + gEmpty->symbols.count("y"), 0u);
  releaseScopeChain(other);
  releaseScopeChain(copy);
}

// A released copy hands its own copies of slots back to the arena, except
// one an alias points at and one entered into another level, which stay as
// they were.
TEST_F(ValueScopeTest, AReleasedCopyHandsBackTheSlotsOnlyItHeld)
{
  ValueScope *level = childOf(&rootScope());
  ValueScope *keeper = childOf(&rootScope());
  for (const char *name : {"x", "y", "z"})
    enterSlot(level, name, slot(SK_VAR, VS_EXPRESSION, literals[0]));

  ValueScope *copy = copyScopeChain(level, checker->arena, false);
  checker->currentScope = copy;
  ValueSlot *cx = checker->lookupSlot("x"), *cy = checker->lookupSlot("y"), *cz = checker->lookupSlot("z");
  ASSERT_TRUE(cx && cy && cz);
  EXPECT_TRUE(cx != level->symbols.at("x") && cy != level->symbols.at("y") && cz != level->symbols.at("z"))
    << "a view's lookup gives its own copy";
  cy->aliased = 1;
  enterSlot(keeper, "z", cz);
  cz->expression = literals[2];
  releaseScopeChain(copy);

  std::set<const ValueSlot *> fresh;
  for (int round = 0; round < 2; round++)
  {
    ValueScope *again = copyScopeChain(level, checker->arena, false);
    checker->currentScope = again;
    for (const char *name : {"x", "y", "z"})
      fresh.insert(checker->lookupSlot(name));
    checker->currentScope = &rootScope();
    releaseScopeChain(again);
  }
  EXPECT_TRUE(fresh.count(cx)) << "the released copy's record is made again";
  EXPECT_FALSE(fresh.count(cy)) << "an alias target stays";
  EXPECT_FALSE(fresh.count(cz)) << "a record another level holds stays";
  EXPECT_EQ(keeper->symbols.at("z"), cz);
  EXPECT_EQ(cz->expression, literals[2]);
  EXPECT_EQ(cy->state, VS_EXPRESSION);
}

// Moving a branch's copy into the level it copied: the level takes the
// branch's records, the alias target they replace keeps what it held, and
// the other records they replace go back to the arena, so branch after
// branch reuses the same memory.
TEST_F(ValueScopeTest, MovedBranchesLeaveTheirRecordsToTheLevel)
{
  ValueScope *level = childOf(&rootScope());
  ValueSlot *x = slot(SK_VAR, VS_EXPRESSION, literals[0]);
  ValueSlot *y = slot(SK_VAR, VS_EXPRESSION, literals[0]);
  enterSlot(level, "x", x);
  enterSlot(level, "y", y);
  y->aliased = 1;
  Arena::Mark steady{};
  for (int round = 0; round < 100; round++)
  {
    if (round == 2)
      steady = checker->arena->mark();
    ValueScope *branch = copyScopeChain(level, checker->arena, false);
    checker->currentScope = branch;
    ValueSlot *bx = checker->lookupSlot("x"), *by = checker->lookupSlot("y");
    ASSERT_TRUE(bx && by && bx != level->symbols.at("x") && by != level->symbols.at("y"));
    bx->expression = literals[round % 2];
    by->expression = literals[2];
    checker->currentScope = level;
    moveScopeChain(level, branch);
    ASSERT_EQ(level->symbols.at("x"), bx);
    ASSERT_EQ(level->symbols.at("y"), by);
  }
  EXPECT_EQ(y->expression, literals[0]) << "the alias target keeps what it held";
  EXPECT_EQ(level->symbols.at("x")->expression, literals[1]);
  EXPECT_EQ(checker->arena->bytesSince(steady), 0u) << "later branches reuse the records of earlier ones";
}

TEST_F(ValueScopeTest, AssignScopeChainSharesTheSlotObjects)
{
  ValueScope *into = childOf(&rootScope());
  ValueScope *from_root = checker->arena->make<ValueScope>(checker->arena, nullptr, nullptr);
  ValueScope *from = checker->arena->make<ValueScope>(checker->arena, from_root, nullptr);
  ValueSlot *x = slot(SK_VAR, VS_EXPRESSION, literals[0]);
  ValueSlot *y = slot(SK_VAR, VS_EXPRESSION, literals[1]);
  enterSlot(into, "x", slot(SK_VAR, VS_UNKNOWN));
  enterSlot(from, "x", x);
  enterSlot(from_root, "y", y);
  assignScopeChain(into, from);
  EXPECT_EQ(into->symbols.at("x"), x);
  EXPECT_EQ(rootScope().symbols.at("y"), y);
}

TEST_F(ValueScopeTest, LookupFindsTheInnermostSlotAndANullSlotEndsIt)
{
  ValueScope *inner = childOf(&rootScope());
  ValueSlot *outer_x = slot(SK_VAR, VS_EXPRESSION);
  ValueSlot *inner_x = slot(SK_VAR, VS_EXPRESSION);
  enterSlot(&rootScope(), "x", outer_x);
  enterSlot(&rootScope(), "y", slot(SK_VAR, VS_EXPRESSION));
  enterSlot(inner, "x", inner_x);
  enterSlot(inner, "y", nullptr);
  checker->currentScope = inner;
  // Keys compare by text, not by pointer.
  std::string key = "x";
  EXPECT_EQ(checker->lookupSlot(key.c_str()), inner_x);
  EXPECT_EQ(checker->lookupSlot("y"), nullptr);
  EXPECT_EQ(checker->lookupSlot("nothing"), nullptr);
  checker->currentScope = &rootScope();
  EXPECT_EQ(checker->lookupSlot("x"), outer_x);
  EXPECT_EQ(findScope(inner, nullptr), inner);
}

TEST_F(ValueScopeTest, AFunctionCopyForgetsOuterLocalsButKeepsLets)
{
  ValueScope *block = childOf(&rootScope());
  block->step = 9;
  checker->currentScope = block;
  ValueSlot *local_x = slot(SK_VAR, VS_EXPRESSION, literals[0], VF_KNOWN_NOT_NULL);
  local_x->assigned = 1;
  local_x->assignedAtStep = 4;
  local_x->lastWriteDepth = block->depth;
  ValueSlot *let_y = slot(SK_BINDING, VS_INITIALIZED, literals[1], VF_KNOWN_NOT_NULL);
  enterSlot(block, "x", local_x);
  enterSlot(block, "y", let_y);
  // A root that holds something is copied too.
  enterSlot(&rootScope(), "g", slot(SK_BINDING, VS_INITIALIZED));

  ValueScope *copy = copyScopeChain(block, checker->arena, true);
  ASSERT_NE(copy->parent, nullptr);
  EXPECT_EQ(copy->parent->parent, nullptr);
  EXPECT_EQ(copy->parent->step, 0);
  EXPECT_EQ(copy->step, 1);
  EXPECT_EQ(copy->depth, 1);
  const ValueSlot *x = copy->symbols.at("x"), *y = copy->symbols.at("y");
  EXPECT_NE(x, local_x);
  EXPECT_EQ(x->state, VS_UNKNOWN);
  EXPECT_EQ(x->expression, nullptr);
  EXPECT_EQ(x->flags, 0u);
  EXPECT_EQ(x->assigned, 1);
  EXPECT_EQ(x->assignedAtStep, 4);
  EXPECT_EQ(x->lastWriteDepth, block->depth);
  EXPECT_EQ(y->state, VS_INITIALIZED);
  EXPECT_EQ(y->expression, literals[1]);
  EXPECT_EQ(y->flags, VF_KNOWN_NOT_NULL);

  // A branch copy keeps the variable's value.
  EXPECT_EQ(copyScopeChain(block, checker->arena, false)->symbols.at("x")->expression, literals[0]);

  // The copies share the symbol: a read through the copy marks the original.
  checker->markIdUse(nullptr, nullptr, copy->symbols.at("x"));
  EXPECT_EQ(local_x->symbol->used, 1);
  EXPECT_EQ(local_x->symbol->readAfterWrite, 1);
  EXPECT_EQ(local_x->assigned, 1); // the original flow's own flag
}

// Runs the use-marking rule for every identifier with a slot, with the
// parent the node stack gives.
struct UseCase
{
  const char *text;
  bool used, assigned, readAfterWrite, written;
};

const UseCase g_use_cases[] = {
  {"x = 1", false, true, false, true},
  {"x = 1; x = 2", false, true, false, true},
  // The value is walked before the target: the read comes first.
  {"x = x + 1", true, true, false, true},
  {"x += 1", true, true, false, true},
  {"x = 1; x += 1", true, true, true, true},
  {"x = 1; print(x)", true, false, true, true},
  {"x = 1; print(x); x = 2", true, true, false, true},
  {"x", true, false, false, false},
  {"x = 1; x", true, false, true, true},
  {"y = x", true, false, false, false},
  {"x = y", false, true, false, true},
};

TEST_F(ValueScopeTest, IdentifierUseFollowsItsParent)
{
  for (const UseCase &c : g_use_cases)
  {
    SCOPED_TRACE(c.text);
    Block *root = parse(c.text);
    ASSERT_NE(root, nullptr);
    CheckerVisitor marker(lastContext());
    ValueScope scope(lastContext().arena, nullptr, nullptr);
    marker.currentScope = &scope;
    ValueSlot *x = marker.newSlot(marker.newSymbol(SK_VAR, nullptr));
    enterSlot(&scope, "x", x);
    // The statements, not the root block: a block would open a level of
    // its own, and the writes are to be seen in this scope.
    for (Statement *statement : root->statements)
      statement->visit(&marker);
    EXPECT_EQ(x->symbol->used != 0, c.used);
    EXPECT_EQ(x->assigned != 0, c.assigned);
    EXPECT_EQ(x->symbol->readAfterWrite != 0, c.readAfterWrite);
    EXPECT_EQ(x->lastWriteDepth, c.written ? scope.depth : -1);
    EXPECT_TRUE(marker.nodeStack.empty());
  }
}

TEST_F(ValueScopeTest, ASkippedStackEntryIsNoParent)
{
  Expr *assign = expression("x = 1");
  checker->nodeStack.push_back({true, assign});
  EXPECT_EQ(checker->parentNode(), nullptr);
  checker->nodeStack.back().skip = false;
  EXPECT_EQ(checker->parentNode(), assign);
  checker->nodeStack.clear();
  EXPECT_EQ(checker->parentNode(), nullptr);
}

TEST_F(ValueScopeTest, FunctionRecordsCollectModifiedNamesOnce)
{
  Block *root = parse("function f() { function g() {} }");
  ASSERT_NE(root, nullptr);
  auto *f = static_cast<FunctionExpr *>(static_cast<VarDecl *>(root->statements[0])->initializer);
  auto *g = static_cast<FunctionExpr *>(static_cast<VarDecl *>(f->body->statements[0])->initializer);
  FunctionRecord *rf = checker->functionRecordOf(f);
  EXPECT_EQ(rf->enclosingFunction, nullptr);
  EXPECT_EQ(checker->functionRecordOf(f), rf);
  ValueScope *in_f = childOf(&rootScope(), f);
  checker->currentScope = in_f;
  FunctionRecord *rg = checker->functionRecordOf(g);
  EXPECT_EQ(rg->enclosingFunction, f);

  std::string key = "a";
  addModifiedName(rg, "a", f);
  addModifiedName(rg, key.c_str(), f); // the same text again
  addModifiedName(rg, "a", g);
  addModifiedName(rg, "top", nullptr);
  ASSERT_EQ(rg->modifiedNames.size(), 3u);

  // Into f's record go the entries whose owner is not f's own enclosing
  // function (the file level).
  mergeNestedFunctionRecord(rf, rg);
  ASSERT_EQ(rf->modifiedNames.size(), 2u);
  EXPECT_EQ(rf->modifiedNames[0].owner, f);
  EXPECT_STREQ(rf->modifiedNames[0].key, "a");
  EXPECT_EQ(rf->modifiedNames[1].owner, g);
}

// Names sharing their first bytes, past several doublings of the index:
// each is recorded once per owner and text, however often it comes again
// and from whatever copy of the text.
TEST_F(ValueScopeTest, ManyModifiedNamesAreEachRecordedOnce)
{
  Block *root = parse("function f() {}");
  ASSERT_NE(root, nullptr);
  auto *f = static_cast<FunctionExpr *>(static_cast<VarDecl *>(root->statements[0])->initializer);
  FunctionRecord *rf = checker->functionRecordOf(f);
  std::vector<std::string> keys;
  for (int i = 0; i < 600; i++)
    keys.push_back("h" + std::to_string(i));
  for (int round = 0; round < 2; round++)
    for (const std::string &key : keys)
    {
      addModifiedName(rf, lastContext().arena->copyString(key.c_str()), nullptr);
      addModifiedName(rf, key.c_str(), f);
    }
  ASSERT_EQ(rf->modifiedNames.size(), 2 * keys.size());
  for (size_t i = 0; i < keys.size(); i++)
  {
    EXPECT_STREQ(rf->modifiedNames[2 * i].key, keys[i].c_str());
    EXPECT_TRUE(hasModifiedName(rf, keys[i].c_str(), nullptr)) << keys[i];
    EXPECT_TRUE(hasModifiedName(rf, keys[i].c_str(), f)) << keys[i];
  }
  EXPECT_FALSE(hasModifiedName(rf, "h600", nullptr));
  EXPECT_FALSE(hasModifiedName(rf, "h", nullptr));
}

// A level's variables as one shared set: made once while the level's
// variables stay as they are, a new one (the old kept as it was) once a
// variable is entered or a variable's slot replaced; records holding the
// set hold its names, and a nested record passes it on like its names.
TEST_F(ValueScopeTest, AVariableSetStandsUntilTheLevelsVariablesChange)
{
  Block *root = parse("function f() { function g() {} }");
  ASSERT_NE(root, nullptr);
  auto *f = static_cast<FunctionExpr *>(static_cast<VarDecl *>(root->statements[0])->initializer);
  auto *g = static_cast<FunctionExpr *>(static_cast<VarDecl *>(f->body->statements[0])->initializer);
  Arena *arena = lastContext().arena;
  ValueScope &level = rootScope();
  EXPECT_EQ(variableSetOf(level.symbols, arena), nullptr); // no variables yet
  enterSlot(&level, "a", slot(SK_VAR, VS_EXPRESSION));
  enterSlot(&level, "b", slot(SK_VAR, VS_EXPRESSION));
  enterSlot(&level, "k", slot(SK_BINDING, VS_INITIALIZED));
  const VariableSet *first = variableSetOf(level.symbols, arena);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(variableSetOf(level.symbols, arena), first);
  EXPECT_TRUE(first->holds("a"));
  EXPECT_TRUE(first->holds("b"));
  EXPECT_FALSE(first->holds("k"));

  FunctionRecord *rf = checker->functionRecordOf(f);
  ValueScope *in_f = childOf(&level, f);
  checker->currentScope = in_f;
  FunctionRecord *rg = checker->functionRecordOf(g);
  addVariableSet(rg, first);
  addVariableSet(rg, first);
  EXPECT_EQ(rg->variableSets.size(), 1u);
  EXPECT_EQ(rg->variableSetOf(&level.symbols), first);
  EXPECT_TRUE(hasModifiedName(rg, "a", nullptr));
  EXPECT_FALSE(hasModifiedName(rg, "a", f));
  addModifiedName(rg, "b", nullptr);
  EXPECT_TRUE(rg->modifiedNames.empty());
  // f sits at the file level, whose names g's set holds: it passes them on.
  mergeNestedFunctionRecord(rf, rg);
  EXPECT_TRUE(rf->variableSets.empty());
  // A record enclosed deeper takes the set.
  FunctionRecord deeper(arena, f, g);
  mergeNestedFunctionRecord(&deeper, rg);
  EXPECT_EQ(deeper.variableSets.size(), 1u);

  checker->currentScope = &level;
  enterSlot(&level, "c", slot(SK_VAR, VS_EXPRESSION));
  EXPECT_EQ(rg->variableSetOf(&level.symbols), nullptr);
  const VariableSet *second = variableSetOf(level.symbols, arena);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->holds("c"));
  EXPECT_FALSE(first->holds("c"));
  EXPECT_EQ(first->names.size(), 2u);
  // The newer set holds all the older one's names: it takes the older
  // one's place in a record, and the older one adds nothing next to it.
  EXPECT_EQ(second->extends, first);
  addVariableSet(rg, second);
  ASSERT_EQ(rg->variableSets.size(), 1u);
  EXPECT_EQ(rg->variableSets[0], second);
  addVariableSet(rg, first);
  EXPECT_EQ(rg->variableSets.size(), 1u);
  EXPECT_TRUE(hasModifiedName(rg, "a", nullptr));
  EXPECT_TRUE(hasModifiedName(rg, "c", nullptr));
  enterSlot(&level, "k", slot(SK_BINDING, VS_INITIALIZED)); // no variable changes
  EXPECT_EQ(variableSetOf(level.symbols, arena), second);
  enterSlot(&level, "a", slot(SK_VAR, VS_EXPRESSION)); // a new slot for a
  EXPECT_NE(variableSetOf(level.symbols, arena), second);

  // A set of fewer names extends none.
  const VariableSet *third = variableSetOf(level.symbols, arena);
  level.symbols.set("c", slot(SK_BINDING, VS_INITIALIZED));
  const VariableSet *fourth = variableSetOf(level.symbols, arena);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(third->extends, second);
  EXPECT_EQ(fourth->extends, nullptr);
  addVariableSet(rg, fourth);
  EXPECT_EQ(rg->variableSets.size(), 2u);

  // Variables of two owners make no set (the new slot's symbol is f's).
  checker->currentScope = in_f;
  enterSlot(&level, "d", slot(SK_VAR, VS_EXPRESSION));
  EXPECT_EQ(variableSetOf(level.symbols, arena), nullptr);
}

TEST_F(ValueScopeTest, SymbolKindsPrintTheirNames)
{
  const char *names[] = {"exception", "function", "class", "table", "variable", "binding", "const", "enum",
                         "enum const", "parameter", "iteration variable", "import", "synthetic"};
  for (SQInt32 k = 0; k < 13; k++)
    EXPECT_STREQ(symbolKindName(k), names[k]);
  EXPECT_STREQ(symbolKindName(13), "<unknown>");
  EXPECT_STREQ(symbolKindName(-1), "<unknown>");
}

} // namespace
