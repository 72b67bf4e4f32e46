/*
 * Tests loading DataBlock trees from files, streams and memory, in text, zlib-wrapped and binary
 * form. The BlkLoad fixture makes a temporary folder, registers it with the file layer and removes
 * everything afterwards; put writes the input files there. The tests then check the tree, the
 * names an Observer was told, the captured log and the reports in the pipe. Reports reach the pipe
 * only while a ScopedPipe is alive, and they add up over several loads unless got is cleared.
 */
#include "blk_text_test_util.h"

#include <ioSys/tarsBlkBinary.h>
#include <osApiWrappers/tarsBasePath.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <zlib.h>

namespace
{
// Keeps the names in the order they were reported: the loaded file comes first, its includes after
// it.
struct Observer : DataBlock::IFileNotify
{
  std::vector<std::string> names;
  void onFileLoaded(const char *fname) override { names.emplace_back(fname); }
};

// A folder of files; the folder is also the last base path and the mount
// "%blkt", so names found through the file layer land in it.
class BlkLoad : public testing::Test
{
protected:
  // Lasts for the whole test, as many loads here fail on purpose and must return.
  NonFatalBlkErrors nonFatal;
  ErrorLogCapture log;
  CollectPipe pipe;
  std::string root;

  void SetUp() override
  {
    char tmpl[] = "/tmp/blkloadXXXXXX";
    // mkdtemp replaces the X's in place, so the array then holds the real name of a folder unique
    // to this test.
    if (!mkdtemp(tmpl))
      throw std::runtime_error("mkdtemp");
    root = tmpl;
    base = root + "/";
    add_base_path("");
    add_base_path(base.c_str());
    set_named_mount("blkt", (root + "/mnt").c_str());
  }
  // Takes back the process-wide settings, including an include resolver a test may have installed,
  // so the next test does not inherit them.
  void TearDown() override
  {
    DataBlock::setIncludeResolver(nullptr);
    set_named_mount("blkt", nullptr);
    remove_base_path(base.c_str());
    remove_base_path("");
    std::system(("rm -rf '" + root + "'").c_str());
  }
  // Creates the folders on the way to the file and returns its full path. The search for slashes
  // starts behind the root folder, so cfg/main.blk makes just cfg; mkdir failing on an existing
  // folder is ignored. Binary mode keeps CR LF and zero bytes as given.
  std::string put(const std::string &rel, const std::string &text)
  {
    std::string path = root + "/" + rel;
    for (size_t at = path.find('/', root.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string path(const std::string &rel) const { return root + "/" + rel; }

private:
  std::string base;
};

// Builds the full report, so that one comparison covers the file, the line number, the message and
// the quoted source line.
std::string parse_report(const std::string &file, int line, const std::string &msg, const std::string &line_text)
{
  return "BLK error '" + file + "'," + std::to_string(line) + ": " + msg + ":\n\n" + line_text + "\n";
}
} // namespace

TEST_F(BlkLoad, NameWithoutExtensionFindsTheBlkFile)
{
  // Both resolveFilename and the observer must give the completed name, not the one asked for.
  put("settings.blk", "a:i=1\n");
  Observer seen;
  DataBlock b;
  ASSERT_TRUE(b.load(path("settings").c_str(), &seen));
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_EQ(std::string(b.resolveFilename()), path("settings.blk"));
  ASSERT_EQ(seen.names.size(), 1u);
  EXPECT_EQ(seen.names[0], path("settings.blk"));
}

TEST_F(BlkLoad, ConstructorLoadsTheFile)
{
  put("cfg.blk", "a:i=1\nsub{b:t=\"x\"}\n");
  DataBlock b(path("cfg").c_str());
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.getInt("a", 0), 1);
  ASSERT_NE(b.getBlockByName("sub"), nullptr);
  EXPECT_STREQ(b.getBlockByName("sub")->getStr("b", ""), "x");

  // Hides the fixture's log, so the search below sees just what is logged from here on.
  ErrorLogCapture log;
  DataBlock missing(path("nothing").c_str());
  EXPECT_FALSE(missing.isValid());
  EXPECT_NE(log.allText().find("BLK not found"), std::string::npos) << log.allText();
  EXPECT_EQ(missing.paramCount(), 0u);
}

TEST_F(BlkLoad, MissingFiles)
{
  DataBlock b;
  // Added first to show that a failed load drops the old contents.
  b.addInt("old", 1);
  std::string missing = path("nothing");
  EXPECT_FALSE(b.load(missing.c_str()));
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0u);
  ASSERT_EQ(log.errorsAndWarnings().size(), 2u) << log.allText();
  EXPECT_EQ(log.errorsAndWarnings()[0].level, LOGLEVEL_WARN);
  // The first warning names both tries: the name as given and the one with .blk added. A name that
  // already ends in .blk has no second try, so the brackets stay empty in the check further down.
  EXPECT_EQ(log.errorsAndWarnings()[0].text, "BLK: failed to open file \"" + missing + "\" (" + missing + ".blk)");
  EXPECT_EQ(log.errorsAndWarnings()[1].text, "BLK not found: '" + missing + "'");

