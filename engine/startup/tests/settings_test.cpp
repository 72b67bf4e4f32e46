// The settings loader: file and patch, "config" overrides with hidden
// secrets, allow rules and the two merges.
#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <osApiWrappers/tarsBasePath.h>
#include <startup/tarsArgv.h>
#include <startup/tarsSettings.h>
#include <util/tarsSafeArg.h>

#include <gtest/gtest.h>
#include <testing/logCapture.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// A failed parse is recorded as a test failure but does not stop the test.
DataBlock from_text(const char *text)
{
  DataBlock b;
  EXPECT_TRUE(b.loadText(text, int(strlen(text))));
  return b;
}

// Lists integer parameters in index order, so a merge test can compare places and repeated names
// as well as values.
std::string param_list(const DataBlock &b)
{
  std::string s;
  for (uint32_t i = 0; i < b.paramCount(); i++)
  {
    s += b.getName(b.getParamNameId(i));
    s += "=" + std::to_string(b.getIntByIndex(i)) + " ";
  }
  return s;
}

// Makes a private folder the current one for the length of a test. The process id keeps parallel
// runs apart, but two of these alive in one process would share a folder, so they must not
// overlap.
struct TempDir
{
  std::filesystem::path dir, old;
  TempDir()
  {
    dir = std::filesystem::temp_directory_path() / ("kv_settings_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    add_base_path(""); // relative names are looked up from the current folder
  }
  ~TempDir()
  {
    reset_base_paths();
    // The old folder is made current again before the removal, so the process is not left standing
    // in a deleted one.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
  void write(const char *name, const std::string &text) { std::ofstream(dir / name, std::ios::binary) << text; }
};
} // namespace

TEST(Settings, GettersPointAtTheGlobalBlocksOnceInstalled)
{
  install_settings_getters();
  ASSERT_NE(dgs_get_settings(), nullptr);
  EXPECT_NE(get_aux_settings(), dgs_get_settings());
}

TEST(Settings, WithoutAPathReadsSettingsBlkAndItsPlatformPatch)
{
  install_settings_getters();
  TempDir tmp;
  tmp.write("settings.blk", "a:i=1\nb:i=1\n");
  tmp.write("settings.macosx.patch", "b:i=2\nc{d:i=4}\n");
  ErrorLogCapture log;
  // The global block outlives a single test, so it is emptied before the load to keep earlier
  // values out of the checks.
  dgs_get_settings()->reset();
  // With a null path the loader falls back to settings.blk and then applies the patch on top: b
  // goes from 1 to 2, block c is added, and a keeps its 1.
  dgs_load_settings_blk(nullptr, nullptr, nullptr, false, false, false);
  DataBlock &s = *dgs_get_settings();
  EXPECT_EQ(s.getInt("a", 0), 1);
  EXPECT_EQ(s.getInt("b", 0), 2);
  ASSERT_NE(s.getBlockByName("c"), nullptr);
  EXPECT_EQ(s.getBlockByName("c")->getInt("d", 0), 4);
  EXPECT_STREQ(s.getStr("__settings_blk_path", ""), "settings.blk");
  EXPECT_EQ(log.count("dgs_load_settings_blk: patching with settings.macosx.patch - OK"), 1);
  engine_shutdown();
  // Shutdown empties the global block, but the getter still returns it, so it can be filled again
  // by a later test.
  EXPECT_EQ(dgs_get_settings()->paramCount(), 0u);
}

TEST(Settings, ConfigOverrideDescendsAndLogsWithSecretsHidden)
{
  DataBlock b;
  ErrorLogCapture log;
  // The part before the slash names a sub-block, which is created here because b starts empty; the
  // rest is read as one typed parameter inside it.
  apply_config_override(b, "graphics/quality:i=3", "config");
  ASSERT_NE(b.getBlockByName("graphics"), nullptr);
  EXPECT_EQ(b.getBlockByName("graphics")->getInt("quality", 0), 3);
  EXPECT_EQ(log.count("applied 'graphics/quality:i=3' to 'config'"), 1);

  struct Case
  {
    const char *text, *shown;
  };
  const Case cases[] = {
    {"net/password:t=secret1", "net/password:t=<hidden>"},
    {"-login:t=secret2", "-login:t=<hidden>"},
    {"mylogin:t=secret3", "mylogin:t=<hidden>"}, // anywhere, not only after '-' or '/'
    {"a.password:t=secret4", "a.password:t=<hidden>"},
    {"plain:i=5", "plain:i=5"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(settings_override_log_text(c.text), c.shown) << c.text;
  // Hiding concerns the log text alone. The name matches although "password" is just its ending,
  // and the block still receives the real value.
  apply_config_override(b, "acct/xpassword:t=hunter2", "config");
  EXPECT_EQ(log.count("hunter2"), 0);
  EXPECT_STREQ(b.getBlockByName("acct")->getStr("xpassword", ""), "hunter2");
}

TEST(Settings, AllowRulesFilterOverrides)
{
  {
    DataBlock over = from_text("fullscreen:b=yes\nwidth:i=800\n");
    // A rule allows by name and its value plays no part: "no" here still lets the override's "yes"
    // through. The name width has no rule, so it is removed and logged.
    DataBlock rules = from_text("fullscreen:b=no\n");
    ErrorLogCapture log;
    filter_allowed_overrides(over, rules, false);
    EXPECT_TRUE(over.paramExists("fullscreen"));
    EXPECT_FALSE(over.paramExists("width"));
    EXPECT_EQ(log.count("is not allowed for overwrite! check settings.blk"), 1);
  }
  {
    DataBlock over = from_text("fullscreen:b=yes\nwidth:i=800\nheight:i=600\n");
    // With __allow_all_params the test is reversed: names pass unless __exclude_allow lists them.
    // The 0 given for height is again just a placeholder for the name.
    DataBlock rules = from_text("__allow_all_params:b=yes\n__exclude_allow{height:i=0}\n");
    filter_allowed_overrides(over, rules, false);
    EXPECT_TRUE(over.paramExists("fullscreen"));
    EXPECT_TRUE(over.paramExists("width"));
    EXPECT_FALSE(over.paramExists("height"));
  }
  {
    DataBlock over = from_text("video{mode:i=1}\n");
    DataBlock rules;
    filter_allowed_overrides(over, rules, false);
    EXPECT_EQ(over.blockCount(), 0u) << "no rules, no force";
    DataBlock again = from_text("video{mode:i=1}\n");
    filter_allowed_overrides(again, rules, true);
    ASSERT_EQ(again.blockCount(), 1u) << "forced: kept whole";
    EXPECT_EQ(again.getBlock(0)->getInt("mode", 0), 1);
  }
}

TEST(Settings, MergesReplaceOrKeepPlaces)
{
  DataBlock src = from_text("x:i=1\nx:i=2\n");
  DataBlock t = from_text("x:i=5\ny:i=0\n");
  // This merge drops the target's parameters of a name and appends the source's, so x loses its
  // first place: "x=5 y=0" becomes "y=0 x=1 x=2".
  merge_override_block(t, src);
  EXPECT_EQ(param_list(t), "y=0 x=1 x=2 ");
  DataBlock u = from_text("x:i=5\ny:i=0\n");
  // Here the source values are matched to the target's by their count within the name. The first x
  // overwrites 5 where it stands, and the second finds no partner and is appended.
  merge_override_block_in_place(u, src);
  EXPECT_EQ(param_list(u), "x=1 y=0 x=2 ");
  DataBlock w = from_text("x:i=5\ny:i=0\nx:i=6\nx:i=7\n");
  // One source value against three in the target: 5 becomes 1, while 6 and 7 are removed.
  merge_override_block_in_place(w, from_text("x:i=1\n"));
  EXPECT_EQ(param_list(w), "x=1 y=0 ") << "target params beyond the source's count go";

  // Sub-blocks: an existing name is merged into, a new one appended.
  DataBlock tb = from_text("a{p:i=1}\n");
  merge_override_block(tb, from_text("a{q:i=2}\nb{r:i=3}\n"));
  ASSERT_EQ(tb.blockCount(), 2u);
  EXPECT_EQ(param_list(*tb.getBlock(0)), "p=1 q=2 ");
  EXPECT_EQ(param_list(*tb.getBlock(1)), "r=3 ");
}

namespace
{
bool config_options_apply()
{
  // The second option has no '=' and must be skipped without stopping the walk, since the option
  // after it still has to apply. The pointers below are offsets into this text and must follow its
  // changes.
  static char block[] = "/bin/prog\0-config:graphics/quality:i=3\0-config:noeq\0/config=a:i=4";
  char *argv[] = {block, block + 10, block + 39, block + 52, nullptr};
  store_argv(4, argv);
  DataBlock b;
  apply_config_overrides(b, nullptr);
  // The count of 1 proves that "noeq" left no parameter behind: a is the sole one at the root, as
  // quality went into its sub-block.
  bool ok = b.getBlockByName("graphics") && b.getBlockByName("graphics")->getInt("quality", 0) == 3 &&
            b.getInt("a", 0) == 4 && b.paramCount() == 1;
  DataBlock f;
  // Without a name map the default filter lets a through. With one, the names it lists are
  // refused, so a is missing below while graphics still arrives.
  apply_config_overrides(f, gen_default_override_filter(nullptr));
  NameMap names;
  names.addNameId("a");
  DataBlock g;
  apply_config_overrides(g, gen_default_override_filter(&names));
  return ok && f.getInt("a", 0) == 4 && !g.paramExists("a") && g.getBlockByName("graphics");
}
} // namespace

TEST(SettingsDeathTest, ConfigOptionsOfTheCommandLine)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(config_options_apply() ? 0 : 1), testing::ExitedWithCode(0), "");
}

namespace
{
// Allows fullscreen and graphics/quality; everything else of an override
// is refused unless forced.
const char *const rules_settings = "fullscreen:b=no\nwidth:i=1024\ngraphics{quality:i=1}\n"
                                   "__allowedConfigOverrides{fullscreen:b=no\ngraphics{quality:i=0}}\n";
// Two entries have a rule. The other three are refused at different levels: width at the root,
// shadows inside an allowed block, and audio as a whole block.
const char *const file_overrides = "fullscreen:b=yes\nwidth:i=800\ngraphics{quality:i=2\nshadows:i=1}\n"
                                   "audio{volume:i=3}\n";
} // namespace

TEST(Settings, OverrideFileIsMergedOverTheSettingsThroughTheAllowRules)
{
  install_settings_getters();
  TempDir tmp;
  tmp.write("game.blk", rules_settings);
  tmp.write("over.blk", file_overrides);
  DataBlock &s = *dgs_get_settings();
  {
    s.reset();
    ErrorLogCapture log;
    load_settings_with_overrides(false, "game.blk", "over.blk", false, false, false);
    EXPECT_TRUE(s.getBool("fullscreen", false));
    EXPECT_EQ(s.getInt("width", 0), 1024) << "width has no rule";
    const DataBlock *g = s.getBlockByName("graphics");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getInt("quality", 0), 2);
    EXPECT_FALSE(g->paramExists("shadows"));
    EXPECT_EQ(s.getBlockByName("audio"), nullptr);
    EXPECT_EQ(s.getBlockByName("originalConfigBlk"), nullptr);
    // The logged path joins the parent and the name with a slash, so root entries start with '/'
    // while nested ones start with their block's name.
    EXPECT_EQ(log.count("Settings: '/width' is not allowed for overwrite! check settings.blk"), 1);
    EXPECT_EQ(log.count("Settings: 'graphics/shadows' is not allowed for overwrite!"), 1);
    EXPECT_EQ(log.count("Settings: '/audio' is not allowed for overwrite!"), 1);
    EXPECT_STREQ(s.getStr("__settings_blk_path", ""), "game.blk");
  }
  {
    // Forced by the caller and kept as given: only excluded names would go,
    // and the overrides are copied before the rules cut them.
    s.reset();
    load_settings_with_overrides(false, "game.blk", "over.blk", true, true, false);
    EXPECT_EQ(s.getInt("width", 0), 800);
    ASSERT_NE(s.getBlockByName("audio"), nullptr);
    EXPECT_EQ(s.getBlockByName("audio")->getInt("volume", 0), 3);
    EXPECT_EQ(s.getBlockByName("graphics")->getInt("shadows", 0), 1);
    // The copy is stored inside the settings as a block of its own, so it shows up among their
    // sub-blocks after the merge. The first load above did not ask for it and must not have it.
    const DataBlock *orig = s.getBlockByName("originalConfigBlk");
    ASSERT_NE(orig, nullptr);
    EXPECT_EQ(orig->getInt("width", 0), 800);
    EXPECT_EQ(orig->getBlockByName("graphics")->getInt("quality", 0), 2);
  }
  {
    // A missing override file leaves the settings as read.
    s.reset();
    load_settings_with_overrides(false, "game.blk", "missing.blk", false, false, false);
    // The fallback is the opposite of the expected value, so a parameter that was never read fails
    // this check too.
    EXPECT_FALSE(s.getBool("fullscreen", true));
    EXPECT_EQ(s.getBlockByName("graphics")->getInt("quality", 0), 1);
  }
  // Leaves the global block empty for the tests that follow in this process.
  engine_shutdown();
}

