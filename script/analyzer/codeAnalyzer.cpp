// The analysis run: the depth guard, the main checker and the
// name-shadowing pass.
#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/codeAnalyzer.h>
#include <nuvel/analyzer/globalNames.h>
#include <nuvel/analyzer/nameShadowing.h>
#include <nuvel/compiler/parser.h>
#include <nuvel/sharedState.h>
#include <nuvel/vm.h>
#include <util/tarsAssert.h>

#include <cstdio>

namespace SQCompilation
{

namespace
{

// The deepest level below a node, one level past the limit at most: the
// walk recurses once per level but turns back past the limit, so the native
// stack it takes is bounded by the limit however deep the tree is. Every
// visit slot ends in visitNode, which here measures instead of checking.
// The walk meets every node of the file before any check runs: the most
// common kinds go to the measure at once instead of down the default slots'
// chain, and identifiers and literals, which have no children, end there.
class DepthMeasure final : public Visitor
{
public:
  explicit DepthMeasure(SQInt32 limit) : limit_(limit) {}
  void visitNode(Node *node) override
  {
    // Past the limit somewhere: the answer is known, the rest is skipped.
    if (deepest > limit_)
      return;
    if (++depth_ > deepest)
      deepest = depth_;
    if (deepest <= limit_)
      node->visitChildren(this);
    depth_--;
  }
  void visitId(Id *) override { leaf(); }
  void visitLiteralExpr(LiteralExpr *) override { leaf(); }
  void visitBinExpr(BinExpr *e) override { visitNode(e); }
  void visitCallExpr(CallExpr *e) override { visitNode(e); }
  void visitGetFieldExpr(GetFieldExpr *e) override { visitNode(e); }
  void visitExprStatement(ExprStatement *s) override { visitNode(s); }
  void visitVarDecl(VarDecl *d) override { visitNode(d); }
  void visitBlock(Block *b) override { visitNode(b); }
  SQInt32 deepest = 0;

private:
  // visitNode of a node without children.
  void leaf()
  {
    if (deepest <= limit_ && depth_ + 1 > deepest)
      deepest = depth_ + 1;
  }
  SQInt32 limit_;
  SQInt32 depth_ = 0;
};

void report_skipped_analysis(CompileContext &ctx, const Block *root)
{
  SQCOMPILERERROR handler = ctx.sharedState ? ctx.sharedState->compilerErrorHandler : nullptr;
  if (!handler)
    return;
  char message[128];
  snprintf(message, sizeof message, "Static analysis skipped: syntax tree nested deeper than %d levels.",
           int(MAX_ANALYSED_TREE_DEPTH));
  handler(ctx.vm, message, ctx.sourceName, root->lineStart, root->columnStart, "\n");
}

} // namespace

SQInt32 syntaxTreeDepth(Node *root, SQInt32 limit)
{
  if (!root)
    return 0;
  DepthMeasure measure(limit);
  measure.visitNode(root);
  return measure.deepest > limit ? limit + 1 : measure.deepest;
}

void CodeAnalyzer::runAnalysis(Block *root, const SQObject *bindings)
{
  if (!root)
    return;
  // A root the parser found of small statements only is below the limit
  // unmeasured: the walk meets every node of the file.
  static_assert(PARSER_SMALL_STATEMENT_NODES < MAX_ANALYSED_TREE_DEPTH);
  if (!root->smallStatements && syntaxTreeDepth(root, MAX_ANALYSED_TREE_DEPTH) > MAX_ANALYSED_TREE_DEPTH)
  {
    report_skipped_analysis(context, root);
    return;
  }
  beginGlobalNamesOfFile(context.sourceName);
  registerKnownGlobals(bindings);
  // Nothing of the checker's outlives it (its reports are sent, the
  // global names are the registry's own copies): the shadowing pass takes
  // the arena's memory back, on pages already touched.
  TARS_ASSERT(context.arena);
  const Arena::Mark before_checker = context.arena->mark();
  {
    CheckerVisitor checker(context);
    checker.analyze(root, bindings);
  }
  context.arena->rewind(before_checker);
  NameShadowingChecker shadowing(context, bindings);
  root->visit(&shadowing);
}

void analyseParsedTree(SQVM *vm, Block *root, const char *source_name, Comments *comments, const SQObject *bindings,
                       const SQChar *source_text, SQInteger source_length)
{
  if (!vm || !root)
    return;
  SQSharedState *ss = vm->sharedState;
  // Small chunks throughout: the checker gives its levels back as it goes,
  // so the arena stays a fraction of the tree's, and large chunks on huge
  // pages would hold a last huge page resident whole (2 MB more at the peak
  // of 100 000 lines, about as fast).
  Arena arena(ss->allocCtx, "Analyzer");
  CompileContext ctx(source_name, vm, ss, source_text, source_text && source_length > 0 ? size_t(source_length) : 0,
                     &arena, true, comments);
  CodeAnalyzer(ctx).runAnalysis(root, bindings);
}

} // namespace SQCompilation
