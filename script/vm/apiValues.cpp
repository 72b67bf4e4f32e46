// The sq_ entries that move values between native code and the stack, read,
// convert and compare them, and work on handles without the stack.
#include "apiInternal.h"
#include "memberKeys.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/numConvert.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/userData.h>

#include <algorithm>

// Moves values across the border between native code and the VM's stack, and reads, converts and
// compares them. The calls that take an index resolve it through sq_api_slot against the current
// frame, and results are pushed on top. The ones named sq_obj_ and sq_objto work on handles
// instead, and several stack versions are thin layers over them. Handles and the pointers read
// from objects carry no reference of their own, so something else has to keep the object alive,
// such as a stack slot or sq_addref. Some getters raise an error on a wrong type and others just
// return SQ_ERROR.
SQInteger sq_gettop(SQVM *v) { return sq_api_frame_size(v); }

void sq_settop(SQVM *v, SQInteger newtop)
{
  SQInteger size = sq_api_frame_size(v);
  // With 5 values in the frame, a target of 8 pushes 3 nulls, 2 pops 3, and a negative target
  // counts as 0 and pops the 5.
  if (size > newtop)
    v->Pop(size - std::max<SQInteger>(newtop, 0));
  else
    while (size++ < newtop)
      v->PushNull();
}

void sq_pop(SQVM *v, SQInteger n)
{
  // The count is limited to the frame, so asking for too many cannot remove values that belong to
  // the caller's frame.
  if (n > 0)
    v->Pop(std::min(n, sq_api_frame_size(v)));
}

void sq_poptop(SQVM *v)
{
  if (sq_api_frame_size(v) > 0)
    v->Pop();
}

void sq_remove(SQVM *v, SQInteger idx) { v->Remove(idx); }

void sq_push(SQVM *v, SQInteger idx) { v->Push(sq_api_slot(v, idx)); }

SQRESULT sq_reservestack(SQVM *v, SQInteger n)
{
  if (n < 0)
    return sq_throwerror(v, "stack reservation size must not be negative");
  // Comparing n with the room that is left, instead of adding it to the top, keeps a huge n from
  // overflowing the sum.
  if (v->top > SQ_MAX_STACK_SLOTS || SQ_MAX_STACK_SLOTS - v->top < n)
    return sq_throwerror(v, "stack overflow, cannot resize stack");
  // The reservation counts from the current top: with a top of 100 and a stack of 128 slots, 28
  // more fit, while 29 grow the stack to 129.
  if (v->top + n <= SQInteger(v->stack.size()))
    return SQ_OK;
  if (v->metaMethodCalls != 0)
    return sq_throwerror(v, "cannot resize stack while in a metamethod");
  v->stack.resize(SQUnsignedInteger32(v->top + n));
  // Growing may move the stack to new memory, so outer variables that still point into it have to
  // be aimed at the new place straight away. References to slots taken before the call are stale
  // too.
  v->RelocateOuters();
  return SQ_OK;
}

void sq_pushnull(SQVM *v) { v->PushNull(); }

void sq_pushstring(SQVM *v, const SQChar *s, SQInteger len)
{
  // A null pointer is accepted with length 0 and gives an empty string. With another length,
  // negative ones included, it gives null.
  if (!s && len != 0)
    v->PushNull();
  else
    v->Push(SQObjectPtr(v, s ? s : "", s ? len : 0));
}

void sq_pushinteger(SQVM *v, SQInteger n) { v->Push(SQObjectPtr(n)); }
void sq_pushbool(SQVM *v, SQUnsignedInteger b) { v->Push(SQObjectPtr(b != 0)); }
void sq_pushfloat(SQVM *v, SQFloat f) { v->Push(SQObjectPtr(f)); }
void sq_pushuserpointer(SQVM *v, SQUserPointer p) { v->Push(SQObjectPtr(p)); }
void sq_pushthread(SQVM *v, SQVM *thread) { v->Push(SQObjectPtr(thread)); }
void sq_pushobject(SQVM *v, HSQOBJECT obj) { v->Push(obj); }
void sq_pushroottable(SQVM *v) { v->Push(v->rootTable); }
void sq_pushregistrytable(SQVM *v) { v->Push(v->sharedState->registry); }
void sq_pushconsttable(SQVM *v) { v->Push(v->sharedState->consts); }

