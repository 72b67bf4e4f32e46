// Checks of one field access: a field missing from a value known at
// analysis time (a binding or a loaded module), `this` fields read in a
// static member, enum members read, and root-table reads for the
// cross-file report.
#include "expressionChecks.h"
#include "nodeKinds.h"

#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/globalNames.h>
#include <nuvel/compiler/diagnostics.h>
#include <nuvel/nuvel.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

enum class FieldRead
{
  Found,
  Missing,
  Dynamic, // not stored, but a delegate's _get may answer it
};

// The field read from a known value raw, along its delegate chain, then
// among its type's methods: a _get would run a module's script code in the
// middle of the analysis, so a delegate holding one only makes the field
// unknown. The stack is left as it was.
FieldRead read_field(SQVM *vm, const SQObject &value, const char *field, SQObjectPtr &out)
{
  constexpr int kMaxDelegates = 64; // a chain longer than this is not followed
  SQInteger top = sq_gettop(vm);
  SQObjectPtr key(vm, field, -1), getter(vm, "_get", -1), ignored;
  HSQOBJECT found;
  FieldRead result = FieldRead::Missing;
  SQObjectPtr holder(value);
  for (int depth = 0; depth <= kMaxDelegates; depth++)
  {
    if (sq_obj_get(vm, &holder, &key, &found, SQ_GET_RAW) == SQ_OK)
    {
      result = FieldRead::Found;
      break;
    }
    if (holder.tag != OT_TABLE && holder.tag != OT_USERDATA)
      break;
    SQTable *delegate = holder.val.pDelegable->delegate;
    if (!delegate)
      break;
    if (delegate->Get(getter, ignored))
    {
      result = FieldRead::Dynamic;
      break;
    }
    holder = SQObjectPtr(delegate);
  }
  if (result == FieldRead::Missing && sq_obj_get(vm, &value, &key, &found, SQ_GET_TYPE_METHODS_ONLY) == SQ_OK)
    result = FieldRead::Found;
  if (result == FieldRead::Found)
    out = found;
  sq_settop(vm, top);
  return result;
}

bool has_dynamic_content(SQVM *vm, const SQObject &value)
{
  if (value.tag != OT_TABLE)
    return false;
  SQObjectPtr key(vm, "__dynamic_content__", -1);
  SQObjectPtr ignored;
  return value.val.pTable->Get(key, ignored);
}

} // namespace

void checkMissingField(CheckerVisitor &v, GetFieldExpr *access)
{
  SQVM *vm = v.context.vm;
  if (v.muted || !vm)
    return;
  Expr *r = stripGrouping(access->receiver);
  ValueSlot *slot = r ? v.findValueSlot(r) : nullptr;
  const ConstantValueRecord *known = slot ? slot->knownValue : nullptr;
  if (!known || known->value.tag == OT_INSTANCE)
    return;
  SQObjectPtr field;
  FieldRead read = read_field(vm, known->value, access->fieldName, field);
  if (read == FieldRead::Dynamic)
    return;
  if (read == FieldRead::Found)
  {
    // The field's value is known in turn: a module's table of tables is
    // checked level by level.
    ValueSlot *fieldSlot = v.newSlot(v.newSymbol(SK_SYNTHETIC, nullptr));
    fieldSlot->state = VS_INITIALIZED;
    fieldSlot->expression = nullptr;
    fieldSlot->knownValue = v.makeConstantValue(field, access->lineStart, access->columnStart,
                                                CompileContext::nodeWidth(access));
    if (field.tag == OT_NULL)
      fieldSlot->flags |= VF_MAY_BE_NULL;
    v.learnExpressionSlot(access, fieldSlot);
    return;
  }
  if (access->isNullable || has_dynamic_content(vm, known->value))
    return;
  const char *typeName = GetTypeName(known->value);
  v.reportAtNode(access, DI_MISSING_FIELD, access->fieldName, typeName);
  char source[128];
  snprintf(source, sizeof source, "source of %s", typeName);
  v.reportAtPosition(known->line, known->column, known->width, DI_SEE_OTHER, source);
}

void checkUsedFromStatic(CheckerVisitor &v, GetFieldExpr *access)
{
  if (v.muted || access->receiver->op != TO_ID || strcmp(as<Id>(access->receiver)->name, "this") != 0)
    return;
  auto member = v.nodeStack.rbegin();
  while (member != v.nodeStack.rend() && !member->skip)
    ++member;
  if (member == v.nodeStack.rend() || !member->member || !(member->member->flags & TMF_STATIC))
    return;
  auto below = std::next(member);
  if (below == v.nodeStack.rend() || below->skip || below->node->op != TO_CLASS)
    return;
  for (const TableMember &m : as<ClassExpr>(below->node)->members)
  {
    const Expr *key = m.key;
    if (key->op == TO_LITERAL && as<LiteralExpr>(key)->kind == LK_STRING &&
        strcmp(as<LiteralExpr>(key)->value.s, access->fieldName) == 0)
    {
      if (m.flags & TMF_STATIC)
        return;
      break;
    }
  }
  v.reportAtNode(access, DI_USED_FROM_STATIC, access->fieldName, "static member");
}

void markEnumMemberUse(CheckerVisitor &v, GetFieldExpr *access)
{
  if (v.muted)
    return;
  std::string path;
  if (!access_path(access->receiver, path))
    return;
  ValueSlot *enumSlot = v.lookupSlot(path.c_str());
  if (!enumSlot || enumSlot->symbol->kind != SK_ENUM)
    return;
  path += '.';
  path += access->fieldName;
  if (ValueSlot *member = v.lookupSlot(path.c_str()))
    member->symbol->used = 1;
}

void recordRootTableRead(CheckerVisitor &v, GetFieldExpr *access)
{
  // A loop body's muted pass is followed by the reporting pass over the same
  // reads: recording both would name each read twice.
  if (v.muted || access->receiver->op != TO_ROOT_TABLE_ACCESS)
    return;
  for (auto it = v.nodeStack.rbegin(); it != v.nodeStack.rend(); ++it)
    if (!it->skip && it->node->op == TO_NEWSLOT)
    {
      if (skipParens(as<BinExpr>(it->node)->left) == access)
        return;
      break;
    }
  useGlobalName(v.context, access->fieldName, access);
}

} // namespace SQCompilation
