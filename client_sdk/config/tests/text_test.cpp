/*
 * Exercises the text form of KavConfig, first from strings and then from files in a temporary
 * folder. The table runs one text per case through loadText() and compares the values, sections
 * and error text together, so a failing case also pins what was stored before the error. The file
 * tests cover what needs a disk: how includes resolve, what they may reach, and the caps on their
 * number and depth. Error texts are compared in full, including the reader's state numbers, so
 * renumbering the states or rewording a message breaks these tests.
 */
#include <testing/logCapture.h>
#include "../../files/tests/tempFolder.h"

#include <kav/kavConfig.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using Values = KavConfig::KeyMap;

struct TextCase
{
  const char *name;
  std::string text;
  bool ok;
  Values values;
  KavConfig::SectionMap sections;
  std::string error;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class TextReader : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(TextReader, ReadsEntries)
{
  const TextCase &c = GetParam();
  KavConfig config;
  EXPECT_EQ(config.loadText(c.text, true), c.ok);
  EXPECT_EQ(config.values(), c.values);
  EXPECT_EQ(config.sections(), c.sections);
  EXPECT_EQ(config.lastError(), c.error);
}

// Three cases follow from the state machine in less obvious ways. After '=' line ends count as
// blanks, so "a =\nc = 1" gives a the value "c = 1". In a section body '[' stops the read: "k =
// a[1]" stores "a", then the enclosing reader opens section "1". A body checks for an open
// conditional when it ends, so "[s]\n#ifdef d\n[t]" fails at "[t]" before t is created, and only
// an empty s remains.
INSTANTIATE_TEST_SUITE_P(KavConfig, TextReader,
  ::testing::Values(TextCase{"empty", "", true, {}, {}, ""},
    TextCase{"tight", "a=b\n", true, {{"a", {"b"}}}, {}, ""},
    TextCase{"blanks", "a = b\r\n", true, {{"a", {"b"}}}, {}, ""},
    TextCase{"no inline comments", "a = x # y\n", true, {{"a", {"x # y"}}}, {}, ""},
    TextCase{"trailing blanks and quotes", "a = \"q\" \t \nb=c", true, {{"a", {"\"q\""}}, {"b", {"c"}}}, {}, ""},
    TextCase{"value on the next line", "a =\nc = 1\n", true, {{"a", {"c = 1"}}}, {}, ""},
    TextCase{"equals on the next line", "a\n= 1\n", true, {{"a", {"1"}}}, {}, ""},
    TextCase{"empty value at the end", "a =", true, {{"a", {""}}}, {}, ""},
    TextCase{"two values", "a = 2\na = 1\n", true, {{"a", {"1", "2"}}}, {}, ""},
    TextCase{"comments", "; note\n# note = 1\n#\nk = v", true, {{"k", {"v"}}}, {}, ""},
    TextCase{"bare key then key", "a\nb = 1\n", false, {}, {}, "Unexpected character b in state 3"},
    TextCase{"bad key byte", "a.b = 1\n", false, {}, {}, "Unexpected character . in state 2"},
    TextCase{"bad first byte", "= 1\n", false, {}, {}, "Unexpected character = in state 1"},
    TextCase{"section with blanks", "[ sec ]\nk = v\n", true, {}, {{"sec", {{"k", {"v"}}}}}, ""},
    TextCase{"blank inside name", "[se c]\n", false, {}, {}, "Unexpected character c in state 7"},
    TextCase{"empty brackets", "[]\n", false, {}, {}, "Unexpected character ] in state 6"},
    TextCase{"eof in key", "abc", false, {}, {}, "Unexpected EOF in state 2"},
    TextCase{"eof in header", "[abc", false, {}, {}, "Unexpected EOF in state 7"},
    // In a section a '[' ends the value and opens the next header.
    TextCase{"bracket in a section value", "[s]\nk = a[1]\nm = n\n", true, {},
      {{"s", {{"k", {"a"}}}}, {"1", {{"m", {"n"}}}}}, ""},
    TextCase{"bracket at the top level", "k = a[1]\n", true, {{"k", {"a[1]"}}}, {}, ""},
    // A comment line is read to its end even when it holds a '['.
    TextCase{"bracket in a comment in a section", "[s]\n; see [t]\n# or [u]\nk = v\n", true, {},
      {{"s", {{"k", {"v"}}}}}, ""},
    TextCase{"rest of a header line", "[s] k = v\n", true, {}, {{"s", {{"k", {"v"}}}}}, ""},
    TextCase{"repeated section", "[s]\na = 1\n[t]\n[s]\nb = 2\n", true, {},
      {{"s", {{"a", {"1"}}, {"b", {"2"}}}}, {"t", {}}}, ""},
    TextCase{"values before a section", "top = 1\n[s]\nin = 2\n", true, {{"top", {"1"}}}, {{"s", {{"in", {"2"}}}}},
      ""},
    TextCase{"error stops but keeps", "a = 1\n?\nb = 2\n", false, {{"a", {"1"}}}, {},
      "Unexpected character ? in state 1"},
    TextCase{"ifdef taken", "d = 1\n#ifdef d\nx = 1\n#else\nx = 2\n#endif\n", true, {{"d", {"1"}}, {"x", {"1"}}}, {},
      ""},
    TextCase{"ifdef not taken", "#ifdef d\nx = 1\n#elif e\nx = 2\n#else\nx = 3\n#endif\n", true, {{"x", {"3"}}}, {},
      ""},
    TextCase{"elif taken", "e = 1\n#ifndef e\nx = 1\n#elif e\nx = 2\n#else\nx = 3\n#endif\n", true,
      {{"e", {"1"}}, {"x", {"2"}}}, {}, ""},
    TextCase{"only one branch", "e = 1\n#ifdef e\nx = 1\n#elif e\nx = 2\n#endif\n", true,
      {{"e", {"1"}}, {"x", {"1"}}}, {}, ""},
    TextCase{"two blanks test the empty word", "#ifdef  x\ny = 1\n#endif", true, {}, {}, ""},
    TextCase{"endif lost", "#ifdef x\ny = 1\n", false, {}, {}, "Closing #endif lost"},
    TextCase{"ifdef twice", "#ifdef x\n#ifdef y\n", false, {}, {}, "Unexpected #ifdef before closing #endif"},
    TextCase{"ifndef twice", "#ifndef x\n#ifndef y\n", false, {}, {}, "Unexpected #ifndef before closing #endif"},
    TextCase{"stray elif", "#elif x\n", false, {}, {}, "Unexpected #elif"},
    TextCase{"stray else", "#else\n", false, {}, {}, "Unexpected #else"},
    TextCase{"stray endif", "#endif", false, {}, {}, "Unexpected #endif"},
    TextCase{"ifdef without a word is a comment", "#ifdef\nx = 1\n", true, {{"x", {"1"}}}, {}, ""},
    TextCase{"undef", "a = 1\nb = 2\n#undef a\n", true, {{"b", {"2"}}}, {}, ""},
    TextCase{"undef while skipping", "a = 1\n#ifdef z\n#undef a\n#endif\n", true, {{"a", {"1"}}}, {}, ""},
    // Headers are read while skipping and a body starts with no conditional.
    TextCase{"header while skipping", "#ifdef z\n[s]\nk = v\n", false, {}, {{"s", {{"k", {"v"}}}}},
      "Closing #endif lost"},
    TextCase{"conditional in a section", "[s]\nd = 1\n#ifdef d\nk = v\n#endif\n", true, {},
      {{"s", {{"d", {"1"}}, {"k", {"v"}}}}}, ""},
    TextCase{"endif lost in a section", "[s]\n#ifdef d\n[t]\n", false, {}, {{"s", {}}}, "Closing #endif lost"},
    TextCase{"empty include name", "#include \"\"\n", false, {}, {}, "Empty file name to include"},
    TextCase{"include while skipping", "#ifdef z\n#include missing.cfg\n#endif\n", true, {}, {}, ""}));

// The second argument of loadText() tells whether the old values are dropped first: false merges b
// into a, true leaves c alone.
TEST(KavConfig, LoadTextCanKeepValues)
{
  KavConfig config;
  ASSERT_TRUE(config.loadText("a = 1\n", true));
  ASSERT_TRUE(config.loadText("b = 2\n", false));
  EXPECT_EQ(config.values(), (Values{{"a", {"1"}}, {"b", {"2"}}}));
  ASSERT_TRUE(config.loadText("c = 3\n", true));
  EXPECT_EQ(config.values(), (Values{{"c", {"3"}}}));
}

TEST(KavConfig, LastErrorClearedBySuccess)
{
  KavConfig config;
  EXPECT_FALSE(config.loadText("?", true));
  EXPECT_FALSE(config.lastError().empty());
  EXPECT_TRUE(config.loadText("a = 1", true));
  EXPECT_EQ(config.lastError(), "");
}

class ConfigFiles : public ::testing::Test
{
protected:
  // A fatal failure in SetUp makes googletest skip the test body, so no test writes files without
  // a usable folder.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  // Returns the full path, ready for loadFile(). The temporary stream is closed at the end of its
  // statement, so the text is in the file before the path is returned. Folders are not created,
  // which is why tests call mkdir first, and an existing file is replaced.
  std::string write(const std::string &name, const std::string &text)
  {
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  TempFolder dir;
  ErrorLogCapture cap;
};

// Unlike clear(), loading a file drops only the top-level values; section s from the earlier text
// survives.
TEST_F(ConfigFiles, LoadFileEmptiesValuesButKeepsSections)
{
  KavConfig config;
  ASSERT_TRUE(config.loadText("old = 1\n[s]\nk = v\n", true));
  ASSERT_TRUE(config.loadFile(write("a.cfg", "new = 2\n")));
  EXPECT_EQ(config.values(), (Values{{"new", {"2"}}}));
  EXPECT_EQ(config.sectionNames(), (std::set<std::string>{"s"}));
}

// The old values must outlive a file that can't be read, so a failed read may not empty them
// first.
TEST_F(ConfigFiles, MissingFileLeavesValuesUntouched)
{
  KavConfig config;
  ASSERT_TRUE(config.loadText("old = 1\n", true));
  const std::string path = dir / "none.cfg";
  EXPECT_FALSE(config.loadFile(path));
  EXPECT_EQ(config.lastError(), "Couldn't read file " + path);
  EXPECT_EQ(config.values(), (Values{{"old", {"1"}}}));
}

TEST_F(ConfigFiles, IncludesResolveAgainstTheIncludingFile)
{
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  write("sub/inner.cfg", "inner = 1\n");
  write("sub/mid.cfg", "#include 'inner.cfg'\nmid = 1\n");
  const std::string top = write("top.cfg", "#include \"sub/mid.cfg\"\ntop = 1\n");
  KavConfig config;
  ASSERT_TRUE(config.loadFile(top)) << config.lastError();
  EXPECT_EQ(config.values(), (Values{{"inner", {"1"}}, {"mid", {"1"}}, {"top", {"1"}}}));
}

// The nested read stores into the map of the section that includes it, so k lands in s. The header
// inside part.cfg opens an entry in the shared section map and ends with that file, so "after"
// goes to s again.
TEST_F(ConfigFiles, IncludeInASectionFillsThatSection)
{
  write("part.cfg", "k = v\n[other]\no = 1\n");
  const std::string top = write("top.cfg", "[s]\n#include part.cfg\nafter = 1\n");
  KavConfig config;
  ASSERT_TRUE(config.loadFile(top)) << config.lastError();
  EXPECT_TRUE(config.values().empty());
  EXPECT_EQ(config.section("s"), (Values{{"after", {"1"}}, {"k", {"v"}}}));
  EXPECT_EQ(config.section("other"), (Values{{"o", {"1"}}}));
}

TEST_F(ConfigFiles, DefinesSteerConditionals)
{
  const std::string path = write("d.cfg", "#ifdef mac\nos = mac\n#else\nos = other\n#endif\n");
  KavConfig config;
  ASSERT_TRUE(config.loadFileWithDefines(path, {"mac"}));
  EXPECT_EQ(config.getString("os"), "mac");
  ASSERT_TRUE(config.loadFileWithDefines(path, {}));
  // Comparing the whole map shows that neither the define nor the value of the first load carries
  // over into the second.
  EXPECT_EQ(config.values(), (Values{{"os", {"other"}}}));
}

TEST_F(ConfigFiles, MissingIncludeFails)
{
  const std::string top = write("top.cfg", "a = 1\n#include gone.cfg\nb = 2\n");
  KavConfig config;
  EXPECT_FALSE(config.loadFile(top));
  EXPECT_EQ(config.lastError(), "Couldn't include config file " + dir / "gone.cfg");
  // The failed include ends the load at its line: a was stored before it, b is not reached.
  EXPECT_EQ(config.values(), (Values{{"a", {"1"}}}));
}

TEST_F(ConfigFiles, BrokenIncludeNamesFileAndError)
{
  write("bad.cfg", "x y\n");
  const std::string top = write("top.cfg", "#include bad.cfg\n");
  KavConfig config;
  EXPECT_FALSE(config.loadFile(top));
  EXPECT_EQ(config.lastError(),
    "Couldn't parse included config file " + dir / "bad.cfg" + ": Unexpected character y in state 3");
}

TEST_F(ConfigFiles, IncludesThatLeaveTheFolderAreSkippedWithAnErrorAndTheRestLoads)
{
  ASSERT_EQ(mkdir((dir / "conf").c_str(), 0755), 0);
  // This file exists on purpose. If the include were followed, "outside" would show up in the
  // values.
  write("outside.ini", "outside = 1\n");
  write("conf/part.cfg", "part = 1\n");
  const std::string top = write("conf/top.cfg",
    "a = 1\n#include ../outside.ini\n#include /etc/passwd\n#include sub/../../outside.ini\n"
    "#include part.cfg\nb = 2\n");
  ErrorLogCapture log({.appNewline = false});
  KavConfig config;
  ASSERT_TRUE(config.loadFile(top)) << config.lastError();
  EXPECT_EQ(config.values(), (Values{{"a", {"1"}}, {"b", {"2"}}, {"part", {"1"}}}));
  // The message quotes each name as written in the file, and the folder is conf, that of the
  // including file, not the root of the test folder.
  for (const char *name : {"../outside.ini", "/etc/passwd", "sub/../../outside.ini"})
    EXPECT_TRUE(log.hasLine(std::string("Couldn't include config file ") + name + ": the name leaves the folder " +
                            dir / "conf"))
      << name;
}

TEST_F(ConfigFiles, ManyIncludesStopAtTheCapWithAnError)
{
  write("one.cfg", "k = v\n");
  std::string text;
  // 2000 is well above the cap of 1024. The includes are siblings, each read at depth 1, so the
  // depth cap plays no part and the count alone stops the load at the 1025th.
  for (int i = 0; i < 2000; i++)
    text += "#include one.cfg\n";
  const std::string top = write("top.cfg", text + "after = 1\n");
  KavConfig config;
  EXPECT_FALSE(config.loadFile(top));
  EXPECT_EQ(config.lastError(), "More than 1024 includes in one load");
  EXPECT_EQ(config.values().count("after"), 0u);
  EXPECT_EQ(config.getString("k"), "v");

  // At the cap exactly, the load goes through.
  text.clear();
  for (int i = 0; i < KavConfig::MAX_INCLUDES; i++)
    text += "#include one.cfg\n";
  // The count starts from zero in each load, so the includes of the failed load above are not
  // charged to this one.
  ASSERT_TRUE(config.loadFile(write("top.cfg", text + "after = 1\n"))) << config.lastError();
  EXPECT_EQ(config.getString("after"), "1");
}

TEST_F(ConfigFiles, SelfIncludeStopsAtTheDepthCap)
{
  const std::string path = write("loop.cfg", "a = 1\n#include loop.cfg\n");
  KavConfig config;
  EXPECT_FALSE(config.loadFile(path));
  const std::string wrap = "Couldn't parse included config file " + path + ": ";
  std::string expected;
  // The top file is read at depth 0 and each include adds one, up to depth 16, where the next
  // include is refused. That makes 17 readers, depths 0 to 16, and each puts its own prefix before
  // the error it passes up, hence the cap plus one.
  for (int i = 0; i < KavConfig::MAX_INCLUDE_DEPTH + 1; i++)
    expected += wrap;
  expected += "Includes nested deeper than 16 files";
  EXPECT_EQ(config.lastError(), expected);
  // The line "a = 1" is stored once per level, but the set keeps a single "1".
  EXPECT_EQ(config.values(), (Values{{"a", {"1"}}}));
}
} // namespace