SQRESULT sq_setroottable(SQVM *v)
{
  const SQObjectPtr &o = v->Top();
  // Null is allowed as a root table, but not as the constant table below. A refused value stays on
  // the stack.
  if (o.tag != OT_TABLE && o.tag != OT_NULL)
    return sq_throwerror(v, "invalid type");
  v->rootTable = o;
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_setconsttable(SQVM *v)
{
  const SQObjectPtr &o = v->Top();
  if (o.tag != OT_TABLE)
    return sq_throwerror(v, "invalid type, expected table");
  // The constant table lies in the shared state, so the change holds for the other threads of the
  // system; the root table above is set per thread.
  v->sharedState->consts = o;
  v->Pop();
  return SQ_OK;
}

SQObjectType sq_gettype(SQVM *v, SQInteger idx) { return sq_api_slot(v, idx).tag; }

SQRESULT sq_getinteger(SQVM *v, SQInteger idx, SQInteger *i)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  switch (o.tag)
  {
    case OT_INTEGER: *i = o.val.nInteger; return SQ_OK;
    case OT_FLOAT: *i = sq_float_to_int64(o.val.fFloat); return SQ_OK;
    // A bool reads as 1 or 0 here, while sq_getfloat refuses it. Other types return SQ_ERROR
    // without raising a message and leave the output untouched.
    case OT_BOOL: *i = o.val.nInteger ? 1 : 0; return SQ_OK;
    default: return SQ_ERROR;
  }
}

SQRESULT sq_getfloat(SQVM *v, SQInteger idx, SQFloat *f)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  switch (o.tag)
  {
    case OT_FLOAT: *f = o.val.fFloat; return SQ_OK;
    // Large integers may be rounded, as a float keeps fewer exact digits.
    case OT_INTEGER: *f = SQFloat(o.val.nInteger); return SQ_OK;
    default: return SQ_ERROR;
  }
}

SQRESULT sq_getbool(SQVM *v, SQInteger idx, SQUnsignedInteger *b)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  // Strict about the type: the integer 1 is refused. sq_tobool accepts other types and reports
  // their truth value.
  if (o.tag != OT_BOOL)
    return SQ_ERROR;
  *b = o.val.raw;
  return SQ_OK;
}

void sq_tobool(SQVM *v, SQInteger idx, SQUnsignedInteger *b) { *b = SQVM::IsFalse(sq_api_slot(v, idx)) ? 0 : 1; }

SQRESULT sq_getstring(SQVM *v, SQInteger idx, const SQChar **c)
{
  // The characters handed out below belong to the string object, so they are good as long as
  // something refers to it.
  if (!sq_api_check_type(v, idx, OT_STRING))
    return SQ_ERROR;
  *c = sq_api_slot(v, idx).val.pString->Chars();
  return SQ_OK;
}

SQRESULT sq_getstringandsize(SQVM *v, SQInteger idx, const SQChar **c, SQInteger *size)
{
  if (!sq_api_check_type(v, idx, OT_STRING))
    return SQ_ERROR;
  SQString *s = sq_api_slot(v, idx).val.pString;
  *c = s->Chars();
  *size = s->len;
  return SQ_OK;
}

SQRESULT sq_getuserpointer(SQVM *v, SQInteger idx, SQUserPointer *p)
{
  if (!sq_api_check_type(v, idx, OT_USERPOINTER))
    return SQ_ERROR;
  *p = sq_api_slot(v, idx).val.pUserPointer;
  return SQ_OK;
}

