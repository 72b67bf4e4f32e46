// Literal member reads and writes through the inline cache word, with the
// general member access behind them.
#include "literalCache.h"
#include "memberKeys.h"

#include <nuvel/weakRef.h>

// Reads and writes of a member under a literal string key try the inline cache word first and
// leave the rest to the VM's general access. Tables are matched by shape, instances by their
// class's lock identity, and a member index of 0 sends an instance on to its metamethods. A read
// passes immutability on to its result, while a write to an immutable value skips the fast paths
// so that Set raises the error.
bool sq_get_literal(SQVM *v, const SQObject &selfIn, const SQObject &key, SQInstruction *w, SQObjectPtr &dest)
{
  // dest may be the register of self.
  SQObjectPtr self(selfIn);
  bool frozen = sq_is_immutable(self);
  if (self.tag == OT_TABLE)
  {
    if (SQTable::Node *n = sq_cached_table_node(self.val.pTable, key.val.pString, w))
    {
      dest = sq_real_value(n->val);
      if (frozen)
        sq_mark_immutable(dest);
      return true;
    }
  }
  else if (self.tag == OT_INSTANCE && self.val.pInstance->cls)
  {
    SQInstance *inst = self.val.pInstance;
    SQInteger m = sq_cached_member(inst->cls, key, w, false);
    if (m == 0)
    {
      SQGetResult r = v->GetFallback(self, key, dest);
      if (r == SQ_GET_NOT_FOUND)
        v->Raise_IdxError(key);
      if (r != SQ_GET_FOUND)
        return false;
    }
    else if (!inst->GetMemberByIdx(m, dest))
    {
      v->Raise_IdxError(key);
      return false;
    }
    if (frozen)
      sq_mark_immutable(dest);
    return true;
  }
  // Reached by table misses, by instances without a class and by other types; Get is told to leave
  // out the type methods.
  return v->Get(self, key, dest, SQ_GET_NO_TYPE_METHODS) == SQ_GET_FOUND;
}

bool sq_set_literal(SQVM *v, const SQObject &selfIn, const SQObject &key, SQInstruction *w, const SQObject &val)
{
  SQObjectPtr self(selfIn);
  if (!sq_is_immutable(self))
  {
    if (self.tag == OT_TABLE)
    {
      if (SQTable::Node *n = sq_cached_table_node(self.val.pTable, key.val.pString, w))
      {
        n->val = val;
        return true;
      }
    }
    else if (self.tag == OT_INSTANCE && self.val.pInstance->cls)
    {
      SQInstance *inst = self.val.pInstance;
      SQInteger m = sq_cached_member(inst->cls, key, w, true);
      // 0 also stands for a member that is no field, so writing to a method goes to _set and is an
      // index error without one.
      if (m == 0)
      {
        SQGetResult r = v->SetFallback(self, key, val);
        if (r == SQ_GET_NOT_FOUND)
          v->Raise_IdxError(key);
        return r == SQ_GET_FOUND;
      }
      if (sq_member_kind(m) == SQ_MEMBER_NATIVE_FIELD)
      {
        if (!v->WriteNativeField(inst, m, val))
        {
          v->Raise_Error("type mismatch in native field assignment");
          return false;
        }
        return true;
      }
      SQUnsignedInteger32 i = SQUnsignedInteger32(sq_member_index(m));
      if (i >= inst->ValueCount())
      {
        v->Raise_IdxError(key);
        return false;
      }
      inst->Values()[i] = val;
      return true;
    }
  }
  return v->Set(self, key, val);
}
