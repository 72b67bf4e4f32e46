// The typed members with their mismatch warnings, sub-block identity, the
// copies between blocks of one tree, and the value protocol.
#include "dataBlockTestSupport.h"

namespace
{
using Line = ErrorLogCapture::Line;

// The capture is a member, so a test starts with a fresh one and keeps it for all its scripts.
// Nothing in the tests empties it, so messages pile up from one check to the next.
class DataBlockMembers : public DataBlockTest
{
protected:
  ErrorLogCapture log;
  // Joins the warning and error lines in log order, each ended with "|", and skips other levels.
  // It does not reset the log, so a later check must expect the earlier lines too or search with
  // find.
  std::string warnings()
  {
    std::string out;
    for (const Line &l : log.messages())
      if (l.level == LOGLEVEL_WARN || l.level == LOGLEVEL_ERR)
        out += l.text + "|";
    return out;
  }
};

TEST_F(DataBlockMembers, TypedGettersWarnOnMismatch)
{
  // A stored int asked for as a string yields the caller's default and one warning.
  EXPECT_EQ(run("let b = DataBlock()\nb.setInt(\"n\", 1)\nreturn b.getStr(\"n\", \"def\")"), "def");
  EXPECT_EQ(warnings(), "DataBlock.getStr('n'): type mismatch (stored: int, requested: string)|");
  // A missing name also yields the default but logs nothing, which is why the expected text below
  // is the same single line as before.
  EXPECT_EQ(run("return DataBlock().getStr(\"missing\", \"d\")"), "d");
  EXPECT_EQ(warnings(), "DataBlock.getStr('n'): type mismatch (stored: int, requested: string)|");
  // Without a default, getInt of a missing name is 0. The integer widths read each other in full:
  // 5000000000 stored as int64 comes back from getInt unclipped, not as the default 1. A string
  // under the name does not convert, so getInt falls back to 9.
  expectResults({
    {"return DataBlock().getInt(\"m\")", "0"},
    {"return DataBlock().getInt(\"m\", 7)", "7"},
    {"let b = DataBlock()\nb.setInt(\"n\", 42)\nreturn b.getInt64(\"n\")", "42"},
    {"let b = DataBlock()\nb.setInt64(\"n\", 5000000000)\nreturn b.getInt(\"n\", 1)", "5000000000"},
    {"let b = DataBlock()\nb.setStr(\"s\", \"x\")\nreturn b.getInt(\"s\", 9)", "9"},
    {"let b = DataBlock()\nb.setPoint2(\"p\", Point2(1, 2))\nreturn b.getPoint2(\"p\", Point2()).y == 2", "true"},
    {"let b = DataBlock()\nb.setE3dcolor(\"c\", E3DCOLOR(1, 2, 3, 4))\nreturn typeof b.getE3dcolor(\"c\", E3DCOLOR())",
     "E3DCOLOR"},
  });
  // Searched with find because the log still holds the getStr line from the start of the test.
  EXPECT_NE(warnings().find("DataBlock.getInt('s'): type mismatch (stored: string, requested: int)"),
            std::string::npos);
  // Unlike getInt, getStr has no implied default, so leaving the argument out is a script error.
  EXPECT_NE(run("return DataBlock().getStr(\"x\")").find("error"), std::string::npos) << "default required";
}

TEST_F(DataBlockMembers, TypedSettersReplaceAnotherType)
{
  // Replacing with another type moves the parameter to the end. "n" starts at index 0 and "o" at
  // 1; after setStr the count is still 2, but findParam gives 1 for "n". Code that keeps indexes
  // across such a set would read the wrong parameter.
  EXPECT_EQ(run("let b = DataBlock()\nb.setInt(\"n\", 1)\nb.setInt(\"o\", 2)\nb.setStr(\"n\", \"v\")\n"
                "return $\"{b.paramCount()} {b.findParam(\"n\")} {b.n}\""),
            "2 1 v");
  EXPECT_EQ(warnings(), "DataBlock.setStr('n'): type mismatch (existing: int, new: string), replacing|");
  // setInt picks the width from the value: 3000000000 is above 2147483647 and is stored as i64,
  // while 1 is stored as i. Going from one width to the other counts as a change of type, so the
  // second call warns although both used setInt.
  EXPECT_EQ(run("let b = DataBlock()\nb.setInt(\"n\", 3000000000)\nlet t1 = b.getParamTypeAnnotation(0)\n"
                "b.setInt(\"n\", 1)\nreturn $\"{t1} {b.getParamTypeAnnotation(0)} {b.n}\""),
            "i64 i 1");
  EXPECT_NE(warnings().find("DataBlock.setInt('n'): type mismatch (existing: int64, new: int), replacing"),
            std::string::npos);
}

TEST_F(DataBlockMembers, AddRemoveAndIndexes)
{
  // The add calls append duplicates, and one removeParam drops every parameter of that name, so
  // the second call returns false. addNewBlock appends a block each time, whereas addBlock returns
  // an existing one, hence 2 blocks after three calls. Indexes out of range, negative ones
  // included, give null or false, and setParamFrom with such an index changes nothing.
  expectResults({
    {"let b = DataBlock()\nb.addInt(\"a\", 1)\nb.addInt(\"a\", 2)\nlet n = b.paramCount()\n"
     "return $\"{n} {b.removeParam(\"a\")} {b.removeParam(\"a\")} {b.paramCount()}\"",
     "2 true false 0"},
    {"let b = DataBlock()\nb.addInt(\"big\", 5000000000)\nreturn b.getParamTypeAnnotation(0)", "i64"},
    {"let b = DataBlock()\nreturn $\"{b.getBlock(0)} {b.getParamName(0)} {b.removeParamById(3)} {b.removeBlockById(-1)}\"",
     "null null false false"},
    {"let b = DataBlock()\nb.addNewBlock(\"x\")\nb.addNewBlock(\"x\")\nb.addBlock(\"x\")\nreturn b.blockCount()", "2"},
    {"let b = DataBlock()\nb.addBlock(\"x\")\nreturn b.getBlock(0) == b.getBlock(0)", "true"},
    {"let b = DataBlock()\nreturn b.getBlockByName(\"x\")", "null"},
    {"let b = DataBlock()\nb.addBlock(\"x\").changeBlockName(\"y\")\nreturn b.getBlock(0).getBlockName()", "y"},
    {"let a = DataBlock()\na.setInt(\"n\", 4)\nlet b = DataBlock()\nb.setParamFrom(\"m\", a, 0)\n"
     "b.setParamFrom(\"z\", a, 9)\nreturn $\"{b.m} {b.paramCount()}\"",
     "4 1"},
    {"let b = DataBlock()\nb.setInt(\"x\", 1)\nb.clearData()\nreturn b.isEmpty()", "true"},
  });
  // The two methods check `this` in different ways, so their error texts differ; both must refuse
  // a foreign instance.
  EXPECT_EQ(run("class A {}\nlet b = DataBlock()\nreturn b.getBlock.call(A(), 0)"),
            "error: wrong type (DataBlock expected, got instance)");
  EXPECT_EQ(run("class A {}\nreturn DataBlock().getStr.call(A(), \"x\", \"\")"),
            "error: Wrong argument type, expected 'DataBlock', got 'instance'");
  EXPECT_EQ(run("return DataBlock().setInt(\"x\", \"s\")"), "error: Wrong argument type, expected 'integer', got 'string'");
}

// Copies whose source lies in the destination's own tree terminate and
// leave consistent trees.
TEST_F(DataBlockMembers, CopiesWithinOneTree)
{
  // setParamsFrom replaces the parameters and keeps the blocks, while setFrom replaces both. In
  // the third case the source is a child that the copy itself removes, yet "deep" must survive. In
  // the fourth, the child receives its parent as it was before the copy, so the inner "s" is empty
  // and the nesting stops there. The last case appends a second "x", and reading b.x finds the
  // first.
  expectResults({
    {"let b = DataBlock()\nb.setInt(\"a\", 1)\nb.setStr(\"s\", \"t\")\nb.setParamsFrom(b)\n"
     "return $\"{b.paramCount()} {b.a} {b.s}\"",
     "2 1 t"},
    {"let b = DataBlock()\nb.setInt(\"a\", 1)\nlet s = b.addBlock(\"s\")\ns.setInt(\"c\", 2)\nb.setParamsFrom(s)\n"
     "return $\"{b.paramCount()} {b.c} {b.blockCount()}\"",
     "1 2 1"},
    {"let b = DataBlock()\nb.setInt(\"a\", 1)\nlet s = b.addBlock(\"s\")\ns.addBlock(\"deep\").setInt(\"d\", 3)\n"
     "b.setFrom(s)\nreturn $\"{b.paramCount()} {b.blockCount()} {b.deep.d}\"",
     "0 1 3"},
    {"let b = DataBlock()\nb.setInt(\"a\", 1)\nlet s = b.addBlock(\"s\")\ns.setFrom(b)\n"
     "return $\"{s.a} {s.s.blockCount()} {b.blockCount()}\"",
     "1 0 1"},
    {"let b = DataBlock()\nb.setInt(\"a\", 1)\nb.x <- b\nb.x <- b\nreturn $\"{b.blockCount()} {b.x.a}\"", "2 1"},
  });
}

TEST_F(DataBlockMembers, ProtocolReadsAndForeach)
{
  // When a parameter and a block share a name, b.n gives the block but b % "n" gives only the
  // parameter values, and foreach throws because the key would not be unique. foreach visits
  // blocks first and then parameters, each in order of insertion, whatever the order in which the
  // two kinds were mixed. len counts both kinds.
  expectResults({
    {"let b = DataBlock()\nb.setInt(\"n\", 1)\nb.addBlock(\"n\").setInt(\"x\", 2)\n"
     "try { foreach (k, v in b) {} } catch (e) { return e }",
     "Can't use foreach with datablock, it contains non-unique name 'n'"},
    {"let b = DataBlock()\nb.setInt(\"n\", 1)\nb.addBlock(\"n\").setInt(\"x\", 2)\nreturn b.n.x", "2"},
    {"let b = DataBlock()\nb.setInt(\"n\", 1)\nb.addBlock(\"n\")\nlet a = b % \"n\"\nreturn $\"{a.len()} {a[0]}\"", "1 1"},
    {"let b = DataBlock()\nb.addBlock(\"q\")\nb.addNewBlock(\"q\")\nreturn (b % \"q\").len()", "2"},
    {"return (DataBlock() % \"none\").len()", "0"},
    {"let b = DataBlock()\nb.p1 <- 1\nb.addBlock(\"s1\")\nb.p2 <- \"two\"\nb.addBlock(\"s2\")\nlet out = []\n"
     "foreach (k, v in b) out.append($\"{k}:{typeof v}\")\nreturn \" \".join(out)",
     "s1:DataBlock s2:DataBlock p1:integer p2:string"},
    {"let out = []\nforeach (k, v in DataBlock()) out.append(k)\nreturn out.len()", "0"},
    {"let b = DataBlock()\nb.p1 <- 1\nb.addBlock(\"s1\")\nb.p2 <- 2\nb.addBlock(\"s2\")\nreturn b.len()", "4"},
    {"try { return DataBlock().nothing } catch (e) { return \"missing\" }", "missing"},
    {"return DataBlock().getParamValue(5)", "null"},
  });
}

TEST_F(DataBlockMembers, ProtocolAssignments)
{
  // The assigned value chooses the stored type, with i64 used for an integer too wide for i. "<-"
  // appends while "=" replaces the first match, for parameters and blocks alike; assigning null
  // removes all parameters of the name. A Color4 is stored in bytes: 0.5 * 255 = 127.5 rounds to
  // 128, so it reads back as 128 * (1.0 / 255), not 0.5.
  expectResults({
    {"let b = DataBlock()\nb.i <- 5\nb.l <- 5000000000\nb.r <- 0.5\nb.t <- true\n"
     "return \" \".join([0, 1, 2, 3].map(@(i) b.getParamTypeAnnotation(i)))",
     "i i64 r b"},
    {"let b = DataBlock()\nb.i <- 5\nb.i <- 6\nb.i = null\nreturn b.paramCount()", "0"},
    {"let b = DataBlock()\nb.c <- Color4(1, 0.5, 0, 1)\nlet c = b.getE3dcolor(\"c\", E3DCOLOR())\n"
     "return $\"{c.a} {c.r} {c.g} {c.b} {b.getParamTypeAnnotation(0)}\"",
     "255 255 128 0 c"},
    {"let b = DataBlock()\nb.c <- Color4(1, 0.5, 0, 1)\nreturn b.c.g == 128 * (1.0 / 255)", "true"},
    {"let b = DataBlock()\nb.m <- TMatrix()\nreturn b.getParamTypeAnnotation(0)", "m"},
    {"let b = DataBlock()\nb.v <- IPoint2(1, 2)\nb.v = IPoint2(3, 4)\nlet n1 = b.paramCount()\n"
     "b.v <- IPoint2(5, 6)\nreturn $\"{n1} {b.paramCount()} {b.v.x}\"",
     "1 2 3"},
    {"let src = DataBlock()\nsrc.k <- 1\nlet b = DataBlock()\nb.x = src\nb.x = src\nlet n1 = b.blockCount()\n"
     "b.y <- src\nb.y <- src\nreturn $\"{n1} {b.blockCount()} {b.x.k}\"",
     "1 3 1"},
  });
  // None of the assignments above may warn; the log has been collecting since the test began.
  EXPECT_EQ(warnings(), "");
  // Values with no matching parameter type are skipped with a warning and the script goes on, so
  // nothing is stored and no error is raised.
  EXPECT_EQ(run("let b = DataBlock()\nb.e <- E3DCOLOR(1, 2, 3, 4)\nb.q <- IPoint4(1, 2, 3, 4)\nb.a <- [1]\n"
                "return b.paramCount()"),
            "0");
  EXPECT_EQ(warnings(), "Invalid instance type passed as value of 'e'|Invalid instance type passed as value of 'q'|"
                        "Invalid type 8000040 passed as value of 'a'|");
}

TEST_F(DataBlockMembers, EqualityAndColourConversions)
{
  // Equality depends on parameter order: x, y against y, x is not equal. An argument that is not a
  // DataBlock gives false rather than an error.
  expectResults({
    {"let a = DataBlock()\na.x <- 1\na.y <- 2\nlet b = DataBlock()\nb.y <- 2\nb.x <- 1\nreturn a.isEqual(b)", "false"},
    {"return DataBlock().isEqual(5)", "false"},
    {"let a = DataBlock()\na.loadFromText(\"x:i=1\\ns{t:m=[[1,0,0] [0,1,0] [0,0,1] [1,2,3]]\\n}\")\n"
     "return a.isEqual(DataBlock(a)) && a.isEqual(clone a)",
     "true"},
  });
  // The multiplication puts the same byte in all four channels, for example 0x80 becomes
  // 0x80808080, so each byte value is checked for an exact round trip in each channel.
  for (unsigned byte = 0; byte < 256; ++byte)
  {
    Color4 c = bindnuvel::blk::e3dcolor_to_color4(E3DCOLOR(uint32_t(byte) * 0x01010101u));
    EXPECT_EQ(bindnuvel::blk::color4_to_e3dcolor(c).u, uint32_t(byte) * 0x01010101u) << byte;
  }
  // Channels outside 0 to 1 are clamped before scaling: -3 becomes 0 and 7 becomes 255.
  EXPECT_EQ(bindnuvel::blk::color4_to_e3dcolor(Color4{-3.f, 7.f, 0.f, 1.f}).u, 0xFF00FF00u);
}
} // namespace
