// Filling a table: values, and native functions bound through the thunk
// of their signature.
#include "testTypes.h"

#include <nuvel/baseLib.h>

namespace
{

// Record of what the bound functions received, each entry ending in a semicolon.
struct Calls
{
  std::string log;
};
// Shared by the functions below, which are bound as plain functions and carry no state of their
// own. SetUp clears it before each test.
Calls calls;

bool has_a(const char *s) { return std::strchr(s, 'a') != nullptr; }
bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }
void note(const char *s) { calls.log += std::string(s) + ";"; }
void note_two(std::string_view a, const std::string &b) { calls.log += std::string(a) + "+" + b + ";"; }
int length(std::string_view s) { return int(s.size()); }
const char *hello() { return "hello"; }
const char *nothing() { return nullptr; }
std::string twice(std::string_view s) { return std::string(s) + std::string(s); }
void keep(const Sqglue::Object &o) { calls.log += std::string(sq_gettypename(o.GetType())) + ";"; }
bool truthy(bool b) { return b; }
void note_int(int i) { calls.log += std::to_string(i) + ";"; }
int64_t wide(int64_t i) { return i * 2; }
double half(float f) { return f / 2; }
Sqglue::Object identity(const Sqglue::Object &o) { return o; }
int zero() { return 0; }
// Throws on each call, to show that a C++ exception reaches the script as an error with the same
// text.
int fails(int) { throw std::runtime_error("native failed"); }

class TableTest : public BindingTest
{
protected:
  void SetUp() override
  {
    BindingTest::SetUp();
    calls.log.clear();
  }
};

TEST_F(TableTest, ValuesBecomeSlots)
{
  // After sq_freeze two values are on the stack, the table and its frozen form on top. The handle
  // is taken from the top one, then both are popped.
  sq_newtable(v);
  sq_freeze(v, -1);
  Sqglue::Object frozen = Sqglue::Object::FromStack(v, -1);
  sq_pop(v, 2);
  Sqglue::Table t(v);
  // Each setter returns the table, so the calls chain. A null string becomes an empty one, an
  // explicit length cuts "abcdef" to "abc" and also carries "a\0b" past its zero byte as 3
  // characters, and 5000000000 needs more than 32 bits.
  t.SetValueInt("i", -5)
      .SetValueInt64("big", 5000000000ll)
      .SetValueString("s", "text")
      .SetValueString("none", nullptr)
      .SetValueString("cut", "abcdef", 3)
      .SetValueString("zero", "a\0b", 3)
      .SetValueObject("frozen", frozen)
      .Bind("again", t);
  expose("t", t);
  expectResults({
      {"return t.i", "-5"},
      {"return t.big", "5000000000"},
      {"return t.s", "text"},
      {"return t.none.len()", "0"},
      {"return t.cut", "abc"},
      {"return t.zero.len()", "3"},
      {"return t.again.i", "-5"},
      {"t.frozen.x <- 1; return 1", "error: trying to modify immutable 'table'"},
  });
  t.Release();
}

TEST_F(TableTest, BoundFunctionsConvertArgumentsAndResults)
{
  Sqglue::Table t(v);
  t.BindFunc("has_a", has_a)
      .BindFunc("same", same)
      .BindFunc("note", note)
      .BindFunc("note_two", note_two)
      .BindFunc("length", length)
      .BindFunc("hello", hello)
      .BindFunc("nothing", nothing)
      .BindFunc("twice", twice)
      .BindFunc("keep", keep)
      .BindFunc("truthy", truthy)
      .BindFunc("note_int", note_int)
      .BindFunc("wide", wide)
      .BindFunc("half", half)
      .BindFunc("identity", identity)
      .BindFunc("fails", fails);
  expose("t", t);
  // Conversions are uneven by type. A float is cut to an integer, 7.9 becoming 7, and an integer
  // is taken as a float, 3 giving 1.5, but the string "7" is refused as a number. A bool parameter
  // follows script truth, where 0 is false and "" is true. A null const char* result comes back as
  // null.
  expectResults({
      {"return t.has_a(\"cat\")", "true"},
      {"return t.has_a(\"dog\")", "false"},
      {"return t.same(\"x\", \"x\")", "true"},
      {"return t.same(\"x\", 1)", "error: Wrong argument type, expected 'string', got 'integer'"},
      {"return t.note(\"n\")", "null"},
      {"return t.note_two(\"a\", \"b\")", "null"},
      {"return t.length(\"abcd\")", "4"},
      {"return t.hello()", "hello"},
      {"return t.nothing()", "null"},
      {"return t.twice(\"ab\")", "abab"},
      {"return t.keep([1])", "null"},
      {"return t.truthy(0)", "false"},
      {"return t.truthy(\"\")", "true"},
      {"return t.note_int(7.9)", "null"},
      {"return t.note_int(\"7\")", "error: Wrong argument type, expected 'integer', got 'string'"},
      {"return t.wide(3000000000)", "6000000000"},
      {"return t.half(3)", "1.5"},
      {"return t.half(null)", "error: Wrong argument type, expected 'float', got 'null'"},
      {"return t.identity(\"same\")", "same"},
      {"return t.fails(1)", "error: native failed"},
  });
  // Only calls whose arguments converted leave an entry: note, note_two, keep and note_int(7.9).
  // The refused note_int("7") never reached the function, so there is a single "7;".
  EXPECT_EQ(calls.log, "n;a+b;array;7;");
  t.Release();
}

TEST_F(TableTest, ParameterCountNameAndDoc)
{
  Sqglue::Table t(v);
  // The third argument is the number of parameters the VM checks, counting `this`. With 2, "two"
  // accepts one script argument although same takes two, so t.two("a", "b") fails as 3 passed.
  // Left out, the count follows the signature: length takes one argument, which makes 2 for
  // "exact".
  t.BindFunc("two", same, 2, false, "compares nothing useful")
      .BindFunc("unchecked", zero, 0)
      .BindFunc("lenient", length, 0)
      .BindFunc("exact", length);
  expose("t", t);
  // A count of 0 turns the VM's check off. Surplus arguments are then ignored, but the thunk still
  // needs those of the signature, so t.lenient() fails with its own message, which leaves `this`
  // out of the count and does not name the function.
  expectResults({
      {"return t.two(\"a\", \"b\")", "error: wrong number of parameters passed to native closure 'two' (3 passed, 2 required)"},
      {"return t.unchecked(1, 2, 3)", "0"},
      {"return t.unchecked()", "0"},
      {"return t.lenient(\"ab\", 5)", "2"},
      {"return t.lenient()", "error: wrong number of parameters (0 passed, 1 required)"},
      {"return t.exact(\"ab\", 5)", "error: wrong number of parameters passed to native closure 'exact' (3 passed, 2 required)"},
      {"return t.two.getfuncinfos().name", "two"},
      {"return t.two.getfuncinfos().doc", "compares nothing useful"},
      {"return t.exact.getfuncinfos().name", "exact"},
      {"return t.two.getfuncinfos().freevars", "1"},
  });
  t.Release();
}

} // namespace
