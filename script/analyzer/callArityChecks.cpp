// Whether a call's argument count fits what the called function accepts,
// and whether an argument named like one of its parameters stands in
// another position. The function is a script function or class
// constructor of the file, a function value known from the bindings, or
// each function a conditional callee may hold.
#include "expressionChecks.h"
#include "nodeKinds.h"

#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/closure.h>
#include <nuvel/compiler/diagnostics.h>
#include <nuvel/funcProto.h>
#include <nuvel/string.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// What is known of a called function.
struct CalleeShape
{
  std::string name;
  SQInt32 n = 0;     // parameters, the vararg one included
  SQInt32 vararg = 0;
  SQInt32 defaults = 0;
  std::vector<std::string> parameterNames; // empty where unknown
  // Set when the shape comes from a bound value; source then holds the position to which the
  // second report points.
  bool knownValue = false;
  const ConstantValueRecord *source = nullptr;
};

// Drops underscores and lowers ASCII letters, so "max_count" and "maxCount" both become
// "maxcount".
std::string normalised(const char *name)
{
  std::string out;
  for (const char *c = name; *c; c++)
    if (*c != '_')
      out += (*c >= 'A' && *c <= 'Z') ? char(*c - 'A' + 'a') : *c;
  return out;
}

std::string string_of(const SQObjectPtr &o, const char *otherwise)
{
  return o.tag == OT_STRING ? std::string(o.val.pString->Chars(), size_t(o.val.pString->len)) : otherwise;
}

SQInt32 defaults_of(const FunctionExpr *f)
{
  SQInt32 d = 0;
  for (const ParamDecl *p : f->parameters)
    d += p->defaultValue() ? 1 : 0;
  return d;
}

// False means that nothing can be checked: the value is no function, or a native one whose
// parameter check is 0. The shape may be partly filled by then, so the caller must not use it.
bool shape_of_value(const ConstantValueRecord *known, CalleeShape &shape)
{
  const SQObject &value = known->value;
  shape.knownValue = true;
  shape.source = known;
  if (value.tag == OT_NATIVECLOSURE)
  {
    const SQNativeClosure *native = value.val.pNativeClosure;
    SQInteger c = native->nParamsCheck;
    if (c == 0)
      return false;
    shape.name = string_of(native->name, "unknown native");
    shape.vararg = c < 0 ? 1 : 0;
    // With a check of 3, the receiver and two arguments, count becomes 2 and exactly two arguments
    // fit. With -3 it becomes 3 - 1 + 1 = 3 including the vararg slot, which makes the minimum 3 -
    // 1 = 2.
    SQInteger count = c < 0 ? -c : c;
    // The count includes the receiver; a negative count is a minimum, so
    // the vararg slot is added for the minimum to come out right.
    count = count - 1 + shape.vararg;
    shape.n = count > INT32_MAX ? INT32_MAX : SQInt32(count);
    return true;
  }
  if (value.tag == OT_CLOSURE)
  {
    const SQFunctionProto *proto = value.val.pClosure->function;
    shape.name = string_of(proto->Name(), "unknown");
    // Parameter 0 is the receiver, which a call does not list among its arguments; it is left out
    // of the count here and of the names below.
    shape.n = proto->nParameters - 1;
    shape.defaults = proto->nDefaultParams;
    shape.vararg = proto->varParams ? 1 : 0;
    for (SQInt32 i = 1; i < proto->nParameters; i++)
      shape.parameterNames.push_back(string_of(proto->parameters[i], ""));
    return true;
  }
  return false;
}

} // namespace

// Resolves the callee to a function or class directly, and failing that through the slot recorded
// for its access path. Null means that no function was found. isClass can be true even then, for a
// class without a constructor.
FunctionRecord *findCalleeFunction(CheckerVisitor &v, Expr *callee, bool &isClass)
{
  isClass = false;
  Expr *value = resolvedValue(v, callee);
  if (!value)
    return nullptr;
  if (value->op == TO_FUNCTION)
    return v.functionRecordOf(static_cast<FunctionExpr *>(value));
  // The value of a name is followed to the class it holds: a class is
  // called through its constructor.
  if (value->op == TO_CLASS)
  {
    isClass = true;
    FunctionExpr *constructor = findConstructor(static_cast<ClassExpr *>(value));
    return constructor ? v.functionRecordOf(constructor) : nullptr;
  }
  std::string path;
  if (!access_path(value, path))
    return nullptr;
  ValueSlot *slot = v.lookupSlot(path.c_str());
  // Only a slot that holds an expression in one of these two states says what the name stands for;
  // any other gives no answer.
  if (!slot || (slot->state != VS_EXPRESSION && slot->state != VS_INITIALIZED) || !slot->expression)
    return nullptr;
  Expr *e = resolvedValue(v, slot->expression);
  if (e && e->op == TO_CLASS)
  {
    isClass = true;
    FunctionExpr *constructor = findConstructor(static_cast<ClassExpr *>(e));
    return constructor ? v.functionRecordOf(constructor) : nullptr;
  }
  if (e && e->op == TO_FUNCTION)
    return v.functionRecordOf(static_cast<FunctionExpr *>(e));
  return nullptr;
}

