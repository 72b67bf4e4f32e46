// Construction, cloning, loading from files and text with the collected
// errors, formatting, the file-operation switch and the lifetime of
// borrowed sub-blocks.
#include "dataBlockTestSupport.h"

#include <osApiWrappers/tarsRootedFiles.h>
#include <testing/testDir.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
// Runs short scripts against the bound DataBlock class and compares what they return as text; an
// uncaught script error comes back as text starting with "error: ". expectResults takes pairs of
// script and expected text, while run serves checks that need only a part of it. The file tests
// work in temporary folders, and those that save set the write roots first and clear them at the
// end, so the setting does not reach the next test. The last tests use handles to sub-blocks after
// their tree has changed, and the shared empty block.
TEST_F(DataBlockTest, ConstructionAndCopies)
{
  // The copy case changes the nested text in c and the int in d, then finds "v" and 1 still in a:
  // both the constructor and clone copy the whole tree.
  expectResults({
    {"let b = DataBlock()\nreturn $\"{b.paramCount()} {b.blockCount()} {b.getBlockName()}\"", "0 0 null"},
    {"class A {}\ntry { DataBlock(A()) } catch (e) { return e }", "Copy constructor requires DataBlock as argument"},
    {"try { DataBlock(Point2()) } catch (e) { return e }", "Copy constructor requires DataBlock as argument"},
    {"let a = DataBlock()\na.setInt(\"x\", 1)\na.addBlock(\"s\").setStr(\"t\", \"v\")\n"
     "let c = DataBlock(a)\nlet d = clone a\nlet same = c.isEqual(a) && d.isEqual(a)\n"
     "c.getBlock(0).setStr(\"t\", \"w\")\nd.setInt(\"x\", 2)\n"
     "return $\"{same} {a.getBlock(0).getStr(\"t\", \"\")} {a.getInt(\"x\")} {c.isEqual(a)} {d.isEqual(a)}\"",
     "true v 1 false false"},
    {"return DataBlock().__getVersion()", "2"},
  });
  EXPECT_NE(run("return DataBlock(5)").find("error"), std::string::npos);
}

TEST_F(DataBlockTest, LoadFromTextAndItsBounds)
{
  // The second argument limits how much text is parsed: 5 covers just "a:i=1", and 3 just "x{}". A
  // limit of -1 loads nothing, and one past the end is cut to the length of the text.
  expectResults({
    {"let b = DataBlock()\nreturn b.loadFromText(\"\") && b.isEmpty()", "true"},
    {"let b = DataBlock()\nb.loadFromText(\"a:i=1 b:i=2\", 5)\nreturn $\"{b.a} {b.paramCount()}\"", "1 1"},
    {"let b = DataBlock()\nb.loadFromText(\"x{}y{}\", 3)\nreturn $\"{b.blockCount()} {b.getBlock(0).getBlockName()}\"", "1 x"},
    {"let b = DataBlock()\nb.loadFromText(\"a:i=1\", -1)\nreturn b.paramCount()", "0"},
    {"let b = DataBlock()\nb.loadFromText(\"a:i=1\", 1000000)\nreturn b.getInt(\"a\")", "1"},
    {"let b = DataBlock()\nb.loadFromText(\"x{y:i=2}\")\nreturn b.x.y", "2"},
  });
  std::string err = run("DataBlock().loadFromText(\"a{\")");
  // A search from the end that may only match at 0 is a test for the prefix; what follows it is
  // left open.
  EXPECT_EQ(err.rfind("error: Failed to load BLK\n", 0), 0u) << err;
}

