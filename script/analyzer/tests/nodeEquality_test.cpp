// nodesEqual over separately parsed snippets, hand-made nodes that the
// parser does not produce, and a chain too deep for per-level recursion.
#include "analyzerTestSupport.h"

#include <nuvel/analyzer/nodeEquality.h>

using namespace SQCompilation;

namespace
{

class NodeEqualityTest : public AnalyzerTest
{
};

struct EqualityCase
{
  const char *a;
  const char *b;
  bool equal;
};

// Whole programs are compared (their root blocks), each parsed on its own.
const EqualityCase g_cases[] = {
  {"a.f(1, \"s\")", "a.f(1, \"s\")", true},
  {"a.f(1, \"s\")", "a?.f(1, \"s\")", false},
  {"a.f(1, \"s\")", "a.f(1, \"t\")", false},
  {"a.f(1, \"s\")", "a.f(1)", false},
  {"a.f(1)", "a.g(1)", false},
  {"a[i]", "a[i]", true},
  {"a[i]", "a?[i]", false},
  {"a[i]", "a[j]", false},
  {"1", "1.0", false},
  {"1", "1", true},
  {"1", "2", false},
  {"1.5", "1.5", true},
  {"1.5", "2.5", false},
  {"true", "true", true},
  {"true", "false", false},
  {"null", "null", true},
  {"a + b", "a + b", true},
  {"a + b", "a - b", false},
  {"a + b", "a + c", false},
  {"-a", "-a", true},
  {"-a", "!a", false},
  {"x++", "x++", true},
  {"x++", "++x", false},
  {"x++", "x--", false},
  {"a ? b : c", "a ? b : d", false},
  {"::a", "::a", true},
  {"for (;; a, b) c", "for (;; a, b) c", true},
  {"for (;; a, b) c", "for (;; a, d) c", false},
  {"let {x, y} = t", "let {p, q} = t", true},
  {"let {x, y} = t", "let {x, y} = u", false},
  {"let {x, y} = t", "let [x, y] = t", false},
  {"local a = 1", "local a = 1", true},
  {"local a = 1", "let a = 1", false},
  {"local a = 1", "local b = 1", false},
  {"local a = 1, b = 2", "local a = 1, b = 3", false},
  {"const C = 1", "const C = 1", true},
  {"const C = 1", "global const C = 1", false},
  {"function f(x) { return x }", "function [pure, nodiscard] f(x): int { return x }", true},
  {"function f(x) { return x }", "function f(y) { return y }", false},
  {"function f(x) { return x }", "function f(x = 1) { return x }", false},
  {"function f(x) { return x }", "function g(x) { return x }", false},
  {"function f(...) { return 1 }", "function f() { return 1 }", false},
  {"local f = @(x) x", "local f = @(x) x", true},
  {"local f = @(x) x", "local f = function(x) { return x }", false},
  {"local t = {a = 1, b = 2}", "local t = {a = 1, b = 2}", true},
  {"local t = {a = 1, b = 2}", "local t = {a = 1, b = 3}", false},
  {"local t = {a = 1}", "local t = {a = 1, b = 2}", false},
  {"local t = [1, 2]", "local t = [1, 2]", true},
  {"local t = [1, 2]", "local t = [1, 2, 3]", false},
  {"class A(B) { x = 1 }", "class A(B) { x = 1 }", true},
  {"class A(B) { x = 1 }", "class A(C) { x = 1 }", false},
  {"class A { x = 1 }", "class A { static x = 1 }", false},
  {"enum E { A, B = 5 }", "enum E { A, B = 5 }", true},
  {"enum E { A, B = 5 }", "enum E { A, B = 6 }", false},
  {"enum E { A, B }", "enum E { A, C }", false},
  {"enum E { A }", "enum F { A }", false},
  {"if (a) b", "if (a) b", true},
  {"if (a) b", "if (a) b\nelse c", false},
  {"while (a) b", "while (a) b", true},
  {"while (a) b", "do { b } while (a)", false},
  {"for (local i = 0; i < n; i++) f(i)", "for (local i = 0; i < n; i++) f(i)", true},
  {"for (local i = 0; i < n; i++) f(i)", "for (local i = 0; i < n; i += 2) f(i)", false},
  {"foreach (k, v in t) f(v)", "foreach (k, v in t) f(v)", true},
  {"foreach (k, v in t) f(v)", "foreach (v in t) f(v)", false},
  {"#allow-switch-statement\nswitch (a) { case 1: b; break; default: c }", "#allow-switch-statement\nswitch (a) { case 1: b; break; default: c }", true},
  {"#allow-switch-statement\nswitch (a) { case 1: b; break; default: c }", "#allow-switch-statement\nswitch (a) { case 2: b; break; default: c }", false},
  {"#allow-switch-statement\nswitch (a) { case 1: b; break; default: c }", "#allow-switch-statement\nswitch (a) { case 1: b; break }", false},
  {"try { a() } catch (e) { b() }", "try { a() } catch (e) { b() }", true},
  {"try { a() } catch (e) { b() }", "try { a() } catch (x) { b() }", false},
  {"try { a() } catch (E e) { b() } catch (e) { c() }", "try { a() } catch (e) { b() }", false},
  {"try { a() } catch (E e) { b() }", "try { a() } catch (F e) { b() }", false},
  {"throw a", "throw a", true},
  {"return a", "return b", false},
  {"return", "return", true},
  {"#strict", "#strict", true},
  {"#strict", "#relaxed", false},
  {"a\nb", "a\nb", true},
  {"a\nb", "a", false},
  {"{ a }", "a", false},
  {";", ";", true},
  {"#allow-delete-operator\ndelete a.b", "#allow-delete-operator\ndelete a.b", true},
  {"typeof a", "typeof a", true},
  {"typeof a", "typeof b", false},
};

TEST_F(NodeEqualityTest, ParsedSnippetsCompareByTheirParts)
{
  for (const EqualityCase &c : g_cases)
  {
    Block *a = parse(c.a), *b = parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(nodesEqual(a, b), c.equal) << "<" << c.a << "> vs <" << c.b << ">";
    EXPECT_EQ(nodesEqual(b, a), c.equal) << "<" << c.b << "> vs <" << c.a << ">";
  }
}

// Equal trees share their hash, including floats equal by value and texts
// in different storage; a few unequal ones tell the hash is not constant.
TEST_F(NodeEqualityTest, EqualTreesShareTheirHash)
{
  const std::pair<const char *, const char *> equal[] = {
    {"x == 1", "x == 1"},   {"a.b.c(1, 2)", "a.b.c(1, 2)"}, {"-(x + y) * 3", "-(x + y) * 3"},
    {"x == 0.0", "x == -0.0"}, {"s == \"a\"", "s == \"a\""}, {"((a + b) - (c + d)) * ((e + f) - (g + h))",
                                                             "((a + b) - (c + d)) * ((e + f) - (g + h))"},
  };
  for (const auto &[x, y] : equal)
  {
    Expr *a = expression(x), *b = expression(y);
    ASSERT_TRUE(a && b) << x;
    ASSERT_TRUE(nodesEqual(a, b)) << x;
    EXPECT_EQ(nodesEqualHash(a), nodesEqualHash(b)) << x;
  }
  Arena &arena = handArena();
  char t[] = "abc", u[] = "abc";
  EXPECT_EQ(nodesEqualHash(arena.make<Id>(t)), nodesEqualHash(arena.make<Id>(u)));
  const std::pair<const char *, const char *> unequal[] = {
    {"x == 1", "x == 2"}, {"x == 1", "y == 1"}, {"x == 1", "x != 1"}, {"s == \"a\"", "s == \"b\""}, {"-x", "!x"},
  };
  for (const auto &[x, y] : unequal)
    EXPECT_NE(nodesEqualHash(expression(x)), nodesEqualHash(expression(y))) << x << " / " << y;
  EXPECT_EQ(nodesEqualHash(nullptr), nodesEqualHash(nullptr));
}

TEST_F(NodeEqualityTest, IdentityAndAbsence)
{
  Expr *e = expression("a.f(1)");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(nodesEqual(e, e));
  EXPECT_TRUE(nodesEqual(nullptr, nullptr));
  EXPECT_FALSE(nodesEqual(e, nullptr));
  EXPECT_FALSE(nodesEqual(nullptr, e));
}

TEST_F(NodeEqualityTest, StoresAndImportsEqualOnlyThemselves)
{
  Arena &a = handArena();
  auto set_field = [&] {
    return a.make<SetFieldExpr>(a.make<Id>("o"), "f", a.make<LiteralExpr>(SQInteger(1)), false);
  };
  auto set_slot = [&] {
    return a.make<SetSlotExpr>(a.make<Id>("o"), a.make<Id>("k"), a.make<LiteralExpr>(SQInteger(1)), false);
  };
  SetFieldExpr *f1 = set_field(), *f2 = set_field();
  SetSlotExpr *s1 = set_slot(), *s2 = set_slot();
  EXPECT_FALSE(nodesEqual(f1, f2));
  EXPECT_FALSE(nodesEqual(s1, s2));
  EXPECT_TRUE(nodesEqual(f1, f1));
  EXPECT_TRUE(nodesEqual(s1, s1));

  Statement *i1 = statement("import \"m\""), *i2 = statement("import \"m\"");
  ASSERT_TRUE(i1 && i2);
  ASSERT_EQ(i1->op, TO_IMPORT);
  EXPECT_FALSE(nodesEqual(i1, i2));
  EXPECT_TRUE(nodesEqual(i1, i1));
}

TEST_F(NodeEqualityTest, FloatsCompareNumericallyAndTextsByBytes)
{
  Arena &a = handArena();
  EXPECT_TRUE(nodesEqual(a.make<LiteralExpr>(SQFloat(0.0f)), a.make<LiteralExpr>(SQFloat(-0.0f))));
  EXPECT_FALSE(nodesEqual(a.make<LiteralExpr>(SQFloat(1.0f)), a.make<LiteralExpr>(SQInteger(1))));
  // Two copies of one text in different storage.
  char x[] = "abc", y[] = "abc", z[] = "abd";
  EXPECT_TRUE(nodesEqual(a.make<LiteralExpr>(static_cast<const char *>(x)),
                         a.make<LiteralExpr>(static_cast<const char *>(y))));
  EXPECT_FALSE(nodesEqual(a.make<LiteralExpr>(static_cast<const char *>(x)),
                          a.make<LiteralExpr>(static_cast<const char *>(z))));
  EXPECT_TRUE(nodesEqual(a.make<Id>(x), a.make<Id>(y)));
}

TEST_F(NodeEqualityTest, ClassKeysAreCompared)
{
  auto *c1 = static_cast<ClassExpr *>(initializer("local A = class {}"));
  auto *c2 = static_cast<ClassExpr *>(initializer("local A = class {}"));
  ASSERT_TRUE(c1 && c2);
  ASSERT_EQ(c1->op, TO_CLASS);
  EXPECT_TRUE(nodesEqual(c1, c2));
  c1->key = handArena().make<Id>("A");
  EXPECT_FALSE(nodesEqual(c1, c2));
  c2->key = handArena().make<Id>("A");
  EXPECT_TRUE(nodesEqual(c1, c2));
}

// Right operands are followed in a loop: a chain far deeper than any parsed
// tree compares without running out of native stack.
TEST_F(NodeEqualityTest, LongRightChainsCompareIteratively)
{
  Arena &a = handArena();
  auto chain = [&](const char *last) {
    Expr *e = a.make<Id>(last);
    for (int i = 0; i < 100000; i++)
      e = a.make<BinExpr>(TO_ADD, a.make<Id>("x"), a.make<UnExpr>(TO_PAREN, e));
    return a.make<ExprStatement>(e);
  };
  Statement *y1 = chain("y"), *y2 = chain("y"), *z = chain("z");
  EXPECT_TRUE(nodesEqual(y1, y2));
  EXPECT_FALSE(nodesEqual(y1, z));
}

} // namespace
