// Script-to-script calls run from source: a frame that borrows its closure
// from the caller's callee register must stay valid whatever the running
// code does to the other references of that closure, and every way of
// leaving a frame (return, tail call, error unwinding, generators, a thread
// dropped while suspended) must give each reference back exactly once. The
// fixture checks that every block comes back when the system closes; the
// sanitizer build catches a use after free.
#include "codeGenTestSupport.h"

namespace
{
class ScriptCallTest : public CodeGenTest
{
};

TEST_F(ScriptCallTest, ARunningClosureOutlivesItsLastOtherReference)
{
  const SourceCase cases[] = {
      {"a global reassigned by the function it holds",
       "::g <- function(n) { ::g = null; local s = 0; for (local i = 0; i < 50; i++) s += [i].len(); return s + n }\n"
       "return ::g(1)",
       "51"},
      {"a global deleted by the function, which recurses through its own callee",
       "::g <- function(n) { if (n == 3) getroottable().rawdelete(\"g\"); return n == 0 ? 0 : n + callee()(n - 1) }\nreturn ::g(5)", "15"},
      {"a local captured by the function and nulled through the capture",
       "local f\nf = function(n) { f = null; return n == 0 ? 1 : callee()(n - 1) + 1 }\nreturn f(41)", "42"},
      {"a temporary closure called at once",
       "return (function(n) { local a = [n, n]; return a.len() + n })(40)", "42"},
      {"a closure whose caller frame is replaced by a tail call",
       "local function outer(n) { return (function(m) { return m * 3 })(n) }\nreturn outer(14)", "42"},
      {"a method that nulls the instance holding its class",
       "local box = {}\nclass C { function get() { ::box.c = null; return 7 } }\n::box <- {c = C()}\n"
       "return ::box.c.get() * 6",
       "42"},
  };
  for (const SourceCase &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.what;
}

TEST_F(ScriptCallTest, ErrorsUnwindBorrowingFramesToTheCatchingOne)
{
  // Three frames deep, each callee dropped from the table it was called
  // through before the throw; the catch two frames up sees every value.
  const char *src = "local t = {}\n"
                    "t.c <- function(n) { t.c = null; throw n * 2 }\n"
                    "t.b <- function(n) { t.b = null; return t.c(n + 1) + 100 }\n"
                    "t.a <- function(n) { local r = 0; try { r = t.b(n) } catch (e) { r = e } return r + 1 }\n"
                    "local a = t.a\nt.a = null\nreturn a(20)";
  EXPECT_EQ(run(src), "43");
  // Uncaught: the run leaves every frame and reports the error.
  EXPECT_EQ(run("local function c() { throw \"deep\" }\nlocal function b() { return c() + 1 }\n"
                "local function a() { return b() + 1 }\nreturn a()"),
            "error: deep");
}

TEST_F(ScriptCallTest, GeneratorsResumeAroundBorrowingFrames)
{
  // The generator's own frame calls plain functions between yields, and is
  // resumed from a plain function's frame.
  const char *src = "local function sq(x) { return x * x }\n"
                    "local function gen(n) { for (local i = 1; i <= n; i++) yield sq(i) }\n"
                    "local function sum(g) { local s = 0; foreach (v in g) s += sq(v) - v * v + v; return s }\n"
                    "return sum(gen(4))";
  EXPECT_EQ(run(src), "30");
}

TEST_F(ScriptCallTest, AThreadDroppedWhileSuspendedInNestedCallsReleasesItsFrames)
{
  const char *src = "local function inner(x) { suspend(x); return x }\n"
                    "local function middle(x) { return inner(x) + 1 }\n"
                    "local t = newthread(function(x) { return middle(x) })\n"
                    "local first = t.call(5)\nt = null\nreturn first";
  EXPECT_EQ(run(src), "5");
}

TEST_F(ScriptCallTest, ReturnedValuesReachTheCallerWhereverTheyLived)
{
  // A return moves its value out of the frame before the frame's slots are
  // cleared: a captured local must reach its closure's cell first, and the
  // callee register the result replaces lets its closure go only after.
  const SourceCase cases[] = {
      // `other` reuses the returning frame's slots before the cell is read.
      {"a local also captured by a closure the call leaves behind, into a named local",
       "local box = []\nlocal function f() { local x = {n = 7}; box.append(@() x); return x }\n"
       "local a = f()\na.n = 42\nlocal function other(p, q, r) { return p }\nother(1, 2, 3)\nreturn box[0]().n",
       "42"},
      {"a local also captured by a closure the call leaves behind, into the callee register",
       "local box = []\nlocal t = {f = function() { local x = {n = 7}; box.append(@() x); return x }}\n"
       "local a = t.f()\na.n = 42\nlocal function other(p, q, r) { return p }\nother(1, 2, 3)\nreturn box[0]().n",
       "42"},
      {"this into its own slot", "local function me() { return this }\nreturn me() == getroottable()", "true"},
      {"the argument itself", "local function id(x) { return x }\nlocal a = [1]\nreturn id(a) == a", "true"},
      {"this", "local t = {v = 21, me = function() { return this }}\nreturn t.me().v * 2", "42"},
      {"no value", "local function none() { return }\nreturn none() == null", "true"},
      {"a closure that is the callee's only reference", "return (function() { return @(n) n * 2 })()(21)", "42"},
      {"into a register holding an object",
       "local function f(x) { return 42 }\nlocal o = {}\nlocal r = o\nr = f(o)\nreturn r", "42"},
      {"through a function kept in the root table", "::twice <- function(n) { return n * 2 }\nreturn ::twice(21)",
       "42"},
      {"through a table method using this", "local t = {v = 21, f = function(k) { return this.v * k }}\nreturn t.f(2)",
       "42"},
      {"through a frozen table's method", "local t = freeze({f = @(n) n + 1})\nreturn t.f(41)", "42"},
      {"through a table member that is missing", "local t = {}\nreturn t.nope()",
       "error: the index 'nope' (type='string') does not exist"},
  };
  for (const SourceCase &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.what;
}

TEST_F(ScriptCallTest, AFrameRecordReusedByAnotherEntryReturnsAsThatEntry)
{
  // A plain call marks its frame record with the way it returns; the next
  // frame at that depth may be a generator, a constructor, a tail call or a
  // callback from native code, each of which returns its own way.
  const SourceCase cases[] = {
      {"a generator resumed where a plain call ran",
       "local function sq(x) { return x * x }\nlocal function gen() { yield 1 }\nlocal g = gen()\n"
       "local a = sq(3)\nlocal b = resume g\nlocal c = sq(4)\nresume g\nreturn g.getstatus() + a + b + c",
       "dead9116"},
      {"a constructor whose result is its own this",
       "class C { v = 0; constructor(x) { this.v = x } }\nlocal function id(x) { return x }\nid(1)\n"
       "local o = C(5)\nreturn o.v",
       "5"},
      {"a return inside a try block",
       "local function f(x) { try { return x + 1 } catch (e) { return -1 } }\n"
       "local function g() { try { throw \"a\" } catch (e) { return 2 } }\nreturn f(1) + g() + f(2)",
       "7"},
      {"a tail call from a plain frame",
       "local function h(x) { return x * 2 }\nlocal function t(x) { return h(x + 1) }\nlocal r = t(20)\n"
       "return r + t(-1)",
       "42"},
      {"tail calls that reuse one frame a hundred thousand times",
       "local function loop(n, acc) { if (n == 0) return acc; return loop(n - 1, acc + n) }\nreturn loop(100000, 0)",
       "5000050000"},
      {"a tail call that fills a default and one into a bigger frame",
       "local function d(a, b = 5) { return a + b }\nlocal function big(a) { local x = a, y = x + 1, z = y + 1; "
       "return x + y + z }\nlocal function t(x) { return d(x) }\nlocal function u(x) { return big(x) }\n"
       "return t(1) + u(10)",
       "39"},
      {"callbacks from native code between plain calls",
       "local function k(x) { return x + 1 }\nlocal a = [3, 1, 2]\nk(0)\na.sort(@(p, q) p <=> q)\n"
       "return k(a[0]) + a.map(@(x) x * 10)[2]",
       "32"},
  };
  for (const SourceCase &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.what;
}

TEST_F(ScriptCallTest, DeepRecursionThroughACapturedLocalAndAGlobal)
{
  EXPECT_EQ(run("local function f(n) { return n == 0 ? 0 : 1 + f(n - 1) }\nreturn f(900)"), "900");
  EXPECT_EQ(run("::h <- function(n) { return n == 0 ? 0 : 1 + ::h(n - 1) }\nreturn ::h(900)"), "900");
}
} // namespace

namespace
{
// A locked class remembers the member indexes it found; with more members
// than it remembers, with methods added and replaced after locking, every
// method call and field update must still reach the right member.
TEST_F(ScriptCallTest, MembersOfALockedClassStayRightWhateverItRemembers)
{
  std::string src = "class C {\n";
  for (int n = 0; n < 24; n++)
    src += "  f" + std::to_string(n) + " = " + std::to_string(n) + "\n  function g" + std::to_string(n) +
           "() { return " + std::to_string(100 * n) + " }\n";
  src += "}\nlocal c = C()\nlocal s = 0\nfor (local r = 0; r < 3; r++) {\n";
  for (int n = 0; n < 24; n++)
    src += "  c.f" + std::to_string(n) + " += 1\n  s += c.g" + std::to_string(n) + "() + c.f" + std::to_string(n) +
           "\n";
  src += "}\n"
         "C.g0 <- function() { return 7 }\n"
         "C.late <- function() { return this.f1 * 1000 }\n"
         "return [s, c.g0(), c.late(), c.g23()].reduce(@(a, b) a + \",\" + b)";
  // Each round adds 100 n and the field (n plus the rounds so far).
  int s = 0;
  for (int r = 1; r <= 3; r++)
    for (int n = 0; n < 24; n++)
      s += 100 * n + n + r;
  EXPECT_EQ(run(src), std::to_string(s) + ",7,4000,2300");
}
} // namespace
