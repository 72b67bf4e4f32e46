// Array, table and class literals: the new object, its members with the
// duplicate-key check, and documentation texts.
#include <nuvel/compiler/codeGen.h>

#include <nuvel/sharedState.h>
#include <nuvel/table.h>


namespace SQCompilation
{

namespace
{
// Line records of literal elements and members stop after this many.
constexpr SQUnsignedInteger32 MAX_ELEMENT_LINES = 100;

// The text of an identifier or string-literal key, null for other literals.
const char *key_name(const Expr *key)
{
  if (key->op == TO_ID)
    return static_cast<const Id *>(key)->name;
  const LiteralExpr *lit = static_cast<const LiteralExpr *>(key);
  return lit->kind == LK_STRING ? lit->value.s : nullptr;
}

// A key written as a bare name (`a = 1`, `function a()`, `constructor`) is
// kept by the parser as a string literal; the member flags tell it from a
// quoted or bracketed literal. Named keys and literal keys never match, so
// `{a = 1, "a": 2}` is one table with both written.
bool is_named_key(const TableMember &m)
{
  if (m.key->op == TO_ID)
    return true;
  return static_cast<const LiteralExpr *>(m.key)->kind == LK_STRING &&
         !(m.flags & (TMF_DYNAMIC_KEY | TMF_JSON_KEY));
}

uint64_t key_hash(unsigned what, uint64_t value)
{
  return ((what * 0x9E3779B97F4A7C15ull) ^ value) * 0xD6E8FEB86659FD93ull;
}
} // namespace

// Two keys are the same when both are named or both literal and their
// texts are equal (one interned string), or, for literals of other kinds,
// when kind and value are.
CodeGenVisitor::MemberKey CodeGenVisitor::memberKey(const TableMember &m)
{
  if (m.key->op == TO_ID)
    return MemberKey{1u, uint64_t(uintptr_t(names_.get(static_cast<const Id *>(m.key)->name)))};
  const LiteralExpr *lit = static_cast<const LiteralExpr *>(m.key);
  if (lit->kind == LK_STRING)
    return MemberKey{is_named_key(m) ? 1u : 2u, uint64_t(uintptr_t(literalText(lit).val.pString))};
  return MemberKey{3u + unsigned(lit->kind), uint64_t(lit->value.raw)};
}

void CodeGenVisitor::emitObjectDoc(SQInteger t, const char *text)
{
  if (!text)
    return;
  ss_->nextUniqueId += 2;
  SQInt32 id = ss_->nextUniqueId;
  registerDocString(SQObjectPtr(reinterpret_cast<SQUserPointer>(intptr_t(id))), text);
  fs_->emit(_OP_PATCH_DOCOBJ, unsigned(t), id);
}

void CodeGenVisitor::visitArrayExpr(ArrayExpr *e)
{
  addExpressionLine(e);
  SQInteger t = fs_->pushTarget();
  fs_->emit(_OP_NEWOBJ, unsigned(t), SQInt32(e->elements.size()), 0, SQ_NEWOBJ_ARRAY);
  for (SQUnsignedInteger32 i = 0; i < e->elements.size(); i++)
  {
    Expr *element = e->elements[i];
    if (i < MAX_ELEMENT_LINES && element->lineStart > 0)
      fs_->addLineInfo(element->lineStart, false, false);
    visitForValue(element);
    SQInteger v = fs_->popTarget();
    fs_->emit(_OP_APPENDARRAY, unsigned(t), SQInt32(v), SQ_APPEND_REGISTER, 0);
  }
}

void CodeGenVisitor::visitTableExpr(TableExpr *e)
{
  addStatementLine(e);
  SQInteger t = fs_->pushTarget();
  fs_->emit(_OP_NEWOBJ, unsigned(t), SQInt32(e->members.size()), 0, SQ_NEWOBJ_TABLE);
  emitObjectDoc(t, e->docstring);
  emitMembers(e, false);
}

void CodeGenVisitor::visitClassExpr(ClassExpr *e)
{
  addStatementLine(e);
  SQInteger base = -1;
  if (e->base)
  {
    dispatch(e->base);
    base = fs_->popTarget();
  }
  SQInteger t = fs_->pushTarget();
  fs_->emit(_OP_NEWOBJ, unsigned(t), SQInt32(base), 0, SQ_NEWOBJ_CLASS);
  emitObjectDoc(t, e->docstring);
  emitMembers(e, true);
}

CodeGenVisitor::MemberKeySet::MemberKeySet(SQUnsignedInteger32 members)
{
  // open addressing over a power of two of at least twice the members
  SQUnsignedInteger32 size = 16;
  while (size < 2 * members)
    size *= 2;
  if (size > 16)
    big.resize(size);
  slots = size > 16 ? big.data() : small;
  mask = size - 1;
}

void CodeGenVisitor::checkDuplicateKey(const TableMember &m, MemberKeySet &seen)
{
  if (m.key->op != TO_LITERAL && m.key->op != TO_ID)
    return;
  const MemberKey k = memberKey(m);
  const SQUnsignedInteger32 mask = seen.mask;
  for (SQUnsignedInteger32 at = SQUnsignedInteger32(key_hash(k.what, k.value) >> 32) & mask;; at = (at + 1) & mask)
  {
    MemberKey &slot = seen.slots[at];
    if (slot.what == 0)
    {
      slot = k;
      return;
    }
    if (slot.what == k.what && slot.value == k.value)
      break;
  }
  if (const char *text = key_name(m.key))
    ctx_->throwNodeError(m.key, "duplicate key '%s'", text);
  ctx_->throwNodeError(m.key, "duplicate key '%llu'",
                       (unsigned long long)static_cast<const LiteralExpr *>(m.key)->value.raw);
}

void CodeGenVisitor::emitMembers(TableExpr *e, bool isClass)
{
  MemberKeySet seen(e->members.size());
  for (SQUnsignedInteger32 i = 0; i < e->members.size(); i++)
  {
    const TableMember &m = e->members[i];
    if (i < MAX_ELEMENT_LINES && m.key->lineStart > 0)
      fs_->addLineInfo(m.key->lineStart, false, false);
    checkDuplicateKey(m, seen);
    bool literalKey = !isClass && m.key->op == TO_LITERAL;
    SQInteger keyLiteral = -1;
    if (literalKey)
    {
      const LiteralExpr *lit = static_cast<const LiteralExpr *>(m.key);
      SQObjectPtr key;
      switch (lit->kind)
      {
        case LK_STRING: key = literalText(lit); break;
        case LK_INT: key = SQObjectPtr(lit->value.i); break;
        case LK_FLOAT: key = SQObjectPtr(lit->value.f); break;
        case LK_BOOL: key = SQObjectPtr(lit->value.b); break;
        default: break;
      }
      keyLiteral = fs_->findOrAddLiteral(key, SQ_NO_LITERAL_LIMIT);
    }
    else
      visitForValue(m.key);
    visitForValue(m.value);
    SQInteger v = fs_->popTarget();
    if (isClass)
    {
      SQInteger k = fs_->popTarget();
      fs_->emit(_OP_NEWSLOTA, (m.flags & TMF_STATIC) ? 2 : 0, SQInt32(fs_->topTarget()), unsigned(k), unsigned(v));
    }
    else if (literalKey)
      fs_->emit(_OP_NEWSLOTK, SQ_NO_TARGET, SQInt32(keyLiteral), unsigned(fs_->topTarget()), unsigned(v));
    else
    {
      SQInteger k = fs_->popTarget();
      fs_->emit(_OP_NEWSLOT, SQ_NO_TARGET, SQInt32(k), unsigned(fs_->topTarget()), unsigned(v));
    }
  }
}

} // namespace SQCompilation
