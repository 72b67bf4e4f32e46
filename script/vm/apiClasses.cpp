// The sq_ entries for classes and instances: creation, bases, type tests,
// user pointers, user-data sizes, native fields and member handles.
#include "apiInternal.h"
#include "memberKeys.h"

#include <nuvel/class.h>
#include <nuvel/string.h>
#include <nuvel/weakRef.h>

namespace
{
// The slot a member handle names in a class or an instance (not native).
SQObjectPtr *member_slot(const SQObject &self, const SQMemberHandle &h)
{
  SQUnsignedInteger32 i = SQUnsignedInteger32(h.index);
  // The class serves two jobs here: its arrays hold the slots, and a null one marks the failure
  // case. An object of another type, or an instance that has no class, returns nullptr, which the
  // callers turn into an error.
  SQClass *c = self.tag == OT_CLASS ? self.val.pClass : self.tag == OT_INSTANCE ? self.val.pInstance->cls : nullptr;
  if (!c)
    return nullptr;
  // Statics live in the class's methods array, so a static handle used on an instance resolves to
  // the class's slot. A write through it is then seen by the other instances of that class too.
  if (h.isStatic)
  {
    // The index is checked by assertion alone, so the handle has to fit the object it is used on:
    // one taken from a class with ten members must not be applied to an unrelated, smaller one.
    assert(i < c->methods.size());
    return &c->methods[i];
  }
  if (self.tag == OT_CLASS)
  {
    // For a class, a field handle names the default value. Instances keep their own values,
    // reached by the last branch.
    assert(i < c->defaultValues.size());
    return &c->defaultValues[i];
  }
  assert(i < self.val.pInstance->ValueCount());
  return &self.val.pInstance->Values()[i];
}
} // namespace

// Climbs from the class through its bases until a tag matches, so a derived class passes for the
// tag of its base. A null class gives false.
bool sq_api_class_has_tag(const SQClass *c, SQUserPointer typetag)
{
  for (; c; c = c->base)
    if (c->typeTag == typetag)
      return true;
  return false;
}

SQRESULT sq_newclass(SQVM *v, SQBool hasbase)
{
  SQObjectPtr base;
  if (hasbase)
  {
    // The base is expected on top of the stack. It is popped once accepted; a value of another
    // type stays where it was.
    if (v->Top().tag != OT_CLASS)
      return sq_throwerror(v, "invalid base type");
    base = v->Top();
    v->Pop();
  }
  // By now the base is off the stack, and the local copy is what keeps it referenced during
  // creation.
  SQClass *c = SQClass::Create(v->sharedState, base.tag == OT_CLASS ? base.val.pClass : nullptr, v);
  if (!c)
    return SQ_ERROR;
  v->Push(SQObjectPtr(c));
  return SQ_OK;
}

SQRESULT sq_createinstance(SQVM *v, SQInteger idx)
{
  if (!sq_api_check_type(v, idx, OT_CLASS))
    return SQ_ERROR;
  // Holds the class through the creation, whatever happens to the stack slot meanwhile.
  SQObjectPtr cls(sq_api_slot(v, idx));
  SQInstance *inst = cls.val.pClass->CreateInstance(v);
  if (!inst)
    return SQ_ERROR;
  v->Push(SQObjectPtr(inst));
  return SQ_OK;
}

SQRESULT sq_getclass(SQVM *v, SQInteger idx)
{
  if (!sq_api_check_type(v, idx, OT_INSTANCE))
    return SQ_ERROR;
  SQClass *c = sq_api_slot(v, idx).val.pInstance->cls;
  // An instance may have lost its class; null is pushed then, so success still means one new value
  // on the stack.
  if (c)
    v->Push(SQObjectPtr(c));
  else
    v->PushNull();
  return SQ_OK;
}

SQRESULT sq_getbase(SQVM *v, SQInteger idx)
{
  if (!sq_api_check_type(v, idx, OT_CLASS))
    return SQ_ERROR;
  SQClass *b = sq_api_slot(v, idx).val.pClass->base;
  if (b)
    v->Push(SQObjectPtr(b));
  else
    v->PushNull();
  return SQ_OK;
}

// Expects the object on top and the class just below it, and pops neither. The result is 1 or 0,
// or the error code when the lower value is not a class.
SQInteger sq_instanceof(SQVM *v)
{
  const SQObjectPtr &cls = v->GetUp(-2);
  if (cls.tag != OT_CLASS)
    return sq_throwerror(v, "invalid param type");
  return SQVM::InstanceOfType(v->GetUp(-1), cls.val.pClass) ? 1 : 0;
}

SQRESULT sq_setinstanceup(SQVM *v, SQInteger idx, SQUserPointer p)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag != OT_INSTANCE)
    return sq_throwerror(v, "the object is not a class instance");
  o.val.pInstance->up = p;
  return SQ_OK;
}

