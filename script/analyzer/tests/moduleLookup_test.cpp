// What required modules export reaches the field checks through the host's
// module lookup, which runs no script code; here a fake lookup answers from
// a table of modules and the bound require_optional only records calls.
#include "analysisTestSupport.h"

#include <nuvel/analyzer/analyzerConfig.h>
#include <nuvel/closure.h>
#include <nuvel/nuvel.h>
#include <nuvel/sqanalyzer.h>

#include <cstring>
#include <map>

namespace
{

using namespace SQCompilation;

struct FakeModules
{
  std::map<std::string, SQObjectPtr> found;
  std::map<std::string, bool> notLoaded;
  std::vector<std::string> asked;
};

SQInteger fake_lookup(SQVM *, SQUserPointer user, const SQChar *module, const SQChar *source, HSQOBJECT *exports)
{
  auto *modules = static_cast<FakeModules *>(user);
  modules->asked.push_back(std::string(module) + " from " + source);
  auto it = modules->found.find(module);
  if (it != modules->found.end())
  {
    *exports = it->second;
    return SQ_ANALYZER_MODULE_FOUND;
  }
  return modules->notLoaded.count(module) ? SQ_ANALYZER_MODULE_NOT_LOADED : SQ_ANALYZER_MODULE_MISSING;
}

int g_loaderCalls = 0;

class ModuleLookupTest : public AnalysisTest
{
protected:
  void SetUp() override
  {
    AnalysisTest::SetUp();
    resetAnalyzerConfig();
    setReportMissing(false);
    g_loaderCalls = 0;
    SQNativeClosure *loader = SQNativeClosure::Create(ss, [](SQVM *) -> SQInteger {
      g_loaderCalls++;
      return 0;
    }, 0);
    loader->name = str("require_optional");
    bindings_ = table({{"require_optional", SQObjectPtr(loader)}});
    modules_.found["m"] = table({{"a", table({{"b", SQObjectPtr(SQInteger(1))}})}});
    modules_.found["dyn"] = table({{"__dynamic_content__", SQObjectPtr(true)}});
    modules_.found["nothing"] = SQObjectPtr();
    modules_.notLoaded["later"] = true;
    sq_setanalyzermodulelookup(v, &fake_lookup, &modules_);
  }
  void TearDown() override
  {
    sq_setanalyzermodulelookup(v, nullptr, nullptr);
    setReportMissing(false);
    bindings_ = SQObjectPtr();
    modules_.found.clear();
    AnalysisTest::TearDown();
  }
  void setReportMissing(bool on)
  {
    KeyValueFile config;
    ASSERT_TRUE(config.loadFromString(on ? "report_missing_modules = yes" : "", "test.cfg"));
    applyAnalyzerConfig(config);
  }
  std::vector<std::string> report(const std::string &text)
  {
    std::vector<std::string> out;
    for (const RecordedDiagnostic &d : analyse(text, &bindings_))
      out.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message);
    return out;
  }

  AllDiagnosticsOn allOn_;
  SQObjectPtr bindings_;
  FakeModules modules_;
};

TEST_F(ModuleLookupTest, AFoundModuleMakesItsFieldsKnown)
{
  EXPECT_EQ(report("let m = require(\"m\")\nreturn [m.x, m?.x, m.x.y, m.a.b]"),
            (std::vector<std::string>{
              "2:8: WARNING: w312 (missing-field) No field 'x' in table.",
              "1:8: HINT: h314 (see-other) You can find source of table here.",
              "2:19: WARNING: w312 (missing-field) No field 'x' in table.",
              "1:8: HINT: h314 (see-other) You can find source of table here.",
            }));
  EXPECT_EQ(report("let d = require(\"dyn\")\nreturn d.anything"), std::vector<std::string>{});
  EXPECT_EQ(modules_.asked, (std::vector<std::string>{"m from test.nut", "dyn from test.nut"}));
  EXPECT_EQ(g_loaderCalls, 0);
}

