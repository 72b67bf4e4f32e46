// The compile driver and its public entries: compiling source and kept
// trees, failures, the tree handle, imports, compilestring and the default
// language-feature word.
#include "codeGenTestSupport.h"
#include "../../compiler/tests/compilerTestSupport.h"

#include <nuvel/compiler/compileDriver.h>

using namespace SQCompilation;

namespace
{
// Turns source text into closures, either in one step or through a kept tree that is parsed first
// and translated later, and checks the prototypes, results, messages and live block counts that
// follow. Plain cases go through the fixture's run, which compiles with the shared bindings table
// and calls the closure with the root table as "this". Tests that translate a tree themselves take
// the closure off the stack into a counted reference before popping it. A tree handle passes
// through several calls in turn and must be released by the test that obtained it. The default
// feature word outlives one compilation, so the order of runs in its test matters.
class DriverTest : public CodeGenTest
{
};

// Text sink for sq_dumpast: it appends to the std::string behind the user pointer, so output
// delivered in several pieces still forms one text to search. The string must outlive the dump and
// be cleared between two dumps.
void collect(const SQChar *text, SQUserPointer user) { static_cast<std::string *>(user)->append(text); }

TEST_F(DriverTest, EmptySourceIsAMainFunctionThatReturnsNothing)
{
  SQObjectPtr c = compile("");
  // Stops the test here on failure, because proto() reads the closure pointer without checking the
  // tag.
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  SQFunctionProto *f = proto(c);
  EXPECT_EQ(proto_text(f->Name()), "__main__");
  EXPECT_EQ(proto_text(f->sourceName), "test.nut");
  // The count is asserted, not just expected, since parameters 0 and 1 are indexed right after it.
  ASSERT_EQ(f->nParameters, 2);
  EXPECT_EQ(proto_text(f->parameters[0]), "this");
  EXPECT_EQ(f->ParamTypeMasks()[0], 1u);
  EXPECT_EQ(proto_text(f->parameters[1]), "vargv");
  EXPECT_EQ(f->ParamTypeMasks()[1], 0xFFFFFFFFu) << "extra arguments of any type";
  EXPECT_TRUE(f->varParams);
  // The first operand 255 marks a return without a value; a return with a value lists 1 there and
  // then the slot that holds it.
  EXPECT_EQ(listing(f), "RETURN 255 0 0 0\n");
  EXPECT_TRUE(f->pure);
  EXPECT_EQ(call(c), "null");
}

TEST_F(DriverTest, ExpressionStatementsAndReturnRun)
{
  struct Case
  {
    const char *src;
    const char *result;
  };
  const Case cases[] = {
      {"return 1", "1"},
      {"return", "null"},
      {"1 + 2\nreturn 7", "7"},
      {"return vargv.len()", "0"},
      {"return this == getroottable()", "true"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
  // call pushes the root table, then 4 and 9, and calls with a count of 3. The main function names
  // only "this", so the other two land in vargv, where index 1 is 9.
  EXPECT_EQ(run("return vargv[1]", {SQObjectPtr(SQInteger(4)), SQObjectPtr(SQInteger(9))}), "9");
}

// The three sources fail at different points: while the text is parsed, on an unknown name in the
// main function, and on one inside a nested function, when two functions are in progress.
TEST_F(DriverTest, FailuresAnswerMinusOneWithTheMessageAndFreeEverything)
{
  struct Case
  {
    const char *src;
    const char *message;
  };
  const Case cases[] = {
      {"local x = ", "expected 'expression'"},
      {"return y", "Unknown variable [y]"},
      {"local function f() { return q }", "Unknown variable [q]"},
  };
  for (const Case &c : cases)
  {
    // warm the allocator's caches, then the same failure must not keep memory;
    // the VM context's block cache settles only after a second run when the
    // code is made while the file is read (the blocks come and go in another
    // order)
    compileError(c.src);
    compileError(c.src);
    size_t before = alloc.counter.liveBlocks();
    SQInteger top = sq_gettop(v);
    // Three repeats make a block kept by one failure show up in the count compared after the loop,
    // while the stack height is compared after every call so that a leftover value is tied to its
    // own failure.
    for (int i = 0; i < 3; i++)
    {
      EXPECT_EQ(sq_compilebuffer(v, c.src, SQInteger(strlen(c.src)), "f.nut", false, &bindings), SQ_ERROR);
      EXPECT_NE(lastError().find(c.message), std::string::npos) << c.src << ": " << lastError();
      EXPECT_EQ(sq_gettop(v), top);
    }
    EXPECT_EQ(alloc.counter.liveBlocks(), before) << c.src;
  }
}

TEST_F(DriverTest, CompileErrorsReachTheHandlerOnlyWhenRaising)
{
  // A lambda passed as a plain function pointer cannot capture, so the counter is static. It is
  // set to 0 separately because a static keeps its value if the test runs again in the same
  // process.
  static int calls;
  calls = 0;
  sq_setcompilererrorhandler(v, [](SQVM *, const SQChar *, const SQChar *, SQInteger, SQInteger, const SQChar *) {
    calls++;
  });
  const char *src = "return nothing";
  EXPECT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "f.nut", false, &bindings), SQ_ERROR);
  EXPECT_EQ(calls, 0);
  // Same text and same SQ_ERROR as the call before; only the raise argument differs. The count
  // going from 0 to 1 shows that this argument decides whether the handler is called, and that one
  // error calls it once.
  EXPECT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "f.nut", true, &bindings), SQ_ERROR);
  EXPECT_EQ(calls, 1);
  sq_setcompilererrorhandler(v, nullptr);
}

