// Public API: arrays, tables, user data, classes and instances, native
// fields, member handles, keyed access, delegates, weak references and
// iteration.
#include "apiTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>

#include <cstring>

namespace
{
using ApiObjectsTest = ApiTest;

// The tests here build objects on the stack of the fixture's v, act on them through the C API and
// check three things: the return code, the last error and what is left on the stack. The last one
// matters because refused calls differ: some pop their arguments and others leave them in place.
// Trailing numbers in comments such as "// 1" give an object's stack index, which later calls in
// that test rely on. The ints helper flattens an array for comparison and turns a non-integer
// element into -999.
std::vector<SQInteger> ints(const SQObject &arr)
{
  std::vector<SQInteger> out;
  for (const SQObjectPtr &o : arr.val.pArray->values)
    out.push_back(o.tag == OT_INTEGER ? o.val.nInteger : -999);
  return out;
}

TEST_F(ApiObjectsTest, ArrayInsertAppendRemoveReverse)
{
  sq_newarray(v, 0);
  for (SQInteger i = 0; i < 3; i++)
  {
    // The append pops the value, so the array is back at the top, and at index 1, on each round.
    sq_pushinteger(v, i);
    ASSERT_EQ(sq_arrayappend(v, 1), 0);
  }
  sq_pushinteger(v, 9);
  ASSERT_EQ(sq_arrayinsert(v, 1, 3), 0) << "at the count appends";
  EXPECT_EQ(ints(at(-1)), (std::vector<SQInteger>{0, 1, 2, 9}));
  sq_pushinteger(v, 8);
  // The array has four elements, so 4 would still append and 5 is one too far.
  EXPECT_EQ(sq_arrayinsert(v, 1, 5), -1);
  EXPECT_EQ(lastError(), "index out of range");
  EXPECT_EQ(sq_gettop(v), 1) << "the value is popped all the same";
  sq_pushinteger(v, 7);
  // From here the array goes from 0 1 2 9 to 7 0 1 2 9. Removing index 5 fails on five elements,
  // removing index 2 gives 7 0 2 9, and reversing gives 9 2 0 7.
  ASSERT_EQ(sq_arrayinsert(v, 1, 0), 0);
  EXPECT_EQ(sq_arrayremove(v, 1, 5), -1);
  EXPECT_EQ(lastError(), "index out of range");
  ASSERT_EQ(sq_arrayremove(v, 1, 2), 0);
  ASSERT_EQ(sq_arrayreverse(v, 1), 0);
  EXPECT_EQ(ints(at(-1)), (std::vector<SQInteger>{9, 2, 0, 7}));
  // The true flag pushes the removed last element, so 7 is then above the array.
  ASSERT_EQ(sq_arraypop(v, 1, true), 0);
  EXPECT_EQ(at(-1).val.nInteger, 7);
  sq_poptop(v);
  EXPECT_EQ(sq_arrayresize(v, 1, -1), -1);
  EXPECT_EQ(lastError(), "negative size");
  ASSERT_EQ(sq_arrayresize(v, 1, 5), 0);
  EXPECT_EQ(at(-1).val.pArray->Size(), 5);
  ASSERT_EQ(sq_clear(v, 1, false), 0);
  EXPECT_EQ(at(-1).val.pArray->Size(), 0);
  EXPECT_EQ(sq_arraypop(v, 1, false), -1);
  EXPECT_EQ(lastError(), "empty array");

  sq_settop(v, 0);
  sq_newarray(v, 0);
  // With only the array on the stack there is no value to append; the array itself does not count
  // as one.
  EXPECT_EQ(sq_arrayappend(v, 1), -1) << "append needs a value above the array";
  EXPECT_EQ(lastError(), "not enough params in the stack");
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_arrayappend(v, 2), -1);
  EXPECT_EQ(lastError(), "wrong argument type, expected 'array' got ''1' (type='integer')'");
  EXPECT_EQ(sq_clear(v, 2, false), -1);
  EXPECT_EQ(lastError(), "clear only works on table and array");
}

