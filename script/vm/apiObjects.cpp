// The sq_ entries for tables, arrays, user data, keyed access, delegates,
// weak references and iteration.
#include "apiInternal.h"
#include "memberKeys.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>
#include <nuvel/weakRef.h>

#include <algorithm>

namespace
{
// Instance member store: 0 stored, 1 no such field, 2 the native field
// refused the value's type.
int instance_set(SQVM *v, SQInstance *inst, const SQObject &key, const SQObject &val)
{
  SQInteger idx;
  // Member names are kept in the class, which answers with one number holding both the kind and
  // the position. An instance without a class has no fields to find.
  if (!inst->cls || !inst->cls->GetMember(key, idx))
    return 1;
  SQUnsignedInteger32 i = SQUnsignedInteger32(sq_member_index(idx));
  switch (sq_member_kind(idx))
  {
    case SQ_MEMBER_FIELD:
      if (i >= inst->ValueCount())
        return 1;
      // Changes this instance's own copy; the default in the class stays as it was.
      inst->Values()[i] = val;
      return 0;
    case SQ_MEMBER_NATIVE_FIELD: return v->WriteNativeField(inst, idx, val) ? 0 : 2;
    // What is left are members held in the class, such as methods. They cannot be replaced through
    // an instance and count as no such field.
    default: return 1;
  }
}

// After elements went: storage at least four times the count (and more than
// four elements) is cut to the count.
void shrink_after_removal(SQArray *a)
{
  SQUnsignedInteger32 n = a->values.size();
  // With a capacity of 64, 16 elements trigger the cut (64 / 4 = 16) and 17 do not. Arrays of four
  // or fewer keep their storage, so small ones do not reallocate over and over.
  if (a->values.capacity() / 4 >= n && n > 4)
    a->values.shrinktofit();
}

SQArray *checked_array(SQVM *v, SQInteger idx, SQInteger need)
{
  // The frame size is checked before the slot is looked at. On nullptr the error has already been
  // raised, so callers just return SQ_ERROR.
  if (!sq_api_enough_params(v, need) || !sq_api_check_type(v, idx, OT_ARRAY))
    return nullptr;
  return sq_api_slot(v, idx).val.pArray;
}
} // namespace

SQApiStoreResult sq_api_raw_store(SQVM *v, const SQObject &self, const SQObject &key, const SQObject &val)
{
  switch (self.tag)
  {
    case OT_ARRAY:
    {
      SQInteger idx;
      // Refuses both a key that is not a number and an index the array does not accept. Storing
      // does not add elements on the caller's behalf.
      if (!sq_numeric_key(key, idx) || !self.val.pArray->Set(idx, val))
        return SQ_API_REFUSED;
      return SQ_API_STORED;
    }
    case OT_CLASS:
      // The final false makes this a non-static slot.
      return self.val.pClass->NewSlot(v->sharedState, key, val, false) ? SQ_API_STORED : SQ_API_REFUSED;
    case OT_TABLE: self.val.pTable->NewSlot(key, val); return SQ_API_STORED;
    // The two failure codes of instance_set become one here, so callers cannot tell a missing
    // field from a refused native value.
    case OT_INSTANCE: return instance_set(v, self.val.pInstance, key, val) == 0 ? SQ_API_STORED : SQ_API_REFUSED;
    default: return SQ_API_WRONG_TYPE;
  }
}

void sq_newtable(SQVM *v) { v->Push(SQObjectPtr(SQTable::Create(v->sharedState, 0))); }

void sq_newtableex(SQVM *v, SQInteger initialcapacity)
{
  v->Push(SQObjectPtr(SQTable::Create(v->sharedState, initialcapacity)));
}

void sq_newarray(SQVM *v, SQInteger size) { v->Push(SQObjectPtr(SQArray::Create(v->sharedState, size))); }

SQUserPointer sq_newuserdata(SQVM *v, SQUnsignedInteger size)
{
  SQUserData *ud = SQUserData::Create(v->sharedState, SQInteger(size));
  v->Push(SQObjectPtr(ud));
  // The payload belongs to the object just pushed. The pointer stays usable while something still
  // refers to that object, so popping it without storing it elsewhere ends that.
  return ud->Payload();
}

