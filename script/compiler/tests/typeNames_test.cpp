// Type names, type lists, declaration texts and their printers.
#include "compilerTestSupport.h"

#include <nuvel/compiler/typeNames.h>

namespace
{
class TypeNamesTest : public VmTest
{
protected:
  // Anything that is not a string becomes "<null>", so a message or name that was not filled in
  // still gives a readable assertion instead of a read through the wrong union member.
  std::string text(const SQObjectPtr &o)
  {
    return o.tag == OT_STRING ? std::string(o.val.pString->Chars(), size_t(o.val.pString->len)) : "<null>";
  }
  // Goes through text(), so a printer that returns null shows up here as "<null>".
  std::string printed(const SQFunctionDecl &d) { return text(function_type_to_string(ss, d)); }
};

TEST_F(TypeNamesTest, LookupAndSuggestions)
{
  // mask is compared only when found is true and suggestion only when it is false, so the mask
  // left after a failed lookup is not checked.
  struct Case
  {
    const char *name;
    bool found;
    SQUnsignedInteger32 mask;
    const char *suggestion;
  } cases[] = {
    {"int", true, 0x2, nullptr},          {"any", true, 0xFFFFFFFF, nullptr}, {"function", true, 0x300, nullptr},
    {"boolean", false, 0, "bool"},        {"Int", false, 0, "int"},           {"object", false, 0, "instance"},
    {"STR", false, 0, "string"},          {"zzz", false, 0, nullptr},         {"Null", false, 0, "null"},
  };
  for (const Case &c : cases)
  {
    SQUnsignedInteger32 mask = 0;
    // Starts as a non-null marker so that the "zzz" row passes only if the lookup itself writes
    // nullptr when nothing is close enough.
    const char *suggestion = "unset";
    EXPECT_EQ(lookupTypeName(c.name, strlen(c.name), mask, suggestion), c.found) << c.name;
    if (c.found)
      EXPECT_EQ(mask, c.mask) << c.name;
    else if (c.suggestion)
      EXPECT_STREQ(suggestion, c.suggestion) << c.name;
    else
      EXPECT_EQ(suggestion, nullptr) << c.name;
  }
}

TEST_F(TypeNamesTest, MaskToString)
{
  // Masks combine by bit: 0x9 is 0x8 | 0x1 and prints "bool|null". The size includes the
  // terminator, so size 4 cuts "string" to "str" and size 1 leaves room only for an empty string.
  struct Case
  {
    SQUnsignedInteger32 mask;
    size_t size;
    const char *text;
  } cases[] = {
    {0x10, 4, "str"},         {0x9, 64, "bool|null"},     {0x6, 64, "number"},       {0x100, 64, "function"},
    {0x0, 64, ""},            {0xFFFFFFFF, 64, "any"},    {0x2, 64, "int"},          {0x60, 64, "table|array"},
    {0x8001, 64, "instance|null"}, {0x11, 1, ""},
  };
  for (const Case &c : cases)
  {
    char buf[64];
    // Filling the buffer with non-zero bytes means the comparison succeeds only if the printer
    // writes its own terminator, even for mask 0 or a cut result.
    memset(buf, 'x', sizeof buf);
    type_mask_to_string(buf, c.size, c.mask);
    EXPECT_STREQ(buf, c.text) << std::hex << c.mask;
  }
}

TEST_F(TypeNamesTest, TheFullRecord)
{
  SQFunctionDecl d(ss->allocCtx);
  SQInteger pos = 0;
  SQObjectPtr msg;
  ASSERT_TRUE(parse_function_type_string(ss, "f(a, b: int|null = null, [c: string = 'x'], ...): bool", d, pos, msg))
    << text(msg);
  EXPECT_EQ(text(d.name), "f");
  // Only a is required: b has a default and c sits in the optional block.
  EXPECT_EQ(d.requiredArgumentCount, 1);
  // The ellipsis is not stored as an argument; it shows up only in varargsTypeMask.
  ASSERT_EQ(d.argumentNames.size(), 3u);
  EXPECT_EQ(text(d.argumentNames[2]), "c");
  EXPECT_EQ(d.argumentTypeMasks[0], 0xFFFFFFFFu);
  EXPECT_EQ(d.argumentTypeMasks[1], 0x3u);
  EXPECT_EQ(d.argumentTypeMasks[2], 0x10u);
  // A null object means no default was given, while the default of b is the string "null".
  // Defaults are kept as source text, which is why the one for c still has its quotes.
  EXPECT_EQ(d.defaultValues[0].tag, OT_NULL);
  EXPECT_EQ(text(d.defaultValues[1]), "null");
  EXPECT_EQ(text(d.defaultValues[2]), "'x'");
  EXPECT_EQ(d.varargsTypeMask, 0xFFFFFFFFu);
  EXPECT_EQ(d.resultTypeMask, 0x8u);
  EXPECT_EQ(d.objectTypeMask, 0xFFFFFFFFu);
  EXPECT_FALSE(d.isPure);
}

struct GoodCase
{
  const char *text;
  // Without an object prefix the object mask has all bits set. Without a result type the result
  // mask is 0x1, which prints as nothing, whereas an explicit "any" is printed.
  SQUnsignedInteger32 objectMask, resultMask;
  const char *printed;
};

TEST_F(TypeNamesTest, DeclarationsPrintBackAndReparse)
{
  // The printed form is normalized: spacing is collapsed, "fastcall pure" is reordered and
  // brackets around a single object type go. Default text is kept as written, so "1 " keeps its
  // trailing space, and commas or brackets inside nesting or quotes do not end it. Arguments with
  // defaults come back inside an optional block.
  const GoodCase cases[] = {
    {"f()", 0xFFFFFFFF, 0x1, "f()"},
    {"f(): any", 0xFFFFFFFF, 0xFFFFFFFF, "f(): any"},
    {"string.len(): int", 0x10, 0x2, "string.len(): int"},
    {"(table|array).keys()", 0x60, 0x1, "(table|array).keys()"},
    {"( table ) . keys ( )", 0x20, 0x1, "table.keys()"},
    {"pure nodiscard  string.slice(start: int, [end: int|null]): string", 0x10, 0x10,
     "pure nodiscard string.slice(start: int, [end: int|null]): string"},
    {"fastcall pure g(x: number, ...: string)", 0xFFFFFFFF, 0x1, "pure fastcall g(x: number, ...: string)"},
    {"h([a = {x = [1, (2)]}, b = \"q,)\"])", 0xFFFFFFFF, 0x1, "h([a = {x = [1, (2)]}, b = \"q,)\"])"},
    {"  k(a = 1 , b = 2)", 0xFFFFFFFF, 0x1, "k([a = 1 , b = 2])"},
    {"m(...)", 0xFFFFFFFF, 0x1, "m(...)"},
  };
  for (const GoodCase &c : cases)
  {
    SQFunctionDecl d(ss->allocCtx);
    SQInteger pos = 0;
    SQObjectPtr msg;
    ASSERT_TRUE(parse_function_type_string(ss, c.text, d, pos, msg)) << c.text << ": " << text(msg) << " at " << pos;
    EXPECT_EQ(d.objectTypeMask, c.objectMask) << c.text;
    EXPECT_EQ(d.resultTypeMask, c.resultMask) << c.text;
    std::string out = printed(d);
    EXPECT_EQ(out, c.printed) << c.text;
    // The printed text must parse again and print identically, so normalizing it a second time
    // changes nothing.
    SQFunctionDecl again(ss->allocCtx);
    ASSERT_TRUE(parse_function_type_string(ss, out.c_str(), again, pos, msg)) << out << ": " << text(msg);
    EXPECT_EQ(printed(again), out);
  }
}

struct BadCase
{
  const char *text;
  const char *message;
  // Counted from 1. In "f x" the error is at x, position 3; when the text ends too early it is
  // usually one past the end, so "f" gives 2. An invalid type name is reported just after the
  // name: "boolean" in "f(a: boolean)" fills 6 to 12, giving 13.
  SQInteger position;
};

TEST_F(TypeNamesTest, DeclarationErrors)
{
  const BadCase cases[] = {
    {"", "Empty function type string", 1},
    {"   ", "Empty function type string", 1},
    {"1f()", "Expected function name", 1},
    {"f", "Expected '(' after function name", 2},
    {"f x", "Expected '(' after function name", 3},
    {"f(a = 1, b)", "Default value expected after optional argument", 10},
    {"f([a], b)", "Argument after optional block", 8},
    {"f([a, [b]])", "Nested optional blocks are not allowed", 7},
    {"f([a, ...], ...)", "Multiple ellipsis arguments", 13},
    {"f(a, ..., b)", "Expected ')' after ellipsis argument", 9},
    {"f(a = (1, 2", "Unfinished default value, unmatched brackets", 12},
    {"f(a = 1", "Unterminated function type string", 8},
    {"f() x", "Unexpected characters after function type string", 5},
    {"f(1)", "Expected argument name", 3},
    {"f(a b)", "Expected ':' after argument name", 5},
    {"f(a, , b)", "Argument expected before ','", 6},
    {"f(,a)", "Argument expected before ','", 3},
    {"f(a", "Unterminated argument list", 4},
    {"f(a]", "Unmatched ']'", 4},
    {"f([a)", "Unmatched '['", 5},
    {"f(a = )", "Expected default value after '='", 7},
    {"f(a = (1]", "Unmatched ']' in default value", 9},
    {"f(a = 1))", "Unexpected characters after function type string", 9},
    {"f(a = 1})", "Unmatched '}' in default value", 8},
    {"f(a = 'x)", "Unterminated string in function type", 10},
    {"f(a = 'x\\", "Unterminated string in default value", 9},
    {"f(a b: int)", "Expected ':' after argument name", 5},
    {"f(a: boolean)", "Invalid type name 'boolean', did you mean 'bool'?", 13},
    {"f(a: Int)", "Invalid type name 'Int', did you mean 'int'?", 9},
    {"f(a: qq)", "Invalid type name 'qq'", 8},
    {"f(a: 1)", "Expected type name", 6},
    {"f(a: (int|null)", "Unterminated argument list", 16},
    {"f(a: (int|null x)", "Expected ')' after type list", 16},
    {"f(a) x", "Unexpected characters after function type string", 6},
    {"f(): ", "Expected type name", 6},
    {"objekt.f()", "Invalid type name 'objekt'", 7},
    {"int1.f()", "Invalid type name 'int1'", 5},
    {"(int).", "Expected function name after '.'", 7},
    {"(int) f()", "Expected '.' after object type", 7},
    {"string. 9()", "Expected function name after '.'", 9},
    {"f(a, ...) : x", "Invalid type name 'x'", 14},
    {"f(a) a", "Unexpected characters after function type string", 6},
    {"f(a) : int x", "Unexpected characters after function type string", 12},
  };
  for (const BadCase &c : cases)
  {
    SQFunctionDecl d(ss->allocCtx);
    // Zero is never an expected position, so a parser that fails without setting pos is caught.
    SQInteger pos = 0;
    SQObjectPtr msg;
    EXPECT_FALSE(parse_function_type_string(ss, c.text, d, pos, msg)) << c.text;
    EXPECT_EQ(text(msg), c.message) << c.text;
    EXPECT_EQ(pos, c.position) << c.text;
  }
  SQFunctionDecl d(ss->allocCtx);
  SQInteger pos = 0;
  SQObjectPtr msg;
  // A null pointer must give the same message and position as empty text.
  EXPECT_FALSE(parse_function_type_string(ss, nullptr, d, pos, msg));
  EXPECT_EQ(text(msg), "Empty function type string");
  EXPECT_EQ(pos, 1);
}

TEST_F(TypeNamesTest, DeepDefaultValues)
{
  // Both texts are balanced, so only depth separates them: 39 open brackets are accepted and 40
  // are not. The prefix takes 6 characters, which puts the 40th bracket at position 46, where the
  // error is reported.
  std::string ok = "f(a = " + std::string(39, '[') + std::string(39, ']') + ")";
  std::string bad = "f(a = " + std::string(40, '[') + std::string(40, ']') + ")";
  SQFunctionDecl d1(ss->allocCtx), d2(ss->allocCtx);
  SQInteger pos = 0;
  SQObjectPtr msg;
  EXPECT_TRUE(parse_function_type_string(ss, ok.c_str(), d1, pos, msg)) << text(msg);
  EXPECT_FALSE(parse_function_type_string(ss, bad.c_str(), d2, pos, msg));
  EXPECT_EQ(text(msg), "Default value too complex. Too many nested structures");
  EXPECT_EQ(pos, 46);
}

TEST_F(TypeNamesTest, PrinterEdges)
{
  SQFunctionDecl unnamed(ss->allocCtx);
  // A declaration without a name has no printed form, and the result is a null object rather than
  // an empty string.
  EXPECT_EQ(function_type_to_string(ss, unnamed).tag, OT_NULL);

  SQFunctionDecl d(ss->allocCtx);
  d.name = SQObjectPtr(ss, "g", -1);
  d.objectTypeMask = 0x9; // not a single type: in brackets
  // Names, masks and defaults are parallel arrays, so each argument needs one entry in all three.
  d.argumentNames.push_back(SQObjectPtr(ss, "v", -1));
  d.argumentTypeMasks.push_back(0x300);
  // An integer rather than source text, so the printer falls back to "<default value>". As
  // requiredArgumentCount is 1, v is still printed outside an optional block.
  d.defaultValues.push_back(SQObjectPtr(SQInteger(5)));
  d.requiredArgumentCount = 1;
  d.varargsTypeMask = 0x1;
  d.resultTypeMask = 0xFFFFFFFF;
  EXPECT_EQ(printed(d), "(bool|null).g(v: function = <default value>, ...: null): any");
  std::string long_name(3000, 'n');
  d.name = SQObjectPtr(ss, long_name.data(), SQInteger(long_name.size()));
  // Output that is too long is cut to 2047 characters instead of failing; here the cut falls
  // inside the name, so the argument list is lost.
  EXPECT_EQ(printed(d).size(), 2047u);
}
} // namespace
