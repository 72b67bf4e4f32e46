// Checks of one call: library calls with a better form, repeated module
// requires, watched persistent ids, forbidden and restricted functions,
// format and substitution strings, equal arguments of min/max/clamp,
// callbacks whose results do not fit, and calls that modify an object they
// probably should not.
#include "expressionChecks.h"
#include "nodeKinds.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/exitKinds.h>
#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/compiler/diagnostics.h>
#include <nuvel/nuvel.h>
#include <nuvel/sqanalyzer.h>

#include <cstring>
#include <string>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

const LiteralExpr *string_literal(const Expr *e)
{
  return e && e->op == TO_LITERAL && as<LiteralExpr>(e)->kind == LK_STRING ? as<LiteralExpr>(e) : nullptr;
}

bool is_field(const Expr *e, const char *name)
{
  return e && e->op == TO_GETFIELD && strcmp(as<GetFieldExpr>(e)->fieldName, name) == 0;
}

bool is_declaration_value(const Expr *e)
{
  return e && (e->op == TO_ARRAY || e->op == TO_TABLE || e->op == TO_CLASS || e->op == TO_FUNCTION);
}

bool modifies_object(const char *name)
{
  return name && nameIsListed(analyzerConfig().functionsModifyingObject, name);
}

uint32_t callback_kinds(const CheckerVisitor &v, const FunctionExpr *f, bool &allPaths)
{
  ExitKinds k = evaluateExitKinds(v, f->body);
  allPaths = allPathsExit(k);
  return exitKindMask(k);
}

FunctionExpr *resolved_function(const CheckerVisitor &v, Expr *e)
{
  Expr *f = resolvedValue(v, e);
  return f && f->op == TO_FUNCTION ? static_cast<FunctionExpr *>(f) : nullptr;
}

// A lambda that only hands on a call's result: @(x) g(x).
bool returns_only_a_call(const FunctionExpr *f)
{
  if (!f->isLambda || !f->body || f->body->statements.size() != 1)
    return false;
  const Statement *s = f->body->statements[0];
  return s->op == TO_RETURN && as<ReturnStatement>(s)->argument &&
         as<ReturnStatement>(s)->argument->op == TO_CALL;
}

// What a required module exports, asked of the host's lookup, which runs
// no script code (loading a module here would run its top-level code during
// analysis). Only where the bound require_optional is known, as the loader
// would be; a skip-require comment on the line asks nothing.
void learn_module_value(CheckerVisitor &v, CallExpr *call, const char *module)
{
  SQSharedState *ss = v.context.sharedState;
  SQVM *vm = v.context.vm;
  if (!ss || !vm || !ss->analyzerModuleLookup || v.context.hasSkipRequireComment(call->lineStart))
    return;
  ValueSlot *loader = v.lookupSlot("require_optional");
  if (!loader || !loader->knownValue)
    return;
  SQInteger top = sq_gettop(vm);
  HSQOBJECT exports;
  exports.tag = OT_NULL;
  exports.val.raw = 0;
  SQInteger status = ss->analyzerModuleLookup(vm, ss->analyzerModuleLookupUser, module,
                                              v.context.sourceName ? v.context.sourceName : "", &exports);
  sq_settop(vm, top);
  if (status == SQ_ANALYZER_MODULE_NOT_LOADED)
    return;
  bool found = status == SQ_ANALYZER_MODULE_FOUND && exports.tag != OT_NULL;
  if (!found)
  {
    if (!analyzerConfig().reportMissingModules)
      return;
    v.reportAtNode(call, DI_MISSING_MODULE, module);
    exports.tag = OT_NULL;
    exports.val.raw = 0;
  }
  ValueSlot *slot = v.newSlot(v.newSymbol(SK_SYNTHETIC, nullptr));
  slot->state = VS_INITIALIZED;
  slot->knownValue = v.makeConstantValue(exports, call->lineStart, call->columnStart, CompileContext::nodeWidth(call));
  if (!found)
    slot->flags |= VF_MAY_BE_NULL;
  v.learnExpressionSlot(call, slot);
}

} // namespace

