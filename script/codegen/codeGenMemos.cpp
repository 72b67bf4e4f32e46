// Values: folding of constant expressions, static memos (explicit and, for
// pure costly expressions in loops and functions, automatic), the purity
// scores that decide them, and auto-freeze of new containers.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/constGen.h>
#include <nuvel/compiler/diagnostics.h>
#include <nuvel/compiler/parser.h>

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/funcProto.h>
#include <nuvel/sharedState.h>
#include <nuvel/table.h>

#include <cstring>

namespace SQCompilation
{

namespace
{
// A memo index with this bit was made automatically.
constexpr SQInt32 AUTOMATIC_MEMO = 0x8000;
// Memo numbers run from 0 to 0x7fff, so they never touch the AUTOMATIC_MEMO bit. Number 5 is
// stored as 0x0005 when explicit and as 0x8005 when automatic.
constexpr SQInteger MAX_STATIC_MEMOS = 0x8000;
// Scores above this make an automatic memo.
constexpr SQInt32 AUTO_MEMO_THRESHOLD = 10;
// Deeper constant containers are not searched for impure members.
constexpr SQInteger MAX_PURE_VALUE_DEPTH = 80;

// Depends on the enum order from TO_OROR to TO_SUB. Callers cast a match to BinExpr, so an
// operator placed in that range must be one and must be foldable.
bool is_binary_value_op(SQUnsignedInteger32 op) { return op == TO_NULLC || (op >= TO_OROR && op <= TO_SUB); }

bool is_container_literal(const Expr *e) { return e->op == TO_ARRAY || e->op == TO_TABLE || e->op == TO_CLASS; }

bool is_unary_value_op(SQUnsignedInteger32 op)
{
  // TO_INLINE_CONST and TO_STATIC_MEMO are UnExpr nodes too, but staticScore gives them scores of
  // their own before it asks here.
  return op == TO_NOT || op == TO_BNOT || op == TO_NEG || op == TO_TYPEOF || op == TO_PAREN;
}

bool is_pure_callable(const SQObject &o)
{
  // The tag is tested before the union member is read, and a closure's function is tested for null
  // before its flag.
  return (o.tag == OT_CLOSURE && o.val.pClosure->function && o.val.pClosure->function->pure) ||
         (o.tag == OT_NATIVECLOSURE && o.val.pNativeClosure->pure);
}
} // namespace

// Clears its flag on anything a function expression would need from the
// function around it, or on a yield or throw.
class GuaranteedPurityCheckVisitor : public Visitor
{
public:
  // Use a new visitor for each function expression, since pure_ never goes back to true. The given
  // state is that of the enclosing function, not of the one being walked.
  GuaranteedPurityCheckVisitor(FunctionState *fs, InternedNames &names) : fs_(fs), names_(names) {}
  bool pure() const { return pure_; }
  void visitNode(Node *n) override { check(n); }
  // The frequent kinds straight to check: their base slots reach
  // visitNode through one or more further calls each.
  void visitExpr(Expr *e) override { check(e); }
  void visitStatement(Statement *s) override { check(s); }
  void visitBinExpr(BinExpr *e) override { check(e); }
  void visitUnExpr(UnExpr *e) override { check(e); }
  void visitId(Id *e) override { check(e); }
  void visitLiteralExpr(LiteralExpr *e) override { check(e); }
  void visitCallExpr(CallExpr *e) override { check(e); }
  void visitGetFieldExpr(GetFieldExpr *e) override { check(e); }
  void visitGetSlotExpr(GetSlotExpr *e) override { check(e); }
  void visitBlock(Block *s) override { check(s); }
  void visitExprStatement(ExprStatement *s) override { check(s); }
  void visitReturnStatement(ReturnStatement *s) override { check(s); }
  void visitIfStatement(IfStatement *s) override { check(s); }
  void visitVarDecl(VarDecl *d) override { check(d); }

private:
  // Names are looked up only in the enclosing function's state. A name the inner function declares
  // itself therefore still counts as needed from outside when the enclosing function can resolve
  // the same text, which errs towards impure.
  void check(Node *n)
  {
    // Ends the walk after the first impurity, which also stops further name searches and the
    // outers they could register.
    if (!pure_)
      return;
    if (n->op == TO_YIELD || n->op == TO_THROW)
    {
      pure_ = false;
      return;
    }
    if (n->op == TO_ID)
    {
      // every name met so far resolved to nothing (else the walk would
      // have ended), and a failed search changes nothing: a body's names
      // recur, so each text is searched once
      const char *text = static_cast<Id *>(n)->name;
      // A direct-mapped cache keyed by the text's address without its low three bits. Addresses
      // 0x1000 and 0x1100 both map to slot 0 and displace each other, which costs only a repeated
      // search. The mask needs UNRESOLVED_KEPT to be a power of two.
      const char *&unresolved = unresolved_[(uintptr_t(text) >> 3) & (UNRESOLVED_KEPT - 1)];
      if (unresolved == text)
        return;
      SQObjectPtr name(names_.get(text));
      if (fs_->findLocal(name, nullptr) >= 0 || fs_->findOuter(name, nullptr) >= 0)
        pure_ = false;
      // Also stored when the name did resolve, which does no harm: pure_ is then false and the
      // test at the top returns before the cache is read again.
      unresolved = text;
      return;
    }
    n->visitChildren(this);
  }

