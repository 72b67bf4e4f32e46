/*
 * Feeds short texts to the DataBlock parser through parse_text and checks both the tree that comes
 * out and the messages for text it rejects. Values are read back with getters, and some tests
 * write the tree out again with to_text. Inside a ScopedPipe, error reports land in pipe.got;
 * without one they are looked for in log. Parsing into a tree that already has content replaces
 * that content unless the file name is ".patch", which is why several tests can reuse one tree.
 * Parser switches are held by a SwitchScope for as long as the test needs them.
 */
#include "blk_text_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Google Test builds a new fixture for each test, so log and pipe start fresh there, but they keep
// collecting across loops and repeated parses inside one test.
class BlkParser : public testing::Test
{
protected:
  NonFatalBlkErrors nonFatal;
  ErrorLogCapture log;
  CollectPipe pipe;
};

// Builds the full expected report, so tests compare whole strings. For "test.blk", 1, "syntax
// error" and "a 1" it gives the header "BLK error 'test.blk',1: syntax error:", an empty line,
// then "a 1" and a newline.
std::string report(const char *file, int line, const char *msg, const char *line_text)
{
  return std::string("BLK error '") + file + "'," + std::to_string(line) + ": " + msg + ":\n\n" + line_text + "\n";
}
} // namespace

TEST_F(BlkParser, StatementsOfEveryKind)
{
  DataBlock b;
  // Statements end at a semicolon or a newline, and an unquoted value loses its trailing spaces.
  // The array mixes both separators and ends in a semicolon, which must not add a fourth element.
  ASSERT_TRUE(parse_text(b, "a:i=1; b:t=two words  \n"
                            "c:t='it~'s'\n"
                            "'quoted name':b=yes\n"
                            "blk { x:r=0.5\n inner{} }\n"
                            "arr:i[]=[1; 2\n 3;]\n"
                            "\"@null\"{ n:i=1 }\n"));
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_STREQ(b.getStr("b", ""), "two words");
  EXPECT_STREQ(b.getStr("c", ""), "it's");
  EXPECT_TRUE(b.getBool("quoted name", false));
  ASSERT_EQ(b.blockCount(), 2u);
  EXPECT_EQ(b.getBlock(0)->getReal("x", 0), 0.5f);
  EXPECT_EQ(b.getBlock(0)->blockCount(), 1u);
  // A block written as "@null" has no name, which shows as name id -1.
  EXPECT_EQ(b.getBlock(1)->getBlockNameId(), -1);
  int arr = b.getNameId("arr");
  EXPECT_EQ(b.paramCountById(arr), 3);
  // Array elements are stored as separate params sharing one name. The inner findParam finds the
  // first, the outer one searches on from there, so this reads the second element, 2.
  EXPECT_EQ(b.getIntByIndex(uint32_t(b.findParam(arr, b.findParam(arr)))), 2);
}

TEST_F(BlkParser, QuotedValues)
{
  DataBlock b;
  // The tilde is the escape character, and before a letter with no special meaning it just
  // disappears: '~x' gives x. In triple quotes, the line break after the opening and the one
  // before the closing quotes are dropped, and CR LF inside becomes LF. The space after line2
  // stays because the closing quotes are on the same line.
  ASSERT_TRUE(parse_text(b, "t1:t=\"a~tb~nc~rd~~e~\"f\"\n"
                            "t2:t=\"\"\"\nx\n\"\"\"\n"
                            "t3:t='''  \r\nline1\r\nline2 ''' t4:t='~x'\n"
                            "t5:t=\"\"\"keep\"\"\"\n"
                            "t6:t=\"a /* not a comment */ b\"\n"));
  EXPECT_STREQ(b.getStr("t1", ""), "a\tb\nc\rd~e\"f");
  EXPECT_STREQ(b.getStr("t2", ""), "x");
  EXPECT_STREQ(b.getStr("t3", ""), "line1\nline2 ");
  EXPECT_STREQ(b.getStr("t4", ""), "x");
  EXPECT_STREQ(b.getStr("t5", ""), "keep");
  EXPECT_STREQ(b.getStr("t6", ""), "a /* not a comment */ b");
}