namespace
{
// Runs in a child: the command line can be stored once per process.
std::string config_options_merge_over_the_override_file()
{
  std::string faults;
  // Failures are gathered as text because the checks run in the child, where a failed gtest
  // expectation would not be counted by the parent. Checking goes on after a failure, so one run
  // names them all.
  auto check = [&](bool ok, const char *what) {
    if (!ok)
      faults += std::string(what) + "; ";
  };
  static char block[] = "/bin/prog\0-config:graphics/quality:i=3\0-config:net/password:t=hunter2\0"
                        "-config:fullscreen:b=no";
  // The offsets are the sums of the string lengths with their terminators: 10, then 10 + 29 = 39,
  // then 39 + 31 = 70.
  char *argv[] = {block, block + 10, block + 39, block + 70, nullptr};
  store_argv(4, argv);
  install_settings_getters();
  TempDir tmp;
  tmp.write("game.blk", rules_settings);
  tmp.write("over.blk", file_overrides);
  DataBlock &s = *dgs_get_settings();
  {
    ErrorLogCapture log;
    s.reset();
    // Quality has three sources here: 1 in the settings, 2 in the override file and 3 on the
    // command line. The option is merged over the file, and the allow rules then decide what
    // reaches the settings.
    load_settings_with_overrides(true, "game.blk", "over.blk", false, false, false);
    const DataBlock *g = s.getBlockByName("graphics");
    check(g && g->getInt("quality", 0) == 3, "the option wins over the file");
    check(!s.getBool("fullscreen", true), "the option's fullscreen wins over the file's");
    check(s.getInt("width", 0) == 1024, "width refused");
    check(!s.getBlockByName("net"), "net refused");
    check(log.count("applied 'graphics/quality:i=3' to 'config'") == 1, "applied line");
    // The line says "applied" although net is refused above: options first go into the override
    // block, logged as 'config', and the rules cut that block afterwards.
    check(log.count("applied 'net/password:t=<hidden>' to 'config'") == 1, "hidden line");
    check(log.count("hunter2") == 0, "secret logged");
  }
  {
    s.reset();
    // The stored command line is still there, so getting the file's 2 shows that the first
    // argument alone decides whether options are read.
    load_settings_with_overrides(false, "game.blk", "over.blk", false, false, false);
    const DataBlock *g = s.getBlockByName("graphics");
    check(g && g->getInt("quality", 0) == 2, "options ignored when not asked for");
    check(s.getBool("fullscreen", false), "file's fullscreen without options");
  }
  engine_shutdown();
  return faults;
}
} // namespace

TEST(SettingsDeathTest, ConfigOptionsMergeOverTheOverrideFile)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The helper has returned before _exit is called, so its temporary folder is already removed;
  // _exit itself runs no destructors.
  EXPECT_EXIT(
    {
      std::string faults = config_options_merge_over_the_override_file();
      if (!faults.empty())
        fprintf(stderr, "%s\n", faults.c_str());
      _exit(faults.empty() ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}
