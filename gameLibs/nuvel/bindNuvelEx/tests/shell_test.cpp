// The module "tarsk.shell": the request table read raw, its errors, and the
// argument vectors the engine's service would start (recorded by its spawn
// hook instead of starting anything).
#include "moduleTestSupport.h"

#include <osApiWrappers/tarsShellExec.h>
#include <testing/testDir.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace
{
using Argv = std::vector<std::string>;
// Argument vectors in the order they were started. They sit at namespace scope because the spawn
// hook is a plain function with no pointer to the fixture, so they outlive a test and SetUp has to
// empty them.
std::vector<Argv> shell_starts;

void record_shell_start(const char *, const char *const *argv)
{
  Argv call;
  // Stops at the null pointer that ends argv, not at an empty string, so an empty argument is
  // still recorded: "/opt/game/run" followed by "" gives a vector of two. The texts are copied
  // into std::string, so the record does not depend on how long argv lives.
  for (; *argv; ++argv)
    call.push_back(*argv);
  shell_starts.push_back(call);
}

class ShellModuleTest : public ModuleBindingTest
{
protected:
  void SetUp() override
  {
    ModuleBindingTest::SetUp();
    shell_starts.clear();
    // Keeps the hook that was installed before, so that TearDown can put it back and later tests
    // do not go on recording here.
    previous = set_shell_spawn_hook(&record_shell_start);
  }
  void TearDown() override
  {
    set_shell_spawn_hook(previous);
    ModuleBindingTest::TearDown();
  }
  shell_spawn_hook_t previous = nullptr;
  TempDir dir;
};

TEST_F(ShellModuleTest, OpensWebAddressesOnlyAndStartsWithOneArgument)
{
  expectResults({
    {"return tarsk_shell.shell_execute({file = \"https://example.com/a?b=1;c\"})", "null"},
    {"return tarsk_shell.shell_execute({file = \"http://example.com/\", force_sync = false, hidden = true})", "null"},
    {"return tarsk_shell.shell_execute({cmd = \"start\", file = \"/opt/game/run\"})", "null"},
    {"return tarsk_shell.shell_execute({cmd = \"start\", file = \"/opt/game/run\", params = \"-a b; c\"})", "null"},
    {"return tarsk_shell.shell_execute({cmd = \"start\", file = \"/opt/g\\u00e9/run\", convert_to_wide_string = true})",
     "null"},
  });
  // Whole vectors are compared, so a missing, extra or reordered start fails too. Params stay one
  // argument, "-a b; c" being split neither at the space nor at the semicolon, and a start without
  // params still passes an empty second argument.
  EXPECT_EQ(shell_starts, (std::vector<Argv>{{"xdg-open", "https://example.com/a?b=1;c"},
                                             {"xdg-open", "http://example.com/"},
                                             {"/opt/game/run", ""},
                                             {"/opt/game/run", "-a b; c"},
                                             {"/opt/g\xc3\xa9/run", ""}}));
}

TEST_F(ShellModuleTest, ExploresOnlyAnExistingFolder)
{
  char full[PATH_MAX];
  // The opener is expected to get the resolved path, so a temporary folder reached through a
  // symbolic link has to be resolved here before comparing.
  ASSERT_NE(realpath(dir.path.c_str(), full), nullptr);
  bindings.SetValueString("dir", dir.path.c_str());
  EXPECT_EQ(run("return tarsk_shell.shell_execute({cmd = \"explore\", dir = dir})"), "null");
  // The script gets null for the missing folder as well; only the absent second start and the
  // error line tell the two calls apart.
  EXPECT_EQ(run("return tarsk_shell.shell_execute({cmd = \"explore\", dir = dir + \"/missing\"})"), "null");
  EXPECT_EQ(shell_starts, (std::vector<Argv>{{"xdg-open", full}}));
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "unsupported: shell_execute(explore, , , " + dir.path + "/missing)"));
}

TEST_F(ShellModuleTest, RefusedAndUnsupportedAsksOnlyLog)
{
  expectResults({
    {"return tarsk_shell.shell_execute({file = \"file:///etc/passwd\"})", "null"},
    {"return tarsk_shell.shell_execute({file = \"javascript:alert(1)\"})", "null"},
    {"return tarsk_shell.shell_execute({cmd = \"print\", file = \"a.txt\", params = \"p\", dir = \"d\"})", "null"},
    {"return tarsk_shell.shell_execute({cmd = \"print\", file = \"a.txt\", convert_to_wide_string = true})", "null"},
  });
  EXPECT_TRUE(shell_starts.empty());
  // The fields are command, file, params and folder. The request named no cmd and is logged as
  // "open"; fields it left out stay empty between the commas.
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "unsupported: shell_execute(open, file:///etc/passwd, , )"));
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "unsupported: shell_execute(open, javascript:alert(1), , )"));
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "unsupported: shell_execute(print, a.txt, p, d)"));
  // With convert_to_wide_string the refused request is logged under another name and without its
  // fields.
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "unsupported: shell_execute_w()"));
}

TEST_F(ShellModuleTest, RequestErrorsAndKeysSeenOnlyOnTheTableItself)
{
  // A table whose delegate holds the file.
  sq_newtable(v);
  // The second table becomes the delegate. sq_newslot pops the key and value, and sq_setdelegate
  // pops the delegate, which leaves the outer table on top for FromStack and one value to pop at
  // the end.
  sq_newtable(v);
  sq_pushstring(v, "file", -1);
  sq_pushstring(v, "https://example.com/inherited", -1);
  sq_newslot(v, -3, SQBool(0));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
  expose("inheriting", Sqglue::Object::FromStack(v, -1));
  sq_poptop(v);
  // A value of the wrong type counts as absent: file = 5 alone is an error, while cmd = 5 falls
  // back to opening the file. Reading inheriting.file from script first proves that the delegate
  // works, so the error on the next row comes from the raw read.
  expectResults({
    {"return tarsk_shell.shell_execute({cmd = \"\", file = \"https://example.com/\"})", "error: cmd should be set!"},
    {"return tarsk_shell.shell_execute({})", "error: file or/and dir should be set!"},
    {"return tarsk_shell.shell_execute({file = 5})", "error: file or/and dir should be set!"},
    {"return tarsk_shell.shell_execute({cmd = 5, file = \"https://example.com/x\"})", "null"},
    {"return inheriting.file", "https://example.com/inherited"},
    {"return tarsk_shell.shell_execute(inheriting)", "error: file or/and dir should be set!"},
    {"return tarsk_shell.shell_execute(\"https://example.com/\")", "error: parameter 1 of 'shell_execute' has an invalid type 'string' ; expected: 'table'"},
  });
  EXPECT_EQ(shell_starts, (std::vector<Argv>{{"xdg-open", "https://example.com/x"}}));
}
} // namespace
