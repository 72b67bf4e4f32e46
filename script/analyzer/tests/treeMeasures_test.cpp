// computeComplexity against the points table, and treeDifference with the
// standard weights, on parsed snippets and a few hand-made nodes.
#include "analyzerTestSupport.h"

#include <nuvel/analyzer/treeMeasures.h>

#include <algorithm>
#include <cstring>

using namespace SQCompilation;

namespace
{

class TreeMeasuresTest : public AnalyzerTest
{
};

const SQInt32 kNoCutOff = 1000000;

struct ComplexityCase
{
  const char *source; // its first statement is measured
  SQInt32 expected;
};

// Statement wrappers (expression statements) add nothing, so an expression
// statement measures as its expression.
const ComplexityCase g_complexity[] = {
  {"a", 1},
  {"1", 0},
  {"\"text\"", 0},
  {"a + b", 5},
  {"a = b", 5},
  {"f(x)", 2},
  {"f()", 1},
  {"f(x, y)", 4},
  {"-a", 2},
  {"typeof a", 2},
  {"(a)", 1},
  {"a ? b : c", 5},
  {"a.b", 2},
  {"a[b]", 4},
  {"x++", 2},
  {"local v = [1, 2, 3]", 5},       // 2 for the initialized variable, 3 elements
  {"local v = {a = 1, b = 2}", 6},  // 2 x 2 members
  {"local v = class(B) { x = 1 }", 6}, // base 1 (+1 for the identifier), 2 x 1 member
  {"local f = function(a, b = 1) { return a }", 10},
  {"local f = @(x) x", 7},
  {"if (a) b", 5},
  {"if (a) b\nelse c", 8},
  {"while (a) b", 5},
  {"do { b } while (a)", 5},
  {"for (local i = 0; i < n; i++) b", 15},
  {"for (;;) b", 3},
  {"foreach (k, v in t) b", 9},
  {"foreach (v in t) b", 7},
  {"#allow-switch-statement\nswitch (a) { case 1: b; case 2: c; default: d }", 13},
  {"#allow-switch-statement\nswitch (a) { case 1: b }", 6},
  {"try { a } catch (e) { b }", 8},
  {"try { a } catch (E e) { b } catch (e) { c }", 14},
  {"enum E { A, B }", 5},
  {"const C = 1", 2},
  {"local a = 1, b", 5},
  {"let {a, b = 1} = t", 5},
  {"return a", 2},
  {"return", 0},
  {"throw a", 2},
};

TEST_F(TreeMeasuresTest, ComplexityPointsPerNode)
{
  for (const ComplexityCase &c : g_complexity)
  {
    Statement *s = statement(c.source);
    ASSERT_NE(s, nullptr) << c.source;
    EXPECT_EQ(computeComplexity(s, kNoCutOff), c.expected) << c.source;
  }
  EXPECT_EQ(computeComplexity(nullptr, kNoCutOff), 0);
  EXPECT_EQ(computeComplexity(parse("#strict"), kNoCutOff), 1); // the block's one statement
}

TEST_F(TreeMeasuresTest, ClassNameCountsWhenSet)
{
  auto *klass = static_cast<ClassExpr *>(initializer("local A = class(B) {}"));
  ASSERT_TRUE(klass && klass->op == TO_CLASS);
  EXPECT_EQ(computeComplexity(klass, kNoCutOff), 2); // base and its identifier
  klass->key = handArena().make<Id>("A");
  EXPECT_EQ(computeComplexity(klass, kNoCutOff), 4); // + the name and its identifier
}

TEST_F(TreeMeasuresTest, CutOffStopsDescending)
{
  // The block adds its statement count, then is past the cut-off.
  EXPECT_EQ(computeComplexity(parse("a\nb"), 0), 2);
  EXPECT_EQ(computeComplexity(parse("a\nb"), kNoCutOff), 4);
  // A node's own points are added before the test.
  EXPECT_EQ(computeComplexity(statement("a + b"), 2), 3);
  EXPECT_EQ(computeComplexity(statement("a + b"), 3), 5);
  EXPECT_EQ(computeComplexity(statement("f(x, y)"), 0), 1);
}

enum class Compare
{
  Program,     // the root blocks
  Statement,   // the first statements
  Initializer, // the initializers of the first statements
};

struct DifferenceCase
{
  const char *a;
  const char *b;
  SQInt32 expected;
  Compare what = Compare::Statement;
};

const DifferenceCase g_differences[] = {
  {"a + b", "a + b", 0},
  {"a", "b", 1},
  {"f(x)", "g(x)", 5},
  {"a.b", "a?.b", 3},
  {"a\nb", "a\nb\nc\nd\ne", 63, Compare::Program},
  {"a", "1", 40},
  {"return", "return a", 30},
  {"a + b", "c + d", 2},
  {"f(x) + a", "g(x) + b", 5}, // the left part alone passes the limit
  {"a + f(x)", "b + g(x)", 5}, // so does the right one, after the left was compared
  {"x++", "++x", 2},
  {"x++", "x--", 1},
  {"x++", "--y", 4},
  {"local a = 1", "let a = 1", 1},
  {"local a = 1", "local b = 2", 2},
  {"1", "2", 1},
  {"1", "1.0", 1},
  {"\"a\"", "\"b\"", 1},
  {"f(a)", "f(a, b)", 41},
  {"f(a)", "f(a, b, c, d)", 63},
  {"a.f(x)", "a.g(x)", 1},
  {"a[i]", "a?[j]", 4},
  {"a ? b : c", "a ? b : d", 1},
  {"-a", "-b", 1},
  {"-a", "!a", 40},
  {"function f(x) { return x }", "function g(x) { return x }", 1, Compare::Initializer},
  {"function f(x) { return x }", "function f(y) { return y }", 2, Compare::Initializer},
  {"function f(x) { return x }", "function f(x = 1) { return x }", 30, Compare::Initializer},
  {"function f(x) {}", "function g(x, y) {}", 41, Compare::Initializer}, // the name cost is dropped
  {"function f(x) { return x }", "function [pure, nodiscard] f(x): int { return x }", 0, Compare::Initializer},
  {"try { a } catch (e) { b }", "try { a } catch (E e) { b } catch (e) { c }", 31}, // the type is absent on one side
  {"try { a } catch (E e) { b }", "try { a } catch (E e) { b } catch (x) { c }", 1},
  {"try { a } catch (e) { b }", "try { a } catch (x) { c }", 2},
  {"local t = {a = 1}", "local t = {a = 2}", 1},
  {"local t = {a = 1}", "local t = {a = 1, b = 2}", 41},
  {"class A { x = 1 }", "class A { static x = 1 }", 2},
  {"class A(B) {}", "class A(C) {}", 1},
  {"class A(B) {}", "class A {}", 30},
  {"enum E { A, B }", "enum F { A, C }", 2},
  {"enum E { A }", "enum F { A, B }", 41},
  {"enum E { A = 1 }", "enum E { A = 2 }", 1},
  {"enum E { A = 1 }", "enum E { A = \"x\" }", 1},
  {"if (a) b", "if (a) b\nelse c", 30},
  {"if (a) b", "if (c) d", 2},
  {"while (a) b", "do { b } while (a)", 40},
  {"while (a) b", "while (c) d", 2},
  {"for (;;) a", "for (;;) b", 1},
  {"for (local i = 0; i < n; i++) a", "for (local j = 0; j < n; j++) a", 3},
  {"foreach (k, v in t) a", "foreach (v in t) a", 30},
  {"foreach (v in t) a", "foreach (w in u) a", 2},
  {"#allow-switch-statement\nswitch (a) { case 1: b }", "#allow-switch-statement\nswitch (a) { case 2: b }", 1},
  {"#allow-switch-statement\nswitch (a) { case 1: b }", "#allow-switch-statement\nswitch (a) { case 1: b; default: c }",
   30},
  {"#allow-switch-statement\nswitch (a) { case 1: b }", "#allow-switch-statement\nswitch (a) { case 1: b; case 2: c }",
   41},
  {"#allow-switch-statement\nswitch (a) { case 1: b; default: c }",
   "#allow-switch-statement\nswitch (a) { case 1: b; default: d }", 1},
  {"local a = 1, b = 2", "local a = 1, b = 3", 1},
  {"local a = 1, b = 2", "local a = 1, b = 2, c = 3", 41},
  {"let {a, b} = t", "let {a, c} = u", 2},
  {"const C = 1", "const D = 2", 2},
  {"#strict", "#relaxed", 40, Compare::Program},
  {"#strict", "#strict", 0, Compare::Program},
};

TEST_F(TreeMeasuresTest, DifferenceWithTheFunctionBodyWeights)
{
  for (const DifferenceCase &c : g_differences)
  {
    const Node *a = nullptr, *b = nullptr;
    switch (c.what)
    {
      case Compare::Program: a = parse(c.a), b = parse(c.b); break;
      case Compare::Statement: a = statement(c.a), b = statement(c.b); break;
      case Compare::Initializer: a = initializer(c.a), b = initializer(c.b); break;
    }
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, a, b), c.expected) << "<" << c.a << "> vs <" << c.b << ">";
    EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, b, a), c.expected) << "<" << c.b << "> vs <" << c.a << ">";
  }
}

