#pragma once
// Sqglue::Object: how native code keeps a script value alive. The holder
// owns exactly one native reference while it holds a reference-counted
// value; copies add one, Release and destruction give it back. A holder
// must be released before its VM is closed.
#include <nuvel/sqglueStringArg.h>

namespace Sqglue
{

struct ObjectIterator;

class Object
{
public:
  Object() { clear(obj); }
  // A null value of that VM.
  explicit Object(SQVM *vm_) : vm(vm_) { clear(obj); }
  // Holds the value with a reference of its own.
  Object(SQVM *vm_, const HSQOBJECT &o) : vm(vm_), obj(o) { addRef(); }
  Object(const Object &other) : vm(other.vm), obj(other.obj) { addRef(); }
  Object(Object &&other) noexcept : vm(other.vm), obj(other.obj) { clear(other.obj); }
  Object &operator=(const Object &other);
  Object &operator=(Object &&other) noexcept;
  ~Object() { Release(); }

  // The value at a stack index, held with a reference.
  static Object FromStack(SQVM *vm, SQInteger idx);

  // Drops the reference (only a reference-counted value has one) and
  // leaves null; the VM handle stays. Releasing twice is harmless.
  void Release();

  SQVM *GetVM() const { return vm; }
  const HSQOBJECT &GetObject() const { return obj; }
  SQObjectType GetType() const { return obj.tag; }
  bool IsNull() const { return obj.tag == OT_NULL; }
  // Pushes the held value onto the VM's stack.
  void Push() const { sq_pushobject(vm, obj); }

  // Slot reads that never raise and leave the stack as it was: the value
  // held with a reference, or a null Object of this VM when the slot is
  // missing (or the held value has no slots). GetSlot reads as a script
  // does (delegates, _get, type methods); RawGetSlot only the container's
  // own slots.
  Object GetSlot(const SQChar *name) const { return getSlot(name, 0); }
  Object RawGetSlot(const SQChar *name) const { return getSlot(name, SQ_GET_RAW); }
  Object GetSlotByIndex(SQInteger index) const;

  using Iterator = ObjectIterator;
  // The next key and value of a table, array, class (members and methods)
  // or instance, as foreach walks them; start with a fresh Iterator. False
  // at the end and for a value that cannot be iterated.
  bool Next(Iterator &it) const;

  // The held value's tostring text (empty when the conversion fails).
  StringArg ToStringArg() const;

private:
  Object getSlot(const SQChar *name, SQInteger flags) const;
  Object readSlot(const HSQOBJECT &key, SQInteger flags) const;

  static void clear(HSQOBJECT &o)
  {
    o.tag = OT_NULL;
    o.flags = 0;
    o.val.raw = 0;
  }
  void addRef()
  {
    if (vm && sq_is_ref_counted(obj.tag))
      sq_addref(vm, &obj);
  }

  SQVM *vm = nullptr;
  HSQOBJECT obj;
};

// One iteration step's key and value, and the VM's position after it.
struct ObjectIterator
{
  Object key;
  Object value;
  Object pos;
  void Release()
  {
    key.Release();
    value.Release();
    pos.Release();
  }
};

} // namespace Sqglue
