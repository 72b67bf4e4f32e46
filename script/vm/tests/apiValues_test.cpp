// Public API: stack shape, pushing, reading, converting, comparing and the
// handle functions.
#include "apiTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/table.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using ApiValuesTest = ApiTest;

// Drives the sq_ entry points on the system that the fixture opened and checks the stack, the out
// parameters and the stored error text after the calls. Larger groups are case tables: each row
// puts its values in place, then one loop runs the calls and compares. Tests reach behind the API
// with at(), which reads the raw slot an index names, and with lastError(), which reads the error
// kept in v. Frame contents carry over between the steps of a test, so the order of pushes and
// pops decides what -1 and -2 mean.
TEST_F(ApiValuesTest, StackShapeAndPushesAsACaseTable)
{
  struct Case
  {
    const char *what;
    std::function<void(SQVM *)> act;
    SQInteger top;
    // For rows that end with an empty frame this is only a filler, since the loop skips the type
    // check when top is 0.
    SQObjectType topType; // of the topmost value when top > 0
  };
  const Case cases[] = {
      {"settop above the top pushes nulls", [](SQVM *v) { sq_pushinteger(v, 1), sq_settop(v, 4); }, 4, OT_NULL},
      {"settop -1 empties the frame", [](SQVM *v) { sq_pushinteger(v, 1), sq_pushinteger(v, 2), sq_settop(v, -1); }, 0,
       OT_NULL},
      {"settop below pops", [](SQVM *v) { sq_pushinteger(v, 1), sq_pushbool(v, 2), sq_settop(v, 1); }, 1, OT_INTEGER},
      {"pop more than the frame holds", [](SQVM *v) { sq_pushinteger(v, 1), sq_pop(v, 5); }, 0, OT_NULL},
      {"pop of 0 or less", [](SQVM *v) { sq_pushinteger(v, 1), sq_pop(v, -2), sq_pop(v, 0); }, 1, OT_INTEGER},
      {"poptop of an empty frame", [](SQVM *v) { sq_poptop(v); }, 0, OT_NULL},
      {"pushstring(NULL, 5) pushes null", [](SQVM *v) { sq_pushstring(v, nullptr, 5); }, 1, OT_NULL},
      {"pushstring(NULL, 0) pushes \"\"", [](SQVM *v) { sq_pushstring(v, nullptr, 0); }, 1, OT_STRING},
      {"pushstring with a length", [](SQVM *v) { sq_pushstring(v, "abcdef", 3); }, 1, OT_STRING},
      {"pushbool of any non-zero", [](SQVM *v) { sq_pushbool(v, 77); }, 1, OT_BOOL},
      {"remove shifts down",
       [](SQVM *v) { sq_pushinteger(v, 1), sq_pushstring(v, "x", 1), sq_pushfloat(v, 2.5f), sq_remove(v, 2); }, 2,
       OT_FLOAT},
      {"push copies", [](SQVM *v) { sq_pushuserpointer(v, v), sq_push(v, 1); }, 2, OT_USERPOINTER},
      {"special tables", [](SQVM *v) { sq_pushroottable(v), sq_pushconsttable(v), sq_pushregistrytable(v); }, 3,
       OT_TABLE},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Empties the frame first, so the expected top counts only what the row itself pushed.
    sq_settop(v, 0);
    c.act(v);
    EXPECT_EQ(sq_gettop(v), c.top);
    if (c.top > 0)
    {
      EXPECT_EQ(sq_gettype(v, -1), c.topType);
    }
  }
  // The table compares only counts and types; these steps look at the payloads. A null pointer
  // with length 0 must be a real empty string, and a length of 3 must cut "abcdef" to "abc".
  sq_settop(v, 0);
  sq_pushstring(v, nullptr, 0);
  EXPECT_EQ(at(-1).val.pString->len, 0);
  sq_pushstring(v, "abcdef", 3);
  EXPECT_STREQ(at(-1).val.pString->Chars(), "abc");
  sq_pushbool(v, 77);
  // Any non-zero argument is stored as exactly 1, so 77 does not survive in the raw payload.
  EXPECT_EQ(at(-1).val.raw, 1u);
}

