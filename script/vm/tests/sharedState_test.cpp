// The shared state: metamethod names, the reference table, the scratch pad,
// type classes and the teardown order.
#include "vmTestSupport.h"

#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/array.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>

#include <string>

using SharedStateTest = VmTest;

TEST_F(SharedStateTest, MetaMethodIndexOfNames)
{
  struct Case
  {
    SQObjectPtr key;
    // The place of the name among the metamethods, or -1 for a key that is not one. Integer 0
    // gives -1 although 0 is a valid index, and "_ad" shows that a prefix is no match.
    SQInteger expected;
  } cases[] = {
      {str("_lock"), 16}, {str("_add"), 0}, {str("_tostring"), 15}, {str("constructor"), -1},
      {SQObjectPtr(SQInteger(0)), -1}, {str("_ad"), -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ss->MetaMethodIndex(c.key), c.expected) << (c.key.tag == OT_STRING ? c.key.val.pString->Chars() : "int");
  // The name vector answers the other way round.
  for (SQInteger i = 0; i < MT_LAST; i++)
    EXPECT_EQ(ss->MetaMethodIndex(ss->metaMethodNames[SQUnsignedInteger32(i)]), i);
}

TEST_F(SharedStateTest, ReferenceTableGrowsAndCounts)
{
  SQRefTable &rt = ss->refsTable;
  ASSERT_EQ(rt.numOfSlots, 4u);
  SQObjectPtr values[] = {str("a"), SQObjectPtr(SQInteger(7)), SQObjectPtr(SQTable::Create(ss, 0)), SQObjectPtr(true),
                          SQObjectPtr(SQFloat(1.5f))};
  // Four values fill the four slots completely without growth. The table doubles only when a new
  // value finds no room.
  for (int i = 0; i < 4; i++)
    rt.AddRef(values[i]);
  EXPECT_EQ(rt.numOfSlots, 4u);
  rt.AddRef(values[4]);
  EXPECT_EQ(rt.numOfSlots, 8u) << "the fifth distinct value grows the table";
  for (const SQObjectPtr &v : values)
    EXPECT_EQ(rt.GetRefCount(v), 1u) << "every value found after the move";

  // One value twice: one node, count 2.
  rt.AddRef(values[0]);
  EXPECT_EQ(rt.slotsUsed, 5u);
  EXPECT_EQ(rt.GetRefCount(values[0]), 2u);
  // Release answers true only when it removes the last record: the count goes from 2 to 1 with
  // false, then from 1 to 0 with true. An unknown value also gives false.
  EXPECT_FALSE(rt.Release(values[0]));
  EXPECT_TRUE(rt.Release(values[0]));
  EXPECT_EQ(rt.GetRefCount(values[0]), 0u);
  EXPECT_FALSE(rt.Release(values[0])) << "already gone";
  EXPECT_FALSE(rt.Release(str("never added")));
  EXPECT_EQ(rt.slotsUsed, 4u);

  // The table holds a reference: the table value outlives its last record.
  SQTable *t = values[2].val.pTable;
  values[2].Null();
  EXPECT_EQ(t->refCount, 1u);
  // The temporary holds t while its node is removed, then drops the last reference itself. After
  // this statement t dangles.
  EXPECT_TRUE(rt.Release(SQObjectPtr(t)));
  for (int i = 1; i < 5; i++)
  {
    // values[0] was released above and values[2] has been set to null, so both are left out of the
    // final clearing.
    if (i != 2)
    {
      EXPECT_TRUE(rt.Release(values[i]));
    }
  }
}

TEST_F(SharedStateTest, ScratchPadResizeRule)
{
  struct Step
  {
    SQInteger request;
    // A request that does not fit gets half as much again: 100 gives 150 and 76 gives 114. A tiny
    // request halves the buffer, 150 to 75 and 114 to 57. Zero, negative and fitting requests such
    // as 80 in 114 leave it alone.
    SQInteger size_after;
  } steps[] = {{100, 150}, {4, 75}, {0, 75}, {-3, 75}, {75, 75}, {76, 114}, {80, 114}, {3, 57}};
  ASSERT_EQ(ss->GetScratchPad(0), nullptr);
  for (const Step &s : steps)
  {
    unsigned char *p = ss->GetScratchPad(s.request);
    EXPECT_EQ(ss->scratchPadSize, s.size_after) << "request " << s.request;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, ss->scratchPad);
    p[ss->scratchPadSize - 1] = 1; // the whole buffer is usable
  }
}

