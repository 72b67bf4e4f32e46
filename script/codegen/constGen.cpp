// Compile-time evaluation with the VM's operators.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/constGen.h>

#include <nuvel/array.h>
#include <nuvel/baseLib.h>
#include <nuvel/class.h>
#include <nuvel/nuvel.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <cstdarg>

namespace SQCompilation
{

namespace
{
// Restores the VM stack top however the evaluation leaves.
class StackTopGuard
{
public:
  explicit StackTopGuard(SQVM *v) : v_(v), top_(sq_gettop(v)) {}
  ~StackTopGuard() { sq_settop(v_, top_); }
  // A copy would reset the stack top a second time, at a moment when other values may be on the
  // stack.
  StackTopGuard(const StackTopGuard &) = delete;
  StackTopGuard &operator=(const StackTopGuard &) = delete;

private:
  SQVM *v_;
  SQInteger top_;
};
} // namespace

// Does not return to its caller: the visitors go straight on after it as if the failed condition
// could not hold, for example reading a class pointer after the tag test.
void ConstGenVisitor::fail(const Node *n, const char *format, ...)
{
  SQInt32 width = 1;
  // Columns 4 to 9 on one line underline 5 characters. A node that spans lines has no usable
  // column difference, so it gets width 1.
  if (n->lineStart == n->lineEnd && n->columnEnd - n->columnStart >= 2)
    width = n->columnEnd - n->columnStart;
  va_list args;
  va_start(args, format);
  ctx_->throwError(n->lineStart, n->columnStart, width, format, args);
}

void ConstGenVisitor::refuse(const Node *n, const char *words) { fail(n, "%s is not allowed in constant", words); }

// The pointer leads into the string held by lastError, so it is good only until that error is
// reset or replaced.
const char *ConstGenVisitor::vmErrorText(const char *fallback) const
{
  return vm_->lastError.tag == OT_STRING ? vm_->lastError.val.pString->Chars() : fallback;
}

void ConstGenVisitor::visitLiteralExpr(LiteralExpr *e)
{
  // Each visit leaves its value in result_ and the object it was read from in receiver_. Clearing
  // the latter makes a call on anything but a member access pass null as `this`.
  receiver_.Null();
  switch (e->kind)
  {
    // The stored length is passed, so a string with a zero character inside is not cut short.
    case LK_STRING: result_ = SQObjectPtr(vm_->sharedState, e->value.s, SQInteger(e->length)); break;
    case LK_INT: result_ = SQObjectPtr(e->value.i); break;
    case LK_FLOAT: result_ = SQObjectPtr(e->value.f); break;
    case LK_BOOL: result_ = SQObjectPtr(e->value.b); break;
    default: result_.Null(); break;
  }
}

void ConstGenVisitor::visitId(Id *e)
{
  receiver_.Null();
  SQObjectPtr value;
  if (!codegen_->findConstant(SQObjectPtr(vm_->sharedState, e->name, -1), value))
    fail(e, "Identifier '%s' is not a compile-time constant", e->name);
  result_ = value;
}

void ConstGenVisitor::visitUnExpr(UnExpr *e)
{
  sq_reseterror(vm_);
  receiver_.Null();
  // The operator is checked before the operand is evaluated, so a forbidden one is reported first
  // and no call inside the operand runs.
  switch (e->op)
  {
    case TO_NOT:
    case TO_BNOT:
    case TO_NEG:
    case TO_TYPEOF:
    case TO_INLINE_CONST:
    case TO_PAREN: break;
    default: refuse(e, "this unary expression");
  }
  // The operand gets its own visitor, so its result and receiver do not overwrite the ones being
  // built here.
  ConstGenVisitor operand(*this);
  operand.evaluate(e->argument);
  const SQObjectPtr &v = operand.result();
  switch (e->op)
  {
    case TO_NOT: result_ = SQObjectPtr(SQVM::IsFalse(v)); break;
    case TO_BNOT:
      // The integer is read straight from the value union on the next step, so the tag must be
      // tested first. For 5 the result is -6.
      if (v.tag != OT_INTEGER)
        fail(e, "attempt to perform a bitwise op on a non-integer");
      result_ = SQObjectPtr(SQInteger(~v.val.nInteger));
      break;
    case TO_NEG:
      if (!vm_->NEG_OP(result_, v))
        fail(e, "%s", vmErrorText("negation failed"));
      break;
    case TO_TYPEOF:
      if (!vm_->TypeOf(v, result_))
        fail(e, "typeof call failed");
      break;
    default: result_ = v; break;
  }
}

void ConstGenVisitor::visitBinExpr(BinExpr *e)
{
  sq_reseterror(vm_);
  receiver_.Null();
  switch (e->op)
  {
    // These cases have no break and depend on refuse not returning.
    case TO_NEWSLOT: refuse(e, "new slot expression");
    case TO_ASSIGN: refuse(e, "assignment expression");
    case TO_PLUSEQ:
    case TO_MINUSEQ:
    case TO_MULEQ:
    case TO_DIVEQ:
    case TO_MODEQ: refuse(e, "compound arithmetic expression");
    default: break;
  }
  ConstGenVisitor left(*this), right(*this);
  left.evaluate(e->left);
  right.evaluate(e->right);
  const SQObjectPtr &l = left.result(), &r = right.result();
  bool ok = true;
  switch (e->op)
  {
    case TO_NULLC: result_ = l.tag != OT_NULL ? l : r; break;
    // The result is the chosen operand itself, not a bool: null || 5 gives 5.
    case TO_OROR: result_ = SQVM::IsFalse(l) ? r : l; break;
    case TO_ANDAND: result_ = SQVM::IsFalse(l) ? l : r; break;
    case TO_OR: ok = vm_->BW_OP(SQ_BW_OR, result_, l, r); break;
    case TO_XOR: ok = vm_->BW_OP(SQ_BW_XOR, result_, l, r); break;
    case TO_AND: ok = vm_->BW_OP(SQ_BW_AND, result_, l, r); break;
    case TO_USHR: ok = vm_->BW_OP(SQ_BW_USHIFTR, result_, l, r); break;
    case TO_SHR: ok = vm_->BW_OP(SQ_BW_SHIFTR, result_, l, r); break;
    case TO_SHL: ok = vm_->BW_OP(SQ_BW_SHIFTL, result_, l, r); break;
    case TO_EQ: result_ = SQObjectPtr(SQVM::IsEqual(l, r)); break;
    case TO_NE: result_ = SQObjectPtr(!SQVM::IsEqual(l, r)); break;
    case TO_3CMP: ok = vm_->CMP_OP(SQ_CMP_3W, l, r, result_); break;
    case TO_GE: ok = vm_->CMP_OP(SQ_CMP_GE, l, r, result_); break;
    case TO_GT: ok = vm_->CMP_OP(SQ_CMP_G, l, r, result_); break;
    case TO_LE: ok = vm_->CMP_OP(SQ_CMP_LE, l, r, result_); break;
    case TO_LT: ok = vm_->CMP_OP(SQ_CMP_L, l, r, result_); break;
    case TO_IN:
    {
      SQObjectPtr found;
      // The right side is the container and the left side the key. A missing key is a plain false,
      // and only SQ_GET_ERROR stops the evaluation.
      SQGetResult got = vm_->Get(r, l, found, SQ_GET_NO_RAISE | SQ_GET_NO_TYPE_METHODS);
      if (got == SQ_GET_ERROR)
        fail(e, "Error while applying 'in' operator: %s", vmErrorText("<unknown>"));
      result_ = SQObjectPtr(got == SQ_GET_FOUND);
      break;
    }
    case TO_INSTANCEOF:
      // pClass is meaningful only under the class tag, so the test must precede InstanceOfType.
      // The error points at the right operand.
      if (r.tag != OT_CLASS)
        fail(e->right, "checking instance with non-class");
      result_ = SQObjectPtr(SQVM::InstanceOfType(l, r.val.pClass));
      break;
    case TO_MUL: ok = vm_->ARITH_OP('*', result_, l, r); break;
    case TO_DIV: ok = vm_->ARITH_OP('/', result_, l, r); break;
    case TO_MOD: ok = vm_->ARITH_OP('%', result_, l, r); break;
    case TO_ADD: ok = vm_->ARITH_OP('+', result_, l, r); break;
    case TO_SUB: ok = vm_->ARITH_OP('-', result_, l, r); break;
    default: refuse(e, "this binary expression");
  }
  // The VM operators report failure through their return value, so this one test serves the
  // arithmetic, bitwise and ordering cases above.
  if (!ok)
    fail(e, "%s", vmErrorText("internal error in binary operation"));
}

void ConstGenVisitor::visitTerExpr(TerExpr *e)
{
  receiver_.Null();
  ConstGenVisitor cond(*this);
  cond.evaluate(e->condition);
  ConstGenVisitor branch(*this);
  // Only the chosen branch is evaluated, so the other may hold something that is not constant.
  branch.evaluate(SQVM::IsFalse(cond.result()) ? e->falseBranch : e->trueBranch);
  result_ = branch.result();
}

void ConstGenVisitor::readMember(AccessExpr *e, const Node *keyNode, const SQObjectPtr &key, const char *fieldName)
{
  ConstGenVisitor object(*this);
  object.evaluate(e->receiver);
  // Kept for visitCallExpr, which passes it as `this` when the member read here is then called.
  receiver_ = object.result();
  StackTopGuard guard(vm_);
  // Reset after the object has been evaluated, so that the lastError test below sees only what
  // this Get left behind.
  sq_reseterror(vm_);
  SQObjectPtr value;
  if (vm_->Get(receiver_, key, value, SQ_GET_NO_RAISE) == SQ_GET_FOUND)
  {
    // A table or array found here is the very one the constant object holds, so it is locked
    // before it is handed on.
    mark_immutable(value);
    result_ = value;
    return;
  }
  // A plain access fails on a missing member, while a nullable one goes on and yields null unless
  // the lookup itself raised an error.
  if (!e->isNullable)
  {
    if (fieldName)
      fail(e, "Field '%s' not found in constant object", fieldName);
    SQObjectPtr text;
    const char *shown = vm_->ToString(key, text) && text.tag == OT_STRING ? text.val.pString->Chars() : "<\?\?\?>";
    fail(keyNode, "%s slot %s not found in constant object", GetTypeName(key), shown);
  }
  if (vm_->lastError.tag != OT_NULL)
  {
    // The copy holds its own reference to the message, which must outlive the reset on the next
    // line.
    SQObjectPtr error(vm_->lastError);
    sq_reseterror(vm_);
    fail(e, "error in get operation: %s", error.tag == OT_STRING ? error.val.pString->Chars() : "<unknown>");
  }
  result_.Null();
}

void ConstGenVisitor::visitGetFieldExpr(GetFieldExpr *e)
{
  readMember(e, e, SQObjectPtr(vm_->sharedState, e->fieldName, -1), e->fieldName);
}

void ConstGenVisitor::visitGetSlotExpr(GetSlotExpr *e)
{
  ConstGenVisitor key(*this);
  key.evaluate(e->key);
  SQObjectPtr k(key.result());
  readMember(e, e->key, k, nullptr);
}

void ConstGenVisitor::visitArrayExpr(ArrayExpr *e)
{
  receiver_.Null();
  // The pointer owns the array from the start, so it is released if an element fails to evaluate.
  SQObjectPtr array(SQArray::Create(vm_->sharedState, e->elements.size()));
  for (SQUnsignedInteger32 i = 0; i < e->elements.size(); i++)
  {
    ConstGenVisitor element(*this);
    element.evaluate(e->elements[i]);
    array.val.pArray->Set(SQInteger(i), element.result());
  }
  result_ = array;
}

void ConstGenVisitor::visitTableExpr(TableExpr *e)
{
  receiver_.Null();
  SQObjectPtr table(SQTable::Create(vm_->sharedState, e->members.size()));
  for (const TableMember &m : e->members)
  {
    // Key and value have separate visitors because both results are needed together when the slot
    // is made.
    ConstGenVisitor key(*this), value(*this);
    key.evaluate(m.key);
    value.evaluate(m.value);
    table.val.pTable->NewSlot(key.result(), value.result());
  }
  result_ = table;
}

void ConstGenVisitor::visitFunctionExpr(FunctionExpr *e)
{
  receiver_.Null();
  result_ = codegen_->evaluateConstFunction(e);
}

void ConstGenVisitor::visitCallExpr(CallExpr *e)
{
  if (e->isNullable)
    fail(e, "Nullable calls are not supported in constant expressions");
  ConstGenVisitor callee(*this);
  callee.evaluate(e->callee);
  // `self` is the object the callee was read from, or null for a callee that was not a member.
  SQObjectPtr fn(callee.result()), self(callee.receiver_);
  if (!sq_isfunctionpure(&fn))
    fail(e, "Only calls to pure functions are allowed in constant expressions");
  SQObjectPtrVec args(vm_->sharedState->allocCtx);
  // All arguments are evaluated before anything is pushed, so calls nested in them finish before
  // this call's stack is laid out.
  for (Expr *a : e->arguments)
  {
    ConstGenVisitor arg(*this);
    arg.evaluate(a);
    args.push_back(arg.result());
  }
  StackTopGuard guard(vm_);
  sq_pushobject(vm_, fn);
  sq_pushobject(vm_, self);
  for (const SQObjectPtr &a : args)
    sq_pushobject(vm_, a);
  // The count includes `this`: two arguments make 3.
  bool failed = SQ_FAILED(sq_call(vm_, SQInteger(args.size()) + 1, true, true));
  // Done before the failure is examined, so it happens after a failed call as well.
  codegen_->forgetTypeMethodAnswers();
  if (failed)
    fail(e, "Failed to evaluate constant initializer call");
  // The result is copied off the stack before the guard restores the old top.
  SQObjectPtr value(vm_->Top());
  mark_immutable(value);
  result_ = value;
  // The result was not read from an object, so calling it in turn passes null as `this`.
  receiver_.Null();
}

} // namespace SQCompilation
