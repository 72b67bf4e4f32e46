// Classes (members of three kinds, locking, native fields) and instances.
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/sharedState.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>
#include <nuvel/weakRef.h>

#include <algorithm>
#include <cstring>

namespace
{
// Builds script classes and their instances. A class's member table maps a name to an integer that
// packs a member kind and an index, and the index selects a default value, a method or static
// value, or a native field record. Locking a class fixes its fields; an instance then copies the
// defaults into slots inside its own allocation. Lookups resolve a name to the packed integer
// through the class, then read from the class or the instance. Both types are reference counted
// and also serve the collector through Mark and Finalize.
SQLockMetaMethodCall g_lock_call = nullptr;

bool is_function(const SQObject &o) { return o.tag == OT_CLOSURE || o.tag == OT_NATIVECLOSURE; }
} // namespace

// Passing null restores the fallback in Lock, sq_vm_lock_metamethod_call. The setting is global,
// not kept per shared state.
void sq_set_lock_metamethod_call(SQLockMetaMethodCall call) { g_lock_call = call; }

bool sq_vm_lock_metamethod_call(SQVM *v, SQClass *cls, const SQObjectPtr &lock_mm);

SQInteger sq_native_field_size(SQInteger type_code)
{
  switch (type_code)
  {
    case SQ_NF_FLOAT32:
    case SQ_NF_INT32: return 4;
    case SQ_NF_FLOAT64:
    case SQ_NF_INT64: return 8;
    case SQ_NF_BOOL: return 1;
    default: return 0;
  }
}

// A derived class starts with copies of the base's arrays and member table, so inherited indexes
// stay valid: if the base has 3 fields, the first new field here gets index 3. Methods added to
// the base later do not appear here.
SQClass::SQClass(SQSharedState *ss, SQClass *b)
    : SQCollectable(ss), base(b), defaultValues(ss->allocCtx), methods(ss->allocCtx), nativeFields(ss->allocCtx)
{
  if (b)
  {
    markHook = b->markHook;
    constructorIdx = b->constructorIdx;
    udSize = b->udSize;
    defaultValues.copy(b->defaultValues);
    methods.copy(b->methods);
    nativeFields.copy(b->nativeFields);
    for (int i = 0; i < MT_LAST; i++)
      metaMethods[i] = b->metaMethods[i];
    ++b->refCount;
    members = b->members->Clone();
  }
  else
    members = SQTable::Create(ss, 0);
  ++members->refCount;
}

// Locks the base before copying it, so the base's fields can no longer grow once a derived class
// exists. Returns null for a built-in base or when the base's lock fails.
SQClass *SQClass::Create(SQSharedState *ss, SQClass *base, SQVM *v)
{
  if (base && base->isBuiltinType)
  {
    if (v)
      v->Raise_Error("Cannot inherit from built-in type '%s'", IdType2Name(base->builtinType));
    return nullptr;
  }
  if (base && !base->IsLocked() && !base->Lock(v))
    return nullptr;
  return sq_new_object<SQClass>(ss->allocCtx, ss, base);
}

SQClass::~SQClass()
{
  UnlinkFromChain();
  Finalize();
}

void SQClass::Release()
{
  sq_release_bounded(this, [this] {
    if (hook)
      hook(sharedState->RootThread(), typeTag, 0);
    sq_delete_object(sharedState->allocCtx, this);
  });
}

void SQClass::Finalize()
{
  // The defaults are nulled but keep their count, while methods and native fields shrink to zero,
  // so the bounds checks in GetMemberByIdx and GetNativeField reject old indexes.
  for (SQObjectPtr &d : defaultValues)
    d.Null();
  methods.resize(0);
  nativeFields.resize(0);
  for (SQObjectPtr &m : metaMethods)
    m.Null();
  for (const SQString *&k : memoKeys)
    k = nullptr;
  if (SQTable *t = members)
  {
    members = nullptr;
    sq_release_ref(OT_TABLE, t);
  }
  if (SQClass *b = base)
  {
    base = nullptr;
    sq_release_ref(OT_CLASS, b);
  }
}

void SQClass::Mark(SQCollectable **chain)
{
  // An object already marked returns at once, which ends cycles such as a class whose method
  // refers back to it.
  if (!BeginMark())
    return;
  if (members)
    SQSharedState::MarkCollectable(members, chain);
  if (base)
    SQSharedState::MarkCollectable(base, chain);
  for (const SQObjectPtr &d : defaultValues)
    SQSharedState::MarkObject(d, chain);
  for (const SQObjectPtr &m : methods)
    SQSharedState::MarkObject(m, chain);
  for (const SQObjectPtr &m : metaMethods)
    SQSharedState::MarkObject(m, chain);
  EndMark(chain);
}

