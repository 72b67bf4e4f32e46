// Tables: sizing, growth and shrinking, key identity, removal, clearing,
// weak values, iteration, the shape hash, node-array equality and cloning,
// and a model test against std::unordered_map.
#include "vmTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

namespace
{
// Each parameter pairs a readable title with a plain function that receives the running fixture.
// The helpers are public because those functions are not members and reach them through the
// reference they are given.
class TableTest : public VmTest, public ::testing::WithParamInterface<std::pair<const char *, void (*)(TableTest &)>>
{
public:
  // Pooled: tables are built in the blocks other tables gave back.
  TableTest() : VmTest(true) {}
  // Tables live as long as the test body; the held values go before teardown.
  SQTable *table(SQInteger size)
  {
    // The vector owns the reference and the caller gets a borrowed pointer. Growth of the vector
    // moves the holders, not the tables, so pointers returned earlier stay valid until held is
    // cleared.
    held.push_back(SQObjectPtr(SQTable::Create(ss, size)));
    return held.back().val.pTable;
  }
  SQObjectPtr s(const char *text) { return str(text); }
  static SQObjectPtr i(SQInteger v) { return SQObjectPtr(v); }
  static SQObjectPtr f(SQFloat v) { return SQObjectPtr(v); }
  // The result is -1 for an absent key and for a value that is not an integer, and a stored -1
  // reads the same. Cases that care about the difference call Get directly.
  static SQInteger valueOf(SQTable *t, const SQObject &key)
  {
    SQObjectPtr out;
    return t->Get(key, out) && out.tag == OT_INTEGER ? out.val.nInteger : -1;
  }
  // Fills the allocator's pool with dirty blocks, so the next tables are
  // built in recycled memory. Neighbouring blocks hold 0xAA and 0x55: two
  // tables then see different old bytes wherever a record leaves any unset.
  void poisonCache()
  {
    // Blocks are collected first and freed only after the last allocation. Freeing inside the loop
    // could hand the same block out again, and fewer distinct blocks would end up dirty.
    std::vector<std::pair<void *, SQUnsignedInteger>> blocks;
    for (SQUnsignedInteger size = 8; size <= SQ_ALLOC_MAX_POOLED; size += 8)
      for (int n = 0; n < 8; n++)
      {
        void *p = sq_vm_malloc(ss->allocCtx, size);
        memset(p, n % 2 ? 0x55 : 0xAA, size);
        blocks.push_back({p, size});
      }
    // The allocator takes the size on free, so each block is returned with the size it was
    // requested with.
    for (auto &[p, size] : blocks)
      sq_vm_free(ss->allocCtx, p, size);
  }
  // Two integer keys that share a main position in a table of `nodes` nodes.
  static std::pair<SQInteger, SQInteger> collidingInts(SQUnsignedInteger32 nodes)
  {
    // Maps a main position to the first key that landed there. With 8 nodes there are only 8
    // positions, so a repeat comes by the ninth key (k = 8) at the latest. The mask requires a
    // power of two for the node count.
    std::map<SQUnsignedInteger32, SQInteger> seen;
    for (SQInteger k = 0;; k++)
    {
      SQUnsignedInteger32 mp = sq_table_key_hash(i(k)) & (nodes - 1);
      auto [it, fresh] = seen.emplace(mp, k);
      if (!fresh)
        return {it->second, k};
    }
  }