TEST_F(ModuleLookupTest, MissingModulesAreReportedOnlyWhenAskedFor)
{
  const char *text = "let f = require(\"foo\")\nlet n = require(\"nothing\")\nreturn [f, n]";
  EXPECT_EQ(report(text), std::vector<std::string>{});
  setReportMissing(true);
  EXPECT_EQ(report(text), (std::vector<std::string>{
                            "1:8: HINT: h313 (missing-module) Module 'foo' not found, or it returns null.",
                            "2:8: HINT: h313 (missing-module) Module 'nothing' not found, or it returns null.",
                          }));
  EXPECT_EQ(g_loaderCalls, 0);
}

TEST_F(ModuleLookupTest, UnloadedModulesSkippedLinesAndUnboundLoadersTellNothing)
{
  setReportMissing(true);
  EXPECT_EQ(report("let l = require(\"later\")\nreturn l.x"), std::vector<std::string>{});
  modules_.asked.clear();
  EXPECT_EQ(report("let s = require(\"foo\") // -skip-require\nreturn s"), std::vector<std::string>{});
  EXPECT_TRUE(modules_.asked.empty());
  // Without the bound loader in view the module is not looked up.
  SQObjectPtr none = table({});
  std::vector<std::string> messages;
  for (const RecordedDiagnostic &d : analyse("let m = require(\"m\")\nreturn m.x", &none))
    messages.push_back(d.message);
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_TRUE(modules_.asked.empty());
  sq_setanalyzermodulelookup(v, nullptr, nullptr);
  EXPECT_EQ(report("let m = require(\"m\")\nreturn m.x"), std::vector<std::string>{});
  EXPECT_EQ(g_loaderCalls, 0);
}

// A delegate's _get is script code of the module: the analysis reads
// around it (fields stored in the table or its delegates stay known) and
// never calls it; a field only it could answer is neither known nor missing.
TEST_F(ModuleLookupTest, FieldsOfModulesAreReadWithoutTheirGetMetamethod)
{
  static int getCalls;
  getCalls = 0;
  SQNativeClosure *get = SQNativeClosure::Create(ss, [](SQVM *vm) -> SQInteger {
    getCalls++;
    sq_pushinteger(vm, 7);
    return 1;
  }, 0);
  SQObjectPtr inner = table({{"deep", SQObjectPtr(SQInteger(1))}});
  SQObjectPtr outer = table({{"shared", SQObjectPtr(SQInteger(2))}});
  ASSERT_TRUE(outer.val.pTable->SetDelegate(inner.val.pTable));
  SQObjectPtr plain = table({{"own", SQObjectPtr(SQInteger(3))}});
  ASSERT_TRUE(plain.val.pTable->SetDelegate(outer.val.pTable));
  modules_.found["plain"] = plain;
  SQObjectPtr guard = table({{"_get", SQObjectPtr(get)}});
  SQObjectPtr guarded = table({{"own", SQObjectPtr(SQInteger(3))}});
  ASSERT_TRUE(guarded.val.pTable->SetDelegate(guard.val.pTable));
  modules_.found["guarded"] = guarded;

  EXPECT_EQ(report("let p = require(\"plain\")\nreturn [p.own, p.shared, p.deep, p.len(), p.other]"),
            (std::vector<std::string>{
              "2:42: WARNING: w312 (missing-field) No field 'other' in table.",
              "1:8: HINT: h314 (see-other) You can find source of table here.",
            }));
  EXPECT_EQ(report("let g = require(\"guarded\")\nreturn [g.own, g.anything, g.own.x]"),
            (std::vector<std::string>{
              "2:27: WARNING: w312 (missing-field) No field 'x' in integer.",
              "2:27: HINT: h314 (see-other) You can find source of integer here.",
            }));
  EXPECT_EQ(getCalls, 0);
  EXPECT_EQ(g_loaderCalls, 0);
}

} // namespace
