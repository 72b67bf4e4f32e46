// The value and function holders native code keeps script values in.
#include <nuvel/sqglueFunction.h>

namespace Sqglue
{

Object &Object::operator=(const Object &other)
{
  if (this != &other)
  {
    // Take the new reference before dropping the old one: the two may hold
    // the same value through different holders.
    Object copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Object &Object::operator=(Object &&other) noexcept
{
  if (this != &other)
  {
    Release();
    vm = other.vm;
    obj = other.obj;
    clear(other.obj);
  }
  return *this;
}

Object Object::FromStack(SQVM *vm, SQInteger idx)
{
  HSQOBJECT o;
  if (SQ_FAILED(sq_getstackobj(vm, idx, &o)))
    return Object(vm);
  return Object(vm, o);
}

void Object::Release()
{
  if (vm && sq_is_ref_counted(obj.tag))
    sq_release(vm, &obj);
  clear(obj);
}

bool Function::call(const Object *arg, Object *result) const
{
  if (result)
    *result = Object(vm);
  if (!vm)
    return false;
  SQInteger top = sq_gettop(vm);
  closure.Push();
  env.Push();
  if (arg)
    arg->Push();
  bool ok = SQ_SUCCEEDED(sq_call(vm, arg ? 2 : 1, result ? SQBool(1) : SQBool(0), SQBool(1)));
  if (ok && result)
    *result = Object::FromStack(vm, -1);
  if (!ok)
    ReportCallError();
  sq_settop(vm, top);
  return ok;
}

bool Function::ExecuteBool(bool arg) const
{
  if (IsNull())
    return false;
  SQInteger top = sq_gettop(vm);
  closure.Push();
  env.Push();
  sq_pushbool(vm, arg);
  bool ok = SQ_SUCCEEDED(sq_call(vm, 2, SQBool(0), SQBool(1)));
  if (!ok)
    ReportCallError();
  sq_settop(vm, top);
  return ok;
}

void Function::ReportCallError() const
{
  SQPRINTFUNCTION print = vm ? sq_geterrorfunc(vm) : nullptr;
  if (!print)
    return;
  SQInteger top = sq_gettop(vm);
  const SQChar *name = "";
  closure.Push();
  if (SQ_SUCCEEDED(sq_getclosurename(vm, -1)) && SQ_SUCCEEDED(sq_tostring(vm, -1)))
    sq_getstring(vm, -1, &name);
  print(vm, "Failed to call script function %s\n", name);
  sq_settop(vm, top);
}

} // namespace Sqglue
