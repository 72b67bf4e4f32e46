#pragma once
// Sqglue::Function: a script function held by native code together with the
// environment its calls get as `this`, both kept alive by references. Every
// call restores the stack top and reports a failure through
// ReportCallError; the script error itself goes to the VM's error handler.
#include <nuvel/sqglueObject.h>

namespace Sqglue
{

class Function
{
public:
  Function() = default;
  // References on both objects.
  Function(SQVM *vm_, const HSQOBJECT &env_, const HSQOBJECT &closure_) : vm(vm_), env(vm_, env_), closure(vm_, closure_)
  {
  }
  // The closure at that index with a null environment.
  Function(SQVM *vm_, SQInteger idx) : vm(vm_), env(vm_), closure(Object::FromStack(vm_, idx)) {}

  // A copy with references of its own.
  void Assign(const Function &other)
  {
    vm = other.vm;
    env = other.env;
    closure = other.closure;
  }
  // Drops both references and empties the holder.
  void Release()
  {
    env.Release();
    closure.Release();
    vm = nullptr;
  }
  bool IsNull() const { return !vm || closure.IsNull(); }
  SQVM *GetVM() const { return vm; }
  const Object &GetEnv() const { return env; }
  const Object &GetClosure() const { return closure; }

  // Calls with the environment as `this` and no argument (or the one
  // given), the result discarded; false after a failed call.
  bool Execute() const { return call(nullptr, nullptr); }
  bool Execute(const Object &arg) const { return call(&arg, nullptr); }
  // The same with one bool argument; an empty holder does nothing (false).
  bool ExecuteBool(bool arg) const;
  // Calls with no argument (or the one given) and keeps the returned value
  // in result (null after a failure or for an empty holder).
  bool Evaluate(Object &result) const { return call(nullptr, &result); }
  bool Evaluate(const Object &arg, Object &result) const { return call(&arg, &result); }

  // "Failed to call script function <name>\n" through the VM's error print
  // function (nothing when the VM has none).
  void ReportCallError() const;

private:
  bool call(const Object *arg, Object *result) const;

  SQVM *vm = nullptr;
  Object env;
  Object closure;
};

} // namespace Sqglue
