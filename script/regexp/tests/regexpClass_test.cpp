// The script class "regexp" driven through the public API: instances made
// by calling the class, methods called with sq_call, results rendered to
// text so one table covers values and errors. Closing the system checks
// that every expression went back through the release hook.
#include "../../vm/tests/apiTestSupport.h"

#include <nuvel/class.h>
#include <nuvel/sqstdRex.h>

#include <optional>
#include <variant>

namespace
{
// One argument of a call: text, an integer, a float, or null.
struct Null
{
};
using Arg = std::variant<std::string, SQInteger, SQFloat, Null>;

class RegexpClassTest : public ApiTest
{
protected:
  void SetUp() override
  {
    ApiTest::SetUp();
    sq_pushroottable(v);
    ASSERT_EQ(sqstd_register_regexp_class(v), SQ_OK);
    ASSERT_EQ(sq_gettop(v), 1) << "registration leaves only the table";
    sq_pushstring(v, "regexp", -1);
    ASSERT_EQ(sq_get(v, -2), SQ_OK);
    cls = at(-1);
    sq_settop(v, 0);
  }
  void TearDown() override
  {
    cls.Null();
    ApiTest::TearDown();
  }

  void push(const Arg &a)
  {
    if (auto *s = std::get_if<std::string>(&a))
      sq_pushstring(v, s->data(), SQInteger(s->size()));
    else if (auto *i = std::get_if<SQInteger>(&a))
      sq_pushinteger(v, *i);
    else if (auto *f = std::get_if<SQFloat>(&a))
      sq_pushfloat(v, *f);
    else
      sq_pushnull(v);
  }

  // Calls the class with the pattern; the instance, or nullopt with the error in `error`.
  std::optional<SQObjectPtr> construct(const Arg &pattern)
  {
    sq_pushobject(v, cls);
    sq_pushroottable(v);
    push(pattern);
    if (sq_call(v, 2, true, false) != SQ_OK)
    {
      error = lastError();
      sq_settop(v, 0);
      return std::nullopt;
    }
    SQObjectPtr inst = at(-1);
    sq_settop(v, 0);
    return inst;
  }

  // The class's method `name` called with `self` as this: the result as text, or "error: <message>".
  std::string call(const SQObjectPtr &self, const char *name, const std::vector<Arg> &args)
  {
    // Metamethods live apart from the class's named members.
    if (std::string(name) == "_typeof")
      sq_pushobject(v, cls.val.pClass->metaMethods[MT_TYPEOF]);
    else
    {
      sq_pushobject(v, cls);
      sq_pushstring(v, name, -1);
      EXPECT_EQ(sq_rawget(v, -2), SQ_OK) << name;
    }
    sq_pushobject(v, self);
    for (const Arg &a : args)
      push(a);
    std::string out;
    if (sq_call(v, SQInteger(args.size()) + 1, true, false) != SQ_OK)
      out = "error: " + lastError();
    else
      out = render(-1);
    sq_settop(v, 0);
    return out;
  }

  // Values as the table cases write them: true, null, 2..4 (a {begin, end} table), [0..1,0..0].
  std::string render(SQInteger idx)
  {
    const SQObjectPtr &o = at(idx);
    switch (o.tag)
    {
      case OT_NULL: return "null";
      case OT_BOOL: return o.val.nInteger ? "true" : "false";
      case OT_INTEGER: return std::to_string(o.val.nInteger);
      case OT_STRING: return std::string("'") + o.val.pString->Chars() + "'";
      case OT_TABLE: return field(o, "begin") + ".." + field(o, "end");
      case OT_ARRAY:
      {
        std::string s = "[";
        for (SQInteger i = 0; i < sq_getsize(v, idx); i++)
        {
          sq_pushinteger(v, i);
          EXPECT_EQ(sq_get(v, idx < 0 ? idx - 1 : idx), SQ_OK);
          s += (i ? "," : "") + render(-1);
          sq_poptop(v);
        }
        return s + "]";
      }
      default: return std::string("<") + sq_gettypename(SQObjectType(o.tag)) + ">";
    }
  }
  std::string field(const SQObjectPtr &table, const char *key)
  {
    SQObjectPtr k = str(key);
    HSQOBJECT out;
    if (sq_obj_get(v, &table, &k, &out, 0) != SQ_OK)
      return "<missing>";
    std::string s = out.tag == OT_INTEGER ? std::to_string(out.val.nInteger) : "<not an integer>";
    sq_poptop(v); // the value sq_obj_get keeps on the stack
    return s;
  }