bool share_a_key(const Node *a, const Node *b)
{
  DifferenceKeys x = differenceKeys(a), y = differenceKeys(b);
  for (uint64_t kx : x.keys)
    for (uint64_t ky : y.keys)
      if (kx == ky)
        return true;
  return false;
}

// The keys may only part trees that differ by more than similarity allows:
// every pair of the table within it shares a key, and trees three leaves
// apart (or of another shape) share none, so the keys do sort.
TEST_F(TreeMeasuresTest, DifferenceKeysKeepEverySimilarPairTogether)
{
  for (const DifferenceCase &c : g_differences)
  {
    const Node *a = nullptr, *b = nullptr;
    switch (c.what)
    {
      case Compare::Program: a = parse(c.a), b = parse(c.b); break;
      case Compare::Statement: a = statement(c.a), b = statement(c.b); break;
      case Compare::Initializer: a = initializer(c.a), b = initializer(c.b); break;
    }
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    SQInt32 d = treeDifference(kAssignedExprDifferenceWeights, a, b);
    if (d >= 0 && d <= kSimilarTreeDifference)
    {
      EXPECT_TRUE(share_a_key(a, b)) << "<" << c.a << "> vs <" << c.b << ">";
    }
  }
  struct Apart
  {
    const char *a, *b;
  };
  for (const Apart &c : {Apart{"f(a, b, c)", "f(d, e, g)"}, Apart{"a + b * c", "d + e * g"}, Apart{"a.x", "a?.x"},
                         Apart{"f(a)", "g(a)"}, Apart{"[a, b]", "[a, b, c]"}, Apart{"x++ + 1 + 2", "x-- + 3 + 4"}})
  {
    const Node *a = statement(c.a), *b = statement(c.b);
    ASSERT_TRUE(a && b) << c.a;
    EXPECT_FALSE(share_a_key(a, b)) << "<" << c.a << "> vs <" << c.b << ">";
  }
  // Trees alike in their keyed prefix share every key, whatever follows.
  std::string prefix = "[";
  for (int i = 0; i < kDifferenceKeyNodes; i++)
    prefix += "a" + std::to_string(i) + ", ";
  const Node *x = statement(prefix + "x, y, z]"), *y = statement(prefix + "p, q, r]");
  ASSERT_TRUE(x && y);
  EXPECT_TRUE(share_a_key(x, y));
  EXPECT_GT(treeDifference(kAssignedExprDifferenceWeights, x, y), kSimilarTreeDifference);
  // Parts that are never alike make a tree unalike however deep they are.
  EXPECT_TRUE(differenceKeys(statement(prefix + "function() { import \"m\" as m }]")).unalike);
  EXPECT_FALSE(differenceKeys(x).unalike);
}