// Reads one pushed value three ways: as an integer, by hash and by size. Integer reads truncate
// toward zero (2.9 gives 2, -2.9 gives -2), turn NaN into 0 and clamp 1e30 to the largest
// SQInteger. Strings are not parsed, so "four" fails as an integer but has size 4.
TEST_F(ApiValuesTest, ReadingAndConvertingAsACaseTable)
{
  struct Case
  {
    const char *what;
    std::function<void(SQVM *)> push;
    SQRESULT intRc;
    SQInteger asInt;
    SQHash hash;      // checked unless marked with ~0
    SQInteger size;   // -2: not checked
    // Null means that the size read succeeds and leaves the earlier error text alone.
    const char *sizeError;
  };
  // Marks rows whose hash is not compared, so no row may expect this value as a real hash.
  constexpr SQHash any = ~SQHash(0);
  const Case cases[] = {
      {"2.9", [](SQVM *v) { sq_pushfloat(v, 2.9f); }, 0, 2, any, -1, "unexpected type float"},
      {"-2.9", [](SQVM *v) { sq_pushfloat(v, -2.9f); }, 0, -2, any, -2, nullptr},
      {"true", [](SQVM *v) { sq_pushbool(v, 1); }, 0, 1, 1, -2, nullptr},
      {"NaN", [](SQVM *v) { sq_pushfloat(v, std::numeric_limits<SQFloat>::quiet_NaN()); }, 0, 0, any, -2, nullptr},
      {"huge float saturates", [](SQVM *v) { sq_pushfloat(v, 1e30f); }, 0, std::numeric_limits<SQInteger>::max(), any,
       -2, nullptr},
      {"integer 0", [](SQVM *v) { sq_pushinteger(v, 0); }, 0, 0, 0, -1, "unexpected type integer"},
      {"null", [](SQVM *v) { sq_pushnull(v); }, -1, 0, 0, -1, "unexpected type null"},
      {"a string", [](SQVM *v) { sq_pushstring(v, "four", -1); }, -1, 0, any, 4, nullptr},
      {"user data of 10", [](SQVM *v) { sq_newuserdata(v, 10); }, -1, 0, any, 18, nullptr},
      {"array of 3", [](SQVM *v) { sq_newarray(v, 3); }, -1, 0, any, 3, nullptr},
      {"class with size -1",
       [](SQVM *v) {
         sq_newclass(v, false);
         // The class sits at -1 here. Its own size of -1 equals the failure value of sq_getsize,
         // so the row relies on the error text as well.
         sq_setclassudsize(v, -1, -1);
       },
       -1, 0, any, -1, "unexpected type class"},
      {"a function", [](SQVM *v) { sq_newclosure(v, nullptr, 0); }, -1, 0, any, -1, "unexpected type function"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    sq_settop(v, 0);
    // Plants a known error text. A call that fails without reporting leaves it in place, which is
    // how the loop tells silent failures from reported ones.
    sq_throwerror(v, "untouched");
    c.push(v);
    // A value that no row expects, so a write on the failure path would show.
    SQInteger n = 12345;
    EXPECT_EQ(sq_getinteger(v, -1, &n), c.intRc);
    EXPECT_EQ(n, c.intRc == 0 ? c.asInt : 12345) << "written only on success";
    // sq_getinteger fails silently, while the sq_getsize check below expects a message for its
    // failures.
    EXPECT_EQ(lastError(), "untouched");
    if (c.hash != any)
    {
      EXPECT_EQ(sq_gethash(v, -1), c.hash);
    }
    if (c.size != -2)
    {
      EXPECT_EQ(sq_getsize(v, -1), c.size);
      EXPECT_EQ(lastError(), c.sizeError ? c.sizeError : "untouched");
    }
  }
}

// Contrasts the strict reads with the converting ones on the integer 5: sq_getstring and
// sq_getbool refuse it, sq_getfloat widens it to 5.0, and sq_tobool takes its truth value.
TEST_F(ApiValuesTest, TypedReadsCheckTheirArgument)
{
  sq_pushinteger(v, 5);
  const SQChar *s = nullptr;
  SQInteger len = 0;
  EXPECT_EQ(sq_getstring(v, -1, &s), -1);
  EXPECT_EQ(lastError(), "wrong argument type, expected 'string' got ''5' (type='integer')'");
  SQFloat f = 0;
  ASSERT_EQ(sq_getfloat(v, -1, &f), 0);
  EXPECT_EQ(f, 5.0f);
  SQUnsignedInteger b = 9;
  EXPECT_EQ(sq_getbool(v, -1, &b), -1);
  // The refused read must leave the 9 in place; sq_tobool then overwrites it with 1.
  EXPECT_EQ(b, 9u);
  sq_tobool(v, -1, &b);
  EXPECT_EQ(b, 1u);
  sq_pushfloat(v, 0.0f);
  sq_tobool(v, -1, &b);
  EXPECT_EQ(b, 0u);

  // The explicit length keeps the embedded zero byte; measuring the text up to its terminator
  // would give 1 instead of 3.
  sq_pushstring(v, "a\0b", 3);
  ASSERT_EQ(sq_getstringandsize(v, -1, &s, &len), 0);
  EXPECT_EQ(len, 3);
  SQUserPointer p = nullptr;
  EXPECT_EQ(sq_getuserpointer(v, -1, &p), -1);
  sq_pushthread(v, v);
  SQVM *t = nullptr;
  ASSERT_EQ(sq_getthread(v, -1, &t), 0);
  EXPECT_EQ(t, v);
}

// A successful replacement pops its argument and a refused one leaves it on the stack. The integer
// pushed first therefore stays at the bottom throughout and accounts for the final top of 1.
TEST_F(ApiValuesTest, SpecialTablesAreReplacedOnlyByTables)
{
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_setroottable(v), -1);
  EXPECT_EQ(lastError(), "invalid type");
  EXPECT_EQ(sq_setconsttable(v), -1);
  EXPECT_EQ(lastError(), "invalid type, expected table");
  EXPECT_EQ(sq_gettop(v), 1);
  sq_newtable(v);
  SQTable *t = at(-1).val.pTable;
  ASSERT_EQ(sq_setconsttable(v), 0);
  EXPECT_EQ(v->sharedState->consts.val.pTable, t);
  // Null is accepted for the root table, although the integer above was refused.
  sq_pushnull(v);
  ASSERT_EQ(sq_setroottable(v), 0);
  EXPECT_EQ(v->rootTable.tag, OT_NULL);
  EXPECT_EQ(sq_gettop(v), 1);
}

