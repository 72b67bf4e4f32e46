// Expressions that change storage: assignment, compound assignment, new
// slots, increments and decrements, delete.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/parser.h>

namespace SQCompilation
{

namespace
{
const char *const BINDING_MESSAGE =
  "can't assign to binding '%s' (probably declaring using 'local' was intended, but 'let' was used)";
const char *const NOT_ASSIGNABLE = "can't assign to expression";
const char *const INC_NOT_ASSIGNABLE = "argument of inc/dec operation is not assignable";

struct ArithOp
{
  SQOpcode op;
  // Passed as an operand to the COMPARITH instructions, which do the arithmetic on a member
  // themselves; op is used when the value is in a register.
  unsigned character;
};

ArithOp compound_operator(SQUnsignedInteger32 op)
{
  switch (op)
  {
    case TO_PLUSEQ: return {_OP_ADD, '+'};
    case TO_MINUSEQ: return {_OP_SUB, '-'};
    case TO_MULEQ: return {_OP_MUL, '*'};
    case TO_DIVEQ: return {_OP_DIV, '/'};
    // Any operator not listed above becomes a modulo, so a new compound operator needs its own
    // case.
    default: return {_OP_MOD, '%'};
  }
}

// Fits two registers into one operand: object 3 and value 5 give 196613. The value must stay below
// 65536 or it would change the object part.
SQInt32 packed_pair(SQInteger object, SQInteger value) { return SQInt32(object * 65536 + value); }
} // namespace

// Expects parentheses to be stripped already. Fields of base, nullable accesses and names a type
// method may answer are refused here and take the general path with the key in a register.
bool CodeGenVisitor::hasConstantKey(Expr *x) const
{
  if (x->op != TO_GETFIELD)
    return false;
  auto *f = static_cast<GetFieldExpr *>(x);
  return f->receiver->op != TO_BASE && !isTypeMethodName(f->fieldName) && !f->isNullable;
}

// Emits nothing, so callers may run it before or after visiting the target. The function's own
// name, constants and unknown names keep the default kind, which the emitters reject.
CodeGenVisitor::StoreTarget CodeGenVisitor::classifyStoreTarget(Expr *x)
{
  StoreTarget r;
  if (is_access(x))
  {
    r.kind = on_base(x) ? StoreTarget::BASE_ACCESS : StoreTarget::ACCESS;
    return r;
  }
  if (x->op != TO_ID)
    return r;
  auto *id = static_cast<Id *>(x);
  SQObjectPtr n = name(id->name);
  if (same_string(fs_->name, n))
    return r;
  // Also fills in the declaration's flags and type mask, which the emitters need for the
  // assignability and type checks.
  SQInteger slot = fs_->findLocal(n, &r.decl);
  if (slot >= 0)
  {
    r.kind = StoreTarget::LOCAL;
    r.index = slot;
    return r;
  }
  SQInteger outer = fs_->findOuter(n, &r.decl);
  if (outer >= 0)
  {
    r.kind = StoreTarget::OUTER;
    r.index = outer;
  }
  return r;
}

void CodeGenVisitor::emitConstantKeyStore(GetFieldExpr *x, Expr *value, SQOpcode op)
{
  SQInteger k = stringLiteral(x->fieldName);
  dispatch(x->receiver);
  visitForValue(value);
  // Popped in the reverse order of evaluation: the receiver was computed first, then the value.
  SQInteger v = fs_->popTarget();
  SQInteger o = fs_->popTarget();
  SQInteger t = fs_->pushTarget();
  fs_->emit(op, unsigned(t), SQInt32(k), unsigned(o), unsigned(v));
  // This store takes up two instructions and the second must follow directly; _OP_NEWSLOTK is a
  // single one.
  if (op == _OP_SET_LITERAL)
    fs_->emit(SQInstruction{0, _OP_DATA_NOP, 0, 0, 0});
}

void CodeGenVisitor::emitAssign(BinExpr *e)
{
  Expr *x = skip_parens(e->left);
  if (hasConstantKey(x))
  {
    emitConstantKeyStore(static_cast<GetFieldExpr *>(x), e->right, _OP_SET_LITERAL);
    return;
  }
  // What this leaves on the target stack depends on the target: object and key for a member, the
  // slot itself for a local, nothing for an outer. The pops in each case below must match.
  visitAsReference(x);
  StoreTarget target = classifyStoreTarget(x);
  const char *idName = x->op == TO_ID ? static_cast<Id *>(x)->name : "";
  switch (target.kind)
  {
    case StoreTarget::LOCAL:
    {
      if (!(target.decl.flags & DECL_ASSIGNABLE))
        ctx_->throwNodeError(x, BINDING_MESSAGE, idName);
      visitForValue(e->right);
      SQInteger v = fs_->popTarget();
      // The local's slot stays on the stack as the value of the whole expression, so in a = b = 1
      // the outer assignment reads b's slot.
      SQInteger l = fs_->topTarget();
      fs_->emit(_OP_MOVE, unsigned(l), SQInt32(v));
      emitTypeCheck(x, e->right, l, target.decl.typeMask);
      return;
    }
    case StoreTarget::OUTER:
    {
      if (!(target.decl.flags & DECL_ASSIGNABLE))
        ctx_->throwNodeError(x, BINDING_MESSAGE, idName);
      visitForValue(e->right);
      SQInteger v = fs_->popTarget();
      SQInteger t = fs_->pushTarget();
      fs_->emit(_OP_SETOUTER, unsigned(t), SQInt32(target.index), unsigned(v), 0);
      emitTypeCheck(x, e->right, v, target.decl.typeMask);
      return;
    }
    case StoreTarget::ACCESS:
    {
      visitForValue(e->right);
      SQInteger v = fs_->popTarget();
      SQInteger k = fs_->popTarget();
      SQInteger o = fs_->popTarget();
      fs_->emit(_OP_SET, unsigned(fs_->pushTarget()), SQInt32(k), unsigned(o), unsigned(v));
      return;
    }
    default: ctx_->throwNodeError(x, NOT_ASSIGNABLE);
  }
}

void CodeGenVisitor::emitCompoundAssign(BinExpr *e)
{
  ArithOp arith = compound_operator(e->op);
  Expr *x = skip_parens(e->left);
  if (x->op == TO_GETFIELD)
  {
    auto *f = static_cast<GetFieldExpr *>(x);
    SQInteger k = stringLiteral(f->fieldName);
    // The key must fit the instruction's small operand: literal 12 takes this short form, literal
    // 300 goes on to the general code below with the key in a register.
    if (k < 256)
    {
      dispatch(f->receiver);
      // Keeps a register where the key would otherwise stand; the middle one of the three pops
      // releases it.
      fs_->pushTarget();
      visitForValue(e->right);
      SQInteger v = fs_->popTarget();
      fs_->popTarget();
      SQInteger o = fs_->popTarget();
      SQInteger t = fs_->pushTarget();
      fs_->emit(_OP_COMPARITH_K, unsigned(t), packed_pair(o, v), unsigned(k), arith.character);
      return;
    }
  }
  StoreTarget target = classifyStoreTarget(x);
  // a member of base is read as a value, not left as object and key
  if (target.kind == StoreTarget::BASE_ACCESS || target.kind == StoreTarget::NONE)
    ctx_->throwNodeError(x, NOT_ASSIGNABLE);
  visitAsReference(x);
  visitForValue(e->right);
  const char *idName = x->op == TO_ID ? static_cast<Id *>(x)->name : "";
  switch (target.kind)
  {
    case StoreTarget::LOCAL:
    {
      if (!(target.decl.flags & DECL_ASSIGNABLE))
        ctx_->throwNodeError(x, BINDING_MESSAGE, idName);
      SQInteger v = fs_->popTarget();
      SQInteger l = fs_->popTarget();
      fs_->pushTarget(l);
      // The left operand goes third and the right one second, which matters for subtraction,
      // division and modulo: x -= y emits SUB with y before x.
      fs_->emit(arith.op, unsigned(l), SQInt32(v), unsigned(l), 0);
      if (target.decl.typeMask != -1 && l < 256)
        fs_->emit(_OP_CHECK_TYPE, unsigned(l), target.decl.typeMask);
      fs_->fusionEnabled = false;
      return;
    }
    case StoreTarget::OUTER:
    {
      if (!(target.decl.flags & DECL_ASSIGNABLE))
        ctx_->throwNodeError(x, BINDING_MESSAGE, idName);
      SQInteger v = fs_->topTarget();
      SQInteger g = fs_->pushTarget();
      // The outer is read after the right side has run, so a change made to it there is included.
      fs_->emit(_OP_GETOUTER, unsigned(g), SQInt32(target.index));
      fs_->emit(arith.op, unsigned(g), SQInt32(v), unsigned(g), 0);
      // Checked before the store below, so a value of the wrong type does not reach the outer
      // variable.
      if (target.decl.typeMask != -1 && g < 256)
        fs_->emit(_OP_CHECK_TYPE, unsigned(g), target.decl.typeMask);
      fs_->popTarget();
      fs_->popTarget();
      // g has been popped but still holds the result, since nothing is emitted in between that
      // could overwrite it.
      fs_->emit(_OP_SETOUTER, unsigned(fs_->pushTarget()), SQInt32(target.index), unsigned(g), 0);
      return;
    }
    default:
    {
      SQInteger v = fs_->popTarget();
      SQInteger k = fs_->popTarget();
      SQInteger o = fs_->popTarget();
      fs_->emit(_OP_COMPARITH, unsigned(fs_->pushTarget()), packed_pair(o, v), unsigned(k), arith.character);
      return;
    }
  }
}

void CodeGenVisitor::emitNewSlot(BinExpr *e)
{
  Expr *x = skip_parens(e->left);
  if (hasConstantKey(x))
  {
    emitConstantKeyStore(static_cast<GetFieldExpr *>(x), e->right, _OP_NEWSLOTK);
    return;
  }
  StoreTarget target = classifyStoreTarget(x);
  if (target.kind == StoreTarget::BASE_ACCESS)
    ctx_->throwNodeError(x, NOT_ASSIGNABLE);
  visitAsReference(x);
  visitForValue(e->right);
  // New slots can be made in objects but not among locals or outers, so any target other than a
  // member is an error.
  if (target.kind != StoreTarget::ACCESS)
    ctx_->throwNodeError(x, "can't 'create' a local slot");
  SQInteger v = fs_->popTarget();
  SQInteger k = fs_->popTarget();
  SQInteger o = fs_->popTarget();
  fs_->emit(_OP_NEWSLOT, unsigned(fs_->pushTarget()), SQInt32(k), unsigned(o), unsigned(v));
}

// Still leaves a target on the stack, which the caller must pop, as visitForStatement does.
void CodeGenVisitor::dispatchForEffect(Expr *e)
{
  SQInteger op = skip_parens(e)->op;
  // Limited to a bare step or a comma expression. With f(i++) the flag stays off, since the call
  // needs the old value of i.
  incValueUnused_ = op == TO_INC || op == TO_COMMA;
  dispatch(e);
  incValueUnused_ = false;
}

void CodeGenVisitor::visitIncExpr(IncExpr *e)
{
  // a postfix step whose old value nothing reads takes the prefix shape
  // where that keeps the same effect, so no register holds the copy
  bool unused = incValueUnused_;
  // Cleared before the argument is visited, so that in a[i++]++ the inner step still yields its
  // old value.
  incValueUnused_ = false;
  bool postfix = e->isPostfix && !unused;
  addExpressionLine(e);
  Expr *x = skip_parens(e->argument);
  StoreTarget target = classifyStoreTarget(x);
  if (target.kind == StoreTarget::BASE_ACCESS)
    ctx_->throwNodeError(x, INC_NOT_ASSIGNABLE);
  visitAsReference(x);
  if (target.kind == StoreTarget::NONE ||
      (target.kind != StoreTarget::ACCESS && !(target.decl.flags & DECL_ASSIGNABLE)))
    ctx_->throwNodeError(x, INC_NOT_ASSIGNABLE);
  // The step is stored as one byte: 1 stays 1 and -1 becomes 255.
  unsigned step = (unsigned char)(signed char)e->diff;
  switch (target.kind)
  {
    case StoreTarget::ACCESS:
    {
      // INC and PINC read, step and store the member alike; only the
      // value left in the target differs
      SQInteger k = fs_->popTarget();
      SQInteger o = fs_->popTarget();
      fs_->emit(postfix ? _OP_PINC : _OP_INC, unsigned(fs_->pushTarget()), SQInt32(o), unsigned(k), step);
      return;
    }
    case StoreTarget::LOCAL:
    {
      // INCL and PINCL step every type alike (a null becomes the step in
      // both); INCL writes the local once, with no copy of the old value
      if (!postfix)
      {
        // The local's slot remains on the stack as the result, so the new value is read from the
        // variable itself.
        SQInteger l = fs_->topTarget();
        fs_->emit(_OP_INCL, unsigned(l), SQInt32(l), 0, step);
        return;
      }
      SQInteger l = fs_->popTarget();
      fs_->emit(_OP_PINCL, unsigned(fs_->pushTarget()), SQInt32(l), 0, step);
      return;
    }
    default:
    {
      // the outer value is loaded, stepped in a register and stored back;
      // the result register keeps the old value for the postfix form
      SQInteger b = fs_->pushTarget();
      // For the postfix form with an outer value of 5, c is loaded with 5, the step leaves 5 in b
      // and 6 in c, and 6 is stored back. Popping c then leaves b as the result.
      SQInteger c = postfix ? fs_->pushTarget() : b;
      fs_->emit(_OP_GETOUTER, unsigned(c), SQInt32(target.index));
      fs_->emit(_OP_PINCL, unsigned(b), SQInt32(c), 0, step);
      fs_->emit(_OP_SETOUTER, unsigned(c), SQInt32(target.index), unsigned(c), 0);
      if (postfix)
        fs_->popTarget();
      return;
    }
  }
}

void CodeGenVisitor::emitDelete(UnExpr *e)
{
  Expr *x = skip_parens(e->argument);
  if (x->op == TO_ID)
    ctx_->throwNodeError(e, "can't delete an (outer) local");
  if (x->op == TO_BASE)
    ctx_->throwNodeError(e, "can't delete 'base'");
  // Only a member of an object other than base can be deleted, because the instruction needs an
  // object and a key.
  if (!is_access(x) || on_base(x))
    ctx_->throwNodeError(e, "can't delete an expression");
  visitAsReference(x);
  // visitAsReference pushed the object and then the key, so the key comes off first; the result
  // register is taken after both are released.
  SQInteger k = fs_->popTarget();
  SQInteger o = fs_->popTarget();
  fs_->emit(_OP_DELETE, unsigned(fs_->pushTarget()), SQInt32(o), unsigned(k), 0);
}

} // namespace SQCompilation
