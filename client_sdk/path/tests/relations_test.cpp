/*
 * Checks the wildcard matcher and KavPath's matching, component, ancestor, relative and canonical
 * operations, mostly through tables of input and expected output. The matcher faces a hand-written
 * table first and then random small inputs, where a slow reference matcher supplies the expected
 * answer; the reference runs through the same table, so the random comparison rests on a checked
 * oracle. Long texts then guard the matcher's running time. The relation tests compare str() where
 * the exact spelling matters, and KavPath equality where the form cached inside the path must
 * agree as well.
 */
#include <kav/kavPath.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

namespace
{
// The matcher's meaning written the slow, obvious way (backtracking over
// every split), to check the linear matcher against on small inputs.
bool reference_match(const char *p, const char *t)
{
  // A run of stars means the same as one star, and a star that ends the pattern takes whatever
  // text is left, even none.
  if (*p == '*')
  {
    while (*p == '*')
      p++;
    if (!*p)
      return true;
    // The pattern now starts with something other than a star, which needs at least one character,
    // so the empty rest of the text need not be tried. For "a*a" on "a" the text is used up here,
    // the loop does not run and the answer is false.
    for (; *t; t++)
      if (reference_match(p, t))
        return true;
    return false;
  }
  if (!*p)
    return !*t;
  // This test must come before the comparison: '?' would otherwise accept the terminator and the
  // recursion would step past the end of the text.
  if (!*t)
    return false;
  return (*p == '?' || *p == *t) && reference_match(p + 1, t + 1);
}

Strings text_of(const std::vector<KavPath> &paths)
{
  Strings out;
  for (const KavPath &p : paths)
    out.push_back(p.str());
  return out;
}
} // namespace

