#pragma once
// Closure hoisting: an optional rewrite of a parsed tree. A function
// expression that uses nothing declared by the function around it moves to
// the top level of an outer function (or of the file) as `let $ch<n> = ...`,
// declared just before the statement that held it, and its old place reads
// that name; the closure is then made once per run of the outer function
// instead of once each time control passes it. Runs only when the shared
// state's compile options have SQ_COMPILE_OPTION_CLOSURE_HOISTING set.
#include <nuvel/compiler/ast.h>

struct SQSharedState;

namespace SQCompilation
{

class ClosureHoistingOpt
{
public:
  // New nodes and names go into the tree's arena; the pass's own work data
  // lives in an arena of its own, dropped with the pass.
  ClosureHoistingOpt(SQSharedState *ss, Arena *astArena);
  ClosureHoistingOpt(const ClosureHoistingOpt &) = delete;
  ClosureHoistingOpt &operator=(const ClosureHoistingOpt &) = delete;

  // Rewrites the tree under the root block in place (the root itself stays).
  void run(Block *root);

  struct Scope;
  struct Candidate;
  class HoistingVisitor;
  class OriginalClosureReplacer;

private:
  void insertCandidates(Scope *scope);
  void replaceOriginals(Block *root);

  SQSharedState *ss_;
  Arena *astArena_;
  Arena workArena_;
  SQInt32 nameCounter_ = 0;
  struct Hoisted
  {
    FunctionExpr *function;
    const char *name;
  };
  // Hoisted function nodes in the order their names were made.
  ArenaVector<Hoisted> hoisted_;
};

// The function a reference made by closure hoisting stands for, or null
// when e is anything else. Lets the code generator judge such a reference
// as it would have judged the function expression at that place.
inline FunctionExpr *hoisted_function(const Node *e)
{
  if (!e || e->op != TO_ID || !static_cast<const Id *>(e)->isHoistedReference)
    return nullptr;
  return static_cast<const HoistedReference *>(e)->function;
}

} // namespace SQCompilation
