// Member access: indexing of strings and arrays, delegates and the _get and
// _set fallbacks, immutability, new slots, deletion, cloning, native fields,
// member increments, foreach steps, class creation and type tests.
#include "threadTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/generator.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>
#include <nuvel/weakRef.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
SQObjectPtr I(SQInteger v) { return SQObjectPtr(v); }
SQObjectPtr F(SQFloat f) { return SQObjectPtr(f); }

// Slot n of the running native's frame: 0 is this, 1 the first argument. The reference points into
// the stack.
SQObjectPtr &arg(SQVM *vm, SQInteger n) { return vm->stack[SQUnsignedInteger32(vm->stackBase + n)]; }

// A _get that answers the key's length when a string, else fails quietly.
SQInteger get_key_length(SQVM *vm)
{
  SQObjectPtr &k = arg(vm, 1);
  // Returning -1 without raising an error means "no such member" to the caller, which then reports
  // the missing index itself.
  if (k.tag != OT_STRING)
    return -1;
  vm->Push(SQObjectPtr(SQInteger(k.val.pString->len)));
  return 1;
}
SQInteger fail_with_error(SQVM *vm)
{
  // With an error raised first, the same -1 is a real failure, and the caller passes the message
  // on.
  vm->Raise_Error("boom");
  return -1;
}
// A _get that reads the key from the table stored under "inner" of this.
SQObjectPtr *g_inner = nullptr;
SQInteger get_through_inner(SQVM *vm)
{
  // The key is copied because the nested Get may call a metamethod, which works on the same stack.
  SQObjectPtr key = arg(vm, 1), out;
  if (vm->Get(*g_inner, key, out, 0) != SQ_GET_FOUND)
    return -1;
  vm->Push(out);
  return 1;
}
// Records its arguments (this and the rest) into the global array.
SQObjectPtr *g_record = nullptr;
SQInteger record_args(SQVM *vm)
{
  // The walk starts at the frame's base, so this is recorded too: a _set call adds three entries,
  // a _delslot call two.
  for (SQInteger i = vm->stackBase; i < vm->top; i++)
    g_record->val.pArray->Append(vm->stack[SQUnsignedInteger32(i)]);
  return 0;
}
// A _nexti walking the names "a" then "b".
SQInteger nexti_two_names(SQVM *vm)
{
  // The previous key selects the next: null gives "a", "a" gives "b", and then a return of 0,
  // meaning no value, ends the walk.
  SQObjectPtr &it = arg(vm, 1);
  if (it.tag == OT_NULL)
    vm->Push(SQObjectPtr(vm, "a", 1));
  else if (it.tag == OT_STRING && it.val.pString->Chars()[0] == 'a')
    vm->Push(SQObjectPtr(vm, "b", 1));
  else
    return 0;
  return 1;
}
SQInteger nexti_bad_name(SQVM *vm)
{
  // The class that uses this has no member of that name, so the step must fail when it looks the
  // value up.
  vm->Push(SQObjectPtr(vm, "zz", 2));
  return 1;
}
} // namespace

class MemberTest : public ThreadTest
{
public:
  // Puts the type in front of the text so that an integer 3 and a float 3 compare as different
  // strings, "integer:3" and "float:3".
  std::string show(const SQObject &o)
  {
    SQObjectPtr t;
    EXPECT_TRUE(v->ToString(o, t));
    return std::string(GetTypeName(o)) + ":" + t.val.pString->Chars();
  }
  SQObjectPtr table(std::initializer_list<std::pair<const char *, SQObjectPtr>> slots)
  {
    SQObjectPtr t(SQTable::Create(ss, 0));
    // Goes to the table directly, past the VM, so _newslot and immutability play no part in
    // setting up.
    for (const auto &[k, val] : slots)
      t.val.pTable->NewSlot(str(k), val);
    return t;
  }
  SQObjectPtr array(std::initializer_list<SQObjectPtr> items)
  {
    SQObjectPtr a(SQArray::Create(ss, 0));
    for (const SQObjectPtr &i : items)
      a.val.pArray->Append(i);
    return a;
  }
  void delegateTo(const SQObjectPtr &t, const SQObjectPtr &d) { ASSERT_TRUE(t.val.pDelegable->SetDelegate(d.val.pTable)); }
  // A class with fields a = 1, b = 2 and a method m.
  SQObjectPtr twoFieldClass()
  {
    SQObjectPtr c(SQClass::Create(ss, nullptr, v));
    c.val.pClass->NewSlot(ss, str("a"), I(1), false);
    c.val.pClass->NewSlot(ss, str("b"), I(2), false);
    c.val.pClass->NewSlot(ss, str("m"), native(record_args), false);
    return c;
  }
  // Fields a = 5 and b = 6, walked by a _nexti.
  SQObjectPtr with_names_class()
  {
    SQObjectPtr c(SQClass::Create(ss, nullptr, v));
    c.val.pClass->NewSlot(ss, str("a"), I(5), false);
    c.val.pClass->NewSlot(ss, str("b"), I(6), false);
    c.val.pClass->NewSlot(ss, str("_nexti"), native(nexti_two_names), false);
    return c;
  }
  // Instantiating locks the class against new slots, so a test adds its slots and native fields
  // before this call.
  SQObjectPtr instance(const SQObjectPtr &c) { return SQObjectPtr(c.val.pClass->CreateInstance(v)); }
};

