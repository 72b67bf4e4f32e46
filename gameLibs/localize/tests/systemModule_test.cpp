// The module "tarsk.system" as scripts call it, over a command line of the
// test's own and an injected screen.
#include <localize/systemModule.h>

#include "dataBlockTestSupport.h"

#include <startup/tarsArgv.h>

namespace
{
// Tests the system module against inputs the test controls: a fixed command line and screen
// queries that stand in for the display. The fixture stores the command line, binds the module and
// exposes it to scripts as S, and each test then runs snippets and compares their text. The screen
// query is global, so the fixture resets it after every test.
bool screen_1440x900_at_2(double &w, double &h, double &scale)
{
  w = 1440;
  h = 900;
  scale = 2;
  return true;
}
bool no_screen(double &, double &, double &) { return false; }

class SystemModule : public DataBlockTest
{
protected:
  void SetUp() override
  {
    // Static storage keeps the strings and the pointer array alive for the whole process, past the
    // test that stored them.
    static char a0[] = "/opt/launcher", a1[] = "-foo:1", a2[] = "-bar:2", a3[] = "-foo:3", a4[] = "-password:x";
    static char *args[] = {a0, a1, a2, a3, a4, nullptr};
    store_argv(5, args); // once per process; the same line for every test
    DataBlockTest::SetUp();
    bindnuvel::bind_tarsk_system(modules);
    expose("S", *modules->findNativeModule("tarsk.system"));
  }
  void TearDown() override
  {
    // Takes the injected screen out again, so that it cannot answer in a later test.
    bindnuvel::set_primary_screen_query(nullptr);
    DataBlockTest::TearDown();
  }
  ErrorLogCapture log;
};

TEST_F(SystemModule, CommandLine)
{
  // Stops here if another command line was stored first, since all the expectations below depend
  // on this one.
  ASSERT_EQ(saved_argc(), 5) << "the command line was stored before this test";
  // For the repeated -foo the single lookup gives the first value and the list gives both in
  // order. A missing name gives null from the one and an empty array from the other. The password
  // value is masked in both lookups and in argv.
  expectResults({
    {"return S.get_arg_value_by_name(\"foo\")", "1"},
    {"return \",\".join(S.get_all_arg_values_by_name(\"foo\"))", "1,3"},
    {"return S.get_arg_value_by_name(\"none\")", "null"},
    {"return S.get_all_arg_values_by_name(\"none\").len()", "0"},
    {"return S.argv[0]", "/opt/launcher"},
    {"return S.get_arg_value_by_name(\"password\")", "***"},
    {"return S.get_all_arg_values_by_name(\"password\")[0]", "***"},
    {"return S.argv[4]", "-password:***"},
  });
  // Scripts may read argv but not write to it.
  EXPECT_NE(run("S.argv[0] = \"x\"\nreturn S.argv[0]").find("error"), std::string::npos);
}

TEST_F(SystemModule, ExitBackgroundAndMessageBox)
{
  // Without an exit function the call logs an error and returns, so the test process lives on.
  EXPECT_EQ(run("return S.exit(3)"), "null");
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "tarsk.system.exit(3) called but sq_exit_function_ptr not set"));
  // These run in order and share the flag: it starts true, 0 clears it and the non-empty string
  // sets it again.
  expectResults({
    {"return S.get_run_in_background()", "true"},
    {"S.set_run_in_background(0)\nreturn S.get_run_in_background()", "false"},
    {"S.set_run_in_background(\"yes\")\nreturn S.get_run_in_background()", "true"},
    {"return S.message_box(\"t\", \"c\") == S.MB_BUTTON_1", "true"},
  });
  EXPECT_EQ(log.count("message_box without a display"), 1);
}

TEST_F(SystemModule, PrimaryScreen)
{
  bindnuvel::set_primary_screen_query(&screen_1440x900_at_2);
  // The pixel size is the query's 1440 by 900, and the physical size is that divided by the scale
  // 2: 720 by 450.
  EXPECT_EQ(run("let s = S.get_primary_screen_info()\n"
                "return $\"{s.physWidth} {s.physHeight} {s.pixelsWidth} {s.pixelsHeight}\""),
            "720 450 1440 900");
  // The value is compared within 0.01 because it is a fraction. The two axes may be compared
  // exactly, as 1440 / 720 and 900 / 450 are both 2.
  EXPECT_EQ(run("let s = S.get_primary_screen_info()\nlet d = s.horizDpi - 78.74\n"
                "return d < 0.01 && d > -0.01 && s.vertDpi == s.horizDpi"),
            "true");
  // A query that returns false has to surface as a script error.
  bindnuvel::set_primary_screen_query(&no_screen);
  EXPECT_EQ(run("return S.get_primary_screen_info()"), "error: MacOSX: Cannot get the main screen");
}
} // namespace