TEST_F(ApiObjectsTest, PoppingShrinksStorageAtAQuarter)
{
  sq_newarray(v, 100);
  SQArray *a = at(-1).val.pArray;
  SQUnsignedInteger32 full = a->values.capacity();
  ASSERT_GE(full, 100u);
  // For a capacity of 100 the quarter is 25, so 26 elements must leave the storage alone and the
  // next pop must cut it to 25.
  while (a->Size() > 26)
    ASSERT_EQ(sq_arraypop(v, -1, false), 0);
  EXPECT_EQ(a->values.capacity(), full);
  ASSERT_EQ(sq_arraypop(v, -1, false), 0);
  EXPECT_EQ(a->Size(), 25);
  EXPECT_EQ(a->values.capacity(), 25u);
  // Small arrays keep their storage.
  ASSERT_EQ(sq_arrayresize(v, -1, 4), 0);
  // Four elements are under a quarter of 25, yet the capacity does not move.
  EXPECT_EQ(a->values.capacity(), 25u);
}

TEST_F(ApiObjectsTest, UserDataTagsAndReleaseHooks)
{
  SQUserPointer payload = sq_newuserdata(v, 10);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 8, 0u);
  // The reported size is 8 bytes more than the 10 asked for.
  EXPECT_EQ(sq_getsize(v, -1), 18);
  // A type tag is compared by address only, so the variable's value never matters. Static storage
  // keeps the address unique for the whole run.
  static int tag;
  ASSERT_EQ(sq_settypetag(v, -1, &tag), 0);
  SQUserPointer p = nullptr, t = nullptr;
  ASSERT_EQ(sq_getuserdata(v, -1, &p, &t), 0);
  EXPECT_EQ(p, payload);
  EXPECT_EQ(t, &tag);
  ASSERT_EQ(sq_gettypetag(v, -1, &t), 0);
  auto hook = [](SQVM *, SQUserPointer, SQInteger) {};
  sq_setreleasehook(v, -1, hook);
  EXPECT_EQ(sq_getreleasehook(v, -1), static_cast<SQReleaseHook>(hook));
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_settypetag(v, -1, &tag), -1);
  EXPECT_EQ(lastError(), "invalid object type");
  EXPECT_EQ(sq_gettypetag(v, -1, &t), -1);
  // On a value that cannot carry a hook the getter returns null instead of an error code.
  EXPECT_EQ(sq_getreleasehook(v, -1), nullptr);
}

TEST_F(ApiObjectsTest, ClassesInstancesAndTypeTags)
{
  static int base_tag, other_tag;
  ASSERT_EQ(sq_newclass(v, false), 0);
  sq_settypetag(v, -1, &base_tag);
  // The copy is what sq_newclass consumes as the base, so the base class itself stays at index 1
  // for the later checks.
  sq_push(v, -1);
  ASSERT_EQ(sq_newclass(v, true), 0) << "derived";
  EXPECT_EQ(sq_gettop(v), 2) << "the base is popped";
  ASSERT_EQ(sq_getbase(v, -1), 0);
  EXPECT_EQ(at(-1).val.pClass, at(1).val.pClass);
  sq_poptop(v);
  ASSERT_EQ(sq_createinstance(v, -1), 0);
  // Creating the first instance locks the class, which is why sq_setclassudsize is refused further
  // down.
  EXPECT_TRUE(at(-2).val.pClass->IsLocked());
  ASSERT_EQ(sq_getclass(v, -1), 0);
  EXPECT_EQ(at(-1).val.pClass, at(2).val.pClass);
  sq_poptop(v);

  int native_object = 0;
  ASSERT_EQ(sq_setinstanceup(v, -1, &native_object), 0);
  SQUserPointer p = nullptr;
  // The tag is searched for up the inheritance chain. The derived class has none of its own, and
  // its base carries base_tag.
  ASSERT_EQ(sq_getinstanceup(v, -1, &p, &base_tag), 0) << "a base carries the tag";
  EXPECT_EQ(p, &native_object);
  EXPECT_EQ(sq_getinstanceup(v, -1, &p, &other_tag), -1);
  EXPECT_EQ(lastError(), "invalid type tag");
  SQUserPointer t = nullptr;
  ASSERT_EQ(sq_gettypetag(v, -1, &t), 0);
  EXPECT_EQ(t, nullptr) << "the instance answers its own class's tag";

  // -2 class, -1 value.
  sq_push(v, 1);
  // Index 3 is the instance, counted from the bottom, so the class pushed just before does not
  // shift it.
  sq_push(v, 3);
  EXPECT_EQ(sq_instanceof(v), 1);
  sq_pop(v, 2);
  sq_push(v, 1);
  sq_pushinteger(v, 4);
  // A value that is not an instance is a plain "no", but something that is not a class in the
  // class position is an error, as the next case shows.
  EXPECT_EQ(sq_instanceof(v), 0);
  sq_pop(v, 2);
  sq_pushinteger(v, 4);
  sq_pushinteger(v, 4);
  EXPECT_EQ(sq_instanceof(v), -1);
  EXPECT_EQ(lastError(), "invalid param type");
  sq_pop(v, 2);

  // The stack holds the base, the derived class and the instance at 1, 2 and 3, so each refusal
  // comes from a different kind of object.
  EXPECT_EQ(sq_setclassudsize(v, 2, 8), -1);
  EXPECT_EQ(lastError(), "the class is locked");
  EXPECT_EQ(sq_setclassudsize(v, 3, 8), -1);
  EXPECT_EQ(lastError(), "the object is not a class");
  EXPECT_EQ(sq_setinstanceup(v, 2, nullptr), -1);
  EXPECT_EQ(lastError(), "the object is not a class instance");
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_newclass(v, true), -1);
  EXPECT_EQ(lastError(), "invalid base type");
}