TEST_F(MemberTest, IndexingStringsAndArraysAsACaseTable)
{
  SQObjectPtr s = str("abc"), high = str("\xff"), a = array({I(10), I(20), I(30)});
  SQObjectPtr target(SQTable::Create(ss, 0));
  // Index 3 holds a weak reference; target must outlive the reads, since indexing gives the table
  // behind it.
  a.val.pArray->Append(SQObjectPtr(target.val.pTable->GetWeakRef(ss->allocCtx, OT_TABLE, 0)));
  struct Case
  {
    SQObjectPtr self, key;
    std::string result; // shown value, or the error
    bool found;
  };
  // Strings accept negative indexes counted from the end, arrays do not: for "abc" -1 becomes 2,
  // the 'c' with code 99, while -4 falls before the start. Float keys are cut to whole numbers,
  // 1.9 and 1.7 both to 1, and NaN counts as 0. Bytes are signed, so 0xff reads as -1.
  const Case cases[] = {
      {s, I(-1), "integer:99", true},
      {s, I(0), "integer:97", true},
      {s, F(1.9f), "integer:98", true},
      {s, I(3), "the index '3' (type='integer') does not exist", false},
      {s, I(-4), "the index '-4' (type='integer') does not exist", false},
      {high, I(0), "integer:-1", true},
      {a, I(1), "integer:20", true},
      {a, F(1.7f), "integer:20", true},
      {a, F(std::nanf("")), "integer:10", true},
      {a, I(-1), "the index '-1' (type='integer') does not exist", false},
      {a, F(1e30f), "the index '1.0000000150475e+30' (type='float') does not exist", false},
      {a, F(-INFINITY), "the index '-inf' (type='float') does not exist", false},
      {a, I(3), show(target), true},
      {a, str("x"), "the index 'x' (type='string') does not exist", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(show(c.self) + "[" + show(c.key) + "]");
    SQObjectPtr dest;
    // Flags of 0 turn a miss into SQ_GET_ERROR with a message; SQ_GET_NO_RAISE gives
    // SQ_GET_NOT_FOUND instead.
    EXPECT_EQ(v->Get(c.self, c.key, dest, 0), c.found ? SQ_GET_FOUND : SQ_GET_ERROR);
    EXPECT_EQ(c.found ? show(dest) : lastError(), c.result);
  }
}

TEST_F(MemberTest, QuietMissLeavesTheLastError)
{
  SQObjectPtr t = table({{"a", I(1)}}), dest;
  // A known message is planted so that a quiet miss that overwrote it would be noticed.
  v->lastError = str("earlier");
  EXPECT_EQ(v->Get(t, str("b"), dest, SQ_GET_NO_RAISE), SQ_GET_NOT_FOUND);
  EXPECT_EQ(lastError(), "earlier");
  EXPECT_EQ(v->Get(array({}), I(0), dest, SQ_GET_NO_RAISE), SQ_GET_NOT_FOUND);
  EXPECT_EQ(lastError(), "earlier");
}

TEST_F(MemberTest, DelegatesAndGetMetamethod)
{
  SQObjectPtr base = table({{"inherited", I(7)}});
  SQObjectPtr t = table({{"own", I(1)}}), dest;
  delegateTo(t, base);
  ASSERT_EQ(v->Get(t, str("inherited"), dest, 0), SQ_GET_FOUND);
  EXPECT_EQ(show(dest), "integer:7");
  EXPECT_EQ(v->Get(t, str("inherited"), dest, SQ_GET_RAW | SQ_GET_NO_RAISE), SQ_GET_NOT_FOUND);
  EXPECT_EQ(v->Get(t, str("nothing"), dest, 0), SQ_GET_ERROR);
  EXPECT_EQ(lastError(), "the index 'nothing' (type='string') does not exist");

  // _get answers string keys; a quiet failure is a missing member.
  base.val.pTable->NewSlot(str("_get"), native(get_key_length));
  ASSERT_EQ(v->Get(t, str("four"), dest, 0), SQ_GET_FOUND);
  EXPECT_EQ(show(dest), "integer:4");
  EXPECT_EQ(v->Get(t, I(5), dest, 0), SQ_GET_ERROR);
  EXPECT_EQ(lastError(), "the index '5' (type='integer') does not exist");
  EXPECT_EQ(v->top, 0);

  // A throwing _get is wrapped once, also when reached from another _get.
  SQObjectPtr throwing_meta = table({{"_get", native(fail_with_error)}});
  SQObjectPtr inner = table({});
  delegateTo(inner, throwing_meta);
  ASSERT_EQ(v->Get(inner, str("k"), dest, 0), SQ_GET_ERROR);
  EXPECT_EQ(lastError(), "Error in '_get' metamethod: boom");
  g_inner = &inner;
  SQObjectPtr outer = table({});
  delegateTo(outer, table({{"_get", native(get_through_inner)}}));
  // The chain is outer's _get, then Get on inner, then inner's _get, which raises boom. The Get on
  // inner adds the prefix, and the outer one must leave the message alone and not add a second.
  ASSERT_EQ(v->Get(outer, str("k"), dest, 0), SQ_GET_ERROR);
  EXPECT_EQ(lastError(), "Error in '_get' metamethod: boom");
  // The count of running metamethods must also fall back to 0 on the error path.
  EXPECT_EQ(v->metaMethodCalls, 0);
  EXPECT_EQ(v->top, 0);
}

TEST_F(MemberTest, TypeMethodsAndTheirFlags)
{
  SQClass *string_class = ss->typeClasses[SQ_TC_STRING].val.pClass;
  SQObjectPtr method = native(record_args);
  ASSERT_TRUE(string_class->NewSlot(ss, str("len"), method, false));
  SQObjectPtr dest;
  ASSERT_EQ(v->Get(str("abc"), str("len"), dest, 0), SQ_GET_FOUND);
  EXPECT_EQ(dest.val.pNativeClosure, method.val.pNativeClosure);
  EXPECT_EQ(v->Get(str("abc"), str("len"), dest, SQ_GET_NO_TYPE_METHODS | SQ_GET_NO_RAISE), SQ_GET_NOT_FOUND);
  SQObjectPtr frozen_text = str("abc");
  // The flag sits on this reference, not on the string. The method read through it inherits the
  // flag, but the integer read by index does not.
  frozen_text.setFlags(SQOBJ_FLAG_IMMUTABLE);
  ASSERT_EQ(v->Get(frozen_text, str("len"), dest, 0), SQ_GET_FOUND);
  EXPECT_TRUE(sq_is_immutable(dest));
  ASSERT_EQ(v->Get(frozen_text, I(0), dest, 0), SQ_GET_FOUND);
  EXPECT_FALSE(sq_is_immutable(dest));
  // A table's own slot hides the type method unless only those are asked.
  SQClass *table_class = ss->typeClasses[SQ_TC_TABLE].val.pClass;
  ASSERT_TRUE(table_class->NewSlot(ss, str("keys"), method, false));
  SQObjectPtr t = table({{"keys", I(3)}});
  ASSERT_EQ(v->Get(t, str("keys"), dest, 0), SQ_GET_FOUND);
  EXPECT_EQ(show(dest), "integer:3");
  ASSERT_EQ(v->Get(t, str("keys"), dest, SQ_GET_TYPE_METHODS_ONLY), SQ_GET_FOUND);
  EXPECT_EQ(dest.tag, OT_NATIVECLOSURE);
  // Native and script functions share a class, so a method added to it serves both; a function
  // prototype has none.
  EXPECT_EQ(v->GetTypeClass(OT_NATIVECLOSURE), v->GetTypeClass(OT_CLOSURE));
  EXPECT_EQ(v->GetTypeClass(OT_FUNCPROTO), nullptr);
}

TEST_F(MemberTest, FrozenValuesReadFrozenAndRefuseChanges)
{
  SQObjectPtr inner = table({{"x", I(1)}});
  SQObjectPtr t = table({{"inner", inner}});
  // Only the reference t is frozen. Reading inner through it yields a frozen reference, while the
  // variable inner still refers to the same table without the flag.
  t.setFlags(SQOBJ_FLAG_IMMUTABLE);
  SQObjectPtr dest, res;
  ASSERT_EQ(v->Get(t, str("inner"), dest, 0), SQ_GET_FOUND);
  EXPECT_TRUE(sq_is_immutable(dest));
  EXPECT_FALSE(v->Set(dest, str("x"), I(2)));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  EXPECT_FALSE(v->NewSlot(t, str("y"), I(2), false));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  EXPECT_FALSE(v->DeleteSlot(t, str("inner"), res));
  EXPECT_FALSE(v->PostIncrementMember('+', res, dest, str("x"), I(1), true));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  // The unfrozen reference still changes it.
  EXPECT_TRUE(v->Set(inner, str("x"), I(2)));
}

TEST_F(MemberTest, SetAndNewSlot)
{
  SQObjectPtr t = table({{"a", I(1)}}), dest;
  // Without a _set, Set changes only slots that exist, in the table or its delegate; creating one
  // takes NewSlot.
  EXPECT_FALSE(v->Set(t, str("b"), I(2)));
  EXPECT_EQ(lastError(), "the index 'b' (type='string') does not exist");
  ASSERT_TRUE(v->NewSlot(t, str("b"), I(2), false));
  ASSERT_EQ(v->Get(t, str("b"), dest, 0), SQ_GET_FOUND);
  EXPECT_EQ(show(dest), "integer:2");
  ASSERT_TRUE(v->Set(t, str("b"), I(3)));

  // A delegate's existing slot takes the write.
  SQObjectPtr base = table({{"shared", I(0)}});
  delegateTo(t, base);
  ASSERT_TRUE(v->Set(t, str("shared"), I(9)));
  // Reads base itself, without the VM's delegate lookup, to show where the value went.
  base.val.pTable->Get(str("shared"), dest);
  EXPECT_EQ(show(dest), "integer:9");

  SQObjectPtr a = array({I(1)});
  // A key of the wrong type and an index out of range give different messages. Index 1 is one past
  // the end, and Set does not grow the array; 0.5 is cut to index 0.
  EXPECT_FALSE(v->Set(a, str("x"), I(1)));
  EXPECT_EQ(lastError(), "indexing array with string");
  EXPECT_FALSE(v->Set(a, I(1), I(1)));
  EXPECT_EQ(lastError(), "the index '1' (type='integer') does not exist");
  ASSERT_TRUE(v->Set(a, F(0.5f), I(4)));
  EXPECT_EQ(show(a.val.pArray->values[0]), "integer:4");
  EXPECT_FALSE(v->Set(I(1), I(1), I(1)));
  EXPECT_EQ(lastError(), "trying to set 'integer'");
  EXPECT_FALSE(v->NewSlot(a, I(1), I(1), false));
  EXPECT_EQ(lastError(), "indexing array with integer");
}

TEST_F(MemberTest, SetAndNewSlotMetamethods)
{
  SQObjectPtr rec = array({});
  g_record = &rec;
  SQObjectPtr meta = table({{"_set", native(record_args)}, {"_newslot", native(record_args)}});
  SQObjectPtr t = table({{"have", I(1)}});
  delegateTo(t, meta);
  // t lacks "k", so the write goes to _set with this, key and value, which makes three entries.
  ASSERT_TRUE(v->Set(t, str("k"), I(5)));
  ASSERT_EQ(rec.val.pArray->Size(), 3);
  EXPECT_EQ(show(rec.val.pArray->values[1]), "string:k");
  EXPECT_EQ(show(rec.val.pArray->values[2]), "integer:5");
  // _newslot only for keys the table lacks.
  ASSERT_TRUE(v->NewSlot(t, str("new"), I(6), false));
  EXPECT_EQ(rec.val.pArray->Size(), 6);
  // The handler replaces the insertion: it did not store the key, so the table does not have it.
  // For the existing "have" the handler is skipped, and the count stays at 6.
  EXPECT_EQ(t.val.pTable->FindNode(str("new")), nullptr);
  ASSERT_TRUE(v->NewSlot(t, str("have"), I(7), false));
  EXPECT_EQ(rec.val.pArray->Size(), 6);

  SQObjectPtr failing = table({});
  delegateTo(failing, table({{"_set", native(fail_with_error)}}));
  EXPECT_FALSE(v->Set(failing, str("k"), I(1)));
  EXPECT_EQ(lastError(), "Error in '_set' metamethod: boom");
  SQObjectPtr quiet = table({});
  // get_key_length serves as a _set that declines: for the integer key it returns -1 without an
  // error, which becomes the ordinary missing-index error.
  delegateTo(quiet, table({{"_set", native(get_key_length)}}));
  EXPECT_FALSE(v->Set(quiet, I(3), I(1)));
  EXPECT_EQ(lastError(), "the index '3' (type='integer') does not exist");
  EXPECT_EQ(v->top, 0);
}

TEST_F(MemberTest, ClassAndInstanceSlots)
{
  SQObjectPtr c = twoFieldClass(), dest, res;
  ASSERT_TRUE(v->NewSlot(c, str("c"), I(3), false));
  SQObjectPtr with_field(SQClass::Create(ss, nullptr, v));
  // Room for the 8-byte integer at offset 0. This class has no instance yet, so the refusal below
  // is about the taken name and not the lock.
  with_field.val.pClass->udSize = 8;
  ASSERT_TRUE(with_field.val.pClass->NewNativeField(ss, str("nf"), 0, SQ_NF_INT64));
  EXPECT_FALSE(v->NewSlot(with_field, str("nf"), I(3), false));
  EXPECT_EQ(lastError(), "the property 'nf' (type='string') already exists");
  SQObjectPtr inst = instance(c);
  EXPECT_FALSE(v->NewSlot(c, str("d"), I(4), false));
  EXPECT_EQ(lastError(),
            "trying to modify a class that has already been instantiated, inherited or is locked manually");
  EXPECT_FALSE(v->NewSlot(inst, str("d"), I(4), false));
  EXPECT_EQ(lastError(), "class instances do not support the new slot operator");
  ASSERT_TRUE(v->Set(inst, str("a"), I(10)));
  ASSERT_EQ(v->Get(inst, str("a"), dest, 0), SQ_GET_FOUND);
  EXPECT_EQ(show(dest), "integer:10");
  // The instance has its own copy of the field, so the class default remains 1.
  ASSERT_EQ(v->Get(c, str("a"), dest, 0), SQ_GET_FOUND);
  EXPECT_EQ(show(dest), "integer:1");
  EXPECT_FALSE(v->Set(inst, str("zz"), I(1)));
  EXPECT_EQ(lastError(), "the index 'zz' (type='string') does not exist");
  EXPECT_FALSE(v->DeleteSlot(inst, str("a"), res));
  EXPECT_EQ(lastError(), "cannot delete a slot from instance");
  EXPECT_FALSE(v->DeleteSlot(c, str("a"), res));
  EXPECT_EQ(lastError(), "attempt to delete a slot from a class");
}

TEST_F(MemberTest, DeleteSlot)
{
  SQObjectPtr t = table({{"a", I(1)}}), res;
  ASSERT_TRUE(v->DeleteSlot(t, str("a"), res));
  EXPECT_EQ(show(res), "integer:1");
  EXPECT_EQ(t.val.pTable->FindNode(str("a")), nullptr);
  EXPECT_FALSE(v->DeleteSlot(t, str("a"), res));
  EXPECT_EQ(lastError(), "the index 'a' (type='string') does not exist");
  SQObjectPtr rec = array({});
  g_record = &rec;
  SQObjectPtr m = table({{"x", I(1)}});
  delegateTo(m, table({{"_delslot", native(record_args)}}));
  ASSERT_TRUE(v->DeleteSlot(m, str("x"), res));
  // The two entries are this and the key; x stays, as _delslot replaces the removal instead of
  // accompanying it.
  EXPECT_EQ(rec.val.pArray->Size(), 2);
  EXPECT_NE(m.val.pTable->FindNode(str("x")), nullptr);
}

TEST_F(MemberTest, Clone)
{
  SQObjectPtr rec = array({});
  g_record = &rec;
  SQObjectPtr meta = table({{"_cloned", native(record_args)}});
  SQObjectPtr t = table({{"a", I(1)}}), dest;
  delegateTo(t, meta);
  ASSERT_TRUE(v->Clone(t, dest));
  ASSERT_EQ(rec.val.pArray->Size(), 2);
  // _cloned runs on the copy as this and gets the original as its argument.
  EXPECT_EQ(rec.val.pArray->values[0].val.pTable, dest.val.pTable);
  EXPECT_EQ(rec.val.pArray->values[1].val.pTable, t.val.pTable);
  EXPECT_NE(dest.val.pTable, t.val.pTable);
  EXPECT_EQ(dest.val.pTable->delegate, meta.val.pTable);

  SQObjectPtr a = array({I(1), I(2)});
  ASSERT_TRUE(v->Clone(a, dest));
  ASSERT_TRUE(v->Set(dest, I(0), I(5)));
  EXPECT_EQ(show(a.val.pArray->values[0]), "integer:1");
  EXPECT_EQ(dest.val.pArray->Size(), 2);

  SQObjectPtr c = twoFieldClass(), inst = instance(c);
  ASSERT_TRUE(v->Set(inst, str("b"), I(20)));
  ASSERT_TRUE(v->Clone(inst, dest));
  ASSERT_EQ(v->Get(dest, str("b"), a, 0), SQ_GET_FOUND);
  EXPECT_EQ(show(a), "integer:20");
  EXPECT_FALSE(v->Clone(c, dest));
  EXPECT_EQ(lastError(), "cloning a class");
  SQObjectPtr s = str("shared");
  ASSERT_TRUE(v->Clone(s, dest));
  EXPECT_EQ(dest.val.pString, s.val.pString);

  SQObjectPtr failing = table({});
  delegateTo(failing, table({{"_cloned", native(fail_with_error)}}));
  // Cleared first, so that a clone left behind by the failing _cloned would show. The message
  // comes without the prefix that failures in _get and _set receive.
  dest.Null();
  EXPECT_FALSE(v->Clone(failing, dest));
  EXPECT_EQ(lastError(), "boom");
  EXPECT_EQ(dest.tag, OT_NULL);
}

TEST_F(MemberTest, NativeFieldsAsACaseTable)
{
  SQObjectPtr c(SQClass::Create(ss, nullptr, v));
  SQClass *cls = c.val.pClass;
  // The fields start at offsets 0 to 24, each at a multiple of its own size, inside the 32 bytes
  // reserved.
  cls->udSize = 32;
  ASSERT_TRUE(cls->NewNativeField(ss, str("f32"), 0, SQ_NF_FLOAT32));
  ASSERT_TRUE(cls->NewNativeField(ss, str("i32"), 4, SQ_NF_INT32));
  ASSERT_TRUE(cls->NewNativeField(ss, str("f64"), 8, SQ_NF_FLOAT64));
  ASSERT_TRUE(cls->NewNativeField(ss, str("i64"), 16, SQ_NF_INT64));
  ASSERT_TRUE(cls->NewNativeField(ss, str("b"), 24, SQ_NF_BOOL));
  SQObjectPtr inst = instance(c);
  struct Case
  {
    const char *field;
    SQObjectPtr value;
    std::string read; // the value read back, or the error
  };
  // Floats going into integer fields are cut toward zero and held to the field's limits, with NaN
  // giving 0. Integers are not held to the limits but cut to the low 32 bits: 0x100000005 leaves
  // 5. The bool field takes integers and bools but no float, and the float field refuses a bool.
  const Case cases[] = {
      {"i32", F(3.9f), "integer:3"},
      {"i32", F(-3.9f), "integer:-3"},
      {"i32", F(std::nanf("")), "integer:0"},
      {"i32", F(1e30f), "integer:2147483647"},
      {"i32", F(-1e30f), "integer:-2147483648"},
      {"i32", I(0x100000005), "integer:5"},
      {"i64", F(1e30f), "integer:9223372036854775807"},
      {"i64", F(-INFINITY), "integer:-9223372036854775808"},
      {"i64", I(-12), "integer:-12"},
      {"f32", I(3), "float:3"},
      {"f64", F(0.5f), "float:0.5"},
      {"b", I(7), "bool:true"},
      {"b", SQObjectPtr(false), "bool:false"},
      {"i32", str("x"), "type mismatch in native field assignment"},
      {"f32", SQObjectPtr(true), "type mismatch in native field assignment"},
      {"b", F(1.0f), "type mismatch in native field assignment"},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(std::string(k.field) + " = " + show(k.value));
    // The read text serves both outcomes: an unexpected failure compares a message with a value,
    // an unexpected success a value with a message, and either mismatch fails the case.
    bool ok = v->Set(inst, str(k.field), k.value);
    if (!ok)
    {
      EXPECT_EQ(lastError(), k.read);
      continue;
    }
    SQObjectPtr back;
    ASSERT_EQ(v->Get(inst, str(k.field), back, 0), SQ_GET_FOUND);
    EXPECT_EQ(show(back), k.read);
  }

  // Postfix increment: the field keeps the truncated sum, the target the old value.
  ASSERT_TRUE(v->Set(inst, str("i32"), I(3)));
  SQObjectPtr target;
  // 3 + 1.5 is 4.5, stored as 4. The last argument selects postfix: true gives the old 3, while
  // false below gives the new value, 4 + 1 = 5.
  ASSERT_TRUE(v->PostIncrementMember('+', target, inst, str("i32"), F(1.5f), true));
  EXPECT_EQ(show(target), "integer:3");
  SQObjectPtr back;
  ASSERT_EQ(v->Get(inst, str("i32"), back, 0), SQ_GET_FOUND);
  EXPECT_EQ(show(back), "integer:4");
  ASSERT_TRUE(v->PostIncrementMember('+', target, inst, str("i32"), I(1), false));
  EXPECT_EQ(show(target), "integer:5");
  EXPECT_FALSE(v->PostIncrementMember('+', target, inst, str("i32"), str("s"), true));
  EXPECT_EQ(lastError(), "type mismatch in native field assignment");
}

TEST_F(MemberTest, MemberIncrements)
{
  SQObjectPtr t = table({{"n", I(1)}}), target;
  // Postfix leaves n at 1 + 2 = 3 and target at 1; the prefix multiplication then gives 3 * 2 = 6.
  ASSERT_TRUE(v->PostIncrementMember('+', target, t, str("n"), I(2), true));
  EXPECT_EQ(show(target), "integer:1");
  ASSERT_TRUE(v->PostIncrementMember('*', target, t, str("n"), I(2), false));
  EXPECT_EQ(show(target), "integer:6");
  SQObjectPtr a = array({F(1.0f)});
  // Subtracting an integer from a float element keeps it a float: 1.0 - 3 is stored as -2.
  ASSERT_TRUE(v->PostIncrementMember('-', target, a, I(0), I(3), true));
  EXPECT_EQ(show(a.val.pArray->values[0]), "float:-2");
  // Through the delegate: read there, written with Set (so there as well).
  SQObjectPtr base = table({{"d", I(10)}});
  SQObjectPtr child = table({});
  delegateTo(child, base);
  ASSERT_TRUE(v->PostIncrementMember('+', target, child, str("d"), I(1), true));
  EXPECT_EQ(show(target), "integer:10");
  SQObjectPtr d;
  base.val.pTable->Get(str("d"), d);
  EXPECT_EQ(show(d), "integer:11");
  EXPECT_FALSE(v->PostIncrementMember('+', target, t, str("missing"), I(1), true));
  EXPECT_EQ(lastError(), "the index 'missing' (type='string') does not exist");
  EXPECT_FALSE(v->PostIncrementMember('/', target, t, str("n"), I(0), true));
  EXPECT_EQ(lastError(), "integer division by zero");
}

TEST_F(MemberTest, ForeachStepsAsACaseTable)
{
  SQObjectPtr c = twoFieldClass();
  SQObjectPtr inst = instance(c);
  // Differs from the class default of 1, so the steps show whose values are walked.
  ASSERT_TRUE(v->Set(inst, str("a"), I(100)));
  SQObjectPtr with_nexti = instance(with_names_class());
  SQObjectPtr target(SQTable::Create(ss, 0));
  SQObjectPtr weak_array = array({I(1), SQObjectPtr(target.val.pTable->GetWeakRef(ss->allocCtx, OT_TABLE, 0))});
  struct Case
  {
    const char *what;
    SQObjectPtr container;
    std::string steps; // "key=value;" per step
  };
  const Case cases[] = {
      {"string bytes are signed", str("a\xff"), "integer:0=integer:97;integer:1=integer:-1;"},
      {"array, weak read through", weak_array, "integer:0=integer:1;integer:1=" + show(target) + ";"},
      {"empty array", array({}), ""},
      {"table", table({{"k", I(1)}}), "string:k=integer:1;"},
      {"instance without _nexti", inst, ""},
      {"instance with _nexti", with_nexti, "string:a=integer:5;string:b=integer:6;"},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.what);
    SQObjectPtr key, val, it;
    std::string steps;
    for (int guard = 0; guard < 10; guard++)
    {
      // 77 is the exit jump handed in; a step that has an element sets 1 instead, and -1 would
      // reveal a jump that was not set. The iterator starts as null and carries the position from
      // one step to the next.
      SQInteger jump = -1;
      ASSERT_TRUE(v->ForeachStep(k.container, key, val, it, 77, jump));
      if (jump == 77)
        break;
      ASSERT_EQ(jump, 1);
      steps += show(key) + "=" + show(val) + ";";
    }
    // This case's empty steps entry is not compared. The method's text contains an address, so
    // only its beginning is matched.
    if (std::string(k.what) == "instance without _nexti")
    {
      // Member order is the table's: compare as a set.
      for (const char *part : {"string:a=integer:100;", "string:b=integer:2;", "string:m=function:(function : 0x"})
        EXPECT_NE(steps.find(part), std::string::npos) << part << " in " << steps;
    }
    else
      EXPECT_EQ(steps, k.steps);
  }
}

