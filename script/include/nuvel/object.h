#pragma once
// The value record, the owning wrapper, the base classes of heap objects and
// the value vector.
#include <nuvel/sqTypes.h>
#include <nuvel/vmAlloc.h>

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// The 64-bit payload, read according to the tag. Every heap class derives
// from SQRefCounted through single inheritance, so every typed pointer member
// holds the same address as refCounted.
union SQObjectValue
{
  SQInteger nInteger;
  SQFloat fFloat; // low 32 bits; the upper 32 stay 0
  SQUserPointer pUserPointer;
  SQRefCounted *pRefCounted;
  SQCollectable *pCollectable;
  SQDelegable *pDelegable;
  SQString *pString;
  SQTable *pTable;
  SQArray *pArray;
  SQUserData *pUserData;
  SQClosure *pClosure;
  SQNativeClosure *pNativeClosure;
  SQGenerator *pGenerator;
  SQVM *pThread;
  SQFunctionProto *pFunctionProto;
  SQClass *pClass;
  SQInstance *pInstance;
  SQWeakRef *pWeakRef;
  SQOuter *pOuter;
  SQUnsignedInteger raw;
};

// 16 bytes: tag, flag word, payload. The flag byte is the low byte of a
// 32-bit word whose other bits are always 0, so no byte of a record is left
// undefined (node arrays are compared and hashed as raw bytes).
struct SQObject
{
  SQObjectType tag;
  SQUnsignedInteger32 flags;
  SQObjectValue val;
};
static_assert(sizeof(SQObject) == 16);

// The record as native code holds it: no reference of its own.
using HSQOBJECT = SQObject;

inline bool sq_is_ref_counted(SQUnsignedInteger32 tag) { return (tag & SQOBJECT_REF_COUNTED) != 0; }
inline bool sq_is_numeric(SQUnsignedInteger32 tag) { return (tag & SQOBJECT_NUMERIC) != 0; }
inline bool sq_is_delegable(SQUnsignedInteger32 tag) { return (tag & SQOBJECT_DELEGABLE) != 0; }
inline SQUnsignedInteger32 sq_flag_byte(SQUnsignedInteger32 flags) { return flags & 0xFF; }
inline bool sq_is_immutable(const SQObject &o) { return (o.flags & SQOBJ_FLAG_IMMUTABLE) != 0; }

// Name of a tag's raw type ("function" for closures, native closures and
// prototypes, "userdata" for user pointers); null for unknown tags.
const SQChar *IdType2Name(SQUnsignedInteger32 tag);
const SQChar *GetTypeName(const SQObject &o);

// Base of every heap object. The count's bit 31 is the collector's mark.
struct SQRefCounted
{
  SQUnsignedInteger refCount = 0;
  SQWeakRef *weakRef = nullptr;

  SQRefCounted() = default;
  SQRefCounted(const SQRefCounted &) = delete;
  SQRefCounted &operator=(const SQRefCounted &) = delete;
  // Clears the weak reference's target, so it reads as null from now on.
  virtual ~SQRefCounted();
  // The last reference went: destroy and give the block back to the VM
  // allocator with the size it was allocated with.
  virtual void Release() = 0;

  // The object's one weak reference, made on first use with the given
  // target tag and flag byte.
  SQWeakRef *GetWeakRef(SQAllocContext *ctx, SQObjectType type, SQUnsignedInteger32 flags);
};

[[gnu::always_inline]] inline void sq_add_ref(SQUnsignedInteger32 tag, SQRefCounted *p)
{
  if (sq_is_ref_counted(tag))
    ++p->refCount;
}

// Drops one reference; the last one runs the object's Release.
[[gnu::always_inline]] inline void sq_release_ref(SQUnsignedInteger32 tag, SQRefCounted *p)
{
  if (sq_is_ref_counted(tag) && --p->refCount == 0)
    p->Release();
}
inline void sq_release_ref(const SQObject &o) { sq_release_ref(o.tag, o.val.pRefCounted); }