  log.clear();
  EXPECT_FALSE(b.load(path("nothing.blk").c_str()));
  EXPECT_EQ(log.errorsAndWarnings()[0].text, "BLK: failed to open file \"" + path("nothing.blk") + "\" ()");

  log.clear();
  DataBlock r;
  // With ROBUST_LOAD the same failure shows in the return value and isValid, and nothing is
  // logged.
  r.setFlags(r.getFlags() | DataBlock::ROBUST_LOAD);
  EXPECT_FALSE(r.load(missing.c_str()));
  EXPECT_FALSE(r.isValid());
  EXPECT_TRUE(log.errorsAndWarnings().empty()) << log.allText();
  EXPECT_FALSE(r.load(""));
}

TEST_F(BlkLoad, EmptyFileIsAnEmptyBlock)
{
  put("empty.blk", "");
  DataBlock b;
  b.addInt("old", 1);
  ASSERT_TRUE(b.load(path("empty.blk").c_str()));
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0u);
}

TEST_F(BlkLoad, IncludeNamesResolve)
{
  // One file for each way to name an include, each with a param of its own, so the param found
  // tells which file was taken.
  put("cfg/sub.blk", "sub:i=1\n");
  put("mnt/m.blk", "mounted:i=2\n");
  put("a.blk", "rooted:i=3\n");
  put("abs/a.blk", "absolute:i=4\n");
  put("data/x.blk", "hashed:i=5\n");
  put("cfg/#x.blk", "relative_hash:i=6\n");
  std::string main = put("cfg/main.blk", "include sub.blk\n"
                                         "include \"%blkt/m.blk\"\n"
                                         "include ':/a.blk'\n"
                                         "include \"" + path("abs/a.blk") + "\"\n"
                                         "include #x.blk\n");
  Observer seen;
  DataBlock b;
  ASSERT_TRUE(b.load(main.c_str(), &seen)) << log.allText();
  EXPECT_EQ(b.getInt("sub", 0), 1);
  EXPECT_EQ(b.getInt("mounted", 0), 2);
  EXPECT_EQ(b.getInt("rooted", 0), 3);
  EXPECT_EQ(b.getInt("absolute", 0), 4);
  // With no root include resolver set, #x.blk is an ordinary file name next to the including file.
  EXPECT_EQ(b.getInt("relative_hash", 0), 6);
  EXPECT_EQ(b.paramCount(), 5u);
  ASSERT_EQ(seen.names.size(), 6u);
  EXPECT_EQ(seen.names[1], path("cfg/sub.blk"));
  EXPECT_EQ(seen.names[2], "%blkt/m.blk");
  EXPECT_EQ(seen.names[3], "a.blk");
  EXPECT_EQ(seen.names[5], path("cfg/#x.blk"));

  // From here '#' leads to the data folder, so the same statement now loads data/x.blk.
  DataBlock::setRootIncludeResolver(path("data").c_str());
  ASSERT_TRUE(b.load(main.c_str())) << log.allText();
  EXPECT_EQ(b.getInt("hashed", 0), 5);
  EXPECT_EQ(b.getInt("relative_hash", 0), 0);
  EXPECT_EQ(b.getInt("mounted", 0), 2);
}