TEST_F(BlkParser, UnquotedValuesAndComments)
{
  DataBlock b;
  // Comments nest, so the first closing mark in the third line does not end the outer one and c is
  // still read. A comment inside an unquoted value is cut out and the halves join to "ab". Tilde
  // and ] are plain characters in an unquoted value.
  ASSERT_TRUE(parse_text(b, "// head\n"
                            "a:t=a/*x*/b\n"
                            "b:t=value // tail\n"
                            "/* outer /* nested */ still comment */ c:i=3\n"
                            "d:t=ends /* runs over\n the line */\n"
                            "e:t=x~y]\n"));
  EXPECT_STREQ(b.getStr("a", ""), "ab");
  EXPECT_STREQ(b.getStr("b", ""), "value");
  EXPECT_EQ(b.getInt("c", 0), 3);
  EXPECT_STREQ(b.getStr("d", ""), "ends");
  EXPECT_STREQ(b.getStr("e", ""), "x~y]");
  EXPECT_EQ(b.paramCount(), 5u);
}

TEST_F(BlkParser, SpaceSeparatedArrayElementsAreOneValue)
{
  DataBlock b;
  // Spaces do not separate elements, so everything up to the newline is taken as one integer
  // value, "1 2 3", and rejected.
  EXPECT_FALSE(parse_text(b, "a:i[]=[1 2 3\n]\n"));
  EXPECT_TRUE(log.hasText("DataBlockParser: invalid value '1 2 3' at line 1 of file 'test.blk'")) << log.allText();
}

TEST_F(BlkParser, BadTextsGiveTheirMessageAndLine)
{
  struct Case
  {
    const char *text;
    // Lines count from 1, and CR LF counts once, also inside comments and multi-line strings. The
    // cases reporting an unexpected EOF expect the number of newlines plus 2: "a:i=1\nb{\n" has
    // two, so 4. An unclosed string instead reports the line it starts on.
    int line;
    const char *message;
    // The quoted source line stops before LF but keeps a CR, hence "}\r". Errors found at the end
    // of the text have no line to show and give "unknown".
    const char *lineText;
  } cases[] = {
    {"a:i=1\nb{\n", 4, "unexpected EOF", "unknown"},
    {"a:t=\"abc\nb:i=1\n", 1, "unclosed string", "a:t=\"abc"},
    {"a:i=1\r\n}\r\n", 2, "unexpected '}' in top block", "}\r"},
    {"a:q=1\n", 1, "unknown type", "a:q=1"},
    {"a:i=\nb:i=2\n", 1, "unexpected CR/LF", "a:i="},
    {"a:i 1\n", 1, "expected '='", "a:i 1"},
    {"a:=1\n", 1, "expected type identifier", "a:=1"},
    {"a 1\n", 1, "syntax error", "a 1"},
    {"=1\n", 1, "expected identifier", "=1"},
    {"a:i[]=1\n", 1, "expected '['", "a:i[]=1"},
    {"\"@override:x\":i[]=[1]\n", 1, "wrong identifier", "\"@override:x\":i[]=[1]"},
    {"a:i=1\n/* open\n\n", 5, "unexpected EOF inside comment", "unknown"},
    {"// c\r\n/* two\r\nlines */\r\nx:t='''\r\n1\r\n2'''\r\ny 1\r\n", 7, "syntax error", "y 1\r"},
    {"a:t=x /* open\n", 1, "unclosed string", "a:t=x /* open"},
    {"a:t='x~", 2, "unexpected EOF", "unknown"},
    {"a:t='x", 1, "unclosed string", "a:t='x"},
  };
  for (const Case &c : cases)
  {
    // The pipe is shared by the cases; without this, the check for exactly one report would fail
    // from the second case on.
    pipe.got.clear();
    DataBlock b;
    {
      ScopedPipe scoped(pipe);
      EXPECT_FALSE(parse_text(b, c.text)) << c.text;
    }
    EXPECT_FALSE(b.isValid());
    // Must be an ASSERT, since the next line reads got[0].
    ASSERT_EQ(pipe.got.size(), 1u) << c.text;
    EXPECT_EQ(pipe.got[0], report("test.blk", c.line, c.message, c.lineText)) << c.text;
  }
}

