// The lexer over small texts: token kinds and values, errors with their
// positions, per-line comments.
#include "compilerTestSupport.h"

#include <testing/germanLocale.h>

#include <nuvel/compiler/lexer.h>

#include <cstring>
#include <string>
#include <vector>

using namespace SQCompilation;

namespace
{
// A copy of the lexer's public fields taken right after one lex() call, because the next call
// overwrites them. text owns its bytes and stays good; value is the bare pointer, kept so that
// tests can compare addresses, and may be read only while whatever owns the text is alive.
struct Token
{
  SQInteger kind;
  std::string text;
  SQInteger intValue;
  SQFloat floatValue;
  SQInt32 line, column;
  SQUnsignedInteger32 flags;
  const char *value; // stringValue as the lexer left it
};

// Built on VmTest for the shared state ss. Tests that just need a token list go through lexAll;
// those that steer the lexer between tokens, or need its keyword table, build their own Lexer.
class LexerTest : public VmTest
{
protected:
  // Every token of the text up to the end, or the error message.
  std::vector<Token> lexAll(const std::string &text, std::string *error = nullptr, Comments *comments = nullptr,
                            TextPool *names = nullptr)
  {
    // Lives outside the try, so the tokens read before an error are still returned after it.
    std::vector<Token> out;
    // The recorder is in place before anything is lexed and dies with this call, which is why the
    // last diagnostic is copied into lastDiagnostic for the caller.
    OutletRecorder rec(ss);
    Arena arena(ss->allocCtx, "Parser");
    CompileContext ctx("test.nut", nullptr, ss, text.data(), text.size(), &arena, true, comments);
    Lexer lexer(ss, &ctx, comments);
    // Set before the first lex(), as it decides where the text of identifiers is kept. A null pool
    // is the default for most tests.
    lexer.names = names;
    try
    {
      lexer.init(text.data(), text.size());
      // The bound turns a lexer that never reaches the end into a failing test instead of a hang.
      // If it is hit, the list comes back without a TK_EOF at its back.
      for (int guard = 0; guard < 1000; guard++)
      {
        SQInteger k = lexer.lex();
        Token t{k,      "", lexer.intValue, lexer.floatValue, lexer.tokenStartLine, lexer.tokenStartColumn,
                lexer.tokenFlags, lexer.stringValue};
        // stringValue belongs to the token for these kinds alone, so the others leave text empty.
        // The copy takes its length from the lexer, which lets a zero byte inside a string
        // survive.
        if (k == TK_IDENTIFIER || k == TK_CONSTRUCTOR || k == TK_STRING_LITERAL || k == TK_DIRECTIVE ||
            k == TK_DOCSTRING)
          t.text.assign(lexer.stringValue, lexer.stringLength());
        // The end token is stored before the loop stops, so an error-free list is one longer than
        // the visible tokens: "a  b\n\tc" gives 4.
        out.push_back(t);
        if (k == TK_EOF)
          break;
      }
    }
    catch (CompilerError &)
    {
      EXPECT_FALSE(rec.diagnostics.empty());
      if (error && !rec.diagnostics.empty())
        *error = rec.diagnostics.back().message;
      lastDiagnostic = rec.diagnostics.back();
      return out;
    }
    // An empty message marks success, and it also clears what an earlier call left in the caller's
    // string.
    if (error)
      *error = "";
    return out;
  }
  // Written when lexing fails and left as it was on success, so read it after checking that the
  // call reported an error.
  RecordedDiagnostic lastDiagnostic{};
};

// Single-character tokens have their own character code as kind, which is why the lists mix
// enumerators with literals such as '<'.
struct KindCase
{
  const char *text;
  std::vector<SQInteger> kinds; // without the final end token
};

TEST_F(LexerTest, TokenKinds)
{
  // Most rows put long operators beside their own prefixes to show that the longest match wins:
  // "<=>" is one token, while "<= <" is two. A number cannot start with a dot, so ".5" is '.' and
  // then an integer. Keywords match by exact case, so "While" is a name. Bytes above 127 come out
  // unsigned, one token per byte: "\xFF" is 255, which keeps it apart from a negative end marker.
  const KindCase cases[] = {
    {"a ?. b", {TK_IDENTIFIER, TK_NULL_DOT, TK_IDENTIFIER}},
    {"<=>", {TK_3CMP}},
    {"<= < <- << >>> >> >= >", {TK_LE, '<', TK_NEWSLOT, TK_SHL, TK_USHR, TK_SHR, TK_GE, '>'}},
    {"== = != ! %= % && & *= * ++ += + -- -= - :: : || |",
     {TK_EQ, '=', TK_NE, '!', TK_MODEQ, '%', TK_ANDAND, '&', TK_MULEQ, '*', TK_PLUSPLUS, TK_PLUSEQ, '+',
      TK_MINUSMINUS, TK_MINUSEQ, '-', TK_DOUBLE_COLON, ':', TK_OROR, '|'}},
    {"?( ?? ?[ ?.$ ? .$ ... /= /", {TK_NULL_CALL, TK_NULLC, TK_NULL_BRACKET, TK_NULL_DOT_DOLLAR, '?', TK_DOT_DOLLAR,
                                    TK_ELLIPSIS, TK_DIVEQ, '/'}},
    {"$\"x\"", {TK_TEMPLATE_START, TK_STRING_LITERAL}},
    {"$${ $$x $", {TK_CODE_BLOCK_START, '$', TK_IDENTIFIER, '$'}},
    {"( ) , ; [ ] ^ { } ~ @ \\", {'(', ')', ',', ';', '[', ']', '^', '{', '}', '~', '@', '\\'}},
    {".5", {'.', TK_INTEGER}},
    {"local let constructor __LINE__ while not global", {TK_LOCAL, TK_LET, TK_CONSTRUCTOR, TK___LINE__, TK_WHILE,
                                                         TK_NOT, TK_GLOBAL}},
    {"While whiles _x9", {TK_IDENTIFIER, TK_IDENTIFIER, TK_IDENTIFIER}},
    {"\xFF", {255}},
    {"\xC3\xA9", {0xC3, 0xA9}},
    {"a\t\r\nb", {TK_IDENTIFIER, TK_IDENTIFIER}},
  };
  for (const KindCase &c : cases)
  {
    std::string error;
    std::vector<Token> tokens = lexAll(c.text, &error);
    EXPECT_EQ(error, "") << c.text;
    std::vector<SQInteger> kinds;
    // The expected lists leave the end token out, so it is dropped here and checked on its own
    // below.
    for (const Token &t : tokens)
      if (t.kind != TK_EOF)
        kinds.push_back(t.kind);
    EXPECT_EQ(kinds, c.kinds) << c.text;
    // back() on an empty vector is undefined, so this has to stop the test before the next line.
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().kind, TK_EOF) << c.text;
  }
}

