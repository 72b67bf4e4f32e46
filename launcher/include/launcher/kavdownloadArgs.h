#pragma once
// How every native of "launcher.kavdownload" takes its arguments and gives
// its results, so the module's natives (in whichever area they live) read
// them one way:
// - the VM checks the parameter count (`this` included) before the native
//   runs and refuses another count with its own error;
// - the arguments are then read in order and the first refused one ends the
//   call with "Wrong argument type, expected '%s', got '%s'" (the native is
//   not entered);
// - bool, integer and string results are pushed as such; a native without a
//   result leaves the script null.
// A native is a plain function over the argument kinds below, added with
// add_native; the binding layer's thunk does the reading.
#include <bindNuvelEx/sqglueClass.h>
#include <bindNuvelEx/sqglueTable.h>
#include <nuvel/sqglueObject.h>

#include <cstdint>
#include <tuple>
#include <type_traits>

class DownloaderProject;

namespace kavdownload
{
// A script string only (its characters, valid for the call); anything else
// is refused naming "string".
using StringArg = const char *;
// Any number: an integer as it is (its low 32 bits), a float truncated
// toward zero; anything else is refused naming "integer".
using IntArg = int32_t;
// Any value by its truth: null, false, 0 and 0.0 are false, every other
// value (an empty string too) is true.
using FlagArg = bool;
// Any value, held by a counted reference while the native runs (callbacks,
// tables, arrays; a callback may be null).
using ValueArg = const Sqglue::Object &;

// Adds `fn` to the module's exports under `name`: a native closure with the
// function as its one free value, named `name`, whose parameter count
// `Count` (with `this`) the VM checks, with no type mask.
template <SQInteger Count, class R, class... A>
void add_native(Sqglue::Table &exports, const char *name, R (*fn)(A...))
{
  static_assert(Count == SQInteger(sizeof...(A)) + 1, "the count is the arguments and `this`");
  exports.BindFunc(name, fn, Count);
}

// As add_native, for a function whose last argument (a ValueArg: an optional
// callback) the script may leave out: it then reads as null. The VM checks
// for at least `Count - 1` parameters; one more than `Count` is refused with
// the VM's own count error.
template <SQInteger Count, class R, class... A>
void add_native_last_optional(Sqglue::Table &exports, const char *name, R (*fn)(A...))
{
  static_assert(Count == SQInteger(sizeof...(A)) + 1, "the count is the arguments and `this`");
  static_assert(std::is_same_v<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>, ValueArg>,
    "only a value argument may be left out");
  constexpr SQFUNCTION padded = [](SQVM *vm) -> SQInteger {
    // The stack holds `this`, the arguments and the one free variable.
    const SQInteger given = sq_gettop(vm) - 1;
    if (given > Count)
      return sq_throwerror(vm, "wrong number of parameters passed to native closure");
    if (given < Count)
    {
      // The left-out argument goes in before the free variable, which the
      // closure itself keeps alive meanwhile.
      HSQOBJECT free;
      sq_getstackobj(vm, -1, &free);
      sq_poptop(vm);
      sq_pushnull(vm);
      sq_pushobject(vm, free);
    }
    return Sqglue::detail::FunctionTraits<R (*)(A...)>::thunk(vm);
  };
  SQVM *vm = exports.GetVM();
  Sqglue::detail::bind_closure(vm, exports.GetObject(), name, padded, &fn, sizeof fn, 0, false, nullptr);
  // The binding layer sets exact counts only: the VM checks the minimum.
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, exports.GetObject());
  sq_pushstring(vm, name, -1);
  if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
    sq_setparamscheck(vm, -(Count - 1), nullptr);
  sq_settop(vm, top);
}

// Adds a native that builds its result in the VM itself (an array, a
// table) under `name`, with the same count check and no type mask; it reads
// its arguments with the binding layer's checks.
void add_vm_native(Sqglue::Table &exports, const char *name, SQFUNCTION fn, SQInteger count);

// False, logging "Wrong function parameters" at the debug level, when the
// folder or the name is null or empty.
bool project_names_given(const char *folder, const char *name);
// The project of a native's game folder and project name, made on first
// use. A null or empty folder or name logs "Wrong function parameters" at
// the debug level and answers null, as does a name that is no file name.
DownloaderProject *project_of(const char *folder, const char *name);
} // namespace kavdownload