// Tag of each heap class, for the typed constructors of SQObjectPtr.
template <class T> struct SQObjectTypeOf;
#define SQ_OBJECT_TYPE_OF(cls, t)                                                                                      \
  template <> struct SQObjectTypeOf<cls>                                                                               \
  {                                                                                                                    \
    static constexpr SQObjectType value = t;                                                                           \
  }
SQ_OBJECT_TYPE_OF(SQString, OT_STRING);
SQ_OBJECT_TYPE_OF(SQTable, OT_TABLE);
SQ_OBJECT_TYPE_OF(SQArray, OT_ARRAY);
SQ_OBJECT_TYPE_OF(SQUserData, OT_USERDATA);
SQ_OBJECT_TYPE_OF(SQClosure, OT_CLOSURE);
SQ_OBJECT_TYPE_OF(SQNativeClosure, OT_NATIVECLOSURE);
SQ_OBJECT_TYPE_OF(SQGenerator, OT_GENERATOR);
SQ_OBJECT_TYPE_OF(SQVM, OT_THREAD);
SQ_OBJECT_TYPE_OF(SQFunctionProto, OT_FUNCPROTO);
SQ_OBJECT_TYPE_OF(SQClass, OT_CLASS);
SQ_OBJECT_TYPE_OF(SQInstance, OT_INSTANCE);
SQ_OBJECT_TYPE_OF(SQWeakRef, OT_WEAKREF);
SQ_OBJECT_TYPE_OF(SQOuter, OT_OUTER);
#undef SQ_OBJECT_TYPE_OF

// Copies a record as its two 8-byte halves: a 16-byte move would stall
// reading a record whose halves were just stored apart (as every integer
// and float store does).
[[gnu::always_inline]] inline void copy_halves(SQObject &to, const SQObject &from)
{
  uint64_t head, payload;
  memcpy(&head, &from, sizeof head);
  memcpy(&payload, &from.val, sizeof payload);
  memcpy(&to, &head, sizeof head);
  memcpy(&to.val, &payload, sizeof payload);
}

// Exchanges two records that each own their reference: the counts stay as
// they are, so nothing is released and no code runs.
[[gnu::always_inline]] inline void swap_values(SQObject &a, SQObject &b)
{
  SQObject t;
  copy_halves(t, a);
  copy_halves(a, b);
  copy_halves(b, t);
}

// A value record that owns one reference to its object.
struct SQObjectPtr : SQObject
{
  SQObjectPtr() { setRaw(OT_NULL, 0); }
  SQObjectPtr(const SQObjectPtr &o)
  {
    copy_halves(*this, o);
    sq_add_ref(tag, val.pRefCounted);
  }
  SQObjectPtr(const SQObject &o)
  {
    tag = o.tag;
    flags = sq_flag_byte(o.flags);
    val.raw = o.val.raw;
    sq_add_ref(tag, val.pRefCounted);
  }
  SQObjectPtr(SQObjectPtr &&o) noexcept
  {
    static_cast<SQObject &>(*this) = o;
    o.setRaw(OT_NULL, 0);
  }
  template <class T, SQObjectType Type = SQObjectTypeOf<T>::value>
  SQObjectPtr(T *p)
  {
    static_assert(std::is_base_of_v<SQRefCounted, T>);
    assert(p);
    tag = Type;
    flags = 0;
    val.raw = 0;
    val.pRefCounted = p;
    ++val.pRefCounted->refCount;
  }
  SQObjectPtr(SQInteger v) { setInteger(v); }
  SQObjectPtr(int v) { setInteger(v); }
  SQObjectPtr(SQFloat v)
  {
    setRaw(OT_FLOAT, 0);
    val.fFloat = v;
  }
  SQObjectPtr(bool v) { setRaw(OT_BOOL, v ? 1 : 0); }
  SQObjectPtr(SQUserPointer p)
  {
    setRaw(OT_USERPOINTER, 0);
    val.pUserPointer = p;
  }
  // Interns the text (len -1: up to the first zero byte) and holds the string.
  SQObjectPtr(SQSharedState *ss, const SQChar *text, SQInteger len);
  // The same, in the thread's system.
  SQObjectPtr(SQVM *v, const SQChar *text, SQInteger len);
  // Text needs its system to be interned; without this a literal would
  // silently become the bool true.
  SQObjectPtr(const SQChar *) = delete;