void SQClass::SetLocked()
{
  if (!IsLocked())
    lockId = sharedState->NextClassLockId();
}

// Locks the base first, then calls the lock metamethod, which may be an inherited one, with this
// class as its subject. A failed base lock leaves this class unlocked.
bool SQClass::Lock(SQVM *v)
{
  if (IsLocked())
    return true;
  if (base && !base->Lock(v))
    return false;
  bool ok = true;
  if (metaMethods[MT_LOCK].tag != OT_NULL)
  {
    // The call may drop the last other reference to the metamethod.
    SQObjectPtr mm = metaMethods[MT_LOCK];
    ok = g_lock_call ? g_lock_call(v, this, mm) : sq_vm_lock_metamethod_call(v, this, mm);
  }
  // Set after the call, so the metamethod can still add fields, and set even when the call failed:
  // this Lock returns false, but the next one returns true without calling again.
  SetLocked();
  return ok;
}

bool SQClass::GetMember(const SQObject &key, SQInteger &member_idx) const
{
  SQObjectPtr idx;
  if (!members || !members->Get(key, idx) || idx.tag != OT_INTEGER)
    return false;
  member_idx = idx.val.nInteger;
  return true;
}

bool SQClass::Get(const SQObject &key, SQObjectPtr &out) const
{
  SQInteger idx = 0;
  if (!GetMember(key, idx))
    return false;
  SQUnsignedInteger32 i = SQUnsignedInteger32(sq_member_index(idx));
  switch (sq_member_kind(idx))
  {
    case SQ_MEMBER_FIELD:
      if (i >= defaultValues.size())
        return false;
      out = sq_real_value(defaultValues[i]);
      return true;
    case SQ_MEMBER_METHOD:
      if (i >= methods.size())
        return false;
      out = methods[i];
      return true;
    // A native field has no value without an instance, so the key counts as found and yields null.
    default: out.Null(); return true;
  }
}

// Functions and statics share the methods array and may be added after locking. Other values
// become per-instance fields and need an unlocked class, since instances size their slots from the
// defaults.
bool SQClass::NewSlot(SQSharedState *ss, const SQObject &key, const SQObject &val, bool bstatic)
{
  if (!members)
    return false;
  bool static_part = is_function(val) || bstatic;
  if (IsLocked() && !static_part)
    return false;
  SQInteger idx = 0;
  bool found = GetMember(key, idx);
  if (found && sq_member_kind(idx) == SQ_MEMBER_NATIVE_FIELD)
    return false;
  // An existing field keeps its index and only its default changes; instances already created keep
  // the value they copied.
  if (found && sq_member_kind(idx) == SQ_MEMBER_FIELD)
  {
    defaultValues[SQUnsignedInteger32(sq_member_index(idx))] = val;
    return true;
  }
  if (members->CountUsed() >= SQ_MAX_CLASS_MEMBERS)
    return false;
  if (!static_part)
  {
    members->NewSlot(key, SQObjectPtr(SQ_MEMBER_FIELD + SQInteger(defaultValues.size())));
    defaultValues.push_back(SQObjectPtr(val));
    return true;
  }
  // Metamethods go into their own array by index and get no member entry here.
  SQInteger mm = ss->MetaMethodIndex(key);
  if (is_function(val) && mm >= 0)
  {
    metaMethods[mm] = val;
    return true;
  }
  SQObjectPtr theval(val);
  if (base && val.tag == OT_CLOSURE)
  {
    // SetBase changes the closure, so a clone is stored and the caller's closure keeps its own
    // base.
    SQClosure *c = val.val.pClosure->Clone();
    c->SetBase(base);
    theval = c;
  }
  if (!found)
  {
    // Only a new name sets this index; overriding an inherited constructor replaces the method at
    // the index copied from the base.
    if (sq_table_keys_equal(key, ss->constructorName))
      constructorIdx = methods.size();
    members->NewSlot(key, SQObjectPtr(SQ_MEMBER_METHOD + SQInteger(methods.size())));
    methods.push_back(std::move(theval));
  }
  else
    methods[SQUnsignedInteger32(sq_member_index(idx))] = theval;
  return true;
}