bool same_keys(const DifferenceKeys &x, const DifferenceKeys &y)
{
  return std::equal(std::begin(x.keys), std::end(x.keys), std::begin(y.keys)) && x.unalike == y.unalike;
}

// Past the keyed prefix a block's answer is kept for the file's other values:
// an enclosing value walked first or a nested one, with or without a part
// that is never alike two blocks deep, gets the keys it gets alone.
TEST_F(TreeMeasuresTest, KeptBlockAnswersGiveTheKeysOfAWalkAlone)
{
  // No statement ends before the imports: a finished one ends the file's
  // imports.
  std::string prefix = "[";
  for (int i = 0; i < kDifferenceKeyNodes; i++)
    prefix += std::to_string(i) + ", ";
  for (const char *inner :
       {"local h = function() {\n import \"m\" as m\n }", "local q = 1", "h(function() {\n import \"n\" as n\n })"})
  {
    // The if's block lies past the prefix (its condition) in both values.
    const std::string source =
      "local outer = function() { local g = function() { if (" + prefix + "0]) { " + inner + "\n } } }";
    Block *root = parse(source);
    ASSERT_TRUE(root && root->statements.size() == 1) << source;
    Statement *s = root->statements[0];
    ASSERT_TRUE(s && s->op == TO_VAR) << source;
    auto *outer = static_cast<VarDecl *>(s);
    auto *body = static_cast<FunctionExpr *>(outer->initializer)->body;
    ASSERT_EQ(body->statements.size(), 1u);
    const Node *nested = static_cast<VarDecl *>(body->statements[0])->initializer;
    const bool imports = strstr(inner, "import") != nullptr;
    EXPECT_EQ(differenceKeys(outer->initializer).unalike, imports) << inner;
    EXPECT_EQ(differenceKeys(nested).unalike, imports) << inner;
    for (bool outerFirst : {true, false})
    {
      UnalikeBlocks memo;
      const Node *first = outerFirst ? outer->initializer : nested, *second = outerFirst ? nested : outer->initializer;
      EXPECT_TRUE(same_keys(differenceKeys(first, &memo), differenceKeys(first))) << inner << outerFirst;
      EXPECT_TRUE(same_keys(differenceKeys(second, &memo), differenceKeys(second))) << inner << outerFirst;
    }
    // A file the parser found without imports is walked no further than
    // the prefix: the same keys.
    EXPECT_EQ(root->importsBelow, imports) << inner;
    UnalikeBlocks fileKnown;
    fileKnown.noneInFile = !root->importsBelow;
    EXPECT_TRUE(same_keys(differenceKeys(outer->initializer, &fileKnown), differenceKeys(outer->initializer))) << inner;
    EXPECT_TRUE(same_keys(differenceKeys(nested, &fileKnown), differenceKeys(nested))) << inner;
  }
}

