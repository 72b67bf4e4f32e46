// The destructuring declaration: a value that may be null is reported when
// some member has no default, and a value known from the bindings gives the
// members their values, or reports what it lacks or that its type does not
// fit the declaration's form.
#include "nodeKinds.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/compiler/diagnostics.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// The member named `name` of a known table, class or instance.
bool known_member(SQSharedState *ss, const SQObject &container, const char *name, SQObjectPtr &out)
{
  // Without a shared state no key string can be created, so the member counts as not found.
  if (!ss)
    return false;
  SQObjectPtr key(SQString::Create(ss, name));
  switch (container.tag)
  {
    case OT_TABLE: return container.val.pTable->Get(key, out);
    case OT_CLASS: return container.val.pClass->Get(key, out);
    case OT_INSTANCE:
    {
      SQInstance *instance = container.val.pInstance;
      SQInteger index = 0;
      // The class maps the name to an index, and the value is then read from the instance at that
      // index.
      return instance->cls && instance->cls->GetMember(key, index) && instance->GetMemberByIdx(index, out);
    }
    default: return false;
  }
}

} // namespace

// Used for a member the known container gives no value for: its default becomes the value, and a
// member without a default is reported.
void CheckerVisitor::applyMemberDefault(VarDecl *member)
{
  SQInt32 step = -1;
  Expr *value = resolveValue(member->initializer, step);
  if (!value)
  {
    reportAtNode(member, DI_MISSING_DESTRUCTURED_VALUE, member->name);
    return;
  }
  // The slot exists only once visitVarDecl has run for the member, so the base visit must come
  // first.
  auto it = declarationSlots.find(member);
  if (it == declarationSlots.end())
    return;
  it->second->state = VS_INITIALIZED;
  it->second->expression = value;
}

void CheckerVisitor::visitDestructuringDecl(DestructuringDecl *decl)
{
  // This check runs before the base visit enters the members, so a member named like the container
  // cannot hide it. One report covers the whole declaration, however many members lack a default.
  if (!muted && isPotentiallyNull(decl->initializer))
    for (VarDecl *member : decl->declarations)
      if (!member->initializer)
      {
        Expr *init = strip_wrappers(decl->initializer);
        reportAtNode(decl, DI_ACCESS_POTENTIALLY_NULLED,
                     init && init->op == TO_ID ? as<Id>(init)->name : "expression", "container");
        break;
      }
  Visitor::visitDestructuringDecl(decl);

  ValueSlot *known = findValueSlot(decl->initializer);
  // Without a known value the members keep the state visitVarDecl gave them.
  if (!known || (known->state != VS_EXPRESSION && known->state != VS_INITIALIZED) || !known->knownValue)
    return;
  const SQObject &value = known->knownValue->value;
  auto give = [&](VarDecl *member, const SQObject &element) {
    auto it = declarationSlots.find(member);
    if (it == declarationSlots.end())
      return;
    const SQObject &real = sq_real_value(element);
    it->second->state = VS_INITIALIZED;
    // The value is recorded at the member's own position, not where the container was written.
    it->second->knownValue =
      makeConstantValue(real, member->lineStart, member->columnStart, CompileContext::nodeWidth(member));
    if (real.tag == OT_NULL)
      it->second->flags |= VF_MAY_BE_NULL;
  };
  // The form has to match the value: an array under the table form, or a table under the array
  // form, ends in the type report at the bottom. Null is accepted under both forms.
  bool tableForm = decl->destructuringType == DT_TABLE;
  if (value.tag == OT_NULL)
  {
    for (VarDecl *member : decl->declarations)
      applyMemberDefault(member);
  }
  else if (value.tag == OT_ARRAY && !tableForm)
  {
    const SQArray *array = value.val.pArray;
    for (size_t i = 0; i < decl->declarations.size(); i++)
    {
      SQObjectPtr element;
      // Members take elements by position: with an array of 10 and 20 and three members, the first
      // two get 10 and 20 and the third falls back to its default.
      if (SQInteger(i) < array->Size() && array->Get(SQInteger(i), element))
        give(decl->declarations[i], element);
      else
        applyMemberDefault(decl->declarations[i]);
    }
  }
  else if ((value.tag == OT_TABLE || value.tag == OT_CLASS || value.tag == OT_INSTANCE) && tableForm)
  {
    for (VarDecl *member : decl->declarations)
    {
      SQObjectPtr element;
      // Here members are matched by name, so their order does not matter.
      if (known_member(context.sharedState, value, member->name, element))
        give(member, element);
      else
        applyMemberDefault(member);
    }
  }
  else if (!muted)
    reportAtNode(decl, DI_DESTRUCTURED_TYPE, GetTypeName(value));
}

} // namespace SQCompilation
