// Member access on a thread: reads through the delegate chain, _get and the
// type methods, writes through _set, new slots, deletion, cloning, member
// increments and native fields. Common reads (string bytes, array elements,
// raw table slots, class and instance members) push nothing; delegates and
// metamethods are asked only after a miss.
#include "memberKeys.h"
#include "metaLookup.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>
#include <nuvel/vm.h>
#include <nuvel/weakRef.h>

#include <cstring>

namespace
{
// The own member of self, without delegates: string bytes, array elements,
// class members, table slots and instance members. Sets miss_now when a
// numeric index of a string or array is out of range (no further lookup).
bool own_member(const SQObject &self, const SQObject &key, SQObjectPtr &dest, bool &miss_now)
{
  SQInteger idx = 0;
  switch (self.tag)
  {
    case OT_STRING:
    {
      if (!sq_numeric_key(key, idx))
        return false;
      SQString *s = self.val.pString;
      // A negative index counts from the end: with a length of 5, -1 becomes 4, while -6 becomes
      // -1 and is a miss.
      if (idx < 0)
        idx += s->len;
      if (idx < 0 || idx >= s->len)
      {
        miss_now = true;
        return false;
      }
      // Bytes read as signed numbers: 0xE9 gives -23, not 233.
      dest = SQInteger(int8_t(s->Chars()[idx]));
      return true;
    }
    case OT_ARRAY:
    {
      // A key that is no number leaves miss_now unset, so Get goes on to the type methods; that is
      // how a method name on an array is found.
      if (!sq_numeric_key(key, idx))
        return false;
      SQArray *a = self.val.pArray;
      // Unlike strings, arrays do not count from the end: -1 is a miss.
      if (idx < 0 || idx >= a->Size())
      {
        miss_now = true;
        return false;
      }
      dest = sq_real_value(a->values[SQUnsignedInteger32(idx)]);
      return true;
    }
    case OT_CLASS: return self.val.pClass->Get(key, dest);
    case OT_TABLE: return self.val.pTable->Get(key, dest);
    case OT_INSTANCE:
    {
      SQInstance *inst = self.val.pInstance;
      return inst->cls && inst->cls->GetMember(key, idx) && inst->GetMemberByIdx(idx, dest);
    }
    default: return false;
  }
}

bool is_delegable_self(const SQObject &o) { return o.tag == OT_TABLE || o.tag == OT_USERDATA || o.tag == OT_INSTANCE; }
} // namespace

SQClass *SQVM::GetTypeClass(SQUnsignedInteger32 tag) const { return sq_type_class(sharedState, tag); }

bool SQVM::GetTypeMethod(const SQObject &self, const SQObject &key, SQObjectPtr &out) const
{
  SQClass *c = GetTypeClass(self.tag);
  return c && c->Get(key, out);
}

// The search runs own member, then delegate and _get, then type methods, and stops at the first
// hit. SQ_GET_RAW stops after the own member, SQ_GET_NO_TYPE_METHODS leaves out the last step, and
// SQ_GET_TYPE_METHODS_ONLY takes nothing but that step.
SQGetResult SQVM::Get(const SQObject &selfIn, const SQObject &keyIn, SQObjectPtr &dest, SQInteger flags)
{
  // dest may be the very record of self or key.
  SQObjectPtr self(selfIn), key(keyIn);
  bool found = false, string_byte = false;
  if (flags & SQ_GET_TYPE_METHODS_ONLY)
    found = GetTypeMethod(self, key, dest);
  else
  {
    bool miss_now = false;
    found = own_member(self, key, dest, miss_now);
    // A byte of a string is a plain number, never marked.
    string_byte = found && self.tag == OT_STRING;
    if (!found && !miss_now)
    {
      if (!(flags & SQ_GET_RAW))
      {
        SQGetResult r = GetFallback(self, key, dest);
        // An error from the fallback ends the search at once, even under SQ_GET_NO_RAISE; that
        // flag only spares a plain miss its index error.
        if (r == SQ_GET_ERROR)
          return r;
        found = r == SQ_GET_FOUND;
      }
      if (!found && !(flags & (SQ_GET_RAW | SQ_GET_NO_TYPE_METHODS)))
        found = GetTypeMethod(self, key, dest);
    }
  }
  if (found)
  {
    // What is read through an immutable value becomes immutable too, so a nested table or array
    // cannot be changed by way of its frozen owner.
    if (sq_is_immutable(self) && !string_byte)
      sq_mark_immutable(dest);
    return SQ_GET_FOUND;
  }
  if (flags & SQ_GET_NO_RAISE)
    return SQ_GET_NOT_FOUND;
  Raise_IdxError(key);
  return SQ_GET_ERROR;
}

