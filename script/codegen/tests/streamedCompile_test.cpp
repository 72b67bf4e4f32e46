// A file compiled while it is read (the default) against the same file
// parsed whole first (the way taken while a compile line hook is set): the
// same bytecode, the same reports in the same order through the diagnostic
// callback and the error handler, the same last error and the same
// documentation entries, for the fuzz seeds and for cases where the
// generator reports before a later statement fails to parse.
#include "codeGenTestSupport.h"

#include <nuvel/closure.h>
#include <nuvel/funcProto.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace
{
std::vector<std::string> *g_reports = nullptr;

void record_diagnostic(SQVM *, const void *d)
{
  const auto *x = static_cast<const SQCompilerDiagnostic *>(d);
  g_reports->push_back("diag " + std::to_string(x->number) + " " + std::to_string(x->line) + ":" +
                       std::to_string(x->column) + ":" + std::to_string(x->width) + " " + x->message);
}

void record_error(SQVM *, const SQChar *message, const SQChar *, SQInteger line, SQInteger column,
                  const SQChar *excerpt)
{
  g_reports->push_back("handler " + std::to_string(line) + ":" + std::to_string(column) + " " + message + "|" +
                       (excerpt ? excerpt : ""));
}

void ignore_line(SQVM *, const SQChar *, SQInteger) {}

void append_dump(const SQChar *text, SQUserPointer user) { static_cast<std::string *>(user)->append(text); }

struct Outcome
{
  // Held so that a later compile's prototypes cannot take its addresses,
  // which key the documentation entries.
  SQObjectPtr closure;
  bool compiled = false;
  std::string bytecode;
  std::vector<std::string> reports;
  std::string lastError;
  SQInteger docEntries = 0;

};

// The dump without the addresses it prints.
std::string without_addresses(const std::string &dump)
{
  static const std::regex address("0x[0-9a-f]+");
  return std::regex_replace(dump, address, "0x");
}

class StreamedCompileTest : public CodeGenTest
{
public:
  Outcome compileWith(const std::string &text, bool wholeTree)
  {
    Outcome out;
    g_reports = &out.reports;
    sq_setcompilerdiaghandler(v, record_diagnostic);
    sq_setcompilererrorhandler(v, record_error);
    SQCOMPILELINEHOOK saved = sq_setcompilelinehook(v, wholeTree ? ignore_line : nullptr);
    const SQInteger docsBefore = v->sharedState->docObjects.val.pTable->CountUsed();
    const SQInteger top = sq_gettop(v);
    out.compiled = SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), SQInteger(text.size()), "t.nut", true, &bindings));
    if (out.compiled)
    {
      HSQOBJECT main_function;
      sq_getstackobj(v, -1, &main_function);
      out.closure = SQObjectPtr(main_function);
      sq_dumpbytecode(v, main_function, append_dump, &out.bytecode, -1);
      out.bytecode = without_addresses(out.bytecode);
    }
    else
      out.lastError = lastError();
    sq_settop(v, top);
    out.docEntries = v->sharedState->docObjects.val.pTable->CountUsed() - docsBefore;
    sq_setcompilelinehook(v, saved);
    sq_setcompilerdiaghandler(v, nullptr);
    sq_setcompilererrorhandler(v, nullptr);
    g_reports = nullptr;
    return out;
  }

  void expectSameBothWays(const std::string &text, const std::string &what)
  {
    const Outcome whole = compileWith(text, true), streamed = compileWith(text, false);
    EXPECT_EQ(streamed.compiled, whole.compiled) << what;
    EXPECT_EQ(streamed.bytecode, whole.bytecode) << what;
    EXPECT_EQ(streamed.reports, whole.reports) << what;
    EXPECT_EQ(streamed.lastError, whole.lastError) << what;
    EXPECT_EQ(streamed.docEntries, whole.docEntries) << what;
  }

  static std::string read(const std::filesystem::path &p)
  {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(StreamedCompileTest, SeedsGiveTheSameCodeAndReportsBothWays)
{
  size_t files = 0;
  for (const char *dir : {SCRIPT_PARSER_CORPUS_DIR, SCRIPT_CODEGEN_CORPUS_DIR, SCRIPT_HOISTING_CORPUS_DIR})
  {
    std::vector<std::filesystem::path> seeds;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    for (const auto &seed : seeds)
    {
      expectSameBothWays(read(seed), seed.string());
      files++;
    }
  }
  EXPECT_GE(files, 20u);
}

struct StreamCase
{
  const char *what;
  const char *text;
  bool compiles;
};

// Each case's outcome is also checked for what it must show, so that the
// comparison cannot pass on two empty outcomes.
const StreamCase g_stream_cases[] = {
  {"a generator error, then a statement that does not parse: only the parse error",
   "local function f() { return q }\nlocal x = ", false},
  {"a generator warning, then a parser warning on a later line",
   "local a = static 1\nlocal b = 2; if (b) return 3; return 4\nreturn a", true},
  {"a generator warning, then a statement that does not parse", "local a = static 1\nlocal = 3\n", false},
  {"a documented function, then a statement that does not parse", "function f() {\n  @@\"doc\"\n}\nlocal = 1\n",
   false},
  {"a documented function", "function f() {\n  @@\"doc\"\n}\nreturn f\n", true},
  {"locals read by later statements after released ones",
   "local function f(x) { return x * 2 }\nfor (local i = 0; i < 2; i++) { f(i) }\nlet k = f(3)\n"
   "if (k > 1) { local t = {a = k} }\n::g <- function() { return f(k) + k }\nreturn f(k) + ::g()\n",
   true},
  {"an async function's calls after its statement went back",
   "async function f() { return 1 }\nasync function g() { return f() }\nreturn g\n", true},
  {"a typed function's result after its statement went back",
   "function f(): int { return 1 }\nlocal x = f() + 1\nlocal s = \"a\" + f()\nreturn x\n", true},
  {"a typed function's result refused by a later declaration",
   "function f(): int { return 1 }\nlocal s: string = f()\nreturn s\n", false},
  {"a pure function in a static after its statement went back",
   "function [pure] f(x) { return x * 2 }\nlocal y = static f(2)\nlocal z = static [f(1), f(2), 3]\nreturn y + z[0]\n",
   true},
  {"a generator error in the last statement", "local a = 1\nreturn a + undefinedName\n", false},
  {"an error after many released statements",
   "local t = {}\nt.a <- 1\nt.b <- 2\nfor (local i = 0; i < 3; i++) t.a += i\nreturn missing\n", false},
};

TEST_F(StreamedCompileTest, GeneratorReportsWaitForTheParse)
{
  for (const StreamCase &c : g_stream_cases)
  {
    expectSameBothWays(c.text, c.what);
    const Outcome streamed = compileWith(c.text, false);
    EXPECT_EQ(streamed.compiled, c.compiles) << c.what << ": " << streamed.lastError;
    if (!c.compiles)
    {
      EXPECT_FALSE(streamed.lastError.empty()) << c.what;
    }
  }
  // what the cases stand on
  const Outcome onlyParse = compileWith(g_stream_cases[0].text, false);
  ASSERT_FALSE(onlyParse.reports.empty());
  EXPECT_EQ(onlyParse.lastError.find("Unknown variable"), std::string::npos) << onlyParse.lastError;
  const Outcome ordered = compileWith(g_stream_cases[1].text, false);
  ASSERT_GE(ordered.reports.size(), 2u);
  EXPECT_NE(ordered.reports.front().find("diag 192 2:"), std::string::npos) << ordered.reports.front();
  EXPECT_NE(ordered.reports.back().find(" 1:"), std::string::npos) << ordered.reports.back();
  EXPECT_EQ(compileWith(g_stream_cases[3].text, false).docEntries, 0);
  // the documented function's own prototype has its text (a count could
  // miss it: a freed prototype's entry stays, and a new one at its address
  // takes it over)
  const Outcome documented = compileWith(g_stream_cases[4].text, false);
  ASSERT_TRUE(documented.compiled);
  SQFunctionProto *f = documented.closure.val.pClosure->function->functions[0].val.pFunctionProto;
  SQObjectPtr doc;
  ASSERT_TRUE(v->sharedState->docObjects.val.pTable->Get(SQObjectPtr(SQUserPointer(f)), doc));
  ASSERT_EQ(doc.tag, OT_STRING);
  EXPECT_STREQ(doc.val.pString->Chars(), "doc");
}
// Texts of every origin in the tree, which the generator reads as interned
// strings while the file is read (and through its own table when the tree
// is parsed whole), and files big enough for the node arena's large chunks
// and for a prototype made around its instructions.
struct TextCase
{
  const char *what;
  std::string text;
  const char *result;
};

std::string big_table(int rows)
{
  std::string t = "local data = [\n";
  for (int i = 0; i < rows; i++)
    t += "  {id = " + std::to_string(i) + ", name = \"row " + std::to_string(i) + "\", on = true},\n";
  return t + "]\nlocal sum = 0\nforeach (r in data) sum += r.id\nreturn sum + \" \" + data.len() + \" \" + data[7].name\n";
}

std::string big_function(int elements)
{
  std::string t = "local function f(k) {\n  local a = [";
  for (int i = 0; i < elements; i++)
    t += std::to_string(i % 10) + ",";
  return t + "]\n  return a.len() + a[k]\n}\nreturn f(13) + f(4)\n";
}

TEST_F(StreamedCompileTest, TextsOfEveryOriginGiveTheSameCodeAndValues)
{
  const TextCase cases[] = {
    {"a string literal keeps every byte, its zero bytes too",
     "local s = \"a\\x00b\"\nlocal t = {[\"x\\x00y\"] = 1}\n"
     "return s.len() + \",\" + (\"a\\x00c\" == s) + \",\" + t[\"x\\x00y\"] + \",\" + (\"x\" in t)\n",
     "3,false,1,false"},
    {"enum names and constants, a constant", "enum E { A, B = \"b\", C }\nconst K = E.B\nreturn E.C + K\n", "1b"},
    {"a format string and its substitution", "local n = 3\nreturn $\"n={n} m={n * 2}\"\n", "n=3 m=6"},
    {"variable arguments and a destructured parameter",
     "function f(a, {x, y = 2}, ...) { return a + x + y + vargv.len() }\nreturn f(1, {x = 10}, 5, 0, 0)\n", "16"},
    {"foreach with a destructured value and closures over the loop names",
     "local fs = []\nforeach (i, {v} in [{v = 4}, {v = 5}]) fs.append(@() i + v)\nreturn fs[0]() + fs[1]()\n", "10"},
    {"type methods and shorthand members",
     "local a = 1, b = \"q\"\nlocal t = {a, b,\n len = 3}\nreturn t.len + t.b.len() + [1, 2].len() + \"xyz\".toupper()\n",
     "6XYZ"},
    {"a class, a catch name and a getter", "class P { x = 1 function get() { return this.x } }\n"
     "try { throw \"e\" } catch (err) { return P().get() + err }\n", "1e"},
    {"a data table of thousands of lines in one statement", big_table(20000), "199990000 20000 row 7"},
    {"a function of many thousand instructions", big_function(40000), "80007"},
  };
  for (const TextCase &c : cases)
  {
    expectSameBothWays(c.text, c.what);
    EXPECT_EQ(run(c.text), c.result) << c.what;
  }
}

} // namespace