TEST_F(BlkParser, ErrorsAreLoggedOnlyForNonRobustTrees)
{
  DataBlock b;
  // With a null file name the report shows an empty one.
  EXPECT_FALSE(parse_text(b, "}\n", nullptr));
  ASSERT_EQ(log.errorsAndWarnings().size(), 1u);
  EXPECT_EQ(log.errorsAndWarnings()[0].text, report("", 1, "unexpected '}' in top block", "}"));
  log.clear();
  DataBlock r;
  // The flag is added to those already set. The parse still fails, but nothing reaches the log.
  r.setFlags(r.getFlags() | DataBlock::ROBUST_LOAD);
  EXPECT_FALSE(parse_text(r, "}\n"));
  EXPECT_TRUE(log.errorsAndWarnings().empty());
}

TEST_F(BlkParser, NestingIsCapped)
{
  std::string deep;
  // The blocks are never closed, so the text is also cut short; the single report shows that the
  // depth limit stops the parse before the end is reached.
  for (int i = 0; i < 300; i++)
    deep += "b{";
  DataBlock b;
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(parse_text(b, deep));
  }
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_NE(pipe.got[0].find("blocks nested deeper than 256 levels"), std::string::npos);

  std::string fine;
  for (int i = 0; i < 200; i++)
    fine += "b{";
  fine += std::string(200, '}');
  // The same tree is used again after the failed load, so a failure must not spoil later parses.
  EXPECT_TRUE(parse_text(b, fine));

  // The exact bound: 256 levels load, 257 do not.
  for (int levels : {256, 257})
  {
    std::string text;
    for (int i = 0; i < levels; i++)
      text += "b{";
    text += std::string(size_t(levels), '}');
    ScopedPipe scoped(pipe);
    EXPECT_EQ(parse_text(b, text), levels == 256) << levels;
  }
}

TEST_F(BlkParser, BlockOverrides)
{
  const char *base = "x{v:i=0}\nx{v:i=0}\n";
  struct Case
  {
    const char *directive;
    // Expected value of the last param in the first and second x block. Ordinals count from 1 and
    // negative ones from the end: no ordinal means the first block, [2] and [-1] both the second
    // here, and [0] matches none.
    int first, last;
  } cases[] = {{"\"@override:x\"{v:i=2}", 2, 0}, {"\"@override:x[-1]\"{v:i=2}", 0, 2},
    {"\"@override:x[2]\"{v:i=2}", 0, 2}, {"\"@override:x[0]\"{v:i=2}", 0, 0}};
  for (const Case &c : cases)
  {
    DataBlock b;
    ASSERT_TRUE(parse_text(b, std::string(base) + c.directive + "\n")) << c.directive;
    ASSERT_EQ(b.blockCount(), 2u);
    // The body adds to the block it names.
    for (uint32_t i = 0; i < 2; i++)
    {
      const DataBlock *x = b.getBlock(i);
      // The overridden block holds v twice, 0 and then 2, so the last param is read rather than
      // looking v up by name.
      EXPECT_EQ(x->getIntByIndex(x->paramCount() - 1), i ? c.last : c.first) << c.directive;
    }
  }
  // Comes from the [0] case: a missing target is logged, yet the parse succeeds.
  EXPECT_TRUE(log.hasText("cannot find block <x> (ordinal 0) for override in file test.blk")) << log.allText();
}