// Just the field that belongs to kind is compared. A null stringValue means that the text is not
// checked.
struct ValueCase
{
  const char *text;
  SQInteger kind;
  SQInteger intValue;
  double floatValue;
  const char *stringValue;
};

TEST_F(LexerTest, LiteralValues)
{
  const ValueCase cases[] = {
    {"0", TK_INTEGER, 0, 0, nullptr},
    {"0xFFFFFFFFFFFFFFFF", TK_INTEGER, -1, 0, nullptr},
    {"0x7f_ff", TK_INTEGER, 0x7fff, 0, nullptr},
    {"9223372036854775807", TK_INTEGER, INT64_MAX, 0, nullptr},
    {"1_000_000", TK_INTEGER, 1000000, 0, nullptr},
    {"1.", TK_FLOAT, 0, 1.0, nullptr},
    {"1.5e3", TK_FLOAT, 0, 1500.0, nullptr},
    {"2.5E-1", TK_FLOAT, 0, 0.25, nullptr},
    {"0.0e-50", TK_FLOAT, 0, 0.0, nullptr},
    {"3.4028232e38", TK_FLOAT, 0, double(3.4028232e38f), nullptr},
    {"'a'", TK_INTEGER, 97, 0, nullptr},
    {"'\\n'", TK_INTEGER, 10, 0, nullptr},
    {"'\xE9'", TK_INTEGER, -23, 0, nullptr},
    {"\"\\u00e9\"", TK_STRING_LITERAL, 0, 0, "\xC3\xA9"},
    {"\"\\U0001F600\"", TK_STRING_LITERAL, 0, 0, "\xF0\x9F\x98\x80"},
    {"\"\\x41\\x4g\"", TK_STRING_LITERAL, 0, 0, "A\x04g"},
    {"\"\\t\\\"\\\\\\a\\v\"", TK_STRING_LITERAL, 0, 0, "\t\"\\\a\v"},
    {"@\"a\"\"b\"", TK_STRING_LITERAL, 0, 0, "a\"b"},
    {"@\"a\\n\"", TK_STRING_LITERAL, 0, 0, "a\\n"},
    {"#allow-switch-statement", TK_DIRECTIVE, 0, 0, "allow-switch-statement"},
    {"#pos:10:4", TK_DIRECTIVE, 0, 0, "pos:10:4"},
    {"@@\"doc text\"", TK_DOCSTRING, 0, 0, "doc text"},
  };
  for (const ValueCase &c : cases)
  {
    std::string error;
    std::vector<Token> tokens = lexAll(c.text, &error);
    ASSERT_EQ(error, "") << c.text;
    // The literal and the end token; tokens[0] is read from here on.
    ASSERT_GE(tokens.size(), 2u) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    if (c.kind == TK_INTEGER)
    {
      EXPECT_EQ(tokens[0].intValue, c.intValue) << c.text;
    }
    // Exact comparison works because the expected values are either exact in a float, such as
    // 0.25, or were rounded through one first, as 3.4028232e38f was.
    if (c.kind == TK_FLOAT)
    {
      EXPECT_EQ(double(tokens[0].floatValue), c.floatValue) << c.text;
    }
    if (c.stringValue)
    {
      EXPECT_EQ(tokens[0].text, c.stringValue) << c.text;
    }
  }
}