TEST_F(ApiValuesTest, ConversionsPushTheirResult)
{
  sq_pushfloat(v, 1.5f);
  ASSERT_EQ(sq_tostring(v, -1), 0);
  EXPECT_STREQ(at(-1).val.pString->Chars(), "1.5");
  // Index 1 still names the original float, because sq_tostring pushed its text above it and did
  // not convert in place.
  ASSERT_EQ(sq_typeof(v, 1), 0);
  EXPECT_STREQ(at(-1).val.pString->Chars(), "float");
  sq_newarray(v, 2);
  ASSERT_EQ(sq_clone(v, -1), 0);
  // The clone is a separate array with the same number of elements.
  EXPECT_NE(at(-1).val.pArray, at(-2).val.pArray);
  EXPECT_EQ(at(-1).val.pArray->Size(), 2);
  sq_newclass(v, false);
  SQInteger top = sq_gettop(v);
  EXPECT_EQ(sq_clone(v, -1), -1);
  EXPECT_EQ(lastError(), "cloning a class");
  EXPECT_EQ(sq_gettop(v), top) << "the null placeholder is popped";

  sq_settop(v, 0);
  // sq_cmp takes the topmost value as the left operand, so this asks how 5 compares with 3 and
  // gets 1.
  sq_pushinteger(v, 3);
  sq_pushinteger(v, 5);
  EXPECT_EQ(sq_cmp(v), 1) << "-1 compared with -2";
  sq_newtable(v);
  // An impossible comparison also returns 0, the same as equality, so only the error text tells
  // them apart.
  EXPECT_EQ(sq_cmp(v), 0);
  EXPECT_NE(lastError().find("comparison between"), std::string::npos);
}

