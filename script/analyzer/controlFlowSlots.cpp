// The statement slots that copy, join and replace scope chains at branches,
// loops, switches and try statements, and what break and continue add.
// Loops are walked twice: first muted, so that the reporting pass starts
// from a state that already holds one trip through the body.
#include "nodeKinds.h"
#include "slotGuards.h"
#include "statementChecks.h"

#include <nuvel/analyzer/checkerVisitor.h>

#include <utility>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// A jump target made current for the guard's lifetime.
struct EnteredTarget
{
  JumpTarget record;
  JumpTarget *&current;
  // The record copies cur while that still names the enclosing target, and only then does the body
  // redirect cur, so the targets form a list from inner to outer through previous.
  EnteredTarget(JumpTarget *&cur, SQInt32 kind, Node *statement, ValueScope *loop, ValueScope *exit)
    : record{kind, cur, statement, loop, exit}, current(cur)
  {
    current = &record;
  }
  ~EnteredTarget() { current = record.previous; }
  EnteredTarget(const EnteredTarget &) = delete;
  EnteredTarget &operator=(const EnteredTarget &) = delete;
};

bool is_jump(const Node *n)
{
  return n->op == TO_RETURN || n->op == TO_THROW || n->op == TO_BREAK || n->op == TO_CONTINUE;
}

// A branch ends the flow when it is a jump or a block holding one among its
// own statements (nested blocks are not searched).
bool terminates(const Node *branch)
{
  if (is_jump(branch))
    return true;
  if (branch->op != TO_BLOCK)
    return false;
  // A jump at any position counts: { a(); return } ends the flow, but { { return } } does not, nor
  // does a block whose last statement is an if that returns on both sides.
  for (const Statement *s : as<Block>(branch)->statements)
    if (is_jump(s))
      return true;
  return false;
}

} // namespace

void CheckerVisitor::visitIfStatement(IfStatement *statement)
{
  checkIfStatement(*this, statement);
  Restore<ValueScope *> scope(currentScope);
  ValueScope *outer = currentScope;
  ValueScope *thenScope = copyScopeChain(outer, arena, false);
  // The condition gets a copy of its own, and both branch copies are taken before its visit, so it
  // reaches the branches only through narrowByCondition.
  ValueScope *conditionScope = copyScopeChain(outer, arena, false);
  ValueScope *elseScope = statement->elseBranch ? copyScopeChain(outer, arena, false) : nullptr;
  {
    PushedNode pushed(nodeStack, statement);
    currentScope = conditionScope;
    statement->condition->visit(this);
    // The condition's copy has served its purpose.
    releaseScopeChain(conditionScope);
    currentScope = outer;
    // Without an else, outer itself stands for the path on which the condition failed and takes
    // that side's narrowing. After if (x == null) return, the code below goes on with just those
    // facts.
    narrowByCondition(statement->condition, thenScope, elseScope ? elseScope : outer);
    currentScope = thenScope;
    statement->thenBranch->visit(this);
    if (elseScope)
    {
      currentScope = elseScope;
      statement->elseBranch->visit(this);
    }
  }
  bool thenEnds = terminates(statement->thenBranch);
  bool elseEnds = elseScope && terminates(statement->elseBranch);
  if (!elseScope)
  {
    if (!thenEnds)
      mergeScopeChains(outer, thenScope, true);
  }
  else if (!thenEnds && !elseEnds)
  {
    // One of the two branches runs, so their join replaces the state in outer instead of being
    // added to it.
    mergeScopeChains(thenScope, elseScope, true);
    // The move takes the chain over; exchange leaves null behind so that the release at the end
    // does not touch it again.
    moveScopeChain(outer, std::exchange(thenScope, nullptr));
  }
  else if (!thenEnds)
    moveScopeChain(outer, std::exchange(thenScope, nullptr));
  else if (!elseEnds)
    moveScopeChain(outer, std::exchange(elseScope, nullptr));
  // Releases what was not moved: a branch that ended the flow, or an else copy already joined into
  // the other. If both branches end, outer keeps the state it had.
  releaseScopeChain(elseScope);
  releaseScopeChain(thenScope);
}