TEST_F(TreeMeasuresTest, IdentityAndAbsence)
{
  Statement *s = statement("f(a, b)");
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, s, s), 0);
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, nullptr, nullptr), 0);
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, s, nullptr), 30);
}

TEST_F(TreeMeasuresTest, AnonymousFunctionsMatchByName)
{
  auto *f = static_cast<FunctionExpr *>(initializer("local f = function(x) { return x }"));
  auto *g = static_cast<FunctionExpr *>(initializer("\nlocal f = function(x) { return x }"));
  ASSERT_TRUE(f && g);
  ASSERT_EQ(f->name[0], '(');
  ASSERT_STRNE(f->name, g->name); // generated from the line
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, f, g), 0);
  auto *named = static_cast<FunctionExpr *>(initializer("local f = function h(x) { return x }"));
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, f, named), 1);
}

TEST_F(TreeMeasuresTest, TheLimitDecidesWhereTheWalkEnds)
{
  // The left part costs 4: within the body limit, past the expression limit.
  Statement *a = statement("a.b + c"), *b = statement("a?.x + d");
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, a, b), 5);
  EXPECT_EQ(treeDifference(kAssignedExprDifferenceWeights, a, b), 4);
  EXPECT_EQ(kFunctionBodyDifferenceWeights.limit, 4);
  EXPECT_EQ(kAssignedExprDifferenceWeights.limit, 3);
}