SQRESULT sq_arrayappend(SQVM *v, SQInteger idx)
{
  // Two values are needed: the array and the element on top of it. The element is popped once the
  // array has its copy.
  SQArray *a = checked_array(v, idx, 2);
  if (!a)
    return SQ_ERROR;
  a->Append(v->Top());
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_arraypop(SQVM *v, SQInteger idx, SQBool pushval)
{
  SQArray *a = checked_array(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  if (a->Size() == 0)
    return sq_throwerror(v, "empty array");
  // The element is taken out before the slot is removed, and the storage may be reallocated
  // straight after, so a reference into the array would not last until the push.
  SQObjectPtr last = std::move(a->Top());
  a->Pop();
  shrink_after_removal(a);
  if (pushval)
    v->PushMove(last);
  return SQ_OK;
}

SQRESULT sq_arrayresize(SQVM *v, SQInteger idx, SQInteger newsize)
{
  SQArray *a = checked_array(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  if (newsize < 0)
    return sq_throwerror(v, "negative size");
  a->Resize(newsize);
  // Matters when the array got smaller: going from 100 elements to 10 releases the spare storage,
  // since 100 / 4 is at least 10.
  shrink_after_removal(a);
  return SQ_OK;
}

SQRESULT sq_arrayreverse(SQVM *v, SQInteger idx)
{
  SQArray *a = checked_array(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  // Records swap whole: no count changes.
  SQObject *p = a->values.data();
  // An empty array may have no storage, in which case there is nothing to swap.
  if (p)
    std::reverse(p, p + a->values.size());
  return SQ_OK;
}

SQRESULT sq_arrayremove(SQVM *v, SQInteger idx, SQInteger itemidx)
{
  SQArray *a = checked_array(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  if (itemidx < 0 || itemidx >= a->Size())
    return sq_throwerror(v, "index out of range");
  a->Remove(itemidx);
  shrink_after_removal(a);
  return SQ_OK;
}

SQRESULT sq_arrayinsert(SQVM *v, SQInteger idx, SQInteger destpos)
{
  SQArray *a = checked_array(v, idx, 1);
  if (!a)
    return SQ_ERROR;
  // A position equal to the size is allowed and appends: an array of 3 accepts 0 to 3, whereas
  // removal accepts 0 to 2.
  if (destpos < 0 || destpos > a->Size())
  {
    // The value is consumed even when the position is bad. It stays on the stack if the array
    // check above fails.
    v->Pop();
    return sq_throwerror(v, "index out of range");
  }
  a->Insert(destpos, v->Top());
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_clear(SQVM *v, SQInteger idx, SQBool shrink)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  switch (o.tag)
  {
    // The shrink flag is passed on for tables and plays no part for arrays.
    case OT_ARRAY: o.val.pArray->values.clear(); return SQ_OK;
    case OT_TABLE: o.val.pTable->Clear(shrink); return SQ_OK;
    default: return sq_throwerror(v, "clear only works on table and array");
  }
}

SQRESULT sq_getuserdata(SQVM *v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag)
{
  if (!sq_api_check_type(v, idx, OT_USERDATA))
    return SQ_ERROR;
  return sq_obj_getuserdata(&sq_api_slot(v, idx), p, typetag);
}

SQRESULT sq_settypetag(SQVM *v, SQInteger idx, SQUserPointer typetag)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  switch (o.tag)
  {
    case OT_CLASS: o.val.pClass->typeTag = typetag; return SQ_OK;
    case OT_USERDATA: o.val.pUserData->typeTag = typetag; return SQ_OK;
    default: return sq_throwerror(v, "invalid object type");
  }
}

SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag)
{
  switch (o->tag)
  {
    case OT_CLASS: *typetag = o->val.pClass->typeTag; return SQ_OK;
    case OT_USERDATA: *typetag = o->val.pUserData->typeTag; return SQ_OK;
    case OT_INSTANCE:
      // An instance answers with the tag of its class, so without a class there is nothing to
      // report. On failure the output is left unwritten.
      if (!o->val.pInstance->cls)
        return SQ_ERROR;
      *typetag = o->val.pInstance->cls->typeTag;
      return SQ_OK;
    default: return SQ_ERROR;
  }
}

SQRESULT sq_gettypetag(SQVM *v, SQInteger idx, SQUserPointer *typetag)
{
  // Failure comes back as a bare SQ_ERROR: the function below has no VM, so no message is stored.
  return sq_getobjtypetag(&sq_api_slot(v, idx), typetag);
}

void sq_setreleasehook(SQVM *v, SQInteger idx, SQReleaseHook hook)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  switch (o.tag)
  {
    case OT_CLASS: o.val.pClass->hook = hook; break;
    case OT_USERDATA: o.val.pUserData->hook = hook; break;
    case OT_INSTANCE: o.val.pInstance->hook = hook; break;
    // Other types have no hook, and the call is ignored without an error. The getter answers
    // nullptr for them.
    default: break;
  }
}

SQReleaseHook sq_getreleasehook(SQVM *v, SQInteger idx)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  switch (o.tag)
  {
    case OT_CLASS: return o.val.pClass->hook;
    case OT_USERDATA: return o.val.pUserData->hook;
    case OT_INSTANCE: return o.val.pInstance->hook;
    default: return nullptr;
  }
}

namespace
{
SQRESULT get_over_key(SQVM *v, SQInteger idx, SQInteger flags)
{
  // The lookup writes its result over the top slot, and idx may name a slot whose object has no
  // other owner, so the container is held by a copy.
  SQObjectPtr self(sq_api_slot(v, idx));
  // The key's slot is also the destination: on success the key is replaced by the value and the
  // stack keeps its height. On failure the key is popped, so the stack ends one shorter. The added
  // flag keeps a missing key from raising an error.
  if (v->Get(self, v->Top(), v->Top(), flags | SQ_GET_NO_RAISE) == SQ_GET_FOUND)
    return SQ_OK;
  v->Pop();
  return SQ_ERROR;
}
} // namespace

SQRESULT sq_get(SQVM *v, SQInteger idx) { return get_over_key(v, idx, 0); }

SQRESULT sq_rawget(SQVM *v, SQInteger idx) { return get_over_key(v, idx, SQ_GET_RAW); }

SQRESULT sq_set(SQVM *v, SQInteger idx)
{
  // Held by a copy, since a set may run a metamethod that changes the stack or drops references.
  SQObjectPtr self(sq_api_slot(v, idx));
  // The key lies below the value. Both are popped after success and both stay on the stack after
  // failure, which the caller has to allow for when cleaning up.
  if (!v->Set(self, v->GetUp(-2), v->GetUp(-1)))
    return SQ_ERROR;
  v->Pop(2);
  return SQ_OK;
}

SQRESULT sq_rawset(SQVM *v, SQInteger idx)
{
  SQObjectPtr self(sq_api_slot(v, idx));
  // Checked here because sq_api_raw_store does not look at immutability.
  if (sq_is_immutable(self))
  {
    v->Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return SQ_ERROR;
  }
  switch (sq_api_raw_store(v, self, v->GetUp(-2), v->GetUp(-1)))
  {
    case SQ_API_STORED: v->Pop(2); return SQ_OK;
    case SQ_API_WRONG_TYPE: v->Pop(2); return sq_throwerror(v, "rawset works only on array/table/class and instance");
    case SQ_API_REFUSED:
      // A refused store on a locked class gets its own message, because an index error would point
      // at the key when the cause is the class.
      if (self.tag == OT_CLASS && self.val.pClass->IsLocked())
      {
        v->Pop(2);
        return sq_throwerror(
            v, "trying to modify a class that has already been instantiated, inherited or is locked manually");
      }
      // The message is built from the key still on the stack, so on this path key and value are
      // not popped.
      v->Raise_IdxError(v->GetUp(-2));
      return SQ_ERROR;
  }
  return SQ_ERROR;
}

SQRESULT sq_newslot(SQVM *v, SQInteger idx, SQBool bstatic)
{
  // Three values: the container, the key and the value.
  if (!sq_api_enough_params(v, 3))
    return SQ_ERROR;
  SQObjectPtr self(sq_api_slot(v, idx));
  if (self.tag != OT_TABLE && self.tag != OT_CLASS)
  {
    v->Raise_Error("cannot add slot to '%s'", GetTypeName(self));
    return SQ_ERROR;
  }
  // After a failure the key and value stay on the stack; sq_newmember below pops them in both
  // cases.
  if (!v->NewSlot(self, v->GetUp(-2), v->GetUp(-1), bstatic))
    return SQ_ERROR;
  v->Pop(2);
  return SQ_OK;
}

SQRESULT sq_newmember(SQVM *v, SQInteger idx, SQBool bstatic)
{
  SQObjectPtr self(sq_api_slot(v, idx));
  if (self.tag != OT_CLASS)
    return sq_throwerror(v, "new member only works with classes");
  // The outcome is kept in a local so that the pair can be popped whether or not the slot was
  // made.
  bool ok = v->NewSlot(self, v->GetUp(-2), v->GetUp(-1), bstatic);
  v->Pop(2);
  return ok ? SQ_OK : SQ_ERROR;
}

SQRESULT sq_deleteslot(SQVM *v, SQInteger idx, SQBool pushval)
{
  if (!sq_api_enough_params(v, 2) || !sq_api_check_type(v, idx, OT_TABLE))
    return SQ_ERROR;
  SQObjectPtr self(sq_api_slot(v, idx)), res;
  if (!v->DeleteSlot(self, v->Top(), res))
  {
    // A failed deletion consumes the key as well, so after the argument checks have passed the key
    // is gone on either outcome.
    v->Pop();
    return SQ_ERROR;
  }
  // The removed value takes over the key's slot, which leaves the height unchanged; without
  // pushval the stack is one shorter.
  if (pushval)
    v->Top() = std::move(res);
  else
    v->Pop();
  return SQ_OK;
}

SQRESULT sq_rawdeleteslot(SQVM *v, SQInteger idx, SQBool pushval)
{
  if (!sq_api_enough_params(v, 2) || !sq_api_check_type(v, idx, OT_TABLE))
    return SQ_ERROR;
  SQObjectPtr self(sq_api_slot(v, idx)), old;
  if (sq_is_immutable(self))
  {
    v->Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return SQ_ERROR;
  }
  SQTable *t = self.val.pTable;
  // The value is copied out before the entry is removed. A missing key is not an error: old stays
  // null, and null is what the caller gets if it asked for the value.
  if (t->Get(v->Top(), old))
    t->Remove(v->Top());
  if (pushval)
    v->Top() = std::move(old);
  else
    v->Pop();
  return SQ_OK;
}

SQRESULT sq_setdelegate(SQVM *v, SQInteger idx)
{
  SQObjectPtr self(sq_api_slot(v, idx));
  const SQObjectPtr &mt = v->Top();
  if ((self.tag != OT_TABLE && self.tag != OT_USERDATA) || (mt.tag != OT_TABLE && mt.tag != OT_NULL))
    return sq_throwinvalidtype(v, self.tag);
  // Null on top of the stack removes the present delegate. The value is popped on success and
  // stays there after an error.
  SQTable *d = mt.tag == OT_TABLE ? mt.val.pTable : nullptr;
  // User data cannot be reached from a table's chain: its answer tells nothing.
  if (!self.val.pDelegable->SetDelegate(d) && self.tag == OT_TABLE)
    return sq_throwerror(v, "delegate cycle");
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getdelegate(SQVM *v, SQInteger idx)
{
  const SQObjectPtr &self = sq_api_slot(v, idx);
  if (self.tag != OT_TABLE && self.tag != OT_USERDATA)
    return sq_throwerror(v, "wrong type");
  SQTable *d = self.val.pDelegable->delegate;
  if (d)
    v->Push(SQObjectPtr(d));
  else
    v->PushNull();
  return SQ_OK;
}

SQRESULT sq_weakref(SQVM *v, SQInteger idx)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  // Plain values have no lifetime to watch, so they are pushed as they are: the weak reference of
  // the integer 5 is 5.
  if (!sq_is_ref_counted(o.tag))
  {
    v->Push(o);
    return SQ_OK;
  }
  SQWeakRef *w = o.val.pRefCounted->GetWeakRef(v->sharedState->allocCtx, o.tag, o.flags);
  v->Push(SQObjectPtr(w));
  return SQ_OK;
}

SQRESULT sq_getweakrefval(SQVM *v, SQInteger idx)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag != OT_WEAKREF)
    return sq_throwerror(v, "the object must be a weakref");
  v->Push(o.val.pWeakRef->target);
  return SQ_OK;
}

SQRESULT sq_next(SQVM *v, SQInteger idx)
{
  // The container is held by a copy, as stepping through it may run script code.
  SQObjectPtr container(sq_api_slot(v, idx));
  if (container.tag == OT_GENERATOR)
    return sq_throwerror(v, "cannot iterate a generator");
  // Passed in as the jump to take at the end of the iteration. Since jump starts at 0, finding
  // this number in it afterwards means there are no more elements.
  constexpr SQInteger exit_marker = 666;
  SQObjectPtr key, val;
  SQInteger jump = 0;
  // The top slot holds the iteration position and is updated in place. Start it as null, and pop
  // the key and value after each step so that the position is on top again. The end and a failure
  // both return SQ_ERROR.
  if (!v->ForeachStep(container, key, val, v->Top(), exit_marker, jump) || jump == exit_marker)
    return SQ_ERROR;
  v->PushMove(key);
  v->PushMove(val);
  return SQ_OK;
}