TEST_F(BlkLoad, IncludedTextIsSplicedWhereTheStatementStood)
{
  // The included text starts with a byte order mark, has a zero byte in the middle and lacks a
  // final line end. None of these may hide a param or disturb what follows the statement.
  put("inner.blk", std::string("\xEF\xBB\xBF") + "x:i=1;" + '\0' + "y:i=2\r\nblk{ z:i=3 }");
  std::string main = put("main.blk", "before:i=0\nouter{ include inner.blk; after:i=4 }\nlast:i=5\n");
  DataBlock b;
  ASSERT_TRUE(b.load(main.c_str())) << log.allText();
  const DataBlock *outer = b.getBlockByName("outer");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->getInt("x", 0), 1);
  EXPECT_EQ(outer->getInt("y", 0), 2);
  EXPECT_EQ(outer->getInt("after", 0), 4);
  EXPECT_EQ(outer->getBlockByName("blk")->getInt("z", 0), 3);
  EXPECT_EQ(b.getInt("last", 0), 5);
}

TEST_F(BlkLoad, ErrorsNameTheFileAndLineTheyAreIn)
{
  put("bad.blk", "// one\r\nok:i=1\r\nbroken 1\r\n");
  std::string main = put("main.blk", "a:i=1\r\ninclude bad.blk\r\n");
  DataBlock b;
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.load(main.c_str()));
  }
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_EQ(pipe.got[0], parse_report(path("bad.blk"), 3, "syntax error", "broken 1\r"));

  put("good.blk", "g:i=1\n/* two\nlines */\n");
  main = put("main2.blk", "a:i=1\r\ninclude good.blk\r\n\r\nthen bad\r\n");
  pipe.got.clear();
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.load(main.c_str()));
  }
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_EQ(pipe.got[0], parse_report(path("main2.blk"), 4, "syntax error", "then bad\r"));
  // Params read before the error stay in the block although the load failed.
  EXPECT_EQ(b.getInt("g", 0), 1);
}

TEST_F(BlkLoad, MissingIncludeFailsTheLoad)
{
  std::string main = put("cfg/main.blk", "a:i=1\ninclude nope.blk\n");
  DataBlock b;
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.load(main.c_str()));
  }
  EXPECT_FALSE(b.isValid());
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_EQ(pipe.got[0], parse_report(main, 2, "can't open include file '" + path("cfg/nope.blk") + "'", " "));
}

TEST_F(BlkLoad, SelfInclusionAndDeepChainsAreRefused)
{
  std::string self = put("self.blk", "a:i=1\ninclude self.blk\n");
  DataBlock b;
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.load(self.c_str()));
  }
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_NE(pipe.got[0].find("recursive include of '" + self + "'"), std::string::npos) << pipe.got[0];

  // The loop passes through a subfolder, so the first file comes back by way of ../ and must still
  // be recognised.
  put("loop1.blk", "include d/loop2.blk\n");
  put("d/loop2.blk", "include ../loop1.blk\n");
  pipe.got.clear();
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.load(path("loop1.blk").c_str()));
  }
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_NE(pipe.got[0].find("recursive include of"), std::string::npos) << pipe.got[0];

  // Each of the 41 files has a param of its own, which shows how far the load got: chain31 was
  // read, chain33 was not.
  for (int i = 0; i < 40; i++)
    put("chain" + std::to_string(i) + ".blk", "v" + std::to_string(i) + ":i=1\ninclude chain" + std::to_string(i + 1) +
                                                ".blk\n");
  put("chain40.blk", "end:i=1\n");
  pipe.got.clear();
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.load(path("chain0.blk").c_str()));
  }
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_NE(pipe.got[0].find("includes nested deeper than 32 levels"), std::string::npos) << pipe.got[0];
  EXPECT_EQ(b.getInt("v31", 0), 1);
  EXPECT_EQ(b.getInt("v33", 0), 0);

  // The exact bound: a file 32 includes down loads, one 33 down does not.
  for (int depth : {32, 33})
  {
    // Turns the file at this depth into the end of the chain. The link is put back after the load,
    // since the run for 33 has to pass through chain32.
    put("chain" + std::to_string(depth) + ".blk", "end:i=1\n");
    ScopedPipe scoped(pipe);
    EXPECT_EQ(b.load(path("chain0.blk").c_str()), depth == 32) << depth;
    put("chain" + std::to_string(depth) + ".blk",
      "v" + std::to_string(depth) + ":i=1\ninclude chain" + std::to_string(depth + 1) + ".blk\n");
  }
}