TEST_F(ApiObjectsTest, NativeFieldRegistrationChecksInOrder)
{
  sq_newclass(v, false);
  ASSERT_EQ(sq_setclassudsize(v, -1, 8), 0);
  struct Case
  {
    SQInteger offset, type;
    const char *error; // null: succeeds
  };
  // The class has 8 inline bytes. A 4-byte float at offset 4 ends at 8 and fits, while at 5 it
  // would end at 9. The rows that break two rules at once show the order of the checks: the type
  // comes first, then the offset range, then the registration itself.
  const Case cases[] = {
      {4, SQ_NF_FLOAT32, nullptr},
      {5, SQ_NF_FLOAT32, "failed to register native field"},
      {5, 5, "invalid native field type"},
      {-1, SQ_NF_BOOL, "native field offset out of range"},
      {0x10000, 5, "invalid native field type"},
      {0x10000, SQ_NF_BOOL, "native field offset out of range"},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.offset);
    // Each row gets its own name, so no row can fail because of a name an earlier one used.
    std::string name = "f" + std::to_string(n++);
    SQRESULT rc = sq_registernativefield(v, -1, name.c_str(), c.offset, c.type);
    if (!c.error)
      EXPECT_EQ(rc, 0);
    else
    {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(lastError(), c.error);
    }
  }
  sq_newclass(v, false);
  EXPECT_EQ(sq_registernativefield(v, -1, "x", 0, SQ_NF_BOOL), -1);
  EXPECT_EQ(lastError(), "native field requires inline userdata (call sq_setclassudsize first)");
  // Index -2 is the first class, the one with inline data. Instantiating it locks it for the next
  // check and leaves an instance on top for the last one.
  sq_createinstance(v, -2);
  EXPECT_EQ(sq_registernativefield(v, 1, "x", 0, SQ_NF_BOOL), -1);
  EXPECT_EQ(lastError(), "native field cannot be registered on a locked class");
  EXPECT_EQ(sq_registernativefield(v, -1, "x", 0, SQ_NF_BOOL), -1);
  EXPECT_EQ(lastError(), "the object is not a class");
}

// Looks up a member of the class at cls_idx. A successful lookup pops the key, so the stack height
// is unchanged. cls_idx must be absolute, since the key is pushed before it is resolved. EXPECT is
// used because ASSERT cannot appear in a function that returns a value.
SQMemberHandle handle_of(SQVM *v, SQInteger cls_idx, const char *name)
{
  SQMemberHandle h;
  sq_pushstring(v, name, -1);
  EXPECT_EQ(sq_getmemberhandle(v, cls_idx, &h), 0) << name;
  return h;
}

