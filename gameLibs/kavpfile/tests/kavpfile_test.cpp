// The manifest lookup: key paths over decoded bencode, malformed and
// hostile data, and the module's two functions over real files.
#include <kavpfile/kavpfileParse.h>

#include "nativeModuleTestSupport.h"

#include <testing/testDir.h>

#include <filesystem>

namespace
{
// Checks the lookup at two levels. The first tests decode byte strings in memory and compare what
// a key path yields, with "<null>" standing for no string. The fixture then writes real files to a
// temporary directory, binds the module into a VM and calls its functions as a script would,
// turning each result into text so that one table can hold strings, integers and nulls.
std::string lookup(const std::string &data, const std::string &path)
{
  BencodeTree tree = bencode_decode(data.data(), data.size());
  const char *s = kavpfile_get_str(tree.get(), path.c_str());
  return s ? s : "<null>";
}

// A dictionary in a dictionary: a holds b, and b holds "xyz".
const std::string kAB = "d1:ad1:b3:xyzee";

TEST(KavpfileLookup, PathTable)
{
  const std::string longKey(511, 'k');
  // The key has 511 characters and the path made from it below has 600, so the row passes only
  // because kavpfile_find cuts the path at its limit.
  const std::string longFile = "d" + std::to_string(longKey.size()) + ":" + longKey + "2:okee";
  struct Case
  {
    std::string data;
    std::string path;
    std::string expect;
  };
  // The row with an explicit size of 12 keeps the NUL inside the literal; the value is five bytes
  // long, but a C string shows only "ab".
  const Case cases[] = {
    {kAB, "a/b", "xyz"},
    {kAB, "/a/b/", "xyz"},
    {kAB, "a//b", "xyz"},
    {kAB, "a", "<null>"},
    {kAB, "a/b/c", "<null>"},
    {kAB, "", "<null>"},
    {kAB, "a/x", "<null>"},
    {"d1:a3:one1:a3:twoe", "a", "one"},
    {std::string("d1:a5:ab\0cde", 12), "a", "ab"},
    {longFile, longKey + std::string(89, 'z'), "ok"},
    {"l1:ae", "a", "<null>"},
    // A value that fails ends the dictionary: later keys are not read.
    {"d1:ax1:b1:ce", "b", "<null>"},
    // A string whose length does not read has no text; the entry stays.
    {"d1:a20:xy1:b1:ce", "a", "<null>"},
    // A key that failed to decode never matches.
    {"d:1:a1:be", "a", "<null>"},
    {"d1:a", "a", "<null>"},
    {"d1:a99999999999999999999:x", "a", "<null>"},
    {"d1:a-3:abce", "a", "<null>"},
    {"", "a", "<null>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lookup(c.data, c.path), c.expect) << c.data << " @ " << c.path.substr(0, 20);
}

TEST(KavpfileLookup, IntegersAndHostileNesting)
{
  // The value of s lacks its closing e ("i12x"), so it fails to decode and ends the dictionary
  // before t.
  std::string data = "d1:ni-42e1:mi9223372036854775807e1:si12x1:t3:abce";
  BencodeTree tree = bencode_decode(data.data(), data.size());
  ASSERT_NE(kavpfile_get_int(tree.get(), "n"), nullptr);
  EXPECT_EQ(*kavpfile_get_int(tree.get(), "n"), -42);
  EXPECT_EQ(*kavpfile_get_int(tree.get(), "m"), INT64_MAX);
  EXPECT_EQ(kavpfile_get_int(tree.get(), "s"), nullptr);
  EXPECT_EQ(kavpfile_get_int(tree.get(), "missing"), nullptr);

  // Far deeper than the cap: the list ends there instead of the stack.
  std::string deep = "d1:a" + std::string(10000, 'l') + "e1:b1:ce";
  // A single e follows 10000 opened lists, so b is never reached as a key of the outer dictionary.
  EXPECT_EQ(lookup(deep, "b"), "<null>");
  std::string deepDicts = "d1:ad1:ad1:a";
  for (int i = 0; i < 10000; ++i)
    deepDicts += "d1:a";
  // No string value occurs in this data, so null is right wherever the cap cuts it; the point is
  // that decoding returns.
  EXPECT_EQ(lookup(deepDicts, "a/a/a"), "<null>");
  // Just inside the cap still reads.
  std::string inside = "d1:a";
  // Starting at 1 gives exactly kBencodeDepthLimit dictionaries, at depths 0 to the limit less
  // one. The string inside them sits at the limit itself, which is allowed because the cap applies
  // to lists and dictionaries only.
  for (int i = 1; i < kBencodeDepthLimit; ++i)
    inside += "d1:a";
  inside += "1:x" + std::string(size_t(kBencodeDepthLimit), 'e');
  std::string path;
  for (int i = 0; i < kBencodeDepthLimit; ++i)
    path += "a/";
  EXPECT_EQ(lookup(inside, path), "x");
}

class KavpfileModuleTest : public NativeModuleTest
{
protected:
  std::string dir = make_temp_dir();
  void SetUp() override
  {
    // The base fixture is set up first because the binding goes into its modules object.
    NativeModuleTest::SetUp();
    bindnuvel::bind_kavpfile_parse(modules);
  }
  ~KavpfileModuleTest() override { std::filesystem::remove_all(dir); }

  // getStr/getInt as text: the value, "null" or "error: ...".
  std::string get(const char *fn, const std::string &file, const std::string &key)
  {
    std::string err = call("kavpfile_parse", fn, 2, [&] {
      sq_pushstring(v, file.c_str(), -1);
      sq_pushstring(v, key.c_str(), -1);
    });
    std::string out = err;
    if (err.empty())
    {
      SQInteger n = 0;
      const SQChar *s = nullptr;
      // Null is told apart first, so a missing value cannot be mistaken for a failed read, which
      // would leave the text empty.
      if (sq_gettype(v, -1) == OT_NULL)
        out = "null";
      else if (SQ_SUCCEEDED(sq_getinteger(v, -1, &n)))
        out = std::to_string(n);
      else if (SQ_SUCCEEDED(sq_getstring(v, -1, &s)))
        out = s;
    }
    sq_pop(v, 1);
    return out;
  }
};

TEST_F(KavpfileModuleTest, ValuesFromFiles)
{
  const std::string file = dir + "/game.kavp";
  write_file(file, "d4:infod4:name4:Demo4:sizei123eee");
  // The name claims 99 bytes where two are left, so its entry stays in the tree without text and
  // getStr gives null.
  write_file(dir + "/cut.kavp", "d4:infod4:name99:De");
  struct Case
  {
    const char *fn;
    std::string file;
    std::string key;
    std::string expect;
  };
  const Case cases[] = {
    {"getStr", file, "info/name", "Demo"},
    {"getStr", file, "info/size", "null"},
    {"getStr", dir + "/missing.kavp", "info/name", "null"},
    {"getStr", dir + "/cut.kavp", "info/name", "null"},
    {"getInt", file, "info/size", "123"},
    {"getInt", file, "info/name", "null"},
    {"getInt", file, "info/nothing", "null"},
    {"getInt", dir + "/missing.kavp", "info/size", "null"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(get(c.fn, c.file, c.key), c.expect) << c.fn << " " << c.key;
}
} // namespace
