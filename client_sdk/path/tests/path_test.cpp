/*
 * Checks a path class and a few slash helpers by comparing stored text, lower-case forms and
 * ordering with literal expectations. Tables cover the normal form, joining, splitting and
 * extensions. The ordering test also compares the fast operator< with a plain byte comparison of
 * the two lower-case forms over pseudo-random texts. Folding results depend on a lower-case form
 * that the path caches and must drop whenever its text changes, so one test mixes reads and
 * changes on the same object.
 */
#include <kav/kavPath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

TEST(KavPath, NormalFormTable)
{
  // Each normalising step runs once, in order: backslashes turn, one trailing slash goes, then one
  // leading "./". So "./" first becomes "." and is then too short for the last step.
  const struct
  {
    const char *text;
    const char *expected;
  } cases[] = {
    {"C:\\dir\\file\\", "C:/dir/file"},
    {"a\\\\", "a/"},
    {"a//", "a/"},
    {"a/", "a"},
    {"/", "/"},
    {"//", "/"},
    {"./a", "a"},
    {"././a", "./a"},
    {"./", "."},
    {"./a/", "a"},
    {"", ""},
    {"a//b/./c/../D", "a//b/./c/../D"},
    {"x~/y", "x~/y"},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(KavPath(c.text).str(), c.expected) << c.text;
    KavPath assigned("something/else");
    assigned.assign(c.text);
    EXPECT_EQ(assigned.str(), c.expected) << c.text;
  }
}

TEST(KavPath, LeadingTildeIsTheHomeFolder)
{
  // The joined expectations below need a home without a trailing slash: a home of "/" would give
  // "//L" for "~/L", not "///L".
  const std::string home = kav_home_folder().str();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home[0], '/');
  EXPECT_EQ(KavPath("~").str(), home);
  EXPECT_EQ(KavPath("~/L").str(), home + "//L") << "the rest is appended after one more slash";
  // The text after '~' is "Library/", which gets a separator before it and loses its own trailing
  // slash.
  EXPECT_EQ(KavPath("~Library/").str(), home + "/Library");
  EXPECT_EQ(KavPath("~\\x").str(), home + "//x");
  EXPECT_EQ(KavPath("a/~").str(), "a/~") << "only a first '~' expands";
}

TEST(KavPath, CaseInsensitiveIdentity)
{
  EXPECT_EQ(KavPath("Game/Data"), KavPath("game/data"));
  // Neither side being less is what makes a sorted container treat the two spellings as one key.
  EXPECT_FALSE(KavPath("Game/Data") < KavPath("game/data"));
  EXPECT_FALSE(KavPath("game/data") < KavPath("Game/Data"));
  // Folding beyond ASCII needs the C.UTF-8 locale; without it the two texts keep different bytes.
  EXPECT_EQ(KavPath("\xC3\x89"), KavPath("\xC3\xA9")) << "É and é";
  EXPECT_EQ(KavPath("\xD0\x94\xD0\x9E\xD0\x9C"), KavPath("\xD0\xB4\xD0\xBE\xD0\xBC")) << "ДОМ and дом";
  EXPECT_NE(KavPath("ab"), KavPath("abc"));
  EXPECT_TRUE(KavPath("Game/Data/") == "GAME\\data") << "a text is compared as a path";
  EXPECT_TRUE(KavPath("Game") != "games");
}

TEST(KavPath, MalformedUtf8KeepsItsBytes)
{
  EXPECT_NE(KavPath("\xff"), KavPath("\xfe"));
  EXPECT_NE(KavPath("\xff"), KavPath());
  // A lead byte that is cut short or followed by no continuation byte is copied alone, so the
  // forms stay four and five bytes long.
  EXPECT_NE(KavPath("bad\xC3"), KavPath("bad\xC3\xC3"));
  EXPECT_EQ(KavPath("A\xff"), KavPath("a\xff")) << "ASCII letters still fold";
  EXPECT_EQ(KavPath("\xC3\x89\xff"), KavPath("\xC3\xA9\xff")) << "well-formed characters still fold";
  EXPECT_EQ(KavPath("\xED\xA0\x80").lowerCase(), "\xED\xA0\x80") << "a surrogate is no character";
  EXPECT_EQ(KavPath("\xC0\xC1").lowerCase(), "\xC0\xC1") << "overlong lead bytes";

  // A folder's form is a prefix of its contents' forms, so sorted paths keep
  // every folder before what it holds, malformed names included.
  const KavPath folder("\xC3\x89t\xC3\xA9");
  const KavPath inside("\xC3\x89t\xC3\xA9/\xff\xC3\x89");
  EXPECT_EQ(inside.lowerCase().compare(0, folder.lowerCase().size(), folder.lowerCase()), 0);
  EXPECT_TRUE(folder < inside);
}

