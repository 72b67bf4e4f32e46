// The analysis run: bindings become known globals and the root scope's
// imports, the tree stays as it was, every block comes back, the depth
// guard, the report doors and the known constants' references.
#include "../../compiler/tests/parserTestSupport.h"
#include "analysisTestSupport.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/nameShadowing.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace SQCompilation;

namespace
{

// Runs the analysis over small snippets and hand-built trees and checks what it leaves behind:
// reports, registry records, arena memory, the node stack and the references held by known
// constants. Most tests parse a text, open an OutletRecorder, run the analysis and compare what
// the recorder caught; opened after the parse, it holds nothing from the parser. Uses and
// declarations of global names go to a registry that outlives a single run, so a test can analyse
// one file and then ask about names used from another. Tests of a bare checker build it on
// lastContext(), so a parse has to come first.
class AnalysisRunTest : public AnalysisTest
{
protected:
  // Undefined-global reports after one use of each name in another file.
  std::vector<std::string> undefinedAfterUses(std::initializer_list<const char *> names)
  {
    // This parse makes other.nut the last context, so the uses below are recorded under that file
    // and not under the one just analysed. The print call only lends them a node.
    Block *other = parse("print(1)", "other.nut");
    for (const char *n : names)
      useGlobalName(lastContext(), n, other->statements[0]);
    // The cross-file report arrives as handler calls, not as diagnostics, so that is the list read
    // below.
    OutletRecorder rec(ss);
    reportGlobalNameIssues(v);
    std::vector<std::string> out;
    for (const RecordedHandlerCall &c : rec.handlerCalls)
      out.push_back(c.message);
    return out;
  }