TEST_F(MemberTest, ForeachSpecialCases)
{
  SQObjectPtr key, val, it;
  SQInteger jump = -1;
  SQObjectPtr c = twoFieldClass();
  ASSERT_TRUE(v->ForeachStep(c, key, val, it, 9, jump));
  EXPECT_EQ(jump, 1);
  EXPECT_EQ(key.tag, OT_STRING);

  SQObjectPtr gen(SQGenerator::Create(ss, closure(ProtoSpec{}).val.pClosure));
  // The state is set by hand: a dead generator counts as finished and takes the exit jump, whereas
  // a running one is an error.
  gen.val.pGenerator->state = SQGenerator::eDead;
  it.Null();
  ASSERT_TRUE(v->ForeachStep(gen, key, val, it, 9, jump));
  EXPECT_EQ(jump, 9);
  gen.val.pGenerator->state = SQGenerator::eRunning;
  EXPECT_FALSE(v->ForeachStep(gen, key, val, it, 9, jump));
  EXPECT_EQ(lastError(), "cannot iterate generator");

  EXPECT_FALSE(v->ForeachStep(I(3), key, val, it, 9, jump));
  EXPECT_EQ(lastError(), "cannot iterate integer");
  SQObjectPtr ud(SQUserData::Create(ss, 8));
  EXPECT_FALSE(v->ForeachStep(ud, key, val, it, 9, jump));
  EXPECT_EQ(lastError(), "cannot iterate userdata");

  SQObjectPtr bad_class(SQClass::Create(ss, nullptr, v));
  bad_class.val.pClass->NewSlot(ss, str("_nexti"), native(nexti_bad_name), false);
  SQObjectPtr bad = instance(bad_class);
  it.Null();
  EXPECT_FALSE(v->ForeachStep(bad, key, val, it, 9, jump));
  EXPECT_EQ(lastError(), "_nexti returned an invalid idx");

  SQObjectPtr frozen = array({table({})});
  // Key and value inherit the container's flag, so the table found inside the frozen array refuses
  // the write.
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  it.Null();
  ASSERT_TRUE(v->ForeachStep(frozen, key, val, it, 9, jump));
  EXPECT_TRUE(sq_is_immutable(key));
  EXPECT_TRUE(sq_is_immutable(val));
  EXPECT_FALSE(v->Set(val, str("x"), I(1)));

  SQObjectPtr frozen_inst = instance(with_names_class());
  frozen_inst.setFlags(SQOBJ_FLAG_IMMUTABLE);
  it.Null();
  ASSERT_TRUE(v->ForeachStep(frozen_inst, key, val, it, 9, jump));
  EXPECT_EQ(show(key), "string:a");
  EXPECT_TRUE(sq_is_immutable(key));
  EXPECT_TRUE(sq_is_immutable(val));
  EXPECT_EQ(v->top, 0);
}