void CheckerVisitor::visitWhileStatement(WhileStatement *loop)
{
  checkWhileStatement(*this, loop);
  Restore<ValueScope *> scope(currentScope);
  ValueScope *outer = currentScope;
  // Visited in outer before the body's copy is made, because the condition is evaluated even when
  // the body never runs.
  loop->condition->visit(this);
  ValueScope *body = copyScopeChain(outer, arena, false);
  bool wasMuted = muted;
  {
    Restore<bool> mute(muted);
    muted = true;
    // With no exit scope, visitBreakStatement merges nothing, so breaks reach the code after the
    // loop from the second pass only.
    EnteredTarget target(jumpTarget, JumpTarget::LOOP, loop, body, nullptr);
    currentScope = body;
    loop->body->visit(this);
  }
  // Inside an outer loop's muted pass one walk is enough. With two nested loops the inner body is
  // walked three times, not four: once in the outer muted pass and twice in the reporting one.
  if (!wasMuted)
  {
    EnteredTarget target(jumpTarget, JumpTarget::LOOP, loop, body, outer);
    // The body scope is not copied afresh: the narrowing applies on top of what the first pass
    // left in it.
    narrowByCondition(loop->condition, body, outer);
    currentScope = body;
    loop->body->visit(this);
  }
  // The body may run zero times, so its state is joined to the one before the loop and does not
  // replace it.
  mergeScopeChains(outer, body, true);
  releaseScopeChain(body);
}

void CheckerVisitor::visitDoWhileStatement(DoWhileStatement *loop)
{
  checkDoWhileStatement(*this, loop);
  Restore<ValueScope *> scope(currentScope);
  ValueScope *outer = currentScope;
  ValueScope *body = copyScopeChain(outer, arena, false);
  bool wasMuted = muted;
  {
    Restore<bool> mute(muted);
    muted = true;
    EnteredTarget target(jumpTarget, JumpTarget::LOOP, loop, body, nullptr);
    currentScope = body;
    loop->body->visit(this);
    // The condition is evaluated after each trip, so both passes visit it in the body's scope,
    // behind the body.
    loop->condition->visit(this);
  }
  if (!wasMuted)
  {
    EnteredTarget target(jumpTarget, JumpTarget::LOOP, loop, body, outer);
    currentScope = body;
    loop->body->visit(this);
    loop->condition->visit(this);
  }
  // The body runs at least once: its state replaces the one before.
  moveScopeChain(outer, body);
}

// The muted first pass of a loop with a scope of its own: over a copy of
// that scope, joined back into it afterwards.
template <class Walk> static void walk_muted_pass(CheckerVisitor &v, Node *loop, ValueScope *level, Walk walk)
{
  Restore<bool> mute(v.muted);
  v.muted = true;
  ValueScope *pass = copyScopeChain(level, v.arena, false);
  {
    EnteredTarget target(v.jumpTarget, JumpTarget::LOOP, loop, pass, nullptr);
    // This leaves currentScope on a chain that is released below, so a caller that walks on must
    // first set it to its own level.
    v.currentScope = pass;
    walk();
  }
  mergeScopeChains(level, pass, true);
  releaseScopeChain(pass);
}

void CheckerVisitor::visitForStatement(ForStatement *loop)
{
  checkForStatement(*this, loop);
  Restore<ValueScope *> scope(currentScope);
  ValueScope *outer = currentScope;
  ValueScope *exit = copyScopeChain(outer, arena, false);
  // Names declared by the loop live in level, while its parent, exit, is the copy of the outer
  // state that breaks are joined into.
  ValueScope &level = *newValueScope(arena, exit, exit->owner);
  {
    PushedNode pushed(nodeStack, loop);
    currentScope = &level;
    // The initializer runs once, so it stays outside both passes.
    if (loop->initializer)
      loop->initializer->visit(this);
    if (loop->condition)
      loop->condition->visit(this);
    auto walk = [&] {
      loop->body->visit(this);
      if (loop->modifier)
        loop->modifier->visit(this);
    };
    bool wasMuted = muted;
    walk_muted_pass(*this, loop, &level, walk);
    if (!wasMuted)
    {
      EnteredTarget target(jumpTarget, JumpTarget::LOOP, loop, &level, exit);
      currentScope = &level;
      if (loop->condition)
        narrowByCondition(loop->condition, &level, exit);
      walk();
    }
  }
  mergeScopeChains(outer, exit, true);
  reportUnusedSymbols(&level);
  // The chain starting at level includes exit, which has no release of its own, so exit must be
  // merged into outer before this call.
  releaseScopeChain(&level);
}

