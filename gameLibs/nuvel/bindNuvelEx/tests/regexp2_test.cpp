// PcreRegExp and the class "regexp2": matching, replacing and extracting
// with rewrite templates, patterns that do not compile, the bounds on
// pathological patterns, and the script-facing errors.
#include "moduleTestSupport.h"

#include <bindNuvelEx/pcreRegExp.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
// Every piece an iteration gives, then "null" once it ends.
std::vector<std::string> extract_all(PcreRegExp &re, std::string_view rewrite, std::string_view text)
{
  std::vector<std::string> out;
  PcreRegExp::ExtractCursor cursor;
  re.startExtractAll(cursor, text);
  while (auto piece = re.extractNext(cursor, rewrite))
    out.emplace_back(*piece);
  out.emplace_back("null");
  EXPECT_FALSE(re.extractNext(cursor, rewrite)) << "an ended iteration stays ended";
  return out;
}

using Pieces = std::vector<std::string>;

TEST(PcreRegExpTest, MatchesReplacesAndExtracts)
{
  PcreRegExp a("a");
  EXPECT_EQ(a.replace("[\\0]", "banana"), "b[a]nana");
  EXPECT_EQ(a.replaceAll("[\\0]", "banana"), "b[a]n[a]n[a]");
  EXPECT_EQ(a.replaceAll("x", "banana"), "bxnxnx");
  EXPECT_EQ(a.replace("x", "none here"), "none here");

  PcreRegExp plus("a+");
  EXPECT_TRUE(plus.fullMatch("aaa"));
  EXPECT_FALSE(plus.fullMatch("aab"));
  EXPECT_TRUE(plus.partialMatch("aaa"));
  EXPECT_TRUE(plus.partialMatch("aab"));
  // A whole match may need an alternative that a first match would skip.
  EXPECT_TRUE(PcreRegExp("a|ab").fullMatch("ab"));

  PcreRegExp digits("\\d+");
  EXPECT_EQ(extract_all(digits, "<\\0>", "a1b22c333"), (Pieces{"<1>", "<22>", "<333>", "null"}));
  PcreRegExp star("a*");
  EXPECT_EQ(extract_all(star, "[\\0]", "baaa"), (Pieces{"[]", "null"}));
  // An empty match followed by a non-empty one at the same place goes on.
  PcreRegExp alt("(?=b)|b+");
  EXPECT_EQ(extract_all(alt, "<\\0>", "bbc"), (Pieces{"<>", "<bb>", "null"}));

  // Global replacement steps over an empty match by one whole character.
  EXPECT_EQ(star.replaceAll("x", "baaa"), "xbxx");
  EXPECT_EQ(PcreRegExp("").replaceAll("-", "\xC3\xA9t\xC3\xA9"), "-\xC3\xA9-t-\xC3\xA9-");

  // extract answers the first match alone and keeps its result on a miss.
  PcreRegExp kv("(\\w+)=(\\w+)");
  EXPECT_EQ(kv.extract("\\2:\\1", "x a=b c=d"), "b:a");
  EXPECT_EQ(kv.extract("\\1", "nothing"), "b:a");
  EXPECT_STREQ(kv.patternCStr(), "(\\w+)=(\\w+)");
}

TEST(PcreRegExpTest, RewriteTemplates)
{
  PcreRegExp opt("(a)(x)?");
  struct Case
  {
    const char *rewrite;
    const char *result;
  } cases[] = {
    {"<\\1\\2>", "b<a>n<a>n<a>"},   // an unset group expands to nothing
    {"\\\\", "b\\n\\n\\"},           // two backslashes give one
    {"\\", "banana"},                  // a lone backslash: refused
    {"\\3", "banana"},                 // a group the pattern lacks: refused
    {"\\q", "banana"},                 // no such escape: refused
    {"plain", "bplainnplainnplain"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(opt.replaceAll(c.rewrite, "banana"), c.result) << c.rewrite;
  EXPECT_EQ(extract_all(opt, "\\3", "aaa"), (Pieces{"null"}));

  // Groups above 5 expand from a match vector sized from the pattern.
  PcreRegExp eight("(a)(b)(c)(d)(e)(f)(g)(h)");
  EXPECT_EQ(eight.groupCount(), 8);
  EXPECT_EQ(eight.replaceAll("\\7\\8\\9", "xabcdefghy"), "xabcdefghy") << "group 9 is refused";
  EXPECT_EQ(eight.replaceAll("\\7\\8", "xabcdefghy"), "xghy");
  EXPECT_EQ(extract_all(eight, "\\7", "abcdefgh abcdefgh"), (Pieces{"g", "g", "null"}));
}

TEST(PcreRegExpTest, PatternsThatDoNotCompileMatchNothing)
{
  for (const char *pattern : {"(", "a{2,1}", "\xFF", "[z-a]"})
  {
    PcreRegExp re(pattern);
    EXPECT_FALSE(re.isCompiled()) << pattern;
    EXPECT_FALSE(re.partialMatch("(a")) << pattern;
    EXPECT_FALSE(re.fullMatch("")) << pattern;
    EXPECT_EQ(re.replaceAll("x", "(a"), "(a") << pattern;
    EXPECT_EQ(extract_all(re, "x", "(a"), (Pieces{"null"})) << pattern;
    EXPECT_STREQ(re.patternCStr(), pattern);
  }
}

TEST(PcreRegExpTest, SubjectsNeedNotBeWellFormed)
{
  PcreRegExp b("b");
  EXPECT_TRUE(b.partialMatch("a\xFF" "b"));
  EXPECT_EQ(b.replaceAll("x", "\xFF" "b\xC3"), "\xFF" "x\xC3");
  EXPECT_EQ(PcreRegExp("").replaceAll("-", "\xFF" "a"), "-\xFF-a-");
  // Texts with zero bytes are taken whole.
  EXPECT_EQ(b.replaceAll("x", std::string_view("b\0b", 3)), std::string_view("x\0x", 3));
}

TEST(PcreRegExpTest, PathologicalPatternsEndAndLog)
{
  ErrorLogCapture log;
  std::string as(100000, 'a');
  // Needs no backtracking at all: the text lacks the required b.
  EXPECT_FALSE(PcreRegExp("(a|aa)*b").partialMatch(as));
  // Exponential backtracking: stopped by the match limit, answered as no
  // match, and logged.
  PcreRegExp blowup("(a|aa)*c|(a|aa)*b");
  EXPECT_FALSE(blowup.partialMatch(as));
  EXPECT_EQ(blowup.replaceAll("x", as), as);
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, "gave up")) << log.allText();
  // Frames per repetition: 100 000 fit the heap bound, 300 000 do not.
  EXPECT_TRUE(PcreRegExp("(a|aa)*b").partialMatch(as + "b"));
  log.clear();
  EXPECT_FALSE(PcreRegExp("(a|aa)*b").partialMatch(std::string(300000, 'a') + "b"));
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, "gave up")) << log.allText();
}