TEST_F(LexerTest, StringWithZeroByteKeepsItsLength)
{
  // The source holds the escape \0, not a raw zero byte; a raw zero would end the text instead.
  std::vector<Token> tokens = lexAll("\"a\\0b\"");
  ASSERT_EQ(tokens[0].kind, TK_STRING_LITERAL);
  // The length 3 is spelled out because a std::string built from the bare literal would stop at
  // the zero byte.
  EXPECT_EQ(tokens[0].text, std::string("a\0b", 3));
}

// column counts from 0 and is where the faulty token starts. A width of -1 means that the width is
// not checked.
struct ErrorCase
{
  const char *text;
  const char *message;
  SQInt32 column;
  SQInt32 width;
};

TEST_F(LexerTest, Errors)
{
  // The limits sit one step past what LiteralValues accepts: seventeen hex digits, INT64_MAX plus
  // one, and 3.4028235e38 where 3.4028232e38 still passes. Character constants are measured in
  // bytes, so the two UTF-8 bytes of one letter are already too long. D800 is a surrogate and
  // 110000 lies past the last code point, so neither can be escaped. "\{" is refused in a plain
  // string but accepted inside a template, as TemplateParts shows. For "  x..y" the column is 3,
  // after two blanks and the x, and the width covers both dots.
  const ErrorCase cases[] = {
    {"007", "leading 0 is not allowed, octal numbers are not supported", 0, -1},
    {"0_7", "leading 0 is not allowed, octal numbers are not supported", 0, -1},
    {"0x", "expected hex digits after '0x'", 0, -1},
    {"0x1234567890ABCDEF1", "too many digits for a hex number", 0, -1},
    {"9223372036854775808", "integer constant overflow", 0, -1},
    {"1.5e", "exponent expected", 0, -1},
    {"1.2.3", "malformed number", 0, -1},
    {"12abc", "malformed number", 0, -1},
    {"1e5e3", "malformed number", 0, -1},
    {"1e-50", "float constant underflow", 0, -1},
    {"1e39", "float constant overflow", 0, -1},
    {"3.4028235e38", "float constant overflow", 0, -1},
    {"''", "empty constant", 0, -1},
    {"'ab'", "constant too long", 0, -1},
    {"'\xC3\xA9'", "constant too long", 0, -1},
    {"\"\\uD800\"", "invalid unicode escape", 0, -1},
    {"\"\\U00110000\"", "invalid unicode escape", 0, -1},
    {"\"\\q\"", "unrecognised escape char", 0, -1},
    {"\"\\{\"", "unrecognised escape char", 0, -1},
    {"\"\\x\"", "hexadecimal number expected", 0, -1},
    {"  x..y", "invalid token '..'", 3, 2},
    {"a \f b", "unexpected character '(control)'", 2, -1},
    {"\v", "unexpected character '(control)'", 0, -1},
    {"\x7F", "unexpected character '(control)'", 0, -1},
    {"x = \"abc", "unfinished string", 4, 4},
    {"\"ab\ncd\"", "newline in a constant", 0, -1},
    {"\"", "error parsing the string", 0, -1},
    {"@@", "error parsing the docstring", 0, -1},
    {"#", "error parsing directive", 0, -1},
    {"/* abc", "missing \"*/\" in comment", 0, -1},
  };
  for (const ErrorCase &c : cases)
  {
    std::string error;
    lexAll(c.text, &error);
    // The recorded message carries its severity in front, so the table can hold the bare wording.
    EXPECT_EQ(error, std::string("ERROR: ") + c.message) << c.text;
    EXPECT_TRUE(lastDiagnostic.isError) << c.text;
    // This holds for the string with a newline in it too: the error is placed at the opening
    // quote, not where the newline was met.
    EXPECT_EQ(lastDiagnostic.line, 1) << c.text;
    EXPECT_EQ(lastDiagnostic.column, c.column) << c.text;
    if (c.width >= 0)
    {
      EXPECT_EQ(lastDiagnostic.width, c.width) << c.text;
    }
  }
}

