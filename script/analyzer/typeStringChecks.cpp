// Strings that a type() or typeof test can never produce, with the nearest
// type name suggested when one is clear.
#include "expressionChecks.h"
#include "nodeKinds.h"

#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/compiler/diagnostics.h>

#include <cstdio>
#include <cstring>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

// Reports string literals that are tested with ==, != or `in` against a type() call or a typeof
// expression but name no type. The type() checks find the literal through known values and report
// any text missing from this table. The typeof checks take only a literal written in place, and
// report it only when a name can be suggested. Both use the table through `isTypeName` and
// `suggestTypeName`, so a name added here changes what both report and suggest.
const char *const kTypeNames[] = {"null",     "integer",  "float",  "bool",  "string",
                                  "table",    "array",    "generator", "function", "userdata",
                                  "thread",   "class",    "instance", "weakref",  "outer"};

const LiteralExpr *string_literal(Expr *e)
{
  return e && e->op == TO_LITERAL && as<LiteralExpr>(e)->kind == LK_STRING ? as<LiteralExpr>(e) : nullptr;
}

// The string literal the expression is known to hold, or null.
const LiteralExpr *type_string_literal(const CheckerVisitor &v, Expr *e)
{
  return string_literal(skipValueWrappers(resolvedValue(v, e)));
}

// Whether the nearest declaration of the name is the runtime's own: none in
// the file, or an external binding.
bool names_builtin(const CheckerVisitor &v, const char *name)
{
  const SymbolTable::Key key(name);
  // Goes from the current scope outwards, and the first scope that has the name decides; a
  // declaration further out is not considered.
  for (const ValueScope *s = v.currentScope; s; s = s->parent)
  {
    ValueSlot *slot = nullptr;
    if (!s->symbols.lookup(key, slot))
      continue;
    return slot && slot->symbol->kind == SK_IMPORT && !slot->symbol->declarator;
  }
  return true;
}

void report_type_string(CheckerVisitor &v, const LiteralExpr *literal)
{
  // Null is accepted because callers pass the result of a literal lookup straight in. Exact names
  // must leave here, since `suggestTypeName` would match them too.
  if (!literal || isTypeName(literal->value.s))
    return;
  char suffix[64] = ".";
  // The longest suggestion, 'generator', makes 27 characters, which fits the buffer; snprintf
  // would cut a longer text rather than overrun.
  if (const char *suggestion = suggestTypeName(literal->value.s))
    snprintf(suffix, sizeof suffix, ". Did you mean '%s'?", suggestion);
  v.reportAtNode(literal, DI_INVALID_TYPE_STRING, literal->value.s, suffix);
}

void report_typeof_candidate(CheckerVisitor &v, Expr *e)
{
  const LiteralExpr *literal = string_literal(skipValueWrappers(e));
  if (!literal)
    return;
  const char *text = literal->value.s;
  // typeof of a class instance may give any other text.
  if (!(text[0] >= 'a' && text[0] <= 'z') || isTypeName(text))
    return;
  // "strnig" is reported, as it shares "st" with string. "point" has no near name and stays
  // silent.
  if (const char *suggestion = suggestTypeName(text))
  {
    char suffix[64];
    snprintf(suffix, sizeof suffix, ". Did you mean '%s'?", suggestion);
    v.reportAtNode(literal, DI_INVALID_TYPEOF_STRING, text, suffix);
  }
}