void CheckerVisitor::visitForeachStatement(ForeachStatement *loop)
{
  checkForeachStatement(*this, loop);
  Restore<ValueScope *> scope(currentScope);
  ValueScope *outer = currentScope;
  ValueScope *exit = copyScopeChain(outer, arena, false);
  ValueScope &level = *newValueScope(arena, exit, exit->owner);
  currentScope = &level;
  for (VarDecl *variable : {loop->indexVariable, loop->valueVariable})
  {
    if (!variable)
      continue;
    // Either loop variable may be absent. Their values come from the container at run time, hence
    // the unknown state.
    ValueSlot *slot = newSlot(newSymbol(SK_FOREACH, variable));
    slot->state = VS_UNKNOWN;
    enterSlot(&level, variable->name, slot);
  }
  {
    PushedNode pushed(nodeStack, loop);
    loop->container->visit(this);
    auto walk = [&] { loop->body->visit(this); };
    bool wasMuted = muted;
    walk_muted_pass(*this, loop, &level, walk);
    if (!wasMuted)
    {
      EnteredTarget target(jumpTarget, JumpTarget::LOOP, loop, &level, exit);
      currentScope = &level;
      walk();
    }
  }
  mergeScopeChains(outer, exit, true);
  reportUnusedSymbols(&level);
  releaseScopeChain(&level);
}

// Every case starts from the state before the switch, and that state takes
// part in the join too (no case may match); falling from one case into the
// next is not followed.
void CheckerVisitor::visitSwitchStatement(SwitchStatement *statement)
{
  checkSwitchStatement(*this, statement);
  Restore<ValueScope *> scope(currentScope);
  ValueScope *outer = currentScope;
  statement->expression->visit(this);
  // A break looks only at the innermost target, finds a switch and merges nothing; a continue
  // passes over this target to the enclosing loop.
  EnteredTarget target(jumpTarget, JumpTarget::SWITCH, statement, nullptr, nullptr);
  std::vector<ValueScope *> branches;
  for (SwitchCase &c : statement->cases)
  {
    // The previous case left currentScope on its own branch, so it is set back before the next
    // case value is visited.
    currentScope = outer;
    c.value->visit(this);
    ValueScope *branch = copyScopeChain(outer, arena, false);
    branches.push_back(branch);
    currentScope = branch;
    c.body->visit(this);
  }
  if (statement->defaultCase)
  {
    ValueScope *branch = copyScopeChain(outer, arena, false);
    branches.push_back(branch);
    currentScope = branch;
    statement->defaultCase->visit(this);
  }
  // The branches are joined only after the last one is walked; merging earlier would put the first
  // case's state into the copy made for the second.
  for (ValueScope *branch : branches)
  {
    mergeScopeChains(outer, branch, true);
    releaseScopeChain(branch);
  }
}

void CheckerVisitor::visitTryStatement(TryStatement *statement)
{
  Restore<ValueScope *> scope(currentScope);
  ValueScope *outer = currentScope;
  ValueScope *tried = copyScopeChain(outer, arena, false);
  currentScope = tried;
  statement->tryBlock->visit(this);
  for (CatchClause &c : statement->catches)
  {
    // A handler starts from the state before the try, not from what the try block left in tried.
    ValueScope *caught = copyScopeChain(outer, arena, false);
    ValueScope &level = *newValueScope(arena, caught, caught->owner);
    currentScope = &level;
    if (c.type)
      visitId(c.type);
    ValueSlot *slot = newSlot(newSymbol(SK_EXCEPTION, c.exceptionId));
    slot->state = VS_UNKNOWN;
    enterSlot(&level, c.exceptionId->name, slot);
    // The exception's own declaring identifier is no read of it.
    c.handler->visit(this);
    // Detaching cuts level off from caught, so that each can be released by itself and caught is
    // still there for the merge.
    level.detach();
    reportUnusedSymbols(&level);
    mergeScopeChains(tried, caught, true);
    releaseScopeChain(&level);
    releaseScopeChain(caught);
  }
  // With two catches, outer becomes the join of the try block and both handlers.
  moveScopeChain(outer, tried);
}

void CheckerVisitor::visitBreakStatement(BreakStatement *)
{
  if (jumpTarget && jumpTarget->kind == JumpTarget::LOOP && jumpTarget->exitScope)
    mergeScopeChains(jumpTarget->exitScope, currentScope, true);
}

void CheckerVisitor::visitContinueStatement(ContinueStatement *)
{
  for (JumpTarget *t = jumpTarget; t; t = t->previous)
    if (t->kind == JumpTarget::LOOP)
    {
      // The state at the continue flows into the loop's own scope, as the trip that follows may
      // start from it. Outside a loop nothing happens.
      mergeScopeChains(t->loopScope, currentScope, false);
      return;
    }
}

} // namespace SQCompilation
