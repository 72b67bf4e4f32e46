// The analyser run by the manager over module files on disk learns what a
// required module exports through the manager's lookup: a loaded module's
// fields are checked, one that never ran stays unknown (and still does not
// run), a missing one is reported when that is asked for.
#include "modulesTestSupport.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/sqanalyzer.h>
#include <nuvel/sqcompiler.h>

#include <osApiWrappers/tarsBasePath.h>
#include <testing/testDir.h>

#include <filesystem>
#include <map>

namespace
{

std::vector<std::string> &diagnostics()
{
  static std::vector<std::string> d;
  return d;
}

void record_diagnostic(SQVM *, const void *record)
{
  const auto *d = static_cast<const SQCompilerDiagnostic *>(record);
  std::string file = std::filesystem::path(d->fileName ? d->fileName : "").filename().string();
  diagnostics().push_back(file + ":" + std::to_string(d->line) + ": " + d->message);
}

void set_report_missing(bool on)
{
  SQCompilation::KeyValueFile config;
  ASSERT_TRUE(config.loadFromString(on ? "report_missing_modules = yes" : "", "test.cfg"));
  ASSERT_TRUE(sq_applyanalyzerconfig(&config));
}

// A lookup a host had installed before the manager analysed anything.
SQInteger host_lookup(SQVM *, SQUserPointer, const SQChar *, const SQChar *, HSQOBJECT *)
{
  return SQ_ANALYZER_MODULE_MISSING;
}

class AnalyzerLookupTest : public ModulesTest
{
protected:
  void SetUp() override
  {
    ModulesTest::SetUp();
    diagnostics().clear();
    set_report_missing(false);
    sq_setcompilerdiaghandler(v, record_diagnostic);
    reset_base_paths();
    base = tmp.path + "/base/";
    std::filesystem::create_directories(base + "lib");
    write_file(base + "lib/util.nut", "require(\"probe\").note(\"util ran\")\nreturn { answer = 42 }");
    write_file(base + "lib/lazy.nut", "require(\"probe\").note(\"lazy ran\")\nreturn { later = 1 }");
    write_file(base + "lib/empty.nut", "return null");
    add_base_path(base.c_str());
    disk = new SqModules(v, &access);
    disk->addNativeModule("probe", *modules->findNativeModule("probe"));
    disk->compilationOptions.doStaticAnalysis = true;
  }
  void TearDown() override
  {
    delete disk;
    reset_base_paths();
    sq_setcompilerdiaghandler(v, nullptr);
    set_report_missing(false);
    ModulesTest::TearDown();
  }

  // Runs lib/<name> as written through the disk manager: its exports as
  // text, or "error: <text>".
  std::string runFile(const std::string &name, const std::string &src)
  {
    write_file(base + "lib/" + name, src);
    Sqglue::Object exports;
    std::string err;
    if (!disk->requireModule(("lib/" + name).c_str(), true, nullptr, exports, err))
      return "error: " + err;
    return text(exports);
  }

  TempDir tmp;
  std::string base;
  SqModulesTarskFileAccess access{false, 0};
  SqModules *disk = nullptr;
};

// The required modules are required from inside functions, so only the
// analyser asks about them: util.nut is loaded first by the top-level
// require, lazy.nut exists but never ran, gone.nut does not exist.
const char *const kMain = "let util = require(\"util.nut\")\n"
                          "function wrongField() { return util.wrong }\n"
                          "function lazyField() { return require_optional(\"lazy.nut\").nothing }\n"
                          "function gone() { return require_optional(\"gone.nut\") }\n"
                          "function empty() { return require_optional(\"empty.nut\") }\n"
                          "return [util.answer, wrongField, lazyField, gone, empty]";

TEST_F(AnalyzerLookupTest, LoadedModulesAreCheckedUnloadedOnesNeitherCheckedNorRun)
{
  EXPECT_EQ(runFile("main.nut", kMain).substr(0, 3), "42,");
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                             "main.nut:2: WARNING: w312 (missing-field) No field 'wrong' in table.",
                             "main.nut:1: HINT: h314 (see-other) You can find source of table here.",
                           }));
  // Analysis ran no module code: only util.nut ran, from main's top level.
  EXPECT_EQ(state().log, "util ran\n");
  std::vector<std::string> loaded;
  disk->getLoadedModules(loaded);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_NE(loaded[0].find("util.nut"), std::string::npos);
  EXPECT_NE(loaded[1].find("main.nut"), std::string::npos);
  // The lookup is the manager's only while it analyses.
  EXPECT_EQ(sq_getanalyzermodulelookup(v, nullptr), nullptr);

  // Once lazy.nut ran, a later file's use of it is checked.
  diagnostics().clear();
  EXPECT_EQ(runFile("later.nut", "let lazy = require(\"lazy.nut\")\n"
                                 "function f() { return require_optional(\"lazy.nut\").nothing }\n"
                                 "return [lazy.later, f]")
              .substr(0, 2),
            "1,");
  EXPECT_EQ(state().log, "util ran\nlazy ran\n");
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                             "later.nut:2: WARNING: w312 (missing-field) No field 'nothing' in table.",
                             "later.nut:2: HINT: h314 (see-other) You can find source of table here.",
                           }));
}

