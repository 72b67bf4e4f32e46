// Object de-duplication through the global deduplicate_object.
#include "baseTestSupport.h"

namespace
{
class DeduplicateTest : public BaseLibTest
{
public:
  // Returns void because ASSERT_TRUE leaves the function with a plain return. The object is
  // changed in place and the global itself returns null.
  void dedup(const SQObjectPtr &o)
  {
    SQObjectPtr res;
    ASSERT_TRUE(call(global("deduplicate_object"), {SQObjectPtr(), o}, res)) << lastError();
    EXPECT_EQ(res.tag, OT_NULL);
  }
  SQObjectPtr slot(const SQObjectPtr &t, const char *k)
  {
    SQObjectPtr out;
    t.val.pTable->Get(str(k), out);
    return out;
  }
  // Takes the value straight from the table's node, with the flags stored there; a missing key
  // gives null.
  SQObjectPtr rawSlot(const SQObjectPtr &t, const char *k)
  {
    SQTable::Node *n = t.val.pTable->FindNode(str(k));
    return n ? n->val : SQObjectPtr();
  }
};
} // namespace

TEST_F(DeduplicateTest, TwinArraysBecomeOneFrozenObject)
{
  SQObjectPtr root = table({{"a", array({I(1), I(2)})}, {"b", array({I(1), I(2)})}, {"c", array({I(1), F(2)})}});
  dedup(root);
  SQObjectPtr a = rawSlot(root, "a"), b = rawSlot(root, "b"), c = rawSlot(root, "c");
  // Equal pointers mean that one of the two arrays was dropped and both slots now refer to the
  // other.
  EXPECT_EQ(a.val.pArray, b.val.pArray);
  EXPECT_NE(a.val.pArray, c.val.pArray) << "1, 2 and 1, 2.0 differ";
  EXPECT_TRUE(sq_is_immutable(a) && sq_is_immutable(b) && sq_is_immutable(c));
  EXPECT_FALSE(sq_is_immutable(root)) << "the caller's own reference stays unflagged";
  // Changing the shared array through the table is refused.
  SQObjectPtr res;
  EXPECT_FALSE(method(a, "append", {I(3)}, res));
  EXPECT_EQ(lastError(), "Cannot modify immutable object");
}

TEST_F(DeduplicateTest, LargeSelfContainingAndIntegerKeyedContainers)
{
  // Both arrays have equal contents, so their length is the only thing that keeps them from being
  // merged as the short ones above were.
  Args big(21, I(7));
  SQObjectPtr root = array({array(big), array(big)});
  dedup(root);
  EXPECT_NE(root.val.pArray->values[0].val.pArray, root.val.pArray->values[1].val.pArray) << "21 elements stay apart";

  SQObjectPtr self = array({I(1)});
  self.val.pArray->Append(self);
  dedup(self); // ends
  // While the array holds a reference to itself its count cannot reach zero, so it is emptied by
  // hand.
  self.val.pArray->values.resize(0); // break the cycle for the leak check

  SQObjectPtr keyed1(SQTable::Create(v->sharedState, 0)), keyed2(SQTable::Create(v->sharedState, 0));
  // Both tables get the same contents but separate inner arrays, so a shared inner array
  // afterwards must be the work of dedup.
  for (SQObjectPtr *t : {&keyed1, &keyed2})
  {
    t->val.pTable->NewSlot(I(1), I(1));
    t->val.pTable->NewSlot(str("inner"), array({str("x")}));
  }
  SQObjectPtr holder = array({keyed1, keyed2});
  dedup(holder);
  SQObjectPtr t1 = holder.val.pArray->values[0], t2 = holder.val.pArray->values[1];
  EXPECT_NE(t1.val.pTable, t2.val.pTable) << "a table with an integer key is never shared";
  // The walk still goes into tables it does not merge, and it freezes the references to them.
  EXPECT_EQ(rawSlot(t1, "inner").val.pArray, rawSlot(t2, "inner").val.pArray) << "its nested twins are";
  EXPECT_TRUE(sq_is_immutable(t1));

  // The counterpart with string keys alone: equal tables are merged here.
  SQObjectPtr flat = array({table({{"k", I(1)}}), table({{"k", I(1)}})});
  dedup(flat);
  EXPECT_EQ(flat.val.pArray->values[0].val.pTable, flat.val.pArray->values[1].val.pTable);
  SQObjectPtr res;
  EXPECT_TRUE(call(global("deduplicate_object"), {SQObjectPtr(), SQObjectPtr()}, res)) << "null is accepted";
  // Apart from null, a value that is not a container, such as an integer, is refused.
  EXPECT_FALSE(call(global("deduplicate_object"), {SQObjectPtr(), I(1)}, res));
}