TEST_F(BlkParser, BlockDirectivesThatRemoveOrClone)
{
  DataBlock b;
  // Directives act in text order. Deleting the second x leaves y last, so z is cloned from y with
  // v 2, gains w, and is then itself the last block that receives u. Without the delete, z would
  // copy v 3.
  ASSERT_TRUE(parse_text(b, "x{v:i=1}\ny{v:i=2}\nx{v:i=3}\n"
                            "\"@delete:x[2]\"{}\n"
                            "\"@clone-last:z\"{w:i=9}\n"
                            "\"@override-last\"{u:i=5}\n"));
  ASSERT_EQ(b.blockCount(), 3u);
  EXPECT_STREQ(b.getBlock(1)->getBlockName(), "y");
  const DataBlock *z = b.getBlock(2);
  EXPECT_STREQ(z->getBlockName(), "z");
  EXPECT_EQ(z->getInt("v", 0), 2);
  EXPECT_EQ(z->getInt("w", 0), 9);
  EXPECT_EQ(z->getInt("u", 0), 5);

  // Both x blocks go, then y. The body of a delete directive is read but not kept, so no param
  // appears.
  ASSERT_TRUE(parse_text(b, "x{}\nx{}\ny{}\n\"@delete-all:x\"{ ignored:i=1 }\n\"@delete-last\"{}\n"));
  EXPECT_EQ(b.blockCount(), 0u);
  EXPECT_EQ(b.paramCount(), 0u);

  // Deleting from an empty tree is logged without failing, and an unknown directive is dropped
  // together with its body.
  ASSERT_TRUE(parse_text(b, "\"@delete-last\"{}\n\"@something\"{a:i=1}\n"));
  EXPECT_EQ(b.blockCount(), 0u);
  EXPECT_EQ(b.paramCount(), 0u);
  EXPECT_TRUE(log.hasText("cannot find block for @delete-last in file test.blk")) << log.allText();
}

TEST_F(BlkParser, ParamDirectives)
{
  DataBlock b;
  // Unlike a block override, a param override replaces the value in place: the last v becomes 20,
  // the first 10. The real override does not match the integer v, so it is logged and 10 stays.
  ASSERT_TRUE(parse_text(b, "v:i=1\nw:i=5\nv:i=2\n"
                            "\"@override:v[-1]\":i=20\n"
                            "\"@override:v\":i=10\n"
                            "\"@delete:w\":i=0\n"
                            "\"@override:v\":r=1.5\n"
                            "\"@override:nope\":i=1\n"
                            "\"@other\":i=1\n"));
  ASSERT_EQ(b.paramCount(), 2u);
  EXPECT_EQ(b.getIntByIndex(0), 10);
  EXPECT_EQ(b.getIntByIndex(1), 20);
  // The message puts the directive's type first and the stored one second.
  EXPECT_TRUE(log.hasText("different types (3 != 2) of param <v> (ordinal 1) for override in file test.blk")) << log.allText();
  EXPECT_TRUE(log.hasText("cannot find param <nope> (ordinal 1) for override in file test.blk")) << log.allText();

  SwitchScope change(allowVarTypeChange, true);
  ASSERT_TRUE(parse_text(b, "v:i=1\nw:i=5\nv:i=2\n\"@override:v\":r=1.5\n"));
  // With type changes allowed, three params become two and the real one sits at index 1: the
  // single new v replaces both old ones and follows w.
  ASSERT_EQ(b.paramCount(), 2u);
  EXPECT_EQ(b.getParamType(1), DataBlock::TYPE_REAL);
  EXPECT_EQ(b.getReal("v", 0), 1.5f);
}

TEST_F(BlkParser, PatchTextAppliesOnTopOfTheBlock)
{
  DataBlock b;
  ASSERT_TRUE(parse_text(b, "graphics{quality:i=1}\nsound:b=yes\n", "settings.blk"));
  // The file name ".patch" keeps the existing tree, and the inner override reaches the quality
  // param already in graphics.
  ASSERT_TRUE(parse_text(b, "\"@override:graphics\"{\"@override:quality\":i=3}\nextra:i=7\n", ".patch"));
  EXPECT_EQ(b.getBlockByName("graphics")->getInt("quality", 0), 3);
  EXPECT_TRUE(b.getBool("sound", false));
  EXPECT_EQ(b.getInt("extra", 0), 7);
  ASSERT_TRUE(parse_text(b, "", ".patch"));
  EXPECT_EQ(b.getInt("extra", 0), 7);
  // Any leftover from before would raise the count, as sound and extra were both present.
  ASSERT_TRUE(parse_text(b, "only:i=1\n", "other.blk"));
  EXPECT_EQ(b.paramCount(), 1u);
}