  ~SQObjectPtr() { sq_release_ref(tag, val.pRefCounted); }

  // Adds the new reference before dropping the old one, so self-assignment
  // and a value owned only by the overwritten record stay alive. Inline:
  // the interpreter's every register store comes here.
  [[gnu::always_inline]] void assign(const SQObject &o)
  {
    SQObjectType old_tag = tag;
    SQRefCounted *old = val.pRefCounted;
    tag = o.tag;
    flags = sq_flag_byte(o.flags);
    val.raw = o.val.raw;
    sq_add_ref(tag, val.pRefCounted);
    sq_release_ref(old_tag, old);
  }
  // A record that owns its value has a clean flag word already: copied
  // without masking (every register move comes here).
  // The new tag is taken from the copied head (its low half on a
  // little-endian machine), so the source's first half is read once.
  [[gnu::always_inline]] SQObjectPtr &operator=(const SQObjectPtr &o)
  {
    static_assert(std::endian::native == std::endian::little, "the tag is the head's low half");
    uint64_t head, payload;
    memcpy(&head, &o, sizeof head);
    memcpy(&payload, &o.val, sizeof payload);
    SQObjectType old_tag = tag;
    SQRefCounted *old = val.pRefCounted;
    memcpy(static_cast<SQObject *>(this), &head, sizeof head);
    memcpy(&val, &payload, sizeof payload);
    sq_add_ref(SQUnsignedInteger32(head), reinterpret_cast<SQRefCounted *>(payload));
    sq_release_ref(old_tag, old);
    return *this;
  }
  [[gnu::always_inline]] SQObjectPtr &operator=(const SQObject &o)
  {
    assign(o);
    return *this;
  }
  // Hands the value on: the source becomes null, no count changes.
  SQObjectPtr &operator=(SQObjectPtr &&o) noexcept
  {
    if (this != &o)
    {
      SQObjectType old_tag = tag;
      SQRefCounted *old = val.pRefCounted;
      static_cast<SQObject &>(*this) = o;
      o.setRaw(OT_NULL, 0);
      sq_release_ref(old_tag, old);
    }
    return *this;
  }
  template <class T, SQObjectType Type = SQObjectTypeOf<T>::value> SQObjectPtr &operator=(T *p)
  {
    return *this = SQObjectPtr(p);
  }
  SQObjectPtr &operator=(SQInteger v) { return *this = SQObjectPtr(v); }
  SQObjectPtr &operator=(int v) { return *this = SQObjectPtr(v); }
  SQObjectPtr &operator=(SQFloat v) { return *this = SQObjectPtr(v); }
  SQObjectPtr &operator=(bool v) { return *this = SQObjectPtr(v); }
  SQObjectPtr &operator=(SQUserPointer p) { return *this = SQObjectPtr(p); }
  SQObjectPtr &operator=(const SQChar *) = delete;

  // Reset to null: the record is null before the old object is released.
  [[gnu::always_inline]] void Null()
  {
    SQObjectType old_tag = tag;
    SQRefCounted *old = val.pRefCounted;
    setRaw(OT_NULL, 0);
    sq_release_ref(old_tag, old);
  }
  void setFlags(SQUnsignedInteger32 f) { flags = sq_flag_byte(f); }

private:
  void setRaw(SQObjectType t, SQUnsignedInteger v)
  {
    tag = t;
    flags = 0;
    val.raw = v;
  }
  void setInteger(SQInteger v)
  {
    setRaw(OT_INTEGER, 0);
    val.nInteger = v;
  }
};
static_assert(sizeof(SQObjectPtr) == 16);

