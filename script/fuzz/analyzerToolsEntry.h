#pragma once
// One input parsed twice into two arenas, then through the analyser's
// structural tools: the two parses must be equal and differ by 0 (unless
// imports make them unequal by rule), a tree must equal itself, the two
// complexities must agree, and every search visitor must run to its end;
// then the whole analysis runs over the first tree, which must stay equal to
// the second and within the analyser's depth limit.
// Shared by the libFuzzer target and the test that replays the parser's
// seed corpus.
#include <nuvel/analyzer/codeAnalyzer.h>
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/searchVisitors.h>
#include <nuvel/analyzer/treeMeasures.h>
#include <nuvel/compiler/parser.h>
#include <nuvel/sharedState.h>

#include <climits>
#include <cstddef>

struct FuzzAnalyzerOutcome
{
  bool parsed = false;
  bool invariantsHold = true;
};

namespace fuzz_analyzer_detail
{
class ImportFinder : public SQCompilation::Visitor
{
public:
  void visitImportStmt(SQCompilation::ImportStmt *) override { found = true; }
  bool found = false;
};

struct ParsedText
{
  ParsedText(SQSharedState *ss, const char *text, size_t size)
    : arena(ss->allocCtx, "Ast"), comments(ss->allocCtx),
      ctx("fuzz.nut", nullptr, ss, text, size, &arena, false, &comments)
  {
    SQUnsignedInteger saved_default = ss->defaultLangFeatures;
    SQCompilation::Parser parser(nullptr, ss, text, size, "fuzz.nut", &arena, &ctx, &comments);
    root = parser.parseProgram();
    // A "#default:" directive changes the word for later parses; keep both
    // parses (and later inputs) alike.
    ss->defaultLangFeatures = saved_default;
  }
  SQCompilation::Arena arena;
  SQCompilation::Comments comments;
  SQCompilation::CompileContext ctx;
  SQCompilation::Block *root = nullptr;
};

// Every visitor over one statement, with targets from the other parse.
inline void run_search_visitors(SQCompilation::Statement *s, SQCompilation::Statement *other, SQCompilation::Expr *id)
{
  using namespace SQCompilation;
  ExistsChecker exists(other, true);
  s->visit(&exists);
  CheckModificationVisitor modifies(id, true);
  s->visit(&modifies);
  CallExistsChecker calls;
  s->visit(&calls);
  ModificationChecker mods;
  s->visit(&mods);
  AssignSeqTerminatorFinder seq(id);
  s->visit(&seq);
  LoopTerminatorCollector loop;
  s->visit(&loop);
  FunctionExitValueCollector exits;
  s->visit(&exits);
  ContainerFillOrTestFinder fill(id);
  s->visit(&fill);
}
} // namespace fuzz_analyzer_detail

inline FuzzAnalyzerOutcome fuzz_analyzer_tools(SQSharedState *ss, const char *text, size_t size)
{
  using namespace SQCompilation;
  using namespace fuzz_analyzer_detail;
  FuzzAnalyzerOutcome out;
  ParsedText first(ss, text, size), second(ss, text, size);
  if (!first.root || !second.root)
  {
    out.invariantsHold = !first.root && !second.root;
    return out;
  }
  out.parsed = true;
  Block *a = first.root, *b = second.root;
  ImportFinder imports;
  a->visit(&imports);
  const DifferenceWeights &w = kFunctionBodyDifferenceWeights;
  bool ok = nodesEqual(a, a) && treeDifference(w, a, a) == 0;
  if (!imports.found)
    ok = ok && nodesEqual(a, b) && treeDifference(w, a, b) == 0 &&
         treeDifference(kAssignedExprDifferenceWeights, b, a) == 0;
  SQInt32 full = computeComplexity(a, INT_MAX);
  ok = ok && full == computeComplexity(b, INT_MAX) && computeComplexity(a, 0) <= full && full >= 0;
  Expr *id = first.arena.make<Id>("a");
  for (SQUnsignedInteger32 i = 0; i < a->statements.size() && i < b->statements.size(); i++)
    run_search_visitors(a->statements[i], b->statements[i], id);
  {
    Arena analyzer_arena(ss->allocCtx, "Analyzer");
    CompileContext actx("fuzz.nut", nullptr, ss, text, size, &analyzer_arena, true, &first.comments);
    CodeAnalyzer(actx).runAnalysis(a, nullptr);
  }
  ok = ok && syntaxTreeDepth(a, MAX_ANALYSED_TREE_DEPTH) <= MAX_ANALYSED_TREE_DEPTH;
  if (!imports.found)
    ok = ok && nodesEqual(a, b);
  out.invariantsHold = ok;
  return out;
}
