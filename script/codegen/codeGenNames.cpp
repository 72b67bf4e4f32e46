// Names: identifiers, constants and their loads, declaration conflicts,
// variables, parameters' default values, destructuring, const and enum.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/constGen.h>
#include <nuvel/compiler/parser.h>

#include <nuvel/class.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <cstring>

namespace SQCompilation
{

namespace
{
// Bit 0x400 of the language-feature word: global constants may not
// redefine constants of the VM either.
constexpr SQUnsignedInteger LF_STRICT_CONSTANTS = 0x400;

// Matches by spelling alone: freeze(x) and (freeze)(x) pass, while obj.freeze(x) and freeze(a, b)
// do not. What the name is bound to is not looked at here.
bool is_freeze_call(Expr *e)
{
  e = skip_parens(e);
  if (!e || e->op != TO_CALL)
    return false;
  CallExpr *c = static_cast<CallExpr *>(e);
  Expr *callee = skip_parens(c->callee);
  return callee->op == TO_ID && strcmp(static_cast<Id *>(callee)->name, "freeze") == 0 && c->arguments.size() == 1;
}
} // namespace

// Constants

bool CodeGenVisitor::findScopedConstant(const SQObject &key, SQObjectPtr &out)
{
  // Walks from the innermost scope outwards, so the nearest definition wins. The test runs before
  // the decrement, which keeps the unsigned index valid: three entries give 2, 1, 0, and an empty
  // list gives no pass.
  for (SQUnsignedInteger32 i = scopedConstants_.size(); i-- > 0;)
  {
    const SQObjectPtr &entry = scopedConstants_[i];
    // An entry stays a non-table until constantDestination creates its table for the first
    // constant of that scope.
    if (entry.tag != OT_TABLE || !entry.val.pTable->Get(key, out))
      continue;
    // Immutability of the holding table is passed on to the value handed out, so a caller can't
    // change what the table protects.
    if (sq_is_immutable(entry))
      mark_immutable(out);
    return true;
  }
  return false;
}

bool CodeGenVisitor::findVMConstant(const SQObject &key, SQObjectPtr &out)
{
  return ss_->consts.tag == OT_TABLE && ss_->consts.val.pTable->Get(key, out);
}

bool CodeGenVisitor::findConstant(const SQObject &key, SQObjectPtr &out)
{
  // Scoped constants come first and so shadow a VM constant of the same name; out holds the first
  // hit.
  return findScopedConstant(key, out) || findVMConstant(key, out);
}

bool CodeGenVisitor::isConstantName(const SQObject &key)
{
  // Variables hide constants, in the same order visitId resolves them, so a name held by a local
  // or an outer is not a constant here.
  if (fs_->findLocal(key, nullptr) >= 0 || fs_->findOuter(key, nullptr) >= 0)
    return false;
  SQObjectPtr value;
  return findConstant(key, value);
}

// Builds a table used as a set: the stored value is true in every slot and the lookup asks just
// for presence, so a name shared by several classes needs no special care.
SQObjectPtr CodeGenVisitor::collectTypeMethodNames() const
{
  // a name is kept when its class's Get answers it, as the search did
  SQObjectPtr names(SQTable::Create(ss_, 0));
  for (const SQObjectPtr &cls : ss_->typeClasses)
  {
    if (cls.tag != OT_CLASS)
      continue;
    SQObjectPtr key, member, position(SQInteger(0));
    // The position Next returns is fed back into the next call, and -1 ends the walk.
    for (SQInteger next; (next = cls.val.pClass->Next(position, key, member)) != -1; position = SQObjectPtr(next))
      if (cls.val.pClass->Get(key, member))
        names.val.pTable->NewSlot(key, SQObjectPtr(true));
  }
  return names;
}

// Answers whether a field name could mean a built-in type method. hasConstantKey uses it to keep
// such names off the literal-key path; with the forbidding feature set there are none, so the
// answer is no without a lookup.
bool CodeGenVisitor::isTypeMethodName(const char *text) const
{
  if (fs_->langFeatures & LF_FORBID_IMPLICIT_TYPE_METHODS)
    return false;
  // with texts that are strings there is no entry to keep the answer in
  if (names_.textsAreStrings())
    return typeMethodNamesHave(names_.get(text));
  InternedNames::Entry &entry = names_.entry(text);
  // every distinct field name of a file asks once
  if (entry.typeMethod() < 0)
    entry.setTypeMethod(typeMethodNamesHave(entry.string()));
  return entry.typeMethod() != 0;
}

bool CodeGenVisitor::typeMethodNamesHave(SQString *name) const
{
  // one set of the names that some type class answers, not a search of
  // every class
  if (typeMethodNames_.tag != OT_TABLE)
    typeMethodNames_ = collectTypeMethodNames();
  SQObjectPtr found;
  return typeMethodNames_.val.pTable->Get(SQObjectPtr(name), found);
}

void CodeGenVisitor::emitLoadInteger(SQInteger value, SQInteger t)
{
  // A negative t asks for a new target register; otherwise the caller owns t and the target stack
  // is left alone.
  if (t < 0)
    t = fs_->pushTarget();
  // Integers that fit the signed 32-bit operand are stored in the instruction itself. The range is
  // symmetric, so 2147483647 is inline, while 2147483648 and -2147483648 go through the literal
  // list.
  if (value >= -2147483647 && value <= 2147483647)
    fs_->emit(_OP_LOADINT, unsigned(t), SQInt32(value));
  else
    fs_->emit(_OP_LOAD, unsigned(t), SQInt32(fs_->intLiteral(value)));
}

void CodeGenVisitor::emitLoadFloat(SQInteger t, SQFloat value)
{
  if (t < 0)
    t = fs_->pushTarget();
  SQInt32 bits;
  // The operand carries the raw bits, not a converted number: 1.0 travels as 0x3F800000. This
  // depends on SQFloat being 32 bits wide.
  memcpy(&bits, &value, sizeof bits);
  fs_->emit(_OP_LOADFLOAT, unsigned(t), bits);
}

void CodeGenVisitor::emitLoadConstant(SQInteger t, const SQObject &value)
{
  // The register is settled before the switch, so the integer and float helpers get a non-negative
  // t and don't push a second target.
  if (t < 0)
    t = fs_->pushTarget();
  switch (value.tag)
  {
    case OT_NULL: fs_->emit(_OP_LOADNULLS, unsigned(t), 1); break;
    case OT_BOOL: fs_->emit(_OP_LOADBOOL, unsigned(t), value.val.nInteger ? 1 : 0); break;
    case OT_INTEGER: emitLoadInteger(value.val.nInteger, t); break;
    case OT_FLOAT: emitLoadFloat(t, value.val.fFloat); break;
    default:
      fs_->emit(_OP_LOAD, unsigned(t), SQInt32(fs_->findOrAddLiteral(value, SQ_NO_LITERAL_LIMIT)));
      break;
  }
}

// Identifiers

SQInteger CodeGenVisitor::outerIndexOf(Id *id)
{
  SQObjectPtr n = name(id->name);
  // The function's own name and its locals hide an outer variable in visitId as well, so both
  // report -1 here rather than an outer that the identifier would not reach.
  if (same_string(fs_->name, n) || fs_->findLocal(n, nullptr) >= 0)
    return -1;
  return fs_->findOuter(n, nullptr);
}

// Resolves a name in a fixed order: own function name, local, outer, constant. The first match
// decides, and a name found nowhere is a compile error.
void CodeGenVisitor::visitId(Id *e)
{
  addExpressionLine(e);
  SQObjectPtr n = name(e->name);
  SQInteger slot = fs_->findLocal(n, nullptr);
  if (same_string(fs_->name, n))
  {
    if (slot >= 0)
      ctx_->throwNodeError(e, "variable name '%s' conflicts with function name", e->name);
    fs_->emit(_OP_LOADCALLEE, unsigned(fs_->pushTarget()));
    return;
  }
  if (slot >= 0)
  {
    // No copy is made: the local's own slot becomes the target. Code that consumes a target must
    // therefore not use it as scratch space without checking for a named local, as
    // visitSwitchStatement does.
    fs_->pushTarget(slot);
    return;
  }
  SQInteger outer = fs_->findOuter(n, nullptr);
  if (outer >= 0)
  {
    // In reference mode an outer pushes no target at all, unlike a local. The store code takes the
    // outer's index from classifyStoreTarget and must not pop a register for it.
    if (!referenceMode_)
      fs_->emit(_OP_GETOUTER, unsigned(fs_->pushTarget()), SQInt32(outer));
    return;
  }
  SQObjectPtr value;
  if (findConstant(n, value))
  {
    emitLoadConstant(-1, value);
    return;
  }
  ctx_->throwNodeError(e, "Unknown variable [%s]", e->name);
}

// Declarations

void CodeGenVisitor::checkDeclarationConflict(const Node *node, const SQObject &key, const char *kind,
                                              bool scopedConstantsOnly)
{
  // The key must hold a string, because its characters are read before any test is made.
  const char *text = key.val.pString->Chars();
  if (fs_->findLocal(key, nullptr) >= 0)
    ctx_->throwNodeError(node, "%s name '%s' conflicts with existing local variable", kind, text);
  if (same_string(fs_->name, key))
    ctx_->throwNodeError(node, "%s name '%s' conflicts with function name", kind, text);
  SQObjectPtr value;
  if (scopedConstantsOnly ? findScopedConstant(key, value) : findConstant(key, value))
    ctx_->throwNodeError(node, "%s name '%s' conflicts with existing constant/enum/import", kind, text);
}

// The result is passed on as scopedConstantsOnly: without the strict feature a global constant or
// enum may reuse a name already in the VM table, while scoped constants still conflict.
bool CodeGenVisitor::globalDeclFlag(bool isGlobal) const
{
  return isGlobal && !(fs_->langFeatures & LF_STRICT_CONSTANTS);
}

SQTable *CodeGenVisitor::constantDestination(bool isGlobal)
{
  if (isGlobal)
    return ss_->consts.val.pTable;
  // A scope's table is created at its first constant. The pointer returned is a plain one, so
  // callers keep their own reference while they go on using it.
  SQObjectPtr &entry = scopedConstants_.top();
  if (entry.tag != OT_TABLE)
    entry = SQObjectPtr(SQTable::Create(ss_, 0));
  return entry.val.pTable;
}

void CodeGenVisitor::checkLocalSlot(VarDecl *d)
{
  // Refuses once the count has reached the limit: if the limit were 256, a count of 255 would
  // still leave slot 255, and 256 would be an error.
  if (fs_->slotCount() > SQ_MAX_FUNC_STACK_SLOTS - 1)
    ctx_->throwNodeError(d,
                         "too many function stack slots: cannot allocate local '%s' at slot %d; bytecode supports "
                         "at most %d slots per function",
                         d->name, int(fs_->slotCount()), int(SQ_MAX_FUNC_STACK_SLOTS));
}

// Computes the value into the register that becomes the variable's slot and declares the name
// last, so an initializer can't see the variable it is initializing. The slot is also left in
// lastDeclaredSlot_ for visitDestructuringDecl.
void CodeGenVisitor::visitVarDecl(VarDecl *d)
{
  addStatementLine(d);
  // checked before the value is computed too, so that the message names
  // the variable rather than the value's temporary slot
  checkLocalSlot(d);
  Expr *init = d->initializer;
  const char *kind = init && init->op == TO_TABLE      ? "Named binding"
                     : init && init->op == TO_CLASS    ? "Class"
                     : init && (init->op == TO_FUNCTION || hoisted_function(init)) ? "Function"
                     : d->isAssignable                 ? "Local variable"
                                                       : "Named binding";
  SQObjectPtr n = name(d->name);
  // A `let` destructured from a table takes that table's field: it may
  // bear the name of a global constant the host registered (a module that
  // also exports its constants), and shadows it from here on. Scoped
  // constants, enums and imports still conflict.
  checkDeclarationConflict(d, n, kind, d->isDestructured && !d->isAssignable);
  // Inside a loop repeatDepth_ is above zero, so a declaration there is not marked top level.
  unsigned char flags = (d->isAssignable ? DECL_ASSIGNABLE : 0) | (d->isDestructured ? DECL_DESTRUCTURED : 0) |
                        (repeatDepth_ == 0 ? DECL_TOP_LEVEL : 0);
  SQInt32 mask = SQInt32(d->typeMask);
  if (init)
  {
    // This call emits the value as well as reporting purity, so it must stay the first condition.
    // The later tests look at the syntax tree and add at most one weaker flag.
    if (visitForValue(init, true))
      flags |= DECL_PURE_VALUE;
    else if (is_freeze_call(init))
      flags |= DECL_FREEZE_CALL;
    else if (Expr *call = skip_parens(init); call->op == TO_CALL)
    {
      Expr *callee = skip_parens(static_cast<CallExpr *>(call)->callee);
      if (callee->op == TO_ID && isPureFunctionCall(static_cast<Id *>(callee)))
        flags |= DECL_PURE_CALL;
    }
    // A temporary is popped and pushed back in the same register, so nothing is emitted. With let
    // b = a, where a lives in slot 2 and the next free slot is 5, v is 2, t is 5, and the move
    // gives b its own copy.
    SQInteger v = fs_->popTarget();
    SQInteger t = fs_->pushTarget();
    if (t != v)
      fs_->emit(_OP_MOVE, unsigned(t), SQInt32(v));
    emitTypeCheck(d, init, t, mask);
  }
  else
  {
    fs_->emit(_OP_LOADNULLS, unsigned(fs_->pushTarget()), 1);
    // A variable without initializer starts as null, so its mask must admit null through bit 1.
    // Destructured variables are exempt, since their value arrives later.
    if (!(mask & 1) && !d->isDestructured)
      ctx_->throwNodeError(d, "Assigned null type differs from the declared type");
  }
  lastDeclaredSlot_ = fs_->popTarget();
  checkLocalSlot(d);
  fs_->declareLocal(n, DeclInfo{flags, mask, init});
}

void CodeGenVisitor::visitParamDecl(ParamDecl *d)
{
  // only the static check: parameter masks travel in the prototype
  if (d->defaultValue())
  {
    // The default value's register stays on the target stack; nothing here pops it.
    visitForValue(d->defaultValue());
    checkAssignmentType(d, d->defaultValue(), SQInt32(d->typeMask));
  }
}

void CodeGenVisitor::visitDeclGroup(DeclGroup *d)
{
  addStatementLine(d);
  for (VarDecl *v : d->declarations)
    dispatch(v);
}

// Declares all variables first, filled with their default or null, then evaluates the source and
// overwrites each slot from it. Defaults are thus computed before the source, whether or not they
// end up being used.
void CodeGenVisitor::visitDestructuringDecl(DestructuringDecl *d)
{
  addStatementLine(d);
  ArenaVector<SQInteger> slots(arena_);
  for (VarDecl *v : d->declarations)
  {
    dispatch(v);
    slots.push_back(lastDeclaredSlot_);
    lastDeclaredSlot_ = -1;
  }
  visitForValue(d->initializer);
  SQInteger source = fs_->topTarget();
  // Holds one more register above the source during the loads; the two pops at the end release
  // this one and the source.
  fs_->pushTarget();
  for (SQUnsignedInteger32 i = 0; i < d->declarations.size(); i++)
  {
    VarDecl *v = d->declarations[i];
    // Array patterns use the position as key, 0 for the first variable and 1 for the next; other
    // patterns use the variable's own name.
    SQInteger key = d->destructuringType == DT_ARRAY ? fs_->intLiteral(SQInteger(i)) : stringLiteral(v->name);
    SQInteger slot = slots[i];
    // The flags are given just for variables with a default, so that a missing field leaves the
    // default already in the slot.
    fs_->emit(_OP_GETK, unsigned(slot), SQInt32(key), unsigned(source),
              v->initializer ? SQ_LOOKUP_MISSING_NULL | SQ_LOOKUP_MISSING_KEEP : 0);
    if (slot < 256 && v->typeMask != ~0u)
      fs_->emit(_OP_CHECK_TYPE, unsigned(slot), SQInt32(v->typeMask));
  }
  fs_->popTarget();
  fs_->popTarget();
}

void CodeGenVisitor::visitConstDecl(ConstDecl *d)
{
  addStatementLine(d);
  SQObjectPtr n = name(d->name);
  checkDeclarationConflict(d, n, "Constant", globalDeclFlag(d->isGlobal));
  SQTable *dest = constantDestination(d->isGlobal);
  // Keeps the table referenced while the evaluator runs, because dest is a plain pointer.
  SQObjectPtr holdDest(dest);
  ConstGenVisitor evaluator(ctx_, vm_, fs_, this);
  evaluator.evaluate(d->value);
  // The name is entered after its value has been computed, so a constant can't refer to itself.
  dest->NewSlot(n, evaluator.result());
}

void CodeGenVisitor::visitEnumDecl(EnumDecl *d)
{
  addStatementLine(d);
  SQObjectPtr table(SQTable::Create(ss_, 0));
  // The mark does not hinder the loop below, which adds the members directly on the SQTable.
  mark_immutable(table);
  SQObjectPtr n = name(d->name);
  checkDeclarationConflict(d, n, "Enum", globalDeclFlag(d->isGlobal));
  for (const EnumConst &c : d->constants)
  {
    SQObjectPtr value;
    // A member whose value is absent or not a literal keeps the null that value starts with.
    if (c.value && c.value->op == TO_LITERAL)
    {
      LiteralExpr *lit = static_cast<LiteralExpr *>(c.value);
      switch (lit->kind)
      {
        case LK_STRING: value = literalText(lit); break;
        case LK_INT: value = SQObjectPtr(lit->value.i); break;
        case LK_FLOAT: value = SQObjectPtr(lit->value.f); break;
        case LK_BOOL: value = SQObjectPtr(lit->value.b); break;
        default: break;
      }
    }
    table.val.pTable->NewSlot(name(c.name), value);
  }
  SQTable *dest = constantDestination(d->isGlobal);
  SQObjectPtr holdDest(dest);
  dest->NewSlot(n, table);
}

} // namespace SQCompilation
