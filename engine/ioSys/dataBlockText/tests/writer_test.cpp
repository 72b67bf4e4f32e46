/*
 * Checks the bytes that the text writer and the limited printer produce for small trees, most of
 * them built in code. Full output is compared with literal text in the pretty and the compact
 * layout, and some of it is parsed again to show that nothing is lost. Other tests make the stream
 * or the file system fail and expect false, with the old file intact. The limited printer is
 * checked for its line budget, its depth limit and its return value.
 */
#include "blk_text_test_util.h"

#include <ioSys/tarsFileStreams.h>

#include <testing/germanLocale.h>
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A root with params a, b and the blocks sub (c, inner{d}) and sub2{}.
DataBlock layout_example()
{
  DataBlock b;
  b.addInt("a", 1);
  b.addStr("b", "x");
  DataBlock *sub = b.addNewBlock("sub");
  sub->addReal("c", 1.5f);
  sub->addNewBlock("inner")->addBool("d", true);
  b.addNewBlock("sub2");
  return b;
}

std::string quoted(const char *value)
{
  DataBlock b;
  b.addStr("s", value);
  std::string t = to_text(b, true);
  // Cuts the value out of the compact line: `s:t=` takes 4 characters and the line end 1. For the
  // value x the line has 8 characters, and the 3 from position 4 are "x" with its quotes.
  return t.substr(4, t.size() - 5);
}

// `whole` receives the printer's own answer: false when the line budget cut the output.
std::string printed(const DataBlock &b, int lines, int depth, int indent, bool *whole)
{
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  *whole = b.printToTextStreamLimited(out, lines, depth, indent, 4096);
  return std::string((const char *)out.data(), size_t(out.size()));
}

// Throws on the n-th write, keeping what came before.
class FailingSave : public DynamicMemGeneralSaveCB
{
public:
  explicit FailingSave(int ok_writes) : DynamicMemGeneralSaveCB(default_allocator, 0, 4096), left(ok_writes) {}
  void write(const void *p, int n) override
  {
    // The count drops on every call, so with 1 the first write passes and the second throws.
    if (left-- <= 0)
      throw SaveException("write failed", 0);
    DynamicMemGeneralSaveCB::write(p, n);
  }
  int left;
};

