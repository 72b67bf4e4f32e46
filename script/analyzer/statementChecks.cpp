// The checks the statement slots run before they descend: flow that can
// never be reached or never loops, bodies that are empty or look braced
// when they are not, conditions that are fixed, repeated cases and
// expression statements whose value is thrown away.
#include "expressionChecks.h"
#include "nodeKinds.h"
#include "statementChecks.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/expressionTests.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/searchVisitors.h>
#include <nuvel/compiler/diagnostics.h>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

bool is_terminator(const Node *n)
{
  return n->op == TO_RETURN || n->op == TO_THROW || n->op == TO_BREAK || n->op == TO_CONTINUE;
}

const char *terminator_name(SQUnsignedInteger32 op)
{
  // Indexed by the distance from TO_RETURN, so the entries must follow the order of the node
  // kinds; the placeholders fill the places of kinds that are no terminators.
  static const char *const names[] = {"return", "<unknown terminator>", "throw", "<unknown terminator>", "break",
                                      "continue"};
  if (op >= TO_RETURN && op - TO_RETURN < sizeof names / sizeof names[0])
    return names[op - TO_RETURN];
  return "<unknown terminator>";
}

void check_forgotten_do(CheckerVisitor &v, Block *block)
{
  // A bare block directly before a while looks like a do loop without its do. Starting at 1 keeps
  // i - 1 in range.
  auto &s = block->statements;
  for (size_t i = 1; i < s.size(); i++)
    if (s[i]->op == TO_WHILE && s[i - 1]->op == TO_BLOCK)
      v.reportAtNode(s[i], DI_FORGOTTEN_DO);
}

void check_unreachable_code(CheckerVisitor &v, Block *block)
{
  auto &s = block->statements;
  // Written as i + 1 < size because size - 1 would wrap on an empty block.
  for (size_t i = 0; i + 1 < s.size(); i++)
  {
    if (!is_terminator(s[i]))
      continue;
    Statement *next = s[i + 1];
    // A break after a terminator is let pass, as in a case that ends return x; break;. The scan
    // goes on from that break, so a statement after it is still reported, with "break" as the
    // name.
    if (next->op == TO_BREAK)
      continue;
    if (next->op == TO_EMPTY)
    {
      // Stray semicolons are let pass only when nothing else follows them in the block. Otherwise
      // the report falls on the first of them.
      size_t k = i + 2;
      while (k < s.size() && s[k]->op == TO_EMPTY)
        k++;
      if (k == s.size())
        continue;
    }
    v.reportAtNode(next, DI_UNREACHABLE_CODE, terminator_name(s[i]->op));
    // One report per block is enough, as all that follows is unreachable for the same reason.
    return;
  }
}

void check_empty_body(CheckerVisitor &v, Statement *body, const char *what)
{
  // Follows the last statement down through nested blocks. Empty braces count as deliberate and
  // pass; a lone semicolon, or one that ends a block, is reported.
  Statement *s = body;
  while (s && s->op == TO_BLOCK)
  {
    auto &list = static_cast<Block *>(s)->statements;
    if (list.empty())
      return;
    s = list.back();
  }
  if (s && s->op == TO_EMPTY)
    v.reportAtNode(s, DI_EMPTY_BODY, what);
}

void check_unconditional_terminator(CheckerVisitor &v, LoopStatement *loop)
{
  LoopTerminatorCollector collector;
  loop->body->visit(&collector);
  // A conditional continue ahead of the terminator means the loop can go round again, so nothing
  // is reported then.
  if (collector.hasTerminator && !collector.hasContinue && collector.terminator)
    v.reportAtNode(collector.terminator, DI_UNCONDITIONAL_TERMINATED_LOOP, terminator_name(collector.terminator->op));
}

bool same_extent(const Node *a, const Node *b)
{
  return a->lineStart == b->lineStart && a->columnStart == b->columnStart && a->lineEnd == b->lineEnd &&
         a->columnEnd == b->columnEnd;
}