TEST_F(SharedStateTest, InitBuildsNamesTablesAndLockedTypeClasses)
{
  EXPECT_EQ(ss->typeNames.size(), 15u);
  EXPECT_STREQ(ss->typeNames[3].val.pString->Chars(), "closure");
  EXPECT_STREQ(ss->keyStrings[SQ_KEY_LOCALS_MORE].val.pString->Chars(), "localsMore");
  // Comparing addresses is enough, because equal strings of one system are a single interned
  // object.
  EXPECT_EQ(ss->constructorName.val.pString, str("constructor").val.pString);
  EXPECT_EQ(ss->defaultLangFeatures, 20u);
  EXPECT_EQ(ss->nextUniqueId, 1);
  for (const SQObjectPtr *t : {&ss->registry, &ss->consts, &ss->docObjects, &ss->metaMethodMap})
    EXPECT_EQ(t->tag, OT_TABLE);
  for (int slot = 0; slot < SQ_TC_COUNT; slot++)
  {
    ASSERT_EQ(ss->typeClasses[slot].tag, OT_CLASS) << slot;
    SQClass *c = ss->typeClasses[slot].val.pClass;
    EXPECT_TRUE(c->IsLocked());
    EXPECT_TRUE(c->isBuiltinType);
    EXPECT_EQ(c->builtinType, sq_type_class_tag(slot));
    // A locked class refuses the slot through its return value. Create likewise answers null for a
    // type class as base, so callers have to check both results.
    EXPECT_FALSE(c->NewSlot(ss, str("extra"), SQObjectPtr(SQInteger(1)), false)) << "no new fields";
    EXPECT_EQ(SQClass::Create(ss, c), nullptr) << "no class derives from a type class";
  }
  EXPECT_EQ(sq_type_class_tag(SQ_TC_TABLE), 0x0A000020u);
  EXPECT_EQ(sq_type_class_tag(SQ_TC_INTEGER), 0x04000002u);
}

namespace
{
// The test never calls these two. Their addresses identify the registrations, and the address is
// also the key under which the documentation text is stored.
SQInteger native_a(SQVM *) { return 1; }
SQInteger native_b(SQVM *) { return 0; }
} // namespace

TEST_F(SharedStateTest, BuildTypeClassFromRegistrations)
{
  // The list has no length and ends at the entry with a null name, so that entry must stay last.
  const SQRegFunction regs[] = {
      {"first", native_a, 2, "t|a n", "adds", true, false},
      {"constructor", native_b, -1, nullptr, nullptr, false, true},
      {nullptr, nullptr, 0, nullptr, nullptr, false, false},
  };
  SQObjectPtr cls(ss->BuildTypeClass(regs, OT_ARRAY));
  ASSERT_EQ(cls.tag, OT_CLASS);
  SQClass *c = cls.val.pClass;
  EXPECT_TRUE(c->IsLocked());
  EXPECT_EQ(c->constructorIdx, 1);
  SQInteger idx = 0;
  ASSERT_TRUE(c->GetMember(str("first"), idx));
  EXPECT_EQ(sq_member_kind(idx), SQ_MEMBER_METHOD);
  // The member index carries the kind as well as the position, so it has to go through
  // sq_member_index before it can be used on methods.
  SQNativeClosure *nc = c->methods[SQUnsignedInteger32(sq_member_index(idx))].val.pNativeClosure;
  EXPECT_EQ(nc->function, native_a);
  EXPECT_EQ(nc->nParamsCheck, 2);
  EXPECT_EQ(nc->pure, 1);
  EXPECT_EQ(nc->nodiscard, 0);
  // In "t|a n" the bar joins alternatives for one parameter and the space starts the next, which
  // gives two masks: table or array, then integer or float.
  ASSERT_EQ(nc->typeCheck.size(), 2u);
  EXPECT_EQ(nc->typeCheck[0], SQInteger(_RT_TABLE | _RT_ARRAY));
  EXPECT_EQ(nc->typeCheck[1], SQInteger(_RT_INTEGER | _RT_FLOAT));
  EXPECT_STREQ(nc->name.val.pString->Chars(), "first");
  SQObjectPtr doc;
  ASSERT_TRUE(ss->docObjects.val.pTable->Get(SQObjectPtr(reinterpret_cast<SQUserPointer>(native_a)), doc));
  EXPECT_STREQ(doc.val.pString->Chars(), "adds");
  EXPECT_EQ(c->methods[1].val.pNativeClosure->nodiscard, 1);

  const SQRegFunction bad[] = {{"m", native_a, 0, "t|", nullptr, false, false},
                               {nullptr, nullptr, 0, nullptr, nullptr, false, false}};
  EXPECT_EQ(ss->BuildTypeClass(bad, OT_ARRAY), nullptr) << "a type mask that does not compile gives no class";
}

