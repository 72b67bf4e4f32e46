// hash, deep_hash and sqstd_hash_object: the hash of each kind of value
// worked out by hand from its definition, container depth, order and the
// errors.
#include "libTestSupport.h"

#include <nuvel/class.h>
#include <nuvel/closure.h>

#include <bit>

namespace
{
// The arithmetic is repeated here, not taken from valueHash.cpp, so a change to the seed, the
// prime or the mixing there makes these tests fail.
class HashTest : public CoreLibTest
{
protected:
  static constexpr uint64_t SEED = 0xCBF29CE484222325ull;
  static constexpr uint64_t PRIME = 0x100000001B3ull;
  // XOR first, then multiply, with the product wrapping modulo 2^64.
  static uint64_t mix(uint64_t h, uint64_t w) { return (h ^ w) * PRIME; }
  // The closing step of each value, members included, not just of the outermost one.
  static uint64_t fin(uint64_t h) { return h ^ (h >> 15); }

  // hash or deep_hash as an integer; -1 with a failure noted otherwise.
  SQInteger hash_of(const char *fn, const Args &args)
  {
    SQObjectPtr res;
    if (!invoke(fn, args, res) || res.tag != OT_INTEGER)
    {
      ADD_FAILURE() << fn << ": " << (res.tag == OT_INTEGER ? render(res) : lastError());
      // No real hash can be -1, since the value a script sees has its top bit cleared.
      return -1;
    }
    return res.val.nInteger;
  }
  // Script integers are signed; dropping the top bit keeps the result at 0 or above.
  SQInteger script_value(uint64_t h) { return SQInteger(h & 0x7FFFFFFFFFFFFFFFull); }
};

TEST_F(HashTest, ScalarsHashTheirValueWords)
{
  EXPECT_EQ(hash_of("hash", {I(5)}), script_value(fin(mix(mix(SEED, OT_INTEGER), 5))));
  // An integer goes in as its raw 64-bit word, so -1 is all ones.
  EXPECT_EQ(hash_of("hash", {I(-1)}), script_value(fin(mix(mix(SEED, OT_INTEGER), ~0ull))));
  EXPECT_EQ(hash_of("hash", {SQObjectPtr()}), script_value(fin(mix(mix(SEED, OT_NULL), 0))));
  EXPECT_EQ(hash_of("hash", {B(true)}), script_value(fin(mix(mix(SEED, OT_BOOL), 1))));
  const uint32_t d = std::bit_cast<uint32_t>(1.5f);
  // A float's upper bits are folded onto its lower ones: 1.5f is 0x3FC00000, shifted by 21 it is
  // 0x1FE, and the word mixed in is 0x3FC001FE.
  EXPECT_EQ(hash_of("hash", {F(1.5f)}), script_value(fin(mix(mix(SEED, OT_FLOAT), d ^ (d >> 21)))));
  SQObjectPtr s = S("hello");
  // The length goes in first, then the stable hash of the characters.
  EXPECT_EQ(hash_of("hash", {s}),
            script_value(fin(mix(mix(mix(SEED, OT_STRING), 5), sq_string_stable_hash(s.val.pString->Chars(), 5)))));
  EXPECT_NE(hash_of("hash", {I(1)}), hash_of("hash", {F(1.0f)})) << "the type is part of the hash";
  EXPECT_NE(hash_of("hash", {I(0)}), hash_of("hash", {B(false)}));
  EXPECT_EQ(hash_of("deep_hash", {S("abc")}), hash_of("hash", {S("abc")}));
}

TEST_F(HashTest, ContainersFoldTheirMembersDownToTheDepth)
{
  // depth 1: the members are hashed with depth 0, which answers their seed.
  const uint64_t table_alone = fin(mix(SEED, OT_TABLE));
  EXPECT_EQ(hash_of("hash", {table({{"a", I(1)}})}), script_value(table_alone));
  EXPECT_EQ(hash_of("hash", {table({{"a", I(1)}})}), hash_of("hash", {table({{"b", S("x")}, {"c", I(2)}})}));
  EXPECT_EQ(hash_of("hash", {table({{"f", native(nullptr)}})}), script_value(table_alone))
      << "members past the depth are not looked at";

  // An array of two integers at depth 2, by hand.
  uint64_t h = mix(SEED, OT_ARRAY);
  // The running hash is the seed of the next member and the member's finished hash replaces it, so
  // each element passes through fin and the order of elements counts.
  h = fin(mix(mix(h, OT_INTEGER), 7));
  h = fin(mix(mix(h, OT_INTEGER), 8));
  // The array's own fin comes last, after those of its two elements.
  EXPECT_EQ(hash_of("deep_hash", {array({I(7), I(8)}), I(2)}), script_value(fin(h)));
  EXPECT_NE(hash_of("deep_hash", {array({I(7), I(8)})}), hash_of("deep_hash", {array({I(8), I(7)})}));

  // Equal tables filled in the same order iterate alike and hash alike.
  auto filled = [&] { return table({{"x", I(1)}, {"y", array({S("a"), F(2.5f)})}, {"z", table({{"k", B(true)}})}}); };
  EXPECT_EQ(hash_of("deep_hash", {filled()}), hash_of("deep_hash", {filled()}));
  EXPECT_NE(hash_of("deep_hash", {filled()}), hash_of("deep_hash", {table({{"x", I(2)}})}));

  // Nested values below the depth do not count.
  SQObjectPtr a = array({array({I(1)})}), b = array({array({I(2)})});
  // The outer array takes depth 2 and the inner one depth 1, which leaves 0 for the integers.
  // Depth 3 reaches them, and the hashes part.
  EXPECT_EQ(hash_of("deep_hash", {a, I(2)}), hash_of("deep_hash", {b, I(2)}));
  EXPECT_NE(hash_of("deep_hash", {a, I(3)}), hash_of("deep_hash", {b, I(3)}));
}

TEST_F(HashTest, ClassesAndInstancesHashTheirMembers)
{
  sq_newclass(v, false);
  sq_pushstring(v, "field", -1);
  sq_pushinteger(v, 1);
  // The key and value lie above the class, which is therefore at -3.
  ASSERT_EQ(sq_newslot(v, -3, false), SQ_OK);
  SQObjectPtr cls = at(-1);
  ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
  SQObjectPtr inst = at(-1);
  // cls and inst hold references of their own and outlive the stack slots.
  sq_settop(v, 0);
  const SQInteger of_class = hash_of("deep_hash", {cls});
  const SQInteger of_instance = hash_of("deep_hash", {inst});
  // hash stops at the type of the container, so the two differ only if deep_hash went into the
  // members.
  EXPECT_NE(of_class, hash_of("hash", {cls}));
  EXPECT_NE(of_instance, hash_of("hash", {inst}));

  SQObjectPtr key = str("field"), two = I(2);
  ASSERT_EQ(sq_obj_set(v, &inst, &key, &two, false), SQ_OK) << lastError();
  EXPECT_NE(hash_of("deep_hash", {inst}), of_instance) << "an instance hashes its own values";
  EXPECT_EQ(hash_of("deep_hash", {cls}), of_class);
}

TEST_F(HashTest, UnhashableValuesAndBadDepthsRaise)
{
  const struct
  {
    const char *fn;
    Args args;
    std::string expected;
  } cases[] = {
    {"hash", {native(nullptr)}, "error: unsupported type for hashing"},
    {"deep_hash", {table({{"f", native(nullptr)}})}, "error: unsupported type for hashing"},
    {"deep_hash", {array({I(1), scriptClosure()})}, "error: unsupported type for hashing"},
    {"deep_hash", {table({{"a", I(1)}}), I(0)}, "error: hashing depth must be >= 1"},
    {"deep_hash", {table({{"a", I(1)}}), I(-5)}, "error: hashing depth must be >= 1"},
    {"deep_hash", {table({{"a", I(1)}}), S("x")},
     "error: parameter 2 of 'deep_hash' has an invalid type 'string' ; expected: 'integer'"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call(c.fn, c.args), c.expected) << c.fn << " " << render(c.args[0]);

  // The native's own check, met when the call comes without the declared checks.
  SQObjectPtr deep = global("deep_hash");
  // Wrapping the bare function pointer in a new closure leaves out the parameter types of the
  // declaration, so the bad depth gets as far as the native.
  SQObjectPtr unchecked = native(deep.val.pNativeClosure->function);
  SQObjectPtr res;
  ASSERT_FALSE(BaseLibTest::call(unchecked, {v->rootTable, table({}), S("x")}, res));
  EXPECT_EQ(lastError(), "invalid param");
  // A float is refused as a depth even when it is a whole number.
  ASSERT_FALSE(BaseLibTest::call(unchecked, {v->rootTable, table({}), F(3.0f)}, res));
  EXPECT_EQ(lastError(), "invalid param");
}

TEST_F(HashTest, SelfReferenceEndsAtTheDepthAndDeepNestingIsRefused)
{
  SQObjectPtr t = table({});
  t.val.pTable->NewSlot(str("self"), t);
  // Depth drops by one per level, so the walk around the cycle ends after 50 tables.
  EXPECT_GE(hash_of("deep_hash", {t, I(50)}), 0);
  // Here the limit of 1000 nested containers in valueHash.cpp is met long before the depth runs
  // out.
  EXPECT_EQ(call("deep_hash", {t, I(100000000)}), "error: object nested too deeply for hashing");
  // Overwriting the slot breaks the cycle; a table that refers to itself would never drop to zero
  // references.
  t.val.pTable->NewSlot(str("self"), SQObjectPtr());

  SQObjectPtr nested = array({});
  for (int i = 0; i < 5000; i++)
    nested = array({nested});
  // 1 << 20 is 1048576, far more than the 5000 levels, so the refusal comes from the nesting limit
  // and not from the depth.
  EXPECT_EQ(call("deep_hash", {nested, I(1 << 20)}), "error: object nested too deeply for hashing");
  EXPECT_GE(hash_of("deep_hash", {nested}), 0) << "the default depth stops well before";
  // Frees the chain one level at a time (a plain release would recurse 5000 deep too).
  while (nested.tag == OT_ARRAY && nested.val.pArray->Size() == 1)
  {
    // inner takes its reference before nested lets go of the outer array, whose release would
    // otherwise free the element being copied. The loop ends at the innermost array, which is
    // empty.
    SQObjectPtr inner(nested.val.pArray->values[0]);
    nested = inner;
  }
}
} // namespace
