// The analysis run: the depth guard, the main checker and the
// name-shadowing pass.
#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/codeAnalyzer.h>
#include <nuvel/analyzer/globalNames.h>
#include <nuvel/analyzer/nameShadowing.h>
#include <nuvel/sharedState.h>
#include <nuvel/vm.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace SQCompilation
{

namespace
{

// Collects the direct children of a node: every visit slot ends in
// visitNode, which here records instead of descending.
class ChildCollector : public Visitor
{
public:
  void visitNode(Node *node) override { children.push_back(node); }
  std::vector<Node *> children;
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
  std::vector<std::pair<Node *, SQInt32>> pending{{root, 1}};
  ChildCollector collector;
  SQInt32 deepest = 0;
  while (!pending.empty())
  {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest)
      deepest = depth;
    if (deepest > limit)
      return limit + 1;
    collector.children.clear();
    node->visitChildren(&collector);
    for (Node *child : collector.children)
      pending.emplace_back(child, depth + 1);
  }
  return deepest;
}

void CodeAnalyzer::runAnalysis(Block *root, const SQObject *bindings)
{
  if (!root)
    return;
  if (syntaxTreeDepth(root, MAX_ANALYSED_TREE_DEPTH) > MAX_ANALYSED_TREE_DEPTH)
  {
    report_skipped_analysis(context, root);
    return;
  }
  beginGlobalNamesOfFile(context.sourceName);
  registerKnownGlobals(bindings);
  {
    CheckerVisitor checker(context);
    checker.analyze(root, bindings);
  }
  NameShadowingChecker shadowing(context, bindings);
  root->visit(&shadowing);
}

void analyseParsedTree(SQVM *vm, Block *root, const char *source_name, Comments *comments, const SQObject *bindings,
                       const SQChar *source_text, SQInteger source_length)
{
  if (!vm || !root)
    return;
  SQSharedState *ss = vm->sharedState;
  Arena arena(ss->allocCtx, "Analyzer");
  CompileContext ctx(source_name, vm, ss, source_text, source_text && source_length > 0 ? size_t(source_length) : 0,
                     &arena, true, comments);
  CodeAnalyzer(ctx).runAnalysis(root, bindings);
}

} // namespace SQCompilation