TEST_F(BlkParser, SwitchesChangeWhatDirectivesAndIncludesBecome)
{
  {
    // Directives are stored as ordinary blocks and params under their full "@" names.
    SwitchScope s(DataBlock::parseOverridesNotApply, true);
    DataBlock b;
    ASSERT_TRUE(parse_text(b, "x{}\n\"@override:x\"{v:i=1}\n\"@delete:v\":i=1\n"));
    EXPECT_EQ(b.blockCount(), 2u);
    EXPECT_STREQ(b.getBlock(1)->getBlockName(), "@override:x");
    EXPECT_EQ(b.getInt("@delete:v", 0), 1);
  }
  {
    // Directives are dropped, the include param among them, and x stays empty.
    SwitchScope s(DataBlock::parseOverridesIgnored, true);
    DataBlock b;
    ASSERT_TRUE(parse_text(b, "x{}\n\"@override:x\"{v:i=1}\n\"@include\":t=\"k\"\n"));
    EXPECT_EQ(b.blockCount(), 1u);
    EXPECT_EQ(b.getBlock(0)->paramCount(), 0u);
    EXPECT_EQ(b.paramCount(), 0u);
  }
  {
    SwitchScope s(DataBlock::parseIncludesAsParams, true);
    DataBlock b;
    // The keyword is matched in either case and the name may be unquoted; writing gives lower case
    // and quotes.
    ASSERT_TRUE(parse_text(b, "include \"missing.blk\"\nINCLUDE other.blk\n"));
    ASSERT_EQ(b.paramCount(), 2u);
    EXPECT_STREQ(b.getStrByIndex(0), "missing.blk");
    EXPECT_STREQ(b.getStrByIndex(1), "other.blk");
    EXPECT_EQ(to_text(b), "include \"missing.blk\"\r\ninclude \"other.blk\"\r\n");
  }
  {
    DataBlock b;
    // Parsed before the switch is on, to show that an untyped param is an error by default.
    EXPECT_FALSE(parse_text(b, "name=value\n"));
    SwitchScope s(DataBlock::acceptUntypedParams, true);
    // Untyped values are strings, even 1. So the override of v fits, while that of the integer n
    // is a type mismatch and leaves 1.
    ASSERT_TRUE(parse_text(b, "name=some value\nv=1\n\"@override:v\"=2\nn:i=1\n\"@override:n\"=3\n"));
    EXPECT_STREQ(b.getStr("name", ""), "some value");
    EXPECT_STREQ(b.getStr("v", ""), "2");
    EXPECT_EQ(b.getInt("n", 0), 1);
    EXPECT_TRUE(log.hasText("different types (1 != 2) of param <n> (ordinal 1) for override in file test.blk"))
      << log.allText();
  }
}

// The parser remembers the ids of names it has met; whatever the order and
// however many there are, each param and block must carry its own name, also
// after a directive read into a scratch tree with names of its own.
TEST_F(BlkParser, RepeatedNamesKeepTheirOwnIds)
{
  SwitchScope s(DataBlock::parseOverridesIgnored, true);
  std::string text;
  std::vector<std::string> expected;
  // A fixed start makes the name sequence the same on each run. Unsigned overflow wraps, so the
  // first step gives 3429651764, whose upper half 52332 modulo 300 makes "n132".
  uint32_t pick = 7;
  for (int i = 0; i < 3000; i++)
  {
    pick = pick * 1103515245u + 12345u;
    // Short names that share prefixes ("n1", "n12") and lengths.
    std::string name = "n" + std::to_string((pick >> 16) % 300);
    if (i % 50 == 0)
      text += "\"@override:" + name + "\"{ scratch" + std::to_string(i) + ":i=1 }\n";
    if (i % 10 == 0)
      text += name + "{}\n";
    text += name + ":i=" + std::to_string(i) + "\n";
    expected.push_back(name);
  }
  DataBlock b;
  ASSERT_TRUE(parse_text(b, text));
  ASSERT_EQ(b.paramCount(), expected.size());
  for (uint32_t i = 0; i < b.paramCount(); i++)
  {
    ASSERT_STREQ(b.getName(b.getParamNameId(i)), expected[i].c_str()) << i;
    ASSERT_EQ(b.getIntByIndex(i), int(i));
  }
  // One block is written per ten steps, 3000 / 10, so block i carries the name drawn at step i *
  // 10.
  ASSERT_EQ(b.blockCount(), 300u);
  for (uint32_t i = 0; i < b.blockCount(); i++)
    ASSERT_STREQ(b.getBlock(i)->getBlockName(), expected[i * 10].c_str()) << i;
  // Names found only in ignored directive bodies must not enter the tree's own names.
  EXPECT_LT(b.getNameId("scratch0"), 0);
}