// A body written without braces on the line after its keyword and not
// indented past it. An if or loop directly in an if (or in a block directly
// in one) is an else-if chain or alike and is left alone.
void check_suspicious_formatting(CheckerVisitor &v, Statement *statement, Statement *body)
{
  if (!body || body->op != TO_BLOCK)
    return;
  auto &list = static_cast<Block *>(body)->statements;
  // A block with real braces reaches further than its one statement, so equal extents mean that
  // the block was written without any.
  if (list.size() != 1 || !same_extent(list[0], body))
    return;
  // With the keyword in column 4, a body on the next line in column 6 passes and one in column 4
  // goes on to the next test.
  if (body->lineStart == statement->lineStart || statement->columnStart < body->columnStart)
    return;
  size_t depth = v.nodeStack.size();
  // Two entries suffice: the parent, and the one above it for when a block lies between. The depth
  // test also keeps depth - 2 from wrapping.
  if (depth >= 2)
    for (size_t k = depth - 2; k < depth; k++)
    {
      const NodeStackEntry &e = v.nodeStack[k];
      if (!e.skip && e.node && e.node->op == TO_IF)
        return;
    }
  v.reportAtNode(body, DI_SUSPICIOUS_FORMATTING);
}

void check_if_condition_constant(CheckerVisitor &v, Expr *c)
{
  const char *truth = nullptr;
  // A freshly made array, table, class or function is true whatever it holds. A literal is judged
  // by its raw bits, so 0 gives "false" and 5 gives "true"; other conditions leave truth null and
  // are not reported.
  if (c->op == TO_ARRAY || c->op == TO_TABLE || c->op == TO_CLASS || c->op == TO_FUNCTION)
    truth = "true";
  else if (c->op == TO_LITERAL)
    truth = as<LiteralExpr>(c)->value.raw == 0 ? "false" : "true";
  else if (c->isDeclaration())
    truth = "true";
  if (truth)
    v.reportAtNode(c, DI_ALWAYS_TRUE_OR_FALSE, truth);
}

// The name a call calls as it is written: an identifier's or a field's.
const char *written_callee_name(const CallExpr *call)
{
  const Expr *callee = call->callee;
  if (callee->op == TO_ID)
    return as<Id>(callee)->name;
  // For a.b.f() this gives f. Callees of other kinds give null, and callers then skip the name
  // tests.
  if (callee->op == TO_GETFIELD)
    return as<GetFieldExpr>(callee)->fieldName;
  return nullptr;
}

// Whether calling `name` this way only makes sense when its result is used.
// A bool-named call with one boolean-looking argument reads as a setter
// (setEnabled-like isVisible(x < 3)) and is exempt.
bool demands_used_result(const CheckerVisitor &v, const CallExpr *call, const char *name)
{
  // The configured list is asked first, so a listed name gets none of the exemptions below.
  const AnalyzerConfig &config = analyzerConfig();
  if (nameIsListed(config.functionsResultMustBeUtilized, name))
    return true;
  if (!hasBoolPrefix(name))
    return false;
  // Only a call with exactly one argument can read as a setter, so isReady() and isInside(a, b)
  // demand their result.
  if (call->arguments.size() != 1)
    return true;
  Expr *a = call->arguments[0];
  if (isBooleanShaped(a))
    return false;
  if (a->op == TO_ID && hasBoolPrefix(as<Id>(a)->name))
    return false;
  if (a->op == TO_CALL)
  {
    // An inner call that demands its own result stands for a boolean: isB() takes no argument and
    // so demands it, which exempts isA(isB()). Each recursion goes one argument deeper, so it
    // ends.
    const CallExpr *inner = as<CallExpr>(a);
    const char *innerName = written_callee_name(inner);
    if (innerName && demands_used_result(v, inner, innerName))
      return false;
  }
  // Last, the value the argument is known to hold is tried. When none is known, the result is
  // demanded.
  Expr *known = resolvedValue(v, a);
  return !(known && isBooleanShaped(known));
}

} // namespace