TEST_F(LexerTest, PositionsAndFlags)
{
  std::vector<Token> tokens = lexAll("a  b\n\tc");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].column, 0);
  EXPECT_EQ(tokens[0].flags, 0u);
  EXPECT_EQ(tokens[1].column, 3);
  EXPECT_EQ(tokens[1].flags, SQUnsignedInteger32(TF_PREP_SPACE));
  EXPECT_EQ(tokens[2].line, 2);
  EXPECT_EQ(tokens[2].column, 1);
  EXPECT_EQ(tokens[2].flags, SQUnsignedInteger32(TF_PREP_EOL | TF_PREP_SPACE));
}

// Every keyword by its own text, and names one edit away from a keyword
// (its first, middle or last byte changed, a byte more or less): keywords
// are found by a few of their bytes, so a near miss must still be a name.
TEST_F(LexerTest, KeywordsAndTheirNearMisses)
{
  Arena arena(ss->allocCtx, "Parser");
  CompileContext ctx("t", nullptr, ss, "", 0, &arena, false, nullptr);
  // Lexes nothing; it just supplies tokenText, which says for a kind what its keyword looks like.
  Lexer table(ss, &ctx, nullptr);
  table.init("", 0);
  size_t keywords = 0;
  // The loop relies on the order of the token enumeration: a keyword whose kind lies outside these
  // two bounds would not be tried, and the count at the end would tell.
  for (SQInteger kind = TK_IDENTIFIER; kind <= TK_CODE_BLOCK_START; kind++)
  {
    const char *text = table.tokenText(kind);
    if (!text)
      continue;
    keywords++;
    const std::string word = text;
    // The word at the very end of the text, before a blank, and between a tab and a newline.
    // Blanks make no tokens, so the result is the word and the end in all three.
    for (const std::string &shown : {word, word + " ", "\t" + word + "\n"})
    {
      std::vector<Token> tokens = lexAll(shown);
      ASSERT_EQ(tokens.size(), 2u) << shown;
      EXPECT_EQ(tokens[0].kind, kind) << shown;
    }
    std::vector<std::string> misses = {word + "s", word.substr(0, word.size() - 1), "_" + word, word + "_"};
    for (size_t at : {size_t(0), word.size() / 2, word.size() - 1})
    {
      std::string changed = word;
      // Puts q in place of the byte, or z where the byte is q already, so the copy differs from
      // the keyword in any case.
      changed[at] = changed[at] == 'q' ? 'z' : 'q';
      misses.push_back(changed);
    }
    for (const std::string &miss : misses)
    {
      std::vector<Token> tokens = lexAll(miss);
      ASSERT_EQ(tokens.size(), 2u) << miss;
      // An edit is excused just when the text of the recognised keyword equals the edited word. A
      // near miss wrongly taken for its original keyword has a different text and still fails
      // below.
      if (table.tokenText(tokens[0].kind) && std::string(table.tokenText(tokens[0].kind)) == miss)
        continue; // the edit made another keyword ("in" from "int" is not one, "do" from "don" would be)
      EXPECT_EQ(tokens[0].kind, TK_IDENTIFIER) << miss;
      EXPECT_EQ(tokens[0].text, miss);
    }
  }
  // Kinds without a text are skipped silently above, so without this count a tokenText that
  // returned null throughout would pass. It has to change along with the set of keywords.
  EXPECT_EQ(keywords, 41u);
}