TEST_F(ApiObjectsTest, NativeFieldsThroughHandles)
{
  sq_newclass(v, false); // 1
  // The 16 bytes hold the flag at 0, the 4-byte count at 4 to 7 and the 8-byte big at 8 to 15.
  sq_setclassudsize(v, 1, 16);
  ASSERT_EQ(sq_registernativefield(v, 1, "flag", 0, SQ_NF_BOOL), 0);
  ASSERT_EQ(sq_registernativefield(v, 1, "count", 4, SQ_NF_INT32), 0);
  ASSERT_EQ(sq_registernativefield(v, 1, "big", 8, SQ_NF_INT64), 0);
  SQMemberHandle flag = handle_of(v, 1, "flag"), count = handle_of(v, 1, "count"), big = handle_of(v, 1, "big");
  EXPECT_TRUE(flag.isNative);
  ASSERT_EQ(sq_createinstance(v, 1), 0); // 2
  SQInstance *inst = at(2).val.pInstance;
  // Native code may point the user pointer elsewhere; the fields stay inline.
  int elsewhere = 0;
  sq_setinstanceup(v, 2, &elsewhere);
  // Fetched after the user pointer was moved, to show that the inline block is still found. The
  // later check that elsewhere is 0 shows no write went through the moved pointer.
  unsigned char *data = inst->NativeData();
  ASSERT_NE(data, nullptr);

  // A byte other than 0 or 1 tells apart a read that copies the byte from one that normalises it.
  // Writing does normalise: 7 is stored as 1.
  data[0] = 2;
  ASSERT_EQ(sq_getbyhandle(v, 2, &flag), 0);
  EXPECT_EQ(at(-1).tag, OT_BOOL);
  EXPECT_EQ(at(-1).val.raw, 2u) << "the payload is the stored byte";
  sq_poptop(v);
  sq_pushinteger(v, 7);
  ASSERT_EQ(sq_setbyhandle(v, 2, &flag), 0);
  EXPECT_EQ(data[0], 1);

  // A float is truncated toward zero for an integer field, so 3.9 is stored as 3.
  sq_pushfloat(v, 3.9f);
  ASSERT_EQ(sq_setbyhandle(v, 2, &count), 0);
  int32_t c32;
  // memcpy reads the four bytes without alignment or aliasing trouble.
  memcpy(&c32, data + 4, 4);
  EXPECT_EQ(c32, 3);
  // Far below the 64-bit range, where a plain cast would be undefined behaviour in C++.
  sq_pushfloat(v, -1e30f);
  ASSERT_EQ(sq_setbyhandle(v, 2, &big), 0);
  ASSERT_EQ(sq_getbyhandle(v, 2, &big), 0);
  EXPECT_EQ(at(-1).val.nInteger, std::numeric_limits<SQInteger>::min()) << "saturates";
  sq_poptop(v);
  sq_pushstring(v, "x", 1);
  EXPECT_EQ(sq_setbyhandle(v, 2, &count), -1);
  EXPECT_EQ(lastError(), "type mismatch in native field assignment");
  EXPECT_EQ(sq_gettop(v), 3) << "the refused value stays";
  sq_poptop(v);
  EXPECT_EQ(elsewhere, 0);
  sq_pushinteger(v, 1);
  // The class itself is refused as the target: native fields live in the bytes of an instance.
  EXPECT_EQ(sq_setbyhandle(v, 1, &count), -1);
  EXPECT_EQ(lastError(), "expected instance for native field");
  EXPECT_EQ(sq_getbyhandle(v, 1, &count), -1);
}

