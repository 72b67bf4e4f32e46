// The matcher: whole matches, searches, captures, anchors, boundaries,
// balanced pairs and every class escape.
#include "rexTestSupport.h"

#include <functional>
#include <vector>

namespace
{
// Selects the entry point, and with it how the subject ends: at its first zero byte or at its
// stored size. For "aa\0b" a search for b succeeds only by size.
enum class Op
{
  Match,       // sqstd_rex_match on the zero-terminated subject
  Search,      // sqstd_rex_searchrange from `start` to the subject's size
  SearchZero,  // sqstd_rex_search on the zero-terminated subject
};

using Span = std::pair<SQInteger, SQInteger>; // begin, end offsets; {0, 0} for a group that took no part

// One row of the matcher table. The trailing members have defaults, so a row that only cares about
// found can stop there.
struct MatchCase
{
  const char *pattern;
  std::string subject;
  Op op;
  bool found;
  // For the two searches, entry 0 also gives the expected begin and end pointers.
  std::vector<Span> captures = {}; // checked when given: 0 the whole match, then the groups
  // Read only by Op::Search; captures still count from the start of the subject, not from here.
  SQInteger start = 0;
};

void PrintTo(const MatchCase &c, std::ostream *os)
{
  *os << c.pattern << " on \"" << c.subject << "\"";
}

// Turns the slots of the last match into offsets. Call it only after a successful match on this
// same string object, because the slots point into its buffer. An empty match at offset 0 also
// comes out as {0, 0}, so the result cannot tell it from a group that took no part.
std::vector<Span> spans_of(SQRex *x, const std::string &subject)
{
  std::vector<Span> r;
  for (SQInteger i = 0; i < sqstd_rex_getsubexpcount(x); i++)
  {
    SQRexMatch m;
    EXPECT_TRUE(sqstd_rex_getsubexp(x, i, &m));
    if (!m.begin)
      r.push_back({0, 0});
    else
      r.push_back({m.begin - subject.data(), m.begin - subject.data() + m.len});
  }
  return r;
}

class RexMatchTest : public RexTest, public ::testing::WithParamInterface<MatchCase>
{
};

TEST_P(RexMatchTest, FindsWhatItShould)
{
  const MatchCase &c = GetParam();
  RexHolder r(compile(c.pattern));
  ASSERT_NE(r.x, nullptr);
  // Op::Match leaves both null, which is why they are compared only for the searches.
  const SQChar *b = nullptr, *e = nullptr;
  bool found = false;
  switch (c.op)
  {
  case Op::Match:
    found = sqstd_rex_match(r.x, c.subject.c_str());
    break;
  case Op::Search:
    found = sqstd_rex_searchrange(r.x, c.subject.data() + c.start, c.subject.data() + c.subject.size(), &b, &e);
    break;
  case Op::SearchZero:
    found = sqstd_rex_search(r.x, c.subject.c_str(), &b, &e);
    break;
  }
  EXPECT_EQ(found, c.found) << c.pattern << " on \"" << c.subject << "\"";
  // An aborted run also returns false, so without this check a row expecting no match could pass
  // for the wrong reason.
  EXPECT_FALSE(sqstd_rex_aborted(r.x));
  if (!found || c.captures.empty())
    return;
  const std::vector<Span> got = spans_of(r.x, c.subject);
  EXPECT_EQ(got, c.captures) << c.pattern << " on \"" << c.subject << "\"";
  if (c.op != Op::Match)
  {
    EXPECT_EQ(b - c.subject.data(), c.captures[0].first);
    EXPECT_EQ(e - c.subject.data(), c.captures[0].second);
  }
}

using namespace std::string_literals;

// Alternatives are tried left to right with backtracking. For "(a|ab)(c|bcd)" on "abc", a is taken
// first, but neither c nor bcd fits at offset 1, so the first group becomes ab and the second c:
// {0,2}, {2,3}. On "abcd" a followed by bcd works at once: {0,1}, {1,4}. A repeated group keeps
// its last iteration, and a group skipped in that iteration keeps its earlier span, as "((a)|b)+"
// on "ab" shows.
const MatchCase match_cases[] = {
  {"a.c", "abc", Op::Match, true},
  {"a.", "abc", Op::Match, false},
  {"a.b", "a\nb", Op::Match, true},
  {"bc", "xabcx", Op::Search, true, {{2, 4}}},
  {"bc", "xabx", Op::Search, false},
  {"^b", "aab", Op::Search, true, {{2, 3}}, 2},
  {"^b", "aab", Op::Search, false},
  {"^a|b", "cab", Op::Search, true, {{2, 3}}},
  {"x^", "x^", Op::Match, true},
  {"[-a]+", "-a-", Op::Match, true},
  {"[a-c-]+", "b-c", Op::Match, true},
  {"(a)|(b)", "b", Op::Search, true, {{0, 1}, {0, 0}, {0, 1}}},
  {"(a|ab)(c|bcd)", "abc", Op::Match, true, {{0, 3}, {0, 2}, {2, 3}}},
  {"(a|ab)(c|bcd)", "abcd", Op::Match, true, {{0, 4}, {0, 1}, {1, 4}}},
  {"(a|b)+", "ab", Op::Match, true, {{0, 2}, {1, 2}}},
  {"(a|ab)*c", "abac", Op::Match, true, {{0, 4}, {2, 3}}},
  {"((a)|b)+", "ab", Op::Match, true, {{0, 2}, {1, 2}, {0, 1}}},
  {"(a)*b", "aaab", Op::Match, true, {{0, 4}, {2, 3}}},
  {"(a)*b", "b", Op::Match, true, {{0, 1}, {0, 0}}},
  {"(?:(a))*b", "aab", Op::Match, true, {{0, 3}, {1, 2}}},
  {"(\\d+)-(\\d+)", "ab 12-345 x", Op::Search, true, {{3, 9}, {3, 5}, {6, 9}}},
  {"a{2,3}", "aaa", Op::Match, true},
  {"a{2,3}", "aaaa", Op::Match, false},
  {"a{2}", "a", Op::Match, false},
  {"a{0}b", "b", Op::Match, true},
  {"(?:ab){2,3}", "ababab", Op::Match, true},
  {"(?:ab){2,3}", "abababab", Op::Match, false},
  {"(?:ab){2,}", "abababab", Op::Match, true},
  {"(ab)?c", "c", Op::Match, true, {{0, 1}, {0, 0}}},
  {"(a*)*", "", Op::Match, true},
  {"(a*)+b", "aab", Op::Match, true, {{0, 3}, {2, 2}}},
  {"(a*){3}", "aa", Op::Match, true},
  {"$", "abc", Op::Search, true, {{3, 3}}},
  {"a$", "aab", Op::Search, false},
  {"b$", "abb", Op::Search, true, {{2, 3}}},
  {"a*", "", Op::Search, true, {{0, 0}}},
  {"a*", "bbb", Op::Search, true, {{0, 0}}},
  {"\\bfoo\\b", "a foo b", Op::Search, true, {{2, 5}}},
  {"\\bfoo\\b", "afoob", Op::Search, false},
  {"\\Boo", "foo", Op::Search, true, {{1, 3}}},
  {"\\bb", "ab", Op::Search, true, {{1, 2}}, 1}, // the byte before the start is not part of the subject
  {"\\m()", "(a(b)c)d", Op::Search, true, {{0, 7}}},
  {"\\m()d", "(a(b)c)d", Op::Match, true},
  {"\\m()", "(ab", Op::Search, false},
  {"\\m()", "(", Op::Search, false},
  {"\\m<>", "x<<>>y", Op::Search, true, {{1, 5}}},
  {"a*", "aa\0b"s, Op::Match, true},
  {"b", "aa\0b"s, Op::SearchZero, false},
  {"b", "aa\0b"s, Op::Search, true, {{3, 4}}},
  {"\\t\\n\\r\\f\\v", "\t\n\r\f\v", Op::Match, true},
  {"\\.", ".", Op::Match, true},
  {"\\.", "a", Op::Match, false},
  {"[^a-c]+", "xyz", Op::Match, true},
  {"[^a-c]+", "xaz", Op::Match, false},
  {"[\\t-\\r]+", "\t\n\r", Op::Match, true},
  {"[\\]]", "]", Op::Match, true},
  {"*a", "*a", Op::Match, true},
  {"**", "***", Op::Match, true},
  {"|", "|", Op::Match, true},
  {"a|b|c", "c", Op::Match, true},
  {"\\w+@\\w+\\.\\w+", "mail me: joe@host.org!", Op::Search, true, {{9, 21}}},
  {"^$", "", Op::Match, true},
  {"\\x80", "\x80", Op::Match, false}, // \x is the hex-digit class, not a byte code
  {"\\\x80", "\x80", Op::Match, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RexMatchTest, ::testing::ValuesIn(match_cases));

TEST_F(RexTest, SearchOfAnEmptyOrReversedRange)
{
  RexHolder r(compile("a*"));
  const char *text = "aa";
  const SQChar *b = nullptr, *e = nullptr;
  // The end lies before the start, so even a pattern that matches nothing at all must fail.
  EXPECT_FALSE(sqstd_rex_searchrange(r.x, text + 1, text, &b, &e));
  // An empty range is valid: a* matches zero characters there, and both pointers come back equal
  // to the start.
  EXPECT_TRUE(sqstd_rex_searchrange(r.x, text + 2, text + 2, &b, &e));
  EXPECT_EQ(b, text + 2);
  EXPECT_EQ(e, text + 2);
}

// Each class escape, alone, inside a class and inside a negated class,
// against a predicate written out from the byte ranges, over all 256 bytes.
TEST_F(RexTest, ClassEscapesAgreeWithTheirDefinitionOnEveryByte)
{
  // The predicates take the byte as an int from 0 to 255. Values above 127 belong to none of the
  // classes, so the negated forms must accept them.
  auto in = [](int c, int lo, int hi) { return c >= lo && c <= hi; };
  auto alpha = [&](int c) { return in(c, 'A', 'Z') || in(c, 'a', 'z'); };
  auto digit = [&](int c) { return in(c, '0', '9'); };
  auto word = [&](int c) { return alpha(c) || digit(c) || c == '_'; };
  auto space = [&](int c) { return c == ' ' || in(c, 9, 13); };
  auto hex = [&](int c) { return digit(c) || in(c, 'A', 'F') || in(c, 'a', 'f'); };
  auto cntrl = [&](int c) { return in(c, 0, 31) || c == 127; };
  // The four runs of printable ASCII between space, digits and letters. Underscore (95) is among
  // them, so it counts both as punctuation and as a word character.
  auto punct = [&](int c) { return in(c, 33, 47) || in(c, 58, 64) || in(c, 91, 96) || in(c, 123, 126); };
  const std::vector<std::pair<char, std::function<bool(int)>>> escapes = {
    {'a', alpha}, {'w', word}, {'s', space}, {'d', digit}, {'x', hex}, {'c', cntrl}, {'p', punct},
    {'l', [&](int c) { return in(c, 'a', 'z'); }}, {'u', [&](int c) { return in(c, 'A', 'Z'); }},
  };
  for (const auto &[letter, pred] : escapes)
  {
    // The anchors pin each form to the single byte of the subject. The negating lambdas hold pred
    // by reference, which is valid because forms lives only for this pass of the loop.
    std::vector<std::pair<std::string, std::function<bool(int)>>> forms = {
      {std::string("^\\") + letter + "$", pred},
      {std::string("^[\\") + letter + "]$", pred},
      {std::string("^[^\\") + letter + "]$", [&](int c) { return !pred(c); }},
    };
    // For the other letters the upper-case escape is the complement: \D accepts exactly what \d
    // refuses.
    if (letter != 'l' && letter != 'u')
    {
      const char upper = char(letter - 'a' + 'A');
      forms.push_back({std::string("^\\") + upper + "$", [&](int c) { return !pred(c); }});
    }
    for (const auto &[pattern, expect] : forms)
    {
      RexHolder r(compile(pattern));
      for (int c = 0; c < 256; c++)
      {
        // Where char is signed, 200 becomes -56 here, so the predicate is given c and the matcher
        // the char.
        const char byte = char(c);
        // The range is bounded by pointers, so the byte needs no terminator and zero can be tested
        // like the rest.
        EXPECT_EQ(bool(sqstd_rex_searchrange(r.x, &byte, &byte + 1, nullptr, nullptr)), expect(c))
          << pattern << " on byte " << c;
      }
    }
  }
}

// The same expression serves many calls; every call starts from clean slots.
TEST_F(RexTest, ReuseStartsFromCleanSlots)
{
  RexHolder r(compile("(a)|(b)"));
  // This fills group 1; the next search matches through group 2 alone, so a slot left over from
  // here would show up as a non-null begin.
  ASSERT_TRUE(sqstd_rex_search(r.x, "a", nullptr, nullptr));
  ASSERT_TRUE(sqstd_rex_search(r.x, "b", nullptr, nullptr));
  SQRexMatch m;
  ASSERT_TRUE(sqstd_rex_getsubexp(r.x, 1, &m));
  EXPECT_EQ(m.begin, nullptr);
  EXPECT_EQ(m.len, 0);
}
} // namespace
