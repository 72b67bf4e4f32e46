// Nested functions: parameters and their limits, defaults, captured
// variables, scopes with CLOSE, flags of the prototype, directives and
// documentation texts.
#include "codeGenTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/closure.h>

namespace
{
// Compiles short scripts and checks what comes out at several depths: the value or error text a
// run gives, the flags and tables of the function prototypes, the instruction listing, and the
// documentation table. Most tests compile a source into a closure, check its tag so that a failed
// compile reports its error, then walk from the main prototype to a nested one by a path of
// indexes. Limits and error texts go through the compile alone, since the source is not meant to
// run. The line hook tests share one global list, which must be cleared before a compile and whose
// hook must be removed afterwards.
class FunctionTest : public CodeGenTest
{
};

// Joins the names p1 to pn with commas, so params(3) gives "p1, p2, p3". Numbering starts at 1 to
// make the number in a name equal its slot, because slot 0 belongs to `this`.
std::string params(int n)
{
  std::string s;
  for (int i = 1; i <= n; i++)
    s += (i > 1 ? ", p" : "p") + std::to_string(i);
  return s;
}

TEST_F(FunctionTest, FunctionsRunWithParametersDefaultsAndCapturedValues)
{
  struct Case
  {
    const char *src;
    // The text run() is expected to give: the rendered value, or a message whose prefix tells a
    // failed compile ("compile error: ") from a failure while running ("error: ").
    const char *result;
  };
  // The typed cases come in pairs. A string literal returned from an int function is rejected by
  // the compiler, while the same mismatch through the untyped parameter v can only be found when
  // the call runs. The default `b = d` reads the captured local, so add(2) is 2 + 7 = 9. The last
  // case destructures an empty vargv and so fails on index 0.
  const Case cases[] = {
      {"local function add(a, b) { return a + b }\nreturn add(2, 3)", "5"},
      {"local function add(a, b = 10) { return a + b }\nreturn add(2)", "12"},
      {"local d = 7\nlocal function add(a, b = d) { return a + b }\nreturn add(2)", "9"},
      {"local function count(...) { return vargv.len() }\nreturn count(1, 2, 3)", "3"},
      {"local k = 3\nlocal function f(x) { return x * k }\nreturn f(5)", "15"},
      {"local k = 3\nlocal function f() { return function() { return k + 1 } }\nreturn f()()", "4"},
      {"local twice = @(x) x * 2\nreturn twice(21)", "42"},
      {"let f = function g(n) { return n < 2 ? 1 : n * g(n - 1) }\nreturn f(5)", "120"},
      {"local function f(): int { return 5 }\nreturn f()", "5"},
      {"local function f(): int { return \"x\" }\nreturn f()",
       "compile error: ERROR: expression of type 'string' cannot be assigned to type 'int'"},
      {"local function f(v): int { return v }\nreturn f(\"x\")", "error: type 'string' differs from the declared type 'int'"},
      {"local function f(): int|null { return }\nreturn f()", "null"},
      {"local function f(a: int) { return a }\nreturn f(\"s\")",
       "error: parameter 1 of 'f' has an invalid type 'string' ; expected: 'integer'"},
      {"local function f({a, b}) { return a + b }\nreturn f({a = 1, b = 2})", "3"},
      {"local function f([a, b]) { return a + b }\nreturn f(vargv)", "error: the index '0' (type='integer') does not exist"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
  // The same destructuring with two script arguments: vargv is then [6, 7], and the parameters a
  // and b take its elements, giving 42.
  EXPECT_EQ(run("local function f([a, b]) { return a * b }\nreturn f(vargv)",
                {SQObjectPtr(SQInteger(6)), SQObjectPtr(SQInteger(7))}),
            "42");
}

TEST_F(FunctionTest, ParameterSlotLimit)
{
  // `this` takes slot 0, so 254 parameters fill slots 1 to 254 and use up exactly the 255 slots a
  // function may have. One more would need slot 255, which the next check expects to be refused by
  // name.
  EXPECT_EQ(compileError("local function f(" + params(254) + ") {}"), "");
  EXPECT_EQ(compileError("local function f(" + params(255) + ") {}"),
            "ERROR: too many function stack slots: cannot allocate parameter 'p255' at slot 255; bytecode supports at "
            "most 255 slots per function");
}

TEST_F(FunctionTest, LocalSlotLimit)
{
  std::string src = "local function f() {\n";
  // Locals draw on the same slots as parameters. With `this` in slot 0, v1 gets slot 1 and v254
  // gets slot 254, so v255 is the first one without a slot. The message says "local" here where
  // the parameter test has "parameter".
  for (int i = 1; i <= 255; i++)
    src += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  src += "}";
  EXPECT_EQ(compileError(src),
            "ERROR: too many function stack slots: cannot allocate local 'v255' at slot 255; bytecode supports at most "
            "255 slots per function");
}

TEST_F(FunctionTest, PrototypeFlagsFollowTheDeclaration)
{
  SQObjectPtr c = compile("local a = async function() { return 1 }\n"
                          "local b = function [pure, nodiscard] (x: int): int { return x }\n"
                          "local d = function(...) { return vargv }\n"
                          "local e = function() { return print(1) }");
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  // Nested prototypes are numbered in the order the functions appear in the source, so inserting a
  // function in the script above shifts these indexes.
  SQFunctionProto *a = nested(proto(c), {0}), *b = nested(proto(c), {1}), *d = nested(proto(c), {2}),
                  *e = nested(proto(c), {3});
  // An async function is also a generator, and code that looks only at isGenerator will see it as
  // one.
  EXPECT_TRUE(a->isAsync && a->isGenerator);
  EXPECT_TRUE(b->pure);
  EXPECT_TRUE(b->nodiscard);
  // The declared type int becomes mask 0x2, both for the result here and for the parameter x
  // below.
  EXPECT_EQ(b->resultTypeMask, 0x2u);
  // The hidden `this` counts as a parameter and comes first, so x is number 1 and the masks must
  // be read with the same offset.
  ASSERT_EQ(b->nParameters, 2);
  EXPECT_EQ(proto_text(b->parameters[0]), "this");
  EXPECT_EQ(b->ParamTypeMasks()[0], 0xC0A1u);
  EXPECT_EQ(b->ParamTypeMasks()[1], 0x2u);
  EXPECT_TRUE(d->varParams);
  // A variadic function gets an additional last parameter named vargv, which is why the name is
  // looked up from the end of the list.
  EXPECT_EQ(proto_text(d->parameters[d->nParameters - 1]), "vargv");
  EXPECT_FALSE(e->pure) << "a call is a side effect";
  EXPECT_EQ(proto_text(e->sourceName), "test.nut");
  // The same function is compiled with and without the optimizer. Nothing in it declares it pure,
  // so the flag can only come from the compiler's own inference, which the directive turns off.
  // The attribute on b above is a separate way to the same flag.
  SQObjectPtr off = compile("#disable-optimizer\nlocal f = function(x) { return x }");
  EXPECT_FALSE(nested(proto(off), {0})->pure);
  SQObjectPtr on = compile("local f = function(x) { return x }");
  EXPECT_TRUE(nested(proto(on), {0})->pure);
}

TEST_F(FunctionTest, FunctionsAreNamedByDeclarationOrByFileAndLine)
{
  // An anonymous function's name is made when asked for, from the
  // prototype's source name and the line; it must read as the parser named
  // it, and be the interned string of that text.
  const std::string longName = "dir/" + std::string(300, 'n') + ".nut";
  struct Case
  {
    // A borrowed pointer. For the long name it points into longName, so that string must outlive
    // the table. Null stands for a source without a name.
    const char *sourceName;
    std::string src;
    std::string name;
  };
  // For anonymous functions the directory is dropped, with either kind of slash, and the line is
  // that of the parameter list rather than the keyword: "function\n(x)" gives 2. After "#pos:40:1"
  // the following line counts as 41. The long name is cut to 255 characters, "(" and 254 times n,
  // which loses the extension, the line and the closing parenthesis. A declared or assigned name
  // is used as it is, and h wins over the variable f.
  const Case cases[] = {
      {"dir/sub/test.nut", "local f = function() {}", "(test.nut:1)"},
      {"a\\b\\c.nut", "\n\nlocal f = @() 1", "(c.nut:3)"},
      {"test.nut", "local f = function\n(x) { return x }", "(test.nut:2)"},
      {"test.nut", "#pos:40:1\nlocal f = @() 1", "(test.nut:41)"},
      {"tail/", "local f = @() 1", "(:1)"},
      {nullptr, "local f = @() 1", "(unknown:1)"},
      {longName.c_str(), "local f = @() 1", ("(" + std::string(300, 'n')).substr(0, 255)},
      {"test.nut", "local function g() {}", "g"},
      {"test.nut", "let f = @() 1", "f"},
      {"test.nut", "local f = function h() {}", "h"},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr closure = compile(c.src, nullptr, c.sourceName);
    ASSERT_EQ(closure.tag, OT_CLOSURE) << c.src << " " << lastError();
    SQFunctionProto *f = nested(proto(closure), {0});
    EXPECT_EQ(proto_text(f->Name()), c.name) << c.src;
    // Creating a string with equal text yields the object already interned, so comparing pointers
    // shows that Name() returned that shared string and not merely an equal copy.
    SQObjectPtr interned(SQString::Create(v->sharedState, c.name.c_str(), SQInteger(c.name.size())));
    EXPECT_EQ(f->Name().val.pString, interned.val.pString) << c.src;
  }
  // a script asking for the name gets the same text
  EXPECT_EQ(run("return (@() 1).getfuncinfos().name"), "(test.nut:1)");
}

TEST_F(FunctionTest, BlocksCloseOnlyCapturedLocals)
{
  // a block whose local is captured closes it; a plain block and a body do not
  std::string captured = mainListing("{ local a = 1\nlocal f = @() a }\nreturn 1");
  EXPECT_TRUE(has(captured, "CLOSE")) << captured;
  // The operand 2 is the slot from which to close. It is the slot of `a`, as the first local of a
  // main function gets slot 2.
  EXPECT_NE(captured.find("CLOSE 0 2 0 0"), std::string::npos) << captured;
  std::string plain = mainListing("{ local a = 1\nlocal b = a }\nreturn 1");
  EXPECT_FALSE(has(plain, "CLOSE")) << plain;
  std::string body = functionListing("local function f() { local a = 1\nreturn @() a }");
  EXPECT_FALSE(has(body, "CLOSE")) << body;
  // each closure keeps the value it captured
  EXPECT_EQ(run("local f, g\n{ local a = 1\nf = @() a }\n{ local a = 2\ng = @() a }\nreturn f() + g()"), "3");
}

TEST_F(FunctionTest, ClosuresCaptureThroughEveryLevel)
{
  SQObjectPtr c = compile("local k = 1\nlocal function f() { return function() { return k } }");
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  // The path {0, 0} means the first function inside the first function of the main one.
  SQFunctionProto *f = nested(proto(c), {0}), *g = nested(proto(c), {0, 0});
  // The body of f never reads k itself, but it must still carry it as an outer value, because g is
  // created while f runs and can only capture from f.
  ASSERT_EQ(f->nOuterValues, 1);
  EXPECT_EQ(f->outerValues[0].type, 0u) << "a local of the main function";
  ASSERT_EQ(g->nOuterValues, 1);
  EXPECT_EQ(g->outerValues[0].type, 1u) << "an outer value of f";
  EXPECT_TRUE(has(listing(g), "GETOUTER"));
}

TEST_F(FunctionTest, DirectivesChangeTheRestOfTheFunction)
{
  // the object copy of a method call appears only once type methods are forbidden
  SQObjectPtr c = compile("local function a(o) { return o.m() }\n#forbid-implicit-type-methods\n"
                          "local function b(o) { return o.m() }");
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  EXPECT_TRUE(has(listing(nested(proto(c), {0})), "PREPCALLK"));
  EXPECT_FALSE(has(listing(nested(proto(c), {1})), "PREPCALLK"));
  // The bit is set for b alone: a prototype keeps the features in force where its function was
  // declared, so a directive does not reach back to functions above it.
  EXPECT_EQ(nested(proto(c), {1})->langFeatures & 0x800, 0x800u);
  EXPECT_EQ(nested(proto(c), {0})->langFeatures & 0x800, 0u);
}

TEST_F(FunctionTest, DocumentedFunctionsHaveTheirTextInTheDocTable)
{
  SQObjectPtr c = compile("local function f() {\n@@\"adds things\"\n return 1 }");
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  SQObjectPtr doc;
  // The table is keyed by the address of the prototype, wrapped as a user pointer, so the lookup
  // works only while this closure keeps the prototype alive.
  ASSERT_TRUE(v->sharedState->docObjects.val.pTable->Get(SQObjectPtr(SQUserPointer(nested(proto(c), {0}))), doc));
  EXPECT_EQ(render(doc), "adds things");
}

TEST_F(FunctionTest, DocumentedObjectsTakeTheNextIdentifier)
{
  // Read before compiling, since the compiler itself advances the counter. Each documented object
  // moves it on by 2: the table gets before + 2, the class before + 4.
  SQInt32 before = v->sharedState->nextUniqueId;
  SQObjectPtr c = compile("let t = {\n@@\"a table\"\n a = 1 }\nlet k = class {\n@@\"a class\"\n}\nreturn [t, k]");
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  EXPECT_EQ(v->sharedState->nextUniqueId, before + 4);
  std::string code = listing(proto(c));
  // The patch must directly follow the instruction that creates the table and name the same slot,
  // 2, so both lines are searched as one string.
  EXPECT_NE(code.find("NEWOBJ 2 1 0 0\nPATCH_DOCOBJ 2 " + std::to_string(before + 2) + " 0 0\n"), std::string::npos)
    << code;
  EXPECT_NE(code.find("PATCH_DOCOBJ 3 " + std::to_string(before + 4) + " 0 0\n"), std::string::npos) << code;
  // The table and the class exist only once the script has run, and their documentation is found
  // by their addresses. The root table is pushed as `this`, the single argument of the call, and
  // popped again afterwards.
  v->Push(v->rootTable);
  SQObjectPtr made;
  ASSERT_TRUE(v->Call(c, 1, v->top - 1, made, false)) << lastError();
  v->Pop();
  SQObjectPtr doc;
  SQTable *docs = v->sharedState->docObjects.val.pTable;
  // `made` holds the returned array and with it both objects, so their addresses stay valid as
  // keys for the lookups below.
  SQObjectPtr table, cls;
  made.val.pArray->Get(0, table);
  made.val.pArray->Get(1, cls);
  ASSERT_TRUE(docs->Get(SQObjectPtr(SQUserPointer(table.val.pTable)), doc));
  EXPECT_EQ(render(doc), "a table");
  ASSERT_TRUE(docs->Get(SQObjectPtr(SQUserPointer(cls.val.pClass)), doc));
  EXPECT_EQ(render(doc), "a class");
  // an undocumented literal takes no identifier
  before = v->sharedState->nextUniqueId;
  EXPECT_FALSE(has(listing(proto(compile("return {a = 1}"))), "PATCH_DOCOBJ"));
  EXPECT_EQ(v->sharedState->nextUniqueId, before);
}

// Global because the hook is a plain function without a user pointer, so it has nowhere else to
// store what it sees.
std::vector<SQInteger> g_hookLines;
void record_line(SQVM *, const SQChar *, SQInteger line) { g_hookLines.push_back(line); }

// Reduces the line table of a prototype to pairs of line and step flag, leaving out the
// instruction offsets so that the expectations do not depend on the code generated.
std::vector<std::pair<SQInteger, bool>> lines_of(SQFunctionProto *f)
{
  std::vector<std::pair<SQInteger, bool>> out;
  for (SQInteger i = 0; i < f->nLineInfos; i++)
    out.emplace_back(f->LineEntryAt(i).line, f->LineEntryAt(i).dbgStep);
  return out;
}

TEST_F(FunctionTest, StatementLinesAreStepPointsAndExpressionLinesOnlyWhenAsked)
{
  using L = std::vector<std::pair<SQInteger, bool>>;
  g_hookLines.clear();
  sq_setcompilelinehook(v, record_line);
  const char *src = "local a = 1\n\nlocal b = (a +\n  vargv.len())\nreturn b";
  SQObjectPtr c = compile(src);
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  // The parentheses around the list are needed because the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(lines_of(proto(c)), (L{{1, true}, {3, true}, {5, true}}));
  EXPECT_EQ(g_hookLines, (std::vector<SQInteger>{1, 3, 5}));
  // Removed before the second compile, which would otherwise add its lines to the list.
  sq_setcompilelinehook(v, nullptr);

  sq_setlineinfoinexpressions(v, true);
  c = compile(src);
  sq_setlineinfoinexpressions(v, false);
  EXPECT_EQ(lines_of(proto(c)), (L{{1, true}, {3, true}, {4, false}, {5, true}}));
}

TEST_F(FunctionTest, ErrorsInsideNestedFunctionsFailTheWholeCompile)
{
  // The unknown name sits two functions deep, and its message must still come out as the result of
  // the outermost compile.
  EXPECT_EQ(compileError("local function f() { local function g() { return nope } }"),
            "ERROR: Unknown variable [nope]");
  // A bare return gives null, which int does not admit. With `int|null` the same statement
  // compiles, as the first test shows.
  EXPECT_EQ(compileError("local function f(): int { return }"), "ERROR: Return type differs from the declared type");
  EXPECT_EQ(compileError("local function f(): int { yield }"), "ERROR: Yield type differs from the declared type");
}

} // namespace

namespace
{
// Appends, so the text comes out whole however many pieces the dump is delivered in. `user` must
// point to a std::string.
void collect_dump(const SQChar *text, SQUserPointer user) { static_cast<std::string *>(user)->append(text); }

TEST_F(FunctionTest, GoldenDumpOfASmallFunction)
{
  SQObjectPtr c = compile("local function add(a: int, b = 2) {\n  return a + b\n}");
  ASSERT_EQ(c.tag, OT_CLOSURE) << lastError();
  SQObjectPtr f(nested(proto(c), {0}));
  std::string text;
  sq_dumpbytecode(v, f, &collect_dump, &text, -1);
  EXPECT_EQ(text, "SQInstruction sizeof 8\n"
                  "SQObject sizeof 16\n"
                  "--------------------------------------------------------------------\n"
                  "*****FUNCTION [add]\n"
                  "-----LITERALS\n"
                  "-----STATIC MEMOS\n"
                  "-----RESULT TYPE MASK = 0xFFFFFFFF\n"
                  "-----PARAMS\n"
                  "[0] string(\"this\"), type mask = 0xC0A1\n"
                  "[1] string(\"a\"), type mask = 0x2\n"
                  "[2] string(\"b\"), type mask = 0xFFFFFFFF\n"
                  "-----LOCALS\n"
                  "[2] b \t0 2\n"
                  "[1] a \t0 2\n"
                  "[0] this \t0 2\n"
                  "-----LINE INFO\n"
                  "op [0] line [1] dbgstep\n"
                  "op [0] line [2] dbgstep\n"
                  "op [2] line [3] dbgstep\n"
                  "-----dump\n"
                  "[line-002] [op 000]         _OP_ADD 3 2 1 0  // r1 + r2 -> r3\n"
                  "[line-002] [op 001]      _OP_RETURN 1 3 0 0  // return r3\n"
                  "[line-003] [op 002]      _OP_RETURN 255 0 0 0  // return null\n"
                  "-----\n"
                  "stack size[4]\n"
                  "--------------------------------------------------------------------\n"
                  "\n");
}
} // namespace