TEST_F(DriverTest, TreeHandleKeepsItsNameAndCompilesAgain)
{
  // The name is longer than the handle keeps: of 300 characters the first 255 survive. The
  // prototype takes its source name from the handle, so it shows the same shortened text.
  std::string longName(300, 'n');
  const char *src = "return 40 + 2";
  AstHandle *ast = sq_parsetoast(v, src, SQInteger(strlen(src)), longName.c_str(), true, false);
  ASSERT_NE(ast, nullptr);
  EXPECT_EQ(std::string(ast->sourceName), longName.substr(0, 255));
  // Translating twice shows that the tree is not used up by the first translation.
  for (int i = 0; i < 2; i++)
  {
    ASSERT_EQ(sq_translateasttobytecode(v, ast, &bindings, src, SQInteger(strlen(src)), false), SQ_OK);
    // The counted reference is taken before the pop; the closure would otherwise lose the stack's
    // reference before it is called.
    SQObjectPtr c(v->Top());
    v->Pop();
    EXPECT_EQ(proto_text(proto(c)->sourceName), longName.substr(0, 255));
    EXPECT_EQ(call(c), "42");
  }
  sq_releaseast(v, ast);
  // Null is accepted by the release call, so a caller may release the result of a failed parse
  // without testing it.
  sq_releaseast(v, nullptr);

  EXPECT_EQ(sq_parsetoast(v, "local = 1", 9, "bad.nut", false, false), nullptr);
  EXPECT_EQ(sq_translateasttobytecode(v, nullptr, nullptr, "", 0, false), SQ_ERROR);
}

// The module load sequence: parse, analyse, compile one kept tree. The
// analysis reports through the compiler's outlets and leaves the tree fit to
// compile.
TEST_F(DriverTest, AnalysisOfAKeptTreeReportsAndTheTreeStillCompiles)
{
  const char *src = "local y = 1\nlocal function f(p) {\n return function(y) { return p + y } }\nreturn f(y)(1)";
  AstHandle *ast = sq_parsetoast(v, src, SQInteger(strlen(src)), "kept.nut", true, false);
  ASSERT_NE(ast, nullptr);
  {
    // The recorder lives only inside this block and is gone before the tree is translated.
    OutletRecorder rec(v->sharedState);
    sq_analyzeast(v, ast, &bindings, src, SQInteger(strlen(src)));
    ASSERT_EQ(rec.diagnostics.size(), 1u);
    EXPECT_EQ(rec.diagnostics[0].message,
              "WARNING: w227 (ident-hides-ident) parameter 'y' hides variable with the same name.");
    EXPECT_EQ(rec.diagnostics[0].line, 3);
  }
  ASSERT_EQ(sq_translateasttobytecode(v, ast, &bindings, src, SQInteger(strlen(src)), false), SQ_OK);
  SQObjectPtr c(v->Top());
  v->Pop();
  EXPECT_EQ(call(c), "2");
  {
    OutletRecorder rec(v->sharedState);
    sq_analyzeast(v, nullptr, nullptr, "", 0);
    EXPECT_TRUE(rec.diagnostics.empty());
  }
  sq_releaseast(v, ast);
}