// Packs the type code above a 16-bit offset: code 2 at offset 8 becomes 0x20008. The field must
// end within udSize, so with 16 bytes an 8-byte field fits at offset 8 but not at 12. A name
// already present, inherited ones included, is refused.
bool SQClass::NewNativeField(SQSharedState *, const SQObject &key, SQInteger offset, SQInteger type_code)
{
  if (!members || IsLocked() || type_code < 0 || type_code >= SQ_NF_TYPE_COUNT || udSize <= 0 || offset < 0 ||
      offset > 0xFFFF || offset + sq_native_field_size(type_code) > udSize)
    return false;
  if (members->CountUsed() >= SQ_MAX_CLASS_MEMBERS)
    return false;
  SQInteger idx;
  if (GetMember(key, idx))
    return false;
  members->NewSlot(key, SQObjectPtr(SQ_MEMBER_NATIVE_FIELD + SQInteger(nativeFields.size())));
  nativeFields.push_back(SQUnsignedInteger32(type_code << 16 | offset));
  return true;
}

SQInteger SQClass::Next(const SQObject &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
  if (!members)
    return -1;
  SQObjectPtr idx;
  SQInteger pos = members->Next(false, refpos, outkey, idx);
  if (pos == -1)
    return -1;
  SQInteger i = sq_member_index(idx.val.nInteger);
  switch (sq_member_kind(idx.val.nInteger))
  {
    case SQ_MEMBER_FIELD: outval = sq_real_value(defaultValues[SQUnsignedInteger32(i)]); break;
    case SQ_MEMBER_METHOD: outval = methods[SQUnsignedInteger32(i)]; break;
    default: outval.Null(); break;
  }
  return pos;
}

SQInstance *SQClass::CreateInstance(SQVM *v)
{
  if (!IsLocked() && !Lock(v))
    return nullptr;
  return SQInstance::Create(sharedState, this);
}

// The value slots follow the object and the native bytes come last. One slot is reserved even
// without fields: 0 defaults and udSize 16 give sizeof(SQInstance) plus one slot plus 16.
SQUnsignedInteger SQInstance::AllocSize(const SQClass *c)
{
  SQUnsignedInteger n = std::max<SQUnsignedInteger>(1, c->defaultValues.size());
  return sizeof(SQInstance) + n * sizeof(SQObjectPtr) + SQUnsignedInteger(c->udSize);
}

SQInstance::SQInstance(SQSharedState *ss, SQClass *c, SQUnsignedInteger alloc_size)
    : SQDelegable(ss), cls(c), allocCtx(ss->allocCtx), allocSize(alloc_size)
{
  ++cls->refCount;
  SQObjectPtr *v = Values();
  for (SQUnsignedInteger32 i = 0; i < c->defaultValues.size(); i++)
    new (&v[i]) SQObjectPtr(c->defaultValues[i]);
  // The instance keeps its own reference to the member table: a finalized
  // class drops its own, and member lookup must not reach a freed table.
  SetDelegate(c->members);
  if (c->udSize > 0)
  {
    up = reinterpret_cast<unsigned char *>(this) + alloc_size - SQUnsignedInteger(c->udSize);
    memset(up, 0, SQUnsignedInteger(c->udSize));
  }
}

// The delegated constructor first fills the slots from the defaults, which makes them valid
// targets for assignment. Only the values are copied from other; the native bytes stay zeroed.
SQInstance::SQInstance(SQSharedState *ss, SQInstance *other, SQUnsignedInteger alloc_size)
    : SQInstance(ss, other->cls, alloc_size)
{
  SQObjectPtr *v = Values();
  SQObjectPtr *o = other->Values();
  for (SQUnsignedInteger32 i = 0, n = ValueCount(); i < n; i++)
    v[i] = o[i];
}

SQInstance *SQInstance::Create(SQSharedState *ss, SQClass *c)
{
  SQUnsignedInteger size = AllocSize(c);
  return new (sq_vm_malloc(ss->allocCtx, size)) SQInstance(ss, c, size);
}

SQInstance *SQInstance::Clone(SQSharedState *ss, SQInstance *other)
{
  // A finalized instance has no class left to build the copy from.
  if (!other->cls)
    return nullptr;
  SQUnsignedInteger size = other->allocSize;
  return new (sq_vm_malloc(ss->allocCtx, size)) SQInstance(ss, other, size);
}

SQInstance::~SQInstance()
{
  UnlinkFromChain();
  if (cls)
    Finalize();
  DropDelegate();
}