TEST_F(ApiObjectsTest, MemberHandlesOfFieldsAndMethods)
{
  sq_newclass(v, false); // 1
  sq_pushstring(v, "field", -1);
  sq_pushinteger(v, 5);
  ASSERT_EQ(sq_newslot(v, 1, false), 0);
  sq_pushstring(v, "obj", -1);
  sq_newtable(v);
  ASSERT_EQ(sq_newslot(v, 1, false), 0);
  sq_pushstring(v, "method", -1);
  // The function pointer may be null because this closure is stored and read but never called. A
  // closure value makes the member a method, so its handle reports isStatic, unlike the integer
  // field.
  sq_newclosure(v, nullptr, 0);
  ASSERT_EQ(sq_newslot(v, 1, false), 0);
  SQMemberHandle field = handle_of(v, 1, "field"), obj = handle_of(v, 1, "obj"), method = handle_of(v, 1, "method");
  EXPECT_FALSE(field.isStatic);
  EXPECT_TRUE(method.isStatic);
  sq_pushstring(v, "absent", -1);
  SQMemberHandle h;
  EXPECT_EQ(sq_getmemberhandle(v, 1, &h), -1);
  EXPECT_EQ(lastError(), "wrong index");
  // Two entries are the class and the key: a failed lookup keeps the key, where a successful one
  // pops it.
  EXPECT_EQ(sq_gettop(v), 2) << "the key is kept";
  sq_poptop(v);

  ASSERT_EQ(sq_getbyhandle(v, 1, &field), 0);
  EXPECT_EQ(at(-1).val.nInteger, 5) << "the class gives the default";
  sq_poptop(v);
  ASSERT_EQ(sq_createinstance(v, 1), 0); // 2
  sq_pushinteger(v, 6);
  ASSERT_EQ(sq_setbyhandle(v, 2, &field), 0);
  ASSERT_EQ(sq_getbyhandle(v, 2, &field), 0);
  EXPECT_EQ(at(-1).val.nInteger, 6);
  sq_poptop(v);
  ASSERT_EQ(sq_getbyhandle(v, 2, &method), 0);
  EXPECT_EQ(at(-1).tag, OT_NATIVECLOSURE);
  sq_poptop(v);

  // Through a frozen instance the value read is frozen too.
  SQObjectPtr frozen(at(2));
  // Only this local reference is marked, and it is the one pushed for the read.
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  sq_pushobject(v, frozen);
  ASSERT_EQ(sq_getbyhandle(v, -1, &obj), 0);
  EXPECT_TRUE(sq_is_immutable(at(-1)));
  EXPECT_EQ(at(-1).tag, OT_TABLE);
  // Removes the value read and the frozen reference, which puts the instance back on top.
  sq_pop(v, 2);

  SQObjectPtr *slot = nullptr;
  // Gives the address of the member's slot instead of pushing a copy of the value.
  ASSERT_EQ(sq_getmemberslotbyhandle(v, &at(2), &field, &slot), 0);
  EXPECT_EQ(slot->val.nInteger, 6);
  SQObjectPtr n(SQInteger(1));
  EXPECT_EQ(sq_getmemberslotbyhandle(v, &n, &field, &slot), -1);
  EXPECT_EQ(lastError(), "wrong type(expected class or instance)");
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_getbyhandle(v, -1, &field), -1);
  EXPECT_EQ(lastError(), "wrong type(expected class or instance)");
}