void checkLibraryCallForms(CheckerVisitor &v, CallExpr *call)
{
  Expr *callee = call->callee;
  const auto &args = call->arguments;
  if (is_field(callee, "extend") && !args.empty() && args[0]->op == TO_ARRAY)
    v.reportAtNode(call, DI_EXTENT_TO_APPEND);
  if (is_field(callee, "__merge") && args.size() == 1 && args[0]->op == TO_TABLE &&
      static_cast<TableExpr *>(args[0])->members.empty())
    v.reportAtNode(call, DI_MERGE_EMPTY_TABLE);
  if (is_field(callee, "resize"))
  {
    const Expr *receiver = as<GetFieldExpr>(callee)->receiver;
    if (receiver->op == TO_ARRAY && as<ArrayExpr>(receiver)->elements.empty())
      v.reportAtNode(call, DI_EMPTY_ARRAY_RESIZE);
  }
}

void checkRequire(CheckerVisitor &v, CallExpr *call)
{
  if (call->arguments.size() != 1)
    return;
  const LiteralExpr *module = string_literal(resolvedValue(v, call->arguments[0]));
  if (!module)
    return;
  bool isClass = false;
  const char *name = nullptr;
  FunctionRecord *record = findCalleeFunction(v, call->callee, isClass);
  if (isClass)
    return;
  if (record)
    name = record->function ? record->function->name : nullptr;
  else if (call->callee->op == TO_GETFIELD && as<GetFieldExpr>(call->callee)->receiver->op == TO_ROOT_TABLE_ACCESS)
    name = as<GetFieldExpr>(call->callee)->fieldName;
  else if (call->callee->op == TO_ID)
    name = as<Id>(call->callee)->name;
  if (!name || (strcmp(name, "require") != 0 && strcmp(name, "require_optional") != 0))
    return;
  learn_module_value(v, call, module->value.s);
  // Only statements directly at file level count: a require in a function
  // may run any number of times.
  if (v.muted || v.nodeStack.size() > 2)
    return;
  if (!v.requiredModules.insert(module->value.s).second)
    v.reportAtNode(call, DI_ALREADY_REQUIRED, module->value.s);
}

void checkPersistId(CheckerVisitor &v, CallExpr *call)
{
  const char *name = v.calleeName(call);
  if (!name || call->arguments.size() < 2)
    return;
  Expr *id;
  if (strcmp(name, "persist") == 0)
    id = call->arguments[0];
  else if (strcmp(name, "mkWatched") == 0)
  {
    Expr *first = resolvedValue(v, call->arguments[0]);
    if (!first || first->op != TO_ID || strcmp(as<Id>(first)->name, "persist") != 0)
      return;
    id = call->arguments[1];
  }
  else
    return;
  const LiteralExpr *text = string_literal(resolvedValue(v, id));
  if (text && !v.persistIds.insert(text->value.s).second)
    v.reportAtNode(id, DI_DUPLICATE_PERSIST_ID, text->value.s);
}

void checkRestrictedCall(CheckerVisitor &v, CallExpr *call)
{
  const char *name = v.calleeName(call);
  if (!name)
    return;
  const AnalyzerConfig &config = analyzerConfig();
  if (nameIsListed(config.forbiddenFunctions, name))
    v.reportAtNode(call, DI_FORBIDDEN_FUNCTION, name);
  if (nameIsListed(config.functionsMustBeCalledFromRoot, name))
    for (const NodeStackEntry &entry : v.nodeStack)
      if (!entry.skip && (entry.node->op == TO_CLASS || entry.node->op == TO_FUNCTION))
      {
        v.reportAtNode(call, DI_CALL_FROM_ROOT, name);
        break;
      }
  if (nameIsListed(config.functionsForbiddenParentDir, name) && !call->arguments.empty())
    if (const LiteralExpr *path = string_literal(resolvedValue(v, call->arguments[0])))
    {
      // Only the first ".." is looked at.
      const char *up = strstr(path->value.s, "..");
      if (up && (up[2] == '/' || up[2] == '\\'))
        v.reportAtNode(call, DI_FORBIDDEN_PARENT_DIR);
    }
}

