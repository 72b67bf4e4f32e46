// The members of tables, classes, instances, weak references and arrays.
#include "baseTestSupport.h"

namespace
{
// Callbacks: (this, value[, key[, container]]).
SQInteger double_value(SQVM *v)
{
  // Slot 1 holds this, so the value is in slot 2.
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  sq_pushinteger(v, n * 2);
  return 1;
}
// Throws null for the value 2, a string for the value 99.
SQInteger skip_two(SQVM *v)
{
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  if (n == 2)
  {
    // Failing with a null error is the signal to leave an element out: map on [1, 2, 3] gives [1,
    // 3]. A failure with a real error, such as "boom" below, ends the whole map call.
    v->lastError.Null();
    return SQ_ERROR;
  }
  if (n == 99)
    return sq_throwerror(v, "boom");
  sq_pushinteger(v, n);
  return 1;
}
SQInteger is_even(SQVM *v)
{
  // Starts odd, so a value that cannot be read as an integer does not count as even.
  SQInteger n = 1;
  sq_getinteger(v, 2, &n);
  sq_pushbool(v, n % 2 == 0);
  return 1;
}
SQInteger add_values(SQVM *v) // (this, acc, value)
{
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}
// Packs both inputs into one number so a test can see which index came with which value: 6 at
// index 1 gives 61.
SQInteger value_and_index(SQVM *v) // (this, value, index)
{
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a * 10 + b);
  return 1;
}
SQInteger compare_ints(SQVM *v)
{
  SQInteger a = 0, b = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a < b ? -1 : a > b ? 1 : 0);
  return 1;
}
// Returns a string where sort needs a number, to provoke the error about the compare function's
// return value.
SQInteger compare_text(SQVM *v)
{
  sq_pushstring(v, "no", -1);
  return 1;
}
// Claims that the first value is smaller whichever way round a pair is passed, which no real order
// can satisfy; sort has to notice this and stop.
SQInteger compare_minus_one(SQVM *v)
{
  sq_pushinteger(v, -1);
  return 1;
}
SQInteger compare_and_grow(SQVM *v)
{
  // The array being sorted is reached through the root table's "victim".
  sq_pushroottable(v);
  // sq_rawget replaces this key with the array, leaving the root table and the array on the stack.
  // The append takes the 0 off again, so two pops restore the stack before the result is pushed.
  sq_pushstring(v, "victim", -1);
  sq_rawget(v, -2);
  sq_pushinteger(v, 0);
  sq_arrayappend(v, -2);
  sq_pop(v, 2);
  sq_pushinteger(v, 1);
  return 1;
}

// Shared by the whole program run, so a test sets it to zero before counting.
SQInteger g_lock_calls = 0;
SQInteger count_lock(SQVM *)
{
  g_lock_calls++;
  return 0;
}
// Never needs to run; it stands as a _call whose parameter check can be recognised in the
// information table.
SQInteger call_target(SQVM *) { return 0; }

class ContainerMethodsTest : public BaseLibTest
{
};
} // namespace

TEST_F(ContainerMethodsTest, ClassLockNewmemberAndCallInformation)
{
  SQObjectPtr cls(SQClass::Create(v->sharedState, nullptr, v));
  ASSERT_TRUE(cls.val.pClass->NewSlot(v->sharedState, str("_lock"), native(count_lock), false));
  // The member is added while the class is still unlocked, and rawget then reads it back from the
  // class.
  EXPECT_EQ(run(cls, "newmember", {str("m"), I(4)}), "null");
  EXPECT_EQ(run(cls, "rawget", {str("m")}), "4");
  g_lock_calls = 0;
  SQObjectPtr res;
  ASSERT_TRUE(method(cls, "lock", {}, res)) << lastError();
  // lock returns the class it was called on.
  EXPECT_EQ(res.val.pClass, cls.val.pClass);
  ASSERT_TRUE(method(cls, "lock", {}, res));
  EXPECT_EQ(g_lock_calls, 1) << "a locked class is not locked again";
  EXPECT_TRUE(cls.val.pClass->IsLocked());

  // A table's getfuncinfos describes its delegate's _call.
  SQObjectPtr t = table({}), d = table({{"_call", native(call_target, 3)}});
  ASSERT_TRUE(t.val.pTable->SetDelegate(d.val.pTable));
  SQObjectPtr infos;
  ASSERT_TRUE(method(t, "getfuncinfos", {}, infos)) << lastError();
  ASSERT_EQ(infos.tag, OT_TABLE);
  SQObjectPtr check;
  infos.val.pTable->Get(str("paramscheck"), check);
  // The 3 is the check given to call_target above, which proves that the delegate's function was
  // described. A table without a delegate gives null instead.
  EXPECT_EQ(render(check), "3");
  EXPECT_EQ(run(table({}), "getfuncinfos"), "null");
}

