// What a function hands back: paths that return a value beside paths that
// fall off the end, results of different kinds, names that promise a
// boolean or a value the body does not give, and a body that returns the
// same constant everywhere.
#include "nodeKinds.h"
#include "statementChecks.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/exitKinds.h>
#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/searchVisitors.h>
#include <nuvel/compiler/diagnostics.h>

#include <bitset>
#include <cstring>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// The function's own name, or for an anonymous one the string key it is
// stored under (a table member or a '<-' slot); null when it has none.
const char *function_name(const CheckerVisitor &v, const FunctionExpr *function)
{
  if (function->name && function->name[0] != '(')
    return function->name;
  for (size_t k = v.nodeStack.size(); k-- > 0;)
  {
    const NodeStackEntry &e = v.nodeStack[k];
    const Expr *key = nullptr;
    if (e.skip && e.member && e.member->value == function)
      key = e.member->key;
    else if (!e.skip && e.node && e.node->op == TO_NEWSLOT && as<BinExpr>(e.node)->right == function)
      key = as<BinExpr>(e.node)->left;
    else
      continue;
    if (key && key->op == TO_LITERAL && as<LiteralExpr>(key)->kind == LK_STRING)
      return as<LiteralExpr>(key)->value.s;
    return nullptr;
  }
  return nullptr;
}

bool is_non_null_literal(const Expr *e)
{
  return e && e->op == TO_LITERAL && as<LiteralExpr>(e)->kind != LK_NULL;
}

} // namespace

bool isNamedLikeShouldReturn(const char *name)
{
  if (!name)
    return false;
  if (hasBoolPrefix(name) || nameHasListedPrefix(analyzerConfig().valueReturningPrefixes, name))
    return true;
  if (strstr(name, "_ctor") || strstr(name, "Ctor"))
    return strncmp(name, "set", 3) != 0;
  return false;
}

void checkReturnsSameValue(CheckerVisitor &v, FunctionExpr *function)
{
  if (v.muted || !function->body)
    return;
  FunctionExitValueCollector collector(!v.rootNode || v.rootNode->exprBlocksBelow);
  function->body->visit(&collector);
  const std::vector<Expr *> &values = collector.exitValues;
  if (values.size() < 2 || !is_non_null_literal(values[0]))
    return;
  for (size_t k = 1; k < values.size(); k++)
    if (!is_non_null_literal(values[k]) || !nodesEqual(values[k], values[0]))
      return;
  v.reportAtNode(function, DI_FUNCTION_RETURNS_SAME_VALUE);
}

void checkFunctionReturns(CheckerVisitor &v, FunctionExpr *function)
{
  if (v.muted || !function->body)
    return;
  const char *name = function_name(v, function);
  ExitKinds kinds = evaluateExitKinds(v, function->body);
  uint32_t m = exitKindMask(kinds);
  uint32_t k = m | (allPathsExit(kinds) ? 0u : uint32_t(EK_NOTHING));
  checkReturnsSameValue(v, function);

  bool boolReported = false;
  if ((k & ~uint32_t(EK_NULL | EK_BOOL | EK_CALL | EK_UNKNOWN)) && name && hasBoolPrefix(name))
  {
    v.reportAtNode(function->nameId ? static_cast<Node *>(function->nameId) : function, DI_NAMED_LIKE_RETURN_BOOL,
                   name);
    boolReported = true;
  }
  const uint32_t valueKinds =
    EK_NUMBER | EK_STRING | EK_TABLE | EK_ARRAY | EK_FUNCTION | EK_UNKNOWN | EK_THROW | EK_CLASS;
  if ((m & valueKinds) && (k & EK_NOTHING))
  {
    // A path that throws marks the others as deliberate.
    if (!(m & EK_THROW))
      v.reportAtNode(function, DI_ALL_PATHS_RETURN_VALUE);
    return;
  }
  if (k == 0)
    return;
  uint32_t typed = m & ~uint32_t(EK_NOTHING | EK_NULL | EK_CALL | EK_UNKNOWN | EK_THROW);
  if (std::bitset<32>(typed).count() >= 2)
    v.reportAtNode(function, DI_RETURN_DIFFERENT_TYPES);
  else if ((k & EK_NOTHING) && !boolReported && isNamedLikeShouldReturn(name))
    v.reportAtNode(function, DI_NAMED_LIKE_MUST_RETURN_RESULT, name);
}

} // namespace SQCompilation