TEST_F(BlkLoad, RepeatedIncludesAreCapped)
{
  put("one.blk", "v:i=1\n");
  std::string many;
  // Statement 1025 is the first one refused. The 1024 before it each add a param v, as equal names
  // do not replace each other.
  for (int i = 0; i < 1100; i++)
    many += "include one.blk\n";
  std::string main = put("many.blk", many);
  DataBlock b;
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.load(main.c_str()));
  }
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_EQ(pipe.got[0], parse_report(main, 1025, "more than 1024 includes in one text", "include one.blk"));
  EXPECT_EQ(b.paramCount(), 1024u);
}

TEST_F(BlkLoad, TextStreams)
{
  DataBlock b;
  InPlaceMemLoadCB empty(nullptr, 0);
  EXPECT_TRUE(b.loadFromStream(empty));
  EXPECT_EQ(b.paramCount(), 0u);

  const char small[] = "a:i=1\n";
  InPlaceMemLoadCB short_text(small, int(strlen(small)));
  ASSERT_TRUE(b.loadFromStream(short_text, "short.blk"));
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_STREQ(b.resolveFilename(), "short.blk");

  // Long text over several reading chunks, cut at a zero byte.
  std::string text;
  for (int i = 0; text.size() < 40000; i++)
    text += "p" + std::to_string(i) + ":i=" + std::to_string(i) + "\n";
  size_t lines = 0;
  for (char c : text)
    lines += c == '\n';
  // A zero byte ends the text of a stream, so the param behind it must not appear even though the
  // size passed covers it.
  std::string cut = text + '\0' + "after:i=1\n";
  InPlaceMemLoadCB long_text(cut.data(), int(cut.size()));
  ASSERT_TRUE(b.loadFromStream(long_text, nullptr, nullptr, unsigned(cut.size())));
  EXPECT_TRUE(b.isValid());
  EXPECT_EQ(b.paramCount(), lines);
  EXPECT_EQ(b.getInt("after", 0), 0);

  DataBlock bin;
  // BINARY_ONLY turns down text from a stream, an empty stream and text in memory alike.
  bin.setFlags(bin.getFlags() | DataBlock::BINARY_ONLY);
  InPlaceMemLoadCB again(small, int(strlen(small)));
  EXPECT_FALSE(bin.loadFromStream(again));
  InPlaceMemLoadCB none(nullptr, 0);
  EXPECT_FALSE(bin.loadFromStream(none));
  EXPECT_FALSE(bin.loadText(small, int(strlen(small))));
}

TEST_F(BlkLoad, ZlibWrappedText)
{
  std::string text = "z:t=\"from zlib\"\nblk{ n:i=5 }\n";
  // compressBound gives an upper limit; compress2 then lowers packed_len to the real size, and
  // just that many bytes are appended.
  uLongf packed_len = compressBound(uLong(text.size()));
  std::vector<unsigned char> packed(packed_len);
  ASSERT_EQ(compress2(packed.data(), &packed_len, (const Bytef *)text.data(), uLong(text.size()), 6), Z_OK);
  // The stream consists of four marker bytes, the unpacked size and the packed size as four
  // little-endian bytes each, and then the zlib data.
  std::string stream("\0BBz", 4);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++)
      stream += char((v >> (8 * i)) & 0xFF);
  };
  u32(uint32_t(text.size()));
  u32(uint32_t(packed_len));
  stream.append((const char *)packed.data(), packed_len);
  DataBlock b;
  InPlaceMemLoadCB crd(stream.data(), int(stream.size()));
  ASSERT_TRUE(b.loadFromStream(crd, "z.blk"));
  EXPECT_STREQ(b.getStr("z", ""), "from zlib");
  EXPECT_EQ(b.getBlockByName("blk")->getInt("n", 0), 5);

  // A size claim the data does not back fails without a huge buffer.
  std::string lying = stream;
  // Byte 7 is the top byte of the unpacked size, so the true 29 becomes a claim of 0x7F00001D,
  // about 2 GB.
  lying[7] = 0x7F;
  InPlaceMemLoadCB bad(lying.data(), int(lying.size()));
  EXPECT_FALSE(b.loadFromStream(bad, "z.blk"));
  EXPECT_FALSE(b.isValid());
}