  FunctionState *fs_;
  InternedNames &names_;
  bool pure_ = true;
  static constexpr unsigned UNRESOLVED_KEPT = 32;
  const char *unresolved_[UNRESOLVED_KEPT] = {};
};

// Locals are tried before outers, so the nearer declaration fills info. Callers read info only
// after a true result. A search that reaches findOuter can register an outer in this function.
bool CodeGenVisitor::resolveDecl(Id *id, DeclInfo &info)
{
  SQObjectPtr n = name(id->name);
  return fs_->findLocal(n, &info) >= 0 || fs_->findOuter(n, &info) >= 0;
}

bool CodeGenVisitor::isConstantExpression(Expr *e)
{
  switch (e->op)
  {
    case TO_ID:
    {
      DeclInfo info;
      // Any declaration hides a constant of the same name, so the name is then not constant,
      // whatever its value.
      if (resolveDecl(static_cast<Id *>(e), info))
        return false;
      SQObjectPtr value;
      return findConstant(name(static_cast<Id *>(e)->name), value);
    }
    case TO_LITERAL: return true;
    case TO_NOT:
    case TO_BNOT:
    case TO_NEG:
    case TO_TYPEOF:
    case TO_INLINE_CONST:
    case TO_PAREN: return isConstantExpression(static_cast<UnExpr *>(e)->argument);
    // member reads stay with the access code: it folds the members of
    // immutable constants (enums) and reads other tables at run time
    case TO_GETFIELD:
    case TO_GETSLOT: return false;
    case TO_TERNARY:
    {
      auto *t = static_cast<TerExpr *>(e);
      // Both branches must be constant, even though the condition selects just one of them.
      return isConstantExpression(t->condition) && isConstantExpression(t->trueBranch) &&
             isConstantExpression(t->falseBranch);
    }
    default:
      // The operator test comes first because the casts to BinExpr are valid only after it.
      return is_binary_value_op(e->op) && isConstantExpression(static_cast<BinExpr *>(e)->left) &&
             isConstantExpression(static_cast<BinExpr *>(e)->right);
  }
}

void CodeGenVisitor::emitConstantValue(Expr *e)
{
  SQObjectPtr value;
  {
    ConstGenVisitor evaluator(ctx_, vm_, fs_, this);
    evaluator.evaluate(e);
    // The result is copied out because the evaluator ends with this inner block, before the load
    // is emitted.
    value = evaluator.result();
  }
  emitLoadConstant(-1, value);
}

// True means the value's code has been emitted; false means the caller must still dispatch e. The
// score is 0 when e is impure or was not scored, so a caller must not read 0 as proof of impurity
// unless it asked for purity.
bool CodeGenVisitor::emitFoldedOrMemo(Expr *e, bool wantPurity, SQInt32 &score)
{
  score = 0;
  // A literal or a name scores at most 1, never a memo; only a caller
  // asking for purity reads that score. The name's resolution, which
  // registers an outer value, is what visitId does next anyway, except for
  // the function's own name, which visitId loads as the callee without a
  // search (its scoring could register an outer of that name).
  if (!wantPurity && (e->op == TO_LITERAL || (e->op == TO_ID && !hoisted_function(e) &&
                                              !same_string(fs_->name, name(static_cast<Id *>(e)->name)))))
    return false;
  if (e->op != TO_ID && e->op != TO_LITERAL && isConstantExpression(e))
  {
    emitConstantValue(e);
    // A folded value is pure, and any score above 0 tells visitForValue so.
    score = 1;
    return true;
  }
  // A function scores at most 10, never a memo. Its purity walk over the
  // body matters to a declaration keeping the answer, and for the outers
  // its lookups register in an enclosing function; the main function has
  // none to register, so there the walk is skipped unless asked for.
  bool function = e->op == TO_FUNCTION || hoisted_function(e);
  // Within a memo nothing is scored, so its parts get no automatic memos of their own and the
  // whole expression is saved once.
  if (!staticMemo_ && (wantPurity || !function || fs_->parent))
  {
    // Set before scoring because staticScore rejects container literals unless they are going to
    // be frozen.
    scoreAutoFreeze_ = (fs_->langFeatures & LF_ALLOW_AUTO_FREEZE) != 0;
    failingNode_ = nullptr;
    score = staticScore(e);
    // The comparison is strict, so a function's score of 10 stays below a memo, while a pure call
    // with one literal argument scores 20 + 1 + 1 = 22 and gets one. An explicit static memo
    // scores 9999 but must not be wrapped in an automatic one.
    if (score > AUTO_MEMO_THRESHOLD && e->op != TO_STATIC_MEMO && !(fs_->langFeatures & LF_DISABLE_OPTIMIZER) &&
        repeatDepth_ > 0)
    {
      emitStaticMemo(e, true);
      return true;
    }
  }
  return false;
}

// Leaves the value on the target stack and returns whether it was found pure. That answer is
// dependable only with wantPurity, as the quick exits otherwise leave the score at 0.
bool CodeGenVisitor::visitForValue(Expr *e, bool wantPurity)
{
  SQInt32 score = 0;
  if (emitFoldedOrMemo(e, wantPurity, score))
    return true;
  dispatch(e);
  if ((fs_->langFeatures & LF_ALLOW_AUTO_FREEZE) && is_container_literal(e))
  {
    // The container's register is popped before the new target is pushed, so the source is already
    // fixed when the emit call's arguments are evaluated.
    SQInteger v = fs_->popTarget();
    fs_->emit(_OP_FREEZE, unsigned(fs_->pushTarget()), SQInt32(v));
  }
  return score > 0;
}

// Emits a placeholder, the expression, then the saving instruction. Both added instructions carry
// the memo index and a distance, and the placeholder gets its operands only after the expression's
// length is known.
void CodeGenVisitor::emitStaticMemo(Expr *e, bool automatic)
{
  // Nested static memos collapse into one, and a single explicit layer makes the result explicit.
  while (e->op == TO_STATIC_MEMO)
  {
    e = static_cast<UnExpr *>(e)->argument;
    automatic = false;
  }
  // The old value is restored at the end, not cleared, so a memo emitted inside another leaves the
  // outer one in force.
  bool saved = staticMemo_;
  staticMemo_ = true;
  SQInteger m = fs_->staticMemoCount++;
  if (m >= MAX_STATIC_MEMOS)
    ctx_->throwNodeError(e, "too many static memos in function");
  SQInt32 index = SQInt32(m) | (automatic ? AUTOMATIC_MEMO : 0);
  fs_->fusionEnabled = false;
  fs_->emit(SQInstruction{0, _OP_DATA_NOP, 0, 0, 0});
  // Assumes the last instruction is the placeholder just emitted, so it must stay a separate
  // instruction; fusion is switched off right before it for that reason.
  SQInteger placeholder = fs_->instructionCount() - 1;
  dispatch(e);
  if (fs_->targets.empty())
    ctx_->throwNodeError(e, "cannot evaluate unary-op");
  SQInteger v = fs_->popTarget();
  SQInteger t = fs_->pushTarget();
  // Distance from the placeholder to the saving instruction. With the placeholder at 10 and three
  // instructions for the expression, the count is 14 and the span 4, so the save lands at 14.
  SQInteger span = fs_->instructionCount() - placeholder;
  // The span is split into two bytes, and the save stores span + 1, which must fit as well. The
  // largest allowed span is therefore 0xfffe.
  if (span >= 0xffff)
    ctx_->throwNodeError(e, "static expression is too big");
  fs_->patchInstruction(placeholder, unsigned(t), index, unsigned(span >> 8), unsigned(span & 0xff));
  fs_->fusionEnabled = false;
  // Carries span + 1, the distance from the placeholder to the instruction after this one: 5 in a
  // case where the span is 4.
  fs_->emit(_OP_SAVE_STATIC_MEMO, unsigned(v), index, unsigned((span + 1) >> 8), unsigned((span + 1) & 0xff));
  fs_->fusionEnabled = false;
  staticMemo_ = saved;
}

void CodeGenVisitor::emitExplicitStaticMemo(UnExpr *e)
{
  // An explicit memo accepts container literals whatever the auto-freeze language option says.
  scoreAutoFreeze_ = true;
  failingNode_ = nullptr;
  // A negated literal scores 1 + 1 = 2 and is reported as too simple, while a sum of two literals
  // scores 3 and passes. Neither report branches around the emission below.
  SQInt32 score = staticScore(e->argument);
  const Node *at = failingNode_ ? failingNode_ : e;
  if (score == 0)
    ctx_->reportNodeDiagnostic(DI_NOT_A_CONST, at);
  else if (score <= 2)
    ctx_->reportNodeDiagnostic(DI_STATIC_TOO_SIMPLE, at);
  emitStaticMemo(e->argument, false);
}

// The last call wins. A caller that returns failScore replaces the node recorded deeper down, and
// one that returns a plain 0 keeps it, so the choice decides where the diagnostic points.
SQInt32 CodeGenVisitor::failScore(const Node *n)
{
  failingNode_ = n;
  return 0;
}

// Returns 0 if the expression cannot be kept as a memo, else a rough cost that grows with its
// parts. Sums must never turn a part's 0 into a positive score, so each part is tested before it
// is added.
SQInt32 CodeGenVisitor::staticScore(Expr *e)
{
  if (FunctionExpr *h = hoisted_function(e))
    return staticScore(h);
  switch (e->op)
  {
    case TO_ID:
    {
      auto *id = static_cast<Id *>(e);
      DeclInfo info;
      if (!resolveDecl(id, info))
      {
        SQObjectPtr value;
        return findConstant(name(id->name), value) ? 1 : failScore(e);
      }
      // Flags of 0x02 pass, 0x03 fails because the name can be assigned, and 0x20 alone fails
      // because a pure call does not make the value itself fixed.
      bool fixed = !(info.flags & (DECL_ASSIGNABLE | DECL_DESTRUCTURED)) &&
                   (info.flags & (DECL_PURE_VALUE | DECL_FREEZE_CALL));
      return fixed ? 1 : failScore(e);
    }
    case TO_STATIC_MEMO: return 9999;
    case TO_INLINE_CONST:
    case TO_LITERAL: return 1;
    case TO_ARRAY:
    {
      // Each evaluation would build a new container, so sharing one through a memo is accepted
      // only when freezing is in force.
      if (!scoreAutoFreeze_)
        return failScore(e);
      // An array of two literals scores 50 + 2 + 2 = 54. Even an empty one is above the automatic
      // threshold.
      SQInt32 score = 50;
      for (Expr *x : static_cast<ArrayExpr *>(e)->elements)
      {
        SQInt32 s = staticScore(x);
        if (s == 0)
          return 0;
        score += s + 1;
      }
      return score;
    }
    case TO_TABLE:
    case TO_CLASS:
    {
      if (!scoreAutoFreeze_)
        return failScore(e);
      auto *t = static_cast<TableExpr *>(e);
      SQInt32 score = 50;
      for (const TableMember &m : t->members)
      {
        SQInt32 k = staticScore(m.key);
        // The value is not scored after a failed key, so the failing node recorded for the key
        // survives.
        SQInt32 v = k ? staticScore(m.value) : 0;
        if (k == 0 || v == 0)
          return 0;
        score += k + v + 1;
      }
      return score;
    }
    case TO_FUNCTION:
    {
      GuaranteedPurityCheckVisitor check(fs_, names_);
      static_cast<FunctionExpr *>(e)->visitChildren(&check);
      return check.pure() ? 10 : failScore(e);
    }
    case TO_GETFIELD:
    {
      Expr *receiver = skip_parens(static_cast<GetFieldExpr *>(e)->receiver);
      SQInt32 r = staticScore(static_cast<GetFieldExpr *>(e)->receiver);
      if (r == 0)
        return failScore(receiver);
      // The inner field read has passed this same case, so its chain already starts at a constant.
      // For a constant A, A.b scores 3 and A.b.c scores 5.
      if (receiver->op == TO_GETFIELD)
        return r + 2;
      if (receiver->op == TO_ID)
      {
        SQObjectPtr n = name(static_cast<Id *>(receiver)->name), value;
        DeclInfo info;
        // A declared name fails here even if it scored 1 above; only an undeclared name that finds
        // a constant may start a field chain.
        bool constant = !resolveDecl(static_cast<Id *>(receiver), info) && findConstant(n, value);
        return constant ? r + 2 : failScore(receiver);
      }
      return failScore(receiver);
    }
    case TO_GETSLOT: return slotScore(static_cast<GetSlotExpr *>(e));
    case TO_CALL: return callScore(static_cast<CallExpr *>(e));
    case TO_TERNARY:
    {
      auto *t = static_cast<TerExpr *>(e);
      SQInt32 c = staticScore(t->condition);
      SQInt32 p = c ? staticScore(t->trueBranch) : 0;
      SQInt32 q = p ? staticScore(t->falseBranch) : 0;
      return c && p && q ? c + p + q + 1 : 0;
    }
    default:
      if (is_unary_value_op(e->op))
      {
        SQInt32 s = staticScore(static_cast<UnExpr *>(e)->argument);
        return s ? s + 1 : 0;
      }
      if (is_binary_value_op(e->op))
      {
        SQInt32 l = staticScore(static_cast<BinExpr *>(e)->left);
        SQInt32 r = l ? staticScore(static_cast<BinExpr *>(e)->right) : 0;
        return l && r ? l + r + 1 : 0;
      }
      return failScore(e);
  }
}

// A fixed receiver is not enough, as its contents must be known pure too. They are accepted from a
// container literal, a string literal or a constant whose members all pass isPureValue. Indexing a
// two-literal array by a literal scores 54 + 1 + 1 = 56.
SQInt32 CodeGenVisitor::slotScore(GetSlotExpr *e)
{
  Expr *x = e->receiver;
  SQInt32 r = staticScore(x);
  if (r == 0)
    return failScore(x);
  Expr *probe = skip_parens(x);
  DeclInfo info;
  // Follows one declaration to its initializer. If that is another name, it is not followed
  // further and must itself be a pure constant.
  if (probe->op == TO_ID && resolveDecl(static_cast<Id *>(probe), info) &&
      !(info.flags & (DECL_ASSIGNABLE | DECL_DESTRUCTURED)) &&
      (info.flags & (DECL_PURE_VALUE | DECL_FREEZE_CALL | DECL_PURE_CALL)) && info.initializer)
    probe = skipFreezeWrappers(const_cast<Expr *>(static_cast<const Expr *>(info.initializer)));
  if (!is_container_literal(probe))
  {
    bool pure = probe->op == TO_ID ? isPureConstantName(static_cast<Id *>(probe))
                                   : probe->op == TO_LITERAL && static_cast<LiteralExpr *>(probe)->kind == LK_STRING;
    if (!pure)
      return failScore(x);
  }
  SQInt32 k = staticScore(e->key);
  if (k == 0)
    return failScore(e->key);
  return r + k + 1;
}

bool CodeGenVisitor::isPureConstantName(Id *id)
{
  DeclInfo info;
  SQObjectPtr value;
  return !resolveDecl(id, info) && findConstant(name(id->name), value) && isPureValue(value, 0);
}

bool CodeGenVisitor::isPureValue(const SQObject &value, SQInteger depth)
{
  switch (value.tag)
  {
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_NULL:
    case OT_BOOL:
    case OT_STRING: return true;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return is_pure_callable(value);
    default: break;
  }
  // Placed after the scalar cases, so only containers are limited: depth 80 is still searched and
  // 81 is refused. This also ends the recursion on a container that holds itself.
  if (depth > MAX_PURE_VALUE_DEPTH)
    return false;
  if (value.tag == OT_ARRAY)
  {
    for (const SQObjectPtr &element : value.val.pArray->values)
      if (!isPureValue(element, depth + 1))
        return false;
    return true;
  }
  if (value.tag == OT_TABLE || value.tag == OT_CLASS)
  {
    SQObjectPtr key, member, position(SQInteger(0));
    SQInteger next;
    // Next returns the position to resume from, or -1 at the end, so position must be updated on
    // every pass.
    while ((next = value.tag == OT_TABLE ? value.val.pTable->Next(false, position, key, member)
                                         : value.val.pClass->Next(position, key, member)) != -1)
    {
      if (!isPureValue(key, depth + 1) || !isPureValue(member, depth + 1))
        return false;
      position = SQObjectPtr(next);
    }
    return true;
  }
  return false;
}

// Scores the call at 20 plus each argument's score and one, so two literal arguments give 24. The
// callee's own score is not added.
SQInt32 CodeGenVisitor::callScore(CallExpr *c)
{
  Expr *callee = skip_parens(c->callee);
  bool pure = callee->op == TO_ID ? isPureFunctionCall(static_cast<Id *>(callee))
              : callee->op == TO_GETFIELD && isPureTypeMethodCall(static_cast<GetFieldExpr *>(callee));
  if (!pure)
  {
    // a type-method callee may have recorded its receiver already
    if (callee->op != TO_GETFIELD || !failingNode_)
      failingNode_ = c;
    return 0;
  }
  SQInt32 score = 20;
  for (Expr *a : c->arguments)
  {
    SQInt32 s = staticScore(a);
    if (s == 0)
      return 0;
    score += s + 1;
  }
  return score;
}

// For a declared name only the initializer counts: it must be a function expression marked isPure,
// directly or through hoisting. A constant is consulted only when no declaration is found.
bool CodeGenVisitor::isPureFunctionCall(Id *callee)
{
  DeclInfo info;
  if (resolveDecl(callee, info))
  {
    auto *init = static_cast<const Expr *>(info.initializer);
    if (FunctionExpr *h = hoisted_function(init))
      init = h;
    return init && init->op == TO_FUNCTION && static_cast<const FunctionExpr *>(init)->isPure;
  }
  SQObjectPtr value;
  return findConstant(name(callee->name), value) && is_pure_callable(value);
}

SQInteger CodeGenVisitor::typeClassOf(const SQObject &value, bool constant) const
{
  switch (value.tag)
  {
    case OT_NULL: return SQ_TC_NULL;
    case OT_INTEGER: return SQ_TC_INTEGER;
    case OT_FLOAT: return SQ_TC_FLOAT;
    case OT_BOOL: return SQ_TC_BOOL;
    case OT_STRING: return SQ_TC_STRING;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return SQ_TC_FUNCTION;
    case OT_GENERATOR: return SQ_TC_GENERATOR;
    case OT_THREAD: return SQ_TC_THREAD;
    case OT_WEAKREF: return SQ_TC_WEAKREF;
    case OT_USERDATA: return SQ_TC_USERDATA;
    case OT_INSTANCE: return SQ_TC_INSTANCE;
    // a mutable container may change its kind of content, not its type,
    // but only a frozen one is known to stay what the constant says
    case OT_ARRAY: return !constant || sq_is_immutable(value) ? SQ_TC_ARRAY : -1;
    case OT_TABLE: return !constant || sq_is_immutable(value) ? SQ_TC_TABLE : -1;
    case OT_CLASS: return !constant || sq_is_immutable(value) ? SQ_TC_CLASS : -1;
    default: return -1;
  }
}

// Returns an index into the type classes, or -1 if the type is unknown. Names are followed from
// initializer to initializer, so a fixed name bound to another fixed name bound to an array yields
// the array type. The guard gives up after 64 steps.
SQInteger CodeGenVisitor::staticTypeOf(Expr *e)
{
  for (int guard = 0; guard < 64; guard++)
  {
    e = skip_parens(e);
    switch (e->op)
    {
      case TO_CLASS: return SQ_TC_CLASS;
      case TO_TABLE: return SQ_TC_TABLE;
      case TO_ARRAY: return SQ_TC_ARRAY;
      case TO_LITERAL:
        switch (static_cast<LiteralExpr *>(e)->kind)
        {
          case LK_STRING: return SQ_TC_STRING;
          case LK_INT: return SQ_TC_INTEGER;
          case LK_FLOAT: return SQ_TC_FLOAT;
          case LK_BOOL: return SQ_TC_BOOL;
          default: return SQ_TC_NULL;
        }
      case TO_ID:
      {
        DeclInfo info;
        if (!resolveDecl(static_cast<Id *>(e), info))
        {
          SQObjectPtr value;
          return findConstant(name(static_cast<Id *>(e)->name), value) ? typeClassOf(value, true) : -1;
        }
        // An initializer tells the type only while the name cannot be rebound and was not
        // destructured, where the initializer is the whole source and not the part bound to the
        // name.
        if ((info.flags & (DECL_ASSIGNABLE | DECL_DESTRUCTURED)) ||
            !(info.flags & (DECL_PURE_VALUE | DECL_FREEZE_CALL | DECL_PURE_CALL)) || !info.initializer)
          return -1;
        e = const_cast<Expr *>(static_cast<const Expr *>(info.initializer));
        e = skipFreezeWrappers(e);
        continue;
      }
      default: return -1;
    }
  }
  return -1;
}

// Peels parentheses, static memos and one-argument calls to freeze in any nesting, as none of them
// changes which container is underneath.
Expr *CodeGenVisitor::skipFreezeWrappers(Expr *e)
{
  for (;;)
  {
    if (e->op == TO_PAREN || e->op == TO_STATIC_MEMO)
      e = static_cast<UnExpr *>(e)->argument;
    else if (e->op == TO_CALL && static_cast<CallExpr *>(e)->arguments.size() == 1 &&
             skip_parens(static_cast<CallExpr *>(e)->callee)->op == TO_ID &&
             strcmp(static_cast<Id *>(skip_parens(static_cast<CallExpr *>(e)->callee))->name, "freeze") == 0)
      e = static_cast<CallExpr *>(e)->arguments[0];
    else
      return e;
  }
}

// Finds the method without running code: the receiver's static type selects a class, and the
// member stored there must be a pure callable. The receiver has to be pure as well, since it is
// part of the memo.
bool CodeGenVisitor::isPureTypeMethodCall(GetFieldExpr *callee)
{
  Expr *receiver = skip_parens(callee->receiver);
  if (staticScore(receiver) == 0)
  {
    failingNode_ = receiver;
    return false;
  }
  SQInteger t = staticTypeOf(receiver);
  // Must precede the lookup below, where t is an array index. No failing node is set here, so
  // callScore can record the whole call.
  if (t < 0)
    return false;
  const SQObjectPtr &typeClass = ss_->typeClasses[t];
  SQObjectPtr member;
  return typeClass.tag == OT_CLASS && typeClass.val.pClass->Get(name(callee->fieldName), member) &&
         is_pure_callable(member);
}

} // namespace SQCompilation
