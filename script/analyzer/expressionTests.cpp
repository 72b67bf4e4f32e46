// The shared expression tests of the checks, and the two that read what the
// checker knows of values.
#include "nodeKinds.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/expressionTests.h>

#include <cstring>
#include <string_view>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

const char *name_text(const Expr *e)
{
  if (e->op == TO_GETFIELD)
    return as<GetFieldExpr>(e)->fieldName;
  if (e->op == TO_ID)
    return as<Id>(e)->name;
  if (e->op == TO_LITERAL && as<LiteralExpr>(e)->kind == LK_STRING)
    return as<LiteralExpr>(e)->value.s;
  return nullptr;
}

// Only the first occurrence of a word counts: it must start the name or a
// part of it (after '_', or in upper case after a lower-case letter) and
// end the name or a part of it.
bool has_length_word(std::string_view name)
{
  static const char *const words[] = {"len",  "Len", "length", "Length", "count", "Count",
                                      "cnt",  "Cnt", "size",   "Size",   "Num",   "Number"};
  for (const char *word : words)
  {
    size_t at = name.find(word);
    if (at == std::string_view::npos)
      continue;
    bool starts = at == 0 || name[at - 1] == '_' || (is_lower(name[at - 1]) && is_upper(word[0]));
    size_t end = at + strlen(word);
    bool ends = end == name.size() || name[end] == '_' || is_upper(name[end]);
    if (starts && ends)
      return true;
  }
  return false;
}

} // namespace

Expr *stripGrouping(Expr *expression)
{
  Expr *e = expression;
  if (e && (e->op == TO_PAREN || e->op == TO_STATIC_MEMO))
    e = static_cast<UnExpr *>(e)->argument;
  while (e && e->op == TO_PAREN)
    e = static_cast<UnExpr *>(e)->argument;
  return e;
}

Expr *skipParens(Expr *expression)
{
  Expr *e = expression;
  while (e && e->op == TO_PAREN)
    e = static_cast<UnExpr *>(e)->argument;
  return e;
}

Expr *skipValueWrappers(Expr *expression)
{
  Expr *e = expression;
  while (e && (e->op == TO_STATIC_MEMO || e->op == TO_INLINE_CONST || e->op == TO_PAREN))
    e = static_cast<UnExpr *>(e)->argument;
  return e;
}

bool isUpperCaseName(const Expr *expression)
{
  const char *text = expression ? name_text(expression) : nullptr;
  if (!text)
    return false;
  for (const char *c = text; *c; c++)
    if (is_lower(*c))
      return false;
  return true;
}

bool isLengthLikeName(Expr *expression)
{
  Expr *e = stripGrouping(expression);
  while (e && (e->op == TO_GETSLOT || e->op == TO_CALL))
    e = stripGrouping(e->op == TO_GETSLOT ? static_cast<GetSlotExpr *>(e)->key : static_cast<CallExpr *>(e)->callee);
  if (!e || (e->op != TO_ID && e->op != TO_GETFIELD))
    return false;
  const char *name = name_text(e);
  return name && has_length_word(name);
}

bool isBooleanShaped(const Expr *expression)
{
  const Expr *e = expression;
  while (e && (e->op == TO_NULLC || e->op == TO_OROR || e->op == TO_ANDAND))
    e = as<BinExpr>(e)->right;
  if (!e)
    return false;
  switch (e->op)
  {
    case TO_NE:
    case TO_EQ:
    case TO_GE:
    case TO_GT:
    case TO_LE:
    case TO_LT:
    case TO_IN:
    case TO_NOT: return true;
    case TO_LITERAL: return as<LiteralExpr>(e)->kind == LK_BOOL;
    default: return false;
  }
}

bool hasBoolPrefix(const char *name)
{
  return name && nameHasListedPrefix(analyzerConfig().boolReturningPrefixes, name);
}

bool CheckerVisitor::isStringValued(Expr *expression) const
{
  Expr *e = expression;
  // A chain of '+' and '??' is followed in this loop; only a left operand
  // of '+' recurses.
  for (;;)
  {
    e = stripGrouping(e);
    if (!e)
      return false;
    if (e->op == TO_NULLC)
    {
      Expr *fallback = static_cast<BinExpr *>(e)->right;
      if (fallback->op != TO_LITERAL || as<LiteralExpr>(fallback)->kind != LK_STRING)
        break;
      e = static_cast<BinExpr *>(e)->left;
      continue;
    }
    if (e->op == TO_ADD)
    {
      if (isStringValued(static_cast<BinExpr *>(e)->left))
        return true;
      e = static_cast<BinExpr *>(e)->right;
      continue;
    }
    if (e->op == TO_LITERAL)
      return as<LiteralExpr>(e)->kind == LK_STRING;
    if (e->op == TO_CALL)
    {
      const Expr *callee = static_cast<CallExpr *>(e)->callee;
      const char *name = callee->op == TO_ID         ? as<Id>(callee)->name
                         : callee->op == TO_GETFIELD ? as<GetFieldExpr>(callee)->fieldName
                                                     : nullptr;
      if (name)
        return strcmp(name, "loc") == 0 || nameIsListed(analyzerConfig().functionsCanReturnString, name);
    }
    break;
  }
  SQInt32 step = -1;
  Expr *value = resolveValue(e, step);
  if (!value || value == e || value->op != TO_LITERAL)
    return false;
  return as<LiteralExpr>(value)->kind == LK_STRING;
}

const char *CheckerVisitor::calleeName(CallExpr *call) const
{
  SQInt32 step = -1;
  Expr *callee = resolveValue(call->callee, step);
  if (!callee)
    return nullptr;
  switch (callee->op)
  {
    case TO_ID: return as<Id>(callee)->name;
    case TO_GETFIELD: return as<GetFieldExpr>(callee)->fieldName;
    case TO_FUNCTION: return as<FunctionExpr>(callee)->name;
    default: return nullptr;
  }
}

} // namespace SQCompilation