TEST_F(BlkLoad, ObsoleteAndUnknownBinaryHeadersAreRefused)
{
  // Each input is 12 bytes with zeros inside, hence the explicit lengths. The first literal is
  // split after \0 because the 1 behind it would otherwise be read as part of the octal escape.
  struct Case
  {
    std::string bytes;
    const char *report;
  } cases[] = {{std::string("blk \0" "1.1abcd", 12), "obsolete binary BLK: format 1.1, 'x.blk'"},
    {std::string("\0\0SBabcd\0blk", 12), "obsolete text BLK in stream, 'x.blk'"},
    {std::string("\0BBF\2\0\0\0\0\0\0\0", 12), "BLK wrong format: 2, expected 3, 'x.blk'"}};
  for (const Case &c : cases)
  {
    pipe.got.clear();
    DataBlock b;
    InPlaceMemLoadCB crd(c.bytes.data(), int(c.bytes.size()));
    {
      ScopedPipe scoped(pipe);
      EXPECT_FALSE(b.loadFromStream(crd, "x.blk"));
    }
    ASSERT_EQ(pipe.got.size(), 1u);
    EXPECT_EQ(pipe.got[0], c.report);
  }
}

namespace
{
// A stream that fails hard once its first bytes are read, as a broken
// device or a corrupt compressed stream does.
class FailingAfterHead : public InPlaceMemLoadCB
{
public:
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  int tryRead(void *ptr, int size) override
  {
    if (tell() >= 12)
      throw LoadException("device gone", tell());
    return InPlaceMemLoadCB::tryRead(ptr, size);
  }
};

DataBlock sample_tree()
{
  DataBlock t;
  t.addStr("s", "text");
  t.addInt("i", 7);
  t.addPoint3("p", Point3(1.5f, -2, 3));
  DataBlock *c = t.addNewBlock("child");
  c->addBool("b", true);
  c->addNewBlock("leaf")->addReal("r", 0.25f);
  return t;
}

std::string dump_of(const DataBlock &b, bool shared_params = false)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 4096);
  // EXPECT and not ASSERT, which can be used only in functions returning void.
  EXPECT_TRUE(shared_params ? b.saveBinarySharedParams(cwr) : b.saveBinary(cwr));
  return std::string((const char *)cwr.data(), size_t(cwr.size()));
}
} // namespace

TEST_F(BlkLoad, StreamTextEdges)
{
  // The zero sits at different distances from the start: in a text shorter than 12 bytes, within
  // the first 12 of a longer one, and some 20000 bytes in. The text before it always counts, and b
  // is found only in the input without a zero.
  struct Case
  {
    const char *what;
    std::string bytes;
    int a, b; // expected values of a and b (0: absent)
  } cases[] = {
    {"six bytes", "a:i=1\n", 1, 0},
    {"short, zero inside", std::string("a:i=1\0b:i=2", 11), 1, 0},
    {"zero within the first twelve", std::string("a:i=1 \0 b:i=2 // more text", 26), 1, 0},
    {"zero in a later chunk", "a:i=1\n" + std::string(20000, ' ') + '\0' + "b:i=2\n", 1, 0},
    {"no zero", "a:i=1\n" + std::string(20000, ' ') + "b:i=2\n", 1, 2},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    DataBlock b;
    b.addInt("old", 1);
    InPlaceMemLoadCB crd(c.bytes.data(), int(c.bytes.size()));
    ASSERT_TRUE(b.loadFromStream(crd, "t.blk")) << log.allText();
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.getInt("a", 0), c.a);
    EXPECT_EQ(b.getInt("b", 0), c.b);
    EXPECT_FALSE(b.paramExists("old"));
  }

  // The empty stream empties the block; only binary forms count with BINARY_ONLY.
  DataBlock b;
  b.addInt("old", 1);
  InPlaceMemLoadCB empty(nullptr, 0);
  EXPECT_TRUE(b.loadFromStream(empty));
  EXPECT_EQ(b.paramCount(), 0u);
  b.addInt("old", 1);
  // With BINARY_ONLY the empty stream counts as a failure, yet the block is emptied all the same.
  b.setFlags(b.getFlags() | DataBlock::BINARY_ONLY);
  InPlaceMemLoadCB empty2(nullptr, 0);
  EXPECT_FALSE(b.loadFromStream(empty2));
  EXPECT_EQ(b.paramCount(), 0u);
}

