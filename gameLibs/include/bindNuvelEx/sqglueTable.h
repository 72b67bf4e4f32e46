#pragma once
// Sqglue::Table: a holder of a script table, such as a module's exports,
// with the steps that fill it. Every step adds a new slot of that name
// (the static flag is passed through) and leaves the stack as it was.
#include <bindNuvelEx/sqglueThunks.h>

#include <cstdint>

namespace Sqglue
{

class Table : public Object
{
public:
  // Holds nothing.
  Table() = default;
  // A new empty table in the VM.
  explicit Table(SQVM *vm);

  Table &SetValueInt(const SQChar *name, int32_t value, bool is_static = false);
  Table &SetValueInt64(const SQChar *name, int64_t value, bool is_static = false);
  // length -1: up to the terminating zero. A null text stores "".
  Table &SetValueString(const SQChar *name, const SQChar *text, SQInteger length = -1, bool is_static = false);
  // The value another holder holds, with its handle's flags (such as the
  // immutable bit).
  Table &SetValueObject(const SQChar *name, const Object &value, bool is_static = false);
  Table &Bind(const SQChar *name, const Object &value, bool is_static = false)
  {
    return SetValueObject(name, value, is_static);
  }

  // A native function called through the thunk of its signature, which
  // reads the function pointer from the closure's one free variable (an
  // 8-byte userdata). nparams counts `this` (the table); 0 checks nothing.
  // The closure is named after the slot and carries the doc text.
  template <class R, class... A>
  Table &BindFunc(const SQChar *name, R (*fn)(A...), SQInteger nparams = SQInteger(sizeof...(A)) + 1,
                  bool is_static = false, const SQChar *doc = nullptr)
  {
    static_assert(sizeof(fn) == 8);
    bindThunk(name, &detail::FunctionTraits<R (*)(A...)>::thunk, &fn, sizeof fn, nparams, is_static, doc);
    return *this;
  }

private:
  // The pushed value at the top becomes the slot.
  Table &addTop(const SQChar *name, bool is_static);
  void bindThunk(const SQChar *name, SQFUNCTION thunk, const void *fn, size_t size, SQInteger nparams, bool is_static,
                 const SQChar *doc);
};

} // namespace Sqglue