TEST(KavPath, Ordering)
{
  EXPECT_TRUE(KavPath("a") < KavPath("ab"));
  EXPECT_FALSE(KavPath("ab") < KavPath("a"));
  EXPECT_TRUE(KavPath("B") < KavPath("c"));
  EXPECT_FALSE(KavPath("c") < KavPath("B"));
  // Were char signed in the comparison, 0xC3 would be negative and sort before 'z'.
  EXPECT_TRUE(KavPath("z") < KavPath("\xC3\xA9")) << "bytes compare unsigned";
  EXPECT_TRUE(KavPath() < KavPath("a"));
  // "\xC4\xB0" lowers to "i": the longer text comes first, however the
  // shared bytes fall into the 8-byte steps.
  EXPECT_TRUE(KavPath("\xC4\xB0") < KavPath("\xC4"));
  // Seven digits and 0xC4 fill one equal 8-byte step. Its high bit must send the decision to the
  // folded forms, where 'i' (0x69) is below 0xC4; comparing lengths, 9 against 8, would answer the
  // opposite.
  EXPECT_TRUE(KavPath("1234567\xC4\xB0") < KavPath("1234567\xC4"));
  EXPECT_FALSE(KavPath("1234567\xC4") < KavPath("1234567\xC4\xB0"));

  // Against the definition, on texts that share long prefixes (past the
  // 8-byte steps) and mix case, non-ASCII and malformed bytes; a capital
  // dotted I lowers to a plain "i", below a lone lead byte of its own.
  const char *const pieces[] = {
    "a", "A", "b", "Z", "/", ".", "\xC3\x89", "\xC3\xA9", "\xC3", "\xff", "\xC4\xB0", "\xC4", "longprefix/"};
  // The fixed seed repeats the same texts on each run, so a failing pair can be reproduced.
  std::mt19937 rng(7);
  auto text = [&] {
    std::string t;
    for (int n = int(rng() % 6); n > 0; n--)
      t += pieces[rng() % std::size(pieces)];
    return t;
  };
  for (int round = 0; round < 20000; round++)
  {
    // The 19-byte prefix on odd rounds takes the comparison through two whole 8-byte steps before
    // the texts can differ.
    const std::string shared = round % 2 ? "Games/Kelvarn/Data/" : "";
    const KavPath x(shared + text()), y(shared + text());
    const bool got = x < y; // before either lower-case form is made
    const std::string &lx = x.lowerCase(), &ly = y.lowerCase();
    const bool expected = std::lexicographical_compare(lx.begin(), lx.end(), ly.begin(), ly.end(),
      [](char c, char d) { return uint8_t(c) < uint8_t(d); });
    ASSERT_EQ(got, expected) << x.str() << " | " << y.str();
  }

  std::map<KavPath, int> keys;
  keys[KavPath("Games/X")] = 1;
  // The equivalent key finds the existing entry, so the value is overwritten while the stored key
  // keeps its first spelling.
  keys[KavPath("games/x")] = 2;
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.begin()->second, 2);
}

TEST(KavPath, CachedLowerFormFollowsChanges)
{
  KavPath p("A");
  EXPECT_EQ(p, KavPath("a"));
  p.append("B");
  EXPECT_EQ(p, KavPath("a/b"));
  p.setExtension("TXT");
  EXPECT_EQ(p, KavPath("a/b.txt"));
  // An empty text returns early from normalising, so the cached form has to be cleared before
  // that; lowerCase() would otherwise hand back the old one.
  p.assign("");
  EXPECT_EQ(p, KavPath()) << "an emptied path equals only empty paths";
  EXPECT_NE(p, KavPath("a/b.txt"));

  KavPath q("X");
  q.lowerCase();
  KavPath r("Y");
  // Filling this cache first matters: if assignment left "y" in place, lowerCase() would return it
  // without looking at the new text.
  r.lowerCase();
  r = q;
  EXPECT_EQ(r.lowerCase(), "x");
}

