// Statements with jumps: if, the four loops, switch, try, break, continue,
// yield and throw. Relative jumps count from the instruction after the jump.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/parser.h>

#include <nuvel/sharedState.h>

#include <cstdint>
#include <cstring>

namespace SQCompilation
{

namespace
{
// The largest number of exception traps active at once in one function.
constexpr SQInteger MAX_ACTIVE_TRAPS = 255;
// CHECK_TYPE mask of a catch clause's filter: it must be a class.
constexpr SQInt32 CLASS_TYPE_MASK = 0x4000;

// Maps a name to one of 64 bits by its first character: 'a' is 97 and gives bit 33, which '!'
// shares. A clear bit rules a name out, a set bit proves nothing. The unsigned cast keeps the
// index from going negative.
unsigned name_bit(const char *text) { return unsigned((unsigned char)text[0] & 63); }
} // namespace

// Whether a nested function in a loop body reads one of two names: then
// each iteration needs its own copy of the foreach variables.
class CaptureScanVisitor : public Visitor
{
public:
  // Either name may be null. The pointers are kept, not the text, so the strings must outlive the
  // scan.
  CaptureScanVisitor(const char *first, const char *second) : first_(first), second_(second)
  {
    for (const char *n : {first, second})
      if (n)
        mask_ |= uint64_t(1) << name_bit(n);
  }
  bool found() const { return found_; }