TEST_F(AnalyzerLookupTest, MissingAndNullModulesReportedOnlyWhenAskedFor)
{
  set_report_missing(true);
  EXPECT_EQ(runFile("main.nut", kMain).substr(0, 3), "42,");
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                             "main.nut:2: WARNING: w312 (missing-field) No field 'wrong' in table.",
                             "main.nut:1: HINT: h314 (see-other) You can find source of table here.",
                             "main.nut:4: HINT: h313 (missing-module) Module 'gone.nut' not found, or it returns null.",
                           }));
  EXPECT_EQ(state().log, "util ran\n");

  // A loaded module whose body returned null counts as missing too.
  diagnostics().clear();
  EXPECT_EQ(runFile("second.nut", "let e = require(\"empty.nut\")\n"
                                  "function again() { return require_optional(\"empty.nut\") }\n"
                                  "return [e, again]")
              .substr(0, 5),
            "null,");
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                             "second.nut:1: HINT: h313 (missing-module) Module 'empty.nut' not found, or it returns null.",
                             "second.nut:2: HINT: h313 (missing-module) Module 'empty.nut' not found, or it returns null.",
                           }));
}

TEST_F(AnalyzerLookupTest, NativeForbiddenAndUnsearchedNamesFollowRequireOptional)
{
  set_report_missing(true);
  disk->moduleFilter = [](SqModules *, const char *name) { return std::string(name) != "lib/lazy.nut"; };
  EXPECT_EQ(runFile("natives.nut", "function probeField() { return require_optional(\"probe\").nosuch }\n"
                                   "function names() { return require_optional(\"nuvel.native_modules\").nosuch }\n"
                                   "function refused() { return require_optional(\"lib/lazy.nut\") }\n"
                                   "return [probeField, names, refused]")
              .find("error:"),
            std::string::npos);
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                             "natives.nut:1: WARNING: w312 (missing-field) No field 'nosuch' in table.",
                             "natives.nut:1: HINT: h314 (see-other) You can find source of table here.",
                             "natives.nut:2: WARNING: w312 (missing-field) No field 'nosuch' in array.",
                             "natives.nut:2: HINT: h314 (see-other) You can find source of array here.",
                             "natives.nut:3: HINT: h313 (missing-module) Module 'lib/lazy.nut' not found, or it returns null.",
                           }));
  EXPECT_EQ(state().log, "");
}

TEST_F(AnalyzerLookupTest, HostLookupIsPutBackAfterEveryAnalysis)
{
  int marker = 0;
  sq_setanalyzermodulelookup(v, &host_lookup, &marker);
  EXPECT_EQ(runFile("main.nut", kMain).substr(0, 3), "42,");
  // The manager's own lookup answered during the run: util's field is known.
  ASSERT_FALSE(diagnostics().empty());
  EXPECT_EQ(diagnostics()[0], "main.nut:2: WARNING: w312 (missing-field) No field 'wrong' in table.");
  SQUserPointer user = nullptr;
  EXPECT_EQ(sq_getanalyzermodulelookup(v, &user), &host_lookup);
  EXPECT_EQ(user, &marker);
  sq_setanalyzermodulelookup(v, nullptr, nullptr);
}

// Counts the reads of each file, handing everything else to the disk access.
class CountingAccess final : public ISqModulesFileAccess
{
public:
  void destroy() override {}
  void resolveFileName(std::string_view requested, const char *requiring, std::string &resolved) override
  {
    inner.resolveFileName(requested, requiring, resolved);
  }
  bool readFile(const std::string &resolved, std::string_view requested, std::vector<char> &text,
                std::string &error) override
  {
    reads[std::filesystem::path(resolved).filename().string()]++;
    return inner.readFile(resolved, requested, text, error);
  }
  void getSearchTargets(std::string_view name, bool &search_native, bool &search_script) override
  {
    inner.getSearchTargets(name, search_native, search_script);
  }

  SqModulesTarskFileAccess inner{false, 0};
  std::map<std::string, int> reads;
};

// A module that never ran (or does not exist) is required in many places
// of one file, a loop's body walked twice among them: its file is read once
// per analysis, and again by the next file's analysis.
TEST_F(AnalyzerLookupTest, AnUnloadedModuleFileIsReadOncePerAnalysis)
{
  set_report_missing(true);
  CountingAccess counting;
  SqModules manager(v, &counting);
  manager.compilationOptions.doStaticAnalysis = true;
  const std::string src = "function a() { return require_optional(\"lazy.nut\").x }\n"
                          "function b() { return require_optional(\"lazy.nut\").y }\n"
                          "function c() { foreach (i in [1]) require_optional(\"lazy.nut\") }\n"
                          "function d() { return [require_optional(\"gone.nut\"), require_optional(\"gone.nut\")] }\n"
                          "return [a, b, c, d]";
  for (const char *name : {"one.nut", "two.nut"})
  {
    write_file(base + "lib/" + name, src);
    Sqglue::Object exports;
    std::string err;
    ASSERT_TRUE(manager.requireModule((std::string("lib/") + name).c_str(), true, nullptr, exports, err)) << err;
  }
  EXPECT_EQ(counting.reads["lazy.nut"], 2);
  EXPECT_EQ(counting.reads["gone.nut"], 2);
  // The answers themselves are those of a first read, in every place.
  std::vector<std::string> expected;
  for (const char *file : {"one.nut", "two.nut"})
    for (const char *line : {":3: WARNING: w228 (declared-never-used) iteration variable 'i' was declared but never used.",
                             ":4: HINT: h313 (missing-module) Module 'gone.nut' not found, or it returns null.",
                             ":4: HINT: h313 (missing-module) Module 'gone.nut' not found, or it returns null."})
      expected.push_back(file + std::string(line));
  EXPECT_EQ(diagnostics(), expected);
  EXPECT_EQ(state().log, "");
}

} // namespace