  // Parses without failing the test; the depth of the tree, or -1 when the
  // parser refused the text.
  SQInt32 depthOfParse(const std::string &text)
  {
    // The tree lives in this local arena and is gone on return, so only its depth may leave the
    // function. That also keeps memory flat for the caller that parses hundreds of nests in a row.
    Arena arena(ss->allocCtx, "depth");
    Comments comments(ss->allocCtx);
    CompileContext ctx("depth.nut", nullptr, ss, text.data(), text.size(), &arena, false, &comments);
    OutletRecorder rec(ss);
    Parser parser(nullptr, ss, text.data(), text.size(), "depth.nut", &arena, &ctx, &comments);
    Block *root = parser.parseProgram();
    // The measure stops one level past the limit: a tree that is too deep gives 2001, which still
    // fails the callers' upper bound, and no real depth can be mistaken for -1.
    return root ? syntaxTreeDepth(root, MAX_ANALYSED_TREE_DEPTH) : -1;
  }
};

TEST_F(AnalysisRunTest, BindingsStringKeysBecomeKnownGlobals)
{
  SQObjectPtr bindings = table({{"fromBindings", SQObjectPtr(SQInteger(1))}});
  // Added by hand because table() takes string keys only. An integer key has no name to make known
  // and must not disturb the string key beside it.
  bindings.val.pTable->NewSlot(SQObjectPtr(SQInteger(7)), SQObjectPtr(SQInteger(1)));
  analyse("return 1", &bindings);
  EXPECT_EQ(undefinedAfterUses({"fromBindings", "other"}),
            std::vector<std::string>{"WARNING: w295 (undefined-global) Undefined global identifier 'other'."});
}

TEST_F(AnalysisRunTest, ANonTableBindingsValueAddsNoKnownGlobal)
{
  SQObjectPtr not_a_table(SQInteger(5));
  analyse("return 1", &not_a_table);
  analyse("return 1", nullptr);
  // One use gives one report as long as neither run made the name known. Known globals outlast the
  // run that adds them, so a slip in either of the two would bring the count to 0.
  EXPECT_EQ(undefinedAfterUses({"fromBindings"}).size(), 1u);
}

TEST_F(AnalysisRunTest, ARunDropsTheFilesEarlierGlobalNameRecords)
{
  Block *root = parse("print(1)", "again.nut");
  useGlobalName(lastContext(), "g", root->statements[0]);
  declareGlobalName(lastContext(), "h", root->statements[0]);
  Block *kept = parse("print(1)", "kept.nut");
  useGlobalName(lastContext(), "g", kept->statements[0]);
  // The text is new but the name is again.nut, and records are dropped by file name. As "return 1"
  // names no global, nothing is added back: of the two uses of g the one in kept.nut remains, and
  // h has no declaration left.
  analyse("return 1", nullptr, "again.nut");
  EXPECT_TRUE(declaredGlobalRecords("h").empty());
  ASSERT_EQ(usedGlobalRecords("g").size(), 1u);
  EXPECT_STREQ(usedGlobalRecords("g")[0].fileName, "kept.nut");
}

TEST_F(AnalysisRunTest, TheTreeIsTheSameAfterAnalysis)
{
  // Many node kinds in one text, so that a change made to the nodes during the walk has many
  // places to show. The x that hides the binding gives the run something to report.
  const char *text = "let x = 1\n"
                     "function f(x, ...) {\n"
                     "  local a = x ?? 2\n"
                     "  local a = [a, {k = a}]\n"
                     "  foreach (i, v in a) { try { v(i) } catch (e) { throw e } }\n"
                     "  enum E { A = 1 }\n"
                     "  return class { m = @() a }\n"
                     "}\n";
  Block *root = parse(text);
  ASSERT_NE(root, nullptr);
  // Rendered to text before the run, since the run works on these same nodes and comparing the
  // tree with itself afterwards would show nothing.
  std::string before = render_tree(ss, root, true);
  SQObjectPtr bindings = table({{"x", SQObjectPtr(SQInteger(1))}});
  OutletRecorder rec(ss);
  analyseLast(root, &bindings);
  EXPECT_FALSE(rec.diagnostics.empty()); // the run did walk the tree
  EXPECT_EQ(render_tree(ss, root, true), before);
}

TEST_F(AnalysisRunTest, EveryAnalyzerChunkIsFreed)
{
  std::string text;
  // Each line is good for five reports, which makes 5 * 400 = 2000 in the last check, and there
  // are enough lines for the run to need more than one chunk.
  for (int i = 0; i < 400; i++)
    text += "local v" + std::to_string(i) + " = function(a, b) { local a = b; return [a, b, {a = b}] }\n";
  Block *root = parse(text);
  ASSERT_NE(root, nullptr);
  SQObjectPtr bindings = table({{"a", SQObjectPtr(SQInteger(1))}, {"b", SQObjectPtr()}});
  // Arena chunks are the blocks of a chunk's size or more (smaller blocks
  // may move between the VM's cache and the allocator on their own).
  auto chunks = [&](bool live_only) {
    size_t n = 0;
    // The live blocks tell whether memory came back, the call log whether it was taken at all.
    // Without the second count, a run that used no chunk would pass for nothing.
    if (live_only)
      for (const auto &[p, size] : alloc.counter.live)
        n += size >= Arena::DEFAULT_CHUNK_SIZE;
    else
      for (const CountingAllocator::Call &c : alloc.counter.calls)
        n += c.kind == CountingAllocator::Call::Alloc && c.size >= Arena::DEFAULT_CHUNK_SIZE;
    return n;
  };
  // Counted after the parse, whose own chunks stay live throughout and so belong to the baseline.
  size_t live = chunks(true), made = chunks(false);
  OutletRecorder rec(ss);
  analyseLast(root, &bindings);
  EXPECT_GT(chunks(false), made + 1); // the run took several chunks
  EXPECT_EQ(chunks(true), live);
  // Per function: a and b hide the bindings, the local a hides the parameter,
  // which is then never read, and nothing reads the local v<i>.
  EXPECT_EQ(rec.diagnostics.size(), 2000u);
}

// What one run's arena grows to over n top-level functions: each function
// sees every earlier one's name, and takes no copy of them.
TEST_F(AnalysisRunTest, TheArenaGrowsLinearlyWithTopLevelFunctions)
{
  auto arena_bytes = [&](int functions) {
    std::string text;
    for (int i = 0; i < functions; i++)
      text += "units.u" + std::to_string(i) + " <- function(p) {\n  if (p) {\n    p = p + 1 }\n  return p }\n";
    Block *root = parse(text);
    EXPECT_NE(root, nullptr);
    // Owned here and not by the run, so that its chunks can still be walked once the analysis is
    // over.
    Arena arena(ss->allocCtx, "Analyzer");
    {
      // This inner scope ends the context and the recorder before the chunks are summed, and well
      // before the arena they used goes away.
      OutletRecorder rec(ss);
      CompileContext ctx("test.nut", v, ss, text.data(), text.size(), &arena, false, nullptr);
      CodeAnalyzer(ctx).runAnalysis(root, nullptr);
    }
    // Whole chunks are summed, not the bytes used in them, so the result moves in steps and the
    // bounds below leave room for that.
    size_t bytes = 0;
    for (const ArenaChunk *c = arena.chunks; c; c = c->next)
      bytes += c->allocSize;
    return bytes;
  };
  size_t small = arena_bytes(200), large = arena_bytes(800);
  // Linear growth gives a ratio near 4, between the bounds of 2 and 6. The lower bound shows that
  // growth is visible above the chunk size; two runs that fitted in the same few chunks would meet
  // the upper bound without proving anything.
  EXPECT_GT(large, 2 * small);
  // Four times the functions: a copy of every earlier name per function
  // would take about sixteen times the bytes.
  EXPECT_LT(large, 6 * small);
}

TEST_F(AnalysisRunTest, ATreeDeeperThanTheLimitIsNotWalked)
{
  // Made by hand, so the parser and its nesting limit have no say in how deep the tree gets.
  Arena &a = handArena();
  Expr *e = a.make<Id>("x");
  e->setStart(1, 0);
  // Each round wraps the sum so far as the left operand of a new one, adding a level. At 100000
  // levels a recursive walk without a guard could exhaust the native stack.
  for (int i = 0; i < 100000; i++)
  {
    e = a.make<BinExpr>(TO_ADD, e, a.make<Id>("x"));
    e->setStart(1, 0);
  }
  Block *root = a.make<Block>(&a, true);
  // A position no other node here has, so the report below can be seen to point at the root block.
  root->setStart(3, 4);
  root->statements.push_back(a.make<ExprStatement>(e));
  // A local x hiding a binding x would be reported if any pass ran.
  root->statements.push_back(a.make<VarDecl>("x", nullptr, nullptr, true));
  SQObjectPtr bindings = table({{"x", SQObjectPtr(SQInteger(1))}});
  // The answer is 2001 and not the real depth of over 100000: measuring ends as soon as the limit
  // is passed.
  EXPECT_EQ(syntaxTreeDepth(root, MAX_ANALYSED_TREE_DEPTH), MAX_ANALYSED_TREE_DEPTH + 1);

  OutletRecorder rec(ss);
  analyseParsedTree(v, root, "deep.nut", nullptr, &bindings, "", 0);
  // Findings of the passes would land in diagnostics, while the notice of the skipped run is a
  // handler call. An empty list here together with one call below shows that the guard acted
  // before any pass.
  EXPECT_TRUE(rec.diagnostics.empty());
  ASSERT_EQ(rec.handlerCalls.size(), 1u);
  const RecordedHandlerCall &c = rec.handlerCalls[0];
  EXPECT_EQ(c.message, "Static analysis skipped: syntax tree nested deeper than 2000 levels.");
  EXPECT_EQ(c.source, "deep.nut");
  EXPECT_EQ(c.line, 3);
  EXPECT_EQ(c.column, 4);
  EXPECT_EQ(c.excerpt, "\n");
}

// The parser marks a file whose every statement is made of few nodes, and
// such a file is analysed unmeasured; a wide statement or a long chain of
// field reads (which the nesting limit does not bound) is not marked, and
// the chain past the depth limit is still refused unwalked.
TEST_F(AnalysisRunTest, OnlyAFileOfSmallStatementsIsLeftUnmeasured)
{
  std::string many, wide = "return [", chain = "local a = {}\nreturn a";
  // The mark depends on the size of each statement, not of the file, so 3000 short statements
  // still earn it.
  for (int i = 0; i < 3000; i++)
    many += "t.v" + std::to_string(i) + " <- [1, 2, (a + " + std::to_string(i) + ") * b]\n";
  // One element more than the threshold, counting the last one added below, all in a single
  // return. The tree is shallow, which shows that the mark goes by node count and not by depth.
  for (SQUnsignedInteger32 i = 0; i < PARSER_SMALL_STATEMENT_NODES; i++)
    wide += "1, ";
  wide += "1]";
  // Each field read nests the one before it, so 3000 of them pass the limit of 2000 without a
  // single bracket.
  for (int i = 0; i < 3000; i++)
    chain += ".b";
  const struct
  {
    const std::string &text;
    bool small;
  } cases[] = {{many, true}, {wide, false}, {chain, false}};
  for (const auto &c : cases)
  {
    Block *root = parse(c.text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->smallStatements, c.small) << c.text.substr(0, 40);
    // A statement cannot be deeper than the number of its nodes. This checks the bound that makes
    // it acceptable to skip the measuring of a marked file.
    if (c.small)
    {
      EXPECT_LT(syntaxTreeDepth(root, MAX_ANALYSED_TREE_DEPTH), SQInt32(PARSER_SMALL_STATEMENT_NODES));
    }
  }
  Block *root = parse(chain);
  ASSERT_NE(root, nullptr);
  OutletRecorder rec(ss);
  // The chain is not marked, so the run measures it, finds more than 2000 levels and stops with
  // one handler call.
  analyseParsedTree(v, root, "chain.nut", nullptr, nullptr, chain.c_str(), SQInteger(chain.size()));
  EXPECT_TRUE(rec.diagnostics.empty());
  ASSERT_EQ(rec.handlerCalls.size(), 1u);
  EXPECT_EQ(rec.handlerCalls[0].message, "Static analysis skipped: syntax tree nested deeper than 2000 levels.");
}

TEST_F(AnalysisRunTest, TreeDepthCountsLevels)
{
  // No tree counts 0 levels, while an empty file counts 1 for its root block.
  EXPECT_EQ(syntaxTreeDepth(nullptr, 10), 0);
  EXPECT_EQ(syntaxTreeDepth(parse(""), 10), 1);
  EXPECT_EQ(syntaxTreeDepth(parse("return 1"), 10), 3);              // block, return, literal
  EXPECT_EQ(syntaxTreeDepth(parse("try {} catch (e) { x }"), 10), 5); // block, try, catch body, statement, x
  EXPECT_EQ(syntaxTreeDepth(parse("return ((1))"), 2), 3);           // stops past the limit
}

TEST_F(AnalysisRunTest, NoTreeTheParserAcceptsReachesTheLimit)
{
  std::vector<std::filesystem::path> seeds;
  for (const auto &entry : std::filesystem::directory_iterator(SCRIPT_PARSER_CORPUS_DIR))
    seeds.push_back(entry.path());
  // With no seeds the loop would check nothing and still pass.
  ASSERT_FALSE(seeds.empty());
  for (const auto &seed : seeds)
  {
    std::ifstream in(seed, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A seed the parser refuses gives -1 and passes: the bound concerns accepted trees only.
    EXPECT_LE(depthOfParse(text), MAX_ANALYSED_TREE_DEPTH) << seed;
  }
  // The deepest nest of each shape the parser still accepts.
  struct Shape
  {
    const char *open, *middle, *close;
  } shapes[] = {
    {"(", "x", ")"},         {"[", "x", "]"},     {"{", "", "}"},          {"-(", "x", ")"},
    {"x + ", "x", ""},       {"(function() { return ", "1", "})"},     {"if (x) ", "x", ""},
    {"({a = ", "1", "})"},   {"x(", "x", ")"},    {"x ? x : ", "x", ""},   {"while (x) ", "x", ""},
    {"x.y(", "x", ").z"},    {"@() ", "x", ""},   {"(class { m = ", "1", " })"},
  };
  for (const Shape &s : shapes)
  {
    SQInt32 deepest = 0;
    // The nest grows by one until the parser first refuses it; for "(" and n = 3 the text is
    // "(((x)))". The cap of 1200 ends the search for a shape that is not refused.
    for (int n = 1; n <= 1200; n++)
    {
      std::string text;
      for (int i = 0; i < n; i++)
        text += s.open;
      text += s.middle;
      for (int i = 0; i < n; i++)
        text += s.close;
      SQInt32 d = depthOfParse(text);
      if (d < 0)
        break;
      deepest = std::max(deepest, d);
    }
    // Guards against a mistyped shape: one refused at n = 1 would leave 0 here and slip under the
    // upper bound.
    EXPECT_GT(deepest, 20) << s.open;
    EXPECT_LE(deepest, MAX_ANALYSED_TREE_DEPTH) << s.open;
  }
}

// The bindings as the root scope's imports, seen from inside the walk.
class RootScopeProbe : public CheckerVisitor
{
public:
  using CheckerVisitor::CheckerVisitor;
  // Looks the names up before the base visit, when no statement of the root has been walked, so
  // what it finds was put there by the start of the run. It has to happen inside the walk, because
  // currentScope is null again once analyze returns.
  void visitBlock(Block *b) override
  {
    if (b->isRoot)
    {
      x = lookupSlot("x");
      y = lookupSlot("y");
      seven = lookupSlot("7");
      depthAtRoot = nodeStack.size();
    }
    CheckerVisitor::visitBlock(b);
  }
  ValueSlot *x = nullptr, *y = nullptr, *seven = nullptr;
  // Starts at a value the test does not expect, so a walk that missed the root block cannot pass
  // for a depth of 0.
  size_t depthAtRoot = 99;
};

// The ancestors of each identifier, as the default walk stacks them.
class StackProbe : public CheckerVisitor
{
public:
  using CheckerVisitor::CheckerVisitor;
  // Writes the path before calling the base visit. The stack runs from the outermost node inwards
  // and leaves out the identifier itself: for d in "local c = -d" the path is "d: BLOCK VAR NEG".
  void visitId(Id *id) override
  {
    std::string path = id->name;
    path += ":";
    for (const NodeStackEntry &e : nodeStack)
      path += std::string(" ") + node_op_name(e.node->op);
    paths.push_back(path);
    CheckerVisitor::visitId(id);
  }
  std::vector<std::string> paths;
};

TEST_F(AnalysisRunTest, TheNodeStackHoldsTheAncestorsOfTheVisitedNode)
{
  Block *root = parse("f(a + b)\nlocal c = -d");
  ASSERT_NE(root, nullptr);
  StackProbe probe(lastContext());
  probe.analyze(root, nullptr);
  // The order is that of the walk, callee before arguments. The name c gives no path, since a
  // VarDecl holds its name as text and not as an Id node.
  EXPECT_EQ(probe.paths, (std::vector<std::string>{"f: BLOCK EXPR_STMT CALL", "a: BLOCK EXPR_STMT CALL ADD",
                                                   "b: BLOCK EXPR_STMT CALL ADD", "d: BLOCK VAR NEG"}));
  // Every push was matched by a pop, or later nodes would show ancestors that are not theirs.
  EXPECT_TRUE(probe.nodeStack.empty());
}

TEST_F(AnalysisRunTest, BindingsAreKnownImportsOfTheRootScope)
{
  Block *root = parse("\n  local z = 1");
  ASSERT_NE(root, nullptr);
  SQObjectPtr bindings = table({{"x", SQObjectPtr(SQInteger(41))}, {"y", SQObjectPtr()}});
  bindings.val.pTable->NewSlot(SQObjectPtr(SQInteger(7)), SQObjectPtr(SQInteger(1)));
  RootScopeProbe probe(lastContext());
  probe.analyze(root, &bindings);
  EXPECT_EQ(probe.currentScope, nullptr);
  EXPECT_EQ(probe.rootNode, root);
  // A node is not on the stack during its own visit, so the root sees it empty.
  EXPECT_EQ(probe.depthAtRoot, 0u);
  EXPECT_EQ(probe.seven, nullptr);
  ASSERT_NE(probe.x, nullptr);
  ASSERT_NE(probe.y, nullptr);
  EXPECT_EQ(probe.x->symbol->kind, SK_IMPORT);
  // Nothing in the source declares a binding, so its symbol has neither declarator nor scope. A
  // name entered through enterImportedName has both.
  EXPECT_EQ(probe.x->symbol->declarator, nullptr);
  EXPECT_EQ(probe.x->symbol->scope, nullptr);
  EXPECT_EQ(probe.x->state, VS_INITIALIZED);
  ASSERT_NE(probe.x->knownValue, nullptr);
  EXPECT_EQ(probe.x->knownValue->value.tag, OT_INTEGER);
  EXPECT_EQ(probe.x->knownValue->value.val.nInteger, 41);
  // With no place of its own in the text, the known value borrows the position and width of the
  // root block.
  EXPECT_EQ(probe.x->knownValue->line, root->lineStart);
  EXPECT_EQ(probe.x->knownValue->column, root->columnStart);
  EXPECT_EQ(probe.x->knownValue->width, CompileContext::nodeWidth(root));
  // The flags follow the bound value: 41 gives none, the null bound to y gives VF_MAY_BE_NULL.
  EXPECT_EQ(probe.x->flags, 0u);
  EXPECT_EQ(probe.y->flags, VF_MAY_BE_NULL);
}

TEST_F(AnalysisRunTest, AnImportedNameTakesTheKnownValueInView)
{
  Block *root = parse("return 1");
  SQObjectPtr bindings = table({{"x", SQObjectPtr()}});
  CheckerVisitor checker(lastContext());
  ValueScope scope(lastContext().arena, nullptr, nullptr);
  // Set by hand because no walk is running to open scopes.
  checker.currentScope = &scope;
  ValueSlot *binding = checker.newSlot(checker.newSymbol(SK_IMPORT, nullptr));
  binding->knownValue = checker.makeConstantValue(bindings.val.pTable->nodes[0].val, 1, 0, 1);
  ValueScope inner(lastContext().arena, &scope, nullptr);
  // Entered after inner was made; inner reaches its parent through a pointer, so the name is still
  // in view from there.
  enterSlot(&scope, "x", binding);
  checker.currentScope = &inner;
  // x finds the outer binding in view and takes over its null, whereas w finds nothing and stays
  // without a known value.
  ValueSlot *x = checker.enterImportedName("x", 2, 7);
  ValueSlot *w = checker.enterImportedName("w", 3, 1);
  EXPECT_EQ(checker.lookupSlot("x"), x);
  auto *record = static_cast<const ImportDeclarator *>(x->symbol->declarator);
  EXPECT_EQ(record->line, 2);
  EXPECT_EQ(record->column, 7);
  EXPECT_STREQ(record->name, "x");
  EXPECT_EQ(x->symbol->scope, &inner);
  EXPECT_EQ(x->state, VS_INITIALIZED);
  ASSERT_NE(x->knownValue, nullptr);
  // The value comes from the binding but the line is the import's own 2, not the binding's 1.
  EXPECT_EQ(x->knownValue->line, 2);
  EXPECT_EQ(x->knownValue->width, 1);
  EXPECT_EQ(x->flags, VF_MAY_BE_NULL);
  EXPECT_EQ(w->knownValue, nullptr);
  (void)root;
}

TEST_F(AnalysisRunTest, KnownConstantsHoldTheirValueUntilTheCheckerGoes)
{
  parse("return 1");
  SQObjectPtr value = table({});
  // The baseline already includes the reference held by the local variable value.
  SQUnsignedInteger refs = value.val.pRefCounted->refCount;
  {
    CheckerVisitor checker(lastContext());
    checker.makeConstantValue(value, 1, 0, 1);
    checker.makeConstantValue(value, 2, 0, 1);
    // Two constants made from one value hold two references; they are not merged into one.
    EXPECT_EQ(value.val.pRefCounted->refCount, refs + 2);
  }
  EXPECT_EQ(value.val.pRefCounted->refCount, refs);
  try
  {
    CheckerVisitor checker(lastContext());
    checker.makeConstantValue(value, 1, 0, 1);
    // Unwinding destroys the checker, so the reference has to come back on this path too, not only
    // at a normal end of scope.
    throw std::runtime_error("a check failed");
  }
  catch (const std::runtime_error &)
  {
  }
  EXPECT_EQ(value.val.pRefCounted->refCount, refs);
}

TEST_F(AnalysisRunTest, TheSyntheticLiteralsHaveNoPosition)
{
  parse("return 1");
  CheckerVisitor checker(lastContext());
  EXPECT_EQ(checker.trueLiteral.kind, LK_BOOL);
  EXPECT_TRUE(checker.trueLiteral.value.b);
  EXPECT_FALSE(checker.falseLiteral.value.b);
  EXPECT_EQ(checker.nullLiteral.kind, LK_NULL);
  for (const LiteralExpr *l : {&checker.trueLiteral, &checker.falseLiteral, &checker.nullLiteral})
  {
    EXPECT_EQ(l->lineStart, -1);
    EXPECT_EQ(l->columnStart, -1);
  }
  EXPECT_FALSE(checker.muted);
  EXPECT_EQ(checker.functionComplexityUnit, 45);
  EXPECT_EQ(checker.assignedExprComplexityMin, 23);
  EXPECT_EQ(checker.assignedExprComplexityUnit, 33);
}

TEST_F(AnalysisRunTest, ReportsAtANodeTakeItsWidthOnOneLine)
{
  Block *root = parse("abcde\n"
                      "a\n"
                      "t = {\n"
                      "  k = 1 }\n"
                      "abcde // -w227\n");
  ASSERT_NE(root, nullptr);
  CheckerVisitor checker(lastContext());
  // The cast is unchecked and holds because each statement of this text is a bare expression.
  auto expr = [&](SQUnsignedInteger32 i) { return static_cast<ExprStatement *>(root->statements[i])->expression; };
  OutletRecorder rec(ss);
  checker.reportAtNode(expr(0), DI_IDENT_HIDES_IDENT, "variable", "abcde", "variable");
  checker.reportAtNode(expr(1), DI_IDENT_HIDES_IDENT, "variable", "a", "variable");
  checker.reportAtNode(expr(2), DI_IDENT_HIDES_IDENT, "variable", "t", "variable");
  checker.reportAtNode(expr(3), DI_IDENT_HIDES_IDENT, "variable", "abcde", "variable"); // suppressed
  checker.reportAtPosition(9, 3, 4, DI_IDENT_HIDES_IDENT, "variable", "p", "parameter");
  checker.muted = true;
  checker.reportAtNode(expr(0), DI_IDENT_HIDES_IDENT, "variable", "abcde", "variable");
  checker.reportAtPosition(9, 3, 4, DI_IDENT_HIDES_IDENT, "variable", "p", "parameter");
  // Seven calls were made; the suppressed one and the two made while muted leave four.
  ASSERT_EQ(rec.diagnostics.size(), 4u);
  struct
  {
    SQInt32 line, column, width;
  } expected[] = {{1, 0, 5}, {2, 0, 1}, {3, 0, 1}, {9, 3, 4}};
  for (size_t i = 0; i < 4; i++)
  {
    EXPECT_EQ(rec.diagnostics[i].line, expected[i].line) << i;
    EXPECT_EQ(rec.diagnostics[i].column, expected[i].column) << i;
    EXPECT_EQ(rec.diagnostics[i].width, expected[i].width) << i;
  }
  EXPECT_EQ(rec.diagnostics[3].message, "WARNING: w227 (ident-hides-ident) variable 'p' hides parameter with the same name.");
}

// Names the parser cannot produce, in a tree made by hand.
TEST_F(AnalysisRunTest, ThisAndAtSignNamesNeverShadow)
{
  Arena &a = handArena();
  Block *root = a.make<Block>(&a, true);
  // Each name comes twice in one scope, so the second would hide the first if its name were not
  // exempt. Of the three pairs only y is reported.
  for (const char *name : {"this", "this", "@x", "@x", "y", "y"})
    root->statements.push_back(a.make<VarDecl>(name, nullptr, nullptr, true));
  OutletRecorder rec(ss);
  analyseParsedTree(v, root, "hand.nut", nullptr, nullptr, nullptr, 0);
  // Nor are they reported unused; the second y replaces the first in its
  // scope, so only it is.
  ASSERT_EQ(rec.diagnostics.size(), 2u);
  EXPECT_EQ(rec.diagnostics[0].message, "WARNING: w228 (declared-never-used) variable 'y' was declared but never used.");
  EXPECT_EQ(rec.diagnostics[1].message, "WARNING: w227 (ident-hides-ident) variable 'y' hides variable with the same name.");
}

} // namespace