TEST(KavPath, AppendTable)
{
  KavPath trailing;
  trailing = KavPath("a//"); // text "a/", kept as is by assignment
  ASSERT_EQ(trailing.str(), "a/");
  // Joining looks only at the end of the base. "a/" gains no second slash, while "a" with "/b"
  // becomes "a//b" because the child's own slash is kept.
  const struct
  {
    KavPath base;
    const char *child;
    const char *expected;
  } cases[] = {
    {KavPath("a"), "b", "a/b"},
    {trailing, "b", "a/b"},
    {KavPath(), "b", "b"},
    {KavPath("/"), "b", "/b"},
    {KavPath("a"), "/b", "a//b"},
    {KavPath("a"), "", "a"},
    {KavPath("a"), "b\\c\\", "a/b/c"},
  };
  for (const auto &c : cases)
  {
    KavPath p = c.base;
    p.append(c.child);
    EXPECT_EQ(p.str(), c.expected) << c.base.str() << " + " << c.child;
    EXPECT_EQ((c.base / c.child).str(), c.expected);
    EXPECT_EQ(KavPath(c.base, c.child).str(), c.expected);
  }

  KavPath b("b");
  b.prepend("/x\\");
  EXPECT_EQ(b.str(), "/x/b");
  EXPECT_EQ(KavPath::resolve(KavPath("/games"), KavPath("/tmp/x")).str(), "/tmp/x");
  EXPECT_EQ(KavPath::resolve(KavPath("/games"), KavPath("x")).str(), "/games/x");
  EXPECT_EQ(KavPath::root().str(), "/");
}

TEST(KavPath, PartsTable)
{
  // The top folder ends at the first slash, so an absolute path loses only its leading slash:
  // "/a/b" gives "a/b".
  const struct
  {
    const char *path;
    const char *fileName;
    const char *parent;
    const char *withoutTop;
  } cases[] = {
    {"a/b/c", "c", "a/b", "b/c"},
    {"abc", "abc", "", ""},
    {"/", "", "/", ""},
    {"/a", "a", "/", "a"},
    {"/a/b", "b", "/a", "a/b"},
  };
  for (const auto &c : cases)
  {
    const KavPath p(c.path);
    EXPECT_EQ(p.fileName().str(), c.fileName) << c.path;
    EXPECT_EQ(p.parent().str(), c.parent) << c.path;
    EXPECT_EQ(p.withoutTopFolder().str(), c.withoutTop) << c.path;
  }
  EXPECT_TRUE(KavPath("/a").isAbsolute());
  EXPECT_FALSE(KavPath("a/b").isAbsolute());
  EXPECT_FALSE(KavPath().isAbsolute());
}

TEST(KavPath, ExtensionTable)
{
  // A dot counts unless it is the first character of the whole path or a slash follows it. In
  // "dir/.cfg" the dot at index 4 counts, and the remaining "dir/" normalises to "dir".
  const struct
  {
    const char *path;
    const char *ext;
    const char *without;
  } cases[] = {
    {"a.txt", "txt", "a"},
    {"a/b.txt", "txt", "a/b"},
    {".profile", "", ".profile"},
    {"dir.d/file", "", "dir.d/file"},
    {"dir/.cfg", "cfg", "dir"},
    {"a.", "", "a"},
    {"a.tar.gz", "gz", "a.tar"},
    {"noext", "", "noext"},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(KavPath(c.path).extension(), c.ext) << c.path;
    EXPECT_EQ(KavPath(c.path).withoutExtension().str(), c.without) << c.path;
  }

  // A dot is added unless the new extension brings one, so an empty extension leaves "a.".
  const struct
  {
    const char *path;
    const char *ext;
    const char *expected;
  } set[] = {
    {"a.txt", "bin", "a.bin"},
    {"a.txt", ".bin", "a.bin"},
    {"a", "", "a."},
    {"dir.d/file", "x", "dir.d/file.x"},
  };
  for (const auto &c : set)
  {
    KavPath p(c.path);
    p.setExtension(c.ext);
    EXPECT_EQ(p.str(), c.expected) << c.path << " with " << c.ext;
  }
}

TEST(KavPath, PlainStringHelpers)
{
  EXPECT_EQ(kav_unix_path("C:\\a\\b"), "C:/a/b");
  std::string copy;
  kav_copy_unix_path("x\\y\\", copy);
  // Unlike a KavPath, the plain helper only turns backslashes and keeps the trailing slash.
  EXPECT_EQ(copy, "x/y/");
  std::string s = "a//";
  kav_strip_trailing_slash(s);
  EXPECT_EQ(s, "a/");
  s.clear();
  kav_strip_trailing_slash(s);
  EXPECT_EQ(s, "");
}