TEST_F(BlkLoad, StreamThatFailsMidTextIsAReadError)
{
  // The text runs well past byte 12, so loading it needs a read that starts there or later, and
  // that read throws.
  std::string text = "a:i=1\n" + std::string(100, ' ') + "b:i=2\n";
  FailingAfterHead crd(text.data(), int(text.size()));
  DataBlock b;
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.loadFromStream(crd, "gone.blk"));
  }
  EXPECT_FALSE(b.isValid());
  ASSERT_EQ(pipe.got.size(), 1u);
  EXPECT_EQ(pipe.got[0], "BLK read error, 'gone.blk'");
}

TEST_F(BlkLoad, BinaryDumpFilesLoadLikeText)
{
  const DataBlock src = sample_tree();
  std::string d1 = dump_of(src), d6 = dump_of(src, true);
  std::string saved = path("saved.blk");
  ASSERT_TRUE(src.saveToBinaryFile(saved.c_str()));
  put("label6.blk", d6);
  // The last name has no extension and must resolve to saved.blk.
  for (const std::string &name : {saved, path("label6.blk"), path("saved")})
  {
    SCOPED_TRACE(name);
    DataBlock b;
    b.addInt("old", 1);
    ASSERT_TRUE(b.load(name.c_str())) << log.allText();
    EXPECT_TRUE(b.isValid());
    EXPECT_TRUE(b.isEqual(src)) << to_text(b);
    const std::string expect_name = name == path("saved") ? saved : name;
    EXPECT_STREQ(b.resolveFilename(), expect_name.c_str());
  }

  // A cut dump fails cleanly, and the same bytes are refused as text too.
  put("cut.blk", d1.substr(0, d1.size() - 3));
  DataBlock b;
  {
    ScopedPipe scoped(pipe);
    EXPECT_FALSE(b.load(path("cut.blk").c_str()));
  }
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.paramCount(), 0u);
  ASSERT_FALSE(pipe.got.empty());
  // Checks the last report alone; others may come before it.
  EXPECT_EQ(pipe.got.back(), "BLK read error, '" + path("cut.blk") + "'");
}

TEST_F(BlkLoad, BinaryIncludeIsPrintedBackAsText)
{
  const DataBlock src = sample_tree();
  // Makes the cfg folder; the binary save then replaces the empty file.
  put("cfg/bin.blk", "");
  ASSERT_TRUE(src.saveToBinaryFile(path("cfg/bin.blk").c_str()));
  std::string main = put("cfg/main.blk", "before:i=1\nwrap{\n  include bin.blk\n  after:i=2\n}\nlast:i=3\n");
  Observer seen;
  DataBlock b;
  ASSERT_TRUE(b.load(main.c_str(), &seen)) << log.allText();
  EXPECT_TRUE(log.hasText("including binary file '" + path("cfg/bin.blk") + "', not fastest codepath")) << log.allText();
  const DataBlock *wrap = b.getBlockByName("wrap");
  ASSERT_NE(wrap, nullptr);
  // The included tree sits where the statement stood, followed by the rest.
  DataBlock expect = sample_tree();
  // The statement stood first in wrap, so the expected tree is the sample's contents with after
  // behind them, under the name wrap.
  expect.addInt("after", 2);
  expect.changeBlockName("wrap");
  EXPECT_TRUE(wrap->isEqual(expect)) << to_text(*wrap);
  EXPECT_EQ(b.getInt("before", 0), 1);
  EXPECT_EQ(b.getInt("last", 0), 3);
  ASSERT_EQ(seen.names.size(), 2u);
  EXPECT_EQ(seen.names[1], path("cfg/bin.blk"));

  // A broken binary include still splices whatever loaded: nothing here.
  std::string d = dump_of(src);
  // Five bytes of a dump do not make a tree. Unlike a missing include, this does not fail the
  // outer file: the params on both sides of the statement survive and nothing comes between them.
  put("cfg/broken.blk", d.substr(0, 5));
  std::string main2 = put("cfg/main2.blk", "x:i=1\ninclude broken.blk\ny:i=2\n");
  DataBlock c;
  ASSERT_TRUE(c.load(main2.c_str())) << log.allText();
  EXPECT_EQ(c.getInt("x", 0), 1);
  EXPECT_EQ(c.getInt("y", 0), 2);
  EXPECT_EQ(c.paramCount(), 2u);
}

