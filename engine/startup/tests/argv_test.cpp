/*
 * Checks option lookup over an argument array: which words count as options, where a value comes
 * from, how far the caller's index moves and which arguments get marked. Most cases call
 * argv_find_value on an array of their own. Storing the command line changes process-wide state
 * and the first store stays in force, so that part runs in a death-test child and reports through
 * its exit code.
 */
#include <startup/tarsArgv.h>
#include "../argvQuery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Query
{
  std::string value; // "<default>" for the default
  int index;
};

// The null default comes back as "<default>", so a case can tell an absent option from one found
// with an empty value.
Query query(const std::vector<const char *> &args, const char *name, int index)
{
  const char *v = argv_find_value(args.data(), int(args.size()), name, index, nullptr, nullptr);
  return {v ? v : "<default>", index};
}
} // namespace

TEST(Argv, OptionShapes)
{
  for (const char *yes : {"-x", "--x", "/x", "/rootdir:/Users/x", "/a=b/c", "---x"})
    EXPECT_TRUE(argv_is_option(yes)) << yes;
  // After a leading '/', a second '/' that comes before any ':' or '=' makes the word a path:
  // "/a/b:c" is refused, while "/a=b/c" above is an option.
  for (const char *no : {"-", "--", "/", "/Users/x/file", "/a/b:c", "x", ""})
    EXPECT_FALSE(argv_is_option(no)) << no;
}

TEST(Argv, ValuesAfterSeparatorsOrInTheNextArgument)
{
  std::vector<const char *> args{"prog", "-config:a=1", "/config=b=2", "--config", "c=3"};
  int index = 1;
  std::vector<std::string> values;
  // The lookup advances index past what it used: 1 to 2, 2 to 3, then 3 to 5 because "--config"
  // takes the next word. Just the first separator splits, so "a=1" keeps its '='.
  for (const char *v; (v = argv_find_value(args.data(), 5, "config", index, nullptr, nullptr));)
    values.push_back(v);
  EXPECT_EQ(values, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
  EXPECT_EQ(index, 5);
}

TEST(Argv, QueryCases)
{
  struct Case
  {
    std::vector<const char *> args;
    const char *name;
    std::string value;
    int index;
  } cases[] = {
    {{"prog", "/Users/x/file"}, "Users", "<default>", 2},
    {{"prog", "/rootdir:/Users/x"}, "rootdir", "/Users/x", 2},
    {{"prog", "-quiet", "-data", "x"}, "quiet", "", 3},
    {{"prog", "-quiet", "-data", "x"}, "data", "x", 4},
    {{"prog", "-quietness"}, "quiet", "<default>", 2},
    {{"prog", "-quiet="}, "quiet", "", 2},
    {{"prog", "x", "-last"}, "last", "", 4},
    {{"prog", "-o", "-"}, "o", "-", 3},
    {{"prog", "-o", "--"}, "o", "--", 3},
    {{"prog", "-o", "/Users/x"}, "o", "/Users/x", 3},
    {{"prog", "-a:1", "-b"}, "b", "", 4},
  };
  for (const Case &c : cases)
  {
    // An option without an inline value moves the index by two, even if no value follows. "-last"
    // at 1 + 1 = 2 therefore ends at 4, beyond the count of 3.
    Query q = query(c.args, c.name, 1);
    EXPECT_EQ(q.value, c.value) << c.name << " in " << c.args[1];
    EXPECT_EQ(q.index, c.index) << c.name << " in " << c.args[1];
  }
  // The program path at index 0 is skipped when asked from 1.
  EXPECT_EQ(query({"-x", "y"}, "x", 1).value, "<default>");
  EXPECT_EQ(query({"-x", "y"}, "x", 0).value, "y");
}

TEST(Argv, MatchedOptionsAreMarked)
{
  std::vector<const char *> args{"prog", "-a", "b", "-c", "-a:2"};
  uint8_t marks[1] = {0};
  int index = 0;
  argv_find_value(args.data(), 5, "a", index, nullptr, marks);
  argv_find_value(args.data(), 5, "a", index, nullptr, marks);
  // Bits follow argument positions: the options at 1 and 4 give 18, and the value "b" at 2 stays
  // unmarked.
  EXPECT_EQ(marks[0], (1u << 1) | (1u << 4));
}

namespace
{
// In a death-test child: failed checks are named on stderr.
#define CHILD_CHECK(cond) (ok = (cond) ? ok : (fprintf(stderr, "failed: %s\n", #cond), false))

bool stored_command_line_behaves()
{
  bool ok = true;
  // One block of memory, as a process gets its arguments.
  static char block[] = "/bin/prog\0-rootdir:/r\0-addpath\0one\0-addpath:two";
  // The offsets count each string with its terminator (10, 12, 9, 4), so they must change together
  // with the text.
  char *argv[] = {block, block + 10, block + 22, block + 31, block + 35, nullptr};
  setenv("KELVARN_ARGV_TEST", "kept", 1);
  store_argv(5, argv);
  CHILD_CHECK(saved_argc() == 5 && strcmp(saved_argv()[3], "one") == 0 && saved_argv()[5] == nullptr);
  // The process's own vector now shows only the program.
  CHILD_CHECK(argv[1] == argv[4] && *argv[1] == 0 && strcmp(argv[0], "/bin/prog") == 0);
  int i = 1;
  CHILD_CHECK(strcmp(get_argv_value("rootdir", i, nullptr), "/r") == 0 && i == 2);
  i = 1;
  const char *a = get_argv_value("addpath", i, nullptr);
  const char *b = get_argv_value("addpath", i, nullptr);
  CHILD_CHECK(a && b && strcmp(a, "one") == 0 && strcmp(b, "two") == 0);
  CHILD_CHECK(get_argv_value("missing", i, "dflt") == std::string("dflt") && i == 5);
  CHILD_CHECK(getenv("KELVARN_ARGV_TEST") && strcmp(getenv("KELVARN_ARGV_TEST"), "kept") == 0);
  set_process_title("new title that is far too long for the area of the arguments");
  // The 60-character title is cut to the 47 characters the block can hold before its last
  // terminator.
  CHILD_CHECK(strncmp(get_process_title(), "new title", 9) == 0 && strlen(get_process_title()) == sizeof(block) - 1);
  // A second store keeps the first.
  static char other[] = "x";
  char *argv2[] = {other, nullptr};
  store_argv(1, argv2);
  CHILD_CHECK(saved_argc() == 5);
  return ok;
}
} // namespace

TEST(ArgvDeathTest, StoredCommandLineIsCopiedAndQueried)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(stored_command_line_behaves() ? 0 : 1), testing::ExitedWithCode(0), "");
}