TEST_F(BlkParser, CommentModeKeepsCommentsAndWritesThemBack)
{
  SwitchScope s(DataBlock::parseCommentsAsParams, true);
  const char *text = "// lead\r\n"
                     "a:i=1 // after a\r\n"
                     "/* before b */\r\n"
                     "b:t=x /* after b */\r\n"
                     "blk{\r\n"
                     "  c:i=2\r\n"
                     "}\r\n";
  DataBlock b;
  ASSERT_TRUE(parse_text(b, text));
  ASSERT_EQ(b.paramCount(), 6u);
  // One byte per param: zero marks an ordinary param, others must equal the third character of a
  // comment's name. 0x01 and 0x02 are line and block comments standing alone, 0x11 and 0x12 those
  // behind a param. Index it by number; the zeros would end it as a C string.
  const char *kinds = "\x01\x00\x11\x02\x00\x12";
  for (uint32_t i = 0; i < 6; i++)
  {
    const char *name = b.getName(b.getParamNameId(i));
    if (kinds[i])
    {
      ASSERT_EQ(strlen(name), 3u);
      EXPECT_EQ(name[1], '\x0C');
      EXPECT_EQ(name[2], kinds[i]) << i;
    }
  }
  EXPECT_STREQ(b.getStrByIndex(0), " lead");
  EXPECT_STREQ(b.getStrByIndex(2), " after a");
  EXPECT_STREQ(b.getStrByIndex(3), " before b ");
  EXPECT_STREQ(b.getStr("b", ""), "x");
  EXPECT_STREQ(b.getStrByIndex(5), " after b ");
  // Not compared with the input, because the writer adds quotes around x and an empty line before
  // the block.
  EXPECT_EQ(to_text(b), "// lead\r\n"
                        "a:i=1 // after a\r\n"
                        "/* before b */\r\n"
                        "b:t=\"x\" /* after b */\r\n"
                        "\r\n"
                        "blk{\r\n"
                        "  c:i=2\r\n"
                        "}\r\n");
  DataBlock again;
  ASSERT_TRUE(parse_text(again, to_text(b)));
  EXPECT_TRUE(again.isEqual(b));
}

TEST_F(BlkParser, CommentsAfterBlocksBecomeCommentBlocks)
{
  SwitchScope s(DataBlock::parseCommentsAsParams, true);
  DataBlock b;
  // These comments become blocks that hold the text as their first param, giving x, comment,
  // comment, y. The one inside y is a child block too, although y has no other content.
  ASSERT_TRUE(parse_text(b, "x{} // after x\n// before y\ny{\n// last in y\n}\n"));
  ASSERT_EQ(b.blockCount(), 4u);
  EXPECT_EQ(b.getBlock(1)->getBlockName()[2], '\x11');
  EXPECT_STREQ(b.getBlock(1)->getStrByIndex(0), " after x");
  EXPECT_EQ(b.getBlock(2)->getBlockName()[2], '\x01');
  const DataBlock *y = b.getBlock(3);
  ASSERT_EQ(y->blockCount(), 1u);
  EXPECT_STREQ(y->getBlock(0)->getStrByIndex(0), " last in y");
}

TEST_F(BlkParser, ZeroBytesAndByteOrderMark)
{
  // The literal is split because the a after \xBF is a hex digit and would be taken into the
  // escape.
  std::string text = "\xEF\xBB\xBF" "a:i=1\n";
  DataBlock b;
  ASSERT_TRUE(parse_text(b, text));
  EXPECT_EQ(b.getInt("a", 0), 1);
  // The zero byte is appended as a char, since a string built from one literal would stop there.
  // The parser treats it as the end of the text: b is not read, and the parse still succeeds.
  std::string cut = std::string("a:i=1\n") + '\0' + "b:i=2\n";
  ASSERT_TRUE(parse_text(b, cut));
  EXPECT_EQ(b.paramCount(), 1u);
}