SQRESULT sq_getthread(SQVM *v, SQInteger idx, SQVM **thread)
{
  if (!sq_api_check_type(v, idx, OT_THREAD))
    return SQ_ERROR;
  *thread = sq_api_slot(v, idx).val.pThread;
  return SQ_OK;
}

// Copies the handle out without adding a reference. To keep it after the slot is gone, register it
// with sq_addref and give it back with sq_release.
SQRESULT sq_getstackobj(SQVM *v, SQInteger idx, HSQOBJECT *po)
{
  *po = sq_api_slot(v, idx);
  return SQ_OK;
}

SQRESULT sq_typeof(SQVM *v, SQInteger idx)
{
  // The copy holds the value during the call, which may run a metamethod. The result is pushed and
  // the original stays in its slot.
  SQObjectPtr o(sq_api_slot(v, idx)), res;
  if (!v->TypeOf(o, res))
    return SQ_ERROR;
  v->PushMove(res);
  return SQ_OK;
}

SQRESULT sq_tostring(SQVM *v, SQInteger idx)
{
  SQObjectPtr o(sq_api_slot(v, idx)), res;
  if (!v->ToString(o, res))
    return SQ_ERROR;
  v->PushMove(res);
  return SQ_OK;
}

SQRESULT sq_clone(SQVM *v, SQInteger idx)
{
  SQObjectPtr o(sq_api_slot(v, idx));
  // Makes a slot for the copy to be written into. The source was fetched first because the push
  // shifts what a negative index names: the old -1 would now be this null.
  v->PushNull();
  if (!v->Clone(o, v->Top()))
  {
    v->Pop();
    return SQ_ERROR;
  }
  return SQ_OK;
}

SQInteger sq_cmp(SQVM *v)
{
  SQInteger res = 0;
  // Compares the top value with the one below it and pops neither. A failed comparison also
  // returns 0, so from the result alone it looks like equality.
  if (!v->ObjCmp(v->GetUp(-1), v->GetUp(-2), res))
    return 0;
  return res;
}

SQHash sq_gethash(SQVM *v, SQInteger idx) { return sq_table_key_hash(sq_api_slot(v, idx)); }

SQInteger sq_getsize(SQVM *v, SQInteger idx)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  SQInteger size = sq_obj_getsize(&o);
  // Types without a size, and instances that have lost their class, report -1, which becomes an
  // invalid type error here.
  if (size == -1)
    return sq_throwinvalidtype(v, o.tag);
  return size;
}

void sq_addref(SQVM *v, HSQOBJECT *po) { v->sharedState->refsTable.AddRef(*po); }

SQBool sq_release(SQVM *v, HSQOBJECT *po) { return v->sharedState->refsTable.Release(*po); }

SQUnsignedInteger sq_getrefcount(SQVM *v, HSQOBJECT *po)
{
  // Counts the references taken through sq_addref, not the total number of references to the
  // object, which sq_getobjrefcount reads.
  return sq_is_ref_counted(po->tag) ? v->sharedState->refsTable.GetRefCount(*po) : 0;
}

SQUnsignedInteger sq_getobjrefcount(SQVM *, HSQOBJECT *po)
{
  // The collector's mark bit shares the word with the count, so it is masked out to get the plain
  // number.
  return sq_is_ref_counted(po->tag) ? po->val.pRefCounted->refCount & ~SQ_MARK_FLAG : 0;
}

void sq_getregistrytable(SQVM *v, HSQOBJECT *out) { *out = v->sharedState->registry; }

const SQChar *sq_gettypename(SQObjectType type)
{
  const SQChar *name = IdType2Name(type);
  return name ? name : "<unknown>";
}

const SQChar *sq_objtostring(const HSQOBJECT *o) { return o->tag == OT_STRING ? o->val.pString->Chars() : nullptr; }