TEST_F(MemberTest, ClassCreationAndTypeTests)
{
  SQObjectPtr base(SQClass::Create(ss, nullptr, v));
  v->Push(base);
  v->Push(I(1));
  // MakeClass takes its base from a register, so the two pushed values have to be registers 0 and
  // 1 of the frame. An argument of -1 stands for no base, and register 1 holds an integer, which
  // is refused.
  v->stackBase = 0;
  SQObjectPtr derived;
  ASSERT_TRUE(v->MakeClass(derived, 0));
  EXPECT_EQ(derived.val.pClass->base, base.val.pClass);
  SQObjectPtr plain;
  ASSERT_TRUE(v->MakeClass(plain, -1));
  EXPECT_EQ(plain.val.pClass->base, nullptr);
  EXPECT_FALSE(v->MakeClass(plain, 1));
  EXPECT_EQ(lastError(), "trying to inherit from a integer");
  v->Pop(2);

  SQObjectPtr inst = instance(derived);
  SQClass *function_class = v->GetTypeClass(OT_CLOSURE);
  // An instance matches its own class and the class that one inherits from, but not an unrelated
  // one. Plain values match the class of their type, and a float does not pass for an integer.
  const struct
  {
    SQObjectPtr value;
    const SQClass *cls;
    bool match;
  } cases[] = {
      {inst, derived.val.pClass, true},
      {inst, base.val.pClass, true},
      {inst, plain.val.pClass, false},
      {I(1), v->GetTypeClass(OT_INTEGER), true},
      {F(1.0f), v->GetTypeClass(OT_INTEGER), false},
      {native(record_args), function_class, true},
      {closure(ProtoSpec{}), function_class, true},
      {str("s"), base.val.pClass, false},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(show(c.value));
    EXPECT_EQ(SQVM::InstanceOfType(c.value, c.cls), c.match);
  }
  // A fresh trap has a null catchClass and matches whatever is thrown; a typed one tests the
  // class, so the derived instance passes for base.
  SQExceptionTrap any, typed;
  typed.catchClass = base;
  EXPECT_TRUE(SQVM::TrapMatches(any, I(1)));
  EXPECT_TRUE(SQVM::TrapMatches(typed, inst));
  EXPECT_FALSE(SQVM::TrapMatches(typed, I(1)));

  char buf[16];
  // Filled without a zero so that the comparison also proves the terminator: 15 characters of the
  // message and a zero fill the 16 bytes.
  memset(buf, 'x', sizeof(buf));
  EXPECT_FALSE(SQVM::GetVarTrace(buf, sizeof(buf)));
  EXPECT_STREQ(buf, "vartrace is dis");
}

