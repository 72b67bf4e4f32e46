// What the checker can say about an expression's value: the slot that
// describes it and the expression that last flowed into it.
#include "nodeKinds.h"

#include <nuvel/analyzer/checkerVisitor.h>

#include <string>
#include <unordered_set>

namespace SQCompilation
{

using namespace analyzer_detail;

bool analyzer_detail::access_path(const Expr *e, std::string &out)
{
  // The receivers are collected first, so a long chain costs no recursion.
  std::vector<const char *> fields;
  while (e && e->op == TO_GETFIELD)
  {
    fields.push_back(as<GetFieldExpr>(e)->fieldName);
    e = as<GetFieldExpr>(e)->receiver;
  }
  if (!e)
    return false;
  if (e->op == TO_ID)
    out = as<Id>(e)->name;
  else if (e->op == TO_BASE)
    out = "base";
  else if (e->op == TO_ROOT_TABLE_ACCESS)
    out = "::";
  else
    return false;
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
  {
    out += '.';
    out += *it;
  }
  return true;
}

ValueSlot *CheckerVisitor::findValueSlot(Expr *expression) const
{
  Expr *e = strip_wrappers(expression);
  if (!e)
    return nullptr;
  auto declared = declarationSlots.find(e);
  if (declared != declarationSlots.end())
    return declared->second;
  std::string path;
  if (!access_path(e, path))
    return nullptr;
  return lookupSlot(path.c_str());
}

// A chain of known values is as long as the file's chain of assignments, so
// it is followed in a loop; the visited set stops cycles such as a = b; b = a.
Expr *CheckerVisitor::resolveValue(Expr *expression, SQInt32 &step) const
{
  std::unordered_set<const Expr *> visited;
  Expr *e = expression;
  for (;;)
  {
    if (!e)
      return nullptr;
    if (!visited.insert(e).second)
      return e;
    e = strip_wrappers(e);
    ValueSlot *slot = findValueSlot(e);
    if (!slot)
      return e;
    step = slot->assignedAtStep;
    if ((slot->state != VS_EXPRESSION && slot->state != VS_INITIALIZED) || slot->knownValue || !slot->expression)
      return e;
    if (slot->aliasOf && slot->expression->op == TO_ID && slot->aliasOf->assignedAtStep != slot->aliasStep)
      return e;
    e = slot->expression;
  }
}

} // namespace SQCompilation