SQInteger sq_objtointeger(const HSQOBJECT *o)
{
  switch (o->tag)
  {
    case OT_INTEGER: return o->val.nInteger;
    case OT_FLOAT: return sq_float_to_int64(o->val.fFloat);
    // A value that is not a number gives 0, which cannot be told from a stored 0. Unlike
    // sq_getinteger, this also applies to a bool.
    default: return 0;
  }
}

SQFloat sq_objtofloat(const HSQOBJECT *o)
{
  switch (o->tag)
  {
    case OT_FLOAT: return o->val.fFloat;
    case OT_INTEGER: return SQFloat(o->val.nInteger);
    default: return 0.0f;
  }
}

// True just for the bool true; an integer 1 gives false. sq_obj_is_true is the test for truth in
// the language's sense.
SQBool sq_objtobool(const HSQOBJECT *o) { return o->tag == OT_BOOL && o->val.raw != 0; }

SQUserPointer sq_objtouserpointer(const HSQOBJECT *o)
{
  return o->tag == OT_USERPOINTER ? o->val.pUserPointer : nullptr;
}

SQBool sq_obj_is_true(const HSQOBJECT *o) { return !SQVM::IsFalse(*o); }

SQRESULT sq_obj_getuserdata(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer *typetag)
{
  if (o->tag != OT_USERDATA)
    return SQ_ERROR;
  SQUserData *ud = o->val.pUserData;
  *p = ud->Payload();
  // The tag output is optional, but the payload pointer is written without a check, so p must not
  // be null.
  if (typetag)
    *typetag = ud->typeTag;
  return SQ_OK;
}

SQInteger sq_obj_getsize(const HSQOBJECT *o)
{
  switch (o->tag)
  {
    case OT_STRING: return o->val.pString->len;
    case OT_ARRAY: return o->val.pArray->Size();
    case OT_TABLE: return o->val.pTable->CountUsed();
    case OT_USERDATA: return o->val.pUserData->size;
    // Classes and instances report the user data size set for the class, not a number of members.
    case OT_CLASS: return o->val.pClass->udSize;
    case OT_INSTANCE: return o->val.pInstance->cls ? o->val.pInstance->cls->udSize : -1;
    default: return -1;
  }
}

SQRESULT sq_obj_getinstanceup(const HSQOBJECT *o, SQUserPointer *p, SQUserPointer typetag)
{
  if (o->tag != OT_INSTANCE)
    return SQ_ERROR;
  SQInstance *inst = o->val.pInstance;
  *p = inst->up;
  // Without a tag to compare, the pointer already written is the answer. With one, the class and
  // its bases are searched, so an instance of a derived class matches its base's tag.
  if (!typetag)
    return SQ_OK;
  return sq_api_class_has_tag(inst->cls, typetag) ? SQ_OK : SQ_ERROR;
}

SQRESULT sq_obj_get(SQVM *v, const HSQOBJECT *self, const HSQOBJECT *key, HSQOBJECT *out, SQInteger flags)
{
  SQObjectPtr res;
  if (v->Get(*self, *key, res, flags | SQ_GET_NO_RAISE) != SQ_GET_FOUND)
    return SQ_ERROR;
  *out = res;
  // The result is pushed as well as written to out. The stack copy is what keeps the handle valid,
  // so the caller should pop it when done with the value.
  v->PushMove(res);
  return SQ_OK;
}

SQRESULT sq_obj_set(SQVM *v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val, SQBool raw)
{
  if (!raw)
    return v->Set(*self, *key, *val) ? SQ_OK : SQ_ERROR;
  // The raw store has no immutability check of its own. Unlike sq_rawset, this one fails without
  // raising a message.
  if (sq_is_immutable(*self))
    return SQ_ERROR;
  return sq_api_raw_store(v, *self, *key, *val) == SQ_API_STORED ? SQ_OK : SQ_ERROR;
}