// Checks growth against the ceiling of 100000 slots. With top at 99990, reserving 11 would need
// 100001 and fails, while 10 lands exactly on the limit.
TEST_F(ApiValuesTest, ReserveStackUpToTheCeiling)
{
  EXPECT_EQ(sq_reservestack(v, -1), -1);
  EXPECT_EQ(lastError(), "stack reservation size must not be negative");
  ASSERT_EQ(sq_reservestack(v, 99990), 0);
  EXPECT_GE(v->stack.size(), 99990u);
  sq_settop(v, 99990);
  EXPECT_EQ(sq_reservestack(v, 11), -1);
  EXPECT_EQ(lastError(), "stack overflow, cannot resize stack");
  ASSERT_EQ(sq_reservestack(v, 10), 0);
  EXPECT_EQ(v->stack.size(), 100000u);
  sq_settop(v, 0);
  // A running metamethod forbids resizing, not the request itself: the stack already has 100000
  // slots, so 50 more above an empty frame fit.
  v->metaMethodCalls = 1;
  EXPECT_EQ(sq_reservestack(v, 50), 0) << "room that exists needs no growth";
  // Sets top directly to test the boundary: 99999 plus 1 is still within the existing size.
  v->top = 99999;
  EXPECT_EQ(sq_reservestack(v, 1), 0);
  v->top = 0;
  // A new thread has a stack of its own, too small for 1000 more slots, so this request needs the
  // growth that the counter forbids. The error is stored in t, hence the read from t and not
  // through lastError().
  SQVM *t = sq_newthread(v, 0);
  t->metaMethodCalls = 1;
  EXPECT_EQ(sq_reservestack(t, 1000), -1);
  EXPECT_STREQ(t->lastError.val.pString->Chars(), "cannot resize stack while in a metamethod");
  t->metaMethodCalls = 0;
  v->metaMethodCalls = 0;
}