TEST_F(DriverTest, EmptyHandleDumpsAsNull)
{
  // A new handle has no tree yet; dumping it must still work and prints a marker in place of a
  // root node.
  AstHandle *ast = sq_newast(v);
  std::string text;
  sq_dumpast(v, ast, false, &collect, &text);
  EXPECT_NE(text.find("(null)"), std::string::npos) << text;
  sq_releaseast(v, ast);

  const char *src = "return 1";
  ast = sq_parsetoast(v, src, 8, "d.nut", false, false);
  text.clear();
  sq_dumpast(v, ast, false, &collect, &text);
  EXPECT_NE(text.find("ReturnStatement"), std::string::npos) << text;
  sq_releaseast(v, ast);
}

TEST_F(DriverTest, ImportsAreCollectedFromTheHeadOnly)
{
  struct Case
  {
    const char *src;
    std::vector<std::string> modules;
  };
  const Case cases[] = {
      {"return 1", {}},
      {"#strict\nimport \"a\"\nfrom \"b\" import x, y as z\nreturn 1", {"a", "b"}},
  };
  for (const Case &c : cases)
  {
    AstHandle *ast = sq_parsetoast(v, c.src, SQInteger(strlen(c.src)), "i.nut", false, false);
    ASSERT_NE(ast, nullptr) << c.src << ": " << lastError();
    // Both outputs start with values the call would not produce, so the case without imports
    // proves that it writes them: the count becomes 0 and the pointer null.
    SQInteger count = -1;
    ImportRecord *records = reinterpret_cast<ImportRecord *>(1);
    ASSERT_EQ(sq_getimports(v, ast, &count, &records), SQ_OK);
    ASSERT_EQ(size_t(count), c.modules.size()) << c.src;
    if (count == 0)
    {
      EXPECT_EQ(records, nullptr);
    }
    for (SQInteger i = 0; i < count; i++)
      EXPECT_EQ(std::string(records[i].moduleName), c.modules[size_t(i)]);
    // Also reached with a count of 0 and a null pointer, which the free call must accept.
    sq_freeimports(v, count, records);
    sq_releaseast(v, ast);
  }

  const char *src = "from \"b\" import x, y as z\nimport \"a\" as m";
  AstHandle *ast = sq_parsetoast(v, src, SQInteger(strlen(src)), "i.nut", false, false);
  SQInteger count;
  ImportRecord *r;
  ASSERT_EQ(sq_getimports(v, ast, &count, &r), SQ_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(r[0].nameCount, 2);
  EXPECT_EQ(std::string(r[0].names[1].name), "y");
  EXPECT_EQ(std::string(r[0].names[1].alias), "z");
  EXPECT_EQ(r[0].moduleAlias, nullptr);
  EXPECT_EQ(r[1].nameCount, 0);
  EXPECT_EQ(r[1].names, nullptr);
  EXPECT_EQ(std::string(r[1].moduleAlias), "m");
  // Lines count from 1 and columns from 0. In the second line the quote of "a" stands at column 7
  // and the alias m at column 14.
  EXPECT_EQ(r[1].line, 2);
  EXPECT_EQ(r[1].column, 7);
  EXPECT_EQ(r[1].aliasColumn, 14);
  sq_freeimports(v, count, r);
  EXPECT_EQ(sq_getimports(v, nullptr, &count, &r), SQ_ERROR);
  EXPECT_EQ(sq_getimports(v, ast, nullptr, &r), SQ_ERROR);
  sq_releaseast(v, ast);
  AstHandle *empty = sq_newast(v);
  // A handle without a tree is an error, unlike a parsed tree without imports, which succeeds with
  // a count of 0.
  EXPECT_EQ(sq_getimports(v, empty, &count, &r), SQ_ERROR);
  sq_releaseast(v, empty);
}

TEST_F(DriverTest, AnImportAfterAnotherStatementIsNotCollected)
{
  // the parser refuses such a file, but a tree built otherwise may hold one
  AstHandle *ast = sq_newast(v);
  Arena &a = ast->arena;
  // The nodes are made in the handle's own arena, so they live as long as the handle and the test
  // frees none of them itself.
  ast->root = a.make<Block>(&a, true);
  // The null entry stands for the ordinary statement between the two imports. Collection stops
  // there, which leaves "first" and drops "late".
  for (const char *module : std::initializer_list<const char *>{"first", nullptr, "late"})
  {
    if (!module)
    {
      ast->root->statements.push_back(a.make<ExprStatement>(a.make<LiteralExpr>(SQInteger(1))));
      continue;
    }
    ImportStmt *s = a.make<ImportStmt>(&a);
    s->moduleName = module;
    ast->root->statements.push_back(s);
  }
  SQInteger count;
  ImportRecord *r;
  ASSERT_EQ(sq_getimports(v, ast, &count, &r), SQ_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(r[0].moduleName), "first");
  sq_freeimports(v, count, r);
  sq_releaseast(v, ast);
}

TEST_F(DriverTest, CompileStringReturnsARunnableFunction)
{
  EXPECT_EQ(run("return compilestring(\"return 1\")()"), "1");
  EXPECT_EQ(run("return compilestring(\"return vargv[0] * 2\", \"x.nut\")(21)"), "42");
  EXPECT_EQ(run("return compilestring(\"return 1\", \"x.nut\", null)()"), "1");
  // A null bindings argument means no bindings at all, not the caller's, so even print is unknown.
  // The case before it passes because a constant needs no name.
  EXPECT_EQ(run("return compilestring(\"return print\", \"x.nut\", null)()"),
            "error: ERROR: Unknown variable [print]");
  std::string failed = run("return compilestring(\"return +\")");
  EXPECT_EQ(failed.rfind("error: ", 0), 0u) << failed;

  // a caller's bindings table receives the sixteen globals
  SQObjectPtr caller(SQTable::Create(v->sharedState, 0));
  SQObjectPtr compilestring;
  ASSERT_TRUE(v->rootTable.val.pTable->Get(str("compilestring"), compilestring));
  v->Push(compilestring);
  v->Push(v->rootTable);
  sq_pushstring(v, "return typeof getroottable", -1);
  sq_pushstring(v, "b.nut", -1);
  v->Push(caller);
  // The four arguments are "this", the source, the name and the bindings table. The callee stays
  // on the stack below the result, hence the pop of two.
  ASSERT_EQ(sq_call(v, 4, true, false), SQ_OK) << lastError();
  SQObjectPtr fn(v->Top());
  v->Pop(2);
  EXPECT_EQ(call(fn), "function");
  for (const char *name : {"getroottable", "getconsttable", "assert", "print", "println", "error", "errorln",
                           "newthread", "suspend", "array", "type", "callee", "freeze", "deduplicate_object",
                           "getobjflags", "compilestring"})
  {
    SQObjectPtr slot;
    EXPECT_TRUE(caller.val.pTable->Get(str(name), slot)) << name;
  }
  // The loop proves that the sixteen names are present; the count proves that nothing else was
  // added.
  EXPECT_EQ(caller.val.pTable->CountUsed(), 16);
}

TEST_F(DriverTest, DefaultDirectiveOnTheLastLineAppliesToTheNextCompilation)
{
  // with implicit type methods "abc".len() is 3; without them there is no "len"
  EXPECT_EQ(run("return \"abc\".len()\n#default:forbid-implicit-type-methods"), "3");
  std::string next = run("return \"abc\".len()");
  EXPECT_EQ(next.rfind("error: ", 0), 0u) << next;
  EXPECT_EQ(run("#default:allow-implicit-type-methods\nreturn \"abc\".len()"), "3");
  EXPECT_EQ(run("return \"abc\".len()"), "3");
  // a kept tree starts from the word that held when it was parsed
  const char *src = "return \"abc\".len()";
  AstHandle *ast = sq_parsetoast(v, src, SQInteger(strlen(src)), "k.nut", false, false);
  // The text holds only the directive, so it returns null, but it changes the word for later
  // compilations. The tree parsed before it still compiles to 3.
  EXPECT_EQ(run("#default:forbid-implicit-type-methods"), "null");
  ASSERT_EQ(sq_translateasttobytecode(v, ast, &bindings, src, SQInteger(strlen(src)), false), SQ_OK);
  SQObjectPtr c(v->Top());
  v->Pop();
  EXPECT_EQ(call(c), "3");
  sq_releaseast(v, ast);
  // Puts back the setting that the first run of this test relied on.
  EXPECT_EQ(run("#default:allow-implicit-type-methods"), "null");
}

} // namespace
