// Static types: checks decided at compile time, run-time checks where the
// type is unknown, and the async warnings.
#include "codeGenTestSupport.h"
#include "../../compiler/tests/compilerTestSupport.h"

namespace
{
// Adds no members of its own; the tests use the helpers and the VM state of CodeGenTest.
class TypeTest : public CodeGenTest
{
};

TEST_F(TypeTest, DeclaredTypesAreCheckedWhenKnown)
{
  struct Case
  {
    const char *src;
    // Compared whole, so any change of wording fails the row; empty where the source must compile.
    const char *error;
  };
  // An int expression fits number but not float: 1 + 2.0 passes as number, while 1 + 2 is refused
  // for float. The declared type also binds an assignment from a nested function, and a null test
  // narrows only the branch it guards: x != null ? x : 0 is int, with == the result stays
  // int|null.
  const Case cases[] = {
      {"let x: int = 5", ""},
      {"let x: int = \"s\"", "ERROR: expression of type 'string' cannot be assigned to type 'int'"},
      {"local a = 1, b = 2\nlet s: string = a < b", "ERROR: expression of type 'bool' cannot be assigned to type 'string'"},
      {"let x: number = 1 + 2.0", ""},
      {"let x: float = 1 + 2", "ERROR: expression of type 'int' cannot be assigned to type 'float'"},
      {"let s: string = 1 + \"a\"", ""},
      {"local x: int = 1\nx = \"s\"", "ERROR: expression of type 'string' cannot be assigned to type 'int'"},
      {"local x: int = 1\nlocal f = function() { x = 2.5 }", "ERROR: expression of type 'float' cannot be assigned to type 'int'"},
      {"local function f(): int { return \"s\" }", "ERROR: expression of type 'string' cannot be assigned to type 'int'"},
      {"local function f(): int { yield [] }", "ERROR: expression of type 'array' cannot be assigned to type 'int'"},
      {"local function f(p: string = 1) {}", "ERROR: expression of type 'int' cannot be assigned to type 'string'"},
      {"local function g(): int { return 1 }\nlet y: string = g()", "ERROR: expression of type 'int' cannot be assigned to type 'string'"},
      {"local function g(): int { return 1 }\nlet y: int = g()", ""},
      {"let t = {}\nlet y: table = t", ""},
      {"let c = class {}\nlet y: string = c()", "ERROR: expression of type 'instance' cannot be assigned to type 'string'"},
      {"local x: int|null = null\nlet y: int = x != null ? x : 0", ""},
      {"local x: int|null = null\nlet y: int = x == null ? x : 0", "ERROR: expression of type 'int|null' cannot be assigned to type 'int'"},
      {"let p = null\nlet y: int = p ?? 0", ""},
      {"async function asyncFn() { return 1 }\nlocal v: int = asyncFn()",
       "ERROR: call to async function returns a Future, not 'int'; did you mean 'await asyncFn(...)'?"},
      {"async function asyncFn() { return 1 }\nlocal v: instance = asyncFn()", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compileError(c.src), c.error) << c.src;
}

// Searches the listing for CHECK_TYPE. A function without a declared result type leaves its call
// undecided, even when its body returns a literal 1.
TEST_F(TypeTest, RunTimeChecksOnlyWhereUndecided)
{
  EXPECT_FALSE(has(mainListing("let x: int = 5"), "CHECK_TYPE"));
  EXPECT_TRUE(has(mainListing("local function f() { return 1 }\nlet x: int = f()"), "CHECK_TYPE"));
  EXPECT_FALSE(has(mainListing("local x: int = 1\nx = 7"), "CHECK_TYPE"));
  EXPECT_TRUE(has(mainListing("local function f() { return 1 }\nlocal x: int = 1\nx = f()"), "CHECK_TYPE"));
  EXPECT_FALSE(has(functionListing("local function f(): int { return 1 }"), "CHECK_TYPE"));
  // The parameter v has no type, so this compiles and the mismatch shows only when g returns.
  EXPECT_EQ(run("local function f(v) { return v }\nlocal function g(): int { return f(\"s\") }\nreturn g()"),
            "error: type 'string' differs from the declared type 'int'");
}

// Misuse is a warning here: each source must compile without error while the diagnostic goes to
// the recorder.
TEST_F(TypeTest, AsyncMisuseIsReported)
{
  struct Case
  {
    const char *src;
    const char *textId; // "" for none
  };
  const Case cases[] = {
      {"local function plain() { return 1 }\nasync function f() { return await plain() }", "redundant-await"},
      {"async function other() { return 1 }\nasync function f() { return await other() }", ""},
      {"async function other() { return 1 }\nasync function f() { return other() }", "async-return-future"},
      {"async function other() { return 1 }\nasync function f(): instance { return other() }", ""},
      {"local function plain() { return 1 }\nasync function f() { return plain() }", ""},
  };
  for (const Case &c : cases)
  {
    // A new recorder for each row keeps the ids of earlier rows out of the comparison.
    OutletRecorder rec(v->sharedState);
    EXPECT_EQ(compileError(c.src), "") << c.src;
    // Ids are joined without a separator, so a second or repeated diagnostic also fails the row.
    std::string ids;
    for (const RecordedDiagnostic &d : rec.diagnostics)
      ids += d.textId;
    EXPECT_EQ(ids, c.textId) << c.src;
  }
  // switched off in the table, the warning is not reported
  ASSERT_TRUE(SQCompilation::switchDiagnosticByTextId("async-return-future", false));
  {
    OutletRecorder rec(v->sharedState);
    // Row 2 returns other() without await; moving rows in the table changes what this checks.
    EXPECT_EQ(compileError(cases[2].src), "");
    EXPECT_TRUE(rec.diagnostics.empty());
  }
  // The switch takes no VM argument, so it is put back for later tests. The EXPECT checks above do
  // not end the test when they fail, so this line is still reached.
  ASSERT_TRUE(SQCompilation::switchDiagnosticByTextId("async-return-future", true));
}
} // namespace
