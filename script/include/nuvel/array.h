#pragma once
// The script array: one contiguous value vector.
#include <nuvel/object.h>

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