TEST_F(TreeMeasuresTest, StoresAndImportsAreNeverAlike)
{
  Arena &a = handArena();
  auto set_field = [&] {
    return a.make<SetFieldExpr>(a.make<Id>("o"), "f", a.make<LiteralExpr>(SQInteger(1)), false);
  };
  auto set_slot = [&] {
    return a.make<SetSlotExpr>(a.make<Id>("o"), a.make<Id>("k"), a.make<LiteralExpr>(SQInteger(1)), false);
  };
  SetFieldExpr *f1 = set_field(), *f2 = set_field();
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, f1, f2), -1);
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, f1, f1), 0);
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, set_slot(), set_slot()), -1);
  EXPECT_EQ(treeDifference(kFunctionBodyDifferenceWeights, statement("import \"m\""), statement("import \"m\"")), -1);
}

} // namespace

namespace
{

DifferenceLeaves leaves_of(std::vector<uint64_t> leaves) { return {7, std::move(leaves), false}; }

bool share_a_group(const std::vector<std::vector<uint32_t>> &groups, uint32_t a, uint32_t b)
{
  for (const std::vector<uint32_t> &g : groups)
    if (std::binary_search(g.begin(), g.end(), a) && std::binary_search(g.begin(), g.end(), b))
      return true;
  return false;
}

} // namespace

// Every pair at most two leaves apart shares a group, whatever leaves the
// others hold; groups list their members in ascending order.
TEST_F(TreeMeasuresTest, SimilarityGroupsKeepEveryNearPairTogether)
{
  SeededNumbers numbers(12345);
  auto next = [&numbers](uint64_t range) { return numbers.next(range); };
  for (int round = 0; round < 20; round++)
  {
    const size_t length = 1 + next(12);
    const uint64_t alphabet = 2 + next(3);
    std::vector<DifferenceLeaves> trees;
    for (int t = 0; t < 60; t++)
    {
      std::vector<uint64_t> leaves(length);
      for (uint64_t &leaf : leaves)
        leaf = next(alphabet);
      trees.push_back(leaves_of(leaves));
    }
    const auto groups = similarityGroups(trees, kSimilarTreeDifference);
    for (const auto &g : groups)
      EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
    for (uint32_t a = 0; a < trees.size(); a++)
      for (uint32_t b = a + 1; b < trees.size(); b++)
      {
        size_t apart = 0;
        for (size_t k = 0; k < length; k++)
          apart += trees[a].leaves[k] != trees[b].leaves[k];
        if (apart <= size_t(kSimilarTreeDifference))
        {
          EXPECT_TRUE(share_a_group(groups, a, b)) << "round " << round << ": " << a << ", " << b;
        }
      }
  }
  // Another shape never shares a group.
  std::vector<DifferenceLeaves> shapes = {leaves_of({1, 2}), leaves_of({1, 2})};
  shapes[1].shape = 8;
  EXPECT_TRUE(similarityGroups(shapes, kSimilarTreeDifference).empty());
}

// Units numbered in three places (alike elsewhere) are three leaves apart
// pairwise: none of them meets the others, as a single key per leaf group
// would have it.
TEST_F(TreeMeasuresTest, SimilarityGroupsPartUnitsNumberedInThreePlaces)
{
  for (const std::vector<size_t> &numbered : {std::vector<size_t>{2, 5, 8}, {0, 1, 2}, {3, 9, 15}, {1, 13, 14}})
  {
    std::vector<DifferenceLeaves> trees;
    for (uint64_t unit = 0; unit < 500; unit++)
    {
      std::vector<uint64_t> leaves(20, 42);
      for (size_t at : numbered)
        leaves[at] = 1000 + unit;
      trees.push_back(leaves_of(leaves));
    }
    EXPECT_TRUE(similarityGroups(trees, kSimilarTreeDifference).empty()) << numbered[0];
  }
}