// A name's text whatever its length and whatever follows it: the end of
// the text right after it, blanks, or another token glued to it.
TEST_F(LexerTest, NamesOfEveryLengthAtTheEndAndInside)
{
  // Declared before the pool that allocates from it, so it is destroyed after it.
  Arena texts(ss->allocCtx, "texts");
  TextPool pool(&texts, ss->stringSeed);
  for (TextPool *names : {static_cast<TextPool *>(nullptr), &pool})
    for (size_t len = 1; len <= 40; len++)
    {
      std::string name;
      // The first letter depends on the length and the rest cycles through x, _, Z and 9 by
      // position: length 3 gives "d_Z", length 5 "f_Z9x". Names of different lengths therefore
      // differ early, and all kinds of name bytes occur.
      for (size_t i = 0; i < len; i++)
        name += char(i == 0 ? 'a' + char(len % 26) : "x_Z9"[i % 4]);
      // Nothing after the name puts it against the end of the buffer; 24 blanks leave plenty of
      // readable bytes behind it; "(b)" ends it with another token and adds three more to the
      // list.
      for (const std::string &after : {std::string(), std::string(" "), std::string(24, ' '), std::string("(b)")})
      {
        std::vector<Token> tokens = lexAll(name + after, nullptr, nullptr, names);
        ASSERT_GE(tokens.size(), 2u) << name << after;
        EXPECT_EQ(tokens[0].kind, TK_IDENTIFIER) << name;
        EXPECT_EQ(tokens[0].text, name) << name << after;
        EXPECT_EQ(tokens.back().kind, TK_EOF);
        // with a pool, the name is the pool's one copy of its text
        if (names)
        {
          // Asking the pool for the same text again must return the address the lexer stored.
          // Equal text at another address would mean that the lexer made a copy of its own.
          EXPECT_EQ(tokens[0].value, pool.keep(name.c_str())) << name << after;
        }
      }
    }
}