void checkFormatArguments(CheckerVisitor &v, CallExpr *call)
{
  const auto &args = call->arguments;
  for (SQUnsignedInteger32 i = 0; i < args.size(); i++)
  {
    const LiteralExpr *format = string_literal(stripGrouping(args[i]));
    if (!format)
      continue;
    size_t placeholders = 0;
    for (const char *c = format->value.s; *c; c++)
      if (*c == '%')
      {
        if (c[1] == '%')
          c++;
        else
          placeholders++;
      }
    if (placeholders == 0 || placeholders == size_t(args.size() - i - 1))
      return;
    const char *name = v.calleeName(call);
    if (name && nameContainsListedPart(analyzerConfig().formatFunctionNameParts, name))
      v.reportAtNode(args[i], DI_FORMAT_ARGUMENTS_COUNT);
    return;
  }
}

void checkSubstArguments(CheckerVisitor &v, CallExpr *call)
{
  Expr *callee = stripGrouping(call->callee);
  if (!is_field(callee, "subst"))
    return;
  const LiteralExpr *s = string_literal(stripGrouping(static_cast<GetFieldExpr *>(callee)->receiver));
  if (!s)
    return;
  const char *t = s->value.s;
  size_t length = strlen(t);
  if (length < 3)
    return;
  constexpr int kIndexLimit = 30;
  bool seen[kIndexLimit] = {};
  int highest = -1;
  for (size_t k = 0; k + 2 < length; k++)
  {
    if (t[k] != '{')
      continue;
    size_t j = k + 1;
    for (int depth = 0; j < length; j++)
    {
      if (t[j] == '{')
        depth++;
      else if (t[j] == '}' && depth-- == 0)
        break;
    }
    if (j >= length || j == k + 1)
      continue;
    int value = 0;
    bool valid = true;
    for (size_t d = k + 1; d < j && valid; d++)
    {
      valid = t[d] >= '0' && t[d] <= '9';
      value = value * 10 + (t[d] - '0');
      valid = valid && value < kIndexLimit;
    }
    if (!valid)
      continue;
    seen[value] = true;
    highest = value > highest ? value : highest;
  }
  if (highest < 0 || SQUnsignedInteger32(highest) < call->arguments.size())
    return;
  for (int i = 0; i <= highest; i++)
    if (!seen[i])
      return;
  v.reportAtNode(s, DI_SUBST_ARGUMENT_INDEX, highest, SQInt32(call->arguments.size()));
}

