// Expressions that compute a value: literals, base and root access, unary
// and binary operators, short-circuits, the conditional, comma lists,
// code-block expressions, field and slot access, await and calls.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/constGen.h>
#include <nuvel/compiler/parser.h>

#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/sharedState.h>
#include <nuvel/table.h>

namespace SQCompilation
{

namespace
{
// The bound is written as a subtraction because C++ has no negative literals: 2147483648 would be
// read first, and it does not fit an int.
bool fits_int32(SQInteger v) { return v >= -2147483647 - 1 && v <= 2147483647; }

// Values whose members are looked up at run time even in an enum.
bool is_callable_member(SQObjectType t)
{
  return t == OT_CLOSURE || t == OT_NATIVECLOSURE || t == OT_GENERATOR || t == OT_CLASS || t == OT_INSTANCE;
}
} // namespace

void CodeGenVisitor::visitLiteralExpr(LiteralExpr *e)
{
  addExpressionLine(e);
  switch (e->kind)
  {
    case LK_STRING:
      fs_->emit(_OP_LOAD, unsigned(fs_->pushTarget()), SQInt32(fs_->findOrAddLiteral(literalText(e), SQ_NO_LITERAL_LIMIT)));
      break;
    case LK_INT: emitLoadInteger(e->value.i, -1); break;
    case LK_FLOAT: emitLoadFloat(-1, e->value.f); break;
    case LK_BOOL: fs_->emit(_OP_LOADBOOL, unsigned(fs_->pushTarget()), e->value.b ? 1 : 0); break;
    // The remaining literal kinds load null; the 1 is the number of registers to fill.
    default: fs_->emit(_OP_LOADNULLS, unsigned(fs_->pushTarget()), 1); break;
  }
}

void CodeGenVisitor::visitBaseExpr(BaseExpr *e)
{
  addExpressionLine(e);
  fs_->emit(_OP_GETBASE, unsigned(fs_->pushTarget()));
}

void CodeGenVisitor::visitRootTableAccessExpr(RootTableAccessExpr *e)
{
  addExpressionLine(e);
  fs_->emit(_OP_LOADROOT, unsigned(fs_->pushTarget()));
}

// Unary operators

void CodeGenVisitor::emitUnary(UnExpr *e, SQOpcode op)
{
  visitForValue(e->argument);
  if (fs_->targets.empty())
    ctx_->throwNodeError(e, "cannot evaluate unary-op");
  // The operand is popped before the result is pushed, so a temporary's register can be reused for
  // the result. The other emitters here keep the same order.
  SQInteger v = fs_->popTarget();
  fs_->emit(op, unsigned(fs_->pushTarget()), SQInt32(v));
}

// The argument is evaluated while compiling, in the scope of the current function, and only the
// load of the finished value is emitted. No code for the expression itself reaches the bytecode.
void CodeGenVisitor::emitInlineConstant(Expr *e)
{
  ConstGenVisitor evaluator(ctx_, vm_, fs_, this);
  evaluator.evaluate(e);
  SQObjectPtr value(evaluator.result());
  emitLoadConstant(-1, value);
}

void CodeGenVisitor::emitAwait(UnExpr *e)
{
  if (!fs_->isAsync)
    ctx_->throwNodeError(e, "'await' can only be used inside an async function");
  warnRedundantAwait(e);
  visitForValue(e->argument);
  if (fs_->targets.empty())
    ctx_->throwNodeError(e, "cannot evaluate unary-op");
  SQInteger v = fs_->popTarget();
  SQInteger t = fs_->pushTarget();
  // When the argument is a local variable, v is the variable's own register. The copy gives the
  // await a target of its own, which stays on the target stack as the value of the whole
  // expression.
  if (t != v)
    fs_->emit(_OP_MOVE, unsigned(t), SQInt32(v));
  fs_->isGenerator = true;
  fs_->returnMark = fs_->instructionCount();
  fs_->emit(_OP_YIELD, 1, SQInt32(t), unsigned(fs_->slotCount()), 0);
}

void CodeGenVisitor::visitUnExpr(UnExpr *e)
{
  addExpressionLine(e);
  switch (e->op)
  {
    case TO_NOT: emitUnary(e, _OP_NOT); break;
    case TO_BNOT: emitUnary(e, _OP_BWNOT); break;
    case TO_NEG: emitUnary(e, _OP_NEG); break;
    case TO_TYPEOF: emitUnary(e, _OP_TYPEOF); break;
    case TO_RESUME: emitUnary(e, _OP_RESUME); break;
    case TO_CLONE: emitUnary(e, _OP_CLONE); break;
    case TO_INLINE_CONST: emitInlineConstant(e->argument); break;
    case TO_AWAIT: emitAwait(e); break;
    // Visited directly and not through dispatch, which would clear referenceMode_: a parenthesized
    // access asked for as a reference still leaves object and key.
    case TO_PAREN: e->argument->visit(this); break;
    case TO_DELETE: emitDelete(e); break;
    case TO_STATIC_MEMO: emitExplicitStaticMemo(e); break;
    default: visitNode(e); break;
  }
}

// Binary operators

void CodeGenVisitor::emitBinary(BinExpr *e, SQOpcode op, unsigned a3)
{
  // Left is evaluated first, so its target lies below the right one and is popped second. The
  // instruction takes them the other way round: for a - b the second operand is b's register and
  // the third is a's.
  visitForValue(e->left);
  visitForValue(e->right);
  SQInteger r = fs_->popTarget();
  SQInteger l = fs_->popTarget();
  fs_->emit(op, unsigned(fs_->pushTarget()), SQInt32(r), unsigned(l), a3);
}

// One instruction tests the left value, hands it to t and jumps over the right operand when the
// result is already decided. The right operand's value is moved to t if it landed elsewhere, so
// both paths end with the result in the same register.
void CodeGenVisitor::emitShortCircuit(BinExpr *e, SQOpcode op)
{
  dispatch(e->left);
  SQInteger a = fs_->popTarget();
  SQInteger t = fs_->pushTarget();
  fs_->emit(op, unsigned(t), 0, unsigned(a), 0);
  SQInteger jump = fs_->instructionCount() - 1;
  dispatch(e->right);
  fs_->fusionEnabled = false;
  SQInteger c = fs_->popTarget();
  if (c != t)
    fs_->emit(_OP_MOVE, unsigned(t), SQInt32(c));
  // The jump lands behind this point. If the next instruction were merged into the one before it,
  // the short-circuit path would skip its effect.
  fs_->fusionEnabled = false;
  // Offsets count from the instruction after the jump. With the jump at 10 and the right operand
  // in 11 to 13, the count is 14 and the offset 14 - 10 - 1 = 3, which lands on 14.
  fs_->patchOperand(jump, 1, SQInt32(fs_->instructionCount() - jump - 1));
}

void CodeGenVisitor::visitBinExpr(BinExpr *e)
{
  addExpressionLine(e);
  switch (e->op)
  {
    case TO_OROR: emitShortCircuit(e, _OP_OR); break;
    case TO_ANDAND: emitShortCircuit(e, _OP_AND); break;
    case TO_NULLC: emitShortCircuit(e, _OP_NULLCOALESCE); break;
    case TO_OR: emitBinary(e, _OP_BITW, SQ_BW_OR); break;
    case TO_XOR: emitBinary(e, _OP_BITW, SQ_BW_XOR); break;
    case TO_AND: emitBinary(e, _OP_BITW, SQ_BW_AND); break;
    case TO_NE: emitBinary(e, _OP_NE, 0); break;
    case TO_EQ: emitBinary(e, _OP_EQ, 0); break;
    case TO_3CMP: emitBinary(e, _OP_CMP, SQ_CMP_3W); break;
    case TO_GE: emitBinary(e, _OP_CMP, SQ_CMP_GE); break;
    case TO_GT: emitBinary(e, _OP_CMP, SQ_CMP_G); break;
    case TO_LE: emitBinary(e, _OP_CMP, SQ_CMP_LE); break;
    case TO_LT: emitBinary(e, _OP_CMP, SQ_CMP_L); break;
    case TO_IN: emitBinary(e, _OP_EXISTS, 0); break;
    case TO_INSTANCEOF: emitBinary(e, _OP_INSTANCEOF, 0); break;
    case TO_USHR: emitBinary(e, _OP_BITW, SQ_BW_USHIFTR); break;
    case TO_SHR: emitBinary(e, _OP_BITW, SQ_BW_SHIFTR); break;
    case TO_SHL: emitBinary(e, _OP_BITW, SQ_BW_SHIFTL); break;
    case TO_MUL: emitBinary(e, _OP_MUL, 0); break;
    case TO_DIV: emitBinary(e, _OP_DIV, 0); break;
    case TO_MOD: emitBinary(e, _OP_MOD, 0); break;
    case TO_ASSIGN: emitAssign(e); break;
    case TO_NEWSLOT: emitNewSlot(e); break;
    case TO_PLUSEQ:
    case TO_MINUSEQ:
    case TO_MULEQ:
    case TO_DIVEQ:
    case TO_MODEQ: emitCompoundAssign(e); break;
    case TO_ADD:
    case TO_SUB:
    {
      // Only x + literal and x - literal: ADDI takes the immediate on the
      // right, so 1 + x (string concatenation order, _add of the left
      // operand) keeps ADD, and 1 - x SUB.
      Expr *right = e->right;
      bool sub = e->op == TO_SUB;
      // Float literals and integers outside 32 bits take the general path: x + 5 becomes ADDI,
      // while x + 3000000000 loads the number into a register for ADD. For subtraction the
      // immediate stays as written and a flag is set, so nothing has to be negated, which would
      // overflow for the smallest value.
      if (right->op == TO_LITERAL && static_cast<LiteralExpr *>(right)->kind == LK_INT &&
          fits_int32(static_cast<LiteralExpr *>(right)->value.i))
      {
        dispatch(e->left);
        SQInteger v = fs_->popTarget();
        fs_->emit(_OP_ADDI, unsigned(fs_->pushTarget()), SQInt32(static_cast<LiteralExpr *>(right)->value.i),
                  unsigned(v), sub ? SQ_ADDI_SUBTRACT : 0);
      }
      else
        emitBinary(e, sub ? _OP_SUB : _OP_ADD, 0);
      break;
    }
    default: visitNode(e); break;
  }
}

// Both branches deliver into t, which is reserved after the condition's register is given back and
// before either branch runs. Each branch pops its own value, so t alone is left for the caller. A
// conditional that is returned directly may bypass this through emitSplitReturn.
void CodeGenVisitor::visitTerExpr(TerExpr *e)
{
  addExpressionLine(e);
  dispatch(e->condition);
  fs_->emit(_OP_JZ, unsigned(fs_->popTarget()), 0, 0, 0);
  SQInteger jz = fs_->instructionCount() - 1;
  SQInteger t = fs_->pushTarget();
  visitForValue(e->trueBranch);
  SQInteger v = fs_->popTarget();
  if (v != t)
    fs_->emit(_OP_MOVE, unsigned(t), SQInt32(v));
  fs_->emit(_OP_JMP, 0, 0);
  SQInteger jmp = fs_->instructionCount() - 1;
  visitForValue(e->falseBranch);
  v = fs_->popTarget();
  if (v != t)
    fs_->emit(_OP_MOVE, unsigned(t), SQInt32(v));
  // Both offsets are known only now. With JZ at 4, JMP at 9 and the false branch in 10 to 12, JMP
  // gets 13 - 9 - 1 = 3 and lands on 13, while JZ gets 9 + 1 - 4 - 1 = 5 and lands on 10, the
  // start of the false branch.
  fs_->patchOperand(jmp, 1, SQInt32(fs_->instructionCount() - jmp - 1));
  fs_->patchOperand(jz, 1, SQInt32(jmp + 1 - jz - 1));
  fs_->fusionEnabled = false;
}

void CodeGenVisitor::visitCommaExpr(CommaExpr *e)
{
  // the last operand's value is the comma's own: unused when that is
  bool unused = incValueUnused_;
  // Cleared before any operand is visited, or a nested expression would take the comma's own flag
  // as meant for itself.
  incValueUnused_ = false;
  addExpressionLine(e);
  for (SQUnsignedInteger32 i = 0; i < e->expressions.size(); i++)
  {
    // Each operand leaves one target. The previous one is dropped before the next is compiled, so
    // only the last remains, as for any other expression.
    if (i > 0)
      fs_->discardTarget();
    if (unused || i + 1 < e->expressions.size())
      dispatchForEffect(e->expressions[i]);
    else
      dispatch(e->expressions[i]);
  }
}

void CodeGenVisitor::visitCodeBlockExpr(CodeBlockExpr *e)
{
  addExpressionLine(e);
  // The result register is reserved before the scope opens, so it lies outside the slots that
  // closeScope trims.
  SQInteger t = fs_->pushTarget();
  Scope saved = openScope();
  // The list of unresolved breaks is shared with enclosing constructs. Only entries from this
  // index on belong to this block; the older ones must stay for their owners to patch.
  SQUnsignedInteger32 breaks = fs_->unresolvedBreaks.size();
  fs_->breakTargets.push_back(0);
  fs_->continueTargets.push_back(-1);
  fs_->blockStackSizes.push_back(scope_.stackSize);
  // A non-empty blockResultTargets is what makes visitReturnStatement store into t and jump here
  // instead of leaving the function. The trap count starts at 0, so such a return pops only the
  // traps opened within the block, and the stack size tells it which captured variables to close
  // first.
  fs_->blockResultTargets.push_back(t);
  dispatch(e->block);
  for (SQUnsignedInteger32 i = breaks; i < fs_->unresolvedBreaks.size(); i++)
  {
    SQInteger pos = fs_->unresolvedBreaks[i];
    fs_->patchInstruction(pos, 0, SQInt32(fs_->instructionCount() - pos - 1), 0, 0);
  }
  // the breaks land here: nothing may be fused into the instruction before
  // (a RETURN would otherwise replace a CLOSE that the jumps skip)
  if (fs_->unresolvedBreaks.size() > breaks)
    fs_->fusionEnabled = false;
  while (fs_->unresolvedBreaks.size() > breaks)
    fs_->unresolvedBreaks.pop_back();
  fs_->breakTargets.pop_back();
  fs_->continueTargets.pop_back();
  fs_->blockStackSizes.pop_back();
  fs_->blockResultTargets.pop_back();
  closeScope(saved, true);
}

// Access

bool CodeGenVisitor::foldConstantField(GetFieldExpr *e)
{
  // Folding replaces E.field by its value when E names an immutable constant table. A false result
  // emits nothing and leaves the access to the run-time path. Nullable access is left out because
  // a missing field must then give null and not an error.
  if (e->receiver->op != TO_ID || e->isNullable)
    return false;
  SQObjectPtr n = name(static_cast<Id *>(e->receiver)->name);
  // A local or captured variable of the same name hides the constant, so the access must go to the
  // variable.
  if (fs_->findLocal(n, nullptr) >= 0 || fs_->findOuter(n, nullptr) >= 0)
    return false;
  SQObjectPtr table;
  if (!findConstant(n, table) || table.tag != OT_TABLE || !sq_is_immutable(table))
    return false;
  SQObjectPtr field = name(e->fieldName), member;
  if (table.val.pTable->Get(field, member))
  {
    if (is_callable_member(member.tag))
      return false;
    emitLoadConstant(-1, member);
    return true;
  }
  const SQObjectPtr &tableClass = ss_->typeClasses[SQ_TC_TABLE];
  // The name may still be a method of the table type, such as one called on the enum itself. That
  // is left to the run-time lookup unless the directive forbids implicit type methods; otherwise a
  // misspelled enum member stops compilation here.
  if (!(fs_->langFeatures & LF_FORBID_IMPLICIT_TYPE_METHODS) && tableClass.tag == OT_CLASS &&
      tableClass.val.pClass->Get(field, member))
    return false;
  ctx_->throwNodeError(e, "invalid enum [no '%s' field in 'enum']", e->fieldName);
}

void CodeGenVisitor::visitGetFieldExpr(GetFieldExpr *e)
{
  addExpressionLine(e);
  if (foldConstantField(e))
  {
    // a reference leaves object and key: the folded value and the name
    if (referenceMode_)
      fs_->emit(_OP_LOAD, unsigned(fs_->pushTarget()), SQInt32(stringLiteral(e->fieldName)));
    return;
  }
  dispatch(e->receiver);
  SQInteger k = stringLiteral(e->fieldName);
  SQInteger x = fs_->pushTarget();
  bool typeMethod = isTypeMethodName(e->fieldName);
  unsigned flags = (typeMethod ? SQ_LOOKUP_TYPE_METHODS : 0) | (e->isNullable ? SQ_LOOKUP_MISSING_NULL : 0) |
                   (e->isTypeMethod ? SQ_LOOKUP_TYPE_METHODS_ONLY : 0);
  // A base member is read at once even in reference mode, leaving one target, the value.
  // visitCallExpr relies on this: it adds only "this" for such a callee and expects no key.
  if (e->receiver->op == TO_BASE)
  {
    fs_->popTarget();
    SQInteger o = fs_->popTarget();
    fs_->emit(_OP_GETK, unsigned(fs_->pushTarget()), SQInt32(k), unsigned(o), flags);
    return;
  }
  // Object and key stay as the two top targets, key uppermost, for the caller to consume.
  if (referenceMode_)
  {
    fs_->emit(_OP_LOAD, unsigned(x), SQInt32(k));
    return;
  }
  fs_->popTarget();
  SQInteger o = fs_->popTarget();
  SQInteger t = fs_->pushTarget();
  if (typeMethod || e->isNullable)
    fs_->emit(_OP_GETK, unsigned(t), SQInt32(k), unsigned(o), flags);
  else
  {
    // This form takes two instructions where GETK takes one, so jump distances across an access
    // must come from instructionCount.
    fs_->emit(_OP_GET_LITERAL, unsigned(t), SQInt32(k), unsigned(o), flags);
    fs_->emit(_OP_DATA_NOP);
  }
}

void CodeGenVisitor::visitGetSlotExpr(GetSlotExpr *e)
{
  addExpressionLine(e);
  dispatch(e->receiver);
  visitForValue(e->key);
  // Object and key are already the two top targets, which is what a reference has to leave. A slot
  // of base is read here instead, as in visitGetFieldExpr.
  if (referenceMode_ && e->receiver->op != TO_BASE)
    return;
  SQInteger k = fs_->popTarget();
  SQInteger o = fs_->popTarget();
  fs_->emit(_OP_GET, unsigned(fs_->pushTarget()), SQInt32(k), unsigned(o), e->isNullable ? SQ_LOOKUP_MISSING_NULL : 0);
}

// Calls

bool CodeGenVisitor::isFastCallee(Expr *callee, SQInteger nargs)
{
  // The callee must be known while compiling: an unshadowed constant name bound to a native
  // closure that is marked for fast calls and has neither outer values nor a bound environment.
  // Failing any test only selects the ordinary call.
  if (callee->op != TO_ID)
    return false;
  SQObjectPtr n = name(static_cast<Id *>(callee)->name);
  if (fs_->findLocal(n, nullptr) >= 0 || fs_->findOuter(n, nullptr) >= 0)
    return false;
  SQObjectPtr value;
  if (!findConstant(n, value) || value.tag != OT_NATIVECLOSURE)
    return false;
  SQNativeClosure *nc = value.val.pNativeClosure;
  if (!nc->fastcall || nc->nOuterValues != 0 || nc->env)
    return false;
  // "this" counts as an argument. For f(a, b) given is 3: a check of 3 matches exactly, -2 means
  // at least 2 and matches too, 4 and -4 do not. A check of 0 matches neither form and goes
  // through the ordinary call.
  SQInteger check = nc->nParamsCheck, given = nargs + 1;
  return (check >= 1 && check == given) || (check < 0 && given >= -check);
}

void CodeGenVisitor::copyIfNamedLocal()
{
  // A local variable used as an argument is represented by its own register, but the call names
  // only the register of "this" and a count, so the arguments must follow it in consecutive
  // registers. With "this" in 6 and the variable in 2, the first argument becomes a move from 2 to
  // 7.
  if (!fs_->isNamedLocal(fs_->topTarget()))
    return;
  SQInteger local = fs_->popTarget();
  fs_->emit(_OP_MOVE, unsigned(fs_->pushTarget()), SQInt32(local));
}

// Every path below leaves two targets, the callee and above it the "this" value, before the
// arguments are pushed. The pops at the end depend on exactly this layout.
void CodeGenVisitor::visitCallExpr(CallExpr *e)
{
  addExpressionLine(e);
  Expr *f = skip_parens(e->callee);
  visitAsReference(f);
  bool forbidTypeMethods = fs_->langFeatures & LF_FORBID_IMPLICIT_TYPE_METHODS;
  // Register 0 holds the running function's own "this", its first parameter. Base calls and calls
  // of a plain name pass it on.
  if (on_base(f))
    fs_->emit(_OP_MOVE, unsigned(fs_->pushTarget()), 0);
  else if (is_access(f))
  {
    bool explicitTypeMethod = f->op == TO_GETFIELD && static_cast<GetFieldExpr *>(f)->isTypeMethod;
    // PREPCALL fetches callee and "this" in one step, but its operands are all taken by registers.
    // Lookups that need other flags go through GET.
    if (explicitTypeMethod || e->isNullable || forbidTypeMethods)
    {
      // the object is copied aside first: the callee takes the object's
      // slot, and the copy becomes "this"
      SQInteger p = fs_->peekTarget(1);
      SQInteger m = fs_->pushTarget();
      fs_->fusionEnabled = false;
      fs_->emit(_OP_MOVE, unsigned(m), SQInt32(p));
      // Popping releases the registers but keeps their contents until they are written again. With
      // object, key and copy in temporaries 5, 6 and 7, GET writes the callee to 5 and the move
      // then fills 6 from 7.
      fs_->popTarget();
      SQInteger k = fs_->popTarget();
      SQInteger o = fs_->popTarget();
      unsigned g = explicitTypeMethod ? SQ_LOOKUP_TYPE_METHODS_ONLY : forbidTypeMethods ? 0 : SQ_LOOKUP_TYPE_METHODS;
      if (e->isNullable)
        g |= SQ_LOOKUP_MISSING_NULL;
      fs_->emit(_OP_GET, unsigned(fs_->pushTarget()), SQInt32(k), unsigned(o), g);
      SQInteger self = fs_->pushTarget();
      fs_->fusionEnabled = false;
      fs_->emit(_OP_MOVE, unsigned(self), SQInt32(m));
    }
    else
    {
      SQInteger k = fs_->popTarget();
      SQInteger o = fs_->popTarget();
      SQInteger c = fs_->pushTarget();
      SQInteger h = fs_->pushTarget();
      fs_->emit(_OP_PREPCALL, unsigned(c), SQInt32(k), unsigned(o), unsigned(h));
    }
  }
  else
  {
    if (f->op == TO_ID)
    {
      // A captured variable gets no register from the reference visit, so its value is loaded here
      // as the callee.
      SQInteger outer = outerIndexOf(static_cast<Id *>(f));
      if (outer >= 0)
        fs_->emit(_OP_GETOUTER, unsigned(fs_->pushTarget()), SQInt32(outer));
    }
    fs_->emit(_OP_MOVE, unsigned(fs_->pushTarget()), 0);
  }

  SQInteger nargs = e->arguments.size();
  for (Expr *arg : e->arguments)
  {
    visitForValue(arg);
    copyIfNamedLocal();
  }
  // The arguments are released before the call is emitted, so the result can take the lowest freed
  // register.
  for (SQInteger i = 0; i < nargs; i++)
    fs_->popTarget();
  SQInteger self = fs_->popTarget();
  SQInteger callee = fs_->popTarget();
  // A nullable call wins over the fast form, which has no null check of its own here. The count
  // passed includes "this".
  SQOpcode op = e->isNullable ? _OP_NULLCALL : isFastCallee(f, nargs) ? _OP_FASTCALL : _OP_CALL;
  fs_->emit(op, unsigned(fs_->pushTarget()), SQInt32(callee), unsigned(self), unsigned(nargs + 1));
}

} // namespace SQCompilation
