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
    // The old value must go first, while vm and obj still describe it; after the copy below, this
    // would release the incoming value.
    Release();
    vm = other.vm;
    obj = other.obj;
    // The reference moves over with the fields, so the source is blanked rather than released. It
    // keeps its vm.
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
  // Integers, bools and null carry no reference, so there is nothing to give back for them.
  if (vm && sq_is_ref_counted(obj.tag))
    sq_release(vm, &obj);
  clear(obj);
}

Object Object::readSlot(const HSQOBJECT &key, SQInteger flags) const
{
  if (!vm)
    return Object();
  HSQOBJECT out;
  // sq_obj_get pushes what it found; a miss pushes nothing and sets no error.
  if (SQ_FAILED(sq_obj_get(vm, &obj, &key, &out, flags)))
    return Object(vm);
  // The holder is built while the stack still keeps the value alive; only then is the stack's copy
  // popped.
  Object found(vm, out);
  sq_poptop(vm);
  return found;
}

Object Object::getSlot(const SQChar *name, SQInteger flags) const
{
  if (!vm)
    return Object();
  // The raw key handle owns no reference, so the string stays on the stack until the lookup is
  // done.
  sq_pushstring(vm, name, -1);
  HSQOBJECT key;
  sq_getstackobj(vm, -1, &key);
  Object found = readSlot(key, flags);
  sq_poptop(vm);
  return found;
}

Object Object::GetSlotByIndex(SQInteger index) const
{
  HSQOBJECT key;
  key.tag = OT_INTEGER;
  key.flags = 0;
  key.val.raw = 0;
  key.val.nInteger = index;
  return readSlot(key, 0);
}

bool Object::Next(Iterator &it) const
{
  if (!vm)
    return false;
  SQInteger top = sq_gettop(vm);
  Push();
  // With the position on top, the container sits at -2. After a successful step the key is at -2,
  // the value at -1 and the moved position at -3.
  sq_pushobject(vm, it.pos.GetObject());
  // The VM moves the position in its slot and pushes key and value above it.
  bool ok = SQ_SUCCEEDED(sq_next(vm, -2));
  if (ok)
  {
    it.key = FromStack(vm, -2);
    it.value = FromStack(vm, -1);
    it.pos = FromStack(vm, -3);
  }
  // Drops two entries after a failed step or four after a successful one. At the end of the
  // iteration the iterator keeps its last contents.
  sq_settop(vm, top);
  return ok;
}

StringArg Object::ToStringArg() const
{
  if (!vm)
    return StringArg();
  Push();
  StringArg text(vm, -1);
  sq_poptop(vm);
  return text;
}

StringArg::StringArg(SQVM *vm_, SQInteger idx) : vm(vm_)
{
  clear();
  if (SQ_FAILED(sq_tostring(vm, idx)))
    return;
  const SQChar *chars = nullptr;
  SQInteger size = 0;
  if (SQ_SUCCEEDED(sq_getstackobj(vm, -1, &str)) && SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &chars, &size)))
  {
    text = chars;
    length = size;
    // The text pointer refers to the VM's string, not to a copy, so this reference keeps it valid
    // after the pop until Release.
    sq_addref(vm, &str);
  }
  else
    clear();
  sq_poptop(vm);
}

StringArg::StringArg(StringArg &&other) noexcept
    : str(other.str), vm(other.vm), text(other.text), length(other.length)
{
  other.clear();
}

StringArg &StringArg::operator=(StringArg &&other) noexcept
{
  if (this != &other)
  {
    Release();
    str = other.str;
    vm = other.vm;
    text = other.text;
    length = other.length;
    other.clear();
  }
  return *this;
}

void StringArg::Release()
{
  if (vm && sq_is_ref_counted(str.tag))
    sq_release(vm, &str);
  clear();
}

bool Function::call(const Object *arg, Object *result) const
{
  // A failed call therefore leaves a null result, not the caller's earlier value.
  if (result)
    *result = Object(vm);
  if (!vm)
    return false;
  SQInteger top = sq_gettop(vm);
  closure.Push();
  env.Push();
  if (arg)
    arg->Push();
  // The environment counts as the first parameter: 2 with an argument, 1 without.
  bool ok = SQ_SUCCEEDED(sq_call(vm, arg ? 2 : 1, result ? SQBool(1) : SQBool(0), SQBool(1)));
  if (ok && result)
    *result = Object::FromStack(vm, -1);
  if (!ok)
    ReportCallError();
  sq_settop(vm, top);
  return ok;
}

// Returns whether the call succeeded; the script's own return value is not requested.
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
  // The name points into a string on the stack, so the stack is restored only after printing. It
  // stays empty if the closure's name can't be read.
  print(vm, "Failed to call script function %s\n", name);
  sq_settop(vm, top);
}

} // namespace Sqglue