// Objects of the system live in blocks of its allocation context. Release
// gives a block back with sq_delete_object and the same type.
template <class T, class... Args> T *sq_new_object(SQAllocContext *ctx, Args &&...args)
{
  return new (sq_vm_malloc(ctx, sizeof(T))) T(std::forward<Args>(args)...);
}
template <class T> void sq_delete_object(SQAllocContext *ctx, T *p, SQUnsignedInteger size = sizeof(T))
{
  p->~T();
  sq_vm_free(ctx, p, size);
}

// An object that can take part in cycles: chained for the collector.
struct SQCollectable : SQRefCounted
{
  SQCollectable *next = nullptr;
  SQCollectable *prev = nullptr;
  SQSharedState *sharedState;

  // Links the object at the head of the shared state's collector chain.
  explicit SQCollectable(SQSharedState *ss);
  // Unlinks (unless marked) when the concrete destructor did not already.
  ~SQCollectable() override;

  virtual SQObjectType GetType() = 0;
  // Marks the object and what it references, then moves it to the marked chain.
  virtual void Mark(SQCollectable **marked_chain) = 0;
  // Drops every reference the object holds; it stays valid but empty.
  virtual void Finalize() = 0;

  static void AddToChain(SQCollectable **chain, SQCollectable *c);
  static void RemoveFromChain(SQCollectable **chain, SQCollectable *c);

  bool IsMarked() const { return (refCount & SQ_MARK_FLAG) != 0; }
  // First step of every collectable destructor: leave the chain unless the
  // collector owns it (the object is marked). Safe to call twice.
  void UnlinkFromChain();
  // Steps 1-2 of marking: false when already marked, else sets the mark.
  bool BeginMark();
  // Last step of marking: from the shared chain to the marked chain.
  void EndMark(SQCollectable **marked_chain);
};

// An object with a delegate table (tables, user data, instances).
struct SQDelegable : SQCollectable
{
  SQTable *delegate = nullptr;

  explicit SQDelegable(SQSharedState *ss) : SQCollectable(ss) {}

  // False (and the old delegate kept) when the chain would loop back here.
  bool SetDelegate(SQTable *mt);
  // Looks the metamethod up in the delegate table itself (no further chain).
  virtual bool GetMetaMethod(SQVM *v, SQMetaMethod mm, SQObjectPtr &res);

protected:
  // Releases the delegate and sets it to null.
  void DropDelegate();
};

void sq_prefetch_string_bucket(const SQString *s);
// Before a run of releases: asks for the object of far and, when near is a
// string (whose object far's request brought earlier), for its bucket.
inline void sq_prefetch_release(const SQObject &far, const SQObject &near)
{
  if (sq_is_ref_counted(far.tag))
    __builtin_prefetch(far.val.pRefCounted);
  if (near.tag == OT_STRING)
    sq_prefetch_string_bucket(near.val.pString);
}

