#pragma once
// The script array: one contiguous value vector.
#include <nuvel/object.h>
#include <nuvel/weakRef.h>

struct SQArray final : SQCollectable
{
  SQObjectPtrVec values;

  SQArray(SQSharedState *ss, SQInteger nsize);
  ~SQArray() override;
  static SQArray *Create(SQSharedState *ss, SQInteger nsize);

  SQInteger Size() const { return values.size(); }
  // Out-of-range indices give false and leave the value untouched.
  bool Get(SQInteger idx, SQObjectPtr &out) const;
  bool Set(SQInteger idx, const SQObject &v);
  void Append(const SQObject &v) { values.push_back(SQObjectPtr(v)); }
  // Takes v's reference over; v is left null.
  void Append(SQObjectPtr &&v) { values.push_back(std::move(v)); }
  void Resize(SQInteger n, const SQObject &fill = SQObjectPtr());
  void Reserve(SQInteger n) { values.reserve(SQUnsignedInteger32(n)); }
  bool Insert(SQInteger idx, const SQObject &v);
  bool Remove(SQInteger idx);
  void Pop() { values.pop_back(); }
  SQObjectPtr &Top() { return values.top(); }
  // Appends copies of the other array's elements as they were at the call
  // (extending an array with itself doubles it once).
  void Extend(const SQArray *a);
  // Same object, or the same count and identical element records.
  static bool RawEqual(const SQArray *a, const SQArray *b);

  void Release() override;
  SQObjectType GetType() override { return OT_ARRAY; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { values.resize(0); }
};

// One foreach step over a from position at: element at's index and value
// (a weak reference reads as its target) and the next position; -1 past the
// end, key and value untouched.
inline SQInteger sq_array_step(const SQArray *a, SQInteger at, SQObjectPtr &key, SQObjectPtr &val)
{
  if (at < 0 || at >= a->Size())
    return -1;
  key = at;
  val = sq_real_value(a->values[SQUnsignedInteger32(at)]);
  return at + 1;
}
