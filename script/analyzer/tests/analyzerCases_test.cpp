// The analyser's case corpus (tests/corpus/): each case is a .nut file, or
// a folder of them analysed in name order and followed by the cross-file
// report, with a sidecar "<case>.expected" of what must be reported, in
// emitted order:
//   file:line:column:width: whole message     ("-" as the width of a
//                                               cross-file report line)
// Blank lines and lines starting with '#' are skipped; a line
// "bindings: <fixture>" runs the case's files with a named bindings value,
// lines "config: <line>" are analyser configuration applied to the case, and
// "modules: on" installs the runner's module lookup (module "m" exports a
// table {a = {b = 1}}, "nothing" exports null, every other module is
// missing).
// Cases run with the built-in name lists, are parsed with comments kept and
// every diagnostic enabled; parser diagnostics are not counted; each file
// gets the trailing-space scan, then the analysis.
#include "analysisTestSupport.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/analyzer/trailingSpaces.h>
#include <nuvel/array.h>
#include <nuvel/closure.h>
#include <nuvel/sqanalyzer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace
{

namespace fs = std::filesystem;

std::string read_file(const fs::path &p)
{
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Expectation
{
  std::string bindings;
  std::string config;
  bool modules = false;
  std::vector<std::string> lines;
};

Expectation read_expectation(const fs::path &p)
{
  Expectation e;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);)
  {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    if (line.rfind("bindings: ", 0) == 0)
      e.bindings = line.substr(10);
    else if (line.rfind("config: ", 0) == 0)
      e.config += line.substr(8) + "\n";
    else if (line == "modules: on")
      e.modules = true;
    else
      e.lines.push_back(line);
  }
  return e;
}

// The runner's module lookup: what a required module exports, without
// running any script code.
SQInteger case_module_lookup(SQVM *, SQUserPointer user, const SQChar *module, const SQChar *, HSQOBJECT *exports)
{
  const auto *modules = static_cast<const std::map<std::string, SQObjectPtr> *>(user);
  auto it = modules->find(module);
  if (it == modules->end())
    return SQ_ANALYZER_MODULE_MISSING;
  *exports = it->second;
  return SQ_ANALYZER_MODULE_FOUND;
}

class AnalyzerCasesTest : public AnalysisTest
{
protected:
  void TearDown() override
  {
    sq_setanalyzermodulelookup(v, nullptr, nullptr);
    modules_.clear();
    SQCompilation::resetAnalyzerConfig();
    AnalysisTest::TearDown();
  }

  // The named bindings values a case may ask for.
  SQObjectPtr fixture(const std::string &name)
  {
    const std::map<std::string, std::function<SQObjectPtr()>> fixtures = {
      {"x", [&] { return table({{"x", SQObjectPtr(SQInteger(1))}}); }},
      {"x_and_null_y", [&] { return table({{"x", SQObjectPtr(SQInteger(1))}, {"y", SQObjectPtr()}}); }},
      {"integer", [] { return SQObjectPtr(SQInteger(5)); }},
      {"destructuring", [&] {
         SQObjectPtr array(SQArray::Create(ss, 0));
         array.val.pArray->Append(SQObjectPtr(SQInteger(1)));
         return table({{"t", table({{"a", SQObjectPtr(SQInteger(1))}, {"none", SQObjectPtr()}})},
                       {"arr", array},
                       {"n", SQObjectPtr(SQInteger(5))},
                       {"bound", table({})}});
       }},
      // A module-like table (nested tables, one accepting any field) and
      // native functions with parameter checks.
      // The loader the module checks look for.
      {"loader", [&] { return table({{"require_optional", native("require_optional", 0)}}); }},
      {"known_values", [&] {
         SQObjectPtr dynamic = table({{"__dynamic_content__", SQObjectPtr(true)}});
         return table({{"m", table({{"a", table({{"b", SQObjectPtr(SQInteger(1))}})}})},
                       {"dyn", dynamic},
                       {"anything", native("anything", 0)},
                       {"atLeastTwo", native("atLeastTwo", -3)},
                       {"exactlyOne", native("exactlyOne", 2)}});
       }},
    };
    auto it = fixtures.find(name);
    if (it == fixtures.end())
    {
      ADD_FAILURE() << "no bindings fixture '" << name << "'";
      return SQObjectPtr();
    }
    return it->second();
  }