TEST_F(ContainerMethodsTest, TableMembers)
{
  SQObjectPtr t = table({{"a", I(1)}, {"b", I(2)}, {"c", I(3)}});
  SQObjectPtr empty = table({});
  struct Case
  {
    SQObjectPtr self;
    const char *name;
    Args args;
    std::string expect;
  };
  // The rows share t and empty, so none may change them. reduce without a start value adds 1 + 2 +
  // 3 = 6, with 10 it gives 16, and on an empty table it returns the start value or null.
  // findvalue takes an optional default after the callback and refuses a further argument. The
  // number given to native is how many values the callback accepts, this included; with 2 it gets
  // this and the value, without the key.
  const std::vector<Case> cases = {
      {t, "len", {}, "3"},
      {t, "rawget", {str("b")}, "2"},
      {t, "rawget", {str("zz")}, "error: the index doesn't exist"},
      {t, "rawin", {str("a")}, "true"},
      {t, "rawin", {str("zz")}, "false"},
      {t, "map", {native(double_value, 2)}, "{\"a\": 2, \"b\": 4, \"c\": 6}"},
      {t, "map", {native(skip_two, 2)}, "{\"a\": 1, \"c\": 3}"},
      {table({{"x", I(99)}}), "map", {native(skip_two, 2)}, "error: boom"},
      {empty, "map", {native(double_value, 2)}, "{}"},
      {t, "filter", {native(is_even, 2)}, "{\"b\": 2}"},
      {t, "reduce", {native(add_values, 3)}, "6"},
      {t, "reduce", {native(add_values, 3), I(10)}, "16"},
      {empty, "reduce", {native(add_values, 3)}, "null"},
      {empty, "reduce", {native(add_values, 3), str("init")}, "\"init\""},
      {t, "findvalue", {native(is_even, 2)}, "2"},
      {t, "findindex", {native(is_even, 2)}, "\"b\""},
      {empty, "findvalue", {native(is_even, 2), str("dflt")}, "\"dflt\""},
      {t, "findvalue", {native(is_even, 2), I(1), I(2)}, "error: Too many arguments for findvalue()"},
      {t, "hasindex", {str("c")}, "true"},
      {t, "hasvalue", {I(3)}, "true"},
      {t, "hasvalue", {I(4)}, "false"},
      {t, "is_frozen", {}, "false"},
      {t, "__update", {I(1)},
       "error: parameter 2 of '<unknown>' has an invalid type 'integer' ; expected: 'table|class|instance'"},
      {t, "__merge", {table({{"d", I(4)}})}, "{\"a\": 1, \"b\": 2, \"c\": 3, \"d\": 4}"},
      {t, "swap", {str("a"), str("zz")}, "error: the index doesn't exist"},
      {t, "getmetamethod", {str("_call")}, "error: <no method>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.self, c.name, c.args), c.expect) << c.name << " " << render(c.self);
  EXPECT_EQ(render(t), "{\"a\": 1, \"b\": 2, \"c\": 3}") << "none of these changed the table";

  // From here on t does change, and each line relies on the contents the previous one left, so the
  // order must be kept.
  EXPECT_EQ(run(t, "swap", {str("a"), str("c")}), "{\"a\": 3, \"b\": 2, \"c\": 1}");
  SQObjectPtr keys;
  ASSERT_TRUE(method(t, "keys", {}, keys));
  // Just the count is checked, because the order of a table's keys is not fixed.
  EXPECT_EQ(keys.val.pArray->Size(), 3);
  EXPECT_EQ(run(t, "rawset", {str("z"), I(26)}), "{\"a\": 3, \"b\": 2, \"c\": 1, \"z\": 26}");
  // rawdelete returns the value it removed. The second delete finds no such key and returns null
  // without an error.
  EXPECT_EQ(run(t, "rawdelete", {str("z")}), "26");
  EXPECT_EQ(run(t, "rawdelete", {str("z")}), "null");
  // The sources are applied from left to right: a becomes 0 and then 5, while b and c stay.
  EXPECT_EQ(run(t, "__update", {table({{"a", I(0)}}), table({{"a", I(5)}})}), "{\"a\": 5, \"b\": 2, \"c\": 1}");
  // Unlike __update, this drops the slots the source does not have.
  EXPECT_EQ(run(t, "replace_with", {table({{"q", I(1)}})}), "{\"q\": 1}");
  SQObjectPtr pairs;
  // One slot is left by now, so the result has a single possible order and can be compared as
  // text.
  ASSERT_TRUE(method(t, "topairs", {}, pairs));
  EXPECT_EQ(render(pairs), "[[\"q\", 1]]");
  EXPECT_EQ(run(t, "clear", {}), "{}");
}

TEST_F(ContainerMethodsTest, ImmutableTablesRefuseChangesButMerge)
{
  SQObjectPtr frozen = table({{"a", I(1)}});
  // Flags this reference only; method passes it on as self, flag included.
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  for (const char *name : {"rawset", "rawdelete", "__update", "replace_with", "swap", "clear"})
  {
    // Two keys suit rawset and swap. The other methods get arguments of the number and type they
    // take, so that the refusal comes from the frozen table and not from the parameter check.
    Args args = {str("a"), str("a")};
    if (std::string(name) == "__update" || std::string(name) == "replace_with")
      args = {table({})};
    if (std::string(name) == "rawdelete")
      args = {str("a")};
    if (std::string(name) == "clear")
      args = {};
    EXPECT_EQ(run(frozen, name, args), "error: Cannot modify immutable object") << name;
  }
  SQObjectPtr merged;
  // __merge writes into a new table, so a frozen self is allowed. The result does not inherit the
  // flag, and the source keeps its own slots.
  ASSERT_TRUE(method(frozen, "__merge", {table({{"b", I(2)}})}, merged));
  EXPECT_FALSE(sq_is_immutable(merged));
  EXPECT_EQ(render(merged), "{\"a\": 1, \"b\": 2}");
  EXPECT_EQ(run(frozen, "is_frozen"), "true");
}

TEST_F(ContainerMethodsTest, ClassesInstancesAndWeakReferences)
{
  SQObjectPtr cls(SQClass::Create(v->sharedState, nullptr, v));
  ASSERT_TRUE(cls.val.pClass->NewSlot(v->sharedState, str("x"), I(1), false));
  // A known metamethod that the class does not define gives null, while a name that is no
  // metamethod is an error.
  EXPECT_EQ(run(cls, "getmetamethod", {str("_call")}), "null");
  EXPECT_EQ(run(cls, "getmetamethod", {str("_nope")}), "error: Unknown metamethod");
  EXPECT_EQ(run(cls, "getbase"), "null");
  EXPECT_EQ(run(cls, "rawget", {str("x")}), "1");
  EXPECT_EQ(run(cls, "clone"), "error: cloning a class");
  EXPECT_EQ(run(cls, "getfuncinfos"), "null");
  SQObjectPtr inst;
  ASSERT_TRUE(method(cls, "instance", {}, inst));
  ASSERT_EQ(inst.tag, OT_INSTANCE);
  SQObjectPtr got;
  // The null is the this value that call hands on; acall below takes the same value wrapped in an
  // array.
  ASSERT_TRUE(method(cls, "call", {SQObjectPtr()}, got)) << lastError();
  EXPECT_EQ(got.tag, OT_INSTANCE) << "calling a class makes an instance";
  ASSERT_TRUE(method(cls, "acall", {array({SQObjectPtr()})}, got)) << lastError();
  EXPECT_EQ(got.tag, OT_INSTANCE);
  ASSERT_TRUE(method(inst, "getclass", {}, got));
  EXPECT_EQ(got.val.pClass, cls.val.pClass);
  EXPECT_EQ(run(inst, "rawin", {str("x")}), "true");

  SQObjectPtr wr;
  ASSERT_TRUE(call(v->sharedState->typeClasses[SQ_TC_WEAKREF], {SQObjectPtr(), I(7)}, wr));
  EXPECT_EQ(render(wr), "7") << "a value that is not counted is returned as it is";
  // a has to stay alive in this scope, since the weak reference does not keep the array from being
  // freed.
  SQObjectPtr a = array({I(1)});
  ASSERT_TRUE(call(v->sharedState->typeClasses[SQ_TC_WEAKREF], {SQObjectPtr(), a}, wr));
  ASSERT_EQ(wr.tag, OT_WEAKREF);
  // ref gives back the array the weak reference points to.
  EXPECT_EQ(run(wr, "ref"), "[1]");
}

TEST_F(ContainerMethodsTest, ArrayMembers)
{
  // Makes a new array for each row, because methods such as swap, sort and append change the array
  // they are called on.
  auto arr = [&](std::initializer_list<SQInteger> items) {
    Args a;
    for (SQInteger i : items)
      a.push_back(I(i));
    return array(a);
  };
  struct Case
  {
    SQObjectPtr self;
    const char *name;
    Args args;
    // The text run gives for the return value, which need not be the array: remove on [1, 2] with
    // 0.9 cuts the index to 0 and returns the removed 1.
    std::string expect;
  };
  // Index rules differ by method. swap counts -1 from the end, remove refuses it. insert accepts
  // the length itself, so 2 works on two elements and 3 does not. In slice, -2 on four elements
  // starts at 2, and 1 to -1 covers indexes 1 and 2; bounds outside the array are clamped, and a
  // start after the end gives an empty array. A map callback declared with 3 values gets the index
  // as well, so [5, 6] becomes [50, 61]. totable takes either pairs or plain keys, not a mix.
  const std::vector<Case> cases = {
      {arr({1, 2, 3}), "len", {}, "3"},
      {arr({1, 2, 3}), "swap", {I(-1), I(0)}, "[3, 2, 1]"},
      {arr({1, 2, 3}), "swap", {I(3), I(0)}, "error: index is out of range"},
      {arr({1, 2}), "insert", {I(2), I(9)}, "[1, 2, 9]"},
      {arr({1, 2}), "insert", {I(3), I(9)}, "error: index out of range"},
      {arr({1, 2}), "remove", {I(-1)}, "error: idx out of range"},
      {arr({1, 2}), "remove", {F(0.9f)}, "1"},
      {arr({1, 2}), "resize", {I(-1)}, "error: resizing to negative length"},
      {arr({1}), "resize", {I(3), I(0)}, "[1, 0, 0]"},
      {arr({1, 2, 3, 4}), "slice", {I(-2)}, "[3, 4]"},
      {arr({1, 2, 3, 4}), "slice", {I(1), I(-1)}, "[2, 3]"},
      {arr({1, 2, 3, 4}), "slice", {I(3), I(1)}, "[]"},
      {arr({1, 2, 3, 4}), "slice", {I(-10), I(10)}, "[1, 2, 3, 4]"},
      {arr({3, 1, 2}), "sort", {}, "[1, 2, 3]"},
      {arr({5, 3, 9, 1, 7, 2}), "sort", {native(compare_ints, 3)}, "[1, 2, 3, 5, 7, 9]"},
      {arr({3, 1, 2}), "sort", {native(compare_text, 3)},
       "error: numeric value expected as return value of the compare function"},
      {arr({3, 1, 2}), "sort", {native(compare_minus_one, 3)}, "error: inconsistent compare function"},
      {arr({}), "reduce", {native(add_values, 3)}, "null"},
      {arr({}), "reduce", {native(add_values, 3), I(10)}, "10"},
      {arr({1, 2, 3}), "reduce", {native(add_values, 3)}, "6"},
      {arr({1, 2, 3}), "map", {native(double_value, 2)}, "[2, 4, 6]"},
      {arr({1, 2, 3}), "map", {native(skip_two, 2)}, "[1, 3]"},
      {arr({5, 6}), "map", {native(value_and_index, 3)}, "[50, 61]"},
      {arr({1, 2, 3, 4}), "filter", {native(is_even, 2)}, "[2, 4]"},
      {arr({1, 2, 3}), "apply", {native(double_value, 2)}, "[2, 4, 6]"},
      {arr({1, 2}), "indexof", {I(5)}, "null"},
      {arr({1, 2}), "indexof", {I(2)}, "1"},
      {arr({1, 2}), "contains", {I(2)}, "true"},
      {arr({1, 2}), "findindex", {native(is_even, 2)}, "1"},
      {arr({}), "top", {}, "error: top() on a empty array"},
      {arr({}), "pop", {}, "error: empty array"},
      {arr({1}), "extend", {arr({2}), I(3)}, "error: only arrays can be used to extend array"},
      {arr({1}), "extend", {arr({2}), arr({3})}, "[1, 2, 3]"},
      {arr({1, 2}), "append", {I(3), I(4)}, "[1, 2, 3, 4]"},
      {arr({1, 2, 3}), "reverse", {}, "[3, 2, 1]"},
      {arr({1, 2}), "hasindex", {I(1)}, "true"},
      {arr({1, 2}), "hasindex", {I(2)}, "false"},
      {arr({1}), "replace", {arr({7, 8})}, "[7, 8]"},
      {array({str("a"), str("b")}), "totable", {}, "{\"a\": \"a\", \"b\": \"b\"}"},
      {array({array({str("a"), I(1)}), array({str("b"), I(2)})}), "totable", {}, "{\"a\": 1, \"b\": 2}"},
      {array({array({str("a"), I(1)}), str("b")}), "totable", {},
       "error: totable() expected array of pairs [[key, value], ...] or array of simple types [\"key1\", \"key2\", "
       "...]"},
      {array({array({str("a")})}), "totable", {},
       "error: totable() expected array of pairs [[key, value], ...], size of the each pair array must be exactly 2 "
       "elements"},
      {arr({}), "totable", {}, "{}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.self, c.name, c.args), c.expect) << c.name << " " << render(c.self);

  SQObjectPtr victim = arr({3, 1, 2});
  // The callback has no other way to reach the array, so it is published under the name
  // compare_and_grow looks up. Both names refer to one array, which is how the append happens in
  // the middle of the sort.
  v->rootTable.val.pTable->NewSlot(str("victim"), victim);
  EXPECT_EQ(run(victim, "sort", {native(compare_and_grow, 3)}), "error: array resized during sort operation");

  SQObjectPtr frozen = arr({1});
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  EXPECT_EQ(run(frozen, "append", {I(2)}), "error: Cannot modify immutable object");
  // Reading is still allowed through a frozen reference.
  EXPECT_EQ(run(frozen, "len"), "1");
}

TEST_F(ContainerMethodsTest, ArrayConstructorAndHostReaders)
{
  SQObjectPtr ctor = global("array");
  SQObjectPtr res;
  struct Case
  {
    Args args;
    std::string expect;
  };
  // The second argument fills the new elements; without it they are null.
  const Case cases[] = {
      {{I(3)}, "[null, null, null]"},
      {{I(3), I(0)}, "[0, 0, 0]"},
  };
  for (const Case &c : cases)
  {
    Args args = c.args;
    args.insert(args.begin(), SQObjectPtr());
    ASSERT_TRUE(call(ctor, args, res)) << lastError();
    EXPECT_EQ(render(res), c.expect);
  }
  EXPECT_FALSE(call(ctor, {SQObjectPtr(), I(-1)}, res));
  EXPECT_EQ(lastError(), "array size must be non-negative");
  ASSERT_TRUE(call(v->sharedState->typeClasses[SQ_TC_ARRAY], {SQObjectPtr(), I(1), str("x")}, res));
  EXPECT_EQ(render(res), "[\"x\"]");
  // A float size is cut towards zero, so 2.9 makes two elements.
  ASSERT_TRUE(call(v->sharedState->typeClasses[SQ_TC_ARRAY], {SQObjectPtr(), F(2.9f)}, res)) << lastError();
  EXPECT_EQ(render(res), "[null, null]") << "the type class takes a float size";
  EXPECT_FALSE(call(ctor, {SQObjectPtr(), F(2.9f)}, res)) << "the global's declaration asks for an int";

  SQObjectPtr a = array({F(2.7f), str("s"), I(3), B(true)});
  // The element 2.7 is cut to 2. A string, or an index beyond the end, gives the default passed as
  // the last argument.
  EXPECT_EQ(sq_ext_getarrayint(&a, 0, -5), 2);
  EXPECT_EQ(sq_ext_getarrayint(&a, 1, -5), -5);
  EXPECT_EQ(sq_ext_getarrayint(&a, 9, -5), -5);
  EXPECT_EQ(sq_ext_getarrayfloat(&a, 2, 0.5f), 3.0f);
  // Filled with 9 so that a value the call failed to write would show up in the checks below.
  SQFloat out[4] = {9, 9, 9, 9};
  // Reads three elements from index 1: the string gives 0.0 without failing the call, 3 gives 3.0
  // and true gives 1.0.
  EXPECT_EQ(sq_ext_getarrayfloats(&a, 1, 3, out), SQ_OK);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 3.0f);
  EXPECT_EQ(out[2], 1.0f);
  // Elements 2 to 4 are asked for but the last index is 3, so the whole range is refused.
  EXPECT_EQ(sq_ext_getarrayfloats(&a, 2, 3, out), SQ_ERROR);
  EXPECT_EQ(sq_ext_getarrayfloats(&a, -1, 1, out), SQ_ERROR);
  // Start plus count would overflow a 64-bit integer here, so the range check has to refuse this
  // count without relying on that sum.
  EXPECT_EQ(sq_ext_getarrayfloats(&a, 1, SQInteger(0x7FFFFFFFFFFFFFFF), out), SQ_ERROR);
}
