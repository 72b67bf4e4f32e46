// Statements: what loops, branches, switches and traps compute when they
// run, and the jump layouts where the exact code matters.
#include "codeGenTestSupport.h"

namespace
{
// Checks control flow from two sides: the text a small script returns or fails with, and the exact
// instructions it compiles to. A result shows that a jump reached the right place, and a listing
// also shows how, which no result can tell. Most cases are rows of source and expected text given
// to the fixture's run or mainListing; the catch clauses get tests of their own for dispatch and
// for the trap limit. The limit test fills the fixture's bindings before it compiles, because its
// sources name those entries.
class StatementTest : public CodeGenTest
{
};

TEST_F(StatementTest, StatementsRun)
{
  struct Case
  {
    const char *src;
    // The returned value as text, or a failure's message: "error: " begins one raised while the
    // script ran, "compile error: " one that kept it from running.
    const char *result;
  };
  // Many rows are built so that a wrong jump changes the sum. In the do loop with a continue, i =
  // 2 adds nothing but the condition is still tested, so s = 1 + 3 + 4 = 8. In the switch inside a
  // for, continue belongs to the loop, which leaves 0 + 1 + 3 = 4. Closures are called after their
  // loop ended: with one shared variable the digits of 321 would all be equal.
  const Case cases[] = {
      {"local x = 3, r\nif (x > 2) r = \"big\"\nelse r = \"small\"\nreturn r", "big"},
      {"local x = 1, r\nif (x > 2) r = \"big\"\nelse r = \"small\"\nreturn r", "small"},
      {"local x = 1, r = 0\nif (x > 2) r = 5\nreturn r", "0"},
      {"local i = 0, s = 0\nwhile (i < 5) { s += i\ni++ }\nreturn s", "10"},
      {"local i = 0\nwhile (true) { if (++i == 7) break }\nreturn i", "7"},
      {"local i = 0, s = 0\nwhile (i < 6) { i++\nif (i % 2) continue\ns += i }\nreturn s", "12"},
      {"local i = 10\ndo { i++ } while (i < 5)\nreturn i", "11"},
      {"local i = 0, s = 0\ndo { i++\nif (i == 2) continue\ns += i } while (i < 4)\nreturn s", "8"},
      {"local s = 0\nfor (local i = 0; i < 5; i++) s += i\nreturn s", "10"},
      {"local s = 0\nfor (local i = 0; i < 6; i++) { if (i == 3) continue\ns += i }\nreturn s", "12"},
      {"local s = 0, i = 0\nfor (; ; i++) { if (i > 3) break\ns += i }\nreturn s", "6"},
      {"local s = 0, i\nfor (i = 9; i < 3; i++) s += i\nreturn s", "0"},
      {"local s = 0\nforeach (v in [1, 2, 3]) s += v\nreturn s", "6"},
      {"local s = 0\nforeach (i, v in [5, 6, 7]) s += i * v\nreturn s", "20"},
      {"local s = 0\nforeach (v in [1, 2, 3, 4]) { if (v == 2) continue\nif (v == 4) break\ns += v }\nreturn s", "4"},
      {"local fs = []\nforeach (i, v in [10, 20]) fs.append(@() i + v)\nreturn fs[0]() * 100 + fs[1]()", "1021"},
      {"local fs = []\nforeach (v in [1, 2, 3]) fs.append(@() v)\nreturn fs[0]() + fs[1]() * 10 + fs[2]() * 100", "321"},
      {"local fs = []\nfor (local i = 0; i < 3; i++) { local j = i\nfs.append(@() j)\nif (i == 1) break }\nreturn fs.len() * 10 + fs[1]()", "21"},
      {"local r = []\nforeach (a in [1, 2]) foreach (b in [3, 4]) r.append(a * b)\nreturn r[3]", "8"},
      // An array's elements are read as the loop reaches them: it sees what
      // the body appends and stops where the body cuts it short.
      {"local a = [1, 2], n = 0\nforeach (v in a) { n++\nif (a.len() < 5) a.append(v) }\nreturn n * 10 + a.len()", "55"},
      {"local a = [1, 2, 3, 4], s = 0\nforeach (v in a) { s += v\na.resize(2) }\nreturn s", "3"},
      {"local t = {x = 4}\nlocal a = [t.weakref()], r = 0\nforeach (v in a) r = v.x\nreturn r", "4"},
      {"local s = 0\nforeach (v in freeze([[1], [2]])) s += v[0]\nreturn s", "3"},
      {"foreach (v in freeze([[1]])) v.append(2)", "error: Cannot modify immutable object"},
      {"#allow-switch-statement\nlocal x = 2, r = \"\"\nswitch (x) { case 1: r += \"one\"\ncase 2: r += \"two\"\ncase 3: r += \"three\"\nbreak\n"
       "default: r += \"other\" }\nreturn r", "twothree"},
      {"#allow-switch-statement\nlocal x = 9, r = \"\"\nswitch (x) { case 1: r = \"one\"\nbreak\ndefault: r = \"other\" }\nreturn r", "other"},
      {"#allow-switch-statement\nlocal x = 1, k = 1, r = 0\nswitch (x) { case k: r = 5\nbreak }\nreturn r", "5"},
      {"#allow-switch-statement\nlocal x = 4, r = 0\nswitch (x) { case 1: r = 1 }\nreturn r", "0"},
      {"#allow-switch-statement\nlocal s = 0\nfor (local i = 0; i < 4; i++) { switch (i) { case 2: continue\ndefault: s += i } }\nreturn s", "4"},
      {"try { throw \"boom\" } catch (e) { return \"caught \" + e }", "caught boom"},
      {"local r = 0\ntry { r = 1 } catch (e) { r = 2 }\nreturn r", "1"},
      {"local function f() { try { try { throw 1 } catch (e) { return e + 1 } } catch (e) { return 0 } }\n"
       "return f()", "2"},
      {"local function f() { try { try { return 7 } catch (e) {} } catch (e) {} }\nreturn f()", "7"},
      {"local s = 0\nforeach (v in [1, 2, 3]) { try { if (v == 2) break\ns += v } catch (e) {} }\nreturn s", "1"},
      {"local s = 0\nforeach (v in [1, 2, 3]) { try { if (v == 2) continue\ns += v } catch (e) {} }\ntry { throw 5 } "
       "catch (e) { s += e }\nreturn s", "9"},
      {"throw \"out\"", "error: out"},
      {"local function g() { yield 1\nyield 2 }\nlocal it = g()\nlocal a = resume it\nreturn a + resume it", "3"},
      {"local function g() { yield }\nlocal it = g()\nreturn resume it", "null"},
      {"break", "compile error: ERROR: 'break' has to be in a loop block"},
      {"continue", "compile error: ERROR: 'continue' has to be in a loop block"},
      {"#allow-switch-statement\nlocal x = 1\nswitch (x) { case 1: continue }", "compile error: ERROR: 'continue' has to be in a loop block"},
      {"local function f(): int { return }", "compile error: ERROR: Return type differs from the declared type"},
      {"local function f(): int { yield 1\nreturn }\nreturn typeof f()", "generator"},
      {"async function f() { yield 1 }",
       "compile error: ERROR: 'yield' is not allowed inside an async function; use 'await'"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}
} // namespace

namespace
{
// Jump offsets count from the instruction after the jump. In the while listing the JZ at index 1
// with offset 1 lands on 3, the RETURN, and the JMP at index 2 with offset -2 lands on 1, the JZ,
// so the LOADINT before the loop is not repeated.
TEST_F(StatementTest, JumpLayouts)
{
  struct Case
  {
    const char *src;
    // The full listing, compared exactly: a changed register number fails a row just as a changed
    // jump does.
    const char *code;
  };
  // JCMPI prints its offset as an unsigned byte in the first operand: in the for loop with a
  // continue, 251 at index 7 is -5 and leads from 8 back to 3, the start of the body. PUSHTRAP
  // offsets are read like jumps: 7, 5 and 2 at indexes 4, 5 and 6 lead to 12, 11 and 9, where
  // clauses 3, 2 and 1 begin.
  const Case cases[] = {
      // the JZ lands on the else branch, the JMP after it
      {"local c = 1, a, b\nif (c) a = 1\nelse b = 2",
       "LOADINT 2 1 0 0\nLOADNULLS 3 2 0 0\nJZ 2 2 0 0\nLOADINT 3 1 0 0\nJMP 0 1 0 0\nLOADINT 4 2 0 0\n"
       "RETURN 255 0 0 0\n"},
      // back to the test of the condition
      {"local c = 1\nwhile (c) {}", "LOADINT 2 1 0 0\nJZ 2 1 0 0\nJMP 0 -2 0 0\nRETURN 255 0 0 0\n"},
      {"for (;;) {}", "JMP 0 -1 0 0\nRETURN 255 0 0 0\n"},
      // the condition is tested before the loop and after each step; the
      // continue jumps to the step (INCL: nothing reads the old value)
      {"local s = 0\nfor (local i = 0; i < 3; i++) { if (s) continue\ns = 1 }",
       "LOADINT 2 0 0 0\nLOADINT 3 0 0 0\nJCMPI 5 3 3 3\nJZ 2 1 0 0\nJMP 0 1 0 0\nLOADINT 2 1 0 0\n"
       "INCL 3 3 0 1\nJCMPI 251 3 3 11\nRETURN 255 0 0 0\n"},
      // a closure reads the value: a fresh copy per iteration, closed at its end
      {"local t = [1]\nforeach (v in t) { local f = @() v }",
       "NEWOBJ 2 1 0 1\nAPPENDARRAY 2 1 2 255\nPREFOREACH 2 5 3 0\nPOSTFOREACH 2 4 3 0\nMOVE 6 4 0 0\n"
       "CLOSURE 7 0 1 0\nCLOSE 0 6 0 0\nFOREACH 2 -4 3 0\nRETURN 255 0 0 0\n"},
      {"local t = [1]\nlocal s = 0\nforeach (v in t) s += v",
       "NEWOBJ 2 1 0 1\nAPPENDARRAY 2 1 2 255\nLOADINT 3 0 0 0\nPREFOREACH 2 3 4 0\nPOSTFOREACH 2 2 4 0\n"
       "ADD 3 5 3 0\nFOREACH 2 -2 4 0\nRETURN 255 0 0 0\n"},
      // traps pushed for the clauses 3, 2, 1; handler 1 pops the two others
      {"class A {}\nclass B {}\ntry {} catch (A x) {} catch (B y) {} catch (z) {}",
       "NEWOBJ 2 -1 0 2\nNEWOBJ 3 -1 0 2\nCHECK_TYPE 2 16384 0 0\nCHECK_TYPE 3 16384 0 0\nPUSHTRAP 4 7 0 0\n"
       "PUSHTRAP 4 5 3 1\nPUSHTRAP 4 2 2 1\nPOPTRAP 3 0 0 0\nJMP 0 3 0 0\nPOPTRAP 2 0 0 0\nJMP 0 1 0 0\n"
       "POPTRAP 1 0 0 0\nRETURN 255 0 0 0\n"},
      // leaving a body whose local was captured closes it first
      {"while (true) { local a = 1\nlocal f = @() a\nbreak }",
       "LOADBOOL 2 1 0 0\nJZ 2 6 0 0\nLOADINT 2 1 0 0\nCLOSURE 3 0 1 0\nCLOSE 0 2 0 0\nJMP 0 2 0 0\n"
       "CLOSE 0 2 0 0\nJMP 0 -8 0 0\nRETURN 255 0 0 0\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mainListing(c.src), c.code) << c.src;
  // A return inside two try bodies must take both traps off first, hence POPTRAP 2 ahead of RETURN
  // 1 1. The single pops after it end the inner and the outer body the normal way. The inner
  // trap's offset 4 leads from index 2 to 6, the outer pop, because the outer trap is still active
  // after the empty inner clause.
  EXPECT_EQ(functionListing("local function f() { try { try { return 1 } catch (e) {} } catch (e) {} }"),
            "PUSHTRAP 1 6 0 0\nPUSHTRAP 1 4 0 0\nLOADINT 1 1 0 0\nPOPTRAP 2 0 0 0\nRETURN 1 1 0 0\nPOPTRAP 1 0 0 0\n"
            "POPTRAP 1 0 0 0\nRETURN 255 0 0 0\n");
  // The listing shows no variable names, so the debug records are searched instead: a loop whose
  // variable is captured must have one named @valouter@.
  SQObjectPtr c = compile("local t = [1]\nforeach (v in t) { local f = @() v }");
  ASSERT_NE(c.tag, OT_NULL);
  bool outer = false;
  for (SQInt32 i = 0; i < proto(c)->nLocalVarInfos; i++)
    outer = outer || proto_text(proto(c)->LocalVarInfos()[i].name) == "@valouter@";
  EXPECT_TRUE(outer);
}

// Throws an A, a B and an integer through one function, so that each clause is taken once. The
// integer has to pass both typed clauses to reach the untyped one; filters that accept any value
// would give AAA.
TEST_F(StatementTest, TypedCatchesTakeTheirOwnClause)
{
  const char *src = "class A {}\nclass B {}\nlocal function f(v) { try { throw v } catch (A x) { return \"A\" } "
                    "catch (B y) { return \"B\" } catch (z) { return \"other\" } }\n"
                    "return f(A()) + f(B()) + f(1)";
  EXPECT_EQ(run(src), "ABother");
}

// Each clause of a try needs its own trap while the body runs, and the traps of enclosing tries
// add up. The limit is therefore tried on a single try and on nested ones, below and above it.
TEST_F(StatementTest, ActiveTrapsAreLimited)
{
  // filters named through the bindings: 255 clauses are one too few to fail
  for (int i = 0; i < 256; i++)
  {
    SQObjectPtr key(SQString::Create(v->sharedState, ("C" + std::to_string(i)).c_str()));
    // Has to happen before the compiles below, so that C0 to C255 resolve and no name error takes
    // the place of the one under test.
    bindings.val.pTable->NewSlot(key, SQObjectPtr(SQInteger(i)));
  }
  auto source = [](int clauses) {
    std::string s = "try {}";
    for (int i = 0; i < clauses; i++)
      s += " catch (C" + std::to_string(i) + " e) {}";
    return s;
  };
  EXPECT_EQ(compileError(source(255)), "");
  EXPECT_EQ(compileError(source(256)), "ERROR: too many active catch clauses: bytecode supports at most 255 "
                                       "simultaneously active traps per function");
  // 200 inner and 5 outer clauses make 205 active traps, which is still within the limit.
  EXPECT_EQ(compileError("try { " + source(200) + " } catch (C0 e) {} " + " catch (C201 e) {}" +
                         std::string(" catch (C202 e) {}") + " catch (C203 e) {}" + " catch (C204 e) {}"),
            "");
  std::string deep = "try { " + source(200) + " }";
  // 56 outer clauses on top of the 200 inner ones make 256, one too many, though neither try
  // passes the limit alone.
  for (int i = 0; i < 56; i++)
    deep += " catch (C" + std::to_string(i) + " e) {}";
  EXPECT_EQ(compileError(deep), "ERROR: too many active catch clauses: bytecode supports at most 255 "
                                "simultaneously active traps per function");
}
} // namespace