TEST(PcreRegExpTest, CopiesCompileTheirOwnPattern)
{
  PcreRegExp a("a+");
  a.replaceAll("x", "caab");
  PcreRegExp copy(a);
  EXPECT_TRUE(copy.isCompiled());
  EXPECT_EQ(copy.extract("x", "nothing"), "cxb") << "the result string is copied";
  PcreRegExp other("z");
  other = a;
  EXPECT_TRUE(other.fullMatch("aa"));
  other = PcreRegExp("(");
  EXPECT_FALSE(other.isCompiled());
}

class Regexp2ModuleTest : public ModuleBindingTest
{
};

TEST_F(Regexp2ModuleTest, ScriptsMatchReplaceAndExtract)
{
  const char *join = "let out = []; foreach (s in r) out.append(s); return out.len() + \":\" + \";\".join(out)";
  auto extracted = [&](const std::string &make) { return run("let r = " + make + "; " + join); };
  expectResults({
    {"return regexp2(\"b\").match(\"abc\")", "true"},
    {"return regexp2(\"b\").fullmatch(\"abc\")", "false"},
    {"return regexp2(\"abc\").match(\"abc\") && regexp2(\"abc\").fullmatch(\"abc\")", "true"},
    {"return regexp2(\"a\").replace(\"x\", \"banana\")", "bxnxnx"},
    {"return regexp2(\".\").fullmatch(\"\xC3\xA9\")", "true"},
    {"return regexp2(\"^.$\").match(\"\xE2\x82\xAC\")", "true"},
    {"return regexp2(\"a(b)?\").pattern()", "a(b)?"},
    {"let r = regexp2(\"a\"); let c = clone r; return c.replace(\"o\", \"aha\") + r.pattern()", "ohoa"},
  });
  EXPECT_EQ(extracted("regexp2(\"([0-9])\").multiExtract(\"<\\\\1>\", \"a1b22\")"), "3:<1>;<2>;<2>");
  EXPECT_EQ(extracted("regexp2(\"a*\").multiExtract(\"x\", \"baaa\")"), "1:x");
  EXPECT_EQ(extracted("regexp2(\"(\").multiExtract(\"x\", \"(a\")"), "0:");
  EXPECT_EQ(extracted("regexp2.instance().multiExtract(\"x\", \"a\")"), "0:");

  // A pattern that does not compile constructs and matches nothing.
  expectResults({
    {"let r = regexp2(\"(\"); return [r.match(\"(\"), r.fullmatch(\"(\"), r.replace(\"x\", \"((\"), r.pattern()]"
     ".reduce(@(a, b) a + \",\" + b)",
     "false,false,((,("},
  });
}

TEST_F(Regexp2ModuleTest, ScriptErrors)
{
  expectResults({
    {"return regexp2(5)", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"return regexp2(\"a\").match(1)", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"return regexp2(\"a\").replace(\"x\", null)", "error: Wrong argument type, expected 'string', got 'null'"},
    {"return regexp2(\"a\").match.call(null, \"a\")", "error: wrong type (regexp2 expected, got null)"},
    {"return regexp2(\"a\").pattern.call({})", "error: wrong type (regexp2 expected, got table)"},
    {"return regexp2.instance().match(\"a\")", "error: wrong type (regexp2 expected, got regexp2)"},
    {"return regexp2(\"a\").multiExtract.call(utf8(\"a\"), \"x\", \"a\")",
     "error: Wrong argument type, expected 'regexp2', got 'utf8'"},
  });
  for (const char *src : {"return regexp2()", "return regexp2(\"a\", \"b\")", "return regexp2(\"a\").match()",
                          "return regexp2(\"a\").multiExtract(1, \"a\")",
                          "return regexp2(\"a\").multiExtract.call(null, \"x\", \"a\")"})
    EXPECT_EQ(run(src).rfind("error: ", 0), 0u) << src << ": " << run(src);
}
} // namespace