// With a pool, equal names are one text however they were read (short and
// hashed from two words, long, near the end of the source); keywords and
// "constructor" keep their own ways.
TEST_F(LexerTest, PooledNamesShareTheirText)
{
  Arena texts(ss->allocCtx, "texts");
  TextPool pool(&texts, ss->stringSeed);
  const std::string long_name(30, 'q');
  std::vector<Token> tokens =
    lexAll("ab ab8 abcdefgh abcdefgh " + long_name + " if constructor " + long_name + " ab8 ab", nullptr, nullptr, &pool);
  // Ten words and the end. The list mirrors itself, so the equal names sit at 0 and 9, 1 and 8, 2
  // and 3, 4 and 7.
  ASSERT_EQ(tokens.size(), 11u);
  // These compare addresses, not text. They are still valid here because the pool outlives the
  // lexer inside lexAll.
  EXPECT_EQ(tokens[0].value, tokens[9].value);
  EXPECT_EQ(tokens[1].value, tokens[8].value);
  // "ab" is a prefix of "ab8", so a lookup that ignored the length could merge the two.
  EXPECT_NE(tokens[0].value, tokens[1].value);
  EXPECT_EQ(tokens[2].value, tokens[3].value);
  EXPECT_EQ(tokens[4].value, tokens[7].value);
  EXPECT_EQ(tokens[4].text, long_name);
  EXPECT_EQ(tokens[5].kind, TK_IF);
  EXPECT_EQ(tokens[6].kind, TK_CONSTRUCTOR);
  // Its text is the lexer's own copy, gone with the lexer: read while it lived.
  EXPECT_EQ(tokens[6].text, "constructor");
  EXPECT_EQ(pool.keep("abcdefgh"), tokens[2].value);
}

// Blank runs and operators count a column per byte, tabs and carriage
// returns included, up to the end of the text.
TEST_F(LexerTest, BlankRunsCountColumns)
{
  std::vector<Token> tokens = lexAll("a \t\r  b \t");
  ASSERT_EQ(tokens.size(), 3u);
  // One column each for a, blank, tab, carriage return and two blanks puts b at 6. The carriage
  // return is a blank, so the flags show no end of line.
  EXPECT_EQ(tokens[1].column, 6);
  EXPECT_EQ(tokens[1].flags, SQUnsignedInteger32(TF_PREP_SPACE));
  EXPECT_EQ(tokens[2].kind, TK_EOF);
  std::vector<Token> ops = lexAll("x<=>y>>>z?.w 12_3.5\n...");
  // Counted by hand over the text: "<=>" takes 1 to 3, so y is at 4, ">>>" takes 5 to 7, and so on
  // to the number at 13. The last 0 is the "..." after the newline, where columns start again.
  const SQInt32 columns[] = {0, 1, 4, 5, 8, 9, 11, 13, 0};
  ASSERT_EQ(ops.size(), std::size(columns) + 1);
  for (size_t i = 0; i < std::size(columns); i++)
    EXPECT_EQ(ops[i].column, columns[i]) << i;
  EXPECT_EQ(ops[8].line, 2);
  EXPECT_EQ(ops[8].kind, TK_ELLIPSIS);
  std::vector<Token> lines = lexAll("  \n   x");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, 2);
  EXPECT_EQ(lines[0].column, 3);
  // long indentation (read eight spaces at a time), a string's plain run
  // and blank lines at the end
  std::vector<Token> runs = lexAll("a" + std::string(20, ' ') + "\t" + std::string(9, ' ') + "b\n\n" +
                                   std::string(17, ' ') + "\"x\\ty z\" c\n  \n" + std::string(8, ' '));
  ASSERT_EQ(runs.size(), 5u);
  // The a, 20 blanks, a tab and 9 blanks: 1 + 20 + 1 + 9 = 31.
  EXPECT_EQ(runs[1].column, 31);
  EXPECT_EQ(runs[2].line, 3);
  EXPECT_EQ(runs[2].column, 17);
  EXPECT_EQ(runs[2].text, "x\ty z");
  // Columns follow the source, not the value: the string takes 8 bytes in the text, 17 to 24,
  // although its escape makes one byte out of two. After the blank at 25 comes c.
  EXPECT_EQ(runs[3].column, 26);
  EXPECT_EQ(runs[4].kind, TK_EOF);
  // The end token collects flags from the blanks before it like any other token.
  EXPECT_EQ(runs[4].flags, SQUnsignedInteger32(TF_PREP_EOL | TF_PREP_SPACE));
}