// The depth argument counts container levels: scalars compare at depth 0, a table needs 1, and an
// array inside an array needs 2. Tables stop comparing as equal beyond 1024 entries. Numbers match
// across types, as with 1 and 1.0, yet 0.0 and -0.0 differ here, unlike in SQVM::IsEqual.
TEST_F(ApiValuesTest, DeepEqualityAsACaseTable)
{
  // Builds keys 0 to n-1 with doubled values, so two calls with the same n give distinct tables
  // with equal content.
  auto table_of = [&](int n) {
    SQObjectPtr t(SQTable::Create(v->sharedState, n));
    for (int i = 0; i < n; i++)
      t.val.pTable->NewSlot(SQObjectPtr(SQInteger(i)), SQObjectPtr(SQInteger(i * 2)));
    return t;
  };
  auto array_of = [&](std::initializer_list<SQObjectPtr> items) {
    SQObjectPtr a(SQArray::Create(v->sharedState, 0));
    for (const SQObjectPtr &o : items)
      a.val.pArray->Append(o);
    return a;
  };
  const SQFloat nan = std::numeric_limits<SQFloat>::quiet_NaN();
  SQObjectPtr same_nan(nan);
  struct Case
  {
    const char *what;
    SQObjectPtr a, b;
    SQInteger depth;
    bool equal;
  };
  const Case cases[] = {
      {"1024 equal entries", table_of(1024), table_of(1024), 1, true},
      {"1025 equal entries", table_of(1025), table_of(1025), 1, false},
      {"tables at depth 0", table_of(2), table_of(2), 0, false},
      {"tables of another size", table_of(2), table_of(3), 5, false},
      {"integer 1 and 1.0", SQObjectPtr(SQInteger(1)), SQObjectPtr(1.0f), 0, true},
      {"integer 1 and NaN", SQObjectPtr(SQInteger(1)), SQObjectPtr(nan), 0, true},
      {"integer 1 and 2.0", SQObjectPtr(SQInteger(1)), SQObjectPtr(2.0f), 0, false},
      {"0.0 and -0.0", SQObjectPtr(0.0f), SQObjectPtr(-0.0f), 3, false},
      {"a NaN and itself", same_nan, same_nan, 0, true},
      {"nested arrays", array_of({array_of({SQObjectPtr(SQInteger(1))})}),
       array_of({array_of({SQObjectPtr(1.0f)})}), 2, true},
      {"nested arrays too deep", array_of({array_of({SQObjectPtr(SQInteger(1))})}),
       array_of({array_of({SQObjectPtr(SQInteger(1))})}), 1, false},
      {"two empty arrays", array_of({}), array_of({}), 1, true},
      {"string and integer", str("1"), SQObjectPtr(SQInteger(1)), 3, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sq_obj_is_deep_equal(&c.a, &c.b, c.depth), c.equal) << c.what;
}

// sq_getrefcount reports the references taken with sq_addref, while sq_getobjrefcount reports the
// owners of the object. Two sq_addref calls give 2 in the first but add a single owner.
TEST_F(ApiValuesTest, HandleReferencesAndConversions)
{
  sq_newtable(v);
  HSQOBJECT t;
  sq_getstackobj(v, -1, &t);
  // The stack slot is the one owner; the raw handle in t does not count.
  EXPECT_EQ(sq_getobjrefcount(v, &t), 1u);
  sq_addref(v, &t);
  sq_addref(v, &t);
  EXPECT_EQ(sq_getrefcount(v, &t), 2u);
  sq_poptop(v);
  EXPECT_EQ(sq_getobjrefcount(v, &t), 1u) << "the reference table holds it";
  // Returns false while a taken reference remains and true when the last one goes. After that t
  // must not be used, since the stack slot was popped earlier.
  EXPECT_FALSE(sq_release(v, &t));
  EXPECT_TRUE(sq_release(v, &t));
  HSQOBJECT n;
  // A raw handle is filled in field by field, flags included, so that none is read uninitialised.
  n.tag = OT_INTEGER;
  n.flags = 0;
  n.val.nInteger = -7;
  EXPECT_EQ(sq_getrefcount(v, &n), 0u);
  EXPECT_EQ(sq_getobjrefcount(v, &n), 0u);

  SQObjectPtr f(-2.9f), s = str("txt"), up(static_cast<SQUserPointer>(v)), yes(true);
  EXPECT_EQ(sq_objtointeger(&f), -2);
  EXPECT_EQ(sq_objtointeger(&s), 0);
  EXPECT_EQ(sq_objtofloat(&n), -7.0f);
  EXPECT_STREQ(sq_objtostring(&s), "txt");
  EXPECT_EQ(sq_objtostring(&f), nullptr);
  EXPECT_EQ(sq_objtouserpointer(&up), v);
  EXPECT_TRUE(sq_objtobool(&yes));
  // Strict on type: the integer -7 is no bool and gives false, although sq_obj_is_true below finds
  // it true.
  EXPECT_FALSE(sq_objtobool(&n));
  EXPECT_TRUE(sq_obj_is_true(&n));
  EXPECT_STREQ(sq_gettypename(OT_CLOSURE), "function");
  EXPECT_STREQ(sq_gettypename(SQObjectType(0x00400000)), "<unknown>");
  HSQOBJECT reg;
  sq_getregistrytable(v, &reg);
  EXPECT_EQ(reg.val.pTable, v->sharedState->registry.val.pTable);
}

// Answers -1 whatever the operands are, so a result of -1 shows that the metamethod was used. The
// return value 1 announces one pushed result.
SQInteger compare_by_length(SQVM *v)
{
  sq_pushinteger(v, -1);
  return 1;
}

TEST_F(ApiValuesTest, HandleReadsWritesAndComparisons)
{
  SQObjectPtr t(SQTable::Create(v->sharedState, 0)), k = str("k"), val(SQInteger(3)), out;
  EXPECT_EQ(sq_obj_newslot(v, &t, &k, &val, false), 0);
  HSQOBJECT got;
  ASSERT_EQ(sq_obj_get(v, &t, &k, &got, 0), 0);
  EXPECT_EQ(got.val.nInteger, 3);
  EXPECT_EQ(sq_gettop(v), 1) << "the value stays pushed for the caller";
  sq_poptop(v);
  SQObjectPtr missing = str("missing");
  // A missing key fails without replacing the error text and without pushing a value.
  sq_throwerror(v, "untouched");
  EXPECT_EQ(sq_obj_get(v, &t, &missing, &got, 0), -1);
  EXPECT_EQ(lastError(), "untouched");
  EXPECT_EQ(sq_gettop(v), 0);

  SQObjectPtr four(SQInteger(4));
  EXPECT_EQ(sq_obj_set(v, &t, &k, &four, false), 0);
  EXPECT_EQ(sq_obj_set(v, &t, &missing, &four, false), -1) << "a plain set needs the slot";
  EXPECT_EQ(sq_obj_set(v, &t, &missing, &four, true), 0) << "a raw set makes it";
  // The flag belongs to this handle, not to the table: frozen and t name the same table, but only
  // writes through frozen are refused, raw ones included.
  SQObjectPtr frozen(t);
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  EXPECT_EQ(sq_obj_set(v, &frozen, &k, &val, true), -1);
  EXPECT_EQ(sq_obj_newslot(v, &val, &k, &val, false), -1);

  // A float index is truncated, so 1.9 writes element 1. Index 5 is outside the two elements and
  // fails even as a raw set.
  SQObjectPtr a(SQArray::Create(v->sharedState, 2)), i1(1.9f), i5(SQInteger(5));
  EXPECT_EQ(sq_obj_set(v, &a, &i1, &val, true), 0);
  EXPECT_EQ(a.val.pArray->values[1].val.nInteger, 3);
  EXPECT_EQ(sq_obj_set(v, &a, &i5, &val, true), -1);

  SQInteger res = 9;
  SQObjectPtr two(SQInteger(2)), twof(2.0f);
  EXPECT_TRUE(sq_obj_cmp(v, &val, &two, &res));
  EXPECT_EQ(res, 1);
  EXPECT_TRUE(sq_obj_cmp_inplace(v, &two, &val, &res));
  EXPECT_EQ(res, -1);
  // A table and an integer have no order, so the call reports false instead of an order in res.
  EXPECT_FALSE(sq_obj_cmp(v, &t, &two, &res));
  EXPECT_TRUE(sq_obj_is_equal(v, &two, &twof));
  EXPECT_FALSE(sq_obj_is_equal(v, &two, &val));

  // _cmp of a delegate answers for tables.
  SQObjectPtr meta(SQTable::Create(v->sharedState, 0)), other(SQTable::Create(v->sharedState, 0));
  meta.val.pTable->NewSlot(str("_cmp"), SQObjectPtr(SQNativeClosure::Create(v->sharedState, compare_by_length, 0)));
  // Two plain tables cannot be ordered by themselves; from here on the delegate supplies the
  // answer, and res changes from its earlier value only through the call.
  t.val.pTable->SetDelegate(meta.val.pTable);
  ASSERT_TRUE(sq_obj_cmp(v, &t, &other, &res));
  EXPECT_EQ(res, -1);
}
} // namespace