// SQ_GET_NOT_FOUND leaves the index error to the caller; SQ_GET_ERROR means lastError already
// holds the failure and must not be replaced.
SQGetResult SQVM::GetFallback(const SQObject &self, const SQObject &key, SQObjectPtr &dest)
{
  if (!is_delegable_self(self))
    return SQ_GET_NOT_FOUND;
  SQDelegable *d = self.val.pDelegable;
  // An instance's delegate is not searched for members here, though sq_provides_metamethod still
  // needs it to find _get.
  if (self.tag != OT_INSTANCE && d->delegate)
  {
    // A miss there leaves its index error behind; the search goes on.
    if (Get(SQObjectPtr(d->delegate), key, dest, 0) == SQ_GET_FOUND)
      return SQ_GET_FOUND;
  }
  SQObjectPtr mm;
  if (!sq_provides_metamethod(this, self, MT_GET, mm))
    return SQ_GET_NOT_FOUND;
  // Cleared so that a _get failing without an error reads as a missing
  // member even after the delegate's miss stored one.
  lastError.Null();
  Push(self);
  Push(key);
  if (CallMetamethod(mm, 2, dest))
    return SQ_GET_FOUND;
  if (lastError.tag == OT_NULL)
    return SQ_GET_NOT_FOUND;
  // Wrapped only while no metamethod call is open, so a _get failing inside another one passes its
  // own error up unchanged.
  if (metaMethodCalls == 0)
    Raise_MetaMethodError("_get");
  return SQ_GET_ERROR;
}

// Writes to a member that can already be reached; adding one is NewSlot's work. A table, instance
// or user data that cannot take the key itself goes on to SetFallback, while an array fails at
// once, since it has neither delegate nor _set.
bool SQVM::Set(const SQObject &selfIn, const SQObject &key, const SQObject &val)
{
  SQObjectPtr self(selfIn);
  if (sq_is_immutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (self.tag)
  {
    case OT_ARRAY:
    {
      SQInteger idx;
      if (!sq_numeric_key(key, idx))
      {
        Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
        return false;
      }
      if (self.val.pArray->Set(idx, val))
        return true;
      Raise_IdxError(key);
      return false;
    }
    case OT_TABLE:
      if (self.val.pTable->Set(key, val))
        return true;
      break;
    case OT_INSTANCE:
    {
      SQInstance *inst = self.val.pInstance;
      SQInteger idx;
      if (inst->cls && inst->cls->GetMember(key, idx))
      {
        SQUnsignedInteger32 i = SQUnsignedInteger32(sq_member_index(idx));
        // A member that is not a field, such as a method, is never overwritten through an
        // instance: it falls out of the switch and is left to _set.
        if (sq_member_kind(idx) == SQ_MEMBER_FIELD && i < inst->ValueCount())
        {
          inst->Values()[i] = val;
          return true;
        }
        if (sq_member_kind(idx) == SQ_MEMBER_NATIVE_FIELD)
        {
          if (WriteNativeField(inst, idx, val))
            return true;
          Raise_Error("type mismatch in native field assignment");
          return false;
        }
      }
      break;
    }
    case OT_USERDATA: break;
    default: Raise_Error("trying to set '%s'", GetTypeName(self)); return false;
  }
  switch (SetFallback(self, key, val))
  {
    case SQ_GET_FOUND: return true;
    case SQ_GET_ERROR: return false;
    default: Raise_IdxError(key); return false;
  }
}

SQGetResult SQVM::SetFallback(const SQObject &self, const SQObject &key, const SQObject &val)
{
  if (!is_delegable_self(self))
    return SQ_GET_NOT_FOUND;
  SQDelegable *d = self.val.pDelegable;
  // A table's write goes through to the delegate that holds the key: if t lacks x and its delegate
  // has x = 1, setting t.x to 5 changes the delegate's x. User data is read through its delegate
  // in GetFallback but not written through it.
  if (self.tag == OT_TABLE && d->delegate && Set(SQObjectPtr(d->delegate), key, val))
    return SQ_GET_FOUND;
  SQObjectPtr mm;
  if (!sq_provides_metamethod(this, self, MT_SET, mm))
    return SQ_GET_NOT_FOUND;
  // Drops the index error a failed write to the delegate may have left, so that null after the
  // call means _set itself reported no such member.
  lastError.Null();
  Push(self);
  Push(key);
  Push(val);
  SQObjectPtr res;
  if (CallMetamethod(mm, 3, res))
    return SQ_GET_FOUND;
  if (lastError.tag == OT_NULL)
    return SQ_GET_NOT_FOUND;
  if (metaMethodCalls == 0)
    Raise_MetaMethodError("_set");
  return SQ_GET_ERROR;
}

bool SQVM::NewSlot(const SQObject &selfIn, const SQObject &key, const SQObject &val, bool bstatic)
{
  SQObjectPtr self(selfIn), mm;
  if (sq_is_immutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (self.tag)
  {
    case OT_CLASS:
    {
      SQClass *c = self.val.pClass;
      if (c->NewSlot(sharedState, key, val, bstatic))
        return true;
      // The class gives one refusal for two causes, so the lock is asked to pick the message.
      if (c->IsLocked())
        Raise_Error("trying to modify a class that has already been instantiated, inherited or is locked manually");
      else
      {
        // desc must outlive the Raise_Error call, which reads the characters of the string it
        // holds.
        SQObjectPtr desc = PrintObjVal(key);
        Raise_Error("the property %s already exists", desc.val.pString->Chars());
      }
      return false;
    }
    case OT_INSTANCE:
      if (!sq_provides_metamethod(this, self, MT_NEWSLOT, mm))
      {
        Raise_Error("class instances do not support the new slot operator");
        return false;
      }
      break;
    case OT_TABLE:
      // The metamethod is asked only for a key the table does not hold yet; an existing slot is
      // simply overwritten.
      if (self.val.pTable->FindNode(key) || !sq_provides_metamethod(this, self, MT_NEWSLOT, mm))
      {
        self.val.pTable->NewSlot(key, val);
        return true;
      }
      break;
    default: Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key)); return false;
  }
  // Only a table or an instance gets here, and mm was filled in on the way.
  Push(self);
  Push(key);
  Push(val);
  SQObjectPtr res;
  return CallMetamethod(mm, 3, res);
}