  void visitNode(Node *n) override { n->visitChildren(this); }
  void visitId(Id *e) override
  {
    // At depth 0 the name is read by the loop body itself, which needs no copy. The mask test
    // spares most names the string comparisons.
    if (depth_ == 0 || found_ || !(mask_ & (uint64_t(1) << name_bit(e->name))))
      return;
    // The match is by name, so a nested function's own variable of the same name counts too; that
    // costs an extra copy per iteration and nothing else.
    if ((first_ && strcmp(e->name, first_) == 0) || (second_ && strcmp(e->name, second_) == 0))
      found_ = true;
  }
  void visitFunctionExpr(FunctionExpr *e) override
  {
    if (found_)
      return;
    // The depth is a counter rather than a flag, so that leaving an inner function still leaves
    // the scan inside the outer one.
    depth_++;
    e->visitChildren(this);
    depth_--;
  }

private:
  bool found_ = false;
  SQInt32 depth_ = 0;
  const char *first_;
  const char *second_;
  uint64_t mask_ = 0;
};

// Jumps

void CodeGenVisitor::patchJumpTo(SQInteger pos, SQInteger target)
{
  // Operand 1 holds the distance: a jump at 10 that should reach 15 gets 4.
  fs_->patchOperand(pos, 1, SQInt32(target - pos - 1));
}

// Emits a jump with distance 0 and returns its index, which the caller must hand to patchJumpTo
// once the target is known.
SQInteger CodeGenVisitor::emitJump(SQOpcode op, SQInteger a0, unsigned a2)
{
  fs_->emit(op, unsigned(a0), 0, a2, 0);
  return fs_->instructionCount() - 1;
}

void CodeGenVisitor::emitJumpBack(SQInteger target)
{
  SQInteger p = fs_->instructionCount();
  // The target is already known, so no patch is needed: a jump at 20 back to 12 gets -9.
  fs_->emit(_OP_JMP, 0, SQInt32(target - p - 1));
}

// Remembers how many breaks and continues were pending on entry, so that leaveBreakable resolves
// those added since and leaves the enclosing construct's alone. A switch adds no continue target,
// so a continue inside it belongs to the loop around it.
CodeGenVisitor::Breakable CodeGenVisitor::enterBreakable(bool loop)
{
  Breakable b{fs_->unresolvedBreaks.size(), fs_->unresolvedContinues.size(), loop};
  fs_->breakTargets.push_back(0);
  if (loop)
    fs_->continueTargets.push_back(0);
  fs_->blockStackSizes.push_back(scope_.stackSize);
  return b;
}

void CodeGenVisitor::resolveJumps(SQVector<SQInteger> &list, SQUnsignedInteger32 from, SQInteger target)
{
  for (SQUnsignedInteger32 i = from; i < list.size(); i++)
    fs_->patchInstruction(list[i], 0, SQInt32(target - list[i] - 1), 0, 0);
  // Drops the resolved entries; otherwise the enclosing construct would patch them again with its
  // own target.
  while (list.size() > from)
    list.pop_back();
}

// Undoes enterBreakable, so the two must be paired with the same Breakable. For a switch the
// pending continues stay in the list for the outer loop, and continueTarget is not used.
void CodeGenVisitor::leaveBreakable(const Breakable &b, SQInteger continueTarget, SQInteger breakTarget)
{
  if (b.loop)
    resolveJumps(fs_->unresolvedContinues, b.continues, continueTarget);
  resolveJumps(fs_->unresolvedBreaks, b.breaks, breakTarget);
  fs_->breakTargets.pop_back();
  if (b.loop)
    fs_->continueTargets.pop_back();
  fs_->blockStackSizes.pop_back();
  // a jump may land here: nothing may be fused into the instruction before
  fs_->fusionEnabled = false;
}

void CodeGenVisitor::dispatchInScope(Node *n)
{
  Scope saved = openScope();
  dispatch(n);
  closeScope(saved, true);
}

// if

void CodeGenVisitor::visitIfStatement(IfStatement *s)
{
  addStatementLine(s);
  Scope saved = openScope();
  visitForValue(s->condition);
  SQInteger j = emitJump(_OP_JZ, fs_->popTarget(), 0);
  dispatch(s->thenBranch);
  if (s->elseBranch)
  {
    SQInteger k = emitJump(_OP_JMP, 0, 0);
    dispatch(s->elseBranch);
    patchJumpTo(k, fs_->instructionCount());
    // A false condition lands just behind the jump that ends the then branch. With the JZ at 10,
    // that JMP at 14 and an else branch in 15 to 18, both jumps get distance 4.
    patchJumpTo(j, k + 1);
  }
  else
    patchJumpTo(j, fs_->instructionCount());
  fs_->fusionEnabled = false;
  closeScope(saved, true);
}

// Loops

void CodeGenVisitor::visitWhileStatement(WhileStatement *s)
{
  addStatementLine(s);
  // Raised for the whole loop so that visitVarDecl does not mark declarations in it as top level;
  // it must be lowered again on the way out.
  repeatDepth_++;
  Scope saved = openScope();
  SQInteger start = fs_->instructionCount();
  // The jump back lands here, so the condition's first instruction must not merge into the one
  // before the loop.
  fs_->fusionEnabled = false;
  dispatch(s->condition);
  Breakable b = enterBreakable(true);
  SQInteger j = emitJump(_OP_JZ, fs_->popTarget(), 0);
  dispatchInScope(s->body);
  emitJumpBack(start);
  // With start at 5, the JZ at 7 and the jump back at 12, the exit distance is 5 and the backward
  // one is -8. A continue goes to start and tests the condition again.
  patchJumpTo(j, fs_->instructionCount());
  leaveBreakable(b, start, fs_->instructionCount());
  closeScope(saved, true);
  repeatDepth_--;
}

void CodeGenVisitor::visitDoWhileStatement(DoWhileStatement *s)
{
  addStatementLine(s);
  repeatDepth_++;
  Scope saved = openScope();
  SQInteger start = fs_->instructionCount();
  fs_->fusionEnabled = false;
  Breakable b = enterBreakable(true);
  dispatchInScope(s->body);
  fs_->fusionEnabled = false;
  // A continue lands on the condition, not on the start of the body, so the test still decides
  // whether to repeat.
  SQInteger condition = fs_->instructionCount();
  dispatch(s->condition);
  // Distance 1 skips exactly the jump back that follows: a false condition at 20 steps over 21 and
  // leaves at 22.
  fs_->emit(_OP_JZ, unsigned(fs_->popTarget()), 1);
  emitJumpBack(start);
  leaveBreakable(b, condition, fs_->instructionCount());
  closeScope(saved, true);
  repeatDepth_--;
}

// Emits the condition twice, once before the first pass and once after the step, so each further
// pass needs a single conditional jump. The step is compiled ahead of the body, cut out, and
// emitted again behind it.
void CodeGenVisitor::visitForStatement(ForStatement *s)
{
  addStatementLine(s);
  repeatDepth_++;
  Scope saved = openScope();
  if (s->initializer)
  {
    dispatch(s->initializer);
    // An expression leaves its value on the target stack and must be popped; the declaration forms
    // leave none.
    if (s->initializer->op != TO_VAR && s->initializer->op != TO_DECL_GROUP &&
        s->initializer->op != TO_DESTRUCTURE)
      fs_->popTarget();
  }
  fs_->fusionEnabled = false;
  SQInteger j = -1;
  if (s->condition)
  {
    dispatch(s->condition);
    j = emitJump(_OP_JZ, fs_->popTarget(), 0);
  }
  SQInteger body = fs_->instructionCount();
  SQVector<SQInstruction> step(ss_->allocCtx);
  if (s->modifier)
  {
    fs_->fusionEnabled = false;
    dispatchForEffect(s->modifier);
    fs_->popTarget();
    // The step is saved and then cut from the stream, so the body starts at the index the step
    // had. Jumps within the step are relative and keep their distances when it moves as one block.
    for (SQInteger i = body; i < fs_->instructionCount(); i++)
      step.push_back(fs_->instructions[SQUnsignedInteger32(i)]);
    fs_->instructions.resize(SQUnsignedInteger32(body));
  }
  fs_->fusionEnabled = false;
  Breakable b = enterBreakable(true);
  dispatch(s->body);
  // Without a step this is already the second condition, or the jump back when there is no
  // condition either.
  SQInteger continueTarget = fs_->instructionCount();
  // the step was fused while it was first emitted; a continue lands on its
  // first instruction, so none of it may fuse into the body
  for (const SQInstruction &ins : step)
  {
    fs_->fusionEnabled = false;
    fs_->emit(ins);
  }
  if (s->condition)
  {
    fs_->fusionEnabled = false;
    dispatch(s->condition);
    SQInteger p = fs_->instructionCount();
    // This jump is taken when the condition holds. The distance given suits a jump fused into the
    // instruction before: with body at 10 and p at 20, the fused jump sits at 19 and needs -10. If
    // a separate instruction appeared at 20, the patch below makes it -11.
    fs_->emit(_OP_JZ, unsigned(fs_->popTarget()), SQInt32(body - p), 1, 0);
    if (fs_->instructionCount() > p)
      fs_->patchOperand(p, 1, SQInt32(body - p - 1));
  }
  else
    emitJumpBack(body);
  if (j != -1)
    patchJumpTo(j, fs_->instructionCount());
  fs_->fusionEnabled = true;
  leaveBreakable(b, continueTarget, fs_->instructionCount());
  closeScope(saved, true);
  repeatDepth_--;
}

// Uses three neighbouring locals for key, value and iterator, with the container kept on the
// target stack below them until the end. If a nested function reads a loop variable, these three
// get placeholder names and each pass copies key and value into fresh locals.
void CodeGenVisitor::visitForeachStatement(ForeachStatement *s)
{
  addStatementLine(s);
  repeatDepth_++;
  Scope saved = openScope();
  dispatch(s->container);
  SQInteger container = fs_->topTarget();
  const char *key = s->indexVariable ? s->indexVariable->name : nullptr;
  const char *value = s->valueVariable ? s->valueVariable->name : nullptr;
  // A value name starting with @FE_VAL counts as no value variable, so it is neither scanned for
  // nor copied.
  bool valueHidden = !value || strncmp(value, "@FE_VAL", 7) == 0;
  bool captured = false;
  const char *indexName = "@INDEX@";
  if (key || !valueHidden)
  {
    CaptureScanVisitor scan(key, valueHidden ? nullptr : value);
    s->body->visit(&scan);
    captured = scan.found();
    if (key && !captured)
      indexName = key;
  }
  // No flags and a mask of -1: the loop variables can't be assigned by the script and hold any
  // type.
  DeclInfo generated{0, -1, nullptr};
  SQInteger x = fs_->declareLocal(plainName(indexName), generated);
  // The order of these declarations matters: the instructions get x alone, and the copy below
  // reads the value from x + 1.
  fs_->declareLocal(plainName(captured && !valueHidden ? "@valouter@" : (value ? value : "@FE_VAL")), generated);
  fs_->declareLocal(plainName("@ITERATOR@"), generated);
  SQInteger pre = emitJump(_OP_PREFOREACH, container, unsigned(x));
  fs_->emit(_OP_POSTFOREACH, unsigned(container), 0, unsigned(x), 0);
  SQInteger loop = fs_->instructionCount();
  Breakable b = enterBreakable(true);
  if (captured)
  {
    // fresh locals per iteration: closures keep their own iteration's values
    Scope inner = openScope();
    if (key)
      fs_->emit(_OP_MOVE, unsigned(fs_->declareLocal(name(key), generated)), SQInt32(x));
    // enterBreakable ran before the inner scope was opened, so the stack size it recorded lies
    // below these copies, and a break or continue closes them when captured.
    if (!valueHidden)
      fs_->emit(_OP_MOVE, unsigned(fs_->declareLocal(name(value), generated)), SQInt32(x + 1));
    dispatch(s->body);
    closeScope(inner, true);
  }
  else
    dispatch(s->body);
  SQInteger n = fs_->instructionCount();
  fs_->fusionEnabled = false;
  // Closes the loop and is where a continue lands. With the body starting at 12 and this at 18,
  // the distance is -7; the two jumps at 10 and 11 are patched to 19, with distances 8 and 7.
  fs_->emit(_OP_FOREACH, unsigned(container), SQInt32(loop - n - 1), unsigned(x), 0);
  patchJumpTo(pre, n + 1);
  patchJumpTo(loop - 1, fs_->instructionCount());
  leaveBreakable(b, n, fs_->instructionCount());
  fs_->popTarget();
  closeScope(saved, true);
  repeatDepth_--;
}

// switch

void CodeGenVisitor::visitSwitchStatement(SwitchStatement *s)
{
  addStatementLine(s);
  Scope saved = openScope();
  dispatch(s->expression);
  // The subject stays in its register through all tests, so it is evaluated once, and is popped
  // after the last body.
  SQInteger subject = fs_->topTarget();
  Breakable b = enterBreakable(false);
  SQInteger previousTest = -1;
  for (SQUnsignedInteger32 i = 0; i < s->cases.size(); i++)
  {
    const SwitchCase &c = s->cases[i];
    SQInteger fallThrough = -1;
    if (i > 0)
    {
      // A body that runs off its end jumps over the next test into the next body. With a failed
      // test's JZ at 12, this jump at 16 and the next body at 20, the JZ gets 4 to reach the test
      // at 17 and this jump gets 3.
      fallThrough = emitJump(_OP_JMP, 0, 0);
      patchJumpTo(previousTest, fallThrough + 1);
    }
    fs_->fusionEnabled = false;
    visitForValue(c.value);
    SQInteger v = fs_->popTarget();
    // The comparison result normally overwrites the case value's register. If that register is a
    // variable, a fresh one is taken, or the test would destroy the variable.
    if (fs_->isNamedLocal(v))
    {
      SQInteger g = fs_->pushTarget();
      fs_->emit(_OP_EQ, unsigned(g), SQInt32(v), unsigned(subject), 0);
      previousTest = emitJump(_OP_JZ, g, 0);
      fs_->popTarget();
    }
    else
    {
      fs_->emit(_OP_EQ, unsigned(v), SQInt32(v), unsigned(subject), 0);
      previousTest = emitJump(_OP_JZ, v, 0);
    }
    if (fallThrough != -1)
      patchJumpTo(fallThrough, fs_->instructionCount());
    fs_->fusionEnabled = false;
    dispatchInScope(c.body);
  }
  // The last failed test goes to the default body, or past the switch when there is none; the last
  // case's body simply runs on into it.
  if (previousTest != -1)
    patchJumpTo(previousTest, fs_->instructionCount());
  fs_->fusionEnabled = false;
  if (s->defaultCase)
    dispatchInScope(s->defaultCase);
  fs_->popTarget();
  leaveBreakable(b, 0, fs_->instructionCount());
  closeScope(saved, true);
}

// try

void CodeGenVisitor::adjustJumpTrapCounts(SQInteger n)
{
  // Each top entry counts the traps set since the innermost loop or switch was entered, which is
  // how many emitLeaveJump must pop before leaving.
  if (!fs_->breakTargets.empty())
    fs_->breakTargets.top() += n;
  // a code-block expression's -1 refuses continue whatever the traps
  if (!fs_->continueTargets.empty() && fs_->continueTargets.top() >= 0)
    fs_->continueTargets.top() += n;
}

void CodeGenVisitor::visitTryStatement(TryStatement *s)
{
  addStatementLine(s);
  SQInteger n = s->catches.size();
  // Counts the enclosing traps as well: with 254 already active, two more catch clauses are
  // refused.
  if (fs_->trapCount + n > MAX_ACTIVE_TRAPS)
    ctx_->throwNodeError(s, "too many active catch clauses: bytecode supports at most 255 simultaneously active "
                            "traps per function");
  // Filters are checked before any trap is set, so a filter that is not a class fails outside this
  // try. Each filter is evaluated again when its trap is pushed.
  for (const CatchClause &c : s->catches)
    if (c.type)
    {
      dispatch(c.type);
      fs_->emit(_OP_CHECK_TYPE, unsigned(fs_->topTarget()), CLASS_TYPE_MASK);
      fs_->popTarget();
    }
  SQVector<SQInteger> traps(ss_->allocCtx);
  traps.resize(SQUnsignedInteger32(n), 0);
  // Traps are pushed from the last clause to the first, which puts the first clause on top of the
  // trap stack.
  for (SQInteger i = n - 1; i >= 0; i--)
  {
    const CatchClause &c = s->catches[SQUnsignedInteger32(i)];
    SQInteger z = 0;
    if (c.type)
    {
      dispatch(c.type);
      z = fs_->topTarget();
    }
    fs_->fusionEnabled = false;
    // Slot and distance are 0 for now; both are patched when the handler is emitted.
    fs_->emit(_OP_PUSHTRAP, 0, 0, unsigned(z), c.type ? 1 : 0);
    traps[SQUnsignedInteger32(i)] = fs_->instructionCount() - 1;
    if (c.type)
      fs_->popTarget();
    fs_->trapCount++;
  }
  adjustJumpTrapCounts(n);
  dispatchInScope(s->tryBlock);
  // The counts cover the try block alone. Handlers run with this statement's traps removed, so a
  // break in one must not pop them again.
  fs_->trapCount -= n;
  fs_->fusionEnabled = false;
  fs_->emit(_OP_POPTRAP, unsigned(n));
  adjustJumpTrapCounts(-n);
  SQVector<SQInteger> ends(ss_->allocCtx);
  ends.push_back(emitJump(_OP_JMP, 0, 0));
  for (SQInteger i = 0; i < n; i++)
  {
    const CatchClause &c = s->catches[SQUnsignedInteger32(i)];
    patchJumpTo(traps[SQUnsignedInteger32(i)], fs_->instructionCount());
    Scope handler = openScope();
    SQInteger slot = fs_->declareLocal(name(c.exceptionId->name), DeclInfo{0, -1, nullptr});
    fs_->patchOperand(traps[SQUnsignedInteger32(i)], 0, SQInt32(slot));
    fs_->fusionEnabled = false;
    // Reaching handler i leaves the traps of the later clauses active. With three clauses, the
    // first handler pops two, the second pops one and the last pops none.
    if (n - 1 - i > 0)
      fs_->emit(_OP_POPTRAP, unsigned(n - 1 - i));
    dispatch(c.handler);
    closeScope(handler, true);
    if (i < n - 1)
      ends.push_back(emitJump(_OP_JMP, 0, 0));
  }
  for (SQInteger pos : ends)
    fs_->patchInstruction(pos, 0, SQInt32(fs_->instructionCount() - pos - 1), 0, 0);
  fs_->fusionEnabled = false;
}

// break, continue

void CodeGenVisitor::emitLeaveJump(SQInteger traps, SQVector<SQInteger> &list)
{
  // Cleanup comes before the jump: traps first, then captured variables above the construct's
  // recorded stack size. The jump is added to the list with a dummy distance until leaveBreakable
  // fills it in.
  if (traps > 0)
    fs_->emit(_OP_POPTRAP, unsigned(traps));
  if (!fs_->blockStackSizes.empty())
    closeCapturedAbove(fs_->blockStackSizes.top());
  fs_->fusionEnabled = false;
  fs_->emit(_OP_JMP, 0, UNRESOLVED_JUMP);
  list.push_back(fs_->instructionCount() - 1);
}

void CodeGenVisitor::visitBreakStatement(BreakStatement *s)
{
  addStatementLine(s);
  if (fs_->breakTargets.empty())
    ctx_->throwNodeError(s, "'break' has to be in a loop block");
  emitLeaveJump(fs_->breakTargets.top(), fs_->unresolvedBreaks);
}

void CodeGenVisitor::visitContinueStatement(ContinueStatement *s)
{
  addStatementLine(s);
  if (fs_->continueTargets.empty() || fs_->continueTargets.top() < 0)
    ctx_->throwNodeError(s, "'continue' has to be in a loop block");
  emitLeaveJump(fs_->continueTargets.top(), fs_->unresolvedContinues);
}

// yield, throw

void CodeGenVisitor::visitYieldStatement(YieldStatement *s)
{
  addStatementLine(s);
  if (fs_->isAsync)
    ctx_->throwNodeError(s, "'yield' is not allowed inside an async function; use 'await'");
  // Taken before the argument is emitted, because returnMark must point at the start of the
  // value's code; a bare yield sets it to -1.
  SQInteger start = fs_->instructionCount();
  if (s->argument)
    visitForValue(s->argument);
  fs_->isGenerator = true;
  if (s->argument)
  {
    fs_->returnMark = start;
    SQInteger d = fs_->popTarget();
    emitTypeCheck(s, s->argument, d, fs_->resultTypeMask);
    fs_->emit(_OP_YIELD, 1, SQInt32(d), unsigned(fs_->slotCount()), 0);
    return;
  }
  // A bare yield produces null, so the declared result type must include it.
  if (!(fs_->resultTypeMask & 1))
    ctx_->throwNodeError(s, "Yield type differs from the declared type");
  fs_->returnMark = -1;
  fs_->emit(_OP_YIELD, SQ_NO_TARGET, SQ_NO_TARGET, unsigned(fs_->slotCount()), 0);
}

void CodeGenVisitor::visitThrowStatement(ThrowStatement *s)
{
  addStatementLine(s);
  if (s->argument)
    visitForValue(s->argument);
  fs_->emit(_OP_THROW, unsigned(fs_->popTarget()));
}

} // namespace SQCompilation
