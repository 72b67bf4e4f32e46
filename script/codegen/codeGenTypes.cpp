// Static types: the set of types an expression may produce, what is known
// of a callee, and the checks of values against declared types.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/diagnostics.h>
#include <nuvel/compiler/typeNames.h>

#include <nuvel/closure.h>
#include <nuvel/funcProto.h>

#include <cstring>

namespace SQCompilation
{

namespace
{
// All bits set means nothing is known. It must be tested with == before any masking, because
// clearing one bit leaves 0xFFFFFFFE, which would no longer compare as unknown.
constexpr SQUnsignedInteger32 ANY = ~0u;
// Each kind has its own bit, so | builds a union and `t & ~d` finds the kinds in t that d lacks.
// T_NUMBER is the int and float bits together, 0x2 | 0x4 = 0x6.
constexpr SQUnsignedInteger32 T_NULL = 0x1, T_INT = 0x2, T_FLOAT = 0x4, T_NUMBER = 0x6, T_BOOL = 0x8,
                              T_STRING = 0x10, T_TABLE = 0x20, T_ARRAY = 0x40, T_CLOSURE = 0x100,
                              T_NATIVE = 0x200, T_CLASS = 0x4000, T_INSTANCE = 0x8000;

// These flags live in the low 32 bits of the callee word and must stay there, because the high 32
// bits hold the result mask.
constexpr uint64_t CALLEE_KNOWN = 0x1, CALLEE_ASYNC = 0x100, CALLEE_NATIVE = 0x10000,
                              CALLEE_CLASS = 0x1000000;

uint64_t callee_bits(uint64_t flags, SQUnsignedInteger32 result)
{
  // The mask is widened before the shift, since shifting a 32-bit value by 32 is undefined. Flags
  // 0x101 with result 0x2 pack to 0x200000101, and callee_result shifts the 0x2 back out.
  return flags | (uint64_t(result) << 32);
}
SQUnsignedInteger32 callee_result(uint64_t info) { return SQUnsignedInteger32(info >> 32); }

SQUnsignedInteger32 value_type_mask(const SQObject &o)
{
  switch (o.tag)
  {
    case OT_NULL: return T_NULL;
    case OT_BOOL: return T_BOOL;
    case OT_INTEGER: return T_INT;
    case OT_FLOAT: return T_FLOAT;
    case OT_STRING: return T_STRING;
    case OT_ARRAY: return T_ARRAY;
    case OT_CLOSURE: return T_CLOSURE;
    case OT_NATIVECLOSURE: return T_NATIVE;
    case OT_CLASS: return T_CLASS;
    case OT_TABLE: return T_TABLE;
    case OT_INSTANCE: return T_INSTANCE;
    // A tag without a bit here counts as unknown, so a constant of that kind is left to the
    // run-time check instead of being rejected.
    default: return ANY;
  }
}

// Arithmetic other than string concatenation. A side that may be either
// number kind gives number: the value is checked at run time.
SQUnsignedInteger32 numeric_rule(SQUnsignedInteger32 l, SQUnsignedInteger32 r)
{
  // One bit outside int and float is enough to give up: int with int-or-null is 0x2 | 0x3 = 0x3,
  // and 0x3 & ~0x6 leaves the null bit.
  if (l == ANY || r == ANY || (l | r) & ~T_NUMBER)
    return ANY;
  if (l == T_INT && r == T_INT)
    return T_INT;
  // An empty mask comes from negating or incrementing an operand with no number bit, as in 0x10 &
  // 0x6 = 0. It is treated like an undecided number.
  if (l == 0 || r == 0 || l == T_NUMBER || r == T_NUMBER)
    return T_NUMBER;
  // Here each side is exactly int or exactly float and they are not both int, so at least one
  // float takes part.
  return T_FLOAT;
}

bool is_null_literal(Expr *e)
{
  e = skip_parens(e);
  return e->op == TO_LITERAL && static_cast<LiteralExpr *>(e)->kind == LK_NULL;
}
} // namespace

// Packs what is known of a callee. A function expression answers directly, then a declared name
// answers through its initializer, then a constant through its value. Callers must test
// CALLEE_KNOWN first: without it the result half is ANY and the missing async flag proves nothing.
uint64_t CodeGenVisitor::calleeInfo(Expr *callee)
{
  callee = skip_parens(callee);
  if (FunctionExpr *h = hoisted_function(callee))
    callee = h;
  if (callee->op == TO_FUNCTION)
  {
    auto *f = static_cast<FunctionExpr *>(callee);
    return callee_bits(CALLEE_KNOWN | (f->isAsync ? CALLEE_ASYNC : 0), f->resultTypeMask);
  }
  if (callee->op != TO_ID)
    return callee_bits(0, ANY);
  SQObjectPtr n = name(static_cast<Id *>(callee)->name);
  DeclInfo info;
  // The outer lookup runs only when the local one fails, so a local hides an outer name and `info`
  // describes the nearer declaration.
  bool declared = fs_->findLocal(n, &info) >= 0 || fs_->findOuter(n, &info) >= 0;
  if (declared && info.initializer)
  {
    auto *init = static_cast<const Expr *>(info.initializer);
    if (FunctionExpr *h = hoisted_function(init))
      init = h;
    // Calling a class makes an object, so the result is an instance whatever the class contains.
    if (init->op == TO_CLASS)
      return callee_bits(CALLEE_KNOWN | CALLEE_CLASS, T_INSTANCE);
    if (init->op == TO_FUNCTION)
    {
      auto *f = static_cast<const FunctionExpr *>(init);
      return callee_bits(CALLEE_KNOWN | (f->isAsync ? CALLEE_ASYNC : 0), f->resultTypeMask);
    }
  }
  SQObjectPtr value;
  // A declared name hides a constant of the same name, so the constant must not be consulted even
  // when the declaration told nothing useful.
  if (declared || !findConstant(n, value))
    return callee_bits(0, ANY);
  if (value.tag == OT_NATIVECLOSURE)
    return callee_bits(CALLEE_KNOWN | CALLEE_NATIVE, value.val.pNativeClosure->resultTypeMask);
  if (value.tag == OT_CLOSURE && value.val.pClosure->function)
  {
    SQFunctionProto *p = value.val.pClosure->function;
    return callee_bits(CALLEE_KNOWN | (p->isAsync ? CALLEE_ASYNC : 0), p->resultTypeMask);
  }
  return callee_bits(0, ANY);
}

// A name's type comes from its declaration if it has one, otherwise from the constant's value. A
// name that is neither gives ANY.
SQUnsignedInteger32 CodeGenVisitor::inferIdType(Id *id)
{
  SQObjectPtr n = name(id->name);
  DeclInfo info;
  if (fs_->findLocal(n, &info) < 0 && fs_->findOuter(n, &info) < 0)
  {
    SQObjectPtr value;
    return findConstant(n, value) ? value_type_mask(value) : ANY;
  }
  if (!info.initializer)
    return SQUnsignedInteger32(info.typeMask);
  // a binding keeps its initializer's type for good
  if (!(info.flags & (DECL_ASSIGNABLE | SQ_DECL_PARAMETER_FLAGS)))
  {
    SQUnsignedInteger32 t = inferType(const_cast<Expr *>(static_cast<const Expr *>(info.initializer)));
    // An unknown initializer falls through to the declared mask, which may still be narrower than
    // ANY.
    if (t != ANY)
      return t;
  }
  return SQUnsignedInteger32(info.typeMask);
}

// The answer is kept on the node, so repeated questions about a deep expression do not walk it
// again. What the first call finds therefore stands for that node, including ANY.
SQUnsignedInteger32 CodeGenVisitor::inferType(Expr *e)
{
  SQUnsignedInteger32 t;
  if (e->rememberedTypeMask(t))
    return t;
  t = computeType(e);
  e->rememberTypeMask(t);
  return t;
}

SQUnsignedInteger32 CodeGenVisitor::computeType(Expr *e)
{
  if (FunctionExpr *h = hoisted_function(e))
    return inferType(h);
  // These helpers cast without a check, so each may be called only in a case whose operator really
  // has that node class.
  auto left = [&]() { return inferType(static_cast<BinExpr *>(e)->left); };
  auto right = [&]() { return inferType(static_cast<BinExpr *>(e)->right); };
  auto operand = [&]() { return inferType(static_cast<UnExpr *>(e)->argument); };
  switch (e->op)
  {
    case TO_ID: return inferIdType(static_cast<Id *>(e));
    case TO_COMMA:
    {
      auto *c = static_cast<CommaExpr *>(e);
      return c->expressions.empty() ? ANY : inferType(c->expressions[c->expressions.size() - 1]);
    }
    case TO_NULLC:
    {
      SQUnsignedInteger32 l = left(), r = right();
      return l == ANY || r == ANY ? ANY : (l & ~T_NULL) | r;
    }
    case TO_OROR:
    case TO_ANDAND:
    {
      SQUnsignedInteger32 l = left(), r = right();
      // Either operand itself may be the value, not a bool made from it, so both sets are joined.
      return l == ANY || r == ANY ? ANY : l | r;
    }
    case TO_NE:
    case TO_EQ:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_INSTANCEOF:
    case TO_NOT: return T_BOOL;
    case TO_3CMP:
    case TO_OR:
    case TO_XOR:
    case TO_AND:
    case TO_USHR:
    case TO_SHR:
    case TO_SHL:
    case TO_BNOT: return T_INT;
    case TO_MUL:
    case TO_DIV:
    case TO_MOD:
    case TO_SUB: return numeric_rule(left(), right());
    case TO_ADD:
    {
      SQUnsignedInteger32 l = left(), r = right();
      if (l == ANY || r == ANY || ((l | r) & T_INSTANCE))
        return ANY;
      // One side that is exactly string decides the result, so string + int is string. A
      // string-or-null side (0x11) does not match and ends as ANY in numeric_rule.
      if (l == T_STRING || r == T_STRING)
        return T_STRING;
      return numeric_rule(l, r);
    }
    case TO_NEG:
    {
      SQUnsignedInteger32 t = operand();
      // ANY contains the instance bit, so it stays ANY here. Otherwise only number bits survive:
      // int-or-null 0x3 becomes int 0x2.
      return t & T_INSTANCE ? ANY : t & T_NUMBER;
    }
    case TO_INC:
    {
      SQUnsignedInteger32 t = inferType(static_cast<IncExpr *>(e)->argument);
      return t & T_INSTANCE ? ANY : t & T_NUMBER;
    }
    case TO_TYPEOF: return T_STRING;
    case TO_STATIC_MEMO:
    case TO_INLINE_CONST:
    case TO_CLONE:
    case TO_PAREN: return operand();
    case TO_AWAIT:
    {
      Expr *a = skip_parens(static_cast<UnExpr *>(e)->argument);
      if (a->op != TO_CALL)
        return ANY;
      uint64_t info = calleeInfo(static_cast<CallExpr *>(a)->callee);
      // Awaiting a known async call gives the function's own result type, whereas inferCallType
      // gives the un-awaited call T_INSTANCE.
      return (info & CALLEE_KNOWN) && (info & CALLEE_ASYNC) ? callee_result(info) : ANY;
    }
    case TO_LITERAL:
      switch (static_cast<LiteralExpr *>(e)->kind)
      {
        case LK_STRING: return T_STRING;
        case LK_INT: return T_INT;
        case LK_FLOAT: return T_FLOAT;
        case LK_BOOL: return T_BOOL;
        default: return T_NULL;
      }
    case TO_ROOT_TABLE_ACCESS:
    case TO_TABLE: return T_TABLE;
    case TO_ARRAY: return T_ARRAY;
    case TO_CLASS: return T_CLASS;
    // Both function bits are set, so checkAssignmentType accepts a function expression only for a
    // declared mask that holds all of 0x300.
    case TO_FUNCTION: return T_CLOSURE | T_NATIVE;
    case TO_CALL: return inferCallType(static_cast<CallExpr *>(e));
    case TO_TERNARY:
    {
      auto *c = static_cast<TerExpr *>(e);
      SQUnsignedInteger32 p = inferType(c->trueBranch), q = inferType(c->falseBranch);
      // This must come before null is removed below, because ANY without its null bit would pass
      // for a known type.
      if (p == ANY || q == ANY)
        return ANY;
      Expr *cond = skip_parens(c->condition);
      if (cond->op == TO_EQ || cond->op == TO_NE)
      {
        auto *b = static_cast<BinExpr *>(cond);
        if (is_null_literal(b->left) || is_null_literal(b->right))
        {
          if (cond->op == TO_EQ)
            q &= ~T_NULL;
          else
            p &= ~T_NULL;
        }
      }
      return p | q;
    }
    default: return ANY;
  }
}

SQUnsignedInteger32 CodeGenVisitor::inferCallType(CallExpr *c)
{
  Expr *callee = skip_parens(c->callee);
  if (callee->op == TO_ID && strcmp(static_cast<Id *>(callee)->name, "freeze") == 0 && c->arguments.size() == 1)
    return inferType(c->arguments[0]);
  uint64_t info = calleeInfo(callee);
  if (!(info & CALLEE_KNOWN))
    return ANY;
  // An async call hands back its Future at once. The mask in the callee word describes what
  // awaiting it yields, so it must not be used here.
  if (info & CALLEE_ASYNC)
    return T_INSTANCE;
  SQUnsignedInteger32 result = callee_result(info);
  // A nullable call may be skipped and give null, so int 0x2 becomes 0x3.
  if (result != ANY && c->isNullable)
    result |= T_NULL;
  return result;
}

// Returns true when the value is proved to fit and false when only run time can tell. A proved
// mismatch is thrown, and the function relies on throwNodeError not returning, since no return
// follows it.
bool CodeGenVisitor::checkAssignmentType(const Node *errorNode, Expr *value, SQInt32 declared)
{
  SQUnsignedInteger32 d = SQUnsignedInteger32(declared);
  if (d == ANY)
    return false;
  char declaredText[160];
  Expr *v = skip_parens(value);
  // This runs before the general test so that a forgotten await gets its own message. A declared
  // type that admits instances may take the Future and skips it.
  if (!(d & T_INSTANCE) && v->op == TO_CALL)
  {
    Expr *callee = skip_parens(static_cast<CallExpr *>(v)->callee);
    uint64_t info = calleeInfo(callee);
    if ((info & CALLEE_KNOWN) && (info & CALLEE_ASYNC))
    {
      type_mask_to_string(declaredText, sizeof declaredText, d);
      ctx_->throwNodeError(errorNode, "call to async function returns a Future, not '%s'; did you mean 'await %s(...)'?",
                           declaredText, callee->op == TO_ID ? static_cast<Id *>(callee)->name : "the function");
    }
  }
  SQUnsignedInteger32 t = inferType(value);
  if (t == ANY)
    return false;
  // Every possible kind must be allowed. Int into number passes (0x2 & ~0x6 = 0), while
  // int-or-null into int leaves 0x1 and is an error at compile time, not a run-time check.
  if (!(t & ~d))
    return true;
  char valueText[160];
  type_mask_to_string(valueText, sizeof valueText, t);
  type_mask_to_string(declaredText, sizeof declaredText, d);
  ctx_->throwNodeError(errorNode, "expression of type '%s' cannot be assigned to type '%s'", valueText, declaredText);
}

void CodeGenVisitor::emitTypeCheck(const Node *errorNode, Expr *value, SQInteger slot, SQInt32 mask)
{
  // The static check comes first because it may throw. It also returns false for an undeclared
  // type, so mask -1 needs its own test to keep a pointless instruction out.
  if (!checkAssignmentType(errorNode, value, mask) && mask != -1 && slot < 256)
    fs_->emit(_OP_CHECK_TYPE, unsigned(slot), mask);
}

void CodeGenVisitor::warnRedundantAwait(UnExpr *e)
{
  Expr *a = skip_parens(e->argument);
  if (a->op != TO_CALL)
    return;
  uint64_t info = calleeInfo(static_cast<CallExpr *>(a)->callee);
  // Natives are left out because calleeInfo never marks one async, so the absence of that flag
  // says nothing about what they return.
  if ((info & CALLEE_KNOWN) && !(info & (CALLEE_ASYNC | CALLEE_NATIVE)))
    ctx_->reportNodeDiagnostic(DI_REDUNDANT_AWAIT, e);
}

void CodeGenVisitor::warnAsyncReturnFuture(ReturnStatement *s)
{
  if (!fs_->isAsync || !s->argument)
    return;
  Expr *a = skip_parens(s->argument);
  if (a->op != TO_CALL)
    return;
  uint64_t info = calleeInfo(static_cast<CallExpr *>(a)->callee);
  bool script = (info & CALLEE_KNOWN) && (info & CALLEE_ASYNC) && !(info & CALLEE_NATIVE);
  // A mask of -1 means no result type was declared. A declared type that includes instances shows
  // the Future may be intended, so it gets no warning.
  if (script && (fs_->resultTypeMask == -1 || !(SQUnsignedInteger32(fs_->resultTypeMask) & T_INSTANCE)))
    ctx_->reportNodeDiagnostic(DI_ASYNC_RETURN_FUTURE, s);
}

} // namespace SQCompilation