bool SQVM::DeleteSlot(const SQObject &selfIn, const SQObject &key, SQObjectPtr &res)
{
  SQObjectPtr self(selfIn), mm;
  if (sq_is_immutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  // Here the metamethod comes first, even when the table holds the key, and its answer becomes
  // res.
  if (sq_provides_metamethod(this, self, MT_DELSLOT, mm))
  {
    Push(self);
    Push(key);
    return CallMetamethod(mm, 2, res);
  }
  switch (self.tag)
  {
    case OT_TABLE:
    {
      // res is written after Remove, so key is still intact there even if both name the same
      // record.
      SQObjectPtr old;
      if (!self.val.pTable->Get(key, old))
      {
        Raise_IdxError(key);
        return false;
      }
      self.val.pTable->Remove(key);
      res = old;
      return true;
    }
    case OT_USERDATA:
    case OT_INSTANCE: Raise_Error("cannot delete a slot from %s", GetTypeName(self)); return false;
    default: Raise_Error("attempt to delete a slot from a %s", GetTypeName(self)); return false;
  }
}

// Arrays, tables and instances get a new object; classes and user data are refused; any other
// value is its own clone. dest is written at the end, so a failure leaves it as it was.
bool SQVM::Clone(const SQObject &selfIn, SQObjectPtr &dest)
{
  SQObjectPtr self(selfIn), copy;
  switch (self.tag)
  {
    case OT_ARRAY:
    {
      SQArray *a = SQArray::Create(sharedState, 0);
      copy = a;
      a->Extend(self.val.pArray);
      dest = copy;
      return true;
    }
    case OT_TABLE: copy = self.val.pTable->Clone(); break;
    case OT_INSTANCE:
    {
      SQInstance *inst = SQInstance::Clone(sharedState, self.val.pInstance);
      if (!inst)
      {
        Raise_Error("cloning a %s", GetTypeName(self));
        return false;
      }
      copy = inst;
      break;
    }
    case OT_CLASS:
    case OT_USERDATA: Raise_Error("cloning a %s", GetTypeName(self)); return false;
    default: dest = self; return true;
  }
  SQObjectPtr mm;
  // Looked up on the copy, which is passed first with the original second. The metamethod can
  // adjust the copy but not replace it, as its result is dropped.
  if (sq_provides_metamethod(this, copy, MT_CLONED, mm))
  {
    Push(copy);
    Push(self);
    SQObjectPtr res;
    if (!CallMetamethod(mm, 2, res))
      return false;
  }
  dest = copy;
  return true;
}

// Reads the member, applies the operation with incr and stores the result. With a member of 5 and
// an incr of 1, 6 is stored and target receives 5 for postfix, 6 for prefix.
bool SQVM::PostIncrementMember(SQInteger op, SQObjectPtr &target, const SQObject &selfIn, const SQObject &keyIn,
                               const SQObject &incr, bool postfix)
{
  SQObjectPtr self(selfIn), key(keyIn), old, next;
  if (sq_is_immutable(self))
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  // target is written last, so a failed operation or store leaves it untouched.
  auto finish = [&] {
    target = postfix ? old : next;
    return true;
  };
  auto compute = [&] { return ARITH_OP(SQUnsignedInteger(op), next, old, incr); };
  SQInteger idx = 0;
  // Reachable members are written in place; the store after the operation
  // looks the member up again, as a metamethod may have changed the object.
  switch (self.tag)
  {
    case OT_TABLE:
      if (self.val.pTable->Get(key, old))
      {
        if (!compute())
          return false;
        // NewSlot, unlike Set, also puts the result back if a metamethod run by the operation
        // removed the key.
        self.val.pTable->NewSlot(key, next);
        return finish();
      }
      break;
    case OT_ARRAY:
      if (sq_numeric_key(key, idx) && self.val.pArray->Get(idx, old))
      {
        // An element may be a weak reference; the arithmetic needs the value behind it.
        old = sq_real_value(old);
        if (!compute())
          return false;
        // The operation may have shrunk the array, so an index that was good for the read can fail
        // here.
        if (!self.val.pArray->Set(idx, next))
        {
          Raise_IdxError(key);
          return false;
        }
        return finish();
      }
      break;
    case OT_INSTANCE:
    {
      SQInstance *inst = self.val.pInstance;
      if (!inst->cls || !inst->cls->GetMember(key, idx))
        break;
      SQInteger kind = sq_member_kind(idx);
      if (kind != SQ_MEMBER_FIELD && kind != SQ_MEMBER_NATIVE_FIELD)
        break;
      if (!inst->GetMemberByIdx(idx, old))
        break;
      if (!compute())
        return false;
      if (kind == SQ_MEMBER_NATIVE_FIELD)
      {
        if (!WriteNativeField(inst, idx, next))
        {
          Raise_Error("type mismatch in native field assignment");
          return false;
        }
      }
      else if (sq_member_index(idx) < inst->ValueCount())
        inst->Values()[sq_member_index(idx)] = next;
      return finish();
    }
    default: break;
  }
  // The general path serves members found through a delegate, _get or _set, and raises the error
  // when there is none. The read and the write search separately, so each may run its own
  // metamethod.
  if (Get(self, key, old, 0) != SQ_GET_FOUND)
    return false;
  if (!compute() || !Set(self, key, next))
    return false;
  return finish();
}

// Converts val to the field's declared type and writes it into the instance's native data. False
// means nothing was written; the callers shown turn it into their type mismatch error.
bool SQVM::WriteNativeField(SQInstance *inst, SQInteger member_idx, const SQObject &val)
{
  SQClass *c = inst->cls;
  SQUnsignedInteger32 i = SQUnsignedInteger32(sq_member_index(member_idx));
  unsigned char *data = inst->NativeData();
  if (!data || i >= c->nativeFields.size())
    return false;
  // A record packs the byte offset into its low 16 bits and the field type above them: 0x0002000C
  // is type 2 at offset 12.
  SQUnsignedInteger32 rec = c->nativeFields[i];
  unsigned char *p = data + (rec & 0xFFFF);
  bool is_int = val.tag == OT_INTEGER, is_float = val.tag == OT_FLOAT;
  // The number of bytes written follows from the type of x, so the casts below decide the width.
  // memcpy also spares p any alignment rule.
  auto store = [p](const auto &x) { memcpy(p, &x, sizeof(x)); };
  switch (rec >> 16)
  {
    case SQ_NF_FLOAT32:
      if (!is_int && !is_float)
        return false;
      store(is_int ? float(val.val.nInteger) : val.val.fFloat);
      return true;
    case SQ_NF_FLOAT64:
      if (!is_int && !is_float)
        return false;
      store(is_int ? double(val.val.nInteger) : double(val.val.fFloat));
      return true;
    case SQ_NF_INT32:
      if (!is_int && !is_float)
        return false;
      // An integer keeps its low 32 bits, without a range check: 4294967297 is stored as 1.
      store(is_int ? int32_t(uint32_t(val.val.nInteger)) : sq_float_to_int32(val.val.fFloat));
      return true;
    case SQ_NF_INT64:
      if (!is_int && !is_float)
        return false;
      store(is_int ? int64_t(val.val.nInteger) : int64_t(sq_float_to_int64(val.val.fFloat)));
      return true;
    case SQ_NF_BOOL:
      // Floats are refused here, unlike in the numeric fields. Any integer other than 0 is stored
      // as 1, so the byte holds nothing but 0 or 1.
      if (!is_int && val.tag != OT_BOOL)
        return false;
      *p = val.val.nInteger != 0 ? 1 : 0;
      return true;
    default: return true;
  }
}