// Checks each function that the two branches may yield and reports each one that does not fit, so
// one call can get two reports. True means that the callee was such a conditional with at least
// one function, not that something was reported.
bool checkConditionalArity(CheckerVisitor &v, CallExpr *call)
{
  Expr *value = resolvedValue(v, call->callee);
  if (!value || value->op != TO_TERNARY)
    return false;
  auto *ternary = static_cast<TerExpr *>(value);
  std::vector<FunctionExpr *> functions;
  for (Expr *branch : {ternary->trueBranch, ternary->falseBranch})
  {
    Expr *f = resolvedValue(v, branch);
    if (f && f->op == TO_FUNCTION)
      functions.push_back(static_cast<FunctionExpr *>(f));
  }
  if (functions.empty())
    return false;
  std::string text;
  if (!access_path(call->callee, text))
    text = "callee";
  SQInt32 len = SQInt32(call->arguments.size());
  for (const FunctionExpr *g : functions)
  {
    SQInt32 p = SQInt32(g->parameters.size()), d = defaults_of(g), vararg = g->isVararg ? 1 : 0;
    // The parameters without the vararg one. For three parameters of which one has a default,
    // plain is 3 and 2..3 arguments fit; for two and a vararg, plain is 2 and the text reads "2 or
    // more".
    SQInt32 plain = std::max(std::max(p, 0) - vararg, 0);
    if (!(len < plain - d || (len > plain && !vararg)))
      continue;
    char expected[32];
    if (vararg)
      snprintf(expected, sizeof expected, "%d or more", int(plain - d));
    else if (d > 0)
      snprintf(expected, sizeof expected, "%d..%d", int(plain - d), int(plain));
    else
      snprintf(expected, sizeof expected, "%d", int(plain));
    v.reportAtNode(call, DI_CONDITIONAL_ARITY_MISMATCH, int(len), text.c_str(), expected);
  }
  return true;
}

// Takes the shape from a function of the file if there is one, otherwise from the value known for
// the callee's slot, and gives up silently when neither is found. The count is compared first and
// the argument names after it, so a call with a wrong count can also get position reports.
void checkCallArity(CheckerVisitor &v, CallExpr *call)
{
  if (v.muted)
    return;
  CalleeShape shape;
  bool isClass = false;
  if (FunctionRecord *record = findCalleeFunction(v, call->callee, isClass))
  {
    const FunctionExpr *f = record->function;
    if (!f)
      return;
    shape.name = f->name ? f->name : "";
    shape.vararg = f->isVararg ? 1 : 0;
    shape.defaults = defaults_of(f);
    // The names include the vararg parameter, as CalleeShape::n requires.
    shape.n = SQInt32(record->parameterNames.size());
    for (const char *name : record->parameterNames)
      shape.parameterNames.push_back(name);
  }
  else
  {
    ValueSlot *slot = v.findValueSlot(stripGrouping(call->callee));
    if (!slot || !slot->knownValue || !shape_of_value(slot->knownValue, shape))
      return;
  }
  SQInt32 n = std::max(shape.n, 0);
  SQUnsignedInteger32 len = call->arguments.size();
  SQInt32 max = shape.vararg ? INT32_MAX : n;
  // Never below zero, so that a record with fewer names than defaults
  // cannot make every call look short of arguments.
  SQInt32 min = std::max(std::max(n - shape.vararg, 0) - shape.defaults, 0);
  // Both limits are zero or more here, so the casts to unsigned keep their values. With n = 3 and
  // one default, 2 and 3 arguments pass while 1 and 4 are reported.
  if (len < SQUnsignedInteger32(min) || len > SQUnsignedInteger32(max))
  {
    v.reportAtNode(call, DI_PARAM_COUNT, shape.name.c_str(), int(min), int(max), int(len));
    // The second report leads to the function: to the recorded position of a bound value, or to
    // the node that the callee resolves to.
    if (shape.knownValue)
      v.reportAtPosition(shape.source->line, shape.source->column, shape.source->width, DI_SEE_OTHER, "the function");
    else
      v.reportAtNode(resolvedValue(v, call->callee), DI_SEE_OTHER, "the function");
  }
  if (n <= 0)
    return;
  // Bounded by the names as well, because a native function has a count but no names; the loop
  // then ends at once.
  for (SQInt32 i = 0; i < n && size_t(i) < shape.parameterNames.size(); i++)
  {
    const std::string &parameter = shape.parameterNames[size_t(i)];
    if (parameter.empty())
      continue;
    for (SQUnsignedInteger32 j = 0; j < len; j++)
    {
      Expr *argument = call->arguments[j];
      // A plain name or the last field of an access counts, so cfg.height is compared as "height".
      // Other arguments have no name and are passed over.
      const char *name = argument->op == TO_ID         ? as<Id>(argument)->name
                         : argument->op == TO_GETFIELD ? as<GetFieldExpr>(argument)->fieldName
                                                       : nullptr;
      if (!name || SQInt32(j) == i || (SQInt32(j) == n && parameter == "vargv"))
        continue;
      // For a function with the parameters width and height, the call f(height, width) gets two
      // reports, one for each argument.
      if (parameter == normalised(name))
        v.reportAtNode(argument, DI_PARAM_POS, parameter.c_str());
    }
  }
}

} // namespace SQCompilation