TEST_F(MemberTest, ForeachResumesASuspendedGenerator)
{
  ProtoSpec spec;
  spec.generator = true;
  SQObjectPtr cl = closure(spec);
  SQInteger base = pushArgs({SQObjectPtr()});
  ASSERT_TRUE(v->StartCall(cl.val.pClosure, -1, 1, base, false));
  v->Pop(1);
  SQObjectPtr g = v->tempReg;
  v->tempReg.Null();
  SQGenerator *gen = g.val.pGenerator;
  ASSERT_EQ(gen->state, SQGenerator::eSuspended);
  // key, value and iterator registers of the caller's frame.
  v->PushNull();
  v->PushNull();
  v->PushNull();
  // The caller's base is 0, so k serves both as register number and as stack index.
  SQInteger k = v->top - 3;
  for (SQInteger step = 0; step < 2; step++)
  {
    SQInteger jump = -1;
    ASSERT_TRUE(v->ForeachStep(g, v->GetAt(k), v->GetAt(k + 1), v->GetAt(k + 2), 9, jump));
    // Containers such as arrays set 1 once key and value are filled. Here 0 says the value is
    // still to come: the step has only entered the generator's frame.
    EXPECT_EQ(jump, 0);
    EXPECT_EQ(v->ci->generator, gen);
    EXPECT_EQ(v->ci->target, k + 1) << "the value register receives the yield";
    // The generator's frame is now current, so the caller's registers are reached through the
    // saved base distance. Key and iterator both hold the step number, 0 and then 1.
    SQInteger caller_base = v->stackBase - v->ci->prevStkbase;
    EXPECT_EQ(v->GetAt(caller_base + k).val.nInteger, step);
    EXPECT_EQ(v->GetAt(caller_base + k + 2).val.nInteger, step);
    // Suspends the generator again, as a yield in its body would; left running, it would make the
    // next step fail.
    ASSERT_TRUE(gen->Yield(v, 255, 1));
    v->LeaveFrame();
  }
  v->Pop(3);
}
