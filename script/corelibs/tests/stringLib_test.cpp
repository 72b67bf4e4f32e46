// The string library's other members: the VM's string utilities under
// their names, the regexp class in its slot, and what registration leaves.
#include "libTestSupport.h"

#include <nuvel/sqstdRex.h>

namespace
{
using StringLibTest = CoreLibTest;

TEST_F(StringLibTest, UtilitiesAnswerThroughTheirNames)
{
  // Each character of the separator string splits on its own. Two separators in a row leave an
  // empty field, which the third argument drops. The error for too few arguments counts `this`, so
  // one argument reads as 2 passed.
  const struct
  {
    const char *fn;
    Args args;
    std::string expected;
  } cases[] = {
    {"strip", {S(" \t a b \n")}, "\"a b\""},
    {"lstrip", {S("  a ")}, "\"a \""},
    {"rstrip", {S("  a ")}, "\"  a\""},
    {"strip", {S("")}, "\"\""},
    {"split_by_chars", {S("a,b;;c"), S(",;")}, "[\"a\", \"b\", \"\", \"c\"]"},
    {"split_by_chars", {S("a,b;;c"), S(",;"), B(true)}, "[\"a\", \"b\", \"c\"]"},
    {"split_by_chars", {S("abc"), S("")}, "error: empty separators string"},
    {"escape", {S("a\"b\x01")}, "\"a\\\"b\\x01\""},
    {"startswith", {S("launcher"), S("laun")}, "true"},
    {"startswith", {S("launcher"), S("cher")}, "false"},
    {"endswith", {S("launcher"), S("cher")}, "true"},
    {"endswith", {S("a"), S("abc")}, "false"},
    {"strip", {I(1)}, "error: parameter 1 of 'strip' has an invalid type 'integer' ; expected: 'string'"},
    {"startswith",
     {S("a")},
     "error: wrong number of parameters passed to native closure 'startswith' (2 passed, 3 required)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call(c.fn, c.args), c.expected) << c.fn << " " << render(c.args[0]);
}

TEST_F(StringLibTest, RegexpClassSitsInItsSlot)
{
  SQObjectPtr cls = global("regexp");
  ASSERT_EQ(cls.tag, OT_CLASS);
  // Calling the class constructs an instance. The count of 2 covers `this` and the pattern.
  sq_pushobject(v, cls);
  sq_pushroottable(v);
  sq_pushstring(v, "a+b", -1);
  ASSERT_EQ(sq_call(v, 2, true, false), SQ_OK) << lastError();
  SQUserPointer p = nullptr;
  // The type tag makes this succeed only for an instance of the library's own regexp class, and p
  // then points at its native data.
  EXPECT_EQ(sq_getinstanceup(v, -1, &p, sqstd_regexp_typetag()), SQ_OK);
  EXPECT_NE(p, nullptr);
  sq_settop(v, 0);
}

TEST_F(StringLibTest, DeclarationsGiveNamesAndPurity)
{
  // The purity flags are fixed here by name; printf and split_by_chars are the two that must not
  // be pure. A string renders with its quotes, so the expected name carries them too.
  const struct
  {
    const char *name;
    bool pure;
  } cases[] = {{"format", true},  {"printf", false}, {"strip", true},      {"lstrip", true},   {"rstrip", true},
               {"escape", true},  {"startswith", true}, {"endswith", true}, {"split_by_chars", false}};
  for (const auto &c : cases)
  {
    SQObjectPtr f = global(c.name);
    ASSERT_EQ(f.tag, OT_NATIVECLOSURE) << c.name;
    EXPECT_EQ(render(f.val.pNativeClosure->name), "\"" + std::string(c.name) + "\"");
    EXPECT_EQ(f.val.pNativeClosure->pure, c.pure) << c.name;
  }
}

TEST_F(StringLibTest, EachLibraryFillsItsOwnTable)
{
  // The count is exact while the member list may be a sample, so adding or removing a library
  // member means changing the count here. For the string and math libraries only some names are
  // looked up.
  const struct
  {
    SQRESULT (*reg)(SQVM *);
    SQInteger count;
    std::vector<const char *> members;
  } libs[] = {
    {sqstd_register_stringlib, 10, {"regexp", "format", "printf", "strip", "split_by_chars", "endswith"}},
    {sqstd_register_mathlib, 28, {"sqrt", "rand", "deep_hash", "PI", "FLT_MIN"}},
    {sqstd_register_systemlib, 5, {"getenv", "setenv", "system", "remove", "rename"}},
    {sqstd_register_datetimelib, 3, {"clock", "time", "date"}},
  };
  for (const auto &lib : libs)
  {
    // Each library gets a new table, since in the root table all four would be counted together.
    sq_newtable(v);
    ASSERT_EQ(lib.reg(v), SQ_OK) << lastError();
    ASSERT_EQ(sq_gettop(v), 1);
    // A borrowed pointer: the stack slot keeps the table alive, so the stack is cleared only after
    // the last use of t.
    SQTable *t = at(-1).val.pTable;
    for (const char *m : lib.members)
    {
      SQObjectPtr val;
      EXPECT_TRUE(t->Get(str(m), val)) << m;
    }
    EXPECT_EQ(t->CountUsed(), lib.count);
    sq_settop(v, 0);
  }
}
} // namespace