  // A native function value whose parameter check counts the receiver.
  SQObjectPtr native(const char *name, SQInteger paramsCheck)
  {
    SQNativeClosure *f = SQNativeClosure::Create(ss, [](SQVM *) -> SQInteger { return 0; }, 0);
    f->nParamsCheck = paramsCheck;
    f->name = str(name);
    return SQObjectPtr(f);
  }

  std::vector<std::string> run(const std::vector<fs::path> &files, bool cross_file, const Expectation &e)
  {
    const std::string &bindings = e.bindings;
    SQCompilation::resetGlobalNameRegistry();
    SQCompilation::resetAnalyzerConfig();
    SQCompilation::KeyValueFile config;
    EXPECT_TRUE(config.loadFromString(e.config.c_str(), "case.cfg"));
    SQCompilation::applyAnalyzerConfig(config);
    modules_.clear();
    if (e.modules)
    {
      modules_["m"] = table({{"a", table({{"b", SQObjectPtr(SQInteger(1))}})}});
      modules_["nothing"] = SQObjectPtr();
    }
    sq_setanalyzermodulelookup(v, e.modules ? &case_module_lookup : nullptr, e.modules ? &modules_ : nullptr);
    SQObjectPtr b = bindings.empty() ? SQObjectPtr() : fixture(bindings);
    std::vector<std::string> out;
    for (const fs::path &file : files)
    {
      std::string name = file.filename().string();
      SQCompilation::Block *root = parse(read_file(file), name.c_str());
      if (!root)
        continue;
      SQCompilation::CompileContext &c = lastContext();
      OutletRecorder rec(ss);
      SQCompilation::checkTrailingSpaces(v, c.sourceName, c.sourceText, SQInteger(c.sourceSize));
      analyseLast(root, bindings.empty() ? nullptr : &b);
      for (const RecordedDiagnostic &d : rec.diagnostics)
        out.push_back(name + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ":" +
                      std::to_string(d.width) + ": " + d.message);
    }
    if (cross_file)
    {
      OutletRecorder rec(ss);
      SQCompilation::reportGlobalNameIssues(v);
      for (const RecordedHandlerCall &h : rec.handlerCalls)
        out.push_back(h.source + ":" + std::to_string(h.line) + ":" + std::to_string(h.column) + ":-: " + h.message);
    }
    return out;
  }

  std::map<std::string, SQObjectPtr> modules_;
};

TEST_F(AnalyzerCasesTest, EveryCaseReportsWhatItsSidecarLists)
{
  AllDiagnosticsOn all_on;
  std::vector<fs::path> cases;
  for (const auto &entry : fs::directory_iterator(SCRIPT_ANALYZER_CASES_DIR))
    if (entry.is_directory() || entry.path().extension() == ".nut")
      cases.push_back(entry.path());
  std::sort(cases.begin(), cases.end());
  ASSERT_FALSE(cases.empty());
  for (const fs::path &c : cases)
  {
    SCOPED_TRACE(c.filename().string());
    fs::path sidecar = c.parent_path() / (c.stem().string() + ".expected");
    ASSERT_TRUE(fs::exists(sidecar)) << sidecar;
    Expectation e = read_expectation(sidecar);
    std::vector<fs::path> files;
    if (fs::is_directory(c))
    {
      for (const auto &entry : fs::directory_iterator(c))
        if (entry.path().extension() == ".nut")
          files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    }
    else
      files.push_back(c);
    EXPECT_EQ(run(files, fs::is_directory(c), e), e.lines);
  }
}

} // namespace