TEST_F(DataBlockTest, FilesLoadTryLoadAndSave)
{
  TempDir dir;
  std::string good = dir.path + "/good.blk", broken = dir.path + "/broken", missing = dir.path + "/none";
  std::ofstream(good) << "n:i=3\n";
  std::ofstream(broken) << "n:i=\n{{\n";
  // The file is p.blk but the script asks for p, which shows that the extension is added when the
  // bare name is not found.
  std::string only_blk = dir.path + "/p";
  std::ofstream(only_blk + ".blk") << "q:t=\"x\"\n";
  // The param "keep" is there to show that a tryLoad of a missing file leaves the block's content
  // alone, hence "false 1".
  std::string ts = "let b = DataBlock()\nb.setInt(\"keep\", 1)\n";
  // The c_str pointers belong to temporaries that live until this whole call ends, so the scripts
  // must be built inside it.
  expectResults({
    {(ts + "let r = b.tryLoad(\"" + missing + "\")\nreturn $\"{r} {b.getInt(\"keep\")}\"").c_str(), "false 1"},
    {(ts + "let r = b.tryLoad(\"" + only_blk + "\")\nreturn $\"{r} {b.q}\"").c_str(), "true x"},
    {(ts + "return b.tryLoad(\"" + broken + "\", true)").c_str(), "false"},
    {(ts + "b.load(\"" + good + "\")\nreturn b.n").c_str(), "3"},
  });
  std::string err = run("DataBlock().load(\"" + missing + "\")");
  EXPECT_EQ(err.rfind("error: Failed to load '" + missing + "'", 0), 0u) << err;
  err = run("DataBlock().load(\"" + broken + "\")");
  // The pattern is the quote closing the file name, a colon, a line break and a bracket, so the
  // first collected error starts 3 characters further on.
  size_t lines = err.find("':\n[");
  ASSERT_NE(lines, std::string::npos) << err;
  EXPECT_TRUE(err.compare(lines + 3, 4, "[E] ") == 0 || err.compare(lines + 3, 4, "[F] ") == 0) << err;
  // Without the second argument a broken file raises an error even from tryLoad; with true, as
  // above, it answers false.
  err = run("DataBlock().tryLoad(\"" + broken + "\")");
  EXPECT_NE(err.find("Failed to load '"), std::string::npos) << err;

  // Saves go below the write roots only (the folder is the one root here,
  // as the launcher gives its game folders).
  set_script_write_roots({dir.path});
  std::string saved = dir.path + "/saved.blk";
  EXPECT_EQ(run("let b = DataBlock()\nb.setStr(\"s\", \"v\")\nreturn b.saveToTextFile(\"" + saved + "\")"), "true");
  EXPECT_EQ(run("let b = DataBlock()\nb.load(\"" + saved + "\")\nreturn b.s"), "v");
  // A folder that does not exist makes the save answer false and raises no error.
  EXPECT_EQ(run("return DataBlock().saveToTextFile(\"" + dir.path + "/no/such/dir/x.blk\")"), "false");
  set_script_write_roots({});
}

TEST_F(DataBlockTest, SavesStayBelowTheWriteRootsAndNeverWriteThroughALink)
{
  TempDir dir, outside;
  set_script_write_roots({dir.path});
  const std::string victim = outside.file("victim.blk");
  // A path through this link reads as being below the write root but leads outside it, so
  // comparing the text of paths would not be enough.
  ASSERT_EQ(symlink(outside.path.c_str(), dir.file("folder").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), dir.file("linked.blk").c_str()), 0);
  const std::string block = "let b = DataBlock()\nb.setStr(\"s\", \"new\")\n";
  // The refused names are a plain outside path, one climbing out with "..", one through the linked
  // folder, and the root folder itself.
  const struct
  {
    std::string name, saved;
  } cases[] = {
    {victim, "false"},
    {dir.path + "/../" + outside.path.substr(outside.path.rfind('/') + 1) + "/victim.blk", "false"},
    {dir.file("folder/victim.blk"), "false"},
    {dir.path, "false"},
    // The link at the name itself is replaced, its target kept.
    {dir.file("linked.blk"), "true"},
  };
  for (const auto &c : cases)
  {
    for (const char *member : {"saveToTextFile", "saveToTextFileCompact"})
    {
      // Written anew for each run, so the check below speaks for that one save. It holds for the
      // accepted case as well.
      write_file(victim, "s:t=\"old\"\n");
      EXPECT_EQ(run(block + "return b." + member + "(\"" + c.name + "\")"), c.saved) << member << " " << c.name;
      EXPECT_EQ(read_file(victim), "s:t=\"old\"\n") << member << " " << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("linked.blk")));
  EXPECT_EQ(run("let b = DataBlock()\nb.load(\"" + dir.file("linked.blk") + "\")\nreturn b.s"), "new");
  set_script_write_roots({});
}

