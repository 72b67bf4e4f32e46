#pragma once
// Script classes and their instances. A class maps member names to member
// indexes of three kinds; it locks the first time it is derived from or
// instantiated, after which its layout never changes.
#include <nuvel/object.h>

// Member index: bits 22-23 the kind, bits 0-21 the index in that kind's vector.
inline constexpr SQInteger SQ_MEMBER_FIELD = 0x400000;
inline constexpr SQInteger SQ_MEMBER_METHOD = 0x800000;
inline constexpr SQInteger SQ_MEMBER_NATIVE_FIELD = 0xC00000;
inline constexpr SQInteger SQ_MEMBER_KIND_MASK = 0xC00000;
inline constexpr SQInteger SQ_MEMBER_INDEX_MASK = 0x3FFFFF;
inline constexpr SQInteger SQ_MAX_CLASS_MEMBERS = 0x3FFFFF;
inline constexpr SQUnsignedInteger SQ_CLASS_LOCK_ID_MASK = 0xFFFFFFFFFFull;

inline SQInteger sq_member_kind(SQInteger idx) { return idx & SQ_MEMBER_KIND_MASK; }
inline SQInteger sq_member_index(SQInteger idx) { return idx & SQ_MEMBER_INDEX_MASK; }

// Native field type codes; a record is (code << 16) | byte offset.
enum SQNativeFieldType : SQInteger
{
  SQ_NF_FLOAT32 = 0,
  SQ_NF_FLOAT64 = 1,
  SQ_NF_INT32 = 2,
  SQ_NF_INT64 = 3,
  SQ_NF_BOOL = 4,
  SQ_NF_TYPE_COUNT
};
SQInteger sq_native_field_size(SQInteger type_code);

// Runs a class's "_lock" metamethod (the class the only argument) and answers
// whether the call succeeded. By default the thread calls it (errors raised,
// the thread's top restored; without a thread the root thread, without one
// the lock fails). A replacement may be installed; null restores the default.
using SQLockMetaMethodCall = bool (*)(SQVM *v, SQClass *cls, const SQObjectPtr &lock_mm);
void sq_set_lock_metamethod_call(SQLockMetaMethodCall call);

struct SQClass final : SQCollectable
{
  SQTable *members;
  SQClass *base;
  SQObjectPtrVec defaultValues;
  SQObjectPtrVec methods;
  SQVector<SQUnsignedInteger32> nativeFields;
  SQObjectPtr metaMethods[MT_LAST];
  SQUserPointer typeTag = nullptr;
  SQReleaseHook hook = nullptr;
  SQInstanceMarkHook markHook = nullptr; // inherited
  SQInteger constructorIdx = -1;
  SQInteger udSize = 0; // inline user data of every instance; inherited
  SQUnsignedInteger lockId = 0; // 0 while open; else a 40-bit identity never reused in its system
  unsigned char isBuiltinType = 0;
  SQUnsignedInteger32 builtinType = 0;
  // Member indexes of string keys found before, once locked (the layout no
  // longer changes, and a found key is held by the member table, so its
  // address names it): the interpreter's member lookups look here first.
  static constexpr unsigned MEMBER_MEMO_SIZE = 16;
  mutable const SQString *memoKeys[MEMBER_MEMO_SIZE] = {};
  mutable SQInteger memoMembers[MEMBER_MEMO_SIZE] = {};

  SQClass(SQSharedState *ss, SQClass *base);
  ~SQClass() override;
  // Null when the base is a built-in type class or fails to lock (the
  // thread's error tells why when a thread is given).
  static SQClass *Create(SQSharedState *ss, SQClass *base, SQVM *v = nullptr);

  bool IsLocked() const { return lockId != 0; }
  // Locks the bases first, then runs "_lock" when set; the class is locked
  // whatever that call answers, and the answer is returned.
  bool Lock(SQVM *v);
  // Gives the class its identity without running any metamethod.
  void SetLocked();
  bool NewSlot(SQSharedState *ss, const SQObject &key, const SQObject &val, bool bstatic);
  bool NewNativeField(SQSharedState *ss, const SQObject &key, SQInteger offset, SQInteger type_code);
  // Members in table order: a field gives its default (weak ones read
  // through), a method the method, a native field null.
  SQInteger Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
  bool GetMember(const SQObject &key, SQInteger &member_idx) const;
  // A native field gives null, a field its default (weak read through), a
  // method the method.
  bool Get(const SQObject &key, SQObjectPtr &out) const;
  // Locks when needed; null when locking failed.
  SQInstance *CreateInstance(SQVM *v);

  void Release() override;
  SQObjectType GetType() override { return OT_CLASS; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;
};

struct SQInstance final : SQDelegable
{
  SQClass *cls; // null once finalized
  SQUserPointer up = nullptr;
  SQReleaseHook hook = nullptr;
  SQAllocContext *allocCtx;
  SQUnsignedInteger allocSize;
  // The class's field count of values follow the record; the class's
  // user-data bytes end the block.

  SQInstance(SQSharedState *ss, SQClass *c, SQUnsignedInteger alloc_size);
  // Copies another instance's current values (the clone operation).
  SQInstance(SQSharedState *ss, SQInstance *other, SQUnsignedInteger alloc_size);
  ~SQInstance() override;
  static SQInstance *Create(SQSharedState *ss, SQClass *c);
  // A new instance of the same class holding the other's current values.
  static SQInstance *Clone(SQSharedState *ss, SQInstance *other);
  static SQUnsignedInteger AllocSize(const SQClass *c);

  SQObjectPtr *Values() { return reinterpret_cast<SQObjectPtr *>(this + 1); }
  SQUnsignedInteger32 ValueCount() const { return cls ? cls->defaultValues.size() : 0; }
  bool InstanceOf(const SQClass *c) const;
  bool GetMetaMethod(SQVM *v, SQMetaMethod mm, SQObjectPtr &res) override;
  // Field: own value (weak read through); native field: read from the user
  // data; method: the class's method. False for an index out of range.
  bool GetMemberByIdx(SQInteger member_idx, SQObjectPtr &out);
  // The inline user data at the block's end, null without any. Native fields
  // live here whatever native code sets the user pointer to.
  unsigned char *NativeData();
  // Native field i into dest (a bool's payload is the stored byte). False,
  // dest untouched, for an index out of range or a type code above 4.
  bool GetNativeField(SQUnsignedInteger32 i, SQObjectPtr &dest);

  void Release() override;
  SQObjectType GetType() override { return OT_INSTANCE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;
};