  std::vector<SQObjectPtr> held;

protected:
  void TearDown() override
  {
    held.clear();
    VmTest::TearDown();
  }
};

// The keys are bare SQObject values without reference counting, so the invented pointer payloads
// are hashed as numbers and never followed.
TEST(TableKeyHash, ByType)
{
  auto obj = [](SQObjectType tag, SQUnsignedInteger raw) {
    SQObject o{tag, 0, {}};
    o.val.raw = raw;
    return o;
  };
  // The payload is zeroed before the float is written, so bytes that the float does not cover hold
  // a known value.
  SQObject fl = obj(OT_FLOAT, 0);
  fl.val.fFloat = 1.0f;
  struct Case
  {
    const char *what;
    SQObject key;
    // For pointers the expected value is the address shifted right by 4 and cut to 32 bits:
    // 0x123456789abcdef0 becomes 0x0123456789abcdef, and its low half is 0x89abcdef. Integer -1,
    // false and null all hash to 0, so a hash match alone never proves that two keys are equal.
    SQUnsignedInteger32 hash;
  } cases[] = {
    {"true", obj(OT_BOOL, 1), 1},
    {"false", obj(OT_BOOL, 0), 0},
    {"integer 1", obj(OT_INTEGER, 1), 0x045d9b66u},
    {"integer -1", obj(OT_INTEGER, ~0ull), 0},
    {"integer 2^31", obj(OT_INTEGER, 1ull << 31), 0x53fb4cc0u},
    {"float 1.0", fl, 0x3f80007fu},
    {"null", obj(OT_NULL, 0), 0},
    {"pointer", obj(OT_ARRAY, 0x123456789abcdef0ull), 0x89abcdefu},
    {"high pointer", obj(OT_USERPOINTER, 0xfedcba9876543210ull), 0x87654321u},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sq_table_key_hash(c.key), c.hash) << c.what;
}

// One step of 64-bit FNV-1a: xor the byte in, then multiply by the prime, with unsigned
// wraparound. The shape hash case uses it to rebuild the expected value independently of the
// table.
SQHash fnv(SQHash h, SQUnsignedInteger byte) { return (h ^ byte) * 0x100000001b3ull; }

// The lambdas capture nothing, which is what lets them convert to function pointers; state comes
// in through T. The title also feeds the generated test name, together with the position in this
// array, so inserting an entry in the middle renames the tests after it.
const std::pair<const char *, void (*)(TableTest &)> table_cases[] = {
  {"initial sizes round up to powers of two",
   [](TableTest &T) {
     const std::pair<SQInteger, SQUnsignedInteger32> sizes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {17, 32}, {32, 32}};
     for (auto [size, nodes] : sizes)
     {
       SQTable *t = T.table(size);
       EXPECT_EQ(t->NodeCount(), nodes) << size;
       // An empty table starts with its free pointer on the last node, for example nodes[3] when
       // there are four.
       EXPECT_EQ(t->firstFree, &t->nodes[nodes - 1]);
       EXPECT_EQ(t->CountUsed(), 0);
       EXPECT_EQ(t->shapeHash, 0u);
       EXPECT_EQ(t->GetType(), OT_TABLE);
       EXPECT_EQ(t->delegate, nullptr);
     }
   }},
  {"every node holds a key: growth on the second, third and fifth key",
   [](TableTest &T) {
     SQTable *t = T.table(0);
     // Entry k is the node count once k + 1 keys are in. The fourth key fills 4 of 4 nodes without
     // a resize, the fifth finds no free node and doubles to 8, and the ninth doubles to 16.
     const SQUnsignedInteger32 after[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
     for (int k = 0; k < 9; k++)
     {
       t->NewSlot(T.i(k * 7), T.i(k));
       EXPECT_EQ(t->NodeCount(), after[k]) << "after key " << k + 1;
       EXPECT_EQ(t->CountUsed(), k + 1);
     }
     for (int k = 0; k < 9; k++)
       EXPECT_EQ(T.valueOf(t, T.i(k * 7)), k);
   }},
  {"a full table finds and walks every key and grows on the next new key",
   [](TableTest &T) {
     for (SQUnsignedInteger32 nodes : {1u, 2u, 4u, 8u, 16u})
     {
       SCOPED_TRACE(nodes);
       SQTable *t = T.table(nodes);
       for (SQUnsignedInteger32 k = 0; k < nodes; k++)
         t->NewSlot(T.i(k * 1000003), T.i(k));
       // Fatal on failure, because the checks below assume exactly as many keys as nodes, with no
       // node left over.
       ASSERT_EQ(t->NodeCount(), nodes) << "the keys fill the table without a resize";
       for (SQUnsignedInteger32 n = 0; n < nodes; n++)
         EXPECT_FALSE(t->nodes[n].Empty()) << "node " << n;
       std::set<SQInteger> walked;
       // The walk starts at integer 0 and passes each returned position back in until Next gives
       // -1. The set exposes a node visited twice, and the size check afterwards exposes a node
       // skipped.
       SQObjectPtr pos(SQInteger(0)), k, v;
       for (SQInteger next; (next = t->Next(false, pos, k, v)) != -1; pos = next)
         EXPECT_TRUE(walked.insert(v.val.nInteger).second) << "walked twice: " << v.val.nInteger;
       EXPECT_EQ(walked.size(), nodes);
       // Key 0 is already present (0 * 1000003), so this write must find it before looking for a
       // free node. Growing first would double a full table for a mere replacement.
       t->NewSlot(T.i(0), T.i(100));
       EXPECT_EQ(t->NodeCount(), nodes) << "a replaced value needs no node";
       t->NewSlot(T.s("one more"), T.i(-1));
       EXPECT_EQ(t->NodeCount(), nodes * 2);
       EXPECT_EQ(T.valueOf(t, T.i(0)), 100);
       // Starts at 1 because the value of key 0 has just been replaced by 100.
       for (SQUnsignedInteger32 k = 1; k < nodes; k++)
         EXPECT_EQ(T.valueOf(t, T.i(k * 1000003)), SQInteger(k));
       EXPECT_EQ(T.valueOf(t, T.s("one more")), -1);
     }
   }},
  {"a key removed from a full table leaves no node linked twice",
   [](TableTest &T) {
     // Keys sharing main position 0, so every key after the first is chained
     // through a free node and the last one in is the tail of the chain.
     for (SQUnsignedInteger32 nodes : {2u, 4u, 8u})
     {
       SCOPED_TRACE(nodes);
       std::vector<SQInteger> keys;
       // Collects one key more than there are nodes: the first ones fill the table and the last is
       // kept for the insert after the removal.
       for (SQInteger k = 0; keys.size() < nodes + 1; k++)
         if ((sq_table_key_hash(T.i(k)) & (nodes - 1)) == 0)
           keys.push_back(k);
       SQTable *t = T.table(nodes);
       for (SQUnsignedInteger32 k = 0; k < nodes; k++)
         t->NewSlot(T.i(keys[k]), T.i(SQInteger(k)));
       ASSERT_EQ(t->NodeCount(), nodes);
       // The second key went into the first free node and leads nothing.
       t->Remove(T.i(keys[1]));
       // The new key has the same main position as the others, so it too must be linked into that
       // chain. If the emptied node were linked in again while still part of the chain, the chain
       // would loop.
       t->NewSlot(T.i(keys[nodes]), T.i(-1));
       for (SQUnsignedInteger32 n = 0; n < t->NodeCount(); n++)
       {
         SQUnsignedInteger32 steps = 0;
         // A sound chain has at most NodeCount nodes. The walk gives up one step beyond that, so a
         // loop in a 4-node table ends with steps at 5 and fails the assertion instead of hanging
         // the test.
         for (SQTable::Node *p = &t->nodes[n]; p && steps <= t->NodeCount(); p = p->next)
           steps++;
         ASSERT_LE(steps, t->NodeCount()) << "the chain from node " << n << " loops";
       }
       EXPECT_EQ(T.valueOf(t, T.i(keys[nodes])), -1);
       EXPECT_EQ(T.valueOf(t, T.i(keys[1])), -1) << "removed";
       for (SQUnsignedInteger32 k = 2; k < nodes; k++)
         EXPECT_EQ(T.valueOf(t, T.i(keys[k])), SQInteger(k));
     }
   }},
  {"keys match by tag and payload bits",
   [](TableTest &T) {
     SQTable *t = T.table(0);
     SQFloat nan = std::numeric_limits<SQFloat>::quiet_NaN();
     // Integer 0, false and null differ by tag, while 0.0 and -0.0 differ only in the sign bit.
     // Comparing bits also lets NaN find itself, which a floating-point comparison would not, and
     // null is an ordinary key here.
     SQObjectPtr keys[] = {T.i(1), T.f(1.0f), T.f(0.0f), T.f(-0.0f), T.i(0), SQObjectPtr(false), SQObjectPtr(true),
                           SQObjectPtr(), T.f(nan), T.s("1")};
     SQInteger v = 100;
     for (const SQObjectPtr &k : keys)
       t->NewSlot(k, T.i(v++));
     EXPECT_EQ(t->CountUsed(), SQInteger(std::size(keys)));
     v = 100;
     for (const SQObjectPtr &k : keys)
       EXPECT_EQ(T.valueOf(t, k), v++) << GetTypeName(k);
     // The flag byte of a key is not part of its identity.
     SQObjectPtr frozenKey = T.s("1");
     // The string "1" was the tenth key, so it holds 100 + 9 = 109. Both calls to s must yield the
     // same string object for this to match, since the payload compared is the pointer.
     frozenKey.setFlags(SQOBJ_FLAG_IMMUTABLE);
     EXPECT_EQ(T.valueOf(t, frozenKey), 109);
   }},
  {"replacing a value keeps one key",
   [](TableTest &T) {
     SQTable *t = T.table(0);
     t->NewSlot(T.s("k"), T.i(1));
     t->NewSlot(T.s("k"), T.i(2));
     EXPECT_EQ(t->CountUsed(), 1);
     EXPECT_EQ(T.valueOf(t, T.s("k")), 2);
     EXPECT_TRUE(t->Set(T.s("k"), T.i(3)));
     EXPECT_EQ(T.valueOf(t, T.s("k")), 3);
   }},
  {"set on an absent key changes nothing",
   [](TableTest &T) {
     SQTable *t = T.table(4);
     t->NewSlot(T.s("a"), T.i(1));
     SQHash shape = t->shapeHash;
     // Set only updates: it returns false for a missing key and inserts nothing, unlike NewSlot.
     EXPECT_FALSE(t->Set(T.s("b"), T.i(2)));
     EXPECT_EQ(t->CountUsed(), 1);
     EXPECT_EQ(t->NodeCount(), 4u);
     EXPECT_EQ(t->shapeHash, shape);
     SQObjectPtr out;
     EXPECT_FALSE(t->Get(T.s("b"), out));
     EXPECT_EQ(out.tag, OT_NULL);
   }},
  {"removal down to one used of eight shrinks to four; an absent key changes nothing",
   [](TableTest &T) {
     SQTable *t = T.table(0);
     for (const char *k : {"a", "b", "c", "d", "e"})
       t->NewSlot(T.s(k), T.i(1));
     ASSERT_EQ(t->NodeCount(), 8u);
     SQHash shape = t->shapeHash;
     EXPECT_NE(shape, 0u);
     t->Remove(T.s("nope"));
     EXPECT_EQ(t->NodeCount(), 8u);
     EXPECT_EQ(t->shapeHash, shape);
     EXPECT_EQ(t->CountUsed(), 5);
     // Five keys sit in eight nodes. The first three removals leave 4, 3 and 2 keys and keep the
     // size; the fourth leaves 1 and halves the array.
     const SQUnsignedInteger32 after[] = {8, 8, 8, 4};
     const char *order[] = {"a", "b", "c", "d"};
     for (int k = 0; k < 4; k++)
     {
       t->Remove(T.s(order[k]));
       EXPECT_EQ(t->NodeCount(), after[k]) << "after removing " << order[k];
       // One successful removal already resets the shape to 0, and the later rehash to four nodes
       // does not restore it, although a single string key remains.
       EXPECT_EQ(t->shapeHash, 0u);
     }
     EXPECT_EQ(t->CountUsed(), 1);
     EXPECT_EQ(T.valueOf(t, T.s("e")), 1);
     EXPECT_EQ(T.valueOf(t, T.s("a")), -1);
   }},
  {"removal keeps chains through emptied nodes",
   [](TableTest &T) {
     // The first key takes the shared main position and the second hangs off it by a link.
     // Removing the first must leave that link in place, or the second key becomes unreachable.
     // Two keys in eight nodes do not trigger a shrink, so no rehash rebuilds the chain in
     // between.
     auto [a, b] = T.collidingInts(8);
     SQTable *t = T.table(8);
     t->NewSlot(T.i(a), T.i(1));
     t->NewSlot(T.i(b), T.i(2));
     t->NewSlot(T.i(1000), T.i(3));
     t->Remove(T.i(a));
     EXPECT_EQ(T.valueOf(t, T.i(b)), 2);
     // Putting the removed key back must not cut off or duplicate the key chained behind it, hence
     // the lookups and the count that follow.
     t->NewSlot(T.i(a), T.i(4));
     EXPECT_EQ(T.valueOf(t, T.i(a)), 4);
     EXPECT_EQ(T.valueOf(t, T.i(b)), 2);
     EXPECT_EQ(T.valueOf(t, T.i(1000)), 3);
     EXPECT_EQ(t->CountUsed(), 3);
   }},
  {"clear with shrink 1->2, 2->4, 8->4; without shrink keeps the nodes",
   [](TableTest &T) {
     // Shrinking here picks a new size and can enlarge a tiny table: one node becomes two, and two
     // become four.
     const std::pair<SQInteger, SQUnsignedInteger32> shrink[] = {{1, 2}, {2, 4}, {8, 4}};
     for (auto [size, nodes] : shrink)
     {
       SQTable *t = T.table(size);
       t->Clear(true);
       EXPECT_EQ(t->NodeCount(), nodes) << size;
     }
     SQTable *t = T.table(0);
     for (const char *k : {"a", "b", "c"})
       t->NewSlot(T.s(k), T.s(k));
     SQUnsignedInteger32 nodes = t->NodeCount();
     t->Clear(false);
     EXPECT_EQ(t->NodeCount(), nodes);
     EXPECT_EQ(t->CountUsed(), 0);
     EXPECT_EQ(t->shapeHash, 0u);
     // The free pointer must return to the last node as in a new table, so that later inserts can
     // use the emptied nodes.
     EXPECT_EQ(t->firstFree, &t->nodes[nodes - 1]);
     EXPECT_EQ(T.valueOf(t, T.s("a")), -1);
     SQObjectPtr k, v;
     EXPECT_EQ(t->Next(false, T.i(0), k, v), -1);
     t->NewSlot(T.s("a"), T.i(5));
     EXPECT_EQ(T.valueOf(t, T.s("a")), 5);
   }},
  {"weak values read through except for raw Next",
   [](TableTest &T) {
     SQTable *t = T.table(0);
     SQObjectPtr arr(SQArray::Create(T.ss, 0));
     // The table holds only the weak reference, so arr remains the owner that keeps the array
     // alive.
     t->NewSlot(T.s("w"), SQObjectPtr(arr.val.pArray->GetWeakRef(T.ss->allocCtx, OT_ARRAY, 0)));
     SQObjectPtr out, k, v;
     ASSERT_TRUE(t->Get(T.s("w"), out));
     EXPECT_EQ(out.tag, OT_ARRAY);
     EXPECT_EQ(out.val.pArray, arr.val.pArray);
     // The same entry is walked twice: without raw the caller gets the array itself, with raw it
     // gets the weak reference object.
     ASSERT_NE(t->Next(false, T.i(0), k, v), -1);
     EXPECT_EQ(v.tag, OT_ARRAY);
     ASSERT_NE(t->Next(true, T.i(0), k, v), -1);
     EXPECT_EQ(v.tag, OT_WEAKREF);
     v.Null();
     // Get placed a strong reference to the array in out. It has to go before arr is cleared, or
     // the array would survive.
     out.Null();
     arr.Null(); // the target dies
     // A dead target does not remove the key: Get still succeeds, and the value reads as null.
     ASSERT_TRUE(t->Get(T.s("w"), out));
     EXPECT_EQ(out.tag, OT_NULL);
   }},
  {"Next walks the node array",
   [](TableTest &T) {
     SQObjectPtr k, v;
     SQTable *empty = T.table(0);
     EXPECT_EQ(empty->Next(false, T.i(0), k, v), -1);
     SQTable *t = T.table(4);
     t->NewSlot(T.s("only"), T.i(1));
     // The node is chosen by the key's hash, so the index is looked up rather than assumed.
     SQInteger at = SQInteger(t->FindNode(T.s("only")) - t->nodes);
     struct Case
     {
       // Positions that are not integers start the walk at the beginning, even float 2.0. An
       // integer names the first node to look at: with the key in node 2, positions 0 and 2 both
       // return 3, and position 3 finds nothing more. Node count and -1 lie outside the array and
       // end the walk.
       SQObjectPtr pos;
       SQInteger next;
     } cases[] = {{T.i(0), at + 1}, {T.s("x"), at + 1}, {SQObjectPtr(), at + 1}, {T.f(2.0f), at + 1},
                  {T.i(at), at + 1}, {T.i(at + 1), -1},  {T.i(4), -1},         {T.i(-1), -1}};
     for (const Case &c : cases)
     {
       // Cleared for each row, so a key left by the previous row cannot satisfy the check below.
       k.Null();
       EXPECT_EQ(t->Next(false, c.pos, k, v), c.next) << GetTypeName(c.pos);
       if (c.next != -1)
       {
         EXPECT_EQ(k.val.pString, T.s("only").val.pString);
       }
     }
   }},
  {"GetStrValue32 reads the low half of the payload",
   [](TableTest &T) {
     SQTable *t = T.table(0);
     // 2^32 + 5 has 5 in its low 32 bits, so the upper half is dropped without an error. For -2
     // the low half is 0xFFFFFFFE, which reads back as -2 in 32 bits.
     t->NewSlot(T.s("n"), T.i((SQInteger(1) << 32) + 5));
     t->NewSlot(T.s("m"), T.i(-2));
     SQInt32 out = 0;
     ASSERT_TRUE(t->GetStrValue32(T.s("n").val.pString, out));
     EXPECT_EQ(out, 5);
     ASSERT_TRUE(t->GetStrValue32(T.s("m").val.pString, out));
     EXPECT_EQ(out, -2);
     EXPECT_FALSE(t->GetStrValue32(T.s("z").val.pString, out));
   }},
  {"shape hash: equal for equal string-key order, 0 for other keys or above 32 nodes",
   [](TableTest &T) {
     auto build = [&](SQInteger size, std::initializer_list<const char *> keys) {
       SQTable *t = T.table(size);
       for (const char *k : keys)
         t->NewSlot(T.s(k), T.i(1));
       return t;
     };
     // Five keys take the tables through several rehashes, so the equality below also shows that
     // growth gives the same shape for the same history.
     SQTable *a = build(0, {"x", "y", "z", "w", "v"});
     SQTable *b = build(0, {"x", "y", "z", "w", "v"});
     SQTable *c = build(0, {"y", "x", "z", "w", "v"});
     EXPECT_NE(a->shapeHash, 0u);
     EXPECT_EQ(a->shapeHash, b->shapeHash);
     EXPECT_NE(a->shapeHash, c->shapeHash);
     // Only the node count matters for this limit: two string keys in 64 nodes give 0, while the
     // same two in 32 nodes give a shape.
     EXPECT_EQ(build(64, {"x", "y"})->shapeHash, 0u) << "above 32 nodes";
     EXPECT_NE(build(32, {"x", "y"})->shapeHash, 0u);
     SQTable *mixed = build(0, {"x"});
     mixed->NewSlot(T.i(1), T.i(1));
     EXPECT_EQ(mixed->shapeHash, 0u);
     mixed->NewSlot(T.s("q"), T.i(1));
     EXPECT_EQ(mixed->shapeHash, 0u) << "a lost shape stays lost while keys remain";

     // The value itself: node index, then four bytes of the string's address.
     SQTable *one = build(4, {"x"});
     SQObjectPtr x = T.s("x");
     auto p = reinterpret_cast<uintptr_t>(x.val.pString);
     // A lone key sits at its main position, so its node index is the hash masked with 3 for four
     // nodes. The loop then feeds in address bits 3 to 34, one byte at a time. Because the address
     // takes part, the expected value must be computed at run time.
     SQHash h = fnv(0xcbf29ce484222325ull, sq_table_key_hash(x) & 3);
     for (int shift : {3, 11, 19, 27})
       h = fnv(h, (p >> shift) & 0xFF);
     EXPECT_EQ(one->shapeHash, h);
   }},
  {"EqualNodes compares layouts byte for byte, also in recycled blocks",
   [](TableTest &T) {
     // The byte comparison covers whatever the nodes contain, padding included. Fresh memory could
     // hide bytes left unset, while the recycled blocks make two otherwise equal tables differ
     // there.
     for (bool dirty : {false, true})
     {
       SCOPED_TRACE(dirty ? "recycled blocks filled with 0xAA and 0x55" : "fresh blocks");
       if (dirty)
         T.poisonCache();
       SQObjectPtr shared = T.s("v");
       auto one = [&](const char *key, const SQObject &value) {
         SQTable *t = T.table(2);
         t->NewSlot(T.s(key), value);
         return t;
       };
       SQTable *a = one("k", shared), *b = one("k", shared);
       EXPECT_TRUE(a->EqualNodes(a));
       EXPECT_TRUE(a->EqualNodes(b));
       EXPECT_FALSE(a->EqualNodes(one("k", T.s("w")))) << "other value";
       EXPECT_FALSE(a->EqualNodes(one("j", shared))) << "other key";
       EXPECT_TRUE(T.table(2)->EqualNodes(T.table(2))) << "both empty";
       EXPECT_FALSE(T.table(1)->EqualNodes(T.table(2))) << "node counts differ";
       SQTable *two = one("k", shared);
       // Two keys fit in two nodes, so the node counts still agree and cannot be the reason for
       // the mismatch.
       two->NewSlot(T.s("l"), shared);
       EXPECT_FALSE(a->EqualNodes(two)) << "used counts differ";
       SQTable *noShape = one("k", shared);
       // Written directly so that the shape hash is the only difference between the two tables.
       noShape->shapeHash = 0;
       EXPECT_FALSE(a->EqualNodes(noShape)) << "shape hashes differ";

       const auto colliding = TableTest::collidingInts(4);
       const SQInteger ka = colliding.first, kb = colliding.second;
       auto chained = [&] {
         SQTable *t = T.table(4);
         t->NewSlot(T.i(ka), T.i(1));
         t->NewSlot(T.i(kb), T.i(1));
         return t;
       };
       SQTable *c1 = chained();
       EXPECT_TRUE(c1->EqualNodes(c1));
       // Links are compared as raw pointers, so a false result does not prove different contents.
       // Two tables with the same keys and values but a chained node still compare unequal.
       EXPECT_FALSE(c1->EqualNodes(chained())) << "next links point into each table's own array";
     }
   }},
  {"Clone copies nodes, links, counts, shape and delegate",
   [](TableTest &T) {
     // The colliding keys are at most 8, so they can never coincide with 77 and the five inserts
     // below add five different keys.
     auto [ka, kb] = TableTest::collidingInts(8);
     SQTable *t = T.table(0);
     for (SQInteger k : {ka, kb, SQInteger(77)})
       t->NewSlot(T.i(k), T.i(k + 1));
     t->NewSlot(T.s("name"), T.s("value"));
     t->NewSlot(T.s("more"), T.s("value"));
     ASSERT_EQ(t->NodeCount(), 8u) << "the colliding pair shares a chain";
     SQTable *mt = T.table(0);
     ASSERT_TRUE(t->SetDelegate(mt));
     T.held.push_back(SQObjectPtr(t->Clone()));
     SQTable *c = T.held.back().val.pTable;
     EXPECT_EQ(c->NodeCount(), t->NodeCount());
     EXPECT_EQ(c->CountUsed(), t->CountUsed());
     EXPECT_EQ(c->shapeHash, t->shapeHash);
     // Turns the free pointer into an index, with -1 for null, because the pointers themselves
     // refer to different arrays.
     auto freeAt = [](const SQTable *x) { return x->firstFree ? x->firstFree - x->nodes : -1; };
     EXPECT_EQ(freeAt(c), freeAt(t));
     EXPECT_EQ(c->delegate, mt);
     // The three references are the one in held, the source's delegate and the clone's delegate.
     EXPECT_EQ(mt->refCount, 3u);
     for (SQUnsignedInteger32 n = 0; n < t->NodeCount(); n++)
     {
       EXPECT_TRUE(sq_table_keys_equal(c->nodes[n].key, t->nodes[n].key));
       // Compared as offsets: each link in the clone must point into its own array, at the same
       // index as in the source.
       EXPECT_EQ(c->nodes[n].next ? c->nodes[n].next - c->nodes : -1, t->nodes[n].next ? t->nodes[n].next - t->nodes : -1);
     }
     for (SQInteger k : {ka, kb, SQInteger(77)})
       EXPECT_EQ(T.valueOf(c, T.i(k)), k + 1);
     // Changes a value and removes a chained key in the clone only. If the two tables shared nodes
     // or links, the source would show it in the checks below.
     c->NewSlot(T.i(ka), T.i(0));
     c->Remove(T.i(kb));
     EXPECT_EQ(T.valueOf(t, T.i(ka)), ka + 1) << "the source is untouched";
     EXPECT_EQ(T.valueOf(t, T.i(kb)), kb + 1);
   }},
  {"Growth and shrinking move entries with their references intact",
   [](TableTest &T) {
     SQTable *t = T.table(0);
     std::vector<SQObjectPtr> keys, vals;
     for (int n = 0; n < 100; n++)
     {
       keys.push_back(T.s(("k" + std::to_string(n)).c_str()));
       vals.push_back(SQObjectPtr(SQArray::Create(T.ss, 0)));
       t->NewSlot(keys.back(), vals.back());
     }
     ASSERT_GE(t->NodeCount(), 128u) << "the table grew through several rehashes";
     // A key or value still in the table has two references, one from the vectors here and one
     // from the table, and a removed one has only the first. A rehash that copied without
     // releasing would raise the count, and one that moved carelessly would lower it.
     auto expectCounts = [&](int kept, const char *when) {
       for (int n = 0; n < 100; n++)
       {
         unsigned inTable = n < kept ? 1 : 0;
         EXPECT_EQ(keys[n].val.pString->refCount, 1 + inTable) << when << ", key " << n;
         EXPECT_EQ(vals[n].val.pArray->refCount, 1 + inTable) << when << ", value " << n;
         // Lives for one iteration and is filled after the counts are read, so its own reference
         // does not disturb them.
         SQObjectPtr out;
         ASSERT_EQ(t->Get(keys[n], out), inTable == 1) << when << ", key " << n;
         if (inTable)
         {
           EXPECT_EQ(out.val.pArray, vals[n].val.pArray) << when << ", key " << n;
         }
       }
     };
     expectCounts(100, "after growing");
     // Removes keys 99 down to 5, which leaves keys 0 to 4 for the second count check.
     for (int n = 99; n >= 5; n--)
       t->Remove(keys[n]);
     EXPECT_LE(t->NodeCount(), 32u) << "removals shrank the table";
     expectCounts(5, "after shrinking");
   }},
  {"Finalize empties nodes and drops the delegate, keeping counts",
   [](TableTest &T) {
     SQTable *t = T.table(0);
     SQTable *mt = T.table(0);
     t->SetDelegate(mt);
     SQObjectPtr val(SQArray::Create(T.ss, 0));
     for (const char *k : {"a", "b", "c"})
       t->NewSlot(T.s(k), val);
     SQHash shape = t->shapeHash;
     auto *ff = t->firstFree;
     // Finalize releases references but is no substitute for Clear: afterwards CountUsed still
     // says 3 although the nodes are empty, and the shape hash and free pointer keep their old
     // values.
     t->Finalize();
     EXPECT_EQ(t->delegate, nullptr);
     EXPECT_EQ(mt->refCount, 1u);
     // The array was stored under three keys, so only the reference held by val is left.
     EXPECT_EQ(val.val.pArray->refCount, 1u);
     EXPECT_EQ(t->CountUsed(), 3);
     EXPECT_EQ(t->shapeHash, shape);
     EXPECT_EQ(t->firstFree, ff);
     for (SQUnsignedInteger32 n = 0; n < t->NodeCount(); n++)
       EXPECT_TRUE(t->nodes[n].Free());
   }},
};

TEST_P(TableTest, Case) { GetParam().second(*this); }

// GoogleTest does not accept spaces or punctuation in test names, so only letters and digits of
// the title are kept. The index after the 60-character cut keeps the names unique even if two
// shortened titles match.
INSTANTIATE_TEST_SUITE_P(Tables, TableTest, ::testing::ValuesIn(table_cases), [](const auto &info) {
  std::string name;
  for (const char *p = info.param.first; *p; p++)
    if (isalnum(static_cast<unsigned char>(*p)))
      name += *p;
  return name.substr(0, 60) + "_" + std::to_string(info.index);
});

// Random inserts, replacements, removals and Next walks against a model.
using TableModelTest = VmTest;

// Mirrors the table's own notion of identity, tag plus payload bits, and leaves the flags out. It
// owns no reference, so the pool must keep the objects alive for their addresses to stay unique.
struct ModelKey
{
  SQObjectType tag;
  SQUnsignedInteger raw;
  bool operator==(const ModelKey &) const = default;
};
struct ModelKeyHash
{
  // Mixing in the tag only spreads keys with equal payloads over the buckets; operator== still
  // decides whether two keys match.
  size_t operator()(const ModelKey &k) const { return std::hash<SQUnsignedInteger>()(k.raw * 31 + k.tag); }
};

TEST_F(TableModelTest, MatchesUnorderedMap)
{
  // The fixed seed makes a failing step number reproducible.
  std::mt19937 rng(12345);
  std::vector<SQObjectPtr> pool;
  // The pool ends up with 60 * 3 + 2 + 10 = 192 keys. That is small enough for 20000 steps to hit
  // the same keys often, so replacements and repeated removals really occur.
  for (int n = 0; n < 60; n++)
  {
    pool.push_back(SQObjectPtr(SQInteger(n * 1000003)));
    pool.push_back(SQObjectPtr(SQFloat(n) * 0.5f));
    pool.push_back(str(("key" + std::to_string(n)).c_str()));
  }
  pool.push_back(SQObjectPtr(true));
  pool.push_back(SQObjectPtr());
  // The arrays are all empty yet count as ten different keys, because arrays match by address.
  for (int n = 0; n < 10; n++)
    pool.push_back(SQObjectPtr(SQArray::Create(ss, 0)));

  SQObjectPtr hold(SQTable::Create(ss, 0));
  SQTable *t = hold.val.pTable;
  std::unordered_map<ModelKey, SQInteger, ModelKeyHash> model;
  auto mk = [](const SQObject &o) { return ModelKey{o.tag, o.val.raw}; };

  for (int step = 0; step < 20000; step++)
  {
    const SQObjectPtr &key = pool[rng() % pool.size()];
    // Out of ten values, 0 to 4 insert or replace, 5 to 7 remove and 8 to 9 call Set.
    unsigned op = rng() % 10;
    if (op < 5)
    {
      t->NewSlot(key, SQObjectPtr(SQInteger(step)));
      model[mk(key)] = step;
    }
    else if (op < 8)
    {
      // The key may well be absent, in which case both the table and the model must stay as they
      // are.
      t->Remove(key);
      model.erase(mk(key));
    }
    else
    {
      // Read before Set runs, as the expected return value. The model is updated only if the key
      // was there, because operator[] would otherwise insert it.
      bool present = model.count(mk(key)) != 0;
      EXPECT_EQ(t->Set(key, SQObjectPtr(SQInteger(-step))), present);
      if (present)
        model[mk(key)] = -step;
    }
    // Fatal, so the run stops at the first step where table and model part ways.
    ASSERT_EQ(size_t(t->CountUsed()), model.size()) << "step " << step;

    // The full comparison costs a walk plus a lookup of each pool key, so it runs only on steps 0,
    // 97, 194 and so on.
    if (step % 97 == 0)
    {
      std::unordered_map<ModelKey, SQInteger, ModelKeyHash> walked;
      SQObjectPtr pos(SQInteger(0)), k, v;
      for (SQInteger next; (next = t->Next(false, pos, k, v)) != -1; pos = next)
      {
        ASSERT_EQ(v.tag, OT_INTEGER);
        EXPECT_TRUE(walked.emplace(mk(k), v.val.nInteger).second) << "a key was walked twice";
      }
      // Map equality ignores order, so the order in which Next visits the nodes is free to vary.
      ASSERT_EQ(walked, model) << "step " << step;
      for (const SQObjectPtr &p : pool)
      {
        SQObjectPtr out;
        auto it = model.find(mk(p));
        // Goes through the whole pool, so keys missing from the model are checked to be missing
        // from the table too.
        ASSERT_EQ(t->Get(p, out), it != model.end());
        if (it != model.end())
        {
          EXPECT_EQ(out.val.nInteger, it->second);
        }
      }
    }
  }
  // Removing everything shrinks back down.
  for (const SQObjectPtr &p : pool)
    t->Remove(p);
  EXPECT_EQ(t->CountUsed(), 0);
  // Remove alone brings the node array down; Clear is not called.
  EXPECT_LE(t->NodeCount(), 2u);
}
} // namespace