void checkForgotSubst(CheckerVisitor &v, LiteralExpr *literal)
{
  if (literal->kind != LK_STRING)
    return;
  const char *t = literal->value.s;
  const char *p = strchr(t, '{');
  if (!p)
    return;
  char next = p[1];
  if (!((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_'))
    return;
  // Format modifiers of localised strings.
  for (const char *modifier : {":i=", ":r=", ":t=", ":p2=", ":p3=", ":tm="})
    if (strstr(t, modifier))
      return;
  if (!strchr(p + 2, '}'))
    return;
  const CallExpr *call = nullptr;
  for (auto it = v.nodeStack.rbegin(); it != v.nodeStack.rend() && !call; ++it)
    if (!it->skip && it->node->op == TO_CALL)
      call = as<CallExpr>(it->node);
  if (call)
  {
    Expr *c = stripGrouping(call->callee);
    const auto &args = call->arguments;
    if (c && c->op == TO_ID)
    {
      if (strcmp(as<Id>(c)->name, "loc") == 0 && args.size() >= 2 && stripGrouping(args[1]) == literal)
        return;
    }
    else if (c && c->op == TO_GETFIELD)
    {
      const char *field = as<GetFieldExpr>(c)->fieldName;
      if (stripGrouping(as<GetFieldExpr>(c)->receiver) == literal)
      {
        if (strcmp(field, "subst") == 0)
          return;
      }
      else if (strcmp(field, "split") == 0 && !args.empty() && stripGrouping(args[0]) == literal)
        return;
    }
  }
  v.reportAtNode(literal, DI_FORGOT_SUBST);
}

void checkSameArgs(CheckerVisitor &v, CallExpr *call)
{
  Expr *callee = resolvedValue(v, call->callee);
  const char *name = nullptr;
  if (callee && callee->op == TO_GETFIELD)
  {
    const Expr *receiver = as<GetFieldExpr>(callee)->receiver;
    if (receiver->op == TO_ID && nameContainsListedPart({"math"}, as<Id>(receiver)->name))
      name = as<GetFieldExpr>(callee)->fieldName;
  }
  else if (callee && callee->op == TO_ID)
    name = as<Id>(callee)->name;
  if (!name)
    return;
  const auto &args = call->arguments;
  Expr *a = nullptr, *b = nullptr;
  if ((strcmp(name, "min") == 0 || strcmp(name, "max") == 0) && args.size() == 2)
    a = args[0], b = args[1];
  else if (strcmp(name, "clamp") == 0 && args.size() == 3)
    a = args[1], b = args[2];
  if (a && nodesEqual(skipParens(a), skipParens(b)))
    v.reportAtNode(call, DI_SAME_ARGS_IN_CALL, name);
}

void checkCallbackResult(CheckerVisitor &v, CallExpr *call)
{
  const char *name = v.calleeName(call);
  if (!name || call->arguments.empty())
    return;
  const AnalyzerConfig &config = analyzerConfig();
  Expr *first = call->arguments[0];
  bool allPaths = false;
  if (nameIsListed(config.boolLambdaFunctions, name))
  {
    Expr *f = stripGrouping(first);
    if (f && f->op == TO_FUNCTION)
    {
      uint32_t kinds = callback_kinds(v, static_cast<FunctionExpr *>(f), allPaths);
      uint32_t allowed = EK_NULL | EK_BOOL | EK_NUMBER | EK_CALL | EK_UNKNOWN;
      if (!allPaths || (kinds & ~allowed))
        v.reportAtNode(f, DI_BOOL_LAMBDA_REQUIRED, name);
    }
  }
  if (nameIsListed(config.functionsRequireResultFromCallback, name))
    if (FunctionExpr *f = resolved_function(v, first))
    {
      uint32_t kinds = callback_kinds(v, f, allPaths);
      if (!allPaths || (kinds & EK_NOTHING))
        v.reportAtNode(f, DI_CALLBACK_SHOULD_RETURN_VALUE, name);
    }
  if (nameIsListed(config.functionsIgnoreCallbackResult, name))
    if (FunctionExpr *f = resolved_function(v, first); f && !returns_only_a_call(f))
    {
      uint32_t kinds = callback_kinds(v, f, allPaths);
      if (kinds & ~uint32_t(EK_NOTHING | EK_CALL | EK_UNKNOWN | EK_THROW))
        v.reportAtNode(f, DI_CALLBACK_SHOULD_NOT_RETURN, name);
    }
}

void checkModifyingCall(CheckerVisitor &v, CallExpr *call)
{
  const char *name = v.calleeName(call);
  if (!modifies_object(name))
    return;
  Expr *callee = call->callee;
  if (is_access_kind(callee->op))
  {
    Expr *receiver = static_cast<AccessExpr *>(callee)->receiver;
    checkModifiedContainer(v, call, receiver);
    // w281: a temporary chosen by '?:' or '??' is modified.
    const Node *parent = v.parentNode();
    Expr *r = stripGrouping(receiver);
    Expr *x = nullptr, *y = nullptr;
    if (r && r->op == TO_TERNARY)
      x = static_cast<TerExpr *>(r)->trueBranch, y = static_cast<TerExpr *>(r)->falseBranch;
    else if (r && r->op == TO_NULLC)
      x = static_cast<BinExpr *>(r)->left, y = static_cast<BinExpr *>(r)->right;
    if (x && (!parent || parent->op != TO_NEWSLOT) &&
        is_declaration_value(stripGrouping(x)) != is_declaration_value(stripGrouping(y)))
      v.reportAtNode(call, DI_UNWANTED_MODIFICATION, name);
  }
  checkMutatingDefault(v, call, callee);
}

} // namespace SQCompilation
