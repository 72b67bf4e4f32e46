/*
 * Pins down how KavConfig fills its map of names to values from three styles of command line, and
 * how the getters, dump() and clear() treat that map. A test feeds a fresh config through a
 * parser, add() or loadText(), then compares the whole map, a getter's answer or the captured log.
 * The values of a name form a sorted set without duplicates, so the first value is the lowest one,
 * not the one given first.
 */
#include <testing/logCapture.h>

#include <kav/kavConfig.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
const ErrorLogCaptureOptions LINES_ONLY{false, false};
using Values = KavConfig::KeyMap;

// argv with the program name in front, as main() gets it.
struct Args
{
  // The pointers refer to strings owned by the member, so the object must stay in place while
  // argv() is in use: a copy would still point at the strings of its source.
  explicit Args(std::vector<std::string> words) : words(std::move(words))
  {
    ptrs.push_back("prog");
    for (const std::string &w : this->words)
      ptrs.push_back(w.c_str());
  }
  int argc() const { return int(ptrs.size()); }
  const char *const *argv() const { return ptrs.data(); }
  std::vector<std::string> words;
  std::vector<const char *> ptrs;
};

struct CommandLineCase
{
  std::vector<std::string> words;
  bool ok;
  Values expected;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(CommandLine, StoresNamesAndValues)
{
  const CommandLineCase &c = GetParam();
  ErrorLogCapture cap(LINES_ONLY);
  Args args(c.words);
  KavConfig config;
  // EXPECT rather than ASSERT lets the map be compared after a failed parse too, which pins what
  // was stored before the stray word.
  EXPECT_EQ(config.parseCommandLine(args.argv(), args.argc(), 1), c.ok);
  EXPECT_EQ(config.values(), c.expected);
}

// A name takes the next word as its value unless that word begins with '-' or the line ends; then
// it gets "1". In {-a, 1, --b, -c} the value of a comes from its word, those of b and c from this
// rule.
INSTANTIATE_TEST_SUITE_P(KavConfig, CommandLine,
  ::testing::Values(CommandLineCase{{}, true, {}},
    CommandLineCase{{"value", "-x"}, false, {}},
    CommandLineCase{{"-x", "1", "-x", "2"}, true, {{"x", {"1", "2"}}}},
    CommandLineCase{{"-a", "1", "--b", "-c"}, true, {{"a", {"1"}}, {"b", {"1"}}, {"c", {"1"}}}},
    // A value never begins with '-': "-5" is a name of its own.
    CommandLineCase{{"-x", "-5"}, true, {{"x", {"1"}}, {"5", {"1"}}}},
    // A lone dash leaves no pending name.
    CommandLineCase{{"-", "value"}, false, {}},
    // Words before the stray one stay; later ones are not read.
    CommandLineCase{{"-a", "b", "c", "-d"}, false, {{"a", {"b"}}}},
    CommandLineCase{{"-x", "1", "-x", "1"}, true, {{"x", {"1"}}}}));

TEST(KavConfig, CommandLineLogsTheStrayWord)
{
  ErrorLogCapture cap(LINES_ONLY);
  Args args({"value", "-x"});
  KavConfig config;
  EXPECT_FALSE(config.parseCommandLine(args.argv(), args.argc(), 1));
  EXPECT_EQ(cap.appCalls(), std::vector<std::string>{"Unexpected parameter value"});
}

// argc is 2 here, prog and stray, so index 2 leaves nothing to read and the parse succeeds.
TEST(KavConfig, CommandLineFirstIndexPastTheEnd)
{
  Args args({"stray"});
  KavConfig config;
  EXPECT_TRUE(config.parseCommandLine(args.argv(), args.argc(), 2));
  EXPECT_TRUE(config.values().empty());
}

// The first separator splits: -a=b=c gives a the value b=c, and --=x stores x under the empty
// name. A stray word is logged and skipped, so -k=w after it is still read, unlike in
// parseCommandLine.
TEST(KavConfig, Assignments)
{
  ErrorLogCapture cap(LINES_ONLY);
  Args args({"--k=v", "-flag", "stray", "-a=b=c", "--=x", "-k=w"});
  KavConfig config;
  config.parseCommandLineAssignments(args.argv(), args.argc(), '=', 1);
  const Values expected{{"k", {"v", "w"}}, {"flag", {"1"}}, {"a", {"b=c"}}, {"", {"x"}}};
  EXPECT_EQ(config.values(), expected);
  EXPECT_EQ(cap.appCalls(), std::vector<std::string>{"Unexpected parameter stray"});
}

// A word with a colon is complete and keeps its dashes, hence the name --opt. A dashed word
// without a colon loses its dash and takes the next word, as -data does, unless that one is dashed
// or absent, as for -x and -y.
TEST(KavConfig, ColonArguments)
{
  ErrorLogCapture cap(LINES_ONLY);
  Args args({"login:abc", "stray", "-quiet", "-data", "pack.dat", "-x", "--opt:a:b", "-y"});
  KavConfig config;
  EXPECT_TRUE(config.parseColonArguments(args.argv(), args.argc(), 1));
  const Values expected{
    {"login", {"abc"}}, {"quiet", {"1"}}, {"data", {"pack.dat"}}, {"x", {"1"}}, {"--opt", {"a:b"}}, {"y", {"1"}}};
  EXPECT_EQ(config.values(), expected);
  EXPECT_EQ(cap.appCalls(), std::vector<std::string>{"KavConfig: Skipping unexpected parameter 'stray'"});
}

TEST(KavConfig, GetBool)
{
  const std::vector<std::pair<std::string, bool>> table = {{"YES", true}, {"On", true}, {"1", true},
    {"TrUe", true}, {"2", false}, {"tru", false}, {"0", false}, {"false", false}, {"yes ", false}, {"onn", false}};
  for (const auto &[value, expected] : table)
  {
    KavConfig config;
    config.add("k", value);
    EXPECT_EQ(config.getBool("k"), expected) << value;
    // The opposite default shows that a present value decides alone: "2" reads as false even when
    // the default is true.
    EXPECT_EQ(config.getBool("k", !expected), expected) << value;
  }
  KavConfig config;
  config.add("empty", "");
  // An empty value falls back to the default here and in getInt, but not in getString.
  EXPECT_TRUE(config.getBool("empty", true));
  EXPECT_FALSE(config.getBool("empty", false));
  EXPECT_TRUE(config.getBool("missing", true));
  EXPECT_FALSE(config.getBool("missing"));
}

TEST(KavConfig, GetInt)
{
  // Text after the leading number is ignored, and numbers out of range stop at the limits of int.
  // The minimum is written as a subtraction because 2147483648 itself does not fit an int.
  const std::vector<std::pair<std::string, int>> table = {{"12abc", 12}, {"  -7", -7}, {"+3", 3}, {"abc", 0},
    {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"1.5", 1}, {"\t\n42", 42}};
  for (const auto &[value, expected] : table)
  {
    KavConfig config;
    config.add("k", value);
    EXPECT_EQ(config.getInt("k"), expected) << value;
    EXPECT_EQ(config.getInt("k", 5), expected) << value;
  }
  KavConfig config;
  config.add("empty", "");
  EXPECT_EQ(config.getInt("missing", 7), 7);
  EXPECT_EQ(config.getInt("missing"), 0);
  EXPECT_EQ(config.getInt("empty", 7), 7);
}

TEST(KavConfig, GettersOfMissingAndFirstValues)
{
  KavConfig config;
  config.add("k", "b");
  config.add("k", "a");
  config.add("empty", "");
  EXPECT_EQ(config.getString("k"), "a");
  EXPECT_EQ(config.getString("k", "d"), "a");
  EXPECT_EQ(config.getString("missing"), "");
  EXPECT_EQ(config.getString("missing", "d"), "d");
  // Present but empty is not missing.
  EXPECT_EQ(config.getString("empty", "d"), "");
  EXPECT_EQ(config.find("k"), (KavConfig::ValueSet{"a", "b"}));
  EXPECT_TRUE(config.find("missing").empty());
  EXPECT_TRUE(config.section("missing").empty());
  EXPECT_EQ(config.keys(), (std::set<std::string>{"empty", "k"}));
}

TEST(KavConfig, OrderIsByUnsignedBytes)
{
  KavConfig config;
  // 0xC3 is 195 and sorts after 'b', which is 98; as a signed char it would be -61 and come first.
  for (const char *k : {"\xC3\xA9", "b", "B", "ab", "a"})
    config.add(k, "1");
  const std::set<std::string> keys = config.keys();
  std::vector<std::string> order(keys.begin(), keys.end());
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(KavConfig, DumpHidesSecrets)
{
  KavConfig config;
  ASSERT_TRUE(config.loadText("b = 2\nb = 1\nlogin = me@example.com\nPassword = hunter2\n[s]\nx = y\n"
                              "password = p\n",
    false));
  // parseColonArguments can leave dashes in a name, so the dashed form has to be hidden as well.
  config.add("-login", "colon-form");
  ErrorLogCapture cap(LINES_ONLY);
  config.dump();
  const std::vector<std::string> expected = {"-login = <hidden>", "Password = <hidden>", "b = 1", "b = 2",
    "login = <hidden>", "[s]", "password = <hidden>", "x = y"};
  EXPECT_EQ(cap.appCalls(), expected);
}

TEST(KavConfig, ClearEmptiesValuesAndSections)
{
  KavConfig config;
  ASSERT_TRUE(config.loadText("a = 1\n[s]\nb = 2\n", false));
  EXPECT_EQ(config.sectionNames(), (std::set<std::string>{"s"}));
  config.clear();
  EXPECT_TRUE(config.values().empty());
  EXPECT_TRUE(config.sectionNames().empty());
}

TEST(KavConfig, RepeatedNameReadsItsFirstValue)
{
  Args args({"-x", "2", "-x", "1"});
  KavConfig config;
  // No start index is given: the default has to step over prog, which would otherwise be a stray
  // word.
  ASSERT_TRUE(config.parseCommandLine(args.argv(), args.argc()));
  EXPECT_EQ(config.getString("x"), "1");
  EXPECT_EQ(config.find("x").size(), 2u);
}
} // namespace