TEST_F(ApiObjectsTest, KeyedAccessThroughDelegates)
{
  sq_newtable(v); // 1: the delegate
  sq_pushstring(v, "inherited", -1);
  sq_pushinteger(v, 1);
  ASSERT_EQ(sq_newslot(v, 1, false), 0);
  sq_newtable(v); // 2
  sq_push(v, 1);
  // The accepted delegate is popped, and the table stays at index 2.
  ASSERT_EQ(sq_setdelegate(v, 2), 0);
  ASSERT_EQ(sq_getdelegate(v, 2), 0);
  EXPECT_EQ(at(-1).val.pTable, at(1).val.pTable);
  sq_poptop(v);

  sq_pushstring(v, "inherited", -1);
  ASSERT_EQ(sq_get(v, 2), 0);
  EXPECT_EQ(at(-1).val.nInteger, 1) << "the value replaces the key";
  sq_poptop(v);
  sq_pushstring(v, "inherited", -1);
  // Sets a known error first, so the check below proves that the failed raw read does not write
  // one.
  sq_throwerror(v, "untouched");
  EXPECT_EQ(sq_rawget(v, 2), -1);
  EXPECT_EQ(sq_gettop(v), 2) << "the key is popped";
  EXPECT_EQ(lastError(), "untouched");

  sq_pushstring(v, "own", -1);
  sq_pushinteger(v, 3);
  // The refused call keeps key and value, four entries in all, and the sq_newslot call that
  // follows consumes that same pair.
  EXPECT_EQ(sq_set(v, 2), -1) << "set needs an existing slot";
  EXPECT_EQ(sq_gettop(v), 4);
  ASSERT_EQ(sq_newslot(v, 2, false), 0);
  sq_pushstring(v, "own", -1);
  sq_pushinteger(v, 4);
  ASSERT_EQ(sq_set(v, 2), 0);
  EXPECT_EQ(sq_gettop(v), 2);

  sq_pushstring(v, "own", -1);
  ASSERT_EQ(sq_deleteslot(v, 2, true), 0);
  EXPECT_EQ(at(-1).val.nInteger, 4) << "the removed value replaces the key";
  sq_poptop(v);
  sq_pushstring(v, "own", -1);
  // The slot is already gone. This form reports that as a failure but still pops the key, while
  // the raw form below succeeds and pushes null.
  EXPECT_EQ(sq_deleteslot(v, 2, false), -1);
  EXPECT_EQ(sq_gettop(v), 2);
  sq_pushstring(v, "own", -1);
  ASSERT_EQ(sq_rawdeleteslot(v, 2, true), 0) << "an absent key is no error";
  EXPECT_EQ(at(-1).tag, OT_NULL);
  sq_poptop(v);

  // Three integers stand for the object, the key and the value, so -3 names an object that accepts
  // neither call. Both refusals leave them all in place.
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_newslot(v, -3, false), -1);
  EXPECT_EQ(lastError(), "cannot add slot to 'integer'");
  EXPECT_EQ(sq_newmember(v, -3, false), -1);
  EXPECT_EQ(lastError(), "new member only works with classes");
  EXPECT_EQ(sq_gettop(v), 5);
}

TEST_F(ApiObjectsTest, DelegateCycleAndTypes)
{
  sq_newtable(v); // 1
  sq_newtable(v); // 2
  sq_push(v, 2);
  ASSERT_EQ(sq_setdelegate(v, 1), 0);
  // Table 1 already delegates to table 2, so the opposite link would make a lookup run in circles.
  sq_push(v, 1);
  EXPECT_EQ(sq_setdelegate(v, 2), -1);
  EXPECT_EQ(lastError(), "delegate cycle");
  EXPECT_EQ(sq_gettop(v), 3) << "nothing popped";
  sq_poptop(v);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_setdelegate(v, 1), -1);
  EXPECT_EQ(lastError(), "unexpected type table");
  sq_poptop(v);
  // Null is accepted as a delegate and removes the current one.
  sq_pushnull(v);
  ASSERT_EQ(sq_setdelegate(v, 1), 0);
  EXPECT_EQ(at(1).val.pTable->delegate, nullptr);
  sq_newuserdata(v, 4);
  sq_push(v, 1);
  // The stack ends with the user data and a copy of table 1, so -2 is the user data, which can
  // carry a delegate too.
  ASSERT_EQ(sq_setdelegate(v, -2), 0);
  sq_newarray(v, 0);
  EXPECT_EQ(sq_getdelegate(v, -1), -1);
  EXPECT_EQ(lastError(), "wrong type");
}