// Read in binary, so that the \r\n line ends of the pretty layout are compared as they are on
// disk. A file that cannot be opened gives an empty string.
std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct TempDir
{
  std::string path;
  TempDir()
  {
    // mkdtemp writes the final name into this array, so it must be a writable copy and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/blktextXXXXXX";
    if (!mkdtemp(tmpl))
      throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Names that begin with a dot are left out, which drops the directory's own "." and ".."
  // entries.
  int entries() const
  {
    int n = 0;
    DIR *d = opendir(path.c_str());
    while (dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
};
class BlkWriter : public testing::Test
{
protected:
  NonFatalBlkErrors nonFatal;
  ErrorLogCapture log;
};
using BlkLimitedPrinter = BlkWriter;
} // namespace

TEST_F(BlkWriter, PrettyAndCompactLayouts)
{
  // The pretty layout ends lines with \r\n, indents by two spaces and sets blocks off with blank
  // lines. The compact one ends them with \n, and puts a block on one line only when it holds a
  // single param and no blocks: inner fits, sub does not.
  DataBlock b = layout_example();
  EXPECT_EQ(to_text(b), "a:i=1\r\nb:t=\"x\"\r\n\r\nsub{\r\n  c:r=1.5\r\n\r\n  inner{\r\n    d:b=yes\r\n  }\r\n}\r\n\r\n"
                        "sub2{}\r\n");
  EXPECT_EQ(to_text(b, true), "a:i=1\nb:t=\"x\"\nsub{\nc:r=1.5\ninner{d:b=yes;}\n}\nsub2{}\n");

  DataBlock two;
  DataBlock *s = two.addNewBlock("s");
  s->addInt("p", 1);
  s->addInt("q", 2);
  // An include is a lone param too, but its statement ends with a line break, so the closing brace
  // goes on the next line.
  two.addNewBlock("t")->addStr("@include", "x.blk");
  EXPECT_EQ(to_text(two, true), "s{\np:i=1\nq:i=2\n}\nt{include \"x.blk\"\n}\n");
  DataBlock empty, only_blocks;
  // With no params before it, the first block gets no blank line in front.
  only_blocks.addNewBlock("e");
  EXPECT_EQ(to_text(empty), "");
  EXPECT_EQ(to_text(only_blocks), "e{}\r\n");
}

TEST_F(BlkWriter, QuotingRules)
{
  // Double quotes are the default; a value with double quotes but no single ones takes single
  // quotes, and one with both escapes the double ones with ~. A \n calls for triple quotes, whose
  // first and last line breaks are not part of the value. A \r is written as ~r in either form,
  // since a bare one could pass for part of a line end.
  struct Case
  {
    const char *value, *text;
  } cases[] = {{"a\tb", "\"a~tb\""}, {"x~y", "\"x~~y\""}, {"say \"hi\"", "'say \"hi\"'"},
    {"it's \"x\"", "\"it's ~\"x~\"\""}, {"", "\"\""}, {"plain text", "\"plain text\""},
    {"l1\nl2", "\"\"\"\nl1\nl2\n\"\"\""}, {"it's a\"\"b\n", "\"\"\"\nit's a~\"\"b\n\n\"\"\""},
    {"a\r\nb", "\"\"\"\na~r\nb\n\"\"\""}, {"cr\ronly", "\"cr~ronly\""}};
  for (const Case &c : cases)
    EXPECT_EQ(quoted(c.value), c.text) << c.value;

  DataBlock names;
  names.addInt("", 1);
  names.addInt("a b", 2);
  names.addInt("x:y", 3);
  names.addInt("ok_name-1.~", 4);
  // A null name is written as "@null", in quotes because @ may not stand in a bare name.
  names.addNewBlock(nullptr);
  EXPECT_EQ(to_text(names, true), "\"\":i=1\n\"a b\":i=2\n\"x:y\":i=3\nok_name-1.~:i=4\n\"@null\"{}\n");
}

TEST_F(BlkWriter, NumbersIgnoreTheProcessLocale)
{
  DataBlock b;
  // Reals are written with six significant digits: 1234567 becomes 1.23457e+06, so it reads back
  // as 1234570.
  b.addReal("r", 1234567.f);
  b.addReal("s", 0.1f);
  b.addInt("m", INT_MIN);
  b.addE3dcolor("c", E3DCOLOR(0x10, 0x20, 0x30, 0x80));
  b.addInt64("l", INT64_MIN);
  TMatrix tm;
  // Each element tells its place: i = 7 goes to m[2][1] as 7.5, the second number of the third
  // group.
  for (int i = 0; i < 12; i++)
    tm.m[i / 3][i % 3] = float(i) + 0.5f;
  b.addTm("t", tm);
  GERMAN_LOCALE_OR_RETURN(german);
  std::string text = to_text(b, true);
  DataBlock back;
  bool parsed = parse_text(back, text);
  // Both the writing and the parsing are done by now, so both ran under the changed locale. A
  // decimal comma would be mistaken for the separator between list items.
  german.restore();
  EXPECT_EQ(text, "r:r=1.23457e+06\ns:r=0.1\nm:i=-2147483648\nc:c=16, 32, 48, 128\nl:i64=-9223372036854775808\n"
                  "t:m=[[0.5, 1.5, 2.5] [3.5, 4.5, 5.5] [6.5, 7.5, 8.5] [9.5, 10.5, 11.5]]\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(back.getReal("r", 0), 1234570.f);
}

TEST_F(BlkWriter, EveryTypeSurvivesATextRoundTrip)
{
  // The strings cover each way of quoting and escaping, and the 64-bit number does not fit 32
  // bits. The reals need no more than six digits, or the tree read back would differ.
  const char *text = "s1:t=\"double ~\"quoted~\" and 'single'\"\n"
                     "s2:t='only \"double\"'\n"
                     "s3:t=\"\"\"\nmulti\nline ~~ ~\"~\"~\" end\"\"\"\n"
                     "s4:t=\"tab~there\"\n"
                     "s5:t=\"\"\"\ncr lf~r\nand~r lone cr\"\"\"\n"
                     "i:i=-7\ni64:i64=12345678901234\nr:r=0.25\nb:b=no\nc:c=1,2,3,4\n"
                     "p2:p2=1.5,2\np3:p3=1,2,3\np4:p4=-1,0,1e-05,4\n"
                     "ip2:ip2=1,2\nip3:ip3=1,2,3\nip4:ip4=1,2,3,-4\n"
                     "m:m=[[1,0,0] [0,1,0] [0,0,1] [5,6,7]]\n"
                     "blk{ nested:t=\"a~tb\" deeper{ x:i=1 } }\n"
                     "empty{}\n";
  DataBlock a;
  ASSERT_TRUE(parse_text(a, text));
  ASSERT_EQ(a.paramCount(), 17u);
  // The escaped \r followed by a real line break gives \r\n, and the one inside a line stays
  // alone.
  EXPECT_STREQ(a.getStr("s5", ""), "cr lf\r\nand\r lone cr");
  for (bool compact : {false, true})
  {
    DataBlock back;
    std::string written = to_text(a, compact);
    ASSERT_TRUE(parse_text(back, written)) << written;
    EXPECT_TRUE(back.isEqual(a)) << written;
  }
}

TEST_F(BlkWriter, KeptCommentsAreDroppedUnlessCommentModeIsOn)
{
  DataBlock b;
  {
    // The switch counts both when parsing and when writing: here it makes the parser keep the
    // comment, and once this scope ends the writer leaves the kept comment out.
    SwitchScope s(DataBlock::parseCommentsAsParams, true);
    ASSERT_TRUE(parse_text(b, "a:i=1 // note\nx{}\n"));
  }
  EXPECT_EQ(to_text(b, true), "a:i=1\nx{}\n");
  SwitchScope s(DataBlock::parseCommentsAsParams, true);
  EXPECT_EQ(to_text(b, true), "a:i=1 // note\nx{}\n");
}

TEST_F(BlkWriter, StreamFailureGivesFalse)
{
  DataBlock b = layout_example();
  FailingSave out(0);
  EXPECT_FALSE(b.saveToTextStream(out, 16));
  // The text is longer than the 16-byte buffer, so a second write is needed, and that one throws.
  // The first 16 bytes stay in the stream, and the exception comes back as false.
  FailingSave later(1);
  EXPECT_FALSE(b.saveToTextStream(later, 16));
  EXPECT_EQ(later.size(), 16);
}

TEST_F(BlkWriter, SmallBuffersWriteTheSameBytes)
{
  DataBlock b = layout_example();
  // The pretty text has 78 bytes: 16 and 17 break it at different places, 100 holds it whole, and
  // 1 is a tiny size that must work as well.
  for (uint32_t size : {1u, 16u, 17u, 100u})
  {
    DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
    ASSERT_TRUE(b.saveToTextStream(out, size));
    EXPECT_EQ(std::string((const char *)out.data(), size_t(out.size())), to_text(b)) << size;
  }
}

TEST_F(BlkWriter, FileSavesReplaceTheOldFileOnlyWhenComplete)
{
  TempDir dir;
  std::string path = dir.path + "/settings.blk";
  DataBlock b = layout_example();
  ASSERT_TRUE(b.saveToTextFile(path.c_str()));
  EXPECT_EQ(read_file(path), to_text(b));
  ASSERT_TRUE(b.saveToTextFileCompact(path.c_str()));
  EXPECT_EQ(read_file(path), to_text(b, true));
  // Only settings.blk is there after two saves, so neither left a second file behind.
  EXPECT_EQ(dir.entries(), 1);

  // A directory in the way: nothing can replace it, and no temporary file stays.
  std::string blocked = dir.path + "/blocked.blk";
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  EXPECT_FALSE(b.saveToTextFile(blocked.c_str()));
  struct stat st;
  ASSERT_EQ(stat(blocked.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The settings file and the blocking directory, nothing more.
  EXPECT_EQ(dir.entries(), 2);
  EXPECT_FALSE(b.saveToTextFile((dir.path + "/missing/dir/x.blk").c_str()));
  EXPECT_EQ(read_file(path), to_text(b, true));
}

TEST_F(BlkLimitedPrinter, LineBudget)
{
  DataBlock b;
  for (int i = 0; i < 5; i++)
    b.addInt(("p" + std::to_string(i)).c_str(), i);
  // The output counts as whole only when the budget is larger than the number of lines: five
  // params need 6, and with 5 all of them are printed but `...` follows. The `...` line itself is
  // not counted. Both 0 and -1 mean no limit.
  bool whole = true;
  EXPECT_EQ(printed(b, 3, -1, 0, &whole), "p0:i=0\np1:i=1\np2:i=2\n...\n");
  EXPECT_FALSE(whole);
  EXPECT_EQ(printed(b, 5, -1, 0, &whole), "p0:i=0\np1:i=1\np2:i=2\np3:i=3\np4:i=4\n...\n");
  EXPECT_FALSE(whole);
  EXPECT_EQ(printed(b, 6, -1, 0, &whole), "p0:i=0\np1:i=1\np2:i=2\np3:i=3\np4:i=4\n");
  EXPECT_TRUE(whole);
  EXPECT_EQ(printed(b, 0, -1, 0, &whole), printed(b, -1, -1, 0, &whole));
  EXPECT_TRUE(whole);
}

TEST_F(BlkLimitedPrinter, LayoutDepthAndBlankLines)
{
  DataBlock b = layout_example();
  bool whole = false;
  EXPECT_EQ(printed(b, -1, -1, 0, &whole), "a:i=1\nb:t=\"x\"\n\nsub{\n  c:r=1.5\n\n  inner{\n    d:b=yes\n  }\n}\n\nsub2{}\n");
  EXPECT_TRUE(whole);
  // The depth limit folds a block that has content into `{ ... }` with no blank line after it,
  // while the empty sub2 is printed as usual.
  EXPECT_EQ(printed(b, -1, 1, 0, &whole), "a:i=1\nb:t=\"x\"\n\nsub{ ... }\nsub2{}\n");
  EXPECT_EQ(printed(b, -1, 2, 0, &whole), "a:i=1\nb:t=\"x\"\n\nsub{\n  c:r=1.5\n\n  inner{ ... }\n}\n\nsub2{}\n");
  // A negative indent selects the compact layout.
  EXPECT_EQ(printed(b, -1, -1, -1, &whole), "a:i=1\nb:t=\"x\"\nsub{\nc:r=1.5\ninner{d:b=yes;}\n}\nsub2{}\n");
  // The blank line after the params costs a line of budget.
  EXPECT_EQ(printed(b, 3, -1, 0, &whole), "a:i=1\nb:t=\"x\"\n\n...\n");
  EXPECT_FALSE(whole);
  // The six lines are a, b, a blank one, the head of sub, c and another blank one.
  EXPECT_EQ(printed(b, 6, -1, 0, &whole), "a:i=1\nb:t=\"x\"\n\nsub{\n  c:r=1.5\n\n...\n");
  FailingSave out(0);
  EXPECT_FALSE(b.printToTextStreamLimited(out, -1, -1, 0, 16));
}
