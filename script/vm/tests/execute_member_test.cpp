// Keyed access from the interpreter: lookup flags, slot instructions and the
// inline cache of the literal member instructions.
#include "executeTestSupport.h"

#include <nuvel/weakRef.h>

#include <cstdint>
#include <cstring>

namespace
{
using ExecMember = ExecTest;

uint64_t cache_word_of(const SQObjectPtr &cl, SQInteger at)
{
  uint64_t w;
  memcpy(&w, cl.val.pClosure->function->Instructions() + at + 1, sizeof w);
  return w;
}
void set_cache_word(const SQObjectPtr &cl, SQInteger at, uint64_t w)
{
  memcpy(cl.val.pClosure->function->Instructions() + at + 1, &w, sizeof w);
}

TEST_F(ExecMember, LookupFlagsOfGetk)
{
  struct Case
  {
    const char *what;
    const char *key;
    unsigned a3;
    bool ok;
    SQObjectPtr expected;
  };
  const Case cases[] = {
      {"found", "a", 0, true, SQObjectPtr(SQInteger(1))},
      {"missing fails", "b", 0, false, {}},
      {"optional gives null", "b", SQ_LOOKUP_MISSING_NULL, true, {}},
      {"optional keep leaves the target", "b", SQ_LOOKUP_MISSING_NULL | SQ_LOOKUP_MISSING_KEEP, true,
       SQObjectPtr(SQInteger(77))},
      {"keep alone is no optional read", "b", SQ_LOOKUP_MISSING_KEEP, false, {}},
      {"only type methods misses own members", "a", SQ_LOOKUP_TYPE_METHODS_ONLY, false, {}},
  };
  SQObjectPtr t = table();
  t.val.pTable->NewSlot(str("a"), i(1));
  for (const Case &c : cases)
  {
    for (SQOpcode op : {_OP_GETK, _OP_GET})
    {
      BytecodeAssembler a = fn(4, 2);
      SQInt32 k = a.literal(str(c.key));
      a.emit(_OP_LOADINT, 3, 77);
      if (op == _OP_GETK)
        a.emit(op, 3, k, 1, c.a3);
      else
      {
        a.emit(_OP_LOAD, 2, k);
        a.emit(op, 3, 2, 1, c.a3);
      }
      a.emit(_OP_RETURN, 1, 3);
      SQObjectPtr res;
      bool ok = call(closureOf(a), {t}, res);
      ASSERT_EQ(ok, c.ok) << c.what << " " << int(op) << ": " << lastError();
      if (ok)
        EXPECT_TRUE(same(res, c.expected)) << c.what << ": " << describe(res);
      else
        EXPECT_EQ(lastError().rfind("the index ", 0), 0u) << lastError();
    }
  }
}

TEST_F(ExecMember, SlotInstructions)
{
  // t.x <- 5 (NEWSLOTK), t["y"] = 6 fails (SET of a missing key), t[3] = 7
  // via NEWSLOT, t.x = 8 (SETK), delete t.x, "x" in t, PREPCALLK.
  BytecodeAssembler a = fn(8, 2);
  SQInt32 kx = a.literal(str("x")), ky = a.literal(str("y"));
  a.emit(_OP_LOADINT, 2, 5);
  a.emit(_OP_NEWSLOTK, 3, kx, 1, 2);  // R3 = 5
  a.emit(_OP_LOADINT, 4, 3);
  a.emit(_OP_LOADINT, 2, 7);
  a.emit(_OP_NEWSLOT, 255, 4, 1, 2);  // t[3] = 7
  a.emit(_OP_LOADINT, 2, 8);
  a.emit(_OP_SETK, 255, kx, 1, 2);    // t.x = 8
  a.emit(_OP_LOADINT, 2, 9);
  a.emit(_OP_SETI, 5, 3, 1, 2);       // t[3] = 9, R5 = 9
  a.emit(_OP_PREPCALLK, 6, kx, 1, 7); // R6 = t.x, R7 = t
  a.emit(_OP_LOAD, 4, kx);
  a.emit(_OP_EXISTS, 2, 1, 4);        // R2 = "x" in t
  a.emit(_OP_DELETE, 6, 1, 4);        // R6 = delete t.x
  a.emit(_OP_NEWOBJ, 0, 0, 0, SQ_NEWOBJ_ARRAY);
  for (unsigned r : {2u, 3u, 4u, 5u, 6u, 7u})
    a.emit(_OP_APPENDARRAY, 0, SQInt32(r), SQ_APPEND_REGISTER);
  a.emit(_OP_LOAD, 4, kx);
  a.emit(_OP_EXISTS, 2, 1, 4);
  a.emit(_OP_APPENDARRAY, 0, 2, SQ_APPEND_REGISTER);
  a.emit(_OP_LOAD, 4, ky);
  a.emit(_OP_SET, 255, 4, 1, 2);      // t.y = ... fails: no such slot
  a.emit(_OP_RETURN, 1, 0);
  SQObjectPtr t = table(), res;
  EXPECT_FALSE(call(closureOf(a), {t}, res));
  EXPECT_EQ(lastError().rfind("the index ", 0), 0u) << lastError();
  SQObjectPtr got;
  ASSERT_TRUE(t.val.pTable->Get(i(3), got));
  EXPECT_EQ(got.val.nInteger, 9);
  EXPECT_FALSE(t.val.pTable->Get(str("x"), got)) << "deleted";

  // The same without the failing store: the recorded registers.
  BytecodeAssembler b = fn(8, 2);
  SQInt32 bx = b.literal(str("x"));
  b.emit(_OP_LOADINT, 2, 5);
  b.emit(_OP_NEWSLOTK, 3, bx, 1, 2);
  b.emit(_OP_PREPCALLK, 6, bx, 1, 7);
  b.emit(_OP_LOAD, 4, bx);
  b.emit(_OP_EXISTS, 2, 1, 4);
  b.emit(_OP_DELETE, 5, 1, 4);
  b.emit(_OP_EXISTS, 4, 1, 4);
  b.emit(_OP_LOADINT, 0, 1);
  b.emit(_OP_NEWSLOTA, 2, 1, 0, 3);  // t[1] <- 5, static bit ignored for tables
  b.emit(_OP_NEWOBJ, 0, 0, 0, SQ_NEWOBJ_ARRAY);
  for (unsigned r : {2u, 3u, 4u, 5u, 6u, 7u})
    b.emit(_OP_APPENDARRAY, 0, SQInt32(r), SQ_APPEND_REGISTER);
  b.emit(_OP_RETURN, 1, 0);
  SQObjectPtr t2 = table();
  SQObjectPtr r = result(closureOf(b), {t2});
  ASSERT_EQ(r.tag, OT_ARRAY);
  SQObjectPtrVec &vals = r.val.pArray->values;
  EXPECT_TRUE(same(vals[0], SQObjectPtr(true))) << "exists before delete";
  EXPECT_TRUE(same(vals[1], i(5)));
  EXPECT_TRUE(same(vals[2], SQObjectPtr(false))) << "exists after delete";
  EXPECT_TRUE(same(vals[3], i(5))) << "delete gives the old value";
  EXPECT_TRUE(same(vals[4], i(5))) << "prepcall value";
  EXPECT_TRUE(same(vals[5], t2)) << "prepcall this";
  ASSERT_TRUE(t2.val.pTable->Get(i(1), got));
  EXPECT_EQ(got.val.nInteger, 5);
}

// Reads K("y") from R(1) through the literal cache; the instruction is at 0.
SQObjectPtr literal_reader(ExecTest &t, const char *key = "y")
{
  BytecodeAssembler a = t.fn(3, 2);
  SQInt32 k = a.literal(t.str(key));
  a.emit(_OP_GET_LITERAL, 2, k, 1);
  a.emit(_OP_RETURN, 1, 2);
  return t.closureOf(a);
}
// Stores R(2) under K("y") in R(1); the instruction is at 0.
SQObjectPtr literal_writer(ExecTest &t, const char *key = "y")
{
  BytecodeAssembler a = t.fn(4, 3);
  SQInt32 k = a.literal(t.str(key));
  a.emit(_OP_SET_LITERAL, 3, k, 1, 2);
  a.emit(_OP_RETURN, 1, 3);
  return t.closureOf(a);
}

TEST_F(ExecMember, LiteralCacheOnTables)
{
  SQObjectPtr rd = literal_reader(*this);
  SQObjectPtr small = table();
  small.val.pTable->NewSlot(str("x"), i(1));
  small.val.pTable->NewSlot(str("y"), i(2));
  ASSERT_NE(small.val.pTable->shapeHash, 0u);
  EXPECT_EQ(result(rd, {small}).val.nInteger, 2);
  uint64_t w = cache_word_of(rd, 0);
  SQHash s = small.val.pTable->shapeHash;
  EXPECT_EQ(w & ~uint64_t(31), s & ~uint64_t(31)) << "the word keeps the shape";
  SQTable::Node *node = small.val.pTable->FindNode(str("y"));
  EXPECT_EQ(w & 31, uint64_t(node - small.val.pTable->nodes)) << "and the node";
  // A hit reads the node: change the value in place.
  node->val = i(20);
  EXPECT_EQ(result(rd, {small}).val.nInteger, 20);
  // Another shape: a miss that refreshes the word, and still the right value.
  SQObjectPtr other = table();
  other.val.pTable->NewSlot(str("y"), i(3));
  EXPECT_EQ(result(rd, {other}).val.nInteger, 3);
  EXPECT_EQ(cache_word_of(rd, 0) & ~uint64_t(31), other.val.pTable->shapeHash & ~uint64_t(31));
  // A stale word whose node holds another key is caught by the key check.
  set_cache_word(rd, 0, (s & ~uint64_t(31)) | uint64_t(small.val.pTable->FindNode(str("x")) - small.val.pTable->nodes));
  EXPECT_EQ(result(rd, {small}).val.nInteger, 20);
  // A big table has no shape: the general path.
  SQObjectPtr big = table();
  for (int n = 0; n < 40; n++)
    big.val.pTable->NewSlot(i(n), i(n));
  big.val.pTable->NewSlot(str("y"), i(4));
  EXPECT_EQ(big.val.pTable->shapeHash, 0u);
  EXPECT_EQ(result(rd, {big}).val.nInteger, 4);
  // Missing key: the index error.
  SQObjectPtr res;
  EXPECT_FALSE(call(rd, {table()}, res));
  EXPECT_EQ(lastError().rfind("the index ", 0), 0u) << lastError();
  // A weak value reads as its target.
  SQObjectPtr target = table();
  SQObjectPtr weak(target.val.pTable->GetWeakRef(ss->allocCtx, OT_TABLE, 0));
  SQObjectPtr holder = table();
  holder.val.pTable->NewSlot(str("y"), weak);
  EXPECT_EQ(result(rd, {holder}).val.pTable, target.val.pTable);
}

TEST_F(ExecMember, LiteralStoresAndFrozenReferences)
{
  SQObjectPtr wr = literal_writer(*this), rd = literal_reader(*this);
  SQObjectPtr t = table();
  t.val.pTable->NewSlot(str("y"), i(1));
  EXPECT_EQ(result(wr, {t, i(5)}).val.nInteger, 5);
  SQObjectPtr got;
  t.val.pTable->Get(str("y"), got);
  EXPECT_EQ(got.val.nInteger, 5);
  EXPECT_EQ(result(wr, {t, i(6)}).val.nInteger, 6) << "through the cached node";
  t.val.pTable->Get(str("y"), got);
  EXPECT_EQ(got.val.nInteger, 6);
  // A store of a missing key goes the general way, which refuses it.
  SQObjectPtr res;
  EXPECT_FALSE(call(wr, {table(), i(1)}, res));
  EXPECT_EQ(lastError().rfind("the index ", 0), 0u) << lastError();

  SQObjectPtr frozen(t);
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  EXPECT_FALSE(call(wr, {frozen, i(7)}, res));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  SQObjectPtr inner = table();
  t.val.pTable->NewSlot(str("y"), inner);
  SQObjectPtr read = result(rd, {frozen});
  EXPECT_EQ(read.val.pTable, inner.val.pTable);
  EXPECT_TRUE(sq_is_immutable(read)) << "a read through a frozen reference is frozen";
  EXPECT_FALSE(sq_is_immutable(result(rd, {t})));
}

// A class with fields "x" and "y" (and a method "m"), locked unless asked.
SQObjectPtr make_class(ExecTest &t, bool lock, std::initializer_list<const char *> fields = {"x", "y"})
{
  SQClass *c = SQClass::Create(t.ss, nullptr);
  SQObjectPtr cls(c);
  SQInteger n = 10;
  for (const char *name : fields)
    c->NewSlot(t.ss, t.str(name), SQObjectPtr(n++), false);
  SQObjectPtr method = t.native([](SQVM *) -> SQInteger { return 0; });
  c->NewSlot(t.ss, t.str("m"), method, false);
  if (lock)
    c->SetLocked();
  return cls;
}

TEST_F(ExecMember, LiteralCacheOnInstances)
{
  SQObjectPtr rd = literal_reader(*this), wr = literal_writer(*this);
  SQObjectPtr cls = make_class(*this, true);
  SQObjectPtr inst(SQInstance::Create(ss, cls.val.pClass));
  EXPECT_EQ(result(rd, {inst}).val.nInteger, 11);
  uint64_t w = cache_word_of(rd, 0);
  EXPECT_EQ(w & SQ_CLASS_LOCK_ID_MASK, cls.val.pClass->lockId);
  SQInteger yidx = 0;
  ASSERT_TRUE(cls.val.pClass->GetMember(str("y"), yidx));
  EXPECT_EQ(SQInteger(w >> 40), yidx);
  // The hit uses the word: point it at x and the read gives x.
  SQInteger xidx = 0;
  cls.val.pClass->GetMember(str("x"), xidx);
  set_cache_word(rd, 0, (uint64_t(xidx) << 40) | cls.val.pClass->lockId);
  EXPECT_EQ(result(rd, {inst}).val.nInteger, 10);
  set_cache_word(rd, 0, 0);
  // Stores: a field in place, a method refused, native fields checked.
  EXPECT_EQ(result(wr, {inst, i(42)}).val.nInteger, 42);
  EXPECT_EQ(result(rd, {inst}).val.nInteger, 42);
  SQObjectPtr res;
  SQObjectPtr wm = literal_writer(*this, "m");
  EXPECT_FALSE(call(wm, {inst, i(1)}, res));
  EXPECT_EQ(lastError().rfind("the index ", 0), 0u) << lastError();
  SQObjectPtr rm = literal_reader(*this, "m");
  EXPECT_EQ(result(rm, {inst}).tag, OT_NATIVECLOSURE) << "a method reads through the member index";
  SQObjectPtr rq = literal_reader(*this, "q");
  EXPECT_FALSE(call(rq, {inst}, res));
  EXPECT_EQ(lastError().rfind("the index ", 0), 0u) << lastError();
}

TEST_F(ExecMember, NativeFieldStoreChecksTheType)
{
  SQClass *c = SQClass::Create(ss, nullptr);
  SQObjectPtr cls(c);
  c->udSize = 8;
  ASSERT_TRUE(c->NewNativeField(ss, str("y"), 0, SQ_NF_INT32));
  c->SetLocked();
  SQObjectPtr inst(SQInstance::Create(ss, c));
  ASSERT_NE(inst.val.pInstance->up, nullptr);
  SQObjectPtr wr = literal_writer(*this), rd = literal_reader(*this), res;
  EXPECT_EQ(result(wr, {inst, i(12)}).val.nInteger, 12);
  EXPECT_EQ(result(rd, {inst}).val.nInteger, 12);
  EXPECT_FALSE(call(wr, {inst, str("no")}, res));
  EXPECT_EQ(lastError(), "type mismatch in native field assignment");
}

TEST_F(ExecMember, UnlockedClassIsServedByItsMemberTable)
{
  SQObjectPtr rd = literal_reader(*this);
  SQObjectPtr cls = make_class(*this, false);
  SQObjectPtr inst(SQInstance::Create(ss, cls.val.pClass));
  ASSERT_FALSE(cls.val.pClass->IsLocked());
  for (int n = 0; n < 2; n++)
  {
    EXPECT_EQ(result(rd, {inst}).val.nInteger, 11);
    EXPECT_EQ(cache_word_of(rd, 0) & SQ_CLASS_LOCK_ID_MASK, 0u) << "no usable lock identity";
  }
}

TEST_F(ExecMember, CacheOfAFreedClassNeverMatchesItsSuccessor)
{
  SQObjectPtr rd = literal_reader(*this);
  SQClass *oldAddress = nullptr;
  {
    SQObjectPtr cls = make_class(*this, true, {"x", "y"});
    oldAddress = cls.val.pClass;
    SQObjectPtr inst(SQInstance::Create(ss, cls.val.pClass));
    EXPECT_EQ(result(rd, {inst}).val.nInteger, 11);
  }
  // A class of another layout, very likely in the freed block: y is now its
  // third field, and in a second one y does not exist at all.
  for (auto fields : {std::vector<const char *>{"a", "b", "y"}, std::vector<const char *>{"p", "q"}})
  {
    SQClass *c = SQClass::Create(ss, nullptr);
    SQObjectPtr cls(c);
    SQInteger n = 20;
    for (const char *name : fields)
      c->NewSlot(ss, str(name), SQObjectPtr(n++), false);
    c->SetLocked();
    SQObjectPtr inst(SQInstance::Create(ss, c));
    SQObjectPtr res;
    bool ok = call(rd, {inst}, res);
    if (fields.size() == 3)
    {
      ASSERT_TRUE(ok) << lastError();
      EXPECT_EQ(res.val.nInteger, 22) << (c == oldAddress ? "same address" : "new address");
    }
    else
    {
      EXPECT_FALSE(ok);
      EXPECT_EQ(lastError().rfind("the index ", 0), 0u) << lastError();
    }
    oldAddress = c;
  }
}
} // namespace