TEST(KavWildcard, Table)
{
  const struct
  {
    const char *pattern;
    const char *text;
    bool match;
  } cases[] = {
    {"*", "", true},
    {"*", "abc", true},
    {"", "", true},
    {"", "a", false},
    {"a?", "a", false},
    {"a?", "ab", true},
    {"?", "", false},
    {"a*", "a", true},
    {"a*", "", false},
    {"**a", "a", true},
    {"*a", "ba", true},
    {"*a", "ab", false},
    {"*.txt", "dir/readme.txt", true},
    {"dir/*/x", "dir/a/b/x", true},
    {"a*b*c", "axbyc", true},
    {"a*b*c", "axby", false},
    {"*x*", "abc", false},
    {"ab", "abc", false},
    {"a*a", "a", false},
    {"*?", "", false},
    {"a**?b", "axxb", true},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(kav_wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(reference_match(c.pattern, c.text), c.match) << "reference: " << c.pattern << " ~ " << c.text;
  }
  EXPECT_FALSE(kav_wildcard_match(nullptr, "a"));
  EXPECT_FALSE(kav_wildcard_match("a", nullptr));
}

TEST(KavWildcard, AgreesWithBacktrackingOnSmallInputs)
{
  // The fixed seed gives the same sequence on each run, so a failing pair can be reproduced.
  std::mt19937 gen(12345);
  const char pattern_chars[] = "ab*?";
  const char text_chars[] = "ab";
  for (int i = 0; i < 20000; i++)
  {
    // Patterns get 0 to 8 characters and texts 0 to 10, short enough for the backtracking
    // reference.
    std::string p(gen() % 9, 'a'), t(gen() % 11, 'a');
    // The modulus is the count of real characters; index 4 would pick the literal's terminator and
    // cut the pattern short.
    for (char &c : p)
      c = pattern_chars[gen() % 4];
    for (char &c : t)
      c = text_chars[gen() % 2];
    ASSERT_EQ(kav_wildcard_match(p.c_str(), t.c_str()), reference_match(p.c_str(), t.c_str())) << p << " ~ " << t;
  }
}

TEST(KavWildcard, ManyStarsOnALongTextStayCheap)
{
  // Backtracking over every split would not finish on this.
  const std::string as(10000, 'a');
  // The text has no 'b', so the mismatch shows only at the last pattern character, after the stars
  // have offered a huge number of splits.
  EXPECT_FALSE(kav_wildcard_match("*a*a*a*a*a*a*b", as.c_str()));
  EXPECT_TRUE(kav_wildcard_match("*a*a*a*a*a*a*b", (as + "b").c_str()));
  EXPECT_FALSE(kav_wildcard_match("*a?a*a*?a*a*a*b*", as.c_str()));
  EXPECT_FALSE(KavPath(as).matches("*A*A*A*A*A*A*B"));
}

TEST(KavPathMatch, WholePathAndFileName)
{
  EXPECT_TRUE(KavPath("Dir/Readme.txt").matches("*.TXT"));
  EXPECT_TRUE(KavPath("dir/a/b/x").matches("dir/*/x"));
  EXPECT_FALSE(KavPath("a").matches("a?"));
  EXPECT_TRUE(KavPath("a").matches("a*"));
  EXPECT_TRUE(KavPath().matches(""));
  EXPECT_FALSE(KavPath("a").matches(""));
  EXPECT_TRUE(KavPath("sub/x.bin").matches("sub\\*.bin")) << "the pattern is normalised like a path";
  EXPECT_TRUE(KavPath("SUB/X.BIN").matches(KavPath("sub/*.bin")));

  EXPECT_TRUE(KavPath("docs/readme.txt").fileNameMatches("r*.txt"));
  // The leading "r" belongs to a folder and the name is "x.txt". Since a star also crosses
  // slashes, the whole path would match "r*.txt".
  EXPECT_FALSE(KavPath("r/docs/x.txt").fileNameMatches("r*.txt"));
  EXPECT_TRUE(KavPath("Docs/README.TXT").fileNameMatches("readme.*"));
  EXPECT_TRUE(KavPath("plain").fileNameMatches("p*"));
}

TEST(KavPathRelations, ComponentsAndAncestors)
{
  // A leading slash gives an empty first component, whose ancestor is "/". The empty path has no
  // components but still lists itself as an ancestor. In "a//b" the empty middle component adds
  // nothing to the text, so "a" appears twice.
  const struct
  {
    const char *path;
    Strings components;
    Strings ancestors;
  } cases[] = {
    {"", {}, {""}},
    {"a/b/c", {"a", "b", "c"}, {"a", "a/b", "a/b/c"}},
    {"/a/b", {"", "a", "b"}, {"/", "/a", "/a/b"}},
    {"/", {""}, {"/"}},
    {"a//b", {"a", "", "b"}, {"a", "a", "a/b"}},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(KavPath(c.path).components(), c.components) << c.path;
    EXPECT_EQ(text_of(KavPath(c.path).ancestors()), c.ancestors) << c.path;
  }
}

TEST(KavPathRelations, IsAncestorOf)
{
  const KavPath games("Games/X");
  EXPECT_TRUE(games.isAncestorOf("games/x/data"));
  // A trailing slash is enough to count as below the folder, while the folder's own path in the
  // check for "games/x" is not.
  EXPECT_TRUE(games.isAncestorOf("GAMES/X/"));
  // A shared text prefix is not enough: the match has to end at a slash.
  EXPECT_FALSE(games.isAncestorOf("games/xy"));
  EXPECT_FALSE(games.isAncestorOf("games/x"));
  EXPECT_FALSE(games.isAncestorOf("other/x/data"));
  EXPECT_FALSE(KavPath().isAncestorOf("a"));
}

TEST(KavPathRelations, RelativeTable)
{
  // Components are compared with their case, unlike in isAncestorOf. "/Games/a" from "/games"
  // shares only the root, so it goes one step up and gives "../Games/a". "a/b" from "/a" differs
  // already at the root component, so both base components are climbed: "../../a/b".
  const struct
  {
    const char *path;
    const char *base;
    const char *expected;
  } cases[] = {
    {"/games/x/data/file", "/games/x", "data/file"},
    {"/games/a/f", "/games/b", "../a/f"},
    {"/games/a", "/games/a", ""},
    {"a/b", "/a", "../../a/b"},
    {"/Games/a", "/games", "../Games/a"},
    {"/a", "/a/b/c", "../.."},
    {"x", "", "x"},
  };
  for (const auto &c : cases)
  {
    const KavPath p(c.path);
    EXPECT_EQ(p.relativeTo(KavPath(c.base)).str(), c.expected) << c.path << " from " << c.base;
    EXPECT_EQ(p.str(), KavPath(c.path).str()) << "relativeTo leaves the path alone";
    KavPath q(c.path);
    // Asking for the lower-case form first gives makeRelative a cached form that it has to bring
    // up to date.
    q.lowerCase();
    q.makeRelative(KavPath(c.base));
    EXPECT_EQ(q.str(), c.expected);
    EXPECT_EQ(q, KavPath(c.expected)) << "the cached form follows the new text";
  }
}

TEST(KavPathRelations, CanonicalTable)
{
  // A ".." removes the component before it and is dropped when none is left: in "a/../../b" the
  // first removes "a", the second has nothing to remove, and "b" remains. Empty components such as
  // the one in "a//b" are kept.
  const struct
  {
    const char *path;
    const char *expected;
  } cases[] = {
    {"/a/./b/../c", "/a/c"},
    {"/../a", "/a"},
    {"/", "/"},
    {"a/../../b", "b"},
    {"a//b", "a//b"},
    {"../a", "a"},
    {"", ""},
    {"/a/b/..", "/a"},
    {"./.", ""},
  };
  for (const auto &c : cases)
  {
    KavPath p(c.path);
    p.lowerCase();
    p.canonical();
    EXPECT_EQ(p.str(), c.expected) << c.path;
    EXPECT_EQ(p, KavPath(c.expected));
  }
}
