// The value vector: growth from 4 by doubling, element references, aliasing
// on growth, copying across allocation contexts.
#include "vmTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/string.h>

#include <string>

namespace
{
using VectorTest = VmTest;

std::vector<SQInteger> ints(const SQObjectPtrVec &v)
{
  std::vector<SQInteger> out;
  for (const SQObjectPtr &o : v)
    out.push_back(o.val.nInteger);
  return out;
}

TEST_F(VectorTest, GrowsFromFourByDoubling)
{
  SQObjectPtrVec v(ss->allocCtx);
  const SQUnsignedInteger32 caps[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; i++)
  {
    v.push_back(SQObjectPtr(i));
    EXPECT_EQ(v.capacity(), caps[i]) << "after " << i + 1;
  }
  EXPECT_EQ(ints(v), (std::vector<SQInteger>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(VectorTest, PushingAnOwnElementWhileGrowing)
{
  SQObjectPtrVec v(ss->allocCtx);
  SQObjectPtr t(SQArray::Create(ss, 0));
  for (int i = 0; i < 4; i++)
    v.push_back(t);
  ASSERT_EQ(v.size(), v.capacity());
  v.push_back(v[0]); // v[0] lives in the block that moves
  EXPECT_EQ(v.size(), 5u);
  EXPECT_EQ(v[4].val.pArray, t.val.pArray);
  EXPECT_EQ(t.val.pArray->refCount, 6u);
  v.resize(2);
  EXPECT_EQ(t.val.pArray->refCount, 3u) << "shrinking releases the dropped elements";
  v.resize(4, t);
  EXPECT_EQ(t.val.pArray->refCount, 5u);
  v.clear();
  EXPECT_EQ(t.val.pArray->refCount, 1u);
}

TEST_F(VectorTest, DroppingALongRunReleasesEachElementOnce)
{
  // Strings (one held many times in the vector and once outside), numbers
  // and an array, dropped by shrinking to a count inside the run and then
  // by the destructor: a short run, and one long enough that its releases
  // ask for the elements ahead.
  for (int length : {100, 10000})
  {
    SCOPED_TRACE(length);
    SQObjectPtr kept(ss, "kept", -1), arr(SQArray::Create(ss, 0));
    const SQUnsignedInteger strings = ss->stringTable->count;
    const int cut = length / 4;
    auto kind = [](int i) { return i % 10 == 3 ? 'k' : i % 10 == 7 ? 'a' : i % 2 ? 'n' : 's'; };
    auto count = [&](int below, char k) {
      int c = 0;
      for (int i = 0; i < below; i++)
        c += kind(i) == k;
      return SQUnsignedInteger(c);
    };
    {
      SQObjectPtrVec v(ss->allocCtx);
      for (int i = 0; i < length; i++)
      {
        std::string text = "e" + std::to_string(i);
        char k = kind(i);
        v.push_back(k == 'k' ? kept : k == 'a' ? arr : k == 'n' ? SQObjectPtr(i) : SQObjectPtr(ss, text.c_str(), -1));
      }
      EXPECT_EQ(ss->stringTable->count, strings + count(length, 's'));
      EXPECT_EQ(kept.val.pString->refCount, 1 + count(length, 'k'));
      v.resize(SQUnsignedInteger32(cut));
      EXPECT_EQ(ss->stringTable->count, strings + count(cut, 's'));
      EXPECT_EQ(kept.val.pString->refCount, 1 + count(cut, 'k'));
      EXPECT_EQ(arr.val.pArray->refCount, 1 + count(cut, 'a'));
      const int lastString = cut % 2 ? cut - 1 : cut - 2;
      std::string last = "e" + std::to_string(lastString);
      EXPECT_EQ(v[SQUnsignedInteger32(lastString)].val.pString, SQString::Create(ss, last.c_str(), -1));
    }
    EXPECT_EQ(ss->stringTable->count, strings);
    EXPECT_EQ(kept.val.pString->refCount, 1u);
    EXPECT_EQ(arr.val.pArray->refCount, 1u);
  }
}

TEST_F(VectorTest, InsertAndRemoveKeepOrder)
{
  SQObjectPtrVec v(ss->allocCtx);
  for (int i : {1, 2, 4})
    v.push_back(SQObjectPtr(i));
  v.insert(2, SQObjectPtr(3));
  v.insert(0, SQObjectPtr(0));
  v.insert(5, SQObjectPtr(5));
  EXPECT_EQ(ints(v), (std::vector<SQInteger>{0, 1, 2, 3, 4, 5}));
  v.remove(0);
  v.remove(4);
  v.remove(1);
  EXPECT_EQ(ints(v), (std::vector<SQInteger>{1, 3, 4}));
  v.pop_back();
  EXPECT_EQ(v.top().val.nInteger, 3);
}

TEST_F(VectorTest, CopyTakesTheSourceContext)
{
  SQObjectPtr t(SQArray::Create(ss, 0));
  SQObjectPtrVec src(ss->allocCtx);
  src.push_back(t);
  src.push_back(SQObjectPtr(7));

  // Same context: the target's elements are released, its buffer kept.
  SQObjectPtrVec same(ss->allocCtx);
  for (int i = 0; i < 3; i++)
    same.push_back(t);
  same.copy(src);
  EXPECT_EQ(same.size(), 2u);
  EXPECT_EQ(same.capacity(), 4u);
  EXPECT_EQ(t.val.pArray->refCount, 3u);

  // Another context: the buffer goes back to it and the source's is taken.
  SQAllocContext *other = nullptr;
  sq_vm_init_alloc_context(&other, true);
  {
    SQObjectPtrVec foreign(other);
    foreign.push_back(SQObjectPtr(1));
    const void *buffer = &foreign[0];
    foreign.copy(src);
    EXPECT_EQ(foreign.allocContext(), ss->allocCtx);
    EXPECT_TRUE(pool_block_is_free(buffer));
    EXPECT_EQ(other->classes[sq_alloc_size_class(4 * sizeof(SQObjectPtr))].current->used, 0u);
    EXPECT_EQ(ints(foreign)[1], 7);
    EXPECT_EQ(foreign[0].val.pArray, t.val.pArray);
  }
  sq_vm_destroy_alloc_context(&other);
  same.copy(same);
  EXPECT_EQ(same.size(), 2u);
}
} // namespace