TEST_F(ApiObjectsTest, RawSetFailuresAndTheirStackEffects)
{
  // One row per kind of target. A topAfter of 1 means key and value were popped, and 3 means they
  // were left for the caller. The refusals do not agree on this, so callers cannot assume either.
  struct Case
  {
    const char *what;
    std::function<void(ApiTest &)> self;
    SQRESULT rc;
    const char *error;
    SQInteger topAfter; // self at 1, key and value above it
  };
  // Popping the instance does not undo the lock its creation put on the class.
  auto locked_class = [](ApiTest &t) {
    sq_newclass(t.v, false);
    sq_createinstance(t.v, -1);
    sq_poptop(t.v);
  };
  const Case cases[] = {
      {"table stores", [](ApiTest &t) { sq_newtable(t.v); }, 0, nullptr, 1},
      {"frozen table",
       [](ApiTest &t) {
         sq_newtable(t.v);
         t.v->Top().setFlags(SQOBJ_FLAG_IMMUTABLE);
       },
       -1, "trying to modify immutable 'table'", 3},
      {"array without the index", [](ApiTest &t) { sq_newarray(t.v, 1); }, -1, "the index 'k' (type='string') does not exist", 3},
      {"locked class", locked_class, -1,
       "trying to modify a class that has already been instantiated, inherited or is locked manually", 1},
      {"open class stores", [](ApiTest &t) { sq_newclass(t.v, false); }, 0, nullptr, 1},
      {"instance without the field",
       [](ApiTest &t) {
         sq_newclass(t.v, false);
         sq_createinstance(t.v, -1);
         // Removing the class from beneath leaves the instance at index 1, where the loop expects
         // its target.
         sq_remove(t.v, -2);
       },
       -1, "the index 'k' (type='string') does not exist", 3},
      {"integer", [](ApiTest &t) { sq_pushinteger(t.v, 1); }, -1, "rawset works only on array/table/class and instance",
       1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    sq_settop(v, 0);
    c.self(*this);
    sq_pushstring(v, "k", 1);
    sq_pushinteger(v, 2);
    // A marker error: rows without an error text must still find it afterwards, so a successful
    // store does not touch the last error.
    sq_throwerror(v, "untouched");
    EXPECT_EQ(sq_rawset(v, 1), c.rc);
    EXPECT_EQ(lastError(), c.error ? c.error : "untouched");
    EXPECT_EQ(sq_gettop(v), c.topAfter);
  }
  // An instance's field is set raw.
  sq_settop(v, 0);
  sq_newclass(v, false);
  sq_pushstring(v, "k", 1);
  // The field has to be declared in the class before the instance is created, or the raw set would
  // fail as in the row above.
  sq_pushnull(v);
  sq_newslot(v, 1, false);
  sq_createinstance(v, 1);
  sq_pushstring(v, "k", 1);
  sq_pushinteger(v, 8);
  ASSERT_EQ(sq_rawset(v, 2), 0);
  sq_pushstring(v, "k", 1);
  ASSERT_EQ(sq_rawget(v, 2), 0);
  EXPECT_EQ(at(-1).val.nInteger, 8);
}

TEST_F(ApiObjectsTest, WeakReferencesAndIteration)
{
  sq_newtable(v); // 1
  sq_pushinteger(v, 1);
  ASSERT_EQ(sq_weakref(v, -1), 0);
  EXPECT_EQ(at(-1).tag, OT_INTEGER) << "values without a count are pushed as they are";
  // Removes the integer and the copy that sq_weakref pushed, so the table is on top again.
  sq_pop(v, 2);
  ASSERT_EQ(sq_weakref(v, 1), 0); // 2
  ASSERT_EQ(sq_getweakrefval(v, 2), 0);
  EXPECT_EQ(at(-1).val.pTable, at(1).val.pTable);
  sq_poptop(v);
  EXPECT_EQ(sq_getweakrefval(v, 1), -1);
  EXPECT_EQ(lastError(), "the object must be a weakref");
  // Drops the only strong reference, so the table dies and the weak reference moves down to index
  // 1.
  sq_remove(v, 1);
  ASSERT_EQ(sq_getweakrefval(v, 1), 0);
  EXPECT_EQ(at(-1).tag, OT_NULL) << "the target died";
  sq_settop(v, 0);

  sq_newarray(v, 0);
  for (SQInteger i = 10; i < 13; i++)
  {
    sq_pushinteger(v, i);
    sq_arrayappend(v, 1);
  }
  sq_pushnull(v); // the iterator
  std::vector<SQInteger> keys, values;
  // The iterator must be on top for each call. A step pushes key and value above it, so both are
  // popped before the next one. At the end nothing is pushed, which leaves the array and the
  // iterator.
  while (sq_next(v, 1) == 0)
  {
    keys.push_back(at(-2).val.nInteger);
    values.push_back(at(-1).val.nInteger);
    sq_pop(v, 2);
  }
  EXPECT_EQ(keys, (std::vector<SQInteger>{0, 1, 2}));
  EXPECT_EQ(values, (std::vector<SQInteger>{10, 11, 12}));
  EXPECT_EQ(sq_gettop(v), 2);
  sq_settop(v, 0);
  sq_pushinteger(v, 5);
  sq_pushnull(v);
  EXPECT_EQ(sq_next(v, 1), -1);
  EXPECT_EQ(lastError(), "cannot iterate integer");
}
} // namespace