TEST_F(BlkLoad, LoadsWithFlags)
{
  // The bits that the number passed to the WithFlags calls can change: 1 sets both robust bits and
  // 2 sets binary only. Adding 4 puts the old bits back after the load, and 8 accepts untyped
  // params.
  constexpr uint32_t parse_bits = DataBlock::ROBUST_LOAD | DataBlock::ROBUST_OPS | DataBlock::BINARY_ONLY;
  std::string good = put("good.blk", "a:i=1\n");
  std::string missing = path("missing.blk");

  // 5: robust for the load (a missing file logs nothing), restored after.
  DataBlock b;
  b.setFlags(b.getFlags() & ~parse_bits);
  EXPECT_FALSE(b.loadWithFlags(missing.c_str(), 5));
  EXPECT_TRUE(log.errorsAndWarnings().empty()) << log.allText();
  EXPECT_EQ(b.getFlags() & parse_bits, 0u);
  Observer seen;
  ASSERT_TRUE(b.loadWithFlags(good.c_str(), 5, &seen));
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_EQ(b.getFlags() & parse_bits, 0u);
  ASSERT_EQ(seen.names.size(), 1u);
  EXPECT_EQ(seen.names[0], good);
  // 1: robust stays.
  ASSERT_TRUE(b.loadWithFlags(good.c_str(), 1));
  EXPECT_EQ(b.getFlags() & parse_bits, uint32_t(DataBlock::ROBUST_LOAD | DataBlock::ROBUST_OPS));
  EXPECT_EQ(b.getParseFlags(), 1);

  // 8: untyped params for this load only.
  ASSERT_FALSE(DataBlock::acceptUntypedParams);
  DataBlock t;
  const char untyped[] = "u=5\n";
  // Without 8 the same text is refused, so the success on the next line is due to that flag.
  EXPECT_FALSE(t.loadTextWithFlags(untyped, int(strlen(untyped)), 4 | 1, "u.blk"));
  ASSERT_TRUE(t.loadTextWithFlags(untyped, int(strlen(untyped)), 8, "u.blk")) << log.allText();
  EXPECT_TRUE(t.paramExists("u"));
  EXPECT_FALSE(DataBlock::acceptUntypedParams);

  // 2 | 4: binary only for the load, then back to text.
  DataBlock s;
  s.setFlags(s.getFlags() & ~parse_bits);
  const std::string text = "a:i=1 // long enough for the header\n";
  InPlaceMemLoadCB as_text(text.data(), int(text.size()));
  EXPECT_FALSE(s.loadFromStreamWithFlags(as_text, 2 | 4, "s.blk"));
  const std::string dump = dump_of(sample_tree());
  InPlaceMemLoadCB as_dump(dump.data(), int(dump.size()));
  ASSERT_TRUE(s.loadFromStreamWithFlags(as_dump, 2 | 4, "s.blk", nullptr, int(dump.size())));
  EXPECT_TRUE(s.isEqual(sample_tree()));
  EXPECT_EQ(s.getFlags() & parse_bits, 0u);
  InPlaceMemLoadCB again(text.data(), int(text.size()));
  // Text is accepted again, since the binary-only bit ended with the calls above.
  EXPECT_TRUE(s.loadFromStreamWithFlags(again, 0, "s.blk", nullptr, -1));
  EXPECT_EQ(s.getInt("a", 0), 1);
}