TEST_F(LexerTest, VerbatimStringCountsLines)
{
  std::vector<Token> tokens = lexAll("@\"a\nb\" x");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].text, "a\nb");
  // The newline inside the string has to advance the line count, or all that follows would be
  // reported one line too high.
  EXPECT_EQ(tokens[1].line, 2);
}

TEST_F(LexerTest, FloatsIgnoreTheProcessLocale)
{
  const char *texts[] = {"1.5", "0.25e1", "3.75"};
  std::vector<SQFloat> in_c;
  // Read before the locale is switched, as the values to compare with. A conversion that followed
  // a locale with a decimal comma would stop at the dot and give 1 for "1.5".
  for (const char *t : texts)
    in_c.push_back(lexAll(t)[0].floatValue);
  GERMAN_LOCALE_OR_RETURN(german, LC_ALL);
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(lexAll(texts[i])[0].floatValue, in_c[i]) << texts[i];
}

TEST_F(LexerTest, TemplateParts)
{
  OutletRecorder rec(ss);
  Arena arena(ss->allocCtx, "Parser");
  // The source reads $"a{x}b\{". The test plays the parser's part: it turns templateMode on before
  // asking for a piece of the string and off for the expression between the braces.
  std::string text = "$\"a{x}b\\{\"";
  CompileContext ctx("t", nullptr, ss, text.data(), text.size(), &arena, true, nullptr);
  Lexer lexer(ss, &ctx, nullptr);
  lexer.init(text.data(), text.size());
  ASSERT_EQ(lexer.lex(), TK_TEMPLATE_START);
  // Without this the quote after the dollar would start an ordinary string literal, as the $"x"
  // row of TokenKinds shows.
  lexer.templateMode = 1;
  lexer.templatePart = TK_TEMPLATE_HEAD;
  ASSERT_EQ(lexer.lex(), TK_TEMPLATE_HEAD);
  // The piece keeps the brace that ended it.
  EXPECT_STREQ(lexer.stringValue, "a{");
  lexer.templateMode = 0;
  ASSERT_EQ(lexer.lex(), TK_IDENTIFIER);
  ASSERT_EQ(lexer.lex(), '}');
  lexer.templateMode = 1;
  lexer.templatePart = TK_TEMPLATE_MIDDLE;
  // A middle part was asked for, but the closing quote came before another open brace, so the
  // lexer itself answers with the tail. The escaped brace counts as text.
  ASSERT_EQ(lexer.lex(), TK_TEMPLATE_TAIL);
  EXPECT_STREQ(lexer.stringValue, "b{");
  lexer.templateMode = 0;
  EXPECT_EQ(lexer.lex(), TK_EOF);
}

TEST_F(LexerTest, TokenTextNamesKeywords)
{
  Arena arena(ss->allocCtx, "Parser");
  CompileContext ctx("t", nullptr, ss, "", 0, &arena, false, nullptr);
  Lexer lexer(ss, &ctx, nullptr);
  lexer.init("", 0);
  EXPECT_STREQ(lexer.tokenText(TK_WHILE), "while");
  EXPECT_STREQ(lexer.tokenText(TK___FILE__), "__FILE__");
  // Null for kinds without a fixed spelling; KeywordsAndTheirNearMisses skips kinds by this.
  EXPECT_EQ(lexer.tokenText(TK_IDENTIFIER), nullptr);
  EXPECT_EQ(lexer.tokenText('('), nullptr);
}