TEST_F(DataBlockTest, FormatAsString)
{
  std::string setup = "let b = DataBlock()\nb.setInt(\"a\", 1)\nb.setInt(\"b\", 2)\nb.setInt(\"c\", 3)\n"
                      "b.addBlock(\"s\").setInt(\"d\", 4)\n";
  // No argument, an empty table and 0 all have to mean the default format.
  EXPECT_EQ(run(setup + "return b.formatAsString() == b.formatAsString({}) && b.formatAsString() == "
                        "b.formatAsString(0)"),
            "true");
  std::string cut = run(setup + "return b.formatAsString({max_out_line_num = 1})");
  EXPECT_EQ(cut.size() > 4 && cut.substr(cut.size() - 4) == "...\n", true) << cut;
  // One line break ends the single line allowed and the other follows the dots.
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 2) << cut;
  EXPECT_NE(run(setup + "return b.formatAsString()").find("d:i=4"), std::string::npos);
}

TEST_F(DataBlockTest, ParserSwitchesAreProcessWide)
{
  // Sets the switch through the class and reads it through an instance; the next line goes the
  // other way round and leaves it off.
  EXPECT_EQ(run("DataBlock.setParseCommentsAsParams(true)\nreturn DataBlock().getParseCommentsAsParams()"), "true");
  EXPECT_EQ(run("DataBlock().setParseCommentsAsParams(0)\nreturn DataBlock.getParseCommentsAsParams()"), "false");
}

// A fixture of its own, so that the test can bind DataBlock itself with file operations switched
// off.
class DataBlockNoFiles : public MathTest
{
};

TEST_F(DataBlockNoFiles, FileMembersRefused)
{
  bindnuvel::bind_datablock(modules, false);
  expose("DataBlock", *modules->findNativeModule("DataBlock"));
  // The error is the refusal and not "Failed to load", so the switch is tested before the file is
  // looked for.
  for (const char *m : {"load(\"x\")", "tryLoad(\"x\")", "saveToTextFile(\"x\")", "saveToTextFileCompact(\"x\")"})
    EXPECT_EQ(run(std::string("DataBlock().") + m), "error: file operations not allowed") << m;
}

// Borrowed sub-blocks outlive neither their removal nor check-free use of
// their tree: the ASan build shows any touch of freed memory.
TEST_F(DataBlockTest, BorrowedBlocksAfterTheirTreeChanges)
{
  // Removing, clearing and reloading each turn an old handle into an error. In the fourth case the
  // handle outlives the variable b and still works, giving 5 + 6 = 11. The last shows that three
  // ways to one sub-block compare equal.
  expectResults({
    {"let b = DataBlock()\nlet s = b.addBlock(\"s\")\nb.removeBlock(\"s\")\n"
     "try { return s.paramCount() } catch (e) { return e }",
     "DataBlock was removed"},
    {"let b = DataBlock()\nlet s = b.addBlock(\"s\")\nb.clearData()\n"
     "try { s.x <- 1 } catch (e) { return e }",
     "DataBlock was removed"},
    {"let b = DataBlock()\nb.loadFromText(\"s{x:i=1}\")\nlet s = b.s\nb.loadFromText(\"t{}\")\n"
     "try { return s.getInt(\"x\", 0) } catch (e) { return e }",
     "DataBlock was removed"},
    {"function sub() { let b = DataBlock()\nb.addBlock(\"s\").setInt(\"x\", 5)\nreturn b.s }\n"
     "let s = sub()\ns.setInt(\"y\", 6)\nreturn s.x + s.y",
     "11"},
    {"let b = DataBlock()\nreturn b.addBlock(\"s\") == b.getBlock(0) && b.getBlock(0) == b.s", "true"},
  });
}

TEST_F(DataBlockTest, SharedEmptyBlockRefusesChanges)
{
  // Two different missing names give the same object, so a change accepted through one would show
  // in the other. The last case drops the error and checks that the block is still empty.
  expectResults({
    {"let b = DataBlock()\nreturn b.getBlockByNameEx(\"x\") == b.getBlockByNameEx(\"y\")", "true"},
    {"let e = DataBlock().getBlockByNameEx(\"x\")\ntry { e.setInt(\"a\", 1) } catch (x) { return x }",
     "Can't modify the shared empty DataBlock"},
    {"let e = DataBlock().getBlockByNameEx(\"x\")\ntry { e.a <- 1 } catch (x) { return x }",
     "Can't modify the shared empty DataBlock"},
    {"let e = DataBlock().getBlockByNameEx(\"x\")\ntry { e.loadFromText(\"a:i=1\") } catch (x) {}\n"
     "return e.isEmpty() && e.paramCount() == 0",
     "true"},
  });
}
} // namespace