// The elements of an array literal, the keys of a table literal, and the
// same through a call of totable(); `resolve` follows known values.
template <class Test>
void for_each_listed_name(const CheckerVisitor &v, Expr *container, bool resolve, Test test)
{
  Expr *c = container;
  for (;;)
  {
    // Each round removes one totable() call and looks at its receiver, so chained calls are
    // followed down to the array or table literal.
    c = skipValueWrappers(resolve ? resolvedValue(v, c) : c);
    if (!c)
      return;
    if (c->op == TO_ARRAY)
    {
      for (Expr *element : static_cast<ArrayExpr *>(c)->elements)
        test(element);
      return;
    }
    if (c->op == TO_TABLE)
    {
      for (const TableMember &member : static_cast<TableExpr *>(c)->members)
        test(member.key);
      return;
    }
    if (c->op != TO_CALL || !static_cast<CallExpr *>(c)->arguments.empty())
      return;
    Expr *callee = skipValueWrappers(static_cast<CallExpr *>(c)->callee);
    if (!callee || callee->op != TO_GETFIELD || strcmp(as<GetFieldExpr>(callee)->fieldName, "totable") != 0)
      return;
    c = static_cast<GetFieldExpr *>(callee)->receiver;
  }
}

bool is_typeof(const CheckerVisitor &v, Expr *e)
{
  Expr *x = skipValueWrappers(resolvedValue(v, e));
  return x && x->op == TO_TYPEOF;
}

} // namespace

bool isTypeCall(const CheckerVisitor &v, Expr *e)
{
  Expr *x = skipValueWrappers(resolvedValue(v, e));
  if (!x || x->op != TO_CALL || static_cast<CallExpr *>(x)->arguments.size() != 1)
    return false;
  // The callee is resolved before its name is read. The name `type` is then looked up from the
  // current scope, so a declaration of the file's own that hides the builtin makes the test fail.
  Expr *callee = skipValueWrappers(resolvedValue(v, static_cast<CallExpr *>(x)->callee));
  if (!callee || callee->op != TO_ID || strcmp(as<Id>(callee)->name, "type") != 0)
    return false;
  return names_builtin(v, "type");
}

bool isTypeofExpression(const CheckerVisitor &v, Expr *e) { return is_typeof(v, e); }

bool isTypeName(const char *text)
{
  if (!text)
    return false;
  for (const char *name : kTypeNames)
    if (strcmp(text, name) == 0)
      return true;
  return false;
}

// Compares only the leading letters: two for most names, three for integer and instance. "boolean"
// gives bool and "int" gives integer, while "in" gives nothing.
const char *suggestTypeName(const char *text)
{
  if (!text || strlen(text) < 2)
    return nullptr;
  size_t length = strlen(text);
  const char *found = nullptr;
  for (const char *name : kTypeNames)
  {
    // "int" and "ins" tell integer and instance apart.
    bool longer = strcmp(name, "integer") == 0 || strcmp(name, "instance") == 0;
    if (longer && length == 2)
      continue;
    if (strncmp(text, name, longer ? 3 : 2) != 0)
      continue;
    // A second match makes the suggestion unclear, so none is given. No two names in the table
    // share their tested letters now, but an added one might.
    if (found)
      return nullptr;
    found = name;
  }
  return found;
}

void checkTypeStrings(CheckerVisitor &v, BinExpr *e)
{
  // Both sides are tried, so the literal may stand left or right of the operator. For `in`, only
  // the left side can be the call.
  if (e->op == TO_EQ || e->op == TO_NE)
  {
    if (isTypeCall(v, e->left))
      report_type_string(v, type_string_literal(v, e->right));
    if (isTypeCall(v, e->right))
      report_type_string(v, type_string_literal(v, e->left));
  }
  else if (e->op == TO_IN && isTypeCall(v, e->left))
    for_each_listed_name(v, e->right, true,
                         [&v](Expr *name) { report_type_string(v, type_string_literal(v, name)); });
}

// Same shape as `checkTypeStrings`, but the list after `in` is not followed through known values:
// it has to be written in the expression itself.
void checkTypeofStrings(CheckerVisitor &v, BinExpr *e)
{
  if (e->op == TO_EQ || e->op == TO_NE)
  {
    if (is_typeof(v, e->left))
      report_typeof_candidate(v, e->right);
    if (is_typeof(v, e->right))
      report_typeof_candidate(v, e->left);
  }
  else if (e->op == TO_IN && is_typeof(v, e->left))
    for_each_listed_name(v, e->right, false, [&v](Expr *name) { report_typeof_candidate(v, name); });
}

} // namespace SQCompilation
