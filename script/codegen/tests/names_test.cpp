// Names, declarations, constants and enums: resolution, conflicts, the
// loads of constant values and compile-time evaluation.
#include "codeGenTestSupport.h"

#include <nuvel/compiler/internedNames.h>
#include <nuvel/sharedState.h>

namespace
{
// An empty fixture: it adds nothing to CodeGenTest and gives these tests a suite name of their
// own. googletest builds a new fixture object for each test.
class NamesTest : public CodeGenTest
{
};

// The test makes three passes over the same texts. The first creates the entries and sets some
// answers, the second reads them back after the table has grown, and the third reads them after
// the answers are forgotten.
TEST_F(NamesTest, InternedNamesKeepStringAndAnswerPerTextThroughGrowth)
{
  // Each entry packs the type-method answer into its string pointer: the
  // string must come back whole, the answer must survive the table's
  // growth, and forgetting must clear every answer but no string.
  std::vector<std::string> texts;
  // The vector is filled before the first lookup because entries are found by the address of the
  // text. Strings this short usually sit inside the std::string object, so a later push_back that
  // reallocated the vector would change the addresses.
  for (int i = 0; i < 5000; i++)
    texts.push_back("name" + std::to_string(i));
  texts.push_back("");
  SQCompilation::InternedNames names(v->sharedState);
  std::vector<SQString *> first;
  for (size_t i = 0; i < texts.size(); i++)
  {
    SQCompilation::InternedNames::Entry &e = names.entry(texts[i].c_str());
    EXPECT_EQ(e.typeMethod(), -1) << i;
    // The index picks the answer: i % 3 == 0 leaves the entry at -1 (not answered yet), 1 stores
    // false and 2 stores true. All three states are thus spread through the table while it grows.
    const int answers[] = {-1, 0, 1};
    if (answers[i % 3] >= 0)
      e.setTypeMethod(answers[i % 3] == 1);
    first.push_back(names.get(texts[i].c_str()));
  }
  for (size_t i = 0; i < texts.size(); i++)
  {
    SQCompilation::InternedNames::Entry &e = names.entry(texts[i].c_str());
    // This compares pointers, not text: the entry must still hold the very string object it had
    // before the table grew.
    EXPECT_EQ(e.string(), first[i]) << i;
    EXPECT_EQ(e.string(), SQString::Create(v->sharedState, texts[i].c_str())) << "the interned string of that text " << i;
    EXPECT_EQ(std::string(e.string()->Chars()), texts[i]) << i;
    // The same mapping as in the first pass: for i = 7, 7 % 3 is 1, so the stored false must read
    // back as 0.
    EXPECT_EQ(e.typeMethod(), i % 3 == 0 ? -1 : i % 3 == 1 ? 0 : 1) << i;
  }
  // an equal text at another address is another entry of the same string
  std::string copy = texts[7];
  // The entry of texts[7] was given the answer 0, yet the copy's entry reads -1 below. Answers
  // therefore belong to the address of a text, while the string is shared by content.
  EXPECT_EQ(names.get(copy.c_str()), first[7]);
  EXPECT_EQ(names.entry(copy.c_str()).typeMethod(), -1);
  names.forgetTypeMethodAnswers();
  for (size_t i = 0; i < texts.size(); i++)
  {
    EXPECT_EQ(names.entry(texts[i].c_str()).typeMethod(), -1) << i;
    EXPECT_EQ(names.get(texts[i].c_str()), first[i]) << i;
  }
}

TEST_F(NamesTest, DeclarationsTakeTheirValueWithoutExtraMoves)
{
  // A listing line is the mnemonic and four operands. The first local lives in register 2, and the
  // constant is loaded straight into it with no temporary and no MOVE. The closing RETURN with 255
  // is the one emitted where the script returns no value.
  EXPECT_EQ(mainListing("local x = 5"), "LOADINT 2 5 0 0\nRETURN 255 0 0 0\n");
  EXPECT_EQ(mainListing("local x = 5\nlocal y = x"), "LOADINT 2 5 0 0\nMOVE 3 2 0 0\nRETURN 255 0 0 0\n");
  EXPECT_EQ(mainListing("local x"), "LOADNULLS 2 1 0 0\nRETURN 255 0 0 0\n");
  // The call writes its result directly into the local's register 2, and CHECK_TYPE then tests
  // that same register, so the declared type costs one instruction and no copy.
  EXPECT_EQ(mainListing("local x: int = vargv.len()"),
            "PREPCALLK 2 0 1 3\nCALL 2 2 3 1\nCHECK_TYPE 2 2 0 0\nRETURN 255 0 0 0\n");
  EXPECT_EQ(run("local x = 5\nlocal y = x\nreturn y"), "5");
  EXPECT_EQ(run("local x: int = vargv.len()\nreturn x"), "0");
  // rfind with position 0 is a prefix test. The prefix \"error: \" marks a run-time failure, since
  // a script that does not compile gives \"compile error: \" instead; the mismatch is thus found
  // when the script runs.
  EXPECT_EQ(run("local x: string = vargv.len()\nreturn x").rfind("error: ", 0), 0u);
}

TEST_F(NamesTest, IntegersBeyondThirtyOneBitsLoadFromLiterals)
{
  struct Case
  {
    const char *value;
    const char *load;
  };
  // The boundary is symmetric around zero: 2147483647 (2^31 - 1) and its negative travel inside
  // LOADINT, and one step further either way becomes a LOAD of literal 0. -2147483648 goes to the
  // literals too, although a signed 32-bit field could hold it.
  const Case cases[] = {
      {"2147483647", "LOADINT 2 2147483647 0 0"},
      {"-2147483647", "LOADINT 2 -2147483647 0 0"},
      {"2147483648", "LOAD 2 0 0 0"},
      {"-2147483648", "LOAD 2 0 0 0"},
  };
  for (const Case &c : cases)
  {
    std::string src = std::string("const N = ") + c.value + "\nreturn N";
    EXPECT_EQ(mainListing(src), std::string(c.load) + "\nRETURN 1 2 0 0\nRETURN 255 0 0 0\n") << src;
    EXPECT_EQ(run(src), c.value) << src;
  }
}

TEST_F(NamesTest, ResolutionAndConflictMessages)
{
  struct Case
  {
    const char *src;
    const char *error; // "" when it compiles
  };
  // A conflict message names the kind of the new declaration first and then what it collides with,
  // so swapping two declarations changes the text. A bare \"local x: int\" fails because its
  // implicit null does not fit int, while int|null accepts it. The last two cases compile because
  // the block has ended and its name is free again.
  const Case cases[] = {
      {"return y", "Unknown variable [y]"},
      {"local function f() { local f = 1 }", "Local variable name 'f' conflicts with function name"},
      {"local function f(f) { return f }", "variable name 'f' conflicts with function name"},
      {"local x = 1\nlocal x = 2", "Local variable name 'x' conflicts with existing local variable"},
      {"let x = 1\nlocal function x() {}", "Function name 'x' conflicts with existing local variable"},
      {"const C = 1\nlocal C = 2", "Local variable name 'C' conflicts with existing constant/enum/import"},
      {"local C = 2\nconst C = 1", "Constant name 'C' conflicts with existing local variable"},
      {"const C = 1\nconst C = 2", "Constant name 'C' conflicts with existing constant/enum/import"},
      {"enum E { A }\nconst E = 1", "Constant name 'E' conflicts with existing constant/enum/import"},
      {"let print = 1", "Named binding name 'print' conflicts with existing constant/enum/import"},
      {"local x: int", "Assigned null type differs from the declared type"},
      {"local x: int|null", ""},
      {"let x", "Binding 'x' must be initialized"},
      {"let {a: int} = {a = 1}", ""},
      {"{ const C = 1 }\nconst C = 2", ""},
      {"{ local x = 1 }\nlocal x = 2", ""},
  };
  for (const Case &c : cases)
  {
    std::string error = compileError(c.src);
    EXPECT_EQ(error, *c.error ? std::string("ERROR: ") + c.error : std::string()) << c.src;
  }
}

TEST_F(NamesTest, AFunctionRefersToItselfThroughTheCallee)
{
  std::string code = functionListing("local function f(n) { return n < 1 ? 0 : n + f(n - 1) }");
  // The recursive call must fetch the running closure itself. Capturing f as an outer variable
  // would give the same sum, 4 + 3 + 2 + 1 + 0 = 10, so the result alone could not tell the two
  // apart and the listing is checked as well.
  EXPECT_TRUE(has(code, "LOADCALLEE")) << code;
  EXPECT_FALSE(has(code, "GETOUTER")) << code;
  EXPECT_EQ(run("local function f(n) { return n < 1 ? 0 : n + f(n - 1) }\nreturn f(4)"), "10");
}

TEST_F(NamesTest, GlobalConstantsOutliveTheirCompilation)
{
  // Each compileError and run call compiles its own source, so G1 can reach the next script only
  // through state kept outside a single compilation.
  EXPECT_EQ(compileError("global const G1 = 40"), "");
  EXPECT_EQ(run("return G1 + 2"), "42");
  // redefinable unless strict constants are on
  EXPECT_EQ(compileError("global const G1 = 7"), "");
  EXPECT_EQ(run("return G1"), "7");
  // With the flag on, both a constant and an enum are refused the taken name. The flag is switched
  // off again before the value is read, and the 7 there shows that the refused declarations
  // changed nothing.
  sq_setlangflag10(v, true);
  EXPECT_EQ(compileError("global const G1 = 8"),
            "ERROR: Constant name 'G1' conflicts with existing constant/enum/import");
  EXPECT_EQ(compileError("global enum G1 { A }"), "ERROR: Enum name 'G1' conflicts with existing constant/enum/import");
  sq_setlangflag10(v, false);
  EXPECT_EQ(run("return G1"), "7");
  // a scoped constant is gone after its scope
  EXPECT_EQ(run("{ const L = 1 }\nreturn L"), "compile error: ERROR: Unknown variable [L]");
  // the bindings' names are constants too, and a global const never replaces them
  EXPECT_EQ(compileError("global const print = 1"),
            "ERROR: Constant name 'print' conflicts with existing constant/enum/import");
}

// A module may export the constants its host also made global: a `let`
// destructured from it takes the field and shadows the global constant;
// every other declaration of such a name still conflicts.
TEST_F(NamesTest, ADestructuredBindingMayBearAGlobalConstantsName)
{
  // This is an ASSERT because the cases below mean nothing unless G3 already exists as a global
  // constant with the value 1.
  ASSERT_EQ(compileError("global const G3 = 1"), "");
  struct Case
  {
    const char *src;
    const char *result; // what it returns, or the compile error
  };
  // The fifth case shows the extent of the shadowing: inside f the binding gives 8, outside it G3
  // is still the global 1, so 8 * 10 + 1 = 81. Constants and enums of the script itself, names
  // from the bindings such as print, and a second binding in the same scope are still refused.
  const Case cases[] = {
      {"let { G3 } = { G3 = 5 }\nreturn G3", "5"},
      {"let { G3, x = 2 } = { G3 = 5 }\nreturn G3 + x", "7"},
      {"let [G3] = [6]\nreturn G3", "6"},
      {"let { G3 } = { G3 = 5 }\nlet f = @() G3\nreturn f()", "5"},
      {"let function f() { let { G3 } = { G3 = 8 }\n return G3 }\nreturn f() * 10 + G3", "81"},
      {"local { G3 } = { G3 = 5 }",
       "compile error: ERROR: Local variable name 'G3' conflicts with existing constant/enum/import"},
      {"let G3 = 5", "compile error: ERROR: Named binding name 'G3' conflicts with existing constant/enum/import"},
      {"const C = 1\nlet { C } = { C = 2 }",
       "compile error: ERROR: Named binding name 'C' conflicts with existing constant/enum/import"},
      {"enum E { A }\nlet { E } = { E = 2 }",
       "compile error: ERROR: Named binding name 'E' conflicts with existing constant/enum/import"},
      {"let { print } = { print = 1 }",
       "compile error: ERROR: Named binding name 'print' conflicts with existing constant/enum/import"},
      {"let { G3 } = { G3 = 5 }\nlet { G3 } = { G3 = 6 }",
       "compile error: ERROR: Named binding name 'G3' conflicts with existing local variable"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
  EXPECT_EQ(run("return G3"), "1") << "the global constant stays";
}

TEST_F(NamesTest, EnumsAreImmutableTablesOfLiterals)
{
  struct Case
  {
    const char *src;
    const char *result;
  };
  // Members without a value count from 0, so B is 1. E.len() finds no field of that name and falls
  // back to the table's type method, giving 2; with the directive that fallback is off and the
  // same expression is a missing enum field.
  const Case cases[] = {
      {"enum E { A, B, C = \"c\" }\nreturn E.B", "1"},
      {"enum E { A = 1.5, B = true, C = null }\nreturn E.A", "1.5"},
      {"enum E { A = 1.5, B = true, C = null }\nreturn E.B", "true"},
      {"enum E { A = 1.5, B = true, C = null }\nreturn E.C", "null"},
      {"enum E { A, B }\nreturn E.Z", "compile error: ERROR: invalid enum [no 'Z' field in 'enum']"},
      {"enum E { A, B }\nreturn E.len()", "2"},
      {"enum E { A }\nreturn getobjflags(E)", "1"},
      {"#forbid-implicit-type-methods\nenum E { A }\nreturn E.len()",
       "compile error: ERROR: invalid enum [no 'len' field in 'enum']"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
  // an enum member is loaded as a constant
  EXPECT_EQ(mainListing("enum E { A, B = 9 }\nreturn E.B"), "LOADINT 2 9 0 0\nRETURN 1 2 0 0\nRETURN 255 0 0 0\n");
}

TEST_F(NamesTest, ConstantsAreEvaluatedAtCompileTime)
{
  EXPECT_EQ(compileError("global const N = 4"), "");
  // Folding reaches the global constant too: 2 * 3 + 4 is 10, and the listing holds that single
  // load with no arithmetic left.
  EXPECT_EQ(mainListing("const X = 2 * 3 + N\nreturn X"), "LOADINT 2 10 0 0\nRETURN 1 2 0 0\nRETURN 255 0 0 0\n");
  struct Case
  {
    const char *src;
    const char *result;
  };
  const Case cases[] = {
      {"const X = null ?? 5\nreturn X", "5"},
      {"const X = 0 ?? 5\nreturn X", "0"},
      {"const X = \"a\" + 1\nreturn X", "a1"},
      {"const X = 1 + \"a\"\nreturn X", "1a"},
      {"const X = 7 / 2 + 7 % 2\nreturn X", "4"},
      {"const X = (1 << 4) | 3 ^ 1\nreturn X", "18"},
      {"const X = -8 >> 1\nreturn X", "-4"},
      {"const X = !0\nreturn X", "true"},
      {"const X = ~5\nreturn X", "-6"},
      {"const X = typeof 1.5\nreturn X", "float"},
      {"const X = 1 < 2 && 3 >= 3\nreturn X", "true"},
      {"const X = 2 <=> 1\nreturn X", "1"},
      {"const X = 1 == 1.0\nreturn X", "true"},
      {"const X = 0 || \"b\"\nreturn X", "b"},
      {"const X = true ? 1 : 2\nreturn X", "1"},
      {"const T = {a = 1, b = [1, 2]}\nconst X = T.b[1]\nreturn X", "2"},
      {"const T = {a = 1}\nconst X = T?.z\nreturn X", "null"},
      {"const T = {a = 1}\nconst X = \"a\" in T\nreturn X", "true"},
      {"const T = {a = 1}\nconst X = T.a\nreturn X", "1"},
      {"const T = {a = [3]}\nconst X = T.a\nreturn getobjflags(X)", "1"},
      {"const X = type(1)\nreturn X", "integer"},
      {"const X = \"abc\".len()\nreturn X", "3"},
      {"const F = function(x) { return x * 3 }\nreturn F(5)", "15"},
      {"const F = function(x = 4) { return x * 3 }\nreturn F()", "12"},
      {"const X = [1, 2]\nreturn X.len()", "2"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}

TEST_F(NamesTest, ConstantEvaluationRefusals)
{
  struct Case
  {
    const char *src;
    const char *error;
  };
  // \"true || Z\" is refused although its left side already decides the value: a name on the
  // skipped side must still be a constant. type?(1) is refused for its nullable call alone, as
  // type(1) is accepted in the test above.
  const Case cases[] = {
      {"local x = 1\nconst X = x", "Identifier 'x' is not a compile-time constant"},
      {"const X = Y", "Identifier 'Y' is not a compile-time constant"},
      {"local x = 1\nconst X = x++", "increment expression is not allowed in constant"},
      {"const X = print(1)", "Only calls to pure functions are allowed in constant expressions"},
      {"const X = type?(1)", "Nullable calls are not supported in constant expressions"},
      {"const X = 1 - \"a\"", "arith op - between 'integer' and 'string'"},
      {"const X = -\"a\"", "attempt to negate a string"},
      {"const X = ~1.5", "attempt to perform a bitwise op on a non-integer"},
      {"const T = {a = 1}\nconst X = T.b", "Field 'b' not found in constant object"},
      {"const T = [1]\nconst X = T[3]", "integer slot 3 not found in constant object"},
      {"const X = 1 instanceof 2", "checking instance with non-class"},
      {"const X = ::print", "root table access expression is not allowed in constant"},
      {"local x = 1\nconst F = function() { return x }", "const function cannot have outer variables"},
      {"const X = true || Z", "Identifier 'Z' is not a compile-time constant"},
      {"const X = base", "base expression is not allowed in constant"},
  };
  for (const Case &c : cases)
  {
    std::string error = compileError(c.src);
    // A substring is enough here, so the wording around it may vary. A source that compiled by
    // mistake would give an empty message, in which nothing is found, and the check would fail.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.src << ": " << error;
  }
}

TEST_F(NamesTest, InlineConstantLoadsTheValue)
{
  EXPECT_EQ(compileError("global const K = 6"), "");
  EXPECT_EQ(mainListing("return const (K * 7)"), "LOADINT 2 42 0 0\nRETURN 1 2 0 0\nRETURN 255 0 0 0\n");
}

TEST_F(NamesTest, DestructuringReadsEachKeyWithItsDefault)
{
  EXPECT_EQ(run("let {a, b = 2} = {a = 1}\nreturn a * 10 + b"), "12");
  EXPECT_EQ(run("let {a: string} = {a = 1}\nreturn a").rfind("error: ", 0), 0u);
  // The script is compiled once and kept, so that the listing and the two calls below look at the
  // same closure.
  SQObjectPtr c = compile("local [a, b = 5, c] = vargv\nreturn b");
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  std::string code = listing(proto(c));
  std::vector<std::string> getk;
  // This collects the text from each \"GETK \" up to the end of its line. The trailing space keeps
  // out longer mnemonics that begin with the same letters.
  for (size_t at = code.find("GETK "); at != std::string::npos; at = code.find("GETK ", at + 1))
    getk.push_back(code.substr(at, code.find('\n', at) - at));
  ASSERT_EQ(getk.size(), 3u) << code;
  EXPECT_EQ(getk[0], "GETK 2 0 1 0");
  // The three reads target registers 2, 3 and 4 with literals 0, 1 and 2 as keys, all from
  // register 1, which holds vargv. Only b, the one with a default, differs from its neighbours in
  // the last operand.
  EXPECT_EQ(getk[1], "GETK 3 1 1 6");
  EXPECT_EQ(getk[2], "GETK 4 2 1 0");
  EXPECT_EQ(call(c, {SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(3))}), "2");
  // With one argument both index 1 and index 2 are missing. The error names 2, so b took its
  // default silently and c, which has none, raised.
  EXPECT_EQ(call(c, {SQObjectPtr(SQInteger(1))}), "error: the index '2' (type='integer') does not exist");
  EXPECT_EQ(run("local [a: int, b] = vargv\nreturn a", {SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(2))}),
            "1");
  EXPECT_EQ(run("local [a: int, b] = vargv\nreturn a", {str("x"), SQObjectPtr(SQInteger(2))}).rfind("error: ", 0),
            0u);
}

} // namespace
