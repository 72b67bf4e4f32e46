// The analyser configuration: the reader's text rules, includes, booleans
// and word lists, and the process-wide lists with reset, load and apply.
#include <nuvel/analyzer/analyzerConfig.h>

#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using SQCompilation::KeyValueFile;

namespace
{

// Checks the reader of "key = value" configuration text and the process-wide word lists filled
// from it. Reader tests load a string, or files written to a temporary folder, into a KeyValueFile
// and compare its entries and the error texts it gave. The error callback is a plain function
// without user data, so the texts gather in one static list, which the fixture clears before each
// test and some tests clear between loads. Tests of the lists share one configuration object and
// reset it before and after. That reset leaves reportMissingModules alone, so a test that needs
// the flag on loads it first.
std::vector<std::string> &error_texts()
{
  static std::vector<std::string> texts;
  return texts;
}
void collect_error(const char *text) { error_texts().push_back(text); }

using Entries = std::vector<std::pair<std::string, std::string>>;

// Gives a list and not a map, so repeated keys and file order take part in the comparison.
Entries entries_of(const KeyValueFile &f)
{
  Entries out;
  for (const KeyValueFile::Entry &e : f.entries)
    out.emplace_back(e.key, e.value);
  return out;
}

// Makes its folder on first use, so tests that only read strings leave the disk alone.
class KeyValueFileTest : public ::testing::Test
{
protected:
  void SetUp() override { error_texts().clear(); }
  void TearDown() override
  {
    // An empty name means that no folder was made and there is nothing to remove.
    if (!dir_.empty())
      std::filesystem::remove_all(dir_);
  }
  const std::string &dir()
  {
    if (dir_.empty())
      dir_ = make_temp_dir();
    return dir_;
  }
  // Writes under the test's folder and returns the full path, which the expected error texts
  // quote. A subfolder in the name has to exist already. Some tests write the same name again to
  // replace its text.
  std::string file(const std::string &name, const std::string &text)
  {
    std::string path = dir() + "/" + name;
    write_file(path, text);
    return path;
  }
  std::string dir_;
};

struct TextCase
{
  const char *what;
  const char *text;
  Entries entries;
  // Whole messages in the order given, line feed included.
  std::vector<std::string> errors;
  // Kept apart from errors because the two can differ: a continuation inside a comment gives an
  // error text and the load still succeeds.
  bool ok;
};

TEST_F(KeyValueFileTest, TextRules)
{
  const TextCase cases[] = {
    {"empty text", "", {}, {}, true},
    {"comments and blank lines", "; one\n\n   ; two\n\t\n", {}, {}, true},
    {"two words", "forbidden_function = foo bar\n", {{"forbidden_function", "foo bar"}}, {}, true},
    {"lines in file order", "k = a\nj = b\nk = c", {{"k", "a"}, {"j", "b"}, {"k", "c"}}, {}, true},
    {"later '=' kept", "a=b=c", {{"a", "b=c"}}, {}, true},
    {"blank-led ';' comment", "a = x ;c", {{"a", "x"}}, {}, true},
    {"';' after a value byte", "a = x;y", {{"a", "x;y"}}, {}, true},
    {"tab and high bytes dropped from a value", "a = x\ty\xC3\xA9", {{"a", "xy"}}, {}, true},
    {"'=' before the key", "=word", {}, {"ERROR: Expected '=' at file 'f' line 1\n"}, false},
    {"no value", "k=", {}, {"ERROR: Expected value after '=' at file 'f' line 1\n"}, false},
    {"bytes before '=' dropped", "k x = v", {{"k", "v"}}, {}, true},
    {"every error reported, good lines kept",
     "=a\nb=\nc = 1",
     {{"c", "1"}},
     {"ERROR: Expected '=' at file 'f' line 1\n", "ERROR: Expected value after '=' at file 'f' line 2\n"},
     false},
    {"continuation keeps the blanks", "a = one \\\n  two\nb = 2", {{"a", "one   two"}, {"b", "2"}}, {}, true},
    {"continuation joins words",
     "a = one\\\ntwo\n=x",
     {{"a", "onetwo"}},
     {"ERROR: The next line after the line concatenation symbol '\\' must be started with space. At file 'f' line 2\n",
      "ERROR: Expected '=' at file 'f' line 3\n"},
     false},
    {"continuation over CR LF and a tail comment", "a = x \\ ; note\r\n y", {{"a", "x  y"}}, {}, true},
    {"no continuation before a non-blank byte", "a = x\\;y\n", {{"a", "x\\;y"}}, {}, true},
    {"backslash as the last byte", "a = x\\", {{"a", "x\\"}}, {}, true},
    {"continuation inside a comment",
     "; note \\\n b = 1\nc = 2",
     {{"c", "2"}},
     {"ERROR: Line concatenation inside comment. At file 'f' line 1\n"},
     true},
    {"byte-order mark skipped", "\xEF\xBB\xBF; c\na = 1", {{"a", "1"}}, {}, true},
    {"CR LF counts one line", "a = 1\r\nb = 2\r\n=x\r\n", {{"a", "1"}, {"b", "2"}}, {"ERROR: Expected '=' at file 'f' line 3\n"}, false},
    {"lone CR ends a line uncounted", "a = 1\rb = 2\r=x\r", {{"a", "1"}, {"b", "2"}}, {"ERROR: Expected '=' at file 'f' line 1\n"}, false},
    {"include without a file name",
     "include x.cfg",
     {},
     {"ERROR: File name must be passed to loadFromString() when you are using 'include'. At file '' line 1\n"},
     false},
  };
  for (const TextCase &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The list is shared, so texts of the case before would otherwise count against this one.
    error_texts().clear();
    KeyValueFile f(collect_error);
    // Only the include case is loaded without a file name. Its error then shows an empty name
    // between the quotes.
    bool named = strncmp(c.text, "include", 7) != 0;
    EXPECT_EQ(f.loadFromString(c.text, named ? "f" : nullptr), c.ok);
    EXPECT_EQ(entries_of(f), c.entries);
    EXPECT_EQ(error_texts(), c.errors);
  }
}

TEST_F(KeyValueFileTest, ALongLineOfCommentedBackslashesIsReadInOnePass)
{
  // Without a line feed no backslash continues the line, and each one looks
  // ahead past its ';' comment to the end: a megabyte of them must not be
  // rescanned once per backslash.
  std::string text = "k = v";
  // Each round adds four bytes, so a megabyte holds about 262000 backslashes. A scan to the end
  // for each of them would read over a hundred billion bytes, and the test would seem to hang.
  while (text.size() < (1u << 20))
    text += " \\ ;";
  KeyValueFile f(collect_error);
  EXPECT_TRUE(f.loadFromString(text.c_str(), "f"));
  // The first ';' has a blank before it and starts a comment, so the value ends there. The
  // backslash before it joins no lines and stays as a plain byte; the blank after it is dropped.
  EXPECT_EQ(entries_of(f), (Entries{{"k", "v \\"}}));
  EXPECT_TRUE(error_texts().empty());
}

TEST_F(KeyValueFileTest, NullTextAndNullPathFail)
{
  KeyValueFile f(collect_error);
  EXPECT_FALSE(f.loadFromString(nullptr, "f"));
  EXPECT_FALSE(f.loadFromFile(nullptr));
  // Null input is refused without a message, so the return value is the only sign of it.
  EXPECT_TRUE(error_texts().empty());
}

TEST_F(KeyValueFileTest, BooleansTakeTheFirstEntryAndRejectOtherSpellings)
{
  KeyValueFile f(collect_error);
  // The key "on" appears twice with opposite values to show that the first one counts. "Yes" with
  // a capital is there to be rejected: spellings are compared with case.
  ASSERT_TRUE(f.loadFromString("on = yes\non = no\nt = true\none = 1\nz = 0\nfl = false\nk = Yes\n", "f"));
  bool valid = false;
  EXPECT_TRUE(f.getBool("on", false, &valid));
  EXPECT_TRUE(valid);
  EXPECT_TRUE(f.getBool("t", false));
  EXPECT_TRUE(f.getBool("one", false));
  EXPECT_FALSE(f.getBool("z", true));
  EXPECT_FALSE(f.getBool("fl", true));
  // A missing key is no error and gives the caller's default, whichever it is.
  EXPECT_TRUE(f.getBool("missing", true));
  EXPECT_FALSE(f.getBool("missing", false));
  EXPECT_TRUE(error_texts().empty());

  // An unknown spelling gives false even though the default is true. Only the valid flag tells it
  // from a real "no".
  EXPECT_FALSE(f.getBool("k", true, &valid));
  EXPECT_FALSE(valid);
  EXPECT_EQ(error_texts(), std::vector<std::string>{
                             "ERROR: Invalid boolean value, expected yes,true,1 or no,false,0, at file 'f', key 'k'\n"});
}

TEST_F(KeyValueFileTest, StringListsSplitEveryEntryIntoWords)
{
  KeyValueFile f;
  // The two "l" lines are joined in file order, past the other key between them, and runs of
  // blanks make no empty words.
  ASSERT_TRUE(f.loadFromString("l = foo bar\nother = x\nl =  baz   qux \n", "f"));
  EXPECT_EQ(f.getStringList("l"), (std::vector<std::string>{"foo", "bar", "baz", "qux"}));
  EXPECT_TRUE(f.getStringList("none").empty());
}

TEST_F(KeyValueFileTest, IncludesReadFromTheIncludingFolderInLineOrder)
{
  std::filesystem::create_directory(dir() + "/sub");
  // b.cfg is named without its folder and is found because names are resolved from the folder of
  // the including file, here sub, not from that of the top file. The '=' after include is
  // optional.
  file("sub/a.cfg", "a = 1\ninclude=b.cfg\n");
  file("sub/b.cfg", "b = 2\n");
  file("sub/c.cfg", "c = 3\n");
  std::string top = file("top.cfg", "first = 0\ninclude sub/a.cfg\nmid = x\ninclude = sub/c.cfg\nlast = 9\n");
  KeyValueFile f(collect_error);
  EXPECT_TRUE(f.loadFromFile(top.c_str()));
  // Entries of an included file land where its include line stands: a and b, from two levels down,
  // come before mid.
  EXPECT_EQ(entries_of(f),
            (Entries{{"first", "0"}, {"a", "1"}, {"b", "2"}, {"mid", "x"}, {"c", "3"}, {"last", "9"}}));
  EXPECT_TRUE(error_texts().empty());
}

TEST_F(KeyValueFileTest, IncludesCannotLeaveTheIncludingFolder)
{
  // A file beside the configuration's folder that no include may reach.
  std::filesystem::create_directory(dir() + "/conf");
  file("outside.cfg", "leaked = 1\n");
  file("conf/inside.cfg", "kept = 1\n");
  const std::string outside = dir() + "/outside.cfg";
  // Four ways out: a parent step, one hidden behind a subfolder, an absolute path and a backslash.
  // There is no conf/sub here, yet the error is about the name and not about a file that cannot be
  // opened.
  for (const std::string &name : {std::string("../outside.cfg"), std::string("sub/../../outside.cfg"), outside,
                                  std::string("..\\outside.cfg")})
  {
    error_texts().clear();
    // The good include comes first, to show that entries read before the refusal stay although the
    // load as a whole fails.
    std::string top = file("conf/top.cfg", "include inside.cfg\ninclude " + name + "\n");
    KeyValueFile f(collect_error);
    EXPECT_FALSE(f.loadFromFile(top.c_str())) << name;
    EXPECT_EQ(error_texts(), std::vector<std::string>{"ERROR: Include name '" + name +
                                                      "' leaves the folder of file '" + top + "'\n"})
      << name;
    EXPECT_EQ(entries_of(f), (Entries{{"kept", "1"}})) << name;
  }
}

TEST_F(KeyValueFileTest, SixteenNestedLevelsLoadAndOneMoreFails)
{
  // level0.cfg (top) includes level1.cfg ... up to level<n>.cfg.
  auto build_chain = [&](int levels) {
    // The loop includes its upper end, so n levels of include make n + 1 files, and the last one
    // includes nothing.
    for (int i = 0; i <= levels; i++)
      file("level" + std::to_string(i) + ".cfg",
           "k" + std::to_string(i) + " = v\n" +
             (i < levels ? "include level" + std::to_string(i + 1) + ".cfg\n" : std::string()));
    return dir() + "/level0.cfg";
  };
  {
    KeyValueFile f(collect_error);
    EXPECT_TRUE(f.loadFromFile(build_chain(16).c_str()));
    // One entry from the top file and one from each of the 16 levels below it.
    EXPECT_EQ(f.entries.size(), 17u);
    EXPECT_TRUE(error_texts().empty());
  }
  {
    KeyValueFile f(collect_error);
    // The longer chain overwrites the files of the first, and level16.cfg now includes one more.
    // The depth error quotes the name as written in the include line, without the folder.
    EXPECT_FALSE(f.loadFromFile(build_chain(17).c_str()));
    EXPECT_EQ(error_texts(),
              std::vector<std::string>{"ERROR: Maximum include depth exceeded on file 'level17.cfg'\n"});
    // The failed include drops the entries below the top file.
    EXPECT_EQ(entries_of(f), (Entries{{"k0", "v"}}));
  }
}

TEST_F(KeyValueFileTest, IncludeCyclesFailAtOnce)
{
  std::string self = file("self.cfg", "s = 1\ninclude self.cfg\n");
  file("a.cfg", "a = 1\ninclude b.cfg\n");
  file("b.cfg", "b = 1\ninclude a.cfg\n");
  {
    KeyValueFile f(collect_error);
    EXPECT_FALSE(f.loadFromFile(self.c_str()));
    // The message is the cycle's and not the depth limit's: the file is recognised the first time
    // it comes up again, not after 16 rounds.
    EXPECT_EQ(error_texts(), std::vector<std::string>{"ERROR: Include cycle on file '" + self + "'\n"});
  }
  error_texts().clear();
  {
    KeyValueFile f(collect_error);
    EXPECT_FALSE(f.loadFromFile((dir() + "/a.cfg").c_str()));
    // The file named is the one met again, a.cfg, and not b.cfg, which holds the include that
    // closes the circle.
    EXPECT_EQ(error_texts(), std::vector<std::string>{"ERROR: Include cycle on file '" + dir() + "/a.cfg'\n"});
  }
  error_texts().clear();
  // The same file included twice side by side is no cycle.
  file("twice.cfg", "include b2.cfg\ninclude b2.cfg\n");
  file("b2.cfg", "b = 2\n");
  KeyValueFile f(collect_error);
  // What counts is the chain of files being read at the moment. The first reading of b2.cfg is
  // over when the second starts, so it is allowed, and its entry appears twice.
  EXPECT_TRUE(f.loadFromFile((dir() + "/twice.cfg").c_str()));
  EXPECT_EQ(entries_of(f), (Entries{{"b", "2"}, {"b", "2"}}));
}

TEST_F(KeyValueFileTest, OnlyRegularFilesAreRead)
{
  std::string missing = dir() + "/missing.cfg";
  std::string fifo = dir() + "/fifo.cfg";
  // A plain open of a FIFO for reading waits for a writer, and none comes here, so a reader that
  // did not look at the file type would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The folder is a case of its own: on Linux it exists and can be opened for reading, so a check
  // that the path opens would not be enough.
  for (const std::string &path : {missing, fifo, dir()})
  {
    error_texts().clear();
    KeyValueFile f(collect_error);
    EXPECT_FALSE(f.loadFromFile(path.c_str())) << path;
    EXPECT_EQ(error_texts(), std::vector<std::string>{"ERROR: Cannot open file '" + path + "'\n"});
  }
}

class AnalyzerConfigTest : public KeyValueFileTest
{
protected:
  void SetUp() override
  {
    KeyValueFileTest::SetUp();
    // The reset also fills the lists, which are empty until the first one in a process.
    SQCompilation::resetAnalyzerConfig();
  }
  void TearDown() override
  {
    // Done here as well, so words loaded by a test do not reach later tests that use no reset.
    SQCompilation::resetAnalyzerConfig();
    KeyValueFileTest::TearDown();
  }
};

// Looked at in a fresh run of this program (a "threadsafe" death test runs
// only this test there), so no other test has reset the lists yet.
TEST(AnalyzerConfigBeforeReset, EveryListStartsEmpty)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check runs in a child process, where a failed expectation would not reach this one. The
  // answer comes back as the exit code: 0 when the lists are empty and the flag is off, 1
  // otherwise.
  EXPECT_EXIT(
    {
      const SQCompilation::AnalyzerConfig &c = SQCompilation::analyzerConfig();
      bool empty = c.forbiddenFunctions.empty() && c.functionsCanReturnNull.empty() &&
                   c.functionsResultMustBeUtilized.empty() && c.functionsCanReturnString.empty() &&
                   c.boolReturningPrefixes.empty() && c.valueReturningPrefixes.empty() &&
                   c.functionsForbiddenParentDir.empty() && c.functionsModifyingObject.empty() &&
                   c.functionsMustBeCalledFromRoot.empty() && c.functionsRequireResultFromCallback.empty() &&
                   c.functionsIgnoreCallbackResult.empty() && c.formatFunctionNameParts.empty() &&
                   c.boolLambdaFunctions.empty() && !c.reportMissingModules;
      std::exit(empty ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "");
}

TEST_F(AnalyzerConfigTest, ResetGivesTheDefaultsInOrder)
{
  using V = std::vector<std::string>;
  const SQCompilation::AnalyzerConfig &c = SQCompilation::analyzerConfig();
  // The only list without default words; what is forbidden comes from configuration alone.
  EXPECT_EQ(c.forbiddenFunctions, V{});
  EXPECT_EQ(c.functionsCanReturnNull, (V{"indexof", "findindex", "findvalue", "require_optional"}));
  EXPECT_EQ(c.functionsResultMustBeUtilized, (V{"__merge", "indexof", "findindex", "findvalue", "len", "reduce",
                                                "tostring", "tointeger", "tofloat", "slice", "tolower", "toupper"}));
  EXPECT_EQ(c.functionsCanReturnString,
            (V{"subst", "concat", "tostring", "toupper", "tolower", "slice", "trim", "join", "format", "replace"}));
  EXPECT_EQ(c.boolReturningPrefixes,
            (V{"has", "Has", "have", "Have", "should", "Should", "need", "Need", "is", "Is", "was", "Was", "will",
               "Will", "contains", "match", "startswith", "endswith"}));
  EXPECT_EQ(c.valueReturningPrefixes, (V{"get", "Get"}));
  EXPECT_EQ(c.functionsForbiddenParentDir, (V{"require", "require_optional"}));
  // Twelve words, a number the load test below counts on.
  EXPECT_EQ(c.functionsModifyingObject, (V{"extend", "append", "__update", "insert", "apply", "clear", "sort",
                                           "reverse", "resize", "rawdelete", "rawset", "remove"}));
  EXPECT_EQ(c.functionsMustBeCalledFromRoot, (V{"keepref"}));
  EXPECT_EQ(c.functionsRequireResultFromCallback,
            (V{"filter", "findindex", "findvalue", "map", "reduce", "sort", "apply", "modify"}));
  EXPECT_EQ(c.functionsIgnoreCallbackResult, (V{"each", "mutate"}));
  EXPECT_EQ(c.formatFunctionNameParts, (V{"prn", "print", "form", "fmt", "log", "dbg", "assert"}));
  EXPECT_EQ(c.boolLambdaFunctions, (V{"findvalue", "findindex", "filter"}));
}

TEST_F(AnalyzerConfigTest, LoadAppendsAndResetRestoresButKeepsTheFlag)
{
  // The forbidden functions are spread over two lines with another key between them, and one key
  // is unknown, which does not make the load fail.
  std::string path = file("a.cfg", "report_missing_modules = yes\n"
                                    "forbidden_function = foo bar\n"
                                    "function_modifies_object = push\n"
                                    "forbidden_function = baz\n"
                                    "unknown_key = ignored\n");
  ASSERT_TRUE(SQCompilation::loadAnalyzerConfig(path.c_str(), collect_error));
  // A reference to the shared object, so it shows the later load and the reset without being
  // fetched again.
  const SQCompilation::AnalyzerConfig &c = SQCompilation::analyzerConfig();
  EXPECT_TRUE(c.reportMissingModules);
  EXPECT_EQ(c.forbiddenFunctions, (std::vector<std::string>{"foo", "bar", "baz"}));
  EXPECT_EQ(c.functionsModifyingObject.back(), "push");
  // The 12 defaults and "push", added after them.
  EXPECT_EQ(c.functionsModifyingObject.size(), 13u);

  // A second load adds again: nothing is removed.
  ASSERT_TRUE(SQCompilation::loadAnalyzerConfig(path.c_str()));
  // Three words loaded twice make six: repeats are not merged.
  EXPECT_EQ(c.forbiddenFunctions.size(), 6u);

  SQCompilation::resetAnalyzerConfig();
  EXPECT_TRUE(c.forbiddenFunctions.empty());
  EXPECT_EQ(c.functionsModifyingObject.size(), 12u);
  // The flag is not part of the reset and stays as the last successful load left it.
  EXPECT_TRUE(c.reportMissingModules);
  EXPECT_TRUE(error_texts().empty());
}

TEST_F(AnalyzerConfigTest, FailedLoadsChangeNothingAndReportThroughTheGivenFunction)
{
  // Turned on first, so that the "no" in the bad file below would show if it were applied.
  std::string on = file("on.cfg", "report_missing_modules = 1\n");
  ASSERT_TRUE(SQCompilation::loadAnalyzerConfig(on.c_str()));
  const SQCompilation::AnalyzerConfig &c = SQCompilation::analyzerConfig();

  std::string missing = dir() + "/missing.cfg";
  EXPECT_FALSE(SQCompilation::loadAnalyzerConfig(missing.c_str(), collect_error));
  EXPECT_EQ(error_texts(), std::vector<std::string>{"ERROR: Cannot open file '" + missing + "'\n"});

  // Good lines before a bad one are not applied either; without an error
  // function the load is silent.
  std::string bad = file("bad.cfg", "report_missing_modules = no\nforbidden_function = x\n=oops\n");
  EXPECT_FALSE(SQCompilation::loadAnalyzerConfig(bad.c_str()));
  // Still the one text from the missing file: the second load was given no error function and
  // added nothing.
  EXPECT_EQ(error_texts().size(), 1u);
  EXPECT_TRUE(c.reportMissingModules);
  EXPECT_TRUE(c.forbiddenFunctions.empty());

  // A valid file without the flag's key turns it off.
  std::string plain = file("plain.cfg", "forbidden_function = x\n");
  // The lists only gain words from a load, but the flag is set anew by each successful one and
  // falls back to false when its key is missing.
  EXPECT_TRUE(SQCompilation::loadAnalyzerConfig(plain.c_str()));
  EXPECT_FALSE(c.reportMissingModules);
}

TEST_F(AnalyzerConfigTest, ApplyReportsAnInvalidFlag)
{
  KeyValueFile f(collect_error);
  // "on" is not one of the accepted spellings, but that is no fault of the text: loading succeeds
  // and the error comes when the value is applied.
  ASSERT_TRUE(f.loadFromString("report_missing_modules = on\nfunction_can_return_string = loc2\n", "f"));
  EXPECT_FALSE(SQCompilation::applyAnalyzerConfig(f));
  EXPECT_FALSE(SQCompilation::analyzerConfig().reportMissingModules);
  // Unlike a failed load, a failed apply is not all or nothing: the bad flag reads as false and
  // the word lists are still extended.
  EXPECT_EQ(SQCompilation::analyzerConfig().functionsCanReturnString.back(), "loc2");
  // The error goes through the function given to the KeyValueFile when it was made.
  EXPECT_EQ(error_texts().size(), 1u);
}

TEST(AnalyzerNameMatching, EqualPrefixAndContainedPartRules)
{
  std::vector<std::string> prefixes{"is", "get"};
  // A name matches when it equals the prefix, or when an upper-case letter or an underscore
  // follows it.
  for (const char *name : {"is", "isReady", "is_ready", "getX", "get"})
    EXPECT_TRUE(SQCompilation::nameHasListedPrefix(prefixes, name)) << name;
  // A lower-case letter, a digit or a byte outside ASCII after the prefix means another word, so
  // "island" is not "is" and "getter" is not "get". Neither a name shorter than the prefix nor one
  // with the prefix further in matches.
  for (const char *name : {"island", "i", "getter", "is1", "isé", "xis"})
    EXPECT_FALSE(SQCompilation::nameHasListedPrefix(prefixes, name)) << name;

  // Parts match anywhere in the name and without regard to case, "Print" inside "debugPrint" as
  // well as "LOG" in "LOGGER". The whole part has to be there, so "prin" fails.
  std::vector<std::string> parts{"print", "log"};
  EXPECT_TRUE(SQCompilation::nameContainsListedPart(parts, "debugPrint"));
  EXPECT_TRUE(SQCompilation::nameContainsListedPart(parts, "LOGGER"));
  EXPECT_FALSE(SQCompilation::nameContainsListedPart(parts, "prin"));

  // Listed names need full equality with case, so neither "indexOf" nor the beginning "le" is
  // found.
  std::vector<std::string> names{"len", "indexof"};
  EXPECT_TRUE(SQCompilation::nameIsListed(names, "indexof"));
  EXPECT_FALSE(SQCompilation::nameIsListed(names, "indexOf"));
  EXPECT_FALSE(SQCompilation::nameIsListed(names, "le"));
}

} // namespace