SQRESULT sq_obj_newslot(SQVM *v, const HSQOBJECT *self, const HSQOBJECT *key, const HSQOBJECT *val, SQBool bstatic)
{
  switch (self->tag)
  {
    case OT_TABLE:
    case OT_CLASS:
    // Instances are passed on to NewSlot here, whereas sq_newslot accepts just tables and classes.
    case OT_INSTANCE: return v->NewSlot(*self, *key, *val, bstatic) ? SQ_OK : SQ_ERROR;
    default: return SQ_ERROR;
  }
}

SQBool sq_obj_cmp(SQVM *v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res)
{
  // A _cmp metamethod may drop the last other reference to either value.
  SQObjectPtr ha(*a), hb(*b);
  return v->ObjCmp(ha, hb, *res);
}

SQBool sq_obj_cmp_inplace(SQVM *v, const HSQOBJECT *a, const HSQOBJECT *b, SQInteger *res)
{
  // Takes no references of its own, so the caller must hold both values for the whole comparison,
  // even if a metamethod runs.
  return v->ObjCmp(*a, *b, *res);
}

SQBool sq_obj_is_equal(SQVM *, const HSQOBJECT *a, const HSQOBJECT *b) { return SQVM::IsEqual(*a, *b); }

namespace
{
constexpr SQInteger DEEP_EQUAL_MAX_ENTRIES = 1024;

bool tables_deep_equal(SQTable *a, SQTable *b, SQInteger depth)
{
  // Tables of more than 1024 entries count as different even when their contents match, which
  // bounds the work. One and the same table is recognized earlier, by its pointer.
  if (a->CountUsed() != b->CountUsed() || a->CountUsed() > DEEP_EQUAL_MAX_ENTRIES)
    return false;
  SQObjectPtr pos, key, va, vb;
  SQInteger next;
  while ((next = a->Next(false, pos, key, va)) != -1)
  {
    pos = next;
    // Looking up a's keys in b is enough because the counts are equal: with keys x, y against x, z
    // the lookup of y fails. The order of entries plays no part.
    if (!b->Get(key, vb) || !sq_obj_is_deep_equal(&va, &vb, depth - 1))
      return false;
  }
  return true;
}

bool arrays_deep_equal(SQArray *a, SQArray *b, SQInteger depth)
{
  // The same limit applies as for tables, but elements are compared position by position, so order
  // matters.
  if (a->Size() != b->Size() || a->Size() > DEEP_EQUAL_MAX_ENTRIES)
    return false;
  for (SQUnsignedInteger32 i = 0; i < a->values.size(); i++)
    if (!sq_obj_is_deep_equal(&a->values[i], &b->values[i], depth - 1))
      return false;
  return true;
}

SQFloat number_as_float(const SQObject &o) { return o.tag == OT_INTEGER ? SQFloat(o.val.nInteger) : o.val.fFloat; }
} // namespace

SQBool sq_obj_is_deep_equal(const HSQOBJECT *a, const HSQOBJECT *b, SQInteger depth)
{
  if (a->tag == b->tag)
  {
    // Floats compare by their bits here: one NaN equals itself, 0.0 is not -0.0.
    if (a->val.raw == b->val.raw)
      return true;
    // Each level of nesting uses up one unit of depth. Two separate arrays [[1]] need a depth of
    // 2: the outer pair takes 2, the inner 1, and the numbers match at 0 by their bits. With a
    // depth of 1 they count as different. The limit also ends the recursion for containers that
    // hold themselves.
    if (depth <= 0)
      return false;
    if (a->tag == OT_TABLE)
      return tables_deep_equal(a->val.pTable, b->val.pTable, depth);
    if (a->tag == OT_ARRAY)
      return arrays_deep_equal(a->val.pArray, b->val.pArray, depth);
    return false;
  }
  // Reached when the types differ: an integer and a float are compared as floats, so 2 equals 2.0.
  // Other mixed pairs are unequal.
  if (sq_is_numeric(a->tag) && sq_is_numeric(b->tag))
  {
    SQFloat fa = number_as_float(*a), fb = number_as_float(*b);
    return !(fa < fb) && !(fb < fa);
  }
  return false;
}