void checkBlockStatements(CheckerVisitor &v, Block *block)
{
  if (v.muted)
    return;
  check_forgotten_do(v, block);
  check_unreachable_code(v, block);
  // The checks below compare statements with one another, so they need at least two.
  if (block->statements.size() < 2)
    return;
  checkAssignedTwice(v, block);
  checkAssignedBack(v, block);
  checkDuplicateFunctions(v, block);
  checkDuplicateAssignedExprs(v, block);
}

void checkIfStatement(CheckerVisitor &v, IfStatement *s)
{
  if (v.muted)
    return;
  check_empty_body(v, s->thenBranch, "'then' branch of 'if'");
  checkDuplicateIfCondition(v, s);
  checkRepeatedCondition(v, s);
  checkSubsumedIfCondition(v, s);
  // The null test must come first, as an if without else has nothing to compare. The report goes
  // on the else branch.
  if (s->elseBranch && nodesEqual(s->thenBranch, s->elseBranch))
    v.reportAtNode(s->elseBranch, DI_THEN_AND_ELSE_EQUALS);
  check_if_condition_constant(v, s->condition);
  check_suspicious_formatting(v, s, s->thenBranch);
}

void checkWhileStatement(CheckerVisitor &v, WhileStatement *loop)
{
  if (v.muted)
    return;
  check_unconditional_terminator(v, loop);
  // Of the loops, only while gets this check; a for or foreach whose body is a lone semicolon is
  // not reported for it.
  check_empty_body(v, loop->body, "'while' loop");
  check_suspicious_formatting(v, loop, loop->body);
}

void checkDoWhileStatement(CheckerVisitor &v, DoWhileStatement *loop)
{
  if (v.muted)
    return;
  check_unconditional_terminator(v, loop);
}

void checkForStatement(CheckerVisitor &v, ForStatement *loop)
{
  if (v.muted)
    return;
  check_unconditional_terminator(v, loop);
  checkLoopVariable(v, loop);
  checkForDirection(v, loop);
  check_suspicious_formatting(v, loop, loop->body);
}

void checkForeachStatement(CheckerVisitor &v, ForeachStatement *loop)
{
  if (v.muted)
    return;
  check_unconditional_terminator(v, loop);
  if (v.isPotentiallyNull(loop->container))
    v.reportAtNode(loop->container, DI_POTENTIALLY_NULLED_CONTAINER);
  check_suspicious_formatting(v, loop, loop->body);
}

void checkSwitchStatement(CheckerVisitor &v, SwitchStatement *s)
{
  if (v.muted)
    return;
  auto &cases = s->cases;
  // Each case is compared with all earlier ones, so the report lands on the later of two equal
  // cases.
  for (size_t j = 1; j < cases.size(); j++)
    for (size_t i = 0; i < j; i++)
      if (nodesEqual(cases[i].value, cases[j].value))
        v.reportAtNode(cases[j].value, DI_DUPLICATE_CASE);
  checkMissedBreak(v, s);
}

void checkStatementResult(CheckerVisitor &v, ExprStatement *s)
{
  Expr *e = s->expression;
  if (v.muted || !e)
    return;
  // These expressions act by themselves, so an unused value is normal. The compound assignments
  // are tested as a range and rely on the order of the node kinds.
  if (e->op == TO_ASSIGN || e->op == TO_NEWSLOT || (e->op >= TO_PLUSEQ && e->op <= TO_MODEQ) || e->op == TO_AWAIT ||
      e->op == TO_DELETE || e->op == TO_INC)
    return;
  // A call may be made for its effects, so only its name can condemn it; one without a written
  // name passes.
  if (e->op == TO_CALL)
  {
    CallExpr *call = static_cast<CallExpr *>(e);
    const char *name = written_callee_name(call);
    if (name && demands_used_result(v, call, name))
      v.reportAtNode(call, DI_NAMED_LIKE_SHOULD_RETURN, name);
    return;
  }
  v.reportAtNode(s, DI_RESULT_NOT_UTILIZED);
}

void CheckerVisitor::visitExprStatement(ExprStatement *statement)
{
  // The check looks at the whole statement before visitNode goes on into its expression.
  checkStatementResult(*this, statement);
  visitNode(statement);
}

} // namespace SQCompilation
