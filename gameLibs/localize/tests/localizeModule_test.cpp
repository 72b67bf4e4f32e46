// The module "tarsk.localize" as scripts call it: defaults, placeholders,
// plural forms, argument errors, and a failed re-initialisation that keeps
// the texts loaded before.
#include <localize/localizeModule.h>

#include "dataBlockTestSupport.h"

#include <localization/tarsLocalization.h>
#include <startup/tarsSettings.h>
#include <testing/testDir.h>

namespace
{
// Drives the localization module through script snippets and compares their results as text. The
// fixture drops any loaded texts before and after each test, so a table loaded by one test cannot
// answer in the next. The language test also points the engine's settings getter at a block of its
// own through this pointer, and has to undo that before the block goes out of scope.
DataBlock *localize_test_settings = nullptr;
DataBlock *get_localize_test_settings() { return localize_test_settings; }

// Binds the module afresh for each test and exposes it to scripts as L; the base class has to be
// set up first, since it provides the module registry used here.
class LocalizeModule : public DataBlockTest
{
protected:
  void SetUp() override
  {
    DataBlockTest::SetUp();
    shutdown_localization();
    bindnuvel::bind_tarsk_localize(modules);
    expose("L", *modules->findNativeModule("tarsk.localize"));
  }
  void TearDown() override
  {
    // The texts go while the base fixture is still up, in the reverse order of SetUp.
    shutdown_localization();
    DataBlockTest::TearDown();
  }
  ErrorLogCapture log;
};

TEST_F(LocalizeModule, TextsWithoutTable)
{
  // With no table loaded the key itself comes back, unless a default text is given; the last
  // string wins, and so does the last table that names a placeholder. The plural choice here gives
  // "apples" even for n = 1, unlike the English table in the next test. A string value "3" fills
  // {n} but leaves {n=a/b} as it stands.
  expectResults({
    {"return L.loc(\"missing\")", "missing"},
    {"return L.loc(\"k\", \"Hello {n}\", {n = 3})", "Hello 3"},
    {"return L.loc(null)", "null"},
    {"return L.loc(\"k\", null, \"d\")", "d"},
    {"return L.loc(\"k\", \"a\", \"b\")", "b"},
    {"return L.loc(\"k\", \"{n}\", {n = 1}, {n = 2})", "2"},
    {"return L.loc(\"k\", \"{x} {y}\", {x = 2.5, y = true})", "2.5 true"},
    {"return L.loc(\"k\", \"{n=apple/apples}\", {n = 1})", "apples"},
    {"return L.loc(\"k\", \"[{n=}]\", {n = 1})", "[]"},
    {"return L.loc(\"k\", \"{n} {n=a/b}\", {n = \"3\"})", "3 {n=a/b}"},
    {"return L.loc(\"k\", \"{n=x/y} {n=x/y}\", {n = 4})", "y y"},
    {"return L.getLangId(\"\")", "-1"},
    {"return L.doesLocTextExist(\"\")", "false"},
    {"return L.getLocTextForLang(\"k\", null)", "null"},
    {"return L.getLocTextForLang(\"k\", \"Klingon\")", "k"},
    {"return L.processHypenationsCN(\"\")", ""},
    {"return L.processHypenationsCN(\"中文\") == \"中\\t文\"", "true"},
  });
  // The number counts the call's environment object as #1 and the key as #2, so the 5 is #3.
  EXPECT_EQ(run("return L.loc(\"k\", 5)"), "error: Unexpected argument #3 type 4000002 for loc(k)");
}

TEST_F(LocalizeModule, PluralFormsAndFailedInitKeepsTheTable)
{
  TempDir dir;
  // The header row names the language column that initLocalization is asked for below; the fruit
  // row holds both plural forms in one cell.
  write_file(dir.file("a.csv"), "key;English\nfruit;{n=apple/apples}\nhello;Hi {who}\n");
  DataBlock cfg;
  cfg.addBlock("locTable")->addStr("file", dir.file("a.csv").c_str());
  // The path is pasted into a script string literal, and the closing line break lets further
  // statements be appended.
  std::string script_cfg = "let cfg = DataBlock()\ncfg.addBlock(\"locTable\").addStr(\"file\", \"" +
                           dir.file("a.csv") + "\")\n";
  EXPECT_EQ(run(script_cfg + "L.initLocalization(cfg, \"English\")\nreturn L.loc(\"hello\", {who = \"you\"})"),
            "Hi you");
  // With English loaded, n = 1 picks the first form and n = 5 the second.
  expectResults({
    {"return L.loc(\"fruit\", {n = 1})", "apple"},
    {"return L.loc(\"fruit\", {n = 5})", "apples"},
    {"return L.doesLocTextExist(\"fruit\")", "true"},
  });
  std::string broken = "let bad = DataBlock()\nbad.addBlock(\"locTable\").addStr(\"file\", \"" +
                       dir.file("none.csv") + "\")\n";
  // The file none.csv is not written, so this call must throw; the script catches the error and
  // returns its text.
  EXPECT_EQ(run(broken + "try { L.initLocalization(bad, \"English\") } catch (e) { return e }"),
            "Failed to init localization - see log for details");
  // The greeting still comes from a.csv, which shows that the failed call did not drop the earlier
  // table.
  EXPECT_EQ(run("return L.loc(\"hello\", {who = \"again\"})"), "Hi again");
  // A plain table is no DataBlock; the check looks for the word "error" and leaves the exact
  // wording open.
  EXPECT_NE(run("return L.initLocalization({})").find("error"), std::string::npos);
}
// The language scripts save goes into the settings block, and the forced
// language wins over it in both queries.
TEST_F(LocalizeModule, ForcedAndSettingsLanguage)
{
  DataBlock settings;
  localize_test_settings = &settings;
  // The previous getter is kept so that it can be put back at the end.
  settings_getter_t prev = dgs_get_settings;
  dgs_get_settings = get_localize_test_settings;
  set_force_language(nullptr);
  // Read with nothing forced and an empty settings block, so the expectation below follows the
  // machine's own language instead of a fixed name.
  std::string system = get_current_language();

  expectResults({
    {"return L.getForceLanguage()", ""},
    {"return L.getCurrentLanguage()", system.c_str()},
    {"return L.setLanguageToSettings(\"German\")", "null"},
    {"return L.getCurrentLanguage()", "German"},
  });
  EXPECT_STREQ(settings.getStr("language", "<none>"), "German");
  EXPECT_TRUE(log.hasText("settings language by override: German"));
  // An integer is refused before anything is written: the block still says German afterwards.
  EXPECT_EQ(run("return L.setLanguageToSettings(5)"), "error: Wrong argument type, expected 'string', got 'integer'");
  EXPECT_STREQ(settings.getStr("language", "<none>"), "German");

  // The name is given in lower case and comes back as "French"; German is still in the settings,
  // so this also shows which of the two wins.
  set_force_language("french");
  expectResults({
    {"return L.getForceLanguage()", "French"},
    {"return L.getCurrentLanguage()", "French"},
  });
  // A forced language and the getter are global state that would reach later tests, and the
  // settings block is a local that dies at the end of this test. EXPECT checks carry on after a
  // failure, so these lines still run then.
  set_force_language(nullptr);
  dgs_get_settings = prev;
  localize_test_settings = nullptr;
}
} // namespace