  SQObjectPtr make(const char *pattern)
  {
    auto inst = construct(std::string(pattern));
    EXPECT_TRUE(inst.has_value()) << pattern << ": " << error;
    return inst.value_or(SQObjectPtr());
  }

  // An instance of a class without the regexp tag.
  SQObjectPtr foreignInstance()
  {
    sq_newclass(v, false);
    EXPECT_EQ(sq_createinstance(v, -1), SQ_OK);
    SQObjectPtr inst = at(-1);
    sq_settop(v, 0);
    return inst;
  }

  SQObjectPtr cls;
  std::string error;
};

TEST_F(RegexpClassTest, ConstructorCompilesOrRaisesTheCompilerMessage)
{
  struct Case
  {
    const char *pattern;
    const char *error; // null: compiles
  } cases[] = {
      {"a.c", nullptr},
      {"(a)|(b)", nullptr},
      {"", "letter expected"},
      {"a**", "unexpected character"},
      {"[ab", "unterminated character class"},
      {"a{3,2}", "invalid quantifier range: min > max"},
      {"\\1", "backreferences are not supported"},
      {"a*?", "lazy quantifiers are not supported"},
  };
  for (const Case &c : cases)
  {
    auto inst = construct(std::string(c.pattern));
    if (c.error)
    {
      EXPECT_FALSE(inst) << c.pattern;
      EXPECT_EQ(error, c.error) << c.pattern;
    }
    else
      EXPECT_TRUE(inst) << c.pattern << ": " << error;
  }
  EXPECT_FALSE(construct(SQInteger(5))) << "a pattern must be a string";
  EXPECT_FALSE(construct(Null{}));
}

TEST_F(RegexpClassTest, AnInstanceHoldsOneExpression)
{
  // Made without its constructor: no expression yet.
  sq_pushobject(v, cls);
  ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
  SQObjectPtr bare = at(-1);
  sq_settop(v, 0);
  EXPECT_EQ(call(bare, "match", {std::string("a")}), "error: invalid regexp object");
  EXPECT_EQ(call(bare, "subexpcount", {}), "error: invalid regexp object");

  // A failed compile leaves it empty, so a later constructor call may still fill it.
  EXPECT_EQ(call(bare, "constructor", {std::string("a**")}), "error: unexpected character");
  EXPECT_EQ(call(bare, "search", {std::string("xa")}), "error: invalid regexp object");
  EXPECT_EQ(call(bare, "constructor", {std::string("a")}), "null");
  EXPECT_EQ(call(bare, "search", {std::string("xa")}), "1..2");

  // A second constructor call on a filled instance changes nothing.
  EXPECT_EQ(call(bare, "constructor", {std::string("b")}), "error: invalid regexp object");
  EXPECT_EQ(call(bare, "match", {std::string("a")}), "true");
}

TEST_F(RegexpClassTest, Methods)
{
  struct Case
  {
    const char *pattern;
    const char *method;
    std::vector<Arg> args;
    const char *expect;
  } cases[] = {
      {"a.c", "match", {std::string("abc")}, "true"},
      {"a.", "match", {std::string("abc")}, "false"},
      // The whole-string match reads the subject up to a zero byte.
      {"ab", "match", {std::string("ab\0c", 4)}, "true"},
      {"bc", "search", {std::string("xabcx")}, "2..4"},
      {"bc", "search", {std::string("xabcx"), SQInteger(2)}, "2..4"},
      {"bc", "search", {std::string("xabcx"), SQInteger(3)}, "null"},
      {"q", "search", {std::string("xabcx")}, "null"},
      // Offsets count from the string's start; '^' anchors at the start given.
      {"^b", "search", {std::string("aab"), SQInteger(2)}, "2..3"},
      {"^b", "search", {std::string("aab")}, "null"},
      {"$", "search", {std::string("abc"), SQInteger(3)}, "3..3"},
      {"", "search", {std::string(""), SQInteger(0)}, "error: letter expected"},
      {"(a)|(b)", "capture", {std::string("b")}, "[0..1,0..0,0..1]"},
      {"(a|ab)(c|bcd)", "capture", {std::string("abc")}, "[0..3,0..2,2..3]"},
      {"(a|b)+", "capture", {std::string("ab")}, "[0..2,1..2]"},
      {"(b)", "capture", {std::string("abab"), SQInteger(2)}, "[3..4,3..4]"},
      {"(c)", "capture", {std::string("abab")}, "null"},
      {"x(y)?z", "capture", {std::string("axz")}, "[1..3,0..0]"},
      {"(a)(b(c))", "subexpcount", {}, "4"},
      {"abc", "subexpcount", {}, "1"},
      {"abc", "_typeof", {}, "'regexp'"},
      // Argument errors of search and capture.
      {"a", "search", {SQInteger(5)}, "error: string expected"},
      {"a", "capture", {Null{}}, "error: string expected"},
      {"a", "search", {std::string("abc"), std::string("1")}, "error: integer expected"},
      {"a", "capture", {std::string("abc"), SQFloat(1)}, "error: integer expected"},
      {"a", "search", {std::string("abc"), SQInteger(-1)}, "error: start index out of range"},
      {"a", "capture", {std::string("abc"), SQInteger(4)}, "error: start index out of range"},
      {"a", "search", {std::string("abc"), SQInteger(4)}, "error: start index out of range"},
      {"a", "capture", {std::string("abc"), SQInteger(3)}, "null"},
      {"a", "search", {std::string("abc"), SQInteger(0), SQInteger(0)}, "error: wrong number of parameters"},
  };
  for (const Case &c : cases)
  {
    auto inst = construct(std::string(c.pattern));
    std::string got = inst ? call(*inst, c.method, c.args) : "error: " + error;
    EXPECT_EQ(got, c.expect) << c.pattern << " " << c.method;
  }
}

TEST_F(RegexpClassTest, MethodsRefuseAForeignThis)
{
  SQObjectPtr foreign = foreignInstance();
  sq_newtable(v);
  SQObjectPtr table = at(-1);
  sq_settop(v, 0);
  struct Case
  {
    const char *method;
    std::vector<Arg> args;
  } cases[] = {
      {"constructor", {std::string("a")}}, {"match", {std::string("a")}}, {"search", {std::string("a")}},
      {"capture", {std::string("a")}},     {"subexpcount", {}},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(call(foreign, c.method, c.args), "error: invalid type tag") << c.method;
    EXPECT_EQ(call(table, c.method, c.args), "error: invalid type tag") << c.method;
  }
  EXPECT_EQ(call(foreign, "_typeof", {}), "'regexp'") << "_typeof does not check this";
}

TEST_F(RegexpClassTest, TypeofAndDerivedClasses)
{
  SQObjectPtr re = make("a+");
  sq_pushobject(v, re);
  ASSERT_EQ(sq_typeof(v, -1), SQ_OK);
  EXPECT_EQ(render(-1), "'regexp'");
  sq_settop(v, 0);

  // A class derived from regexp passes the tag check.
  sq_pushobject(v, cls);
  ASSERT_EQ(sq_newclass(v, true), SQ_OK);
  sq_pushroottable(v);
  sq_pushstring(v, "b+", -1);
  ASSERT_EQ(sq_call(v, 2, true, false), SQ_OK) << lastError();
  SQObjectPtr derived = at(-1);
  sq_settop(v, 0);
  EXPECT_EQ(call(derived, "search", {std::string("abbc")}), "1..3");
}

TEST_F(RegexpClassTest, AnAbortedMatchRaisesAndTheObjectStaysUsable)
{
  SQObjectPtr re = make("(a*)*b");
  const std::string aborted = std::string("error: ") + SQREX_ABORTED_MESSAGE;
  const std::string forty(40, 'a');
  EXPECT_EQ(call(re, "match", {forty}), aborted);
  EXPECT_EQ(call(re, "search", {forty}), aborted);
  EXPECT_EQ(call(re, "capture", {forty, SQInteger(1)}), aborted);
  EXPECT_EQ(call(re, "match", {std::string("aab")}), "true");
  EXPECT_EQ(call(re, "capture", {std::string("xaab")}), "[1..4,3..3]");
}

TEST_F(RegexpClassTest, ReleasedInstancesFreeTheirExpressions)
{
  // Each round leaves nothing behind once its instance goes; the first one
  // also makes the strings the system keeps (names, keys), so it sets the baseline.
  const std::string subject = std::string(5000, 'a') + "c1";
  auto round = [&] {
    SQObjectPtr re = make("(a|b)+c[0-9]*");
    EXPECT_EQ(call(re, "search", {subject}), "0..5002");
    EXPECT_EQ(call(re, "capture", {subject}), "[0..5002,4999..5000]");
  };
  round();
  sq_collectgarbage(v);
  const size_t baseline = alloc.counter.liveBlocks();
  for (int i = 0; i < 3; i++)
    round();
  sq_collectgarbage(v);
  EXPECT_EQ(alloc.counter.liveBlocks(), baseline) << "every expression went back through the release hook";
}

} // namespace