TEST_F(LexerTest, LineCommentIsFiledUnderItsLine)
{
  Comments comments(ss->allocCtx);
  lexAll("a\n\n\n\n\n\nb // -w205\nc", nullptr, &comments);
  ASSERT_GE(comments.lineCount(), 8u);
  const LineComments &line7 = comments.lineComments(7);
  ASSERT_EQ(line7.size, 1u);
  EXPECT_EQ(line7[0].kind, CK_LINE);
  // The text starts after the two slashes and includes the newline that ends the comment.
  EXPECT_EQ(std::string(line7[0].text, size_t(line7[0].length)), " -w205\n");
  EXPECT_EQ(line7[0].piece, 0);
  // The start column is that of the second slash, and the end column is that of the newline,
  // although the newline is part of the text.
  EXPECT_EQ(line7[0].startColumn, 3);
  EXPECT_EQ(line7[0].endColumn, 10);
  for (SQInteger l : {1, 6, 8})
    EXPECT_EQ(comments.lineComments(l).size, 0u) << l;
}

TEST_F(LexerTest, LineCommentAtTheEnd)
{
  Comments comments(ss->allocCtx);
  lexAll("x //end", nullptr, &comments);
  const LineComments &line1 = comments.lineComments(1);
  ASSERT_EQ(line1.size, 1u);
  EXPECT_STREQ(line1[0].text, "end");
  // With no newline the end is one past the last byte: the d of "end" is at column 6.
  EXPECT_EQ(line1[0].endColumn, 7);
  // a zero byte ends the comment and the text, as the end of the source
  Comments zero(ss->allocCtx);
  // The length has to be given, or the string would stop at the zero byte before the lexer saw it.
  // The y behind it must not come out as a token.
  std::vector<Token> tokens = lexAll(std::string("x // a\0b\ny", 11), nullptr, &zero);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].kind, TK_EOF);
  ASSERT_EQ(zero.lineComments(1).size, 1u);
  EXPECT_STREQ(zero.lineComments(1)[0].text, " a");
  EXPECT_EQ(zero.lineComments(1)[0].endColumn, 6);
}

TEST_F(LexerTest, BlockCommentPieces)
{
  Comments comments(ss->allocCtx);
  lexAll("x /* one\ntwo\nthree */ y /*q*/", nullptr, &comments);
  // A comment over several lines is split into one piece per line, filed under that line and
  // numbered from 1. Pieces before the last end with their newline. The last one keeps the star of
  // the closing mark but not the slash, while its end column, 8, lies past the slash.
  struct Expected
  {
    SQInteger line;
    SQInt32 kind;
    const char *text;
    SQInteger piece, start, end;
  } expected[] = {
    {1, CK_BLOCK_PIECE, " one\n", 1, 4, 8},
    {2, CK_BLOCK_PIECE, "two\n", 2, 0, 3},
    {3, CK_BLOCK_PIECE, "three *", 3, 0, 8},
  };
  for (const Expected &e : expected)
  {
    const LineComments &list = comments.lineComments(e.line);
    ASSERT_GE(list.size, 1u) << e.line;
    EXPECT_EQ(list[0].kind, e.kind) << e.line;
    EXPECT_EQ(std::string(list[0].text, size_t(list[0].length)), e.text) << e.line;
    EXPECT_EQ(list[0].piece, e.piece) << e.line;
    EXPECT_EQ(list[0].startColumn, e.start) << e.line;
    EXPECT_EQ(list[0].endColumn, e.end) << e.line;
  }
  const LineComments &line3 = comments.lineComments(3);
  ASSERT_EQ(line3.size, 2u);
  EXPECT_EQ(line3[1].kind, CK_BLOCK);
  EXPECT_STREQ(line3[1].text, "q*");
  EXPECT_EQ(line3[1].piece, 0);
}

TEST_F(LexerTest, CommentsAreNotKeptWithoutACollection)
{
  std::vector<Token> tokens = lexAll("a // x\n/* y\n */ b");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].line, 3);
}
} // namespace