void SQInstance::Release()
{
  sq_release_bounded(this, [this] {
    // Pins the object at 1 while the hook runs, so a reference taken and dropped there cannot
    // release it a second time. If the hook keeps one, the count goes from 2 to 1 and the instance
    // stays.
    ++refCount;
    if (hook)
      hook(sharedState->RootThread(), up, 0);
    if (--refCount > 0)
      return; // the hook stored a new reference: the instance lives on
    // Copied out first, because the members cannot be read once the destructor has run.
    SQAllocContext *ctx = allocCtx;
    SQUnsignedInteger size = allocSize;
    this->~SQInstance();
    sq_vm_free(ctx, this, size);
  });
}

void SQInstance::Finalize()
{
  SQUnsignedInteger32 n = ValueCount();
  if (SQClass *c = cls)
  {
    cls = nullptr;
    sq_release_ref(OT_CLASS, c);
  }
  SQObjectPtr *v = Values();
  for (SQUnsignedInteger32 i = 0; i < n; i++)
    v[i].Null();
  DropDelegate();
}

void SQInstance::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  if (cls)
  {
    SQSharedState::MarkCollectable(cls, chain);
    SQObjectPtr *v = Values();
    for (SQUnsignedInteger32 i = 0, n = ValueCount(); i < n; i++)
      SQSharedState::MarkObject(v[i], chain);
    if (cls->markHook && up)
      cls->markHook(up, chain);
  }
  EndMark(chain);
}

bool SQInstance::InstanceOf(const SQClass *c) const
{
  for (const SQClass *p = cls; p; p = p->base)
    if (p == c)
      return true;
  return false;
}

// A class copies its base's metamethods when it is created, so one array lookup is enough and no
// walk up the bases is needed.
bool SQInstance::GetMetaMethod(SQVM *, SQMetaMethod mm, SQObjectPtr &res)
{
  if (!cls || mm < 0 || mm >= MT_LAST || cls->metaMethods[mm].tag == OT_NULL)
    return false;
  res = cls->metaMethods[mm];
  return true;
}

// Takes the packed integer that SQClass::GetMember returns: SQ_MEMBER_FIELD + 2 reads this
// instance's third slot, SQ_MEMBER_METHOD + 2 the class's third method.
bool SQInstance::GetMemberByIdx(SQInteger member_idx, SQObjectPtr &out)
{
  if (!cls)
    return false;
  SQUnsignedInteger32 i = SQUnsignedInteger32(sq_member_index(member_idx));
  switch (sq_member_kind(member_idx))
  {
    case SQ_MEMBER_FIELD:
      if (i >= ValueCount())
        return false;
      out = sq_real_value(Values()[i]);
      return true;
    case SQ_MEMBER_METHOD:
      if (i >= cls->methods.size())
        return false;
      out = cls->methods[i];
      return true;
    case SQ_MEMBER_NATIVE_FIELD: return GetNativeField(i, out);
    default: return false;
  }
}

unsigned char *SQInstance::NativeData()
{
  if (!cls || cls->udSize <= 0)
    return nullptr;
  return reinterpret_cast<unsigned char *>(this) + allocSize - SQUnsignedInteger(cls->udSize);
}

bool SQInstance::GetNativeField(SQUnsignedInteger32 i, SQObjectPtr &dest)
{
  const unsigned char *data = NativeData();
  if (!data || i >= cls->nativeFields.size())
    return false;
  SQUnsignedInteger32 rec = cls->nativeFields[i];
  const unsigned char *p = data + (rec & 0xFFFF);
  auto load = [p](auto x) {
    // NewNativeField does not require an aligned offset, so the bytes are copied out instead of
    // read through a typed pointer.
    memcpy(&x, p, sizeof(x));
    return x;
  };
  switch (rec >> 16)
  {
    case SQ_NF_FLOAT32: dest = SQFloat(load(float())); return true;
    case SQ_NF_FLOAT64: dest = SQFloat(load(double())); return true;
    case SQ_NF_INT32: dest = SQInteger(load(int32_t())); return true;
    case SQ_NF_INT64: dest = SQInteger(load(int64_t())); return true;
    case SQ_NF_BOOL:
    {
      // Built as true only to get the bool tag; the stored byte then replaces the whole raw value.
      SQObjectPtr b(true);
      b.val.raw = *p;
      dest = b;
      return true;
    }
    default: return false;
  }
}