SQRESULT sq_getinstanceup(SQVM *v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag != OT_INSTANCE)
    return sq_throwerror(v, "the object is not a class instance");
  // The pointer is written before the tag is compared, so after "invalid type tag" the caller's
  // variable has already changed. A null typetag skips the comparison.
  if (sq_obj_getinstanceup(&o, p, typetag) != SQ_OK)
    return sq_throwerror(v, "invalid type tag");
  return SQ_OK;
}

SQRESULT sq_setclassudsize(SQVM *v, SQInteger idx, SQInteger udsize)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag != OT_CLASS)
    return sq_throwerror(v, "the object is not a class");
  // The size has to be settled before the class locks, the same condition that native field
  // registration puts on it.
  if (o.val.pClass->IsLocked())
    return sq_throwerror(v, "the class is locked");
  o.val.pClass->udSize = udsize;
  return SQ_OK;
}

SQRESULT sq_registernativefield(SQVM *v, SQInteger idx, const SQChar *name, SQInteger offset, SQInteger type)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag != OT_CLASS)
    return sq_throwerror(v, "the object is not a class");
  SQClass *c = o.val.pClass;
  // The cast to unsigned folds two checks into one: -1 becomes a huge number and fails together
  // with types past the end.
  if (SQUnsignedInteger(type) >= SQ_NF_TYPE_COUNT)
    return sq_throwerror(v, "invalid native field type");
  // Accepts offsets from 0 to 65535; a negative one wraps to a large value and is refused as well.
  if (SQUnsignedInteger(offset) >= 0x10000)
    return sq_throwerror(v, "native field offset out of range");
  if (c->IsLocked())
    return sq_throwerror(v, "native field cannot be registered on a locked class");
  // Native fields lie inside the inline user data, so a positive size must have been set before
  // the first field is registered.
  if (c->udSize <= 0)
    return sq_throwerror(v, "native field requires inline userdata (call sq_setclassudsize first)");
  if (!c->NewNativeField(v->sharedState, SQObjectPtr(v, name, -1), offset, type))
    return sq_throwerror(v, "failed to register native field");
  return SQ_OK;
}

SQRESULT sq_getmemberhandle(SQVM *v, SQInteger idx, SQMemberHandle *handle)
{
  if (!sq_api_check_type(v, idx, OT_CLASS))
    return SQ_ERROR;
  SQInteger m;
  // The member's key is read from the top of the stack. It is popped on success and left there
  // when the class has no such member.
  if (!sq_api_slot(v, idx).val.pClass->GetMember(v->Top(), m))
    return sq_throwerror(v, "wrong index");
  handle->index = sq_member_index(m);
  // A native field also gets isStatic set, since its kind is not SQ_MEMBER_FIELD. Code using a
  // handle must therefore look at isNative first, as the get and set below do.
  handle->isStatic = sq_member_kind(m) != SQ_MEMBER_FIELD;
  handle->isNative = sq_member_kind(m) == SQ_MEMBER_NATIVE_FIELD;
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getbyhandle(SQVM *v, SQInteger idx, const SQMemberHandle *handle)
{
  const SQObjectPtr &self = sq_api_slot(v, idx);
  SQObjectPtr res;
  if (handle->isNative)
  {
    if (self.tag != OT_INSTANCE)
      return sq_throwerror(v, "expected instance for native field");
    self.val.pInstance->GetNativeField(SQUnsignedInteger32(handle->index), res);
  }
  else
  {
    SQObjectPtr *slot = member_slot(self, *handle);
    if (!slot)
      return sq_throwerror(v, "wrong type(expected class or instance)");
    res = sq_real_value(*slot);
  }
  // Immutability passes from the container to what is read out of it, so a value fetched from an
  // immutable object cannot serve as a way round the restriction.
  if (sq_is_immutable(self))
    sq_mark_immutable(res);
  v->PushMove(res);
  return SQ_OK;
}

SQRESULT sq_setbyhandle(SQVM *v, SQInteger idx, const SQMemberHandle *handle)
{
  const SQObjectPtr &self = sq_api_slot(v, idx);
  if (handle->isNative)
  {
    if (self.tag != OT_INSTANCE)
      return sq_throwerror(v, "expected instance for native field");
    // The write can be refused because of the value's type; the value then remains on the stack,
    // as it does after the other errors here.
    if (!v->WriteNativeField(self.val.pInstance, handle->index, v->Top()))
      return sq_throwerror(v, "type mismatch in native field assignment");
  }
  else
  {
    SQObjectPtr *slot = member_slot(self, *handle);
    if (!slot)
      return sq_throwerror(v, "wrong type(expected class or instance)");
    *slot = v->Top();
  }
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getmemberslotbyhandle(SQVM *v, const HSQOBJECT *self, const SQMemberHandle *handle, SQObjectPtr **slot)
{
  // Hands out a pointer straight into the storage of the class or instance. It holds no reference,
  // so it is good just as long as the owner lives and its slots stay in place.
  SQObjectPtr *s = member_slot(*self, *handle);
  if (!s)
    return sq_throwerror(v, "wrong type(expected class or instance)");
  *slot = s;
  return SQ_OK;
}