TEST(SharedStateRandomSeed, SuccessiveSeedsDiffer)
{
  SQUnsignedInteger32 a = sq_random_seed(), b = sq_random_seed();
  EXPECT_NE(a, b);
}

namespace
{
struct ReleaseHookLog
{
  std::vector<std::string> events;
  SQSharedState *ss = nullptr;
};
// A user data hook receives its own payload and not the log, so it reaches the log through this
// pointer. It is used without a null test and has to be set before such a hook can run.
ReleaseHookLog *g_log = nullptr;

void shared_release_hook(SQVM *, SQUserPointer p, SQInteger size)
{
  auto *log = static_cast<ReleaseHookLog *>(p);
  // The tables still exist when the shared hook runs (teardown step 2).
  log->events.push_back("shared " + std::to_string(size) + (log->ss->registry.tag == OT_TABLE ? " registry" : ""));
}

void ud_release_hook(SQVM *v, SQUserPointer, SQInteger)
{
  g_log->events.push_back(std::string("userdata vm=") + (v ? "set" : "null"));
}
} // namespace

TEST_F(SharedStateTest, TeardownFreesObjectsStillHeldFromOutside)
{
  ReleaseHookLog log;
  log.ss = ss;
  g_log = &log;
  // This is the pointer the shared hook gets as its argument, which is why that hook can cast it
  // back to the log.
  ss->foreignPtr = &log;
  ss->releaseHook = shared_release_hook;

  // Held through raw pointers with counts nobody will drop: a cycle, a
  // leaked handle and a user data with a hook.
  SQTable *a = SQTable::Create(ss, 0);
  SQTable *b = SQTable::Create(ss, 0);
  a->NewSlot(str("b"), SQObjectPtr(b));
  b->NewSlot(str("a"), SQObjectPtr(a));
  SQArray *leaked = SQArray::Create(ss, 3);
  leaked->refCount = 5;
  SQUserData *ud = SQUserData::Create(ss, 16);
  ud->hook = ud_release_hook;
  // One count here and one from the registry slot. Dropping the registry alone would leave a count
  // of 1, so the hook has to be run by the teardown walk itself.
  ++ud->refCount;
  ss->registry.val.pTable->NewSlot(str("ud"), SQObjectPtr(ud));
  ss->refsTable.AddRef(SQObjectPtr(a));
  // Closed inside the test so that log is still alive when the hooks write to it. Afterwards ss
  // and the raw object pointers are invalid, and only the log is read.
  CloseSystem();
  ASSERT_EQ(log.events.size(), 2u);
  // The order matters: the shared hook runs first, while the registry is still a table, and the
  // user data goes later, when there is no VM left to pass to its hook.
  EXPECT_EQ(log.events[0], "shared 0 registry");
  EXPECT_EQ(log.events[1], "userdata vm=null");
}