// Growable array that carries its allocation context; capacity doubles from
// 4. Elements are moved with the block (T must be trivially relocatable, as
// SQObjectPtr is).
template <class T> class SQVector
{
public:
  explicit SQVector(SQAllocContext *ctx = nullptr) : ctx_(ctx) {}
  SQVector(const SQVector &) = delete;
  SQVector &operator=(const SQVector &) = delete;
  ~SQVector() { freeAll(); }

  SQAllocContext *allocContext() const { return ctx_; }
  void setAllocContext(SQAllocContext *ctx)
  {
    assert(!data_);
    ctx_ = ctx;
  }

  SQUnsignedInteger32 size() const { return size_; }
  SQUnsignedInteger32 capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  T *data() { return data_; }
  const T *data() const { return data_; }
  T &operator[](SQUnsignedInteger32 i) { return data_[i]; }
  const T &operator[](SQUnsignedInteger32 i) const { return data_[i]; }
  T &top() { return data_[size_ - 1]; }
  T *begin() { return data_; }
  T *end() { return data_ + size_; }
  const T *begin() const { return data_; }
  const T *end() const { return data_ + size_; }

  void reserve(SQUnsignedInteger32 n)
  {
    if (n > cap_)
      realloc(n);
  }
  T &push_back(const T &v)
  {
    if (size_ == cap_)
    {
      // v may live in this vector: copy it before the block moves.
      T copy(v);
      grow();
      return *new (&data_[size_++]) T(std::move(copy));
    }
    return *new (&data_[size_++]) T(v);
  }
  T &push_back(T &&v)
  {
    if (size_ == cap_)
    {
      T moved(std::move(v));
      grow();
      return *new (&data_[size_++]) T(std::move(moved));
    }
    return *new (&data_[size_++]) T(std::move(v));
  }
  void pop_back()
  {
    assert(size_ > 0);
    data_[--size_].~T();
  }
  // Smaller: the dropped elements are destroyed; larger: copies of fill.
  void resize(SQUnsignedInteger32 n, const T &fill = T())
  {
    if (n > size_)
    {
      T copy(fill);
      reserve(n);
      while (size_ < n)
        new (&data_[size_++]) T(copy);
    }
    else
      dropTo(n);
  }
  void insert(SQUnsignedInteger32 idx, const T &v)
  {
    assert(idx <= size_);
    T copy(v);
    if (size_ == cap_)
      grow();
    if (idx < size_)
      memmove(static_cast<void *>(data_ + idx + 1), data_ + idx, (size_ - idx) * sizeof(T));
    new (&data_[idx]) T(std::move(copy));
    size_++;
  }
  void remove(SQUnsignedInteger32 idx)
  {
    assert(idx < size_);
    data_[idx].~T();
    if (idx + 1 < size_)
      memmove(static_cast<void *>(data_ + idx), data_ + idx + 1, (size_ - idx - 1) * sizeof(T));
    size_--;
  }
  // Empties the vector, keeping its buffer.
  void clear() { resize(0); }
  // Empties this vector (with a different context also its buffer, and takes
  // the other's context), then copies every element.
  void copy(const SQVector &other)
  {
    if (&other == this)
      return;
    clear();
    if (other.ctx_ != ctx_)
    {
      freeAll();
      ctx_ = other.ctx_;
    }
    reserve(other.size_);
    for (const T &v : other)
      new (&data_[size_++]) T(v);
  }
  void shrinktofit()
  {
    if (size_ < cap_)
      realloc(size_);
  }

private:
  void grow() { realloc(cap_ ? cap_ * 2 : 4); }
  void realloc(SQUnsignedInteger32 n)
  {
    if (n == 0)
    {
      freeAll();
      return;
    }
    data_ = static_cast<T *>(sq_vm_realloc(ctx_, data_, SQUnsignedInteger(cap_) * sizeof(T), SQUnsignedInteger(n) * sizeof(T)));
    cap_ = n;
  }
  // Destroys the elements from the end down to n. A release touches the
  // object (a string also its bucket in the string table); what the
  // elements some steps ahead will touch is asked for now, so dropping a
  // large array no longer waits on one cache miss at a time. A run of a
  // few thousand values and what they hold mostly sits in the cache still,
  // and there the requests would only cost their own loads.
  void dropTo(SQUnsignedInteger32 n)
  {
    constexpr SQUnsignedInteger32 AHEAD = 8;
    constexpr SQUnsignedInteger32 FAR_RUN = 4096;
    if constexpr (std::is_same_v<T, SQObjectPtr>)
      if (size_ > n && size_ - n > FAR_RUN)
        while (size_ - n > 2 * AHEAD)
        {
          sq_prefetch_release(data_[size_ - 1 - 2 * AHEAD], data_[size_ - 1 - AHEAD]);
          pop_back();
        }
    while (size_ > n)
      pop_back();
  }
  void freeAll()
  {
    dropTo(0);
    if (data_)
      sq_vm_free(ctx_, data_, SQUnsignedInteger(cap_) * sizeof(T));
    data_ = nullptr;
    cap_ = 0;
  }

  T *data_ = nullptr;
  SQAllocContext *ctx_;
  SQUnsignedInteger32 size_ = 0;
  SQUnsignedInteger32 cap_ = 0;
};

using SQObjectPtrVec = SQVector<SQObjectPtr>;
